#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Reading the program's own small files (settings, sign-in state, caches, stores) without
// trusting what stands at their paths: a pipe, a device or a link to one is never opened in a
// way that can wait, and nothing larger than the caller's bound is taken into memory.
namespace Kest::Platform
{
struct BoundedRead
{
    enum class Outcome
    {
        read,      // `bytes` holds the whole file
        missing,   // nothing is there (a dangling link included)
        unreadable // something is there that could not be read: see `problem`
    };

    Outcome outcome = Outcome::missing;
    juce::MemoryBlock bytes;
    juce::String problem; // why it was unreadable, for the log

    bool wasRead() const { return outcome == Outcome::read; }
    bool isUnreadable() const { return outcome == Outcome::unreadable; }

    /** The bytes as UTF-8 text; empty unless the file was read. */
    juce::String text() const;
};

/** Reads `file` whole when it is a regular file of at most `maxBytes` bytes. The file is opened
    without waiting (a pipe with no writer, a device), and only a regular file is read; a file
    that grows past `maxBytes` while it is read counts as unreadable too. An unreadable file is
    reported to the log hook below, named with its path and the reason. */
BoundedRead readBoundedFile (const juce::File& file, size_t maxBytes);

/** For a file of the program's own that was read but cannot be used (`reason` says why), and
    that the program goes on without, so that its next write replaces it: the bytes are kept
    beside it as "<name>.bad" (mode 0600, replacing an older copy or a link of that name, never
    writing through it) for the user or support to recover, and that is reported to the log
    hook below, naming the kind of file (`what`, as "settings file"). Blank text is nothing to keep. True when a copy was kept. */
bool keepUnusableFileAside (const juce::File& file, const juce::MemoryBlock& bytes, const juce::String& reason,
                            const juce::String& what = "data file");

/** Reports a file of the program's own that could not be written, with the line to log (as
    "Could not save <path>: <cause>"), through the hook below. */
void reportUnwrittenFile (const juce::String& line);

/** Where readBoundedFile reports the files it could not read, keepUnusableFileAside what it kept
    and reportUnwrittenFile what it is given (the program's log, once it has one). One line per
    file; may be called from any thread. */
void setUnreadableFileReporter (std::function<void (const juce::String& line)> reporter);
} // namespace Kest::Platform
