// The framework's own threads let an idle program sleep. A worker pool with nothing to do waits
// for the next job without a time-out (as installed it looks for work twice a second), and still
// takes up new work at once and stops at once when the pool goes. The timer thread sleeps until
// a timer is due, without a time-out while none runs (as installed it wakes at least ten times a
// second), and timers still fire when started, restarted sooner, or after a rest; the approximate
// millisecond counter, which that thread keeps fresh as installed, is current. What a thread
// waits on is read from /proc: the system call it is blocked in and that call's arguments.
#include <gtest/gtest.h>

#include "tests/support/PeerEvents.h"
#include "tests/support/ThreadWaits.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <unistd.h>

namespace
{
/** Runs once on a pool thread and notes the thread's id. */
class NoteThread : public juce::ThreadPoolJob
{
public:
    explicit NoteThread (std::atomic<int>& t) : juce::ThreadPoolJob ("NoteThread"), tid (t) {}
    JobStatus runJob() override
    {
        tid = (int) ::syscall (SYS_gettid);
        return jobHasFinished;
    }
    std::atomic<int>& tid;
};

/** The id of the pool thread that ran a job, once the job has finished; 0 when none ran. */
int threadOf (juce::ThreadPool& pool)
{
    std::atomic<int> tid { 0 };
    auto* job = new NoteThread (tid);
    pool.addJob (job, false);
    const bool finished = pool.waitForJobToFinish (job, 5000);
    delete job;
    return finished ? tid.load() : 0;
}
} // namespace

TEST (ThreadPoolIdle, ThreadsWithoutWorkWaitWithoutATimeOutAndStillTakeWorkAndStopAtOnce)
{
    for (const int threads : { 1, 3 })
    {
        SCOPED_TRACE (juce::String (threads) + " thread(s)");
        auto pool = std::make_unique<juce::ThreadPool> (threads, 0, juce::Thread::Priority::low);

        const int tid = threadOf (*pool);
        ASSERT_NE (tid, 0) << "a job runs";
        juce::StringArray seen;
        const auto wait = Kest::Test::futexWaitOf (tid, seen);
        ASSERT_FALSE (wait.isEmpty()) << "the idle thread blocks; last seen: " << seen.joinIntoString (" ");
        EXPECT_TRUE (Kest::Test::waitsWithoutTimeout (wait)) << "an idle pool thread wakes on a time-out: " << wait.joinIntoString (" ");

        // New work after a rest is taken up without waiting for a time-out.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_NE (threadOf (*pool), 0);
        EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (4)) << "only a hang takes this long";

        // The pool goes: its resting threads end when told, none is killed.
        const auto stopStart = std::chrono::steady_clock::now();
        pool.reset();
        EXPECT_LT (std::chrono::steady_clock::now() - stopStart, std::chrono::milliseconds (450))
            << "a resting thread did not hear the stop (the pool waits 500 ms per thread, then kills it)";
    }
}

// A pool thread still deleting its last job when the pool goes is waited for: killed, it would
// end the whole program (the framework catches its unwinding), and a loaded machine may not let a
// pool's thread end within the half second the framework gives it as installed.
TEST (ThreadPoolIdle, AThreadStillEndingItsLastJobWhenThePoolGoesIsWaitedFor)
{
    struct SlowToDelete : public juce::ThreadPoolJob
    {
        explicit SlowToDelete (std::atomic<bool>& d) : juce::ThreadPoolJob ("SlowToDelete"), deleted (d) {}
        ~SlowToDelete() override
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (1500));
            deleted = true;
        }
        JobStatus runJob() override { return jobHasFinished; }
        std::atomic<bool>& deleted;
    };

    std::atomic<bool> deleted { false };
    auto pool = std::make_unique<juce::ThreadPool> (1, 0, juce::Thread::Priority::low);
    pool->addJob (new SlowToDelete (deleted), true);
    // The job leaves the pool's list before its thread deletes it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while (pool->getNumJobs() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    ASSERT_EQ (pool->getNumJobs(), 0);
    ASSERT_FALSE (deleted.load());

    pool.reset();
    EXPECT_TRUE (deleted.load()) << "the thread was stopped before it had deleted its job";
}

//==============================================================================
namespace
{
struct CountingTimer : public juce::Timer
{
    ~CountingTimer() override { stopTimer(); }
    void timerCallback() override
    {
        ++calls;
        if (oneShot)
            stopTimer();
    }
    int calls = 0;
    bool oneShot = true;
};

/** Milliseconds until the timer has been called once more; -1 after 4 s (only a hang). */
int msUntilCalled (CountingTimer& timer)
{
    const int before = timer.calls;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    if (! Kest::Test::pumpUntil ([&] { return timer.calls > before; }, 4000))
        return -1;
    return (int) (juce::Time::getMillisecondCounterHiRes() - start);
}
} // namespace

TEST (TimerThreadIdle, WithNoTimerRunningItWaitsWithoutATimeOutAndTimersStillFire)
{
    CountingTimer timer;
    timer.startTimer (20);
    ASSERT_GE (msUntilCalled (timer), 0) << "the timer thread starts and calls the timer";

    const auto threads = Kest::Test::threadsNamed ("JUCE Timer");
    ASSERT_EQ (threads.size(), 1u);
    juce::StringArray seen;
    const auto wait = Kest::Test::futexWaitOf (threads.front(), seen);
    ASSERT_FALSE (wait.isEmpty()) << "the timer thread blocks; last seen: " << seen.joinIntoString (" ");
    EXPECT_TRUE (Kest::Test::waitsWithoutTimeout (wait)) << "with no timer running it wakes by itself: " << wait.joinIntoString (" ");

    // A timer started while the thread rests wakes it.
    timer.startTimer (30);
    EXPECT_GE (msUntilCalled (timer), 0);

    // So does one restarted sooner while a later one is pending: it fires long before the later time.
    timer.startTimer (3000);
    Kest::Test::pumpMessages (100);
    timer.startTimer (40);
    const int sooner = msUntilCalled (timer);
    EXPECT_GE (sooner, 0);
    EXPECT_LT (sooner, 2500) << "the restart sooner was not heard";

    // A repeating timer keeps its period.
    timer.oneShot = false;
    timer.startTimer (50);
    EXPECT_TRUE (Kest::Test::pumpUntil ([&] { return timer.calls >= 8; }, 4000));
}

TEST (TimerThreadIdle, TheApproximateMillisecondCounterIsCurrent)
{
    const auto before = juce::Time::getMillisecondCounter();
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    const auto approximate = juce::Time::getApproximateMillisecondCounter();
    EXPECT_GE (approximate - before, 295u) << "the counter is as old as its last reader";
}
