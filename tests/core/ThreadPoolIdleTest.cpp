// A worker pool with nothing to do lets the program sleep: its threads wait for the next job
// without a time-out (the framework as installed looks for work twice a second), and still take
// up new work at once and stop at once when the pool goes. What a thread waits on is read from
// /proc: the system call it is blocked in and that call's arguments.
#include <gtest/gtest.h>

#include "tests/support/ThreadWaits.h"

#include <atomic>
#include <memory>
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
