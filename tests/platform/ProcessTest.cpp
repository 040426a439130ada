// Starting programs: output that nobody reads cannot block a child, and a downloaded program is
// made runnable for its owner only.
#include <gtest/gtest.h>

#include "modules/platform/Process.h"
#include "tests/support/FileMode.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ThreadWaits.h"

#include <csignal>
#include <future>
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

namespace
{
/** A juce::Thread that runs one function, handing it the thread's stop question. */
class QuestionThread : public juce::Thread
{
public:
    explicit QuestionThread (std::function<void (const std::function<bool()>&)> b) : juce::Thread ("QuestionThread"), body (std::move (b)) {}
    ~QuestionThread() override { stopThread (20000); }
    void run() override { body ([this] { return threadShouldExit(); }); }

private:
    std::function<void (const std::function<bool()>&)> body;
};
} // namespace

// A wait for a child ends with the child's end, or at once when whoever waits is told to stop:
// then it gives nothing and the child runs on. The stop reaches a wait on a pool job and on a
// juce::Thread as their exit signal; a question on any other thread is asked now and then.
TEST (ChildProcesses, AWaitEndsWithTheChildOrAtOnceWhenToldToStop)
{
    enum class Waiter { poolJob, juceThread, otherThread, noQuestion };
    enum class Stop { never, whileWaiting, beforeWaiting };
    struct Case { const char* what; const char* script; Waiter waiter; Stop stop; std::optional<int> code; };
    const Case cases[] = {
        { "the child ends with 0", "exit 0", Waiter::poolJob, Stop::never, 0 },
        { "the child ends with 3", "sleep 0.2; exit 3", Waiter::poolJob, Stop::never, 3 },
        { "a signal ends the child", "kill -9 $$", Waiter::juceThread, Stop::never, 128 + SIGKILL },
        { "without a question the wait lasts until the end", "sleep 0.2; exit 4", Waiter::noQuestion, Stop::never, 4 },
        { "the pool job is told to stop", "exec sleep 300", Waiter::poolJob, Stop::whileWaiting, std::nullopt },
        { "the thread is told to stop", "exec sleep 300", Waiter::juceThread, Stop::whileWaiting, std::nullopt },
        { "the question turns on another thread", "exec sleep 300", Waiter::otherThread, Stop::whileWaiting, std::nullopt },
        { "the pool job was told to stop before the wait", "exec sleep 300", Waiter::poolJob, Stop::beforeWaiting, std::nullopt },
        { "the question said stop before the wait", "exec sleep 300", Waiter::otherThread, Stop::beforeWaiting, std::nullopt },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ChildProcess child;
        ASSERT_TRUE (child.start ({ "/bin/sh", "-c", c.script }));

        std::atomic<int> tid { 0 };
        std::atomic<bool> stopFlag { c.stop == Stop::beforeWaiting };
        std::promise<std::optional<int>> result;
        auto waited = result.get_future();
        const auto waitHere = [&] (const std::function<bool()>& shouldStop)
        {
            tid = (int) ::syscall (SYS_gettid);
            result.set_value (child.waitForExitOrStop (shouldStop));
        };

        juce::ThreadPool pool (1);
        std::unique_ptr<QuestionThread> thread;
        std::jthread other;
        std::function<void()> stop;
        switch (c.waiter)
        {
            case Waiter::poolJob:
                pool.addJob ([&]
                {
                    auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
                    if (c.stop == Stop::beforeWaiting)
                        job->signalJobShouldExit();
                    waitHere ([job] { return job->shouldExit(); });
                });
                stop = [&] { pool.removeAllJobs (true, 0); };
                break;
            case Waiter::juceThread:
                thread = std::make_unique<QuestionThread> (waitHere);
                thread->startThread();
                stop = [&] { thread->signalThreadShouldExit(); };
                break;
            case Waiter::otherThread:
                other = std::jthread ([&] { waitHere ([&] { return stopFlag.load(); }); });
                stop = [&] { stopFlag = true; };
                break;
            case Waiter::noQuestion:
                other = std::jthread ([&] { waitHere ({}); });
                break;
        }

        if (c.stop == Stop::whileWaiting)
        {
            for (int waited = 0; waited < 20000 && tid == 0; ++waited)
                juce::Thread::sleep (1);
            EXPECT_TRUE (Kest::Test::waitUntilBlockedIn (tid, { SYS_poll, SYS_ppoll, SYS_wait4, SYS_nanosleep, SYS_clock_nanosleep }))
                << "the wait did not begin";
            stop();
        }
        const auto stopped = std::chrono::steady_clock::now();
        const bool ended = waited.wait_for (std::chrono::seconds (20)) == std::future_status::ready;
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - stopped).count();
        if (! ended)
            child.kill (SIGKILL); // lets the wait end, so that its thread can be joined
        EXPECT_TRUE (ended) << "the wait did not end";
        EXPECT_EQ (waited.get(), c.code);
        if (! c.code)
        {
            EXPECT_LT (seconds, 1.0) << "the wait did not end at once";
            EXPECT_TRUE (child.isRunning()) << "the child does not run on";
        }
        pool.removeAllJobs (true, 20000);
    }
}

// A wait for a child that runs for long sleeps until the child ends or the wait is told to stop:
// its thread does not wake meanwhile, on a pool job as on a juce::Thread.
TEST (ChildProcesses, AWaitForARunningChildCostsNoWakeUps)
{
    {
        SCOPED_TRACE ("on a pool job");
        ChildProcess child;
        ASSERT_TRUE (child.start ({ "sleep", "300" }));
        const auto sampled = Kest::Test::sampleWaitOnPoolJob ([&] (const std::function<bool()>& shouldStop) { child.waitForExitOrStop (shouldStop); },
                                                              [] { return true; });
        EXPECT_GE (sampled.switches, 0) << "the wait did not begin";
        EXPECT_LE (sampled.switches, 2) << "switches of the waiting thread over a second";
        EXPECT_GE (sampled.secondsToStop, 0) << "the wait did not end when told to stop";
        EXPECT_LT (sampled.secondsToStop, 1.0);
    }
    {
        SCOPED_TRACE ("on a juce::Thread");
        ChildProcess child;
        ASSERT_TRUE (child.start ({ "sleep", "300" }));
        std::atomic<int> tid { 0 };
        QuestionThread thread ([&] (const std::function<bool()>& shouldStop)
        {
            tid = (int) ::syscall (SYS_gettid);
            child.waitForExitOrStop (shouldStop);
        });
        thread.startThread();
        for (int waited = 0; waited < 20000 && tid == 0; ++waited)
            juce::Thread::sleep (1);
        ASSERT_TRUE (Kest::Test::waitUntilBlockedIn (tid, { SYS_poll, SYS_ppoll }));
        const auto before = Kest::Test::switchesOf (tid);
        juce::Thread::sleep (1000);
        EXPECT_LE (Kest::Test::switchesOf (tid) - before, 2) << "switches of the waiting thread over a second";
        EXPECT_TRUE (thread.stopThread (1000)) << "the wait did not end when told to stop";
    }
}
