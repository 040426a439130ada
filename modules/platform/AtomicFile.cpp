#include "modules/platform/AtomicFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Kest::Platform
{
namespace
{
std::string resolveLinks (const std::string& path)
{
    struct stat linkInfo {};
    if (::lstat (path.c_str(), &linkInfo) != 0 || ! S_ISLNK (linkInfo.st_mode))
        return path;

    if (char* real = ::realpath (path.c_str(), nullptr))
    {
        std::string resolved (real);
        std::free (real);
        return resolved;
    }
    return path; // a dangling link is replaced by the file
}

constexpr const char* temporaryMark = ".tmp-";

/** What the name of a new file for `name` begins with: "." + name + ".tmp-". */
std::string temporaryPrefixFor (const std::string& name)
{
    // Stay below the longest name a folder entry may have.
    return "." + name.substr (0, 180) + temporaryMark;
}

/** The new file's name beside `name`: "." + name + ".tmp-" + the writer's process id + "-" + a
    number of its own, so that what a writer that died half-way left is told from what one at
    work is writing. */
std::string temporaryNameFor (const std::string& folder, const std::string& name)
{
    static std::atomic<unsigned> counter { 0 };
    const auto now = (unsigned long long) std::chrono::steady_clock::now().time_since_epoch().count();
    const auto unique = juce::String::toHexString ((juce::int64) now) + juce::String::toHexString ((int) counter.fetch_add (1));
    return folder + "/" + temporaryPrefixFor (name) + std::to_string (::getpid()) + "-" + unique.toStdString();
}

bool consistsOf (const std::string& text, const char* characters)
{
    return ! text.empty() && text.find_first_not_of (characters) == std::string::npos;
}

/** Whether the entry `name` in `folder` is a new file for the target named by `prefix` (see
    temporaryPrefixFor) that a writer left when it ended half-way. Its name tells the writer's
    process: one that is gone left it; this process's own and one that still runs may be writing
    it now. A name without a process, from an earlier version of the program, counts as left once
    it is an hour old: no write of these files takes that long. */
bool isLeftByAnEndedWriter (const std::string& folder, const std::string& name, const std::string& prefix)
{
    if (name.compare (0, prefix.size(), prefix) != 0)
        return false;
    const auto tail = name.substr (prefix.size());
    const auto dash = tail.find ('-');
    const auto process = dash == std::string::npos ? std::string() : tail.substr (0, dash);
    const auto unique = dash == std::string::npos ? tail : tail.substr (dash + 1);
    if (! consistsOf (unique, "0123456789abcdef")
        || (dash != std::string::npos && (! consistsOf (process, "0123456789") || process.size() > 9)))
        return false;

    struct stat entry {};
    if (::lstat ((folder + "/" + name).c_str(), &entry) != 0 || ! S_ISREG (entry.st_mode))
        return false;

    if (process.empty())
        return std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t (entry.st_mtime) > std::chrono::hours (1);

    const auto pid = (pid_t) std::stol (process);
    return pid > 0 && pid != ::getpid() && ::kill (pid, 0) != 0 && errno == ESRCH;
}

/** Removes, before this process writes `name` in `folder` the first time, the new files for it
    that writers who ended half-way (killed, crashed, cut off by a power loss) left there: every
    start of the program would otherwise leave another one. Only the target's own are touched: a
    folder of the user's may hold anything, files named like another file's new file included.
    The folder is read once per process; what looks like a new file is kept aside for the write of
    its own target. */
void removeLeftoversOnce (const std::string& folder, const std::string& name)
{
    static std::mutex lock;
    static std::map<std::string, std::vector<std::string>> candidatesByFolder;
    const std::lock_guard<std::mutex> guard (lock);

    const int savedErrno = errno;
    auto [place, unread] = candidatesByFolder.try_emplace (folder);
    auto& candidates = place->second;
    if (unread)
        if (DIR* listing = ::opendir (folder.c_str()))
        {
            while (const auto* entry = ::readdir (listing))
                if (entry->d_name[0] == '.' && std::strstr (entry->d_name, temporaryMark) != nullptr)
                    candidates.emplace_back (entry->d_name);
            ::closedir (listing);
        }

    const auto prefix = temporaryPrefixFor (name);
    const auto own = std::partition (candidates.begin(), candidates.end(),
                                     [&prefix] (const std::string& entry) { return entry.compare (0, prefix.size(), prefix) != 0; });
    for (auto entry = own; entry != candidates.end(); ++entry)
        if (isLeftByAnEndedWriter (folder, *entry, prefix))
            ::unlink ((folder + "/" + *entry).c_str());
    candidates.erase (own, candidates.end());
    errno = savedErrno;
}

bool failWith (int error)
{
    errno = error;
    return false;
}

bool writeAll (int fd, const char* bytes, size_t numBytes)
{
    while (numBytes > 0)
    {
        const auto written = ::write (fd, bytes, numBytes);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        numBytes -= (size_t) written;
    }
    return true;
}

void syncFolder (const std::string& folder)
{
    const int fd = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        ::fsync (fd);
        ::close (fd);
    }
}

/** Writes the bytes to a new file beside `path` that then takes its name. The new file gets
    `mode` exactly (the umask left aside) or, given `keep`, that file's bits and, where the
    process may, its owner and group. */
bool writeThroughNewFile (const std::string& path, const void* data, size_t numBytes, mode_t mode,
                          const struct stat* keep, bool flush)
{
    const auto slash = path.find_last_of ('/');
    if (slash == std::string::npos || slash + 1 == path.size())
        return failWith (EINVAL);
    const auto folder = slash == 0 ? std::string ("/") : path.substr (0, slash);
    const auto name = path.substr (slash + 1);

    removeLeftoversOnce (folder, name);

    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt)
    {
        temporary = temporaryNameFor (folder, name);
        // An existing target's bits are copied below; until then nobody else may read the bytes.
        fd = ::open (temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, keep != nullptr ? 0600 : mode);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;

    // The first step that fails tells why.
    int error = writeAll (fd, static_cast<const char*> (data), numBytes) ? 0 : errno;

    if (error == 0 && keep != nullptr)
    {
        struct stat created {};
        if (::fstat (fd, &created) == 0 && (created.st_uid != keep->st_uid || created.st_gid != keep->st_gid))
            (void) ::fchown (fd, keep->st_uid, keep->st_gid); // only root may give a file away; not fatal
        if (::fchmod (fd, keep->st_mode & 07777) != 0)
            error = errno;
    }

    if (error == 0 && flush && ::fsync (fd) != 0)
        error = errno;
    if (::close (fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename (temporary.c_str(), path.c_str()) != 0)
        error = errno;

    if (error != 0)
    {
        ::unlink (temporary.c_str());
        return failWith (error);
    }

    if (flush)
        syncFolder (folder);
    return true;
}
} // namespace

bool writeFileAtomically (const juce::File& target, const void* data, size_t numBytes, int newFileMode, Durability durability)
{
    if (target == juce::File() || (data == nullptr && numBytes > 0))
        return failWith (EINVAL);

    const auto path = resolveLinks (target.getFullPathName().toStdString());

    struct stat existing {};
    const bool exists = ::stat (path.c_str(), &existing) == 0;
    if (exists && ! S_ISREG (existing.st_mode))
        return failWith (S_ISDIR (existing.st_mode) ? EISDIR : EINVAL);
    // A file the process may not write stays as it is, just as when it is opened for writing
    // in place; a writable folder alone would otherwise let the rename replace it.
    if (exists && ::faccessat (AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
        return false;

    return writeThroughNewFile (path, data, numBytes, (mode_t) newFileMode, exists ? &existing : nullptr,
                                durability == Durability::lasting);
}

bool replaceEntryAtomically (const juce::File& target, const void* data, size_t numBytes, int mode)
{
    if (target == juce::File() || (data == nullptr && numBytes > 0))
        return failWith (EINVAL);

    const auto path = target.getFullPathName().toStdString();
    struct stat existing {};
    if (::lstat (path.c_str(), &existing) == 0 && S_ISDIR (existing.st_mode))
        return failWith (EISDIR);

    struct stat exact {};
    exact.st_mode = (mode_t) (mode & 07777);
    exact.st_uid = ::geteuid();
    exact.st_gid = ::getegid();
    return writeThroughNewFile (path, data, numBytes, (mode_t) mode, &exact, true);
}

bool writeFileAtomically (const juce::File& target, const juce::String& text, int newFileMode, Durability durability)
{
    return writeFileAtomically (target, text.toRawUTF8(), text.getNumBytesAsUTF8(), newFileMode, durability);
}

bool overwriteFileInPlace (const juce::File& target, const void* data, size_t numBytes)
{
    if (target == juce::File() || (data == nullptr && numBytes > 0))
        return false;
    const int fd = ::open (target.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool ok = writeAll (fd, static_cast<const char*> (data), numBytes) && ::ftruncate (fd, (off_t) numBytes) == 0;
    ok = (::close (fd) == 0) && ok;
    return ok;
}
} // namespace Kest::Platform
