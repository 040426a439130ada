// The framework's own threads let an idle program sleep. A worker pool with nothing to do waits
// for the next job without a time-out (as installed it looks for work twice a second), and still
// takes up new work at once and stops at once when the pool goes. The timer thread sleeps until
// a timer is due, without a time-out while none runs (as installed it wakes at least ten times a
// second), and every timer still waits its whole interval from its start, whatever the thread
// slept before; the approximate millisecond counter, which reads the clock itself, is current.
// What a thread waits on is read from /proc: the system call it is blocked in and that
// call's arguments.
#include <gtest/gtest.h>

#include "tests/support/PeerEvents.h"
#include "tests/support/ThreadWaits.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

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
/** Notes the moment of each of its calls; a one-shot timer stops itself. */
struct CallTimes : public juce::Timer
{
    ~CallTimes() override { stopTimer(); }
    void timerCallback() override
    {
        calls.push_back (juce::Time::getMillisecondCounterHiRes());
        if (oneShot)
            stopTimer();
    }
    std::vector<double> calls;
    bool oneShot = true;
};

/** Starts (or restarts) the timer and gives the milliseconds from just before that to its call;
    -1 when it was not called within 10 s after its interval. */
double msUntilCalled (CallTimes& timer, int intervalMs)
{
    const auto before = timer.calls.size();
    const auto start = juce::Time::getMillisecondCounterHiRes();
    timer.startTimer (intervalMs);
    if (! Kest::Test::pumpUntil ([&] { return timer.calls.size() > before; }, intervalMs + 10000))
        return -1;
    return timer.calls[before] - start;
}

/** The id of the timer thread once a timer has run and the thread rests with no timer left,
    blocked without a time-out; 0 when it does not (the last call seen is in `seen`). */
int restingTimerThread (juce::StringArray& seen)
{
    {
        CallTimes first;
        if (msUntilCalled (first, 1) < 0)
            return 0;
    }
    const auto threads = Kest::Test::threadsNamed ("JUCE Timer");
    if (threads.size() != 1)
        return 0;
    const auto wait = Kest::Test::futexWaitOf (threads.front(), seen);
    return Kest::Test::waitsWithoutTimeout (wait) ? threads.front() : 0;
}

// A call can come up to a millisecond before the interval has passed: the timer thread counts in
// the whole milliseconds of the millisecond counter.
constexpr double countingTolerance = 2.0;
} // namespace

TEST (TimerThreadIdle, WithNoTimerRunningItWaitsWithoutATimeOut)
{
    juce::StringArray seen;
    EXPECT_NE (restingTimerThread (seen), 0) << "with no timer running it wakes by itself: " << seen.joinIntoString (" ");
}

// The timer thread sleeps until its first timer is due, or while no timer runs until a timer is
// started; whatever it slept must not count against a timer started or restarted meanwhile.
TEST (TimerThreadIdle, ATimerWaitsItsWholeIntervalFromItsStartHoweverLongTheThreadSlept)
{
    struct Case
    {
        const char* name;
        int intervalMs; // the timer is started with this at the moment measured from
        std::function<void (CallTimes& timer, CallTimes& other)> before;
    };
    const auto rest = [] (int ms)
    {
        return [ms] (CallTimes&, CallTimes&)
        {
            juce::StringArray seen;
            ASSERT_NE (restingTimerThread (seen), 0) << seen.joinIntoString (" ");
            Kest::Test::pumpMessages (ms);
        };
    };
    const Case cases[] = {
        { "started after the thread rested for less than the interval", 1000, rest (400) },
        { "started after the thread rested for longer than the interval", 1000, rest (1500) },
        // Timers that fire late because the start was not heard end past the test's limit.
        { "started while a long one is pending", 700, [] (CallTimes&, CallTimes& other)
          {
              other.startTimer (30000);
              Kest::Test::pumpMessages (1000);
          } },
        { "restarted sooner", 1000, [] (CallTimes& timer, CallTimes&)
          {
              timer.startTimer (30000);
              Kest::Test::pumpMessages (500);
          } },
        { "restarted later", 600, [] (CallTimes& timer, CallTimes&)
          {
              timer.startTimer (300);
              Kest::Test::pumpMessages (200);
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CallTimes timer, other;
        c.before (timer, other);
        ASSERT_TRUE (timer.calls.empty());
        const double ms = msUntilCalled (timer, c.intervalMs);
        ASSERT_GE (ms, 0.0) << "the start was not heard";
        EXPECT_GE (ms, c.intervalMs - countingTolerance) << "the timer fired early";
        EXPECT_TRUE (other.calls.empty());
    }
}

// A repeating timer's next interval starts when it is called, even when its call came late
// because the message thread was busy.
TEST (TimerThreadIdle, ARepeatingTimersNextIntervalStartsWhenItIsCalled)
{
    constexpr int periodMs = 400;
    juce::StringArray seen;
    ASSERT_NE (restingTimerThread (seen), 0) << seen.joinIntoString (" ");
    CallTimes timer;
    timer.oneShot = false;
    timer.startTimer (periodMs);
    // The message thread is busy when the first call is due, and hears of it 200 ms late.
    std::this_thread::sleep_for (std::chrono::milliseconds (periodMs + 200));
    ASSERT_TRUE (Kest::Test::pumpUntil ([&] { return timer.calls.size() >= 3; }));
    timer.stopTimer();
    for (size_t i = 1; i < timer.calls.size(); ++i)
        // Less than the period only by what passes on the message thread between the start of a
        // countdown and the call that notes its time, which only a loaded machine makes long.
        EXPECT_GE (timer.calls[i] - timer.calls[i - 1], periodMs * 3 / 4) << "between calls " << i << " and " << i + 1 << " (at " << timer.calls[i - 1] << " and " << timer.calls[i] << ")";
}

// A timer that is due again by the time its call ends (its interval is shorter than its work) is
// called again only after what the message loop had waiting meanwhile: one call of the timers
// calls those that were due, once each.
TEST (TimerThreadIdle, ATimerDueAgainAfterItsCallLetsTheMessageLoopRunFirst)
{
    struct Busy : public juce::Timer
    {
        ~Busy() override { stopTimer(); }
        void timerCallback() override
        {
            if (++calls > 1 && ! *posted)
                ++callsBeforeThePostedOne;
            if (calls == 5)
                stopTimer();
            *posted = false;
            juce::MessageManager::callAsync ([p = posted] { *p = true; });
            const auto end = juce::Time::getMillisecondCounterHiRes() + 5.0;
            while (juce::Time::getMillisecondCounterHiRes() < end) {}
        }
        int calls = 0, callsBeforeThePostedOne = 0;
        std::shared_ptr<bool> posted = std::make_shared<bool> (false);
    };
    Busy timer;
    timer.startTimer (1);
    ASSERT_TRUE (Kest::Test::pumpUntil ([&] { return timer.calls >= 5; }));
    EXPECT_EQ (timer.callsBeforeThePostedOne, 0);
}

TEST (TimerThreadIdle, TheApproximateMillisecondCounterIsCurrent)
{
    const auto before = juce::Time::getMillisecondCounter();
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    const auto approximate = juce::Time::getApproximateMillisecondCounter();
    EXPECT_GE (approximate - before, 295u) << "the counter is as old as its last reader";
}
