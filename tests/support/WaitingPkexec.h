#pragma once

#include <juce_core/juce_core.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/types.h>

namespace Kest::Test
{
/** A stand-in for pkexec that waits, as pkexec does while it asks for the user's password,
    until it is ended (or `waitSeconds` have passed, when it ends as an elevated program that
    did its work). It writes its process id into a file beside itself as it starts. */
class WaitingPkexec
{
public:
    explicit WaitingPkexec (const juce::File& folder, int waitSeconds = 60)
        : script (folder.getChildFile ("pkexec")), pidFile (folder.getChildFile ("pkexec.pid"))
    {
        folder.createDirectory();
        script.replaceWithText ("#!/bin/sh\necho $$ > '" + pidFile.getFullPathName() + "'\nexec sleep " + juce::String (waitSeconds)
                                    + "\n",
                                false, false, "\n");
        ::chmod (script.getFullPathName().toRawUTF8(), 0755);
    }

    ~WaitingPkexec()
    {
        if (const auto running = pid(); running > 0)
            ::kill (running, SIGKILL);
    }

    WaitingPkexec (const WaitingPkexec&) = delete;
    WaitingPkexec& operator= (const WaitingPkexec&) = delete;

    const juce::File& program() const { return script; }

    /** Its process id once it runs; 0 before. */
    pid_t pid() const { return (pid_t) pidFile.loadFileAsString().trim().getIntValue(); }

    bool waitUntilRunning (int timeoutMs = 20000) const
    {
        for (int waited = 0; waited < timeoutMs && pid() <= 0; waited += 10)
            juce::Thread::sleep (10);
        return pid() > 0;
    }

    /** True once its process is gone (ended and reaped). */
    bool waitUntilGone (int timeoutMs = 20000) const
    {
        const auto running = pid();
        for (int waited = 0; waited < timeoutMs && ::kill (running, 0) == 0; waited += 10)
            juce::Thread::sleep (10);
        return running > 0 && ::kill (running, 0) != 0;
    }

private:
    juce::File script, pidFile;
};
} // namespace Kest::Test
