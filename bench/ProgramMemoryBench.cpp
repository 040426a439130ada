// The real program's memory with a small and a large account, as a returning user meets it
// (pictures cached by an earlier start): its resident memory once its start-up work is done (the
// first cards shown, the far cards asked for after them and the quick verifications ended: the
// window still and the process's processor time quiet), and after the user has scrolled the
// family's grid from top to bottom with the mouse wheel, with the processor time that scroll took.
// The small account (100 products) is the yardstick the large one (5,000) is held against. The
// processor time per notch is taken twice: over the first notches from the top, which move the
// view at either size and so bring the same rows into view; and over the whole scroll, whose last
// bursts hit the bottom (most of the small account's notches move nothing, and cost next to
// nothing). A round that fails (the program not starting, not settling, ending early or not
// ending when asked) is named with its reason and left out of the figures.
#include "bench/Bench.h"
#include "bench/ProcessSample.h"
#include "bench/ProgramRun.h"

#include <algorithm>

namespace
{
using Kest::Bench::ProgramInstallation;
using namespace Kest::Test;

using Kest::Bench::waitUntilIdle;

/** Resident memory of the process in MiB; -1 when it is gone. */
double residentMiB (int pid)
{
    return Kest::Bench::statusMiB (pid, "VmRSS:");
}

/** The notches of the first burst: few enough that each one moves the view of the small account's
    family too (about 50 pixels a notch, over content some 4,000 pixels taller than the view). */
constexpr int sameRowsNotches = 50;

const juce::Point<int> overGrid (E2E::frame + E2E::sidebarWidth + 400, 500);

/** Wheel notches over the grid at the top of the family, in one burst, then a wait until the
    window is still. */
void scrollFromTheTop (ProgramInstallation& installation, int notches)
{
    installation.app.moveTo (overGrid);
    Kest::Bench::xdotool ({ "click", "--repeat", juce::String (notches), "--delay", "4", "5" }, 120000);
    installation.waitUntilSettled (600, 30000);
}

/** Wheel notches over the grid, in bursts, each followed by a wait until the window is still,
    until a burst leaves the grid's column as it was (the bottom). The number of notches sent. */
int scrollToTheBottom (ProgramInstallation& installation)
{
    auto& app = installation.app;
    app.moveTo (overGrid);
    const auto column = [&]
    {
        const auto shot = app.screenshot ("bench-memory-scroll");
        return shot.getClippedImage ({ E2E::frame + E2E::sidebarWidth, 200, 600, 400 }).createCopy();
    };
    auto last = column();
    int notches = 0;
    for (int burst = 0; burst < 100; ++burst)
    {
        constexpr int perBurst = 200;
        Kest::Bench::xdotool ({ "click", "--repeat", juce::String (perBurst), "--delay", "4", "5" }, 120000);
        notches += perBurst;
        installation.waitUntilSettled (600, 30000);
        auto now = column();
        if (E2E::changedPixels (last, now, now.getBounds()) == 0)
            break;
        last = now;
    }
    return notches;
}

struct Round
{
    double settledMiB = -1, scrolledMiB = -1, scrollCpu = -1;
    double sameRowsCpu = -1; // of the first sameRowsNotches notches from the top
    int notches = 0;
    juce::String failure; // why the round has no figures; empty when it has
};

Round measure (ProgramInstallation& installation)
{
    Round round;
    auto& app = installation.app;
    round.failure = installation.startOrSayWhy();
    if (round.failure.isEmpty())
    {
        if (! waitUntilIdle (installation, 3000, 180000))
            round.failure = app.isRunning() ? "its start-up work did not end within 180 s" : "the program ended while starting up";
    }
    if (round.failure.isEmpty())
    {
        round.settledMiB = residentMiB (app.pid());
        const auto before = Kest::Bench::ProcessSnapshot::of (app.pid()).cpuSeconds;
        scrollFromTheTop (installation, sameRowsNotches);
        round.sameRowsCpu = Kest::Bench::ProcessSnapshot::of (app.pid()).cpuSeconds - before;
        round.notches = sameRowsNotches + scrollToTheBottom (installation);
        installation.waitUntilSettled (1500, 120000);
        round.scrollCpu = Kest::Bench::ProcessSnapshot::of (app.pid()).cpuSeconds - before;
        round.scrolledMiB = residentMiB (app.pid());
        if (round.scrolledMiB < 0 || round.scrollCpu < 0)
            round.failure = "the program ended while it was scrolled";
    }
    if (! installation.stop())
        round.failure += juce::String (round.failure.isEmpty() ? "" : "; ") + "it did not end within 30 s of SIGTERM (killed)";
    if (round.failure.isNotEmpty())
        round.settledMiB = round.scrolledMiB = round.scrollCpu = round.sameRowsCpu = -1;
    return round;
}
} // namespace

KEST_BENCH (program_memory)
{
    const char* name = "program_memory";
    if (! Kest::Bench::haveProgramDisplay())
    {
        std::printf ("%s: no X display\n", name);
        return;
    }
    const int rounds = juce::jlimit (1, 10, juce::SystemStats::getEnvironmentVariable ("KEST_BENCH_MEMORY_ROUNDS", "3").getIntValue());

    std::map<int, std::vector<Round>> results;
    for (const int products : { 100, 5000 })
    {
        auto& server = Kest::Bench::bulkServer (products);
        ProgramInstallation installation (server, Demo::bulkAccount, "MYRIAD");
        if (! installation.signedIn)
        {
            std::printf ("%s: the sign-in to the %d-product account failed\n", name, products);
            return;
        }
        // The first start fetches every picture into the cache; the rounds start warm.
        auto warmUp = installation.startOrSayWhy();
        if (warmUp.isEmpty() && ! waitUntilIdle (installation, 3000, 300000))
            warmUp = "its start-up work did not end within 300 s";
        if (! installation.stop())
            warmUp += juce::String (warmUp.isEmpty() ? "" : "; ") + "it did not end within 30 s of SIGTERM (killed)";
        if (warmUp.isNotEmpty())
            std::printf ("%s: the %d-product warm-up start failed: %s\n", name, products, warmUp.toRawUTF8());
        for (int i = 0; i < rounds; ++i)
        {
            results[products].push_back (measure (installation));
            if (const auto& failure = results[products].back().failure; failure.isNotEmpty())
                std::printf ("%s: %d products, round %d failed: %s\n", name, products, i + 1, failure.toRawUTF8());
        }
    }

    // Only rounds that have figures are counted; the failed ones are named above and counted here.
    using Kest::Bench::spreadOf;
    const auto column = [&] (int products, double Round::*field)
    {
        std::vector<double> values;
        for (const auto& round : results[products])
            if (round.failure.isEmpty())
                values.push_back (round.*field);
        return values;
    };
    for (const int products : { 100, 5000 })
    {
        const auto who = std::to_string (products) + " products";
        const auto failed = std::count_if (results[products].begin(), results[products].end(), [] (const Round& r) { return r.failure.isNotEmpty(); });
        Kest::Bench::report (name, who + ": rounds failed (of " + std::to_string (rounds) + ")", (double) failed, "");
        if (failed == (long) results[products].size())
            continue;
        Kest::Bench::reportSpread (name, who + ": resident memory once settled", spreadOf (column (products, &Round::settledMiB)), "MiB");
        Kest::Bench::reportSpread (name, who + ": after scrolling to the bottom", spreadOf (column (products, &Round::scrolledMiB)), "MiB");
        Kest::Bench::reportSpread (name, who + ": processor time of that scroll", spreadOf (column (products, &Round::scrollCpu)), "s");
        std::vector<double> perNotch;
        for (const auto& round : results[products])
            if (round.failure.isEmpty() && round.notches > 0)
                perNotch.push_back (round.scrollCpu / round.notches);
        Kest::Bench::reportSpread (name, who + ": processor time per wheel notch", spreadOf (perNotch, 1000.0), "ms");
        Kest::Bench::reportSpread (name, who + ": the same, first " + std::to_string (sameRowsNotches) + " notches from the top",
                                   spreadOf (column (products, &Round::sameRowsCpu), 1000.0 / sameRowsNotches), "ms");
        for (const auto& round : results[products])
            if (round.failure.isEmpty())
            {
                Kest::Bench::report (name, "  wheel notches sent (first good round)", (double) round.notches, "");
                break;
            }
    }

    // Each large round against the small round of the same index, when both have figures.
    std::vector<double> settled, scrolled, perNotch, sameRows;
    for (size_t i = 0; i < results[100].size() && i < results[5000].size(); ++i)
    {
        const auto& small = results[100][i];
        const auto& large = results[5000][i];
        if (small.failure.isNotEmpty() || large.failure.isNotEmpty())
            continue;
        settled.push_back (large.settledMiB / small.settledMiB);
        scrolled.push_back (large.scrolledMiB / small.settledMiB);
        if (large.notches > 0 && small.notches > 0 && small.scrollCpu > 0)
            perNotch.push_back ((large.scrollCpu / large.notches) / (small.scrollCpu / small.notches));
        if (small.sameRowsCpu > 0)
            sameRows.push_back (large.sameRowsCpu / small.sameRowsCpu);
    }
    if (settled.empty())
    {
        std::printf ("%s: no pair of rounds has figures: no ratios\n", name);
        return;
    }
    Kest::Bench::reportRatioSpread (name, "5,000 settled / 100 settled", spreadOf (settled), "<= 1.5x");
    Kest::Bench::reportRatioSpread (name, "5,000 after scrolling through / 100 settled", spreadOf (scrolled), "<= 1.5x");
    if (! perNotch.empty())
        Kest::Bench::reportRatioSpread (name, "5,000 / 100, processor time per wheel notch", spreadOf (perNotch),
                                        "(the small account's notches mostly hit the bottom)");
    if (! sameRows.empty())
        Kest::Bench::reportRatioSpread (name, "5,000 / 100, per notch over the same rows (first notches)", spreadOf (sameRows),
                                        "about 1x (CPU linear in rows shown)");
}
