#include "products/LibraryFolderChecks.h"

#include "modules/core/SystemUtilities.h"
#include "modules/platform/FileTree.h"
#include "modules/platform/Folders.h"
#include "modules/platform/System.h"
#include "products/RealLocation.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include <sys/stat.h>

namespace
{
/** Folders that take no content, nor anything inside them: the desktop, the user's own
    temporary folder and the program files. The system folders that have no counterpart here
    (the Windows folder, the 32-bit program files) are not in the list. */
juce::Array<juce::File> closedFolders()
{
    return { Kest::Platform::desktopFolder(), Kest::Platform::userTempFolder(),
             Kest::Platform::environmentFolder ("ProgramFiles") };
}

/** Folders that take no content themselves; folders inside them may. */
juce::Array<juce::File> busyFolders()
{
    using F = juce::File;
    return { F (Kest::Platform::system().homeFolder()),
             F::getSpecialLocation (F::userMusicDirectory),
             F::getSpecialLocation (F::userDocumentsDirectory),
             F::getSpecialLocation (F::userMoviesDirectory),
             Kest::Platform::desktopFolder(),
             F::getSpecialLocation (F::userPicturesDirectory),
             Kest::Platform::sharedDocumentsFolder(),
             Kest::Platform::environmentFolder ("ProgramData"),
             F::getSpecialLocation (F::tempDirectory) };
}
} // namespace

bool isLibraryFolderWritable (const juce::File& folder)
{
    if (! isFolderWritable (folder))
        return false;

    for (const auto* name : { "NKS", "Presets", "Samples", "Skins" })
    {
        const auto sub = folder.getChildFile (name);
        if (sub.isDirectory())
        {
            if (! isFolderWritable (sub))
                return false;
            continue;
        }

        if (! sub.createDirectory() || ! isFolderWritable (sub))
            return false;
        sub.deleteFile();
    }

    return true;
}

std::vector<bool> probeFoldersTogether (const std::vector<juce::File>& folders, bool (*probeFolder) (const juce::File&))
{
    // Each folder once, however it is named (links resolved): two probes of one folder side by
    // side would each remove a subfolder the other is probing in.
    std::map<std::string, size_t> slotOf;
    std::vector<juce::File> distinct;
    std::vector<size_t> slots;
    slots.reserve (folders.size());
    for (const auto& folder : folders)
    {
        const auto real = prospectiveLocation (folder);
        const auto key = real.empty() ? folder.getFullPathName().toStdString() : real.string();
        const auto [found, added] = slotOf.emplace (key, distinct.size());
        if (added)
            distinct.push_back (folder);
        slots.push_back (found->second);
    }

    // A folder inside another one listed (a library in another's "Samples") is probed on its
    // own afterwards: the other's probe makes and removes its subfolders.
    std::vector<size_t> together, alone;
    for (const auto& [key, slot] : slotOf)
    {
        bool inside = false;
        for (auto above = std::filesystem::path (key).parent_path(); ! inside && above.has_relative_path(); above = above.parent_path())
            inside = slotOf.count (above.string()) > 0;
        (inside ? alone : together).push_back (slot);
    }

    std::vector<char> writable (distinct.size(), 0);
    std::atomic<size_t> next { 0 };
    const auto probe = [&]
    {
        for (size_t i; (i = next++) < together.size();)
            writable[together[i]] = probeFolder (distinct[together[i]]) ? 1 : 0;
    };

    // A few folders are probed here at once; the threads pay off from a dozen or so.
    constexpr size_t foldersPerThread = 8, maxThreads = 8;
    const auto threads = std::min (maxThreads, together.size() / foldersPerThread);
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t)
        helpers.emplace_back (probe);
    probe();
    for (auto& helper : helpers)
        helper.join();
    for (const auto slot : alone)
        writable[slot] = probeFolder (distinct[slot]) ? 1 : 0;

    std::vector<bool> result;
    result.reserve (slots.size());
    for (const auto slot : slots)
        result.push_back (writable[slot] != 0);
    return result;
}

std::vector<bool> areLibraryFoldersWritable (const std::vector<juce::File>& folders)
{
    return probeFoldersTogether (folders, isLibraryFolderWritable);
}

bool isOnPresentDrive (const juce::File& file)
{
    const auto volumes = Kest::Platform::currentVolumes();
    for (auto folder = file.getParentDirectory(); folder.getFullPathName().isNotEmpty(); folder = folder.getParentDirectory())
    {
        for (const auto& volume : volumes)
            if (folder.getFullPathName().equalsIgnoreCase (juce::File (volume.root).getFullPathName()))
                return true;
        if (folder.getParentDirectory() == folder)
            break;
    }
    return false;
}

juce::String volumeRootOf (const juce::File& file)
{
    return Kest::Platform::volumeOf (file);
}

bool isVolumeMounted (const juce::String& root)
{
    for (const auto& volume : Kest::Platform::currentVolumes())
        if (juce::File (volume.root).getFullPathName() == root)
            return true;
    return false;
}

juce::File outermostMissingFolder (const juce::File& folder)
{
    const auto missing = Kest::Platform::outermostMissingFolder (folder.getFullPathName().toStdString());
    return missing.empty() ? juce::File() : juce::File (juce::String::fromUTF8 (missing.c_str()));
}

void removeEmptyFolders (const juce::File& folder)
{
    if (folder != juce::File())
        Kest::Platform::removeEmptyFolders (folder.getFullPathName().toStdString());
}

juce::int64 countFiles (const juce::File& folder)
{
    juce::int64 count = 0;
    Kest::Platform::visitTree (folder.getFullPathName().toStdString(), [&count] (const std::string& path, const struct stat& entry)
    {
        // A link counts by what it leads to: one to a folder is no file (nor entered).
        struct stat target {};
        if (S_ISLNK (entry.st_mode))
            count += ::stat (path.c_str(), &target) == 0 && S_ISDIR (target.st_mode) ? 0 : 1;
        else
            count += S_ISDIR (entry.st_mode) ? 0 : 1;
    });
    return count;
}

juce::int64 getFolderSize (const juce::File& folder)
{
    // A link adds nothing here, or a link to a large file elsewhere would count as content of
    // this folder.
    juce::int64 bytes = 0;
    Kest::Platform::visitTree (folder.getFullPathName().toStdString(), [&bytes] (const std::string&, const struct stat& entry)
    {
        bytes += S_ISLNK (entry.st_mode) ? 0 : (juce::int64) entry.st_size;
    });
    return bytes;
}

juce::Array<juce::File> volatileFolders()
{
    juce::StringArray paths;
    if (const char* value = std::getenv ("KEST_VOLATILE_DIRS"); value != nullptr)
        paths.addTokens (juce::String::fromUTF8 (value), ":", {});
    else
        paths = { "/tmp", "/var/tmp", "/dev/shm", "/run" };

    juce::Array<juce::File> folders;
    for (const auto& path : paths)
        if (juce::File::isAbsolutePath (path))
            folders.add (juce::File (path));
    return folders;
}

juce::File volatileFolderHolding (const juce::File& folder)
{
    // A drive mounted inside such a folder (as the desktop mounts removable drives in
    // /run/media) keeps what it holds: only the folder's own file system is emptied.
    const auto onDriveInside = [] (const juce::File& path, const juce::File& root)
    {
        const auto volume = Kest::Platform::volumeOf (path);
        return volume.isNotEmpty() && juce::File (volume).isAChildOf (root);
    };

    const auto place = prospectiveLocation (folder);
    for (const auto& root : volatileFolders())
    {
        if ((folder == root || folder.isAChildOf (root)) && ! onDriveInside (folder, root))
            return root;
        const auto rootPlace = realLocation (root);
        if (! place.empty() && ! rootPlace.empty() && (place == rootPlace || isWithin (place, rootPlace))
            && ! onDriveInside (juce::File (juce::String::fromUTF8 (place.c_str())), juce::File (juce::String::fromUTF8 (rootPlace.c_str()))))
            return root;
    }
    return {};
}

bool isInVolatileFolder (const juce::File& folder)
{
    return volatileFolderHolding (folder) != juce::File();
}

std::optional<juce::String> unsuitableContentFolderBecause (const juce::File& target)
{
    for (const auto& folder : closedFolders())
        if (folder != juce::File() && (target == folder || target.isAChildOf (folder)))
            return "Content can not be kept in " + folder.getFullPathName() + ".";
    if (const auto emptied = volatileFolderHolding (target); emptied != juce::File())
        return "The system empties " + emptied.getFullPathName() + " when it restarts.";

    juce::Array<juce::File> ownFolderNeeded (busyFolders());
    ownFolderNeeded.add (juce::File ("/"));
    for (const auto& volume : Kest::Platform::system().volumes())
        ownFolderNeeded.add (juce::File (volume.root));
    for (const auto& folder : ownFolderNeeded)
        if (target == folder)
            return "Content needs a folder of its own inside " + folder.getFullPathName() + ".";
    return std::nullopt;
}
