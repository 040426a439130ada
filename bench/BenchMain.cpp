#include "bench/Bench.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace Kest::Bench
{
std::vector<Entry>& registry()
{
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

double bestOf (int n, const std::function<void()>& fn)
{
    double best = std::numeric_limits<double>::max();
    for (int i = 0; i < n; ++i)
        best = std::min (best, seconds (fn));
    return best;
}

std::vector<double> Paired::timeRatios() const
{
    std::vector<double> ratios;
    for (size_t i = 0; i < std::min (ours.size(), peer.size()); ++i)
        if (ours[i] > 0 && peer[i] > 0)
            ratios.push_back (ours[i] / peer[i]);
    return ratios;
}

std::vector<double> Paired::speedRatios() const
{
    std::vector<double> ratios;
    for (const auto r : timeRatios())
        ratios.push_back (1.0 / r);
    return ratios;
}

Paired pairedRounds (int rounds, const std::function<double()>& ours, const std::function<double()>& peer)
{
    Paired paired;
    for (int round = 0; round < rounds; ++round)
    {
        if (round % 2 == 0)
        {
            paired.ours.push_back (ours());
            paired.peer.push_back (peer());
        }
        else
        {
            paired.peer.push_back (peer());
            paired.ours.push_back (ours());
        }
    }
    return paired;
}

Spread spreadOf (std::vector<double> values, double scale)
{
    if (values.empty())
        return {};
    for (auto& v : values)
        v *= scale;
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
    return { values.front(), median, values.back() };
}

void reportSpread (const std::string& bench, const std::string& what, const Spread& spread, const std::string& unit)
{
    char figures[64];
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

double timeCommand (const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back (const_cast<char*> (a.c_str()));
    args.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);

    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    const int rc = posix_spawnp (&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    if (rc != 0)
        return -1.0;
    int status = 0;
    ::waitpid (pid, &status, 0);
    const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    return (WIFEXITED (status) && WEXITSTATUS (status) == 0) ? elapsed : -1.0;
}
} // namespace Kest::Bench

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    auto& entries = Kest::Bench::registry();
    std::sort (entries.begin(), entries.end(), [] (auto& a, auto& b) { return a.name < b.name; });

    if (argc > 1 && std::strcmp (argv[1], "--list") == 0)
    {
        for (auto& e : entries)
            std::printf ("%s\n", e.name.c_str());
        return 0;
    }

    for (auto& e : entries)
    {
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
