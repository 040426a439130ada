// The real program's memory with a small and a large account, as a returning user meets it
// (pictures cached by an earlier start): its resident memory once the first cards have settled,
// and after the user has scrolled the family's grid from top to bottom with the mouse wheel, with
// the processor time that scroll took. The small account (100 products) is the yardstick the
// large one (5,000) is held against.
#include "bench/Bench.h"
#include "bench/ProcessSample.h"
#include "bench/ProgramRun.h"

namespace
{
using Kest::Bench::ProgramInstallation;
using namespace Kest::Test;

/** Resident memory of the process in MiB; -1 when it is gone. */
double residentMiB (int pid)
{
    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString()))
        if (line.startsWith ("VmRSS:"))
            return (double) line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue() / 1024.0;
    return -1;
}

/** Wheel notches over the grid, in bursts, each followed by a wait until the window is still,
    until a burst leaves the grid's column as it was (the bottom). The number of notches sent. */
int scrollToTheBottom (ProgramInstallation& installation)
{
    auto& app = installation.app;
    const juce::Point<int> overGrid (E2E::frame + E2E::sidebarWidth + 400, 500);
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
    int notches = 0;
};

Round measure (ProgramInstallation& installation)
{
    Round round;
    auto& app = installation.app;
    if (! installation.start())
        return round;
    installation.waitUntilSettled (1500, 120000);
    round.settledMiB = residentMiB (app.pid());

    const auto before = Kest::Bench::ProcessSnapshot::of (app.pid()).cpuSeconds;
    round.notches = scrollToTheBottom (installation);
    installation.waitUntilSettled (1500, 120000);
    round.scrollCpu = Kest::Bench::ProcessSnapshot::of (app.pid()).cpuSeconds - before;
    round.scrolledMiB = residentMiB (app.pid());
    installation.stop();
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
        if (installation.start())
            installation.waitUntilSettled (3000, 300000);
        installation.stop();
        for (int i = 0; i < rounds; ++i)
            results[products].push_back (measure (installation));
    }

    using Kest::Bench::spreadOf;
    const auto column = [&] (int products, double Round::*field)
    {
        std::vector<double> values;
        for (const auto& round : results[products])
            values.push_back (round.*field);
        return values;
    };
    for (const int products : { 100, 5000 })
    {
        const auto who = std::to_string (products) + " products";
        Kest::Bench::reportSpread (name, who + ": resident memory once settled", spreadOf (column (products, &Round::settledMiB)), "MiB");
        Kest::Bench::reportSpread (name, who + ": after scrolling to the bottom", spreadOf (column (products, &Round::scrolledMiB)), "MiB");
        Kest::Bench::reportSpread (name, who + ": processor time of that scroll", spreadOf (column (products, &Round::scrollCpu)), "s");
        Kest::Bench::report (name, "  wheel notches sent (first round)", results[products].empty() ? 0.0 : (double) results[products][0].notches, "");
    }

    // Each large round against the small round of the same index.
    std::vector<double> settled, scrolled;
    for (size_t i = 0; i < results[100].size() && i < results[5000].size(); ++i)
    {
        if (results[100][i].settledMiB > 0)
            settled.push_back (results[5000][i].settledMiB / results[100][i].settledMiB);
        if (results[100][i].settledMiB > 0)
            scrolled.push_back (results[5000][i].scrolledMiB / results[100][i].settledMiB);
    }
    Kest::Bench::reportRatioSpread (name, "5,000 settled / 100 settled", spreadOf (settled), "<= 1.5x");
    Kest::Bench::reportRatioSpread (name, "5,000 after scrolling through / 100 settled", spreadOf (scrolled), "<= 1.5x");
}
