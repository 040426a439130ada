/*
 * Carries out the benchmark support declared in Bench.h and the benchmark program's main. The
 * KEST_BENCH static registrars fill registry() before main runs; main sorts the entries, then
 * either lists their names or runs the ones named on the command line. The paired helpers
 * alternate two contenders and keep each one's figures in its own list. spreadOf and the ratio
 * helpers reduce those lists to min, median and max. runCommands spawns processes with their
 * output discarded and collects their processor time from wait4.
 */
#include "bench/Bench.h"

#include "tests/support/BareXServer.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/TestEnvironment.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <ctime>

extern char** environ;

namespace Kest::Bench
{
std::vector<Entry>& registry()
{
    // A function-local static exists from its first use, so registrars in other files' static
    // initialisers can add to it whatever order those files are initialised in.
    static std::vector<Entry> entries;
    return entries;
}

void report (const std::string& bench, const std::string& what, double value, const std::string& unit)
{
    std::printf ("%-28s %-48s %14.3f %s\n", bench.c_str(), what.c_str(), value, unit.c_str());
    std::fflush (stdout);
}

void reportRatio (const std::string& bench, const std::string& what, double ratio, const std::string& target)
{
    std::printf ("%-28s %-48s %13.2fx  (target %s)\n", bench.c_str(), what.c_str(), ratio, target.c_str());
    std::fflush (stdout);
}

std::vector<double> Paired::timeRatios() const
{
    std::vector<double> ratios;
    // Only rounds both lists have are compared, and a round is left out when either figure is 0 or
    // negative (a failure), which also keeps the division defined.
    for (size_t i = 0; i < std::min (ours.size(), peer.size()); ++i)
        if (ours[i] > 0 && peer[i] > 0)
            ratios.push_back (ours[i] / peer[i]);
    return ratios;
}

std::vector<double> Paired::speedRatios() const
{
    std::vector<double> ratios;
    // Built from timeRatios, so the same rounds are left out and r is never 0.
    for (const auto r : timeRatios())
        ratios.push_back (1.0 / r);
    return ratios;
}

PairedTimes pairedMeasures (int rounds, const std::function<Times()>& ours, const std::function<Times()>& peer)
{
    PairedTimes paired;
    for (int round = 0; round < rounds; ++round)
    {
        // Round 0 runs ours then the peer, round 1 the peer then ours, and so on; o and p undo the
        // order so each figure lands in its own contender's list.
        const bool oursFirst = round % 2 == 0;
        const auto first = oursFirst ? ours() : peer();
        const auto second = oursFirst ? peer() : ours();
        const auto& o = oursFirst ? first : second;
        const auto& p = oursFirst ? second : first;
        paired.wall.ours.push_back (o.wall);
        paired.wall.peer.push_back (p.wall);
        paired.cpu.ours.push_back (o.cpu);
        paired.cpu.peer.push_back (p.cpu);
    }
    return paired;
}

Paired pairedRounds (int rounds, const std::function<double()>& ours, const std::function<double()>& peer)
{
    // The processor figure is a placeholder of -1; only the wall lists are returned.
    return pairedMeasures (rounds, [&] { return Times { ours(), -1 }; }, [&] { return Times { peer(), -1 }; }).wall;
}

// `values` is taken by value, so scaling and sorting leave the caller's figures untouched.
Spread spreadOf (std::vector<double> values, double scale)
{
    if (values.empty())
        return {};
    for (auto& v : values)
        v *= scale;
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    // An even count averages the two middle figures: {3, 1, 4, 2} sorts to 1 2 3 4, median (2 + 3)
    // / 2 = 2.5.
    const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
    return { values.front(), median, values.back() };
}

void reportSpread (const std::string& bench, const std::string& what, const Spread& spread, const std::string& unit)
{
    char figures[64];
    // snprintf cuts the three figures short rather than overrun the 64 bytes.
    std::snprintf (figures, sizeof (figures), "%.3f / %.3f / %.3f", spread.min, spread.median, spread.max);
    std::printf ("%-28s %-48s %26s %s\n", bench.c_str(), what.c_str(), figures, unit.c_str());
    std::fflush (stdout);
}

void reportRatioSpread (const std::string& bench, const std::string& what, const Spread& spread, const std::string& target)
{
    char figures[64];
    std::snprintf (figures, sizeof (figures), "%.2f / %.2f / %.2fx", spread.min, spread.median, spread.max);
    std::printf ("%-28s %-48s %26s  (target %s)\n", bench.c_str(), what.c_str(), figures, target.c_str());
    std::fflush (stdout);
}

Times measure (const std::function<void()>& fn)
{
    // CLOCK_THREAD_CPUTIME_ID counts the calling thread only; time fn spends on other threads is
    // not in `cpu`.
    const auto cpuNow = []
    {
        timespec t {};
        ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + (double) t.tv_nsec / 1e9;
    };
    const auto cpuStart = cpuNow();
    Times times;
    times.wall = seconds (fn);
    times.cpu = cpuNow() - cpuStart;
    return times;
}

Times runCommand (const std::vector<std::string>& argv)
{
    return runCommands ({ argv });
}

Times runCommands (const std::vector<std::vector<std::string>>& argvs)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // Each child's stdout and stderr go to /dev/null, so their output does not mix with the report
    // lines.
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);

    std::vector<pid_t> pids;
    bool ok = true;
    // The clock starts before the first spawn, so spawning counts in the wall time.
    const auto start = std::chrono::steady_clock::now();
    for (const auto& argv : argvs)
    {
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back (const_cast<char*> (a.c_str()));
        args.push_back (nullptr);
        pid_t pid = 0;
        // posix_spawnp looks `args[0]` up on PATH; a command that cannot be spawned marks the run
        // failed, but the others still run and are waited for.
        if (posix_spawnp (&pid, args[0], &actions, nullptr, args.data(), environ) == 0)
            pids.push_back (pid);
        else
            ok = false;
    }
    posix_spawn_file_actions_destroy (&actions);

    double cpu = 0;
    const auto secondsOf = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec / 1e6; };
    // Children are waited for in spawn order; the wall time is read after the last wait, so it
    // lasts until the last child has ended.
    for (const auto pid : pids)
    {
        int status = 0;
        rusage usage {};
        ::wait4 (pid, &status, 0, &usage);
        // A non-zero exit status or an end by signal fails the whole run.
        ok = ok && WIFEXITED (status) && WEXITSTATUS (status) == 0;
        cpu += secondsOf (usage.ru_utime) + secondsOf (usage.ru_stime);
    }
    const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    // An empty Times holds -1 for both figures.
    if (! ok)
        return {};
    return { elapsed, cpu };
}

double timeCommand (const std::vector<std::string>& argv)
{
    return runCommand (argv).wall;
}
} // namespace Kest::Bench

int main (int argc, char** argv)
{
    // Every folder the benchmarks and the programs they start write to, the home among them, is
    // one of this run's, removed at its end.
    Kest::Test::ScopedTestEnvironment environment;

    // The benchmarks that show windows (ours in this process, the real program, the peers) do so
    // on a display of their own, where nothing else moves the pointer or covers them. It has to
    // be there before the framework connects to a display.
    Kest::Test::startPrivateDisplay();
    Kest::Test::prepareBareXServer();
    // The framework initialises only after the private display and X server are prepared, so it
    // connects to that display.
    juce::ScopedJuceInitialiser_GUI juce;
    auto& entries = Kest::Bench::registry();
    // Sorting by name makes the list and the run order independent of static initialisation order.
    std::sort (entries.begin(), entries.end(), [] (auto& a, auto& b) { return a.name < b.name; });

    if (argc > 1 && std::strcmp (argv[1], "--list") == 0)
    {
        for (auto& e : entries)
            std::printf ("%s\n", e.name.c_str());
        return 0;
    }

    // Every figure copied from a run names the build it comes from and how busy the machine was.
    double load[1] { -1 };
    ::getloadavg (load, 1);
    // load[0] stays -1 when getloadavg fails.
    std::printf ("build type: %s; load average (1 min) at start: %.2f\n", KEST_BUILD_TYPE, load[0]);
    std::fflush (stdout);

    for (auto& e : entries)
    {
        // With no arguments every benchmark runs; otherwise only those whose name equals an
        // argument exactly, and an argument that names none is ignored.
        bool wanted = argc <= 1;
        for (int i = 1; i < argc; ++i)
            wanted = wanted || e.name == argv[i];
        if (! wanted)
            continue;
        std::printf ("== %s\n", e.name.c_str());
        std::fflush (stdout);
        e.run();
    }
    return 0;
}
