#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Locks that say "a process of this user holds this name": an advisory lock (flock) on a file.
// The kernel drops the lock however the holder ends (quit, crash, kill), so a lock can never be
// left behind; the file itself stays and means nothing on its own.
//
// Used for the program's single-instance lock (a file in the data folder, so each data folder
// has its own instance) and for its named mutex (a file in the per-user runtime folder, held
// shared by every running instance, so that installers can see whether the program runs).
namespace Kest::Platform
{
class ProcessLock
{
public:
    enum class Mode
    {
        exclusive, // one holder at a time
        shared     // any number of holders; keeps an exclusive holder out
    };

    enum class Outcome
    {
        acquired,
        heldElsewhere, // another holder (another process, or another lock of this one) has it
        failed         // the file could not be opened or locked; `error` tells why
    };

    struct Result
    {
        std::unique_ptr<ProcessLock> lock; // set exactly when acquired
        Outcome outcome = Outcome::failed;
        int error = 0; // errno of a failure
    };

    /** Takes the lock without waiting, creating the file (mode 0600) when it is missing. The
        file's folder must exist; a symbolic link is never followed. Child processes started
        later do not inherit the lock. */
    static Result acquire (const juce::File& file, Mode mode);

    /** True while some holder has the lock on the file, in either mode. False for a missing file. */
    static bool isHeld (const juce::File& file);

    /** Releases the lock. */
    ~ProcessLock();
    ProcessLock (const ProcessLock&) = delete;
    ProcessLock& operator= (const ProcessLock&) = delete;

    const juce::File& getFile() const { return file; }

private:
    ProcessLock (const juce::File& lockedFile, int descriptor) : file (lockedFile), fd (descriptor) {}

    juce::File file;
    int fd = -1;
};

/** The file of the single-instance lock `name` of this data folder: dataFolder() + name + ".lock". */
juce::File instanceLockFile (const juce::String& name);

/** The file of the named mutex `name` in the per-user folder of the named events (see
    NamedEvents.h; the leading "." keeps it apart from every event file). An empty path when no
    safe folder can be had. */
juce::File namedMutexFile (const juce::String& name);
} // namespace Kest::Platform
