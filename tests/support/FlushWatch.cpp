/*
 * Replaces fsync and fdatasync for the whole test binary with versions that first note the path
 * behind the descriptor and then make the system call themselves. The notes are kept only while at
 * least one FlushWatch lives. All watches share one list, so nested watches see each other's
 * paths. One mutex guards the watch count, the list and the kill pattern. The last watch to go
 * frees the list and clears the pattern.
 */
#include "tests/support/FlushWatch.h"

#include <climits>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
std::mutex watchLock;
int watches = 0;
std::vector<std::string>* flushed = nullptr;
std::string killingPathPart; // empty: no flush kills

// Runs under the lock before each flush. The path comes from the /proc/self/fd link. If readlink
// fails, the link name itself is stored. readlink writes no terminator, so the string is built
// from the returned length. The kill is raised before the system call, so a matching file is never
// flushed.
void note (int fd)
{
    const std::lock_guard<std::mutex> lock (watchLock);
    if (watches == 0 || flushed == nullptr)
        return;
    char path[PATH_MAX] {};
    const auto link = "/proc/self/fd/" + std::to_string (fd);
    const auto length = ::readlink (link.c_str(), path, sizeof (path) - 1);
    flushed->push_back (length > 0 ? std::string (path, (size_t) length) : link);
    if (! killingPathPart.empty() && flushed->back().find (killingPathPart) != std::string::npos)
        ::raise (SIGKILL);
}
} // namespace

// These stand in front of the C library's for the whole binary.
extern "C" int fsync (int fd)
{
    note (fd);
    // The system call is made directly, because calling fsync by name would land in this function
    // again.
    return (int) ::syscall (SYS_fsync, fd);
}

extern "C" int fdatasync (int fd)
{
    note (fd);
    return (int) ::syscall (SYS_fdatasync, fd);
}

namespace Kest::Test
{
FlushWatch::FlushWatch()
{
    const std::lock_guard<std::mutex> lock (watchLock);
    // Only the first of several live watches makes the list; later ones share it.
    if (watches++ == 0)
        flushed = new std::vector<std::string>();
}

FlushWatch::~FlushWatch()
{
    const std::lock_guard<std::mutex> lock (watchLock);
    // Only the last watch to go frees the list and forgets the kill pattern.
    if (--watches == 0)
    {
        delete flushed;
        flushed = nullptr;
        killingPathPart.clear();
    }
}

std::vector<std::string> FlushWatch::paths() const
{
    const std::lock_guard<std::mutex> lock (watchLock);
    // Returns a copy taken under the lock, so a flush on another thread cannot change it while the
    // caller reads it.
    return flushed != nullptr ? *flushed : std::vector<std::string>();
}

void FlushWatch::killBeforeFlushing (const std::string& pathPart)
{
    const std::lock_guard<std::mutex> lock (watchLock);
    killingPathPart = pathPart;
}

std::vector<std::string> FlushWatch::pathsIn (const juce::File& folder) const
{
    // The paths noted are the kernel's, without links: the folder's is made the same way.
    auto root = folder.getFullPathName().toStdString();
    // If realpath fails, the folder's own path is compared as given.
    if (char* real = ::realpath (root.c_str(), nullptr))
    {
        root = real;
        std::free (real);
    }
    std::vector<std::string> inside;
    for (const auto& path : paths())
        if (path == root || path.rfind (root + "/", 0) == 0)
            inside.push_back (path);
    return inside;
}
} // namespace Kest::Test
