/*
 * Provides events shared between processes, each a file in a per-user folder named after the
 * encoded event name. set renames a fresh temporary file onto that name and reset unlinks it.
 * isSet requires a regular file modified less than staleEventSeconds ago. A waiter, opened with
 * Use::wait, watches the folder with inotify for entries created or moved in. A WakeEvent (an
 * eventfd) lets another thread end that wait.
 */
#include "modules/platform/NamedEvents.h"

#include "modules/platform/Folders.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kest::Platform
{
namespace
{
/** Makes sure `path` is a real folder of ours that nobody else can enter. */
bool makeSafeFolder (const juce::String& path)
{
    return makeOwnPrivateFolder (juce::File (path));
}

// Follows links and requires an absolute path, so an unset or relative XDG_RUNTIME_DIR is skipped.
bool isRealFolder (const char* path)
{
    struct stat st {};
    return path != nullptr && path[0] == '/' && ::stat (path, &st) == 0 && S_ISDIR (st.st_mode);
}

juce::String toHex (juce::uint64 value, int digits)
{
    // Pads with zeros: 10 with 2 digits gives "0a", which callers uppercase when they need to.
    return juce::String::toHexString ((juce::int64) value).paddedLeft ('0', digits);
}
} // namespace

juce::File namedEventsFolder()
{
    const char* runtime = std::getenv ("XDG_RUNTIME_DIR");
    if (isRealFolder (runtime))
    {
        // Trailing slashes are trimmed so the joined path has a single separator.
        const auto folder = juce::String::fromUTF8 (runtime).trimCharactersAtEnd ("/") + "/kest-events";
        if (makeSafeFolder (folder))
            return juce::File (folder);
    }

    // Every process of the user has to find the same folder, so this does not follow $TMPDIR.
    const auto folder = "/tmp/kest-events-" + juce::String ((juce::int64) ::geteuid());
    if (makeSafeFolder (folder))
        return juce::File (folder);
    return {};
}

// Letters, digits, '-', '_' and a '.' that is not the first byte are kept; every other byte
// becomes %XX, so "a b" gives "a%20b". A leading '.' becomes %2E, so no encoded name begins with
// '.'. An empty name gives empty, and open then fails.
juce::String eventFileName (const juce::String& name)
{
    if (name.isEmpty())
        return {};

    const char* utf8 = name.toRawUTF8();
    juce::String encoded;
    for (const char* p = utf8; *p != 0; ++p)
    {
        const auto c = (unsigned char) *p;
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                        || c == '-' || c == '_' || (c == '.' && p != utf8);
        if (plain)
            encoded << (char) c;
        else
            encoded << "%" << toHex (c, 2).toUpperCase();
    }

    if (encoded.length() <= 200)
        return encoded;

    // Longer names keep 180 characters, then "~" and 16 hex digits of a multiply-xor hash of all
    // the original bytes, so names sharing a long prefix still differ; the result is at most 197
    // characters.
    auto cut = encoded.substring (0, 180);
    // Do not leave half of an escape at the end.
    const auto lastEscape = cut.lastIndexOfChar ('%');
    // A cut ending "%2" has its '%' at length-2 and is trimmed before it; one ending "%2E" has it
    // at length-3 and stays.
    if (lastEscape >= 0 && lastEscape > cut.length() - 3)
        cut = cut.substring (0, lastEscape);

    juce::uint64 hash = 14695981039346656037ull;
    for (const char* p = utf8; *p != 0; ++p)
    {
        hash ^= (unsigned char) *p;
        hash *= 1099511628211ull;
    }
    return cut + "~" + toHex (hash, 16);
}

//==============================================================================
std::unique_ptr<WakeEvent> WakeEvent::create()
{
    // Non-blocking, so wait's read fails at once when the counter is zero and falls through to
    // poll.
    const int fd = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<WakeEvent> (new WakeEvent (fd));
}

WakeEvent::~WakeEvent()
{
    if (fd >= 0)
        ::close (fd);
}

void WakeEvent::signal()
{
    // Adds to the counter; one read takes the whole count, so several signals before a wait wake
    // it once.
    const uint64_t one = 1;
    [[maybe_unused]] auto written = ::write (fd, &one, sizeof (one));
}

bool WakeEvent::wait (int timeoutMs)
{
    // A negative timeout waits without limit (poll gets -1). A zero timeout tries one read and
    // then finds the deadline already reached.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
    for (;;)
    {
        uint64_t value = 0;
        if (::read (fd, &value, sizeof (value)) == (ssize_t) sizeof (value))
            return true;

        int remaining = -1;
        if (timeoutMs >= 0)
        {
            const auto now = juce::Time::getMillisecondCounter();
            if (now >= deadline)
                return false;
            remaining = (int) (deadline - now);
        }

        pollfd p { fd, POLLIN, 0 };
        const int r = ::poll (&p, 1, remaining);
        // EINTR, readiness and a poll timeout all loop back: the read decides on success and the
        // deadline check decides on failure.
        if (r < 0 && errno != EINTR)
            return false;
    }
}

//==============================================================================
NamedEvent::NamedEvent (const juce::File& f, const juce::String& name)
    : folder (f), file (f.getChildFile (name)), fileName (name.toStdString())
{
}

NamedEvent::~NamedEvent()
{
    if (watch >= 0)
        ::close (watch);
}

std::unique_ptr<NamedEvent> NamedEvent::open (const juce::String& name, Use use)
{
    const auto fileName = eventFileName (name);
    if (fileName.isEmpty())
        return nullptr;

    const auto folder = namedEventsFolder();
    if (folder == juce::File())
        return nullptr;

    std::unique_ptr<NamedEvent> event (new NamedEvent (folder, fileName));
    // Only waiters need the watch, and any failure destroys the event, closing what was opened.
    if (use == Use::wait)
    {
        event->watch = ::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
        if (event->watch < 0)
            return nullptr;
        // Watches for new entries and for the folder itself going away. IN_ONLYDIR and
        // IN_DONT_FOLLOW refuse a link or a non-folder at that path.
        const auto mask = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
        if (::inotify_add_watch (event->watch, folder.getFullPathName().toRawUTF8(), mask) < 0)
            return nullptr;
    }
    return event;
}

bool NamedEvent::set()
{
    // The pid and the counter make temporary names unique across and within processes. O_EXCL
    // fails on a leftover file of the same name rather than reusing it.
    static std::atomic<unsigned> counter { 0 };
    // A leading "." never starts an encoded event name, so waiters cannot mistake this file.
    const auto temp = folder.getChildFile (".set-" + juce::String ((int) ::getpid()) + "-"
                                           + juce::String (++counter));
    const auto tempPath = temp.getFullPathName();

    const int fd = ::open (tempPath.toRawUTF8(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    ::close (fd);

    // The rename replaces any existing event file with a new one whose time is now, and waiters
    // see it as IN_MOVED_TO under the final name.
    if (::rename (tempPath.toRawUTF8(), file.getFullPathName().toRawUTF8()) != 0)
    {
        ::unlink (tempPath.toRawUTF8());
        return false;
    }
    return true;
}

bool NamedEvent::reset()
{
    // An already missing file counts as reset.
    return ::unlink (file.getFullPathName().toRawUTF8()) == 0 || errno == ENOENT;
}

bool NamedEvent::isSet() const
{
    struct stat st {};
    // lstat, so a link or a folder at the name is not an event.
    if (::lstat (file.getFullPathName().toRawUTF8(), &st) != 0 || ! S_ISREG (st.st_mode))
        return false;

    timespec now {};
    ::clock_gettime (CLOCK_REALTIME, &now);
    // A file set staleEventSeconds or more ago counts as unset.
    return now.tv_sec - st.st_mtim.tv_sec < staleEventSeconds;
}

void NamedEvent::drainWatch()
{
    alignas (inotify_event) char buffer[4096];
    // The watch is non-blocking, so the loop ends once the queue is empty.
    while (::read (watch, buffer, sizeof (buffer)) > 0)
    {
    }
}

NamedEvent::WaitResult NamedEvent::waitUntilSet (WakeEvent& wake)
{
    if (watch < 0)
        return WaitResult::failed;

    // What arrived while nobody waited is over: only the present state and new sets count.
    drainWatch();
    if (! folder.isDirectory())
        return WaitResult::failed;
    if (isSet())
        return WaitResult::set;

    for (;;)
    {
        pollfd fds[2] = { { wake.descriptor(), POLLIN, 0 }, { watch, POLLIN, 0 } };
        if (::poll (fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return WaitResult::failed;
        }

        // A wake is checked first and wins when both are ready; the read consumes its count.
        if ((fds[0].revents & POLLIN) != 0)
        {
            uint64_t value = 0;
            [[maybe_unused]] auto got = ::read (wake.descriptor(), &value, sizeof (value));
            return WaitResult::woken;
        }
        if ((fds[0].revents | fds[1].revents) & (POLLERR | POLLHUP | POLLNVAL))
            return WaitResult::failed;

        alignas (inotify_event) char buffer[4096];
        for (;;)
        {
            const auto length = ::read (watch, buffer, sizeof (buffer));
            if (length < 0 && errno == EINTR)
                continue;
            if (length <= 0)
                break;

            // Records vary in length: a header followed by e->len name bytes padded with zeros.
            for (char* p = buffer; p < buffer + length;)
            {
                const auto* e = reinterpret_cast<const inotify_event*> (p);
                p += sizeof (inotify_event) + e->len;

                // IN_IGNORED follows the removal of the watched folder, as do the self events.
                if ((e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0)
                    return WaitResult::failed;
                // An overflow means events were lost, so the present state decides.
                if ((e->mask & IN_Q_OVERFLOW) != 0 && isSet())
                    return WaitResult::set;
                // Temporary ".set-" names never match, because encoded names never begin with '.'.
                // A match counts as set without a staleness check.
                if ((e->mask & (IN_CREATE | IN_MOVED_TO)) != 0 && e->len > 0 && fileName == e->name)
                    return WaitResult::set;
            }
        }
    }
}
} // namespace Kest::Platform
