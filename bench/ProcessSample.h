#pragma once

// What a running process does while nothing moves, read from /proc: how often each of its threads
// wakes up and how much processor time the whole process takes. A wake-up is counted from the
// thread's context switches (voluntary ones: it went back to sleep after it was woken; and the
// involuntary ones the machine's load adds).

#include "bench/Bench.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <map>
#include <thread>
#include <unistd.h>

namespace Kest::Bench
{
/** Context switches of every thread of a process so far, summed by thread name, and its
    processor seconds (user and system); -1 seconds when the process is gone. */
struct ProcessSnapshot
{
    std::map<juce::String, juce::int64> switches;
    double cpuSeconds = -1;

    static ProcessSnapshot of (int pid)
    {
        ProcessSnapshot snapshot;
        const juce::File folder ("/proc/" + juce::String (pid));
        for (const auto& task : folder.getChildFile ("task").findChildFiles (juce::File::findDirectories, false))
        {
            const auto name = task.getChildFile ("comm").loadFileAsString().trim();
            for (const auto& line : juce::StringArray::fromLines (task.getChildFile ("status").loadFileAsString()))
                if (line.startsWith ("voluntary_ctxt_switches:") || line.startsWith ("nonvoluntary_ctxt_switches:"))
                    snapshot.switches[name] += line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
        }
        // The fields after the parenthesised name: state is field 3, utime 14 and stime 15.
        const auto stat = folder.getChildFile ("stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", "");
        if (fields.size() >= 13)
            snapshot.cpuSeconds = (double) (fields[11].getLargeIntValue() + fields[12].getLargeIntValue()) / (double) sysconf (_SC_CLK_TCK);
        return snapshot;
    }
};

/** Wake-ups per second of each thread (by name) and the share of one core (%) over a sample. */
struct IdleFigures
{
    std::map<juce::String, double> wakeupsPerSecond;
    double cpuPercent = -1;

    double totalWakeups() const
    {
        double sum = 0;
        for (const auto& entry : wakeupsPerSecond)
            sum += entry.second;
        return sum;
    }

    /** Samples the process for `ms` milliseconds. */
    static IdleFigures over (int pid, int ms)
    {
        const auto before = ProcessSnapshot::of (pid);
        std::this_thread::sleep_for (std::chrono::milliseconds (ms));
        const auto after = ProcessSnapshot::of (pid);
        IdleFigures figures;
        if (before.cpuSeconds >= 0 && after.cpuSeconds >= 0)
            figures.cpuPercent = (after.cpuSeconds - before.cpuSeconds) * 100.0 * 1000.0 / ms;
        for (const auto& [name, count] : after.switches)
        {
            const auto earlier = before.switches.count (name) != 0 ? before.switches.at (name) : 0;
            figures.wakeupsPerSecond[name] += (double) (count - earlier) * 1000.0 / ms;
        }
        return figures;
    }

    /** Prints the total, then each thread's share. */
    void report (const std::string& bench, const std::string& who) const
    {
        Bench::report (bench, who + ": processor use over 10 s idle (target < 0.5)", cpuPercent, "% of one core");
        Bench::report (bench, who + ": wake-ups over 10 s idle", totalWakeups(), "/s");
        for (const auto& [name, rate] : wakeupsPerSecond)
            if (rate > 0)
                Bench::report (bench, "  thread " + name.toStdString(), rate, "/s");
    }
};
} // namespace Kest::Bench
