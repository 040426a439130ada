/*
 * Takes and tests flock locks on per-user files. acquire opens the file, creating it if needed,
 * locks it without waiting, and hands the open descriptor to a ProcessLock whose destructor closes
 * it and so releases the lock. isHeld tests for a lock by trying an exclusive one on a fresh
 * descriptor. The last two functions only build lock file paths, from the data folder and from the
 * named-events folder.
 */
#include "modules/platform/ProcessLock.h"

#include "modules/platform/Folders.h"
#include "modules/platform/NamedEvents.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Kest::Platform
{
namespace
{
int lockWithoutWaiting (int fd, int operation)
{
    int result = 0;
    // A signal can interrupt flock even with LOCK_NB; the call is retried, so only EWOULDBLOCK or
    // a real error reaches the callers.
    do
        result = ::flock (fd, operation | LOCK_NB);
    while (result != 0 && errno == EINTR);
    return result;
}
} // namespace

ProcessLock::Result ProcessLock::acquire (const juce::File& file, Mode mode)
{
    Result result;
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
    {
        result.error = errno;
        return result;
    }

    if (lockWithoutWaiting (fd, mode == Mode::exclusive ? LOCK_EX : LOCK_SH) != 0)
    {
        result.error = errno;
        // flock locks belong to an open file description, so a second acquire on the same file
        // within this process is refused like any other holder and reported as heldElsewhere.
        result.outcome = result.error == EWOULDBLOCK ? Outcome::heldElsewhere : Outcome::failed;
        ::close (fd);
        return result;
    }

    result.lock.reset (new ProcessLock (file, fd));
    result.outcome = Outcome::acquired;
    return result;
}

bool ProcessLock::isHeld (const juce::File& file)
{
    // Read-only access is enough for flock, and without O_CREAT a missing file fails here and
    // counts as not held.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;

    // An exclusive lock is refused while anyone holds the file in either mode.
    const bool held = lockWithoutWaiting (fd, LOCK_EX) != 0 && errno == EWOULDBLOCK;
    ::close (fd); // also drops the probe's own lock
    return held;
}

ProcessLock::~ProcessLock()
{
    if (fd >= 0)
        ::close (fd);
}

juce::File instanceLockFile (const juce::String& name)
{
    return dataFolder().getChildFile (name + ".lock");
}

juce::File namedMutexFile (const juce::String& name)
{
    const auto fileName = eventFileName (name);
    const auto folder = namedEventsFolder();
    if (fileName.isEmpty() || folder == juce::File())
        return {};
    return folder.getChildFile (".mutex-" + fileName);
}
} // namespace Kest::Platform
