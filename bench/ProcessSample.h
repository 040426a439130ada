#pragma once

// What a running process does while nothing moves, read from /proc: how often each of its threads
// wakes up and how much processor time the whole process takes. A wake-up is counted from the
// thread's voluntary context switches (it went back to sleep after it was woken); the involuntary
// ones (taken off the processor while it ran, which the machine's load adds) are counted apart.

#include "bench/Bench.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <map>
#include <thread>
#include <unistd.h>

namespace Kest::Bench
{
/** Context switches of every thread of a process so far, by thread id (with its name), and its
    processor seconds (user and system); -1 seconds when the process is gone. */
struct ProcessSnapshot
{
    struct Thread
    {
        juce::String name;
        juce::int64 switches = 0; // voluntary and involuntary
        juce::int64 voluntary = 0;
    };
    std::map<int, Thread> threads;
    double cpuSeconds = -1;

    static ProcessSnapshot of (int pid)
    {
        ProcessSnapshot snapshot;
        const juce::File folder ("/proc/" + juce::String (pid));
        for (const auto& task : folder.getChildFile ("task").findChildFiles (juce::File::findDirectories, false))
        {
            auto& thread = snapshot.threads[task.getFileName().getIntValue()];
            thread.name = task.getChildFile ("comm").loadFileAsString().trim();
            for (const auto& line : juce::StringArray::fromLines (task.getChildFile ("status").loadFileAsString()))
                if (line.startsWith ("voluntary_ctxt_switches:") || line.startsWith ("nonvoluntary_ctxt_switches:"))
                {
                    const auto count = line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
                    thread.switches += count;
                    thread.voluntary += line.startsWith ("voluntary") ? count : 0;
                }
        }
        // The fields after the parenthesised name: state is field 3, utime 14 and stime 15.
        const auto stat = folder.getChildFile ("stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", "");
        if (fields.size() >= 13)
            snapshot.cpuSeconds = (double) (fields[11].getLargeIntValue() + fields[12].getLargeIntValue()) / (double) sysconf (_SC_CLK_TCK);
        return snapshot;
    }
};

/** Context switches per second of each thread (summed by name: all of them, and the voluntary
    ones, which are its wake-ups) and the share of one core (%) over a
    sample. Threads are matched by id: one that started during the sample counts from zero, one
    that ended during it counts for nothing (its last switches are not readable any more). */
struct IdleFigures
{
    std::map<juce::String, double> wakeupsPerSecond; // voluntary and involuntary switches
    std::map<juce::String, double> voluntaryPerSecond;
    double cpuPercent = -1;
    int threadsStarted = 0, threadsEnded = 0;

    double totalWakeups() const
    {
        double sum = 0;
        for (const auto& entry : wakeupsPerSecond)
            sum += entry.second;
        return sum;
    }

    /** The voluntary switches per second: the wake-ups the process asks for. */
    double voluntaryWakeups() const
    {
        double sum = 0;
        for (const auto& entry : voluntaryPerSecond)
            sum += entry.second;
        return sum;
    }

    /** The involuntary switches per second: the machine's load takes the process off the processor. */
    double involuntarySwitches() const { return totalWakeups() - voluntaryWakeups(); }

    /** Samples the process for `ms` milliseconds. */
    static IdleFigures over (int pid, int ms)
    {
        const auto before = ProcessSnapshot::of (pid);
        std::this_thread::sleep_for (std::chrono::milliseconds (ms));
        const auto after = ProcessSnapshot::of (pid);
        IdleFigures figures;
        if (before.cpuSeconds >= 0 && after.cpuSeconds >= 0)
            figures.cpuPercent = (after.cpuSeconds - before.cpuSeconds) * 100.0 * 1000.0 / ms;
        for (const auto& [tid, thread] : after.threads)
        {
            const auto earlier = before.threads.find (tid);
            figures.threadsStarted += earlier == before.threads.end() ? 1 : 0;
            const auto count = thread.switches - (earlier != before.threads.end() ? earlier->second.switches : 0);
            figures.wakeupsPerSecond[thread.name] += (double) count * 1000.0 / ms;
            const auto voluntary = thread.voluntary - (earlier != before.threads.end() ? earlier->second.voluntary : 0);
            figures.voluntaryPerSecond[thread.name] += (double) voluntary * 1000.0 / ms;
        }
        for (const auto& [tid, thread] : before.threads)
            figures.threadsEnded += after.threads.count (tid) == 0 ? 1 : 0;
        return figures;
    }

    /** Prints the total, then each thread's share. */
    void report (const std::string& bench, const std::string& who) const
    {
        Bench::report (bench, who + ": processor use over 10 s idle (target < 0.3)", cpuPercent, "% of one core");
        Bench::report (bench, who + ": wake-ups over 10 s idle (voluntary switches)", voluntaryWakeups(), "/s");
        Bench::report (bench, who + ": involuntary switches (the load's)", involuntarySwitches(), "/s");
        if (threadsStarted + threadsEnded > 0)
            Bench::report (bench, "  threads started / ended in the sample", (double) threadsStarted,
                           "started, " + std::to_string (threadsEnded) + " ended");
        reportThreads (bench, "");
    }

    /** Each thread's voluntary switches per second, its involuntary ones beside them. */
    void reportThreads (const std::string& bench, const std::string& suffix) const
    {
        for (const auto& [name, rate] : wakeupsPerSecond)
            if (rate > 0)
            {
                const auto voluntary = voluntaryPerSecond.count (name) != 0 ? voluntaryPerSecond.at (name) : 0.0;
                Bench::report (bench, "  thread " + name.toStdString() + suffix, voluntary,
                               "/s voluntary, " + juce::String (rate - voluntary, 1).toStdString() + "/s involuntary");
            }
    }
};
} // namespace Kest::Bench
