#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Runs single tests of the current test binary in a fresh process: for what must happen in a
// process of its own (being killed, shutting the framework down) or as an unprivileged user.
// Child tests are named DISABLED_... so that only their parent test runs them.
namespace Kest::Test
{
struct ChildResult
{
    int exitCode = -1;
    juce::String output;

    /** True when the child ran its test and the test passed. */
    bool passed() const { return exitCode == 0 && output.contains ("[  PASSED  ] 1 test"); }
};

/** Starts `testName` ("Suite.DISABLED_Name") in a new process with this process's environment,
    as the user nobody when `unprivileged` is set. The caller reads or kills it. */
std::unique_ptr<juce::ChildProcess> startTestInChild (const juce::String& testName, bool unprivileged = false);

/** Runs `testName` in a new process to its end and returns its exit code and output. */
ChildResult runTestInChild (const juce::String& testName, bool unprivileged = false);

/** The same as the user and group `uid` (65534 is nobody; any other number stands for a second
    account without a home folder: the test's own folders are made in the temp folder). */
std::unique_ptr<juce::ChildProcess> startTestInChildAs (const juce::String& testName, int uid);
ChildResult runTestInChildAs (const juce::String& testName, int uid);

/** Runs `testName` in a new process that kills itself half-way (SIGKILL, as a crash or a power
    cut ends the program), to its end, and then removes the test folders the child made and had no
    chance to remove. */
ChildResult runKilledTestInChild (const juce::String& testName);

/** Runs `testName` in a new process with a mount namespace of its own (private propagation), so
    that what it mounts is seen by nobody else and goes with it. Needs the right to make one. */
ChildResult runTestInOwnMountNamespace (const juce::String& testName);

/** The same with a network namespace of its own as well: what it listens on, abstract sockets
    included (a display's among them), is seen by nobody else. */
ChildResult runTestInOwnMountAndNetworkNamespace (const juce::String& testName);
} // namespace Kest::Test
