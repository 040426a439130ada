// Starting programs: output that nobody reads cannot block a child, and a downloaded program is
// made runnable for its owner only.
#include <gtest/gtest.h>

#include "modules/platform/Process.h"
#include "tests/support/FileMode.h"
#include "tests/support/ScratchFolder.h"

#include <csignal>
#include <sys/stat.h>

using Kest::Platform::ChildProcess;

TEST (ChildProcesses, DiscardedOutputNeverFillsAPipe)
{
    // Far more than a pipe holds: with the output kept in an unread pipe the child would hang.
    ChildProcess child;
    ChildProcess::Options options;
    options.discardOutput = true;
    ASSERT_TRUE (child.start ({ "/bin/sh", "-c", "head -c 4000000 /dev/zero; head -c 4000000 /dev/zero >&2; exit 3" }, options));
    EXPECT_EQ (child.waitForExit (60000), 3);
    EXPECT_EQ (child.readOutput (0), "");
}

TEST (ChildProcesses, MakeExecutableByOwnerAddsOnlyTheOwnersBit)
{
    Kest::Test::ScratchFolder scratch { "kest-process" };
    const auto program = scratch / "setup.exe";
    ASSERT_TRUE (program.replaceWithText ("#!/bin/sh\nexit 7\n", false, false, "\n"));
    ::chmod (program.getFullPathName().toRawUTF8(), 0640);

    EXPECT_TRUE (Kest::Platform::makeExecutableByOwner (program));
    EXPECT_EQ (Kest::Test::fileMode (program), 0740);

    ChildProcess child;
    ASSERT_TRUE (child.start ({ program.getFullPathName() }));
    EXPECT_EQ (child.waitForExit (60000), 7);

    EXPECT_FALSE (Kest::Platform::makeExecutableByOwner (scratch / "missing.exe"));
}

TEST (ChildProcesses, OneObjectStartsAgainOnceItsChildHasEnded)
{
    // A program restarted as a user restarts it: the second run has an exit code of its own.
    ChildProcess child;
    ASSERT_TRUE (child.start ({ "/bin/sh", "-c", "exit 3" }));
    ASSERT_EQ (child.waitForExit (60000), 3);
    ASSERT_TRUE (child.start ({ "/bin/sh", "-c", "sleep 30" }));
    const auto running = child.getPid();
    EXPECT_TRUE (child.isRunning());
    EXPECT_EQ (child.waitForExit (0), std::nullopt);

    // While it runs, another start is refused and leaves it alone.
    EXPECT_FALSE (child.start ({ "/bin/sh", "-c", "exit 4" }));
    EXPECT_EQ (child.getPid(), running);
    EXPECT_TRUE (child.isRunning());

    child.kill (SIGKILL);
    EXPECT_EQ (child.waitForExit (60000), 128 + SIGKILL);
    ASSERT_TRUE (child.start ({ "/bin/sh", "-c", "exit 5" }));
    EXPECT_EQ (child.waitForExit (60000), 5);
}

// A child let go runs on when its object goes, and once it ends it is reaped: no zombie stays
// while this program runs on.
TEST (ChildProcesses, ADetachedChildRunsOnAndLeavesNoZombie)
{
    pid_t pid = 0;
    {
        ChildProcess child;
        ChildProcess::Options options;
        options.discardOutput = true;
        ASSERT_TRUE (child.start ({ "sleep", "300" }, options));
        pid = child.getPid();
        child.detach();
    }
    // The child may not have replaced itself with the program yet: wait until it has, which a
    // child ended with its object never does.
    const juce::File process ("/proc/" + juce::String (pid));
    bool running = false;
    for (int waited = 0; waited < 20000 && ! running; waited += 10)
    {
        running = process.getChildFile ("cmdline").loadFileAsString().startsWith ("sleep");
        if (! running)
            juce::Thread::sleep (10);
    }
    EXPECT_TRUE (running) << "the child did not run on";

    ASSERT_EQ (::kill (pid, SIGKILL), 0);
    bool gone = false;
    for (int waited = 0; waited < 20000 && ! gone; waited += 10)
    {
        gone = ! process.exists();
        if (! gone)
            juce::Thread::sleep (10);
    }
    EXPECT_TRUE (gone) << "the ended child stays a zombie: " << process.getChildFile ("stat").loadFileAsString();
}
