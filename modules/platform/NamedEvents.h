#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Named events shared by every process of the user: a manual-reset flag with a name.
//
// An event is a file in one per-user folder ($XDG_RUNTIME_DIR/kest-events, or a 0700 folder
// "kest-events-<uid>" in the temp folder): the event is set while its file exists. Setting
// creates the file (a fresh file renamed into place, so watchers always see it arrive),
// resetting removes it. A waiter watches the folder with inotify and sees an event that is
// already set at once.
//
// Event names are free text (they carry family and plug-in names), so each name is encoded
// into one safe file name; see eventFileName(). Other programs that want to take part use the
// same folder and encoding.
namespace Kest::Platform
{
/** The folder that holds the event files, created on first use. An empty path when no safe
    folder can be had (a folder owned by someone else, or open to other users, is never used). */
juce::File namedEventsFolder();

/** The file name of an event: every byte of the UTF-8 name other than A-Z, a-z, 0-9, "-", "_"
    and a "." that is not the first character becomes "%" and two upper-case hex digits. A name
    whose encoding is longer than 200 characters is cut to 180 and ends with "~" and the 64-bit
    FNV-1a hash of the whole UTF-8 name in 16 lower-case hex digits. Empty for an empty name. */
juce::String eventFileName (const juce::String& name);

/** A set event file older than this is a leftover of a process that died in the middle of a
    pulse and does not count as set. */
constexpr int staleEventSeconds = 5;

/** A private auto-reset event (an eventfd) used to wake a waiting thread. */
class WakeEvent
{
public:
    /** nullptr when the system refuses one. */
    static std::unique_ptr<WakeEvent> create();
    ~WakeEvent();
    WakeEvent (const WakeEvent&) = delete;
    WakeEvent& operator= (const WakeEvent&) = delete;

    void signal();

    /** Waits up to timeoutMs (-1: no limit). True when the event was signalled; it is then
        reset again. */
    bool wait (int timeoutMs);

    int descriptor() const { return fd; }

private:
    explicit WakeEvent (int descriptor) : fd (descriptor) {}
    int fd = -1;
};

/** One process's handle on a named event. */
class NamedEvent
{
public:
    enum class Use
    {
        signal, // set and reset only
        wait    // also wait for it (keeps an inotify watch on the folder)
    };

    /** Creates or opens the event: nullptr when the name is empty, no safe folder exists or
        (for waiting) the folder cannot be watched. */
    static std::unique_ptr<NamedEvent> open (const juce::String& name, Use use);
    ~NamedEvent();
    NamedEvent (const NamedEvent&) = delete;
    NamedEvent& operator= (const NamedEvent&) = delete;

    bool set();
    bool reset();
    bool isSet() const;

    enum class WaitResult
    {
        set,    // the event is set, or was set while we waited
        woken,  // the wake event was signalled
        failed  // the watch broke (folder removed, descriptor error)
    };

    /** Waits without time limit until the event is set or `wake` is signalled. Sets that
        happened before the call (and are over) are not reported. */
    WaitResult waitUntilSet (WakeEvent& wake);

    const juce::File& getFile() const { return file; }

private:
    NamedEvent (const juce::File& folder, const juce::String& fileName);
    void drainWatch();

    juce::File folder, file;
    std::string fileName;
    int watch = -1;
};
} // namespace Kest::Platform
