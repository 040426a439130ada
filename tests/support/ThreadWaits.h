#pragma once

// What a thread of this process waits on, read from /proc: the system call it is blocked in and
// that call's arguments. A thread blocked in a futex wait without a time-out sleeps until it is
// notified; one with a time-out wakes by itself. How often a thread has woken shows in its
// context switches.

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Kest::Test
{
/** The /proc folder of the threads of process `pid` (0: this process), and of one of them. */
inline juce::File tasksFolder (int pid = 0)
{
    return juce::File ("/proc/" + (pid == 0 ? juce::String ("self") : juce::String (pid)) + "/task");
}

inline juce::File taskFolder (int tid, int pid = 0)
{
    return tasksFolder (pid).getChildFile (juce::String (tid));
}

/** The system call the thread (of process `pid`, 0: this one) is in: its number and arguments
    as /proc shows them, or "running". */
inline juce::StringArray systemCallOf (int tid, int pid = 0)
{
    const auto text = taskFolder (tid, pid).getChildFile ("syscall").loadFileAsString().trim();
    return juce::StringArray::fromTokens (text, " ", "");
}

/** The ids of the threads of process `pid` (0: this one). */
inline std::vector<int> threadsOf (int pid = 0)
{
    std::vector<int> ids;
    for (const auto& task : tasksFolder (pid).findChildFiles (juce::File::findDirectories, false))
        ids.push_back (task.getFileName().getIntValue());
    return ids;
}

/** Waits until the thread has been blocked in the same futex wait (a condition or an event) for
    two reads 20 ms apart, and gives that call; an empty array when it was not after `timeoutMs`
    (the last call seen is in `lastSeen`). */
inline juce::StringArray futexWaitOf (int tid, juce::StringArray& lastSeen, int timeoutMs = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    juce::StringArray previous;
    while (std::chrono::steady_clock::now() < deadline)
    {
        lastSeen = systemCallOf (tid);
        if (lastSeen.size() >= 5 && lastSeen[0] == juce::String (SYS_futex) && lastSeen == previous)
            return lastSeen;
        previous = lastSeen;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    return {};
}

/** Waits until the thread is blocked in one of the system calls (by number) and has stayed in it
    for two reads 5 ms apart; false when it was not after `timeoutMs`. Another thread can then
    act on what the blocked one waits for, knowing that the wait has begun. */
inline bool waitUntilBlockedIn (int tid, std::initializer_list<long> calls, int timeoutMs = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    juce::StringArray previous;
    while (std::chrono::steady_clock::now() < deadline)
    {
        const auto seen = systemCallOf (tid);
        if (! seen.isEmpty() && seen == previous)
            for (const auto call : calls)
                if (seen[0] == juce::String (call))
                    return true;
        previous = seen;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return false;
}

/** A futex wait's fourth argument is its time-out: null for none. */
inline bool waitsWithoutTimeout (const juce::StringArray& futexCall)
{
    return futexCall.size() >= 5 && futexCall[4].getHexValue64() == 0;
}

/** How often the thread (of process `pid`, 0: this one) has been switched out so far (each
    wake-up from a wait ends in one); -1 when there is no such thread. */
inline juce::int64 switchesOf (int tid, int pid = 0)
{
    const auto status = taskFolder (tid, pid).getChildFile ("status");
    if (! status.exists())
        return -1;
    juce::int64 total = 0;
    for (const auto& line : juce::StringArray::fromLines (status.loadFileAsString()))
        if (line.startsWith ("voluntary_ctxt_switches:") || line.startsWith ("nonvoluntary_ctxt_switches:"))
            total += line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    return total;
}

/** The id of the thread that runs the jobs of a pool of one thread, found by a job that notes
    where it runs; 0 when that job did not run within `timeoutMs` (the pool must be free). */
inline int threadOfPool (juce::ThreadPool& pool, int timeoutMs = 20000)
{
    const auto id = std::make_shared<std::atomic<int>> (0);
    pool.addJob ([id] { *id = (int) ::syscall (SYS_gettid); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (*id == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    // The job is gone from the pool once it has run: a later job is the only one there.
    while (pool.getNumJobs() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    return *id;
}

/** The ids of this process's threads with that name. */
inline std::vector<int> threadsNamed (const juce::String& name)
{
    std::vector<int> ids;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        if (task.getChildFile ("comm").loadFileAsString().trim() == name)
            ids.push_back (task.getFileName().getIntValue());
    return ids;
}

/** What a wait for a running child cost, run as the job of a pool of its own with the job's stop
    question: its thread's context switches over `sampleMs` once the child runs (`begun`) and the
    thread is blocked, then the seconds from telling the job to stop to its end (-1: it did not
    end within 20 s). */
struct SampledWait
{
    juce::int64 switches = -1;
    double secondsToStop = -1;
};

inline SampledWait sampleWaitOnPoolJob (const std::function<void (const std::function<bool()>& shouldStop)>& wait,
                                        const std::function<bool()>& begun, int sampleMs = 1000)
{
    juce::ThreadPool pool (1);
    const auto tid = threadOfPool (pool);
    pool.addJob ([wait]
    {
        auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
        wait ([job] { return job->shouldExit(); });
    });

    SampledWait sampled;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while (! begun() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    if (tid != 0 && begun()
        && waitUntilBlockedIn (tid, { SYS_poll, SYS_ppoll, SYS_wait4, SYS_nanosleep, SYS_clock_nanosleep, SYS_futex }))
    {
        const auto before = switchesOf (tid);
        std::this_thread::sleep_for (std::chrono::milliseconds (sampleMs));
        sampled.switches = switchesOf (tid) - before;
    }

    const auto stopped = std::chrono::steady_clock::now();
    if (pool.removeAllJobs (true, 20000))
        sampled.secondsToStop = std::chrono::duration<double> (std::chrono::steady_clock::now() - stopped).count();
    return sampled;
}
} // namespace Kest::Test
