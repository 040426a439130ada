#pragma once

// A tiny registry of benchmarks: each file registers its runs with KEST_BENCH(name) { ... }.
// A benchmark prints its own figures with report(), ours and the peers' side by side.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace Kest::Bench
{
struct Entry
{
    std::string name;
    std::function<void()> run;
};

std::vector<Entry>& registry();

struct Registrar
{
    Registrar (std::string name, std::function<void()> run) { registry().push_back ({ std::move (name), std::move (run) }); }
};

/** Prints one figure: "<bench>  <what>  <value> <unit>". */
void report (const std::string& bench, const std::string& what, double value, const std::string& unit);

/** Prints a comparison "<bench>  <what>  <ratio>x (target <target>)". */
void reportRatio (const std::string& bench, const std::string& what, double ratio, const std::string& target);

/** Wall-clock seconds taken by fn. */
inline double seconds (const std::function<void()>& fn)
{
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

/** Wall-clock and processor seconds of one run. */
struct Times
{
    double wall = -1, cpu = -1;
};

/** The seconds of each round of two contenders run alternately. */
struct Paired
{
    std::vector<double> ours, peer;

    /** Per round: our time over the peer's (below 1 when we are faster). Failed rounds are left out. */
    std::vector<double> timeRatios() const;
    /** Per round: the peer's time over ours (above 1 when we are faster). Failed rounds are left out. */
    std::vector<double> speedRatios() const;
};

/** Runs `ours` and `peer` alternately for `rounds` rounds, the one that goes first swapping every
    round so that neither always meets the machine warmer or busier. Each returns its seconds, or
    a negative value when it failed. */
Paired pairedRounds (int rounds, const std::function<double()>& ours, const std::function<double()>& peer);

/** Wall-clock and processor seconds of each round of two contenders run alternately. */
struct PairedTimes
{
    Paired wall, cpu;
};

/** pairedRounds for contenders that report both figures (see measure and runCommand). */
PairedTimes pairedMeasures (int rounds, const std::function<Times()>& ours, const std::function<Times()>& peer);

/** The smallest, the median and the largest of a set of figures, each times `scale` (all 0 for none). */
struct Spread
{
    double min = 0, median = 0, max = 0;
};

Spread spreadOf (std::vector<double> values, double scale = 1.0);

/** Prints "<bench>  <what>  <min> / <median> / <max> <unit>". */
void reportSpread (const std::string& bench, const std::string& what, const Spread& spread, const std::string& unit);

/** Prints "<bench>  <what>  <min> / <median> / <max>x  (target <target>)": ratios of paired rounds. */
void reportRatioSpread (const std::string& bench, const std::string& what, const Spread& spread, const std::string& target);

/** Wall seconds of fn, and the processor seconds (user and system) of the calling thread in it:
    the second figure hardly grows when other programs keep the machine busy. */
Times measure (const std::function<void()>& fn);

/** Runs a command line (argument vector, no shell): its wall seconds and the processor seconds
    (user and system) of the process and its children; -1 each when it failed. */
Times runCommand (const std::vector<std::string>& argv);

/** Runs several command lines (argument vectors, no shell) at once: the wall seconds until the
    last has ended and the processor seconds of them all; -1 each when one failed. */
Times runCommands (const std::vector<std::vector<std::string>>& argvs);

/** Runs a command line (argument vector, no shell) and returns its wall time in seconds, or -1. */
double timeCommand (const std::vector<std::string>& argv);
} // namespace Kest::Bench

#define KEST_BENCH_CONCAT2(a, b) a##b
#define KEST_BENCH_CONCAT(a, b) KEST_BENCH_CONCAT2 (a, b)
#define KEST_BENCH(name)                                                                              \
    static void KEST_BENCH_CONCAT (kestBench_, name)();                                               \
    static ::Kest::Bench::Registrar KEST_BENCH_CONCAT (kestBenchReg_, name) (#name, &KEST_BENCH_CONCAT (kestBench_, name)); \
    static void KEST_BENCH_CONCAT (kestBench_, name)()
