#include "modules/platform/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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

std::string temporaryNameFor (const std::string& folder, const std::string& name)
{
    static std::atomic<unsigned> counter { 0 };
    const auto now = (unsigned long long) std::chrono::steady_clock::now().time_since_epoch().count();
    const auto unique = juce::String::toHexString ((juce::int64) (now ^ ((unsigned long long) ::getpid() << 40)))
                        + juce::String::toHexString ((int) counter.fetch_add (1));
    // Stay below the longest name a folder entry may have.
    const auto stem = name.substr (0, 180);
    return folder + "/." + stem + ".tmp-" + unique.toStdString();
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
        return false;
    const auto folder = slash == 0 ? std::string ("/") : path.substr (0, slash);
    const auto name = path.substr (slash + 1);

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

    bool ok = writeAll (fd, static_cast<const char*> (data), numBytes);

    if (ok && keep != nullptr)
    {
        struct stat created {};
        if (::fstat (fd, &created) == 0 && (created.st_uid != keep->st_uid || created.st_gid != keep->st_gid))
            (void) ::fchown (fd, keep->st_uid, keep->st_gid); // only root may give a file away; not fatal
        ok = ::fchmod (fd, keep->st_mode & 07777) == 0;
    }

    ok = ok && (! flush || ::fsync (fd) == 0);
    ok = (::close (fd) == 0) && ok;
    ok = ok && ::rename (temporary.c_str(), path.c_str()) == 0;

    if (! ok)
    {
        ::unlink (temporary.c_str());
        return false;
    }

    if (flush)
        syncFolder (folder);
    return true;
}
} // namespace

bool writeFileAtomically (const juce::File& target, const void* data, size_t numBytes, int newFileMode, Durability durability)
{
    if (target == juce::File() || (data == nullptr && numBytes > 0))
        return false;

    const auto path = resolveLinks (target.getFullPathName().toStdString());

    struct stat existing {};
    const bool exists = ::stat (path.c_str(), &existing) == 0;
    if (exists && ! S_ISREG (existing.st_mode))
        return false;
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
        return false;

    const auto path = target.getFullPathName().toStdString();
    struct stat existing {};
    if (::lstat (path.c_str(), &existing) == 0 && S_ISDIR (existing.st_mode))
        return false;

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
