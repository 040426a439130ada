#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <sys/types.h>

// Starting other programs. Arguments go to the program as they are: no shell ever reads them.
namespace Kest::Platform
{
/** The running program's own executable file. */
juce::File currentExecutable();

/** Lets the file's owner run it (the other permission bits stay). False when that fails. */
bool makeExecutableByOwner (const juce::File& file);

class ChildProcess
{
public:
    struct Options
    {
        /** Collect the child's standard output (and standard error) through a pipe. */
        bool captureOutput = false;
        /** Send the child's standard output and standard error to the null device (ignored when
            captureOutput is set): nothing we never read can fill a pipe and block the child. */
        bool discardOutput = false;
        /** Variables set (NAME=value) or removed (NAME) in the child's copy of our environment. */
        juce::StringArray environment;
        /** Start the child in a session of its own, so that it goes on when ours ends (an
            installer that replaces this program). */
        bool newSession = false;
    };

    ChildProcess() = default;
    /** Ends (SIGKILL) and reaps a child that is still running: wait for it first when it must
        finish its work. */
    ~ChildProcess();
    ChildProcess (const ChildProcess&) = delete;
    ChildProcess& operator= (const ChildProcess&) = delete;

    /** Starts `arguments[0]` (a path, or a name looked up in $PATH) with the rest as its
        arguments. True only once the program itself runs in the child (its exec succeeded);
        false with `getStartError()` = errno when it could not be started, and false while an
        earlier child of this object still runs (one that has ended gives way to the new one). */
    bool start (const juce::StringArray& arguments, const Options& options);
    bool start (const juce::StringArray& arguments) { return start (arguments, Options {}); }

    int getStartError() const { return startError; }
    pid_t getPid() const { return pid; }
    bool isRunning();

    /** Waits up to timeoutMs (-1: no limit) for the child to end. Its exit code, or
        128 + the signal number when a signal ended it; nothing when it still runs. */
    std::optional<int> waitForExit (int timeoutMs = -1);

    /** Waits without a time limit for the child to end, or until `shouldStop` (may be empty)
        answers true: then nothing, and the child runs on. The wait sleeps until the child ends:
        `shouldStop` is asked when it begins and again whenever the calling worker (the thread
        pool job or juce::Thread that runs this) is told to exit, so that a child running for
        hours costs no wake-ups. Called on any other thread, `shouldStop` is asked every
        `askEveryMs` instead. */
    std::optional<int> waitForExitOrStop (const std::function<bool()>& shouldStop, int askEveryMs = 50);

    /** With captureOutput: reads what the child has written, waiting up to timeoutMs for the
        next bytes. Empty at the end of the output or when nothing came in time. */
    juce::String readOutput (int timeoutMs);

    /** With captureOutput: reads lines until one equals `line` (true) or the output ends or
        timeoutMs pass (false). */
    bool waitForLine (const juce::String& line, int timeoutMs);

    /** All output up to the end of the child's output. */
    juce::String readAllOutput();

    void kill (int signal = 9);

    /** Lets the child go its own way: it is neither waited for nor ended by this object. A
        child that still runs is reaped in the background once it ends, so that it leaves no
        zombie behind while this program runs on. */
    void detach();

private:
    enum class Collected { running, ended, lost };
    /** Collects the child's end (exitCode) if it has come; with `block`, waits for it. `lost`
        when the child is no longer ours to wait for. */
    Collected collect (bool block);
    /** Sleeps until the child ends, `wakeFd` (may be -1) becomes readable or timeoutMs (-1: no
        limit) pass, whichever comes first; a handled signal may end it early. */
    void sleepUntilEnd (int timeoutMs, int wakeFd);

    pid_t pid = 0;
    int outputPipe = -1;
    int startError = 0;
    std::optional<int> exitCode;
    juce::String pending;
};
} // namespace Kest::Platform
