/*
 * Reads the program's small files under a size bound, and sends lines about files it could not
 * read, could not use or could not write to one hook that any thread may set. readBoundedFile
 * opens without blocking, accepts only a regular file within the bound, then reads to end of file
 * into a block kept one byte larger than allowed, so growth during the read shows. Every failure
 * but a missing file goes through unreadable, which logs through report. keepUnusableFileAside
 * saves the bytes beside the file through replaceEntryAtomically.
 */
#include "modules/platform/BoundedRead.h"

#include "modules/platform/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace Kest::Platform
{
namespace
{
// Guards the hook; report copies it under the lock and calls the copy outside it, so a reporter
// that calls setUnreadableFileReporter does not deadlock on this non-recursive mutex.
std::mutex reporterLock;

std::function<void (const juce::String&)>& reporterStorage()
{
    // Built on its first use, whatever order static objects are initialized in.
    static std::function<void (const juce::String&)> reporter;
    return reporter;
}

juce::String systemError (int error)
{
    return juce::String::fromUTF8 (std::strerror (error));
}

void report (const juce::String& line)
{
    std::function<void (const juce::String&)> reporter;
    {
        const std::lock_guard<std::mutex> lock (reporterLock);
        reporter = reporterStorage();
    }
    if (reporter)
        reporter (line);
}

BoundedRead unreadable (const juce::File& file, const juce::String& why)
{
    BoundedRead result;
    result.outcome = BoundedRead::Outcome::unreadable;
    result.problem = why;
    report ("Cannot read " + file.getFullPathName() + ": " + why);
    return result;
}

class Descriptor
{
public:
    // Owns the descriptor so that each return of readBoundedFile after the open closes it.
    explicit Descriptor (int descriptor) : fd (descriptor) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close (fd);
    }
    Descriptor (const Descriptor&) = delete;
    Descriptor& operator= (const Descriptor&) = delete;

    const int fd;
};
} // namespace

juce::String BoundedRead::text() const
{
    if (outcome != Outcome::read)
        return {};
    return juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize());
}

BoundedRead readBoundedFile (const juce::File& file, size_t maxBytes)
{
    const auto path = file.getFullPathName();
    // An empty path counts as missing and is not reported.
    if (path.isEmpty())
        return {};

    // O_NONBLOCK: opening a pipe that has no writer would otherwise wait for one, for ever.
    int fd = -1;
    // Retries an open cut short by a signal.
    do
        fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);

    if (fd < 0)
    {
        const auto error = errno;
        // Unreported, like an empty path; open follows links, so a dangling link lands here too.
        if (error == ENOENT)
            return {};
        return unreadable (file, systemError (error));
    }
    const Descriptor descriptor (fd);

    struct stat info {};
    if (::fstat (fd, &info) != 0)
        return unreadable (file, systemError (errno));
    if (S_ISDIR (info.st_mode))
        return unreadable (file, "a folder stands there");
    if (! S_ISREG (info.st_mode))
        return unreadable (file, "not a regular file");
    const auto tooLarge = [&] { return unreadable (file, "larger than " + juce::String ((juce::int64) maxBytes) + " bytes"); };
    // Checked before anything is allocated: with maxBytes 1000, a file of 1500 bytes is refused
    // unread.
    if ((juce::uint64) info.st_size > (juce::uint64) maxBytes)
        return tooLarge();

    BoundedRead result;
    // One byte more than the bound tells a file that grew past it while it was read.
    result.bytes.setSize ((size_t) info.st_size + 1);
    size_t used = 0;
    for (;;)
    {
        if (used == result.bytes.getSize())
        {
            if (used > maxBytes)
                return tooLarge();
            // Capped at maxBytes + 1, so the next full buffer trips the check above instead of
            // growing on.
            result.bytes.setSize (juce::jmin (maxBytes + 1, used * 2 + 4096));
        }
        const auto got = ::read (fd, static_cast<char*> (result.bytes.getData()) + used, result.bytes.getSize() - used);
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            return unreadable (file, systemError (errno));
        }
        if (got == 0)
            break;
        used += (size_t) got;
    }
    if (used > maxBytes)
        return tooLarge();

    // Trims to what was read; a file that shrank meanwhile yields fewer bytes than fstat reported.
    result.bytes.setSize (used);
    result.outcome = BoundedRead::Outcome::read;
    return result;
}

bool keepUnusableFileAside (const juce::File& file, const juce::MemoryBlock& bytes, const juce::String& reason,
                            const juce::String& what)
{
    const auto text = juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize());
    // Whitespace alone counts as blank, so no copy is made.
    if (text.trim().isEmpty())
        return false; // nothing there to lose

    const auto copy = file.getSiblingFile (file.getFileName() + ".bad");
    // Whatever stands at the copy's name is replaced, a link itself: the bytes stay the user's
    // alone and never reach the file a link names.
    const bool kept = replaceEntryAtomically (copy, bytes.getData(), bytes.getSize(), 0600);
    report ("Unusable " + what + " " + file.getFullPathName() + " (" + reason + "): "
            + (kept ? "kept a copy as " + copy.getFileName() + " and starting empty"
                    : "could not keep a copy as " + copy.getFileName() + ", starting empty"));
    return kept;
}

void reportUnwrittenFile (const juce::String& line)
{
    report (line);
}

void setUnreadableFileReporter (std::function<void (const juce::String& line)> reporter)
{
    // An empty function silences reporting, since report checks the copy before calling it.
    const std::lock_guard<std::mutex> lock (reporterLock);
    reporterStorage() = std::move (reporter);
}
} // namespace Kest::Platform
