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
