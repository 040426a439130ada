/*
 * Reads file status and folder listings with POSIX calls. fileStatus runs stat on a path,
 * following links, and statusOf turns the result into a FileStatus with a size for regular files
 * only and the modification time in milliseconds. FileStatusReader keeps the last folder it saw
 * open as an O_PATH descriptor and looks up entries relative to it, so a run of paths in one
 * folder shares one descriptor; any other path falls back to fileStatus. The listing functions
 * share forEachEntryIn, which skips "." and "..".
 */
#include "modules/platform/FileStatus.h"

#include "modules/platform/FileTree.h"

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kest::Platform
{
namespace
{
FileStatus statusOf (const struct stat& info)
{
    FileStatus status;
    status.exists = true;
    status.isFile = S_ISREG (info.st_mode);
    status.isFolder = S_ISDIR (info.st_mode);
    status.size = status.isFile ? (juce::int64) info.st_size : 0;
    // Milliseconds from seconds and nanoseconds: 5 s and 250000000 ns give 5250.
    status.modifiedMs = (juce::int64) info.st_mtim.tv_sec * 1000 + (juce::int64) info.st_mtim.tv_nsec / 1000000;
    return status;
}
} // namespace

FileStatus fileStatus (const juce::String& path)
{
    return fileStatus (path.toStdString());
}

FileStatus fileStatus (const std::string& path)
{
    struct stat info {};
    // An empty path or any stat failure gives a default FileStatus, which reads as not existing.
    if (path.empty() || ::stat (path.c_str(), &info) != 0)
        return {};
    return statusOf (info);
}

FileStatusReader::~FileStatusReader()
{
    // Closes the cached folder descriptor when one is open.
    if (folderHandle >= 0)
        ::close (folderHandle);
}

FileStatus FileStatusReader::status (const juce::String& fullPath)
{
    if (const auto status = statusThroughFolder (fullPath))
        return *status;
    return fileStatus (fullPath);
}

std::optional<FileStatus> FileStatusReader::statusThroughFolder (const juce::String& fullPath)
{
    const char* path = fullPath.toRawUTF8();
    const char* slash = std::strrchr (path, '/');
    // A path at the root or ending with "/" is read whole.
    if (slash == nullptr || slash == path || slash[1] == 0)
        return std::nullopt;

    // For "/a/b/c" the folder is "/a/b" (length 4) and the entry is "c".
    const auto folderLength = (size_t) (slash - path);
    // The descriptor is reused only when the new path's folder matches the cached one byte for
    // byte; otherwise the old one is closed and the new folder opened.
    if (folderHandle < 0 || folder.size() != folderLength || std::memcmp (folder.data(), path, folderLength) != 0)
    {
        if (folderHandle >= 0)
            ::close (folderHandle);
        folder.assign (path, folderLength);
        // Opening the folder asks what looking up a path through it asks: the right to search
        // the folders above it. Reading an entry then asks the right to search the folder itself.
        folderHandle = ::open (folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    // A folder that could not be opened sends the whole path to fileStatus instead.
    if (folderHandle < 0)
        return std::nullopt;

    struct stat info {};
    // A failing lookup inside an open folder gives a default status, with no second try.
    if (::fstatat (folderHandle, slash + 1, &info, 0) != 0)
        return FileStatus();
    return statusOf (info);
}

bool setFileModificationTime (const juce::String& path, juce::int64 modifiedMs)
{
    if (path.isEmpty())
        return false;

    // Floor division, so times before 1970 keep a nanosecond part in range.
    auto seconds = modifiedMs / 1000;
    auto millis = modifiedMs % 1000;
    // Example: -1500 ms divides to -1 s and -500 ms, adjusted here to -2 s and 500 ms, that is
    // 500000000 ns.
    if (millis < 0)
    {
        millis += 1000;
        seconds -= 1;
    }

    struct timespec times[2];
    // UTIME_OMIT leaves the access time as it is; only the modification time changes, and with
    // flags 0 a link's target is changed.
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = (time_t) seconds;
    times[1].tv_nsec = (long) millis * 1000000L;
    return ::utimensat (AT_FDCWD, path.toRawUTF8(), times, 0) == 0;
}

namespace
{
/** Calls `visit` with the folder's descriptor and each entry but "." and "..". */
template <typename Visit>
void forEachEntryIn (const juce::String& folder, Visit&& visit)
{
    const int fd = ::open (folder.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR* dir = ::fdopendir (fd);
    if (dir == nullptr)
    {
        ::close (fd);
        return;
    }

    while (const auto* entry = ::readdir (dir))
        if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
            visit (fd, *entry);
    ::closedir (dir);
}
} // namespace

juce::StringArray namesOfFilesIn (const juce::String& folder)
{
    juce::StringArray names;
    for (const auto& name : bytesOfFileNamesIn (folder))
        if (isValidUtf8 (name))
            names.add (juce::String::fromUTF8 (name.data(), (int) name.size()));
    return names;
}

std::vector<std::string> bytesOfFileNamesIn (const juce::String& folder)
{
    std::vector<std::string> names;
    forEachEntryIn (folder, [&] (int fd, const dirent& entry)
    {
        bool isFolder = entry.d_type == DT_DIR;
        // d_type may be unknown on some file systems and describes a link itself, so such entries
        // are looked up through the folder descriptor to see what they lead to.
        if (entry.d_type == DT_UNKNOWN || entry.d_type == DT_LNK)
        {
            struct stat info {};
            // A link that leads nowhere is still an entry that is not a folder.
            isFolder = ::fstatat (fd, entry.d_name, &info, 0) == 0 && S_ISDIR (info.st_mode);
        }
        if (! isFolder)
            names.emplace_back (entry.d_name);
    });
    return names;
}

std::unordered_set<juce::String> namesOfEntriesIn (const juce::String& folder)
{
    std::unordered_set<juce::String> names;
    forEachEntryIn (folder, [&] (int, const dirent& entry) { names.insert (juce::String::fromUTF8 (entry.d_name)); });
    return names;
}
} // namespace Kest::Platform
