#include "app/UserContentMigration.h"

#include "modules/core/Logging.h"
#include "modules/platform/FileStatus.h"
#include "modules/platform/FileTree.h"
#include "modules/platform/TextInput.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

// Paths below the data folder are carried as the file system holds them, byte for byte: a name
// that is no valid text is copied under its own bytes, never under an altered one.
namespace
{
using Kest::Platform::displayPath;

constexpr int accountFolderNameLength = 32;

bool isRealFolder (const fs::directory_entry& entry)
{
    std::error_code error;
    return ! entry.is_symlink (error) && entry.is_directory (error);
}

/** The modification time as the framework's files tell it, in whole seconds. */
juce::int64 modifiedSeconds (const std::string& path)
{
    return Kest::Platform::fileStatus (path).modifiedMs / 1000;
}

/** Copies one file up into the data folder; true when it was copied. */
bool migrateFile (const std::string& source, const std::string& target)
{
    const auto shownSource = displayPath (source);
    const auto shownTarget = displayPath (target);
    Kest::Platform::createFolders (Kest::Platform::parentOf (target));
    if (Kest::Platform::fileStatus (target).isFile && modifiedSeconds (target) >= modifiedSeconds (source))
    {
        Kest::Logging::logMessage ("No need to copy " + shownSource + " to " + shownTarget, Kest::LogLevel::info);
        return false;
    }

    juce::StringArray errors;
    if (! Kest::Platform::copyRegularFile (source, target, errors))
    {
        Kest::Logging::logMessage ("Copy failed " + shownSource + " to " + shownTarget, Kest::LogLevel::error);
        return false;
    }
    Kest::Logging::logMessage ("Copy " + shownSource + " to " + shownTarget, Kest::LogLevel::info);
    return true;
}
} // namespace

bool migrateUserContent (const juce::File& dataFolder)
{
    const auto rootPath = dataFolder.getFullPathName().toStdString();
    const fs::path root (rootPath);
    const auto settingsFile = rootPath + "/settings.json";
    bool settingsCopied = false;

    std::error_code error;
    for (const auto& folder : fs::directory_iterator (root, error))
    {
        if (! isRealFolder (folder)
            || Kest::Platform::nameAsText (folder.path().filename().native()).length() != accountFolderNameLength)
            continue;

        // Links are entries like any other: never entered, never copied.
        const auto folderPath = folder.path().native();
        std::error_code walkError;
        for (fs::recursive_directory_iterator it (folder.path(), fs::directory_options::none, walkError), end;
             ! walkError && it != end; it.increment (walkError))
        {
            std::error_code entryError;
            if (it->is_symlink (entryError) || ! it->is_regular_file (entryError))
                continue;

            const auto& source = it->path().native();
            const auto target = rootPath + source.substr (folderPath.size());
            if (migrateFile (source, target) && target == settingsFile)
                settingsCopied = true;
        }
    }
    return settingsCopied;
}
