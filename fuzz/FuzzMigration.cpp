// The one-time move of user files out of the per-account subfolders of the data folder, on a
// tree the input describes. Every line is one entry, its first byte what it is and the rest its
// path below the data folder (any bytes but "/" in a name, valid text or not):
//   f<path>          a file ("settings.json" and "abc/x" alike)
//   d<path>          a folder
//   l<path>><target> a symbolic link to <target>, a path down from the link's own folder (a target
//                    that is absolute or names ".." is left out: links made by the user may lead
//                    anywhere, and the migration writes through them as the user asked)
//   o<path>          a file made older than the others
// Names of 32 characters are account folders. With every link leading down inside the tree,
// nothing may be written outside it, and the result must say whether a "settings.json" came into
// the data folder.
#include "fuzz/FuzzSupport.h"

#include "app/UserContentMigration.h"

#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{
juce::File root, outside;

/** The parts of a path below the root, without empty ones, "." and ".."; empty when none is left. */
std::vector<std::string> partsOf (const std::string& path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size())
    {
        auto end = path.find ('/', start);
        if (end == std::string::npos)
            end = path.size();
        auto part = path.substr (start, end - start);
        start = end + 1;
        if (! part.empty() && part != "." && part != ".." && part.find ('\0') == std::string::npos)
            parts.push_back (std::move (part));
    }
    return parts;
}

/** True for a link target that leads down from the link's folder: relative, without "..". */
bool leadsDown (const std::string& target)
{
    if (target.empty() || target.front() == '/' || target.find ('\0') != std::string::npos)
        return false;
    size_t start = 0;
    while (start <= target.size())
    {
        auto end = target.find ('/', start);
        if (end == std::string::npos)
            end = target.size();
        if (target.compare (start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

/** Makes the folders of `parts` but the last below the root; its full path. */
std::string makeParents (const std::vector<std::string>& parts)
{
    auto path = root.getFullPathName().toStdString();
    for (size_t i = 0; i + 1 < parts.size(); ++i)
    {
        path += "/" + parts[i];
        ::mkdir (path.c_str(), 0700);
    }
    return path + "/" + parts.back();
}

void makeEntry (char kind, const std::string& rest)
{
    const auto arrow = kind == 'l' ? rest.find ('>') : std::string::npos;
    const auto parts = partsOf (rest.substr (0, arrow));
    if (parts.empty() || parts.size() > 12)
        return;
    const auto path = makeParents (parts);
    switch (kind)
    {
        case 'd':
            ::mkdir (path.c_str(), 0700);
            break;
        case 'l':
            if (arrow != std::string::npos && leadsDown (rest.substr (arrow + 1)))
                (void) ::symlink (rest.substr (arrow + 1).c_str(), path.c_str());
            break;
        case 'f':
        case 'o':
            if (const auto file = std::fopen (path.c_str(), "wb"))
            {
                std::fputs (rest.c_str(), file);
                std::fclose (file);
                if (kind == 'o')
                {
                    const utimbuf old { 1000000000, 1000000000 };
                    ::utime (path.c_str(), &old);
                }
            }
            break;
        default:
            break;
    }
}

// The framework's folder listing reads names as text: the tree is walked byte for byte instead.
int countEntries (const juce::File& folder)
{
    std::error_code error;
    int count = 0;
    for (std::filesystem::directory_iterator it (folder.getFullPathName().toStdString(), error), end; ! error && it != end; it.increment (error))
        ++count;
    return count;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    Kest::Fuzz::prepare();
    root = dataFolder.getChildFile ("migrated");
    // Beside the tree: nothing may be written there.
    outside = dataFolder.getChildFile ("outside");
    outside.createDirectory();
    outside.getChildFile ("settings.json").replaceWithText ("{}");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    std::error_code error;
    std::filesystem::remove_all (root.getFullPathName().toStdString(), error);
    root.createDirectory();
    const auto text = Kest::Fuzz::text (data, size);
    size_t start = 0, entries = 0;
    while (start < text.size() && entries++ < 64)
    {
        auto end = text.find ('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            makeEntry (text[start], text.substr (start + 1, end - start - 1));
        start = end + 1;
    }

    const auto settings = root.getChildFile ("settings.json");
    const bool copied = migrateUserContent (root);
    if (copied && ! settings.existsAsFile())
        __builtin_trap();
    if (countEntries (outside) != 1 || outside.getChildFile ("settings.json").loadFileAsString() != "{}")
        __builtin_trap();
    Kest::Fuzz::endRun();
    return 0;
}
