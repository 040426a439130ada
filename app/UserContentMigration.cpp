#include "app/UserContentMigration.h"

#include "modules/core/Logging.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace
{
constexpr int accountFolderNameLength = 32;

juce::File toFile (const fs::path& path)
{
    return juce::File (juce::String::fromUTF8 (path.c_str()));
}

bool isRealFolder (const fs::directory_entry& entry)
{
    std::error_code error;
    return ! entry.is_symlink (error) && entry.is_directory (error);
}

/** Copies one file up into the data folder; true when it was "settings.json" of the data folder. */
bool migrateFile (const juce::File& source, const juce::File& target)
{
    target.getParentDirectory().createDirectory();
    if (target.existsAsFile() && target.getLastModificationTime() >= source.getLastModificationTime())
    {
        Kest::Logging::logMessage ("No need to copy " + source.getFullPathName() + " to " + target.getFullPathName(),
                                   Kest::LogLevel::info);
        return false;
    }

    if (! source.copyFileTo (target))
    {
        Kest::Logging::logMessage ("Copy failed " + source.getFullPathName() + " to " + target.getFullPathName(),
                                   Kest::LogLevel::error);
        return false;
    }
    Kest::Logging::logMessage ("Copy " + source.getFullPathName() + " to " + target.getFullPathName(), Kest::LogLevel::info);
    return true;
}
} // namespace

bool migrateUserContent (const juce::File& dataFolder)
{
    const fs::path root (dataFolder.getFullPathName().toStdString());
    const auto settingsFile = dataFolder.getChildFile ("settings.json");
    bool settingsCopied = false;

    std::error_code error;
    for (const auto& folder : fs::directory_iterator (root, error))
    {
        if (! isRealFolder (folder) || toFile (folder.path()).getFileName().length() != accountFolderNameLength)
            continue;

        // Links are entries like any other: never entered, never copied.
        std::error_code walkError;
        for (fs::recursive_directory_iterator it (folder.path(), fs::directory_options::none, walkError), end;
             ! walkError && it != end; it.increment (walkError))
        {
            std::error_code entryError;
            if (it->is_symlink (entryError) || ! it->is_regular_file (entryError))
                continue;

            const auto source = toFile (it->path());
            const auto target = dataFolder.getChildFile (source.getRelativePathFrom (toFile (folder.path())));
            if (migrateFile (source, target) && target == settingsFile)
                settingsCopied = true;
        }
    }
    return settingsCopied;
}
