/*
 * Exercises ProcessLock, a lock on a file shared between processes. acquire returns an outcome, an
 * error number and a lock object, and resetting that object releases the lock. isHeld checks
 * whether any holder exists. The tests cover exclusive against shared holders, failures reported
 * with their errno, and that a program started by the holder does not keep the lock. They also
 * check that the system frees the lock of a killed holder, using a second process of this test
 * binary that holds it. The lock file paths derived from the environment's folders are checked
 * last.
 */
#include <gtest/gtest.h>

#include "modules/platform/ProcessLock.h"
#include "tests/support/ChildTest.h"
#include "tests/support/FileMode.h"
#include "tests/support/RuntimeFolder.h"
#include "tests/support/ScratchFolder.h"

#include <cerrno>
#include <cstdlib>

using Kest::Platform::ProcessLock;
using Mode = ProcessLock::Mode;
using Outcome = ProcessLock::Outcome;

namespace
{
// Each test gets its own scratch folder with the lock path inside it. The file itself is created
// by acquire, which is why its mode can be checked afterwards.
class ProcessLocks : public ::testing::Test
{
protected:
    Kest::Test::ScratchFolder scratch { "kest-locks" };
    juce::File file = scratch / "Kest_Zubit.lock";
};

// Polls the condition every 20 ms until it holds or timeoutMs has passed, then asks once more, so
// a condition that becomes true at the deadline still counts. With the default 10000 ms it is
// asked up to 501 times.
bool waitFor (std::function<bool()> condition, int timeoutMs = 10000)
{
    for (int waited = 0; waited < timeoutMs; waited += 20)
    {
        if (condition())
            return true;
        juce::Thread::sleep (20);
    }
    return condition();
}
} // namespace

TEST_F (ProcessLocks, AnExclusiveLockKeepsEveryOtherHolderOut)
{
    auto first = ProcessLock::acquire (file, Mode::exclusive);
    ASSERT_EQ (first.outcome, Outcome::acquired);
    ASSERT_NE (first.lock, nullptr);
    EXPECT_EQ (Kest::Test::fileMode (file), 0600);
    EXPECT_TRUE (ProcessLock::isHeld (file));

    // While an exclusive holder exists, both modes are refused, and a refusal comes with no lock
    // object.
    for (auto mode : { Mode::exclusive, Mode::shared })
    {
        auto second = ProcessLock::acquire (file, mode);
        EXPECT_EQ (second.outcome, Outcome::heldElsewhere);
        EXPECT_EQ (second.lock, nullptr);
    }

    first.lock.reset();
    EXPECT_FALSE (ProcessLock::isHeld (file));
    EXPECT_TRUE (file.existsAsFile()) << "the file stays; only the lock goes";
    EXPECT_EQ (ProcessLock::acquire (file, Mode::exclusive).outcome, Outcome::acquired);
}

TEST_F (ProcessLocks, SharedHoldersCoexistAndKeepAnExclusiveOneOut)
{
    auto a = ProcessLock::acquire (file, Mode::shared);
    auto b = ProcessLock::acquire (file, Mode::shared);
    ASSERT_EQ (a.outcome, Outcome::acquired);
    ASSERT_EQ (b.outcome, Outcome::acquired);
    EXPECT_EQ (ProcessLock::acquire (file, Mode::exclusive).outcome, Outcome::heldElsewhere);

    a.lock.reset();
    EXPECT_TRUE (ProcessLock::isHeld (file)) << "held while any shared holder remains";
    b.lock.reset();
    EXPECT_FALSE (ProcessLock::isHeld (file));
}

TEST_F (ProcessLocks, FailuresAreReportedAsFailures)
{
    // The framework's own lock reports success without a lock when it cannot open its file.
    const auto missingFolder = ProcessLock::acquire (scratch / "missing/x.lock", Mode::exclusive);
    EXPECT_EQ (missingFolder.outcome, Outcome::failed);
    // error carries the errno of the failed open, here ENOENT for the folder that does not exist.
    EXPECT_EQ (missingFolder.error, ENOENT);
    EXPECT_EQ (missingFolder.lock, nullptr);

    // A link planted at the lock's place is not followed.
    const auto target = scratch / "target";
    ASSERT_TRUE (target.create());
    // Passing true replaces whatever sits at the lock's path with a link to target. Acquiring must
    // then fail with ELOOP instead of locking the target.
    ASSERT_TRUE (target.createSymbolicLink (file, true));
    const auto link = ProcessLock::acquire (file, Mode::exclusive);
    EXPECT_EQ (link.outcome, Outcome::failed);
    EXPECT_EQ (link.error, ELOOP);

    // Probing a path that was never created reports that it is not held; it does not fail.
    EXPECT_FALSE (ProcessLock::isHeld (scratch / "never-made.lock"));
}

TEST_F (ProcessLocks, ProgramsStartedByTheHolderDoNotInheritTheLock)
{
    auto held = ProcessLock::acquire (file, Mode::exclusive);
    ASSERT_EQ (held.outcome, Outcome::acquired);

    juce::ChildProcess sleeper;
    ASSERT_TRUE (sleeper.start (juce::StringArray { "sleep", "30" }, 0));
    held.lock.reset();
    // Until the child has started its program it shares our descriptors; from then on it holds nothing.
    EXPECT_TRUE (waitFor ([&] { return ! ProcessLock::isHeld (file); }))
        << "an installer that outlives the program must not keep it locked";
    // The child must still be running here, otherwise the lock could be free only because the
    // child had exited.
    EXPECT_TRUE (sleeper.isRunning());
    sleeper.kill();
}

// Run by the next test in a process of its own: takes the lock, says so and waits to be killed.
TEST (ProcessLockChild, DISABLED_HoldsTheLockUntilKilled)
{
    // The child is a separate process with no access to the fixture, so the parent hands it the
    // lock path through the environment.
    const juce::File file (juce::String::fromUTF8 (std::getenv ("KEST_TEST_LOCK_FILE")));
    auto held = ProcessLock::acquire (file, Mode::exclusive);
    ASSERT_EQ (held.outcome, Outcome::acquired);
    // The marker file beside the lock tells the parent that the lock is taken. The long sleep
    // keeps it held until the parent kills this process.
    file.getSiblingFile ("child-holds").create();
    juce::Thread::sleep (60000);
}

TEST_F (ProcessLocks, TheSystemReleasesTheLockOfAProcessThatWasKilled)
{
    Kest::Test::ScopedEnvironment variable ("KEST_TEST_LOCK_FILE", file.getFullPathName());
    auto child = Kest::Test::startTestInChild ("ProcessLockChild.DISABLED_HoldsTheLockUntilKilled");
    ASSERT_NE (child, nullptr);
    // Waiting for the marker keeps the checks from running before the child has acquired the lock.
    ASSERT_TRUE (waitFor ([&] { return file.getSiblingFile ("child-holds").exists(); }));

    EXPECT_TRUE (ProcessLock::isHeld (file));
    EXPECT_EQ (ProcessLock::acquire (file, Mode::exclusive).outcome, Outcome::heldElsewhere);

    ASSERT_TRUE (child->kill());
    child->waitForProcessToFinish (10000);
    // The release can come a little after the kill, so this polls instead of checking once.
    EXPECT_TRUE (waitFor ([&] { return ! ProcessLock::isHeld (file); }));
    EXPECT_EQ (ProcessLock::acquire (file, Mode::exclusive).outcome, Outcome::acquired);
}

TEST (ProcessLockFiles, InstanceLockFollowsTheDataFolderAndTheMutexTheRuntimeFolder)
{
    Kest::Test::ScratchFolder data { "kest-data" };
    Kest::Test::ScopedEnvironment variable ("KEST_DATA_DIR", data.file().getFullPathName());
    EXPECT_EQ (Kest::Platform::instanceLockFile ("Kest_Zubit"), data / "Kest_Zubit.lock");

    Kest::Test::RuntimeFolder runtime;
    EXPECT_EQ (Kest::Platform::namedMutexFile ("Kest_Zubit_Mutex"), runtime / "kest-events/.mutex-Kest_Zubit_Mutex");
    // An empty name yields a default juce::File rather than a path inside the events folder.
    EXPECT_EQ (Kest::Platform::namedMutexFile (""), juce::File());
}
