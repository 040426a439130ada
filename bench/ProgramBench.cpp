// The whole program as a user meets it on a later start: from starting it to the first cards of
// the chosen family (licence accepted, signed in silently, pictures cached by the first start),
// with the demo account and with the 1,000- and 5,000-product accounts; and what it does while the cards
// show and nothing moves. Beside it the floor the framework sets: a bare JUCE window's start to
// its first paint, and its idle wake-ups.
//
// The cards are read from the display: the first card's column below the section's title shows
// an action label in the accent colour once the cards are painted.
#include "bench/Bench.h"
#include "bench/ProcessSample.h"
#include "bench/ProgramRun.h"

#include "modules/platform/Process.h"
#include "products/Installers.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ThreadWaits.h"

#include <malloc.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace
{
using namespace Kest::Test;
using Kest::Bench::ProgramInstallation;

constexpr int rounds = 5;

/** The first card's column: below the section's title (100 down), 137 wide, right of the sidebar. */
juce::Rectangle<int> firstCardColumn (juce::Rectangle<int> window)
{
    const int x = E2E::frame + E2E::sidebarWidth + E2E::contentLeftMargin;
    return { x, E2E::titleBarHeight + E2E::headerTop, 137, window.getHeight() - E2E::titleBarHeight - E2E::headerTop - E2E::frame };
}

bool firstCardsShown (AppDriver& app)
{
    static XScreen screen;
    const auto window = app.windowBounds();
    if (window.isEmpty())
        return false;
    const auto column = firstCardColumn (window.withZeroOrigin());
    const auto image = screen.grab (column + window.getPosition());
    int accent = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            accent += E2E::isAccent (image.getPixelAt (x, y)) ? 1 : 0;
    // The text of one action label ("DOWNLOAD", "UPDATE" ...) is a few hundred such pixels.
    return accent > 60;
}

/** Seconds from the start to the first cards; negative when they did not come. */
double startToFirstCards (ProgramInstallation& installation, int timeoutMs = 30000)
{
    const auto start = std::chrono::steady_clock::now();
    if (! installation.app.start())
        return -1;
    const auto elapsed = [&] { return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count(); };
    while (installation.app.isRunning() && elapsed() * 1000 < timeoutMs)
    {
        if (firstCardsShown (installation.app))
        {
            const auto seconds = elapsed();
            installation.app.screenshot ("bench-cards-at-first-sight");
            return seconds;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    installation.app.screenshot ("bench-no-cards");
    std::printf ("no cards after %.0f ms (running: %d); the log ends:\n%s\n", elapsed() * 1000, installation.app.isRunning() ? 1 : 0,
                 installation.app.log().getLastCharacters (1500).toRawUTF8());
    return -1;
}

/** The peer: a bare JUCE window, its start to its first paint (its title bar's colour). */
struct BareWindow
{
    /** `binary` "kest_bench_window_stock" is the same window on the framework as installed. */
    explicit BareWindow (const juce::String& argument = {}, const juce::String& binary = "kest_bench_window")
    {
        Kest::Platform::ChildProcess::Options options;
        options.discardOutput = true;
        juce::StringArray arguments { juce::String (KEST_BIN_DIR) + "/" + binary };
        if (argument.isNotEmpty())
            arguments.add (argument);
        started = process.start (arguments, options);
    }
    ~BareWindow()
    {
        if (process.isRunning())
        {
            process.kill (SIGTERM);
            if (! process.waitForExit (10000))
                process.kill (SIGKILL);
        }
    }

    double waitForFirstPaint (std::chrono::steady_clock::time_point start)
    {
        XScreen screen;
        while (started && process.isRunning() && std::chrono::steady_clock::now() - start < std::chrono::seconds (20))
        {
            if (const auto window = screen.findWindow ("Bare Window"))
                if (screen.pixel (window->bounds.getPosition() + juce::Point<int> (10, 13)) == E2E::titleBarColour)
                    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return -1;
    }

    Kest::Platform::ChildProcess process;
    bool started = false;
};

double bareWindowStart()
{
    const auto start = std::chrono::steady_clock::now();
    BareWindow window;
    return window.waitForFirstPaint (start);
}

using Kest::Bench::xdotool;

/** Moves the pointer to the screen's far corner, outside every window. (Without --sync, which
    waits for a motion that never comes when the pointer is there already.) */
void pointerAway()
{
    xdotool ({ "mousemove", "1919", "1079" });
}

void loadAverage (const char* bench)
{
    const auto text = juce::File ("/proc/loadavg").loadFileAsString();
    Kest::Bench::report (bench, ("load average (1 min): " + text.upToFirstOccurrenceOf (" ", false, false)).toStdString(),
                         text.getDoubleValue(), "");
}

struct StartCase
{
    const char* what;
    const Demo::Account& account;
    const char* family;
    const char* target;
    double targetSeconds;
    Kest::Test::StandinServer* server = nullptr; // the extended demo's when none
};

void startUpCase (const StartCase& c)
{
    const char* name = "program_start_up";
    auto& server = c.server != nullptr ? *c.server : Kest::Bench::programServer();
    ProgramInstallation installation (server, c.account, c.family);
    if (! installation.signedIn)
    {
        std::printf ("%s: the sign-in for %s failed\n", name, c.account.username);
        return;
    }
    // The first start fetches the catalogue's pictures into the cache; every later one is warm.
    const auto cold = startToFirstCards (installation, 120000);
    installation.waitUntilSettled();
    installation.app.screenshot (juce::String ("bench-first-cards-") + c.family);
    installation.stop();

    const auto paired = Kest::Bench::pairedRounds (rounds, [&]
    {
        const auto seconds = startToFirstCards (installation);
        installation.stop();
        return seconds;
    }, bareWindowStart);

    // A failed round (negative) is left out of the spread and counted on its own.
    const auto succeeded = [] (const std::vector<double>& seconds)
    {
        std::vector<double> kept;
        std::copy_if (seconds.begin(), seconds.end(), std::back_inserter (kept), [] (double s) { return s > 0; });
        return kept;
    };
    const auto oursKept = succeeded (paired.ours), peerKept = succeeded (paired.peer);
    using Kest::Bench::spreadOf;
    Kest::Bench::report (name, std::string (c.what) + ": first start (pictures fetched)", cold * 1000.0, "ms");
    Kest::Bench::report (name, std::string (c.what) + ": rounds failed (of " + std::to_string (rounds) + ")",
                         (double) (paired.ours.size() - oursKept.size()), "");
    if (! oursKept.empty())
        Kest::Bench::reportSpread (name, std::string (c.what) + ": start to first cards, warm (target " + c.target + ")",
                                   spreadOf (oursKept, 1000.0), "ms");
    Kest::Bench::report (name, "bare JUCE window: rounds failed (of " + std::to_string (rounds) + ")",
                         (double) (paired.peer.size() - peerKept.size()), "");
    if (! peerKept.empty())
        Kest::Bench::reportSpread (name, "bare JUCE window: start to first paint", spreadOf (peerKept, 1000.0), "ms");
    const auto within = std::count_if (paired.ours.begin(), paired.ours.end(), [&] (double s) { return s > 0 && s < c.targetSeconds; });
    Kest::Bench::report (name, "  rounds within the target", (double) within, "of " + std::to_string (rounds));
}
} // namespace

KEST_BENCH (program_start_up)
{
    if (! Kest::Bench::haveProgramDisplay())
    {
        std::printf ("program_start_up: no X display\n");
        return;
    }
    loadAverage ("program_start_up");
    startUpCase ({ "demo account, MORVA", Demo::demoAccount, "MORVA", "< 1000 ms", 1.0 });
    startUpCase ({ "1,000-product account, MYRIAD", Demo::bulkAccount, "MYRIAD", "< 1500 ms", 1.5 });
    startUpCase ({ "5,000-product account, MYRIAD", Demo::bulkAccount, "MYRIAD", "< 1500 ms", 1.5, &Kest::Bench::bulkServer (5000) });
    loadAverage ("program_start_up");
}

namespace
{
/** Warm starts to the first cards of MORVA, of which each has `families` families: the median
    seconds of the rounds that showed cards (-1 when none did), the failed rounds counted. */
double familiesStart (const char* name, const char* what, Kest::Test::StandinServer& server, const Demo::Account& account,
                      int startRounds, int timeoutMs)
{
    ProgramInstallation installation (server, account, "MORVA");
    if (! installation.signedIn)
    {
        std::printf ("%s: the sign-in for %s failed\n", name, account.username);
        return -1;
    }
    // The first start fetches the pictures and stores every family's folder.
    const auto cold = startToFirstCards (installation, juce::jmax (120000, timeoutMs));
    installation.waitUntilSettled();
    if (! installation.stop (5000))
        std::printf ("%s: %s: the first start did not end within 5 s of SIGTERM\n", name, what);

    std::vector<double> seconds, stops;
    int failed = 0;
    for (int round = 0; round < startRounds; ++round)
    {
        const auto s = startToFirstCards (installation, timeoutMs);
        if (s > 0)
            seconds.push_back (s);
        else
            ++failed;
        const auto stopStart = std::chrono::steady_clock::now();
        installation.stop();
        stops.push_back (std::chrono::duration<double> (std::chrono::steady_clock::now() - stopStart).count());
    }
    using Kest::Bench::spreadOf;
    Kest::Bench::report (name, std::string (what) + ": first start (pictures fetched, folders stored)", cold * 1000.0, "ms");
    Kest::Bench::report (name, std::string (what) + ": rounds failed (of " + std::to_string (startRounds) + ")", (double) failed, "");
    if (! seconds.empty())
        Kest::Bench::reportSpread (name, std::string (what) + ": start to first cards, warm", spreadOf (seconds, 1000.0), "ms");
    Kest::Bench::reportSpread (name, std::string (what) + ": SIGTERM to the end", spreadOf (stops, 1000.0), "ms");
    return seconds.empty() ? -1 : spreadOf (seconds).median;
}
} // namespace

// Start-up with a catalogue of many families against the demo catalogue: every family adds its
// settings, folder and rows, and none may cost in proportion to all the others.
KEST_BENCH (program_start_up_families)
{
    const char* name = "program_start_up_families";
    if (! Kest::Bench::haveProgramDisplay())
    {
        std::printf ("%s: no X display\n", name);
        return;
    }
    loadAverage (name);
    // Every family costs its own probe of its folder, settings and rows: the start grows in
    // proportion to the families (the cost of each family added stays that of the first few
    // hundred), and never with their square.
    const auto base = familiesStart (name, "demo account (4 families)", Kest::Bench::programServer(), Demo::demoAccount, 3, 30000);
    std::vector<double> perFamily;
    for (const int families : { 300, 2000 })
    {
        const auto what = std::to_string (families + 4) + " families";
        const auto seconds = familiesStart (name, what.c_str(), Kest::Bench::familiesServer (families), Demo::familiesAccount, 3, 120000);
        if (base > 0 && seconds > 0)
        {
            Kest::Bench::report (name, "  " + what + " / demo account, median warm start", seconds / base, "x");
            perFamily.push_back ((seconds - base) * 1000.0 / families);
            Kest::Bench::report (name, "  " + what + ": each family beyond the demo's", perFamily.back(), "ms (target <= 2)");
        }
    }
    if (perFamily.size() == 2)
        Kest::Bench::report (name, "  cost of a family at 2004 / at 304 families", perFamily[1] / perFamily[0],
                             "x (target <= 1.25: linear)");
    loadAverage (name);
}

namespace
{
using Kest::Bench::IdleFigures;

constexpr int idleRounds = 3, idleSampleMs = 10000;

/** Lets a process settle before an idle sample: `minMs`, then until, over `quietMs`, its
    processor time grows by less than 2% of one core and its threads wake up fewer than
    `maxWakeups` times a second (at most 30 s more; the program's start-up work, the far cards and
    the quick verifications, can end a while after its first cards). The time is read in clock
    ticks (10 ms), so the window is long enough for a few of them. */
void settleIdle (int pid, int minMs = 2000, int quietMs = 1000, double maxWakeups = 10.0)
{
    const auto voluntary = [] (const Kest::Bench::ProcessSnapshot& snapshot)
    {
        juce::int64 sum = 0;
        for (const auto& entry : snapshot.threads)
            sum += entry.second.voluntary;
        return sum;
    };
    std::this_thread::sleep_for (std::chrono::milliseconds (minMs));
    auto last = Kest::Bench::ProcessSnapshot::of (pid);
    for (int waited = 0; waited < 30000 && last.cpuSeconds >= 0; waited += quietMs)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (quietMs));
        auto now = Kest::Bench::ProcessSnapshot::of (pid);
        if ((now.cpuSeconds - last.cpuSeconds) * 1000.0 * 100.0 / quietMs < 2.0
            && (double) (voluntary (now) - voluntary (last)) * 1000.0 / quietMs < maxWakeups)
            return;
        last = std::move (now);
    }
}

/** A warm start of the program, its cards shown and the pointer outside the window, sampled idle;
    no figures (cpuPercent < 0) when the cards did not show. */
IdleFigures programIdle (ProgramInstallation& installation, const juce::String& shot)
{
    IdleFigures figures;
    if (startToFirstCards (installation) > 0)
    {
        installation.waitUntilSettled();
        pointerAway();
        settleIdle (installation.app.pid(), 2000, 1000, 10.0);
        installation.app.screenshot (shot);
        figures = IdleFigures::over (installation.app.pid(), idleSampleMs);
        if (const auto hold = juce::SystemStats::getEnvironmentVariable ("KEST_BENCH_HOLD_IDLE", {}).getIntValue(); hold > 0)
        {
            std::printf ("program_idle: the program (pid %d) stays idle for %d s\n", installation.app.pid(), hold);
            std::fflush (stdout);
            std::this_thread::sleep_for (std::chrono::seconds (hold));
        }
    }
    installation.stop();
    return figures;
}

/** A bare JUCE window sampled idle once it has painted. `binary` "kest_bench_window_stock" is the
    framework as installed; the argument "--text-editor" puts one unfocused text editor in it. */
IdleFigures bareIdle (const juce::String& argument, const juce::String& binary = "kest_bench_window")
{
    const auto start = std::chrono::steady_clock::now();
    BareWindow bare (argument, binary);
    IdleFigures figures;
    if (bare.waitForFirstPaint (start) > 0)
    {
        pointerAway();
        settleIdle ((int) bare.process.getPid(), 2000, 1000, 1.0e9); // no start-up work: by processor time only (as installed it wakes 500 times a second)
        figures = IdleFigures::over ((int) bare.process.getPid(), idleSampleMs);
    }
    return figures;
}

bool sampled (const IdleFigures& f) { return f.cpuPercent >= 0; }

/** The spreads of one contender's rounds (failed rounds counted, not spread) and its last
    sampled round's threads. */
void reportIdleRounds (const char* name, const std::string& who, const std::vector<IdleFigures>& rounds)
{
    std::vector<double> cpu, voluntary, involuntary;
    for (const auto& f : rounds)
        if (sampled (f))
        {
            cpu.push_back (f.cpuPercent);
            voluntary.push_back (f.voluntaryWakeups());
            involuntary.push_back (f.involuntarySwitches());
        }
    using Kest::Bench::spreadOf;
    Kest::Bench::report (name, who + ": rounds failed (of " + std::to_string (rounds.size()) + ")", (double) (rounds.size() - cpu.size()), "");
    if (cpu.empty())
        return;
    Kest::Bench::reportSpread (name, who + ": processor use, 10 s idle (target < 0.3)", spreadOf (cpu), "% of one core");
    Kest::Bench::reportSpread (name, who + ": wake-ups (voluntary switches)", spreadOf (voluntary), "/s");
    Kest::Bench::reportSpread (name, who + ": involuntary switches (the load's)", spreadOf (involuntary), "/s");
    for (auto f = rounds.rbegin(); f != rounds.rend(); ++f)
        if (sampled (*f))
        {
            f->reportThreads (name, " (last round)");
            break;
        }
}

/** Per round, `ours`' voluntary wake-ups over the peer's, where both have figures. */
std::vector<double> voluntaryRatios (const std::vector<IdleFigures>& ours, const std::vector<IdleFigures>& peer)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.size() && i < peer.size(); ++i)
        if (sampled (ours[i]) && sampled (peer[i]) && peer[i].voluntaryWakeups() > 0)
            ratios.push_back (ours[i].voluntaryWakeups() / peer[i].voluntaryWakeups());
    return ratios;
}

double medianVoluntary (const std::vector<IdleFigures>& rounds)
{
    std::vector<double> values;
    for (const auto& f : rounds)
        if (sampled (f))
            values.push_back (f.voluntaryWakeups());
    return Kest::Bench::spreadOf (values).median;
}
} // namespace

// What the program does while its cards show and nothing moves (signed in, nothing downloading,
// the pointer outside the window), with the demo account and the 1,000-product account, in
// rounds that alternate with the bare window on the framework as installed; then, once each, the
// bare window as this build patches the framework and the same with a text editor in it.
KEST_BENCH (program_idle)
{
    if (! Kest::Bench::haveProgramDisplay())
    {
        std::printf ("program_idle: no X display\n");
        return;
    }
    // The window on the framework as installed is not part of the default build target.
    if (! juce::File (juce::String (KEST_BIN_DIR) + "/kest_bench_window_stock").existsAsFile())
    {
        std::printf ("program_idle: %s/kest_bench_window_stock is not built (scripts/build builds it, or "
                     "cmake --build <build folder> --target kest_bench_window_stock)\n", KEST_BIN_DIR);
        return;
    }
    const char* name = "program_idle";
    loadAverage (name);
    const auto rowStart = std::chrono::steady_clock::now();
    auto& server = Kest::Bench::programServer();

    // The first start of each fetches the catalogue's pictures; the rounds start warm.
    ProgramInstallation demo (server, Demo::demoAccount, "MORVA");
    ProgramInstallation bulk (server, Demo::bulkAccount, "MYRIAD");
    for (auto* installation : { &demo, &bulk })
    {
        if (! installation->signedIn || startToFirstCards (*installation, 120000) < 0)
        {
            std::printf ("%s: no cards at the first start\n", name);
            return;
        }
        installation->waitUntilSettled();
        installation->stop();
    }

    // Each round runs the three in another order, so that none always meets the machine warmer or busier.
    std::vector<IdleFigures> demoRounds (idleRounds), bulkRounds (idleRounds), stockRounds (idleRounds);
    for (int round = 0; round < idleRounds; ++round)
        for (int turn = 0; turn < 3; ++turn)
            switch ((round + turn) % 3)
            {
                case 0: demoRounds[(size_t) round] = programIdle (demo, "bench-idle-cards"); break;
                case 1: stockRounds[(size_t) round] = bareIdle ({}, "kest_bench_window_stock"); break;
                default: bulkRounds[(size_t) round] = programIdle (bulk, "bench-idle-cards-1000"); break;
            }

    // The peers as this build patches the framework: a bare JUCE window, and the same with one
    // unfocused text editor in it (as installed, every JUCE 7 text editor listens to the mouse
    // desktop-wide, which makes the framework poll the pointer ten times a second; the program's
    // search fields are such editors, and the patched framework's editors listen only when asked to).
    const auto bareFigures = bareIdle ({});
    const auto editorFigures = bareIdle ("--text-editor");

    reportIdleRounds (name, "Kest Zubit, demo account, cards shown", demoRounds);
    reportIdleRounds (name, "Kest Zubit, 1,000-product account, cards shown", bulkRounds);
    reportIdleRounds (name, "bare JUCE window (the framework as installed)", stockRounds);
    bareFigures.report (name, "bare JUCE window (patched framework, one sample)");
    editorFigures.report (name, "bare JUCE window with a text editor (patched, one sample)");

    const auto demoMedian = medianVoluntary (demoRounds);
    Kest::Bench::report (name, "Kest Zubit (demo, median) beyond the bare window, voluntary wake-ups (target 0)",
                         demoMedian - bareFigures.voluntaryWakeups(), "/s");
    Kest::Bench::report (name, "Kest Zubit (demo, median) beyond the window with a text editor, voluntary wake-ups",
                         demoMedian - editorFigures.voluntaryWakeups(), "/s");
    using Kest::Bench::spreadOf;
    if (const auto ratios = voluntaryRatios (demoRounds, stockRounds); ! ratios.empty())
        Kest::Bench::reportRatioSpread (name, "demo / installed bare window, voluntary wake-ups", spreadOf (ratios), "<= 0.1");
    if (const auto ratios = voluntaryRatios (bulkRounds, stockRounds); ! ratios.empty())
        Kest::Bench::reportRatioSpread (name, "1,000 products / installed bare window, voluntary wake-ups", spreadOf (ratios), "<= 0.1");
    Kest::Bench::report (name, "time the row took", std::chrono::duration<double> (std::chrono::steady_clock::now() - rowStart).count(), "s");
    loadAverage (name);
}

//==============================================================================
// Waiting on a product's installer: the installer job's thread while the installer runs (one that
// takes ten minutes, as a large one does), waiting as the installer pool's job waits, with its
// stop question; its wake-ups are sampled as program_idle samples an idle process, in rounds that
// alternate with the idle window (the bare window on this build's framework, the floor that
// program_idle holds the program against). Target: no more wake-ups than the idle window's.
namespace
{
/** The voluntary switches per second of the thread of a one-thread pool whose job waits on a
    running installer; negative when the installer did not start. */
double installerWaitWakeups()
{
    Kest::Test::ScratchFolder scratch ("kest-bench-installer");
    const auto installer = scratch / "setup.exe";
    const auto pidFile = scratch / "setup.exe.pid";
    installer.replaceWithText ("#!/bin/sh\necho $$ > \"$0.pid\"\nexec sleep 600\n", false, false, "\n");

    juce::ThreadPool pool (1);
    const auto tid = Kest::Test::threadOfPool (pool);
    pool.addJob ([installer]
    {
        auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
        runInstaller (installer, true, {}, [job] { return job->shouldExit(); });
    });
    const auto pid = [&] { return (pid_t) pidFile.loadFileAsString().trim().getIntValue(); };
    for (int waited = 0; waited < 20000 && pid() <= 0; waited += 5)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    double rate = -1;
    if (pid() > 0 && tid != 0)
    {
        settleIdle (::getpid(), 500, 500, 1.0e9);
        const auto voluntary = [tid]
        {
            const auto snapshot = Kest::Bench::ProcessSnapshot::of (::getpid());
            const auto thread = snapshot.threads.find (tid);
            return thread != snapshot.threads.end() ? thread->second.voluntary : (juce::int64) -1;
        };
        const auto before = voluntary();
        std::this_thread::sleep_for (std::chrono::milliseconds (idleSampleMs));
        const auto after = voluntary();
        if (before >= 0 && after >= 0)
            rate = (double) (after - before) * 1000.0 / idleSampleMs;
    }
    pool.removeAllJobs (true, 20000); // the installer is let go to finish on its own
    if (pid() > 0)
        ::kill (pid(), SIGKILL);
    return rate;
}
} // namespace

KEST_BENCH (installer_wait)
{
    const char* name = "installer_wait";
    if (! Kest::Bench::haveProgramDisplay())
    {
        std::printf ("%s: no X display\n", name);
        return;
    }
    loadAverage (name);
    std::vector<double> waiting, idle, ratios;
    for (int round = 0; round < idleRounds; ++round)
    {
        double wait = -1, window = -1;
        for (int turn = 0; turn < 2; ++turn)
            if ((round + turn) % 2 == 0)
                wait = installerWaitWakeups();
            else if (const auto figures = bareIdle ({}); sampled (figures))
                window = figures.voluntaryWakeups();
        if (wait >= 0)
            waiting.push_back (wait);
        if (window >= 0)
            idle.push_back (window);
        if (wait >= 0 && window >= 0)
            ratios.push_back (window > 0 ? wait / window : (wait > 0 ? 1.0e9 : 0.0));
    }
    using Kest::Bench::spreadOf;
    Kest::Bench::report (name, "rounds failed (of " + std::to_string (idleRounds) + ")", (double) (idleRounds - (int) ratios.size()), "");
    if (! waiting.empty())
        Kest::Bench::reportSpread (name, "wake-ups/s while an installer runs (the waiting thread, voluntary switches)", spreadOf (waiting), "/s");
    if (! idle.empty())
        Kest::Bench::reportSpread (name, "wake-ups/s of the idle window (bare window, patched framework)", spreadOf (idle), "/s");
    if (! ratios.empty())
        Kest::Bench::reportRatioSpread (name, "installer wait / idle window, wake-ups", spreadOf (ratios), "<= 1");
    loadAverage (name);
}

//==============================================================================
// Downloading the demo's largest product through the whole program: a click on its card (found
// with the search field, as a user finds it), timed to the log line the download writes when it
// has finished. Beside it the download job alone (as download_job runs it) on the same files
// from the same stand-in. A round that does not finish is reported with why: what the program
// logged, whether it still runs, the product's files on disk, the stand-in's side of the
// downloads and the screen. KEST_BENCH_DOWNLOAD_FAULTS (the stand-in's fault attempts, JSON) is
// put on the product's downloads in the program's rounds, to see how it meets them.
// KEST_BENCH_DOWNLOAD_DETAIL prints each round's timeline: the stand-in's requests from the click
// (or the job's start) and the processor time each kind of thread used meanwhile. Every run splits
// each side's time at its first file request (what comes before is the program's own; what comes
// after is the same job on either side), and pairs the job alone against itself as a control: the
// spread of ratios that the machine's load makes by itself.
namespace
{
// A round lasts about half a second, and either side's time swings by a fifth from round to round
// on the same machine (the stand-in's own processor time per round varies twice over): three
// pairs left the median ratio to chance. Seven pairs give a median that holds from run to run.
constexpr int downloadRounds = 7;

/** Processor seconds per thread name of a process (from /proc): what each kind of thread used. */
std::map<std::string, double> threadSeconds (int pid)
{
    std::map<std::string, double> result;
    const auto ticks = (double) ::sysconf (_SC_CLK_TCK);
    for (const auto& task : juce::File ("/proc/" + juce::String (pid) + "/task").findChildFiles (juce::File::findDirectories, false))
    {
        const auto stat = task.getChildFile ("stat").loadFileAsString();
        const auto name = stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false);
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
        if (fields.size() > 13)
            result[name.toStdString()] += (fields[11].getDoubleValue() + fields[12].getDoubleValue()) / ticks;
    }
    return result;
}

/** A whole process's processor seconds and minor page faults, its ended threads' included (the
    job's writer threads end with it). */
std::pair<double, double> processTotals (int pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
    if (fields.size() <= 13)
        return {};
    return { (fields[11].getDoubleValue() + fields[12].getDoubleValue()) / (double) ::sysconf (_SC_CLK_TCK), fields[7].getDoubleValue() };
}

void printProcessTotals (const char* what, std::pair<double, double> before, std::pair<double, double> after)
{
    std::printf ("    %s: %.0f ms processor time, %.0f minor page faults\n", what, (after.first - before.first) * 1000,
                 after.second - before.second);
}

/** The processor seconds of this process's children other than the program (the display server
    and the stand-in), by name. */
std::map<std::string, double> childSeconds()
{
    std::map<std::string, double> result;
    const auto ticks = (double) ::sysconf (_SC_CLK_TCK);
    for (const auto& proc : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        if (! proc.getFileName().containsOnly ("0123456789"))
            continue;
        const auto stat = proc.getChildFile ("stat").loadFileAsString();
        const auto name = stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false);
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
        if (fields.size() > 13 && fields[1].getIntValue() == (int) ::getpid() && name != "Kest Zubit")
            result[name.toStdString()] += (fields[11].getDoubleValue() + fields[12].getDoubleValue()) / ticks;
    }
    return result;
}

/** What each kind of thread (or process) used between two readings, in one line. */
void printSecondsUsed (const char* what, const std::map<std::string, double>& before, const std::map<std::string, double>& after)
{
    std::printf ("    %s:", what);
    for (const auto& [name, seconds] : after)
    {
        const auto it = before.find (name);
        if (const auto used = seconds - (it != before.end() ? it->second : 0.0); used > 0.005)
            std::printf (" %s %.0f ms;", name.c_str(), used * 1000);
    }
    std::printf ("\n");
}

/** The stand-in's requests after `firstRequest`: each with its milliseconds after `start`, its
    connection and its path. */
void printRequests (Kest::Test::StandinServer& server, int firstRequest, std::chrono::system_clock::time_point start)
{
    const auto startMs = std::chrono::duration_cast<std::chrono::milliseconds> (start.time_since_epoch()).count();
    for (const auto& request : server.requests())
        if (request.value ("seq", 0) > firstRequest)
            std::printf ("    %+5lld ms  connection %s  %s (%d)\n",
                         (long long) (juce::Time::fromISO8601 (request.value ("time", std::string())).toMilliseconds() - startMs),
                         request["connection"].dump().c_str(), request.value ("path", std::string()).c_str(), request.value ("status", 0));
}

/** Whether the rounds print their timelines (KEST_BENCH_DOWNLOAD_DETAIL): where the time went. */
bool downloadDetail()
{
    return std::getenv ("KEST_BENCH_DOWNLOAD_DETAIL") != nullptr;
}
const char* const largeName = "Crates Orchestral Archive";

/** Where the expansions header's menu button lies (window coordinates), found as the journey
    finds it: the first bright pixels in its column below the title. */
std::optional<juce::Point<int>> expansionsMenuButton (AppDriver& app)
{
    const int menuX = E2E::frame + E2E::sidebarWidth + E2E::contentLeftMargin + E2E::searchBoxWidth + 10 + E2E::filterWidth + 10
                      + E2E::menuButtonSide / 2;
    const auto shot = app.screenshot ("bench-download-family");
    for (int y = E2E::titleBarHeight + 60; y < shot.getHeight(); ++y)
        if (shot.getPixelAt (menuX, y).getBrightness() > 0.6f)
            return juce::Point<int> (menuX, y + 6);
    return std::nullopt;
}

/** Clicks the left button where the pointer is, as the X server's own input: the press and the
    release are with the server when this returns. The connection is made before the first click,
    so that a timed click costs the program's reaction only, not a tool's start. */
class ServerClick
{
public:
    ServerClick() : display (XOpenDisplay (nullptr))
    {
        int event = 0, error = 0, major = 0, minor = 0;
        usable = display != nullptr && XTestQueryExtension (display, &event, &error, &major, &minor);
    }
    ~ServerClick()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    bool click()
    {
        if (! usable)
            return false;
        XTestFakeButtonEvent (display, 1, True, CurrentTime);
        XTestFakeButtonEvent (display, 1, False, CurrentTime);
        XSync (display, False);
        return true;
    }

private:
    Display* display;
    bool usable = false;
    JUCE_DECLARE_NON_COPYABLE (ServerClick)
};

/** How one round of either side ended: its seconds, or why it did not finish; and the seconds
    until the stand-in met its first request for a file of the product (-1 when unknown). */
struct RoundEnd
{
    double seconds = -1;
    juce::String reason;
    double toFirstFile = -1;
};

/** Seconds from `start` to the first request for a product file that the stand-in logged after
    request `firstRequest`; -1 when there is none. */
double firstFileRequest (Kest::Test::StandinServer& server, int firstRequest, std::chrono::system_clock::time_point start)
{
    try
    {
        const auto startMs = std::chrono::duration_cast<std::chrono::milliseconds> (start.time_since_epoch()).count();
        for (const auto& request : server.requests())
            if (request.value ("seq", 0) > firstRequest && request.value ("path", std::string()).rfind ("/download/", 0) == 0)
                return (double) (juce::Time::fromISO8601 (request.value ("time", std::string())).toMilliseconds() - startMs) / 1000.0;
    }
    catch (const std::exception&)
    {
    }
    return -1;
}

/** The large product's size, as its file list on the stand-in gives it. */
double largeProductBytes (Kest::Test::StandinServer& server)
{
    const auto list = juce::File (juce::String ((server.fixturesDir() / "products" / (std::to_string (Demo::largeProduct) + ".json")).string()));
    return (double) nlohmann::json::parse (list.loadFileAsString().toStdString(), nullptr, false).value ("total_length", 0.0);
}

/** The last `lines` lines of a text, each indented. */
juce::String lastLines (const juce::String& text, int lines)
{
    auto all = juce::StringArray::fromLines (text.trimEnd());
    all.removeRange (0, all.size() - lines);
    return "    " + all.joinIntoString ("\n    ");
}

/** The whole screen saved beside the program's screenshots (other windows may cover the
    program's); its file. */
juce::File saveScreen (const juce::String& name)
{
    XScreen screen;
    const auto image = screen.grab ({ 0, 0, 1920, 1080 });
    const auto file = juce::File (KEST_SCREENS_DIR).getChildFile (name + ".png");
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, out))
        return {};
    return file;
}

/** What a round that did not finish leaves to see: whether the program still runs, the
    product's files on disk, the stand-in's side of the product's downloads, and the last lines
    the program logged (`log`; its whole log when empty). */
juce::String roundState (ProgramInstallation& installation, const juce::File& productFolder, const juce::String& log, int firstRequest = 0)
{
    auto& app = installation.app;
    juce::String state;
    if (app.isRunning())
        state << "  program: running (pid " << app.pid() << ")\n";
    else if (const auto code = app.waitForExit (0))
        state << "  program: ended, exit code " << *code << (*code > 128 ? " (signal " + juce::String (*code - 128) + ")" : juce::String()) << "\n";

    juce::int64 bytes = 0;
    juce::StringArray files;
    for (const auto& file : productFolder.findChildFiles (juce::File::findFiles, true, "*"))
    {
        bytes += file.getSize();
        files.add (file.getRelativePathFrom (productFolder) + " " + juce::String (file.getSize()));
    }
    files.sort (true);
    state << "  product on disk: " << files.size() << " files, " << bytes << " bytes ("
          << juce::String (100.0 * (double) bytes / largeProductBytes (installation.server), 1) << " %)\n";
    for (const auto& file : files)
        state << "    " << file << "\n";

    try
    {
        const auto prefix = "/download/" + std::to_string (Demo::largeProduct) + "/";
        std::map<int, int> statuses;
        std::string last;
        for (const auto& request : installation.server.requests())
            if (request.value ("seq", 0) > firstRequest && request.value ("path", std::string()).rfind (prefix, 0) == 0)
            {
                ++statuses[request.value ("status", 0)];
                last = request.value ("time", std::string());
            }
        state << "  stand-in, the product's downloads this round by status (0: not answered):";
        for (const auto& [status, count] : statuses)
            state << " " << status << " x" << count;
        state << " (the last at " << last << ")\n";
        const auto counters = installation.server.counters();
        int open = 0, streams = 0;
        for (const auto& connection : counters.value ("connections", nlohmann::json::array()))
            if (connection.value ("open", false))
            {
                ++open;
                streams += connection.value ("currentStreams", 0);
            }
        state << "  stand-in: " << juce::String (counters.value ("bytesSent", 0.0) / (1024 * 1024), 1) << " MiB sent since it started, "
              << open << " connections open with " << streams << " streams\n";
        if (const auto output = juce::String (installation.server.output()).trim(); output.isNotEmpty())
            state << "  stand-in printed:\n" << lastLines (output, 10) << "\n";
    }
    catch (const std::exception& e)
    {
        state << "  stand-in: no answer (" << e.what() << ")\n";
    }
    if (const auto screen = saveScreen ("bench-download-failed-screen"); screen != juce::File())
        state << "  the screen: " << screen.getFullPathName() << "\n";
    state << "  the program's log ends:\n" << lastLines (log.isNotEmpty() ? log : app.log(), 25);
    return state;
}

/** Seconds from a click on the large product's card to its "Download completed successfully"
    line in the log, or why there was none. The program runs with its cards shown. */
RoundEnd downloadThroughProgram (ProgramInstallation& installation, const juce::File& productFolder)
{
    auto& app = installation.app;
    int firstRequest = 0;
    const auto failed = [&] (const juce::String& reason, const juce::String& log = {})
    {
        app.screenshot ("bench-download-failed");
        return RoundEnd { -1, reason + "\n" + roundState (installation, productFolder, log, firstRequest) };
    };
    const auto menu = expansionsMenuButton (app);
    if (! menu)
        return failed ("the expansions header did not show");
    // The search field: a double click puts the caret in it.
    app.moveTo ({ E2E::frame + E2E::sidebarWidth + E2E::contentLeftMargin + 200, menu->y });
    xdotool ({ "click", "--repeat", "2", "--delay", "80", "1" });
    app.type ("Orchestral");
    installation.waitUntilSettled (800, 20000);
    // The only card left: the first one, a row below the header.
    const juce::Point<int> card (E2E::frame + E2E::sidebarWidth + E2E::contentLeftMargin + 68,
                                 menu->y - 6 + E2E::menuButtonSide / 2 + E2E::cardGap + 60);
    app.moveTo (card);
    app.screenshot ("bench-download-found");
    const auto done = juce::String (largeName) + ": Download completed successfully";
    const auto writeFailed = "Write failed: " + productFolder.getFullPathName();
    // Only what the log gains from here on is read, so that watching it costs next to nothing.
    auto logs = app.dataFolder().getChildFile ("log").findChildFiles (juce::File::findFiles, false, "*.txt");
    logs.sort();
    if (logs.isEmpty())
        return failed ("the program wrote no log");
    juce::FileInputStream log (logs.getLast());
    log.setPosition (log.getTotalLength());
    juce::String text;
    try
    {
        firstRequest = installation.server.counters().value ("totalRequests", 0);
    }
    catch (const std::exception&)
    {
    }
    ::sync();
    // The click is timed from the moment it is sent, not from the start of a tool that sends it.
    ServerClick button;

    const auto threadsBefore = downloadDetail() ? threadSeconds (app.pid()) : std::map<std::string, double>();
    const auto totalsBefore = downloadDetail() ? processTotals (app.pid()) : std::pair<double, double>();
    const auto othersBefore = downloadDetail() ? childSeconds() : std::map<std::string, double>();
    const auto clickTime = std::chrono::system_clock::now();
    const auto start = std::chrono::steady_clock::now();
    if (! button.click())
        return failed ("the click on the card failed");
    // The log is read every few milliseconds; each line's first sighting is noted.
    const auto since = [&] { return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count(); };
    double attempt = -1;
    bool ended = false;
    while (since() < 300 && ! ended && app.isRunning())
    {
        juce::MemoryBlock added;
        if (log.readIntoMemoryBlock (added) > 0)
            text += added.toString();
        if (attempt < 0 && text.contains (juce::String (largeName) + ": Download Attempt 1"))
            attempt = since();
        // A file of the product that could not be written ends the download too (the queue
        // stops), without either line.
        ended = text.contains (done) || text.contains (juce::String (largeName) + ": Failed to download") || text.contains (writeFailed);
        if (! ended)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    const auto seconds = since();
    if (downloadDetail())
    {
        std::printf ("  program: click to \"Download Attempt 1\" %.0f ms, to the end %.0f ms\n", attempt * 1000, seconds * 1000);
        printSecondsUsed ("processor time, the program's threads", threadsBefore, threadSeconds (app.pid()));
        printProcessTotals ("the program", totalsBefore, processTotals (app.pid()));
        printSecondsUsed ("processor time, display and stand-in", othersBefore, childSeconds());
        printRequests (installation.server, firstRequest, clickTime);
    }
    app.screenshot ("bench-download-done");
    if (ended && text.contains (done))
        return { seconds, {}, firstFileRequest (installation.server, firstRequest, clickTime) };
    const auto after = juce::String (seconds, 1) + " s after the click";
    if (ended)
        return failed (juce::String (text.contains (writeFailed) ? "a file could not be written " : "the program logged \"Failed to download\" ")
                           + after,
                       text);
    if (! app.isRunning())
        return failed ("the program ended " + after, text);
    if (attempt < 0)
        return failed ("no \"Download Attempt 1\" in the log " + after, text);
    return failed ("no end of the download in the log " + after, text);
}

/** Every program round is a new process, whose download takes the memory of its buffers (its
    transfers' and its write-behind's, some ten megabytes) fresh from the system: a page fault for
    each 4 KiB first written, costly on a virtual machine. This process would mostly hand the job
    alone the pages an earlier download freed, already faulted in (once a large block was freed,
    the allocator keeps such blocks in its heap), so that the job paid none of it or all of it as
    this process's past had it, and its time swung with that. While one lives, large blocks are
    mapped anew for each allocation, as in a process that has freed none; then they come from the
    heap again (the most the allocator raises its threshold to by itself), so that the rows after
    this one meet the warm allocator they would otherwise. */
struct FreshLargeBlocks
{
    FreshLargeBlocks() { mallopt (M_MMAP_THRESHOLD, 128 * 1024); }
    ~FreshLargeBlocks() { mallopt (M_MMAP_THRESHOLD, 32 * 1024 * 1024); }
};

/** The job alone: a product manager of this process signed in to the same account, downloading
    the same product from the same stand-in into a library folder of its own. */
class JobAlone : private juce::ActionListener
{
public:
    explicit JobAlone (Kest::Test::StandinServer& s) : server (s), login (scratch / "data", "zubit", juce::String (server.baseUrl()))
    {
        Kest::setTrustedCaFile (juce::File (server.caFile()));
        savedBase = serverBase;
        serverBase = juce::String (server.baseUrl());
        std::optional<bool> ok;
        login.loginWithCredentials (Demo::demoAccount.username, Demo::demoAccount.password, {}, [&] (auto result) { ok = result.ok; });
        signedIn = Kest::Bench::pumpUntil ([&] { return ok.has_value(); }, 30000) && *ok;
        {
            const juce::ScopedWriteLock lock (manager.pathVariablesLock);
            manager.pathVariables["$crates$"] = library;
        }
        manager.addActionListener (this);
        product::Instance record;
        record.id = Demo::largeProduct;
        record.family = "CRATES";
        record.category = "exp";
        record.name = largeName;
        manager.addProduct (record);
    }

    ~JobAlone() override
    {
        manager.removeActionListener (this);
        Kest::setTrustedCaFile ({});
        serverBase = savedBase;
    }

    /** Seconds for one download of the product into an empty library, or why it did not finish. */
    RoundEnd download()
    {
        library.deleteRecursively();
        messages.clear();
        manager.getProduct (Demo::largeProduct).installState = product::InstallState::NotInstalled;
        ::sync();
        const auto id = juce::String (Demo::largeProduct);
        const auto ended = [&] { return messages.contains ("flash:finished:" + id) || messages.contains ("flash:failed:" + id); };
        const auto threadsBefore = downloadDetail() ? threadSeconds ((int) ::getpid()) : std::map<std::string, double>();
        const auto totalsBefore = downloadDetail() ? processTotals ((int) ::getpid()) : std::pair<double, double>();
        const auto othersBefore = downloadDetail() ? childSeconds() : std::map<std::string, double>();
        int firstRequest = 0;
        try
        {
            firstRequest = server.counters().value ("totalRequests", 0);
        }
        catch (const std::exception&)
        {
        }
        const auto startTime = std::chrono::system_clock::now();
        const FreshLargeBlocks fresh;
        const auto seconds = Kest::Bench::seconds ([&] {
            manager.download (Demo::largeProduct, false);
            Kest::Bench::pumpUntil (ended, 300000);
        });
        if (downloadDetail())
        {
            // The job's write-behind threads end with it: their time is no longer listed.
            std::printf ("  job alone: %.0f ms\n", seconds * 1000);
            printSecondsUsed ("processor time, this process's threads", threadsBefore, threadSeconds ((int) ::getpid()));
            printProcessTotals ("this process", totalsBefore, processTotals ((int) ::getpid()));
            printSecondsUsed ("processor time, display and stand-in", othersBefore, childSeconds());
            printRequests (server, firstRequest, startTime);
        }
        if (messages.contains ("flash:finished:" + id))
            return { seconds, {}, firstFileRequest (server, firstRequest, startTime) };
        juce::int64 bytes = 0;
        for (const auto& file : library.findChildFiles (juce::File::findFiles, true, "*"))
            bytes += file.getSize();
        return { -1, juce::String (ended() ? "the job failed" : "the job did not end") + " after " + juce::String (seconds, 1) + " s, "
                         + juce::String (bytes) + " bytes on disk; its messages: " + messages.joinIntoString (" ") };
    }

    bool signedIn = false;

private:
    void actionListenerCallback (const juce::String& message) override { messages.add (message); }

    Kest::Test::StandinServer& server;
    Kest::Test::ScratchFolder scratch { "kest-bench-job-alone" };
    juce::File library = scratch / "library";
    juce::String savedBase;
    Kest::ServerLogin login;
    Kest::JsonFile settings { scratch / "settings.json" };
    ProductManager manager { login, settings };
    juce::StringArray messages;
};
} // namespace

KEST_BENCH (program_download)
{
    const char* name = "program_download";
    if (! Kest::Bench::haveProgramDisplay())
    {
        std::printf ("%s: no X display\n", name);
        return;
    }
    loadAverage (name);
    auto& server = Kest::Bench::programServer();
    ProgramInstallation installation (server, Demo::demoAccount, "CRATES");
    JobAlone job (server);
    if (! installation.signedIn || ! job.signedIn)
    {
        std::printf ("%s: the sign-in failed\n", name);
        return;
    }
    // The first start creates the library folders and fetches the pictures.
    startToFirstCards (installation, 120000);
    installation.waitUntilSettled();
    installation.stop();

    const auto contentFolder = installation.app.folder ("home").getChildFile ("Kest/CRATES library");
    const auto productFolder = contentFolder.getChildFile ("Orchestral Archive");
    // Every round that did not finish, with why: it counts as a failed round, never as none.
    juce::StringArray failures;
    int sidesRun = 0;
    const auto fail = [&] (int round, const juce::String& side, const juce::String& reason)
    {
        const auto what = "round " + juce::String (round) + ", " + side + ": ";
        std::printf ("%s  round failed: %s%s\n", name, what.toRawUTF8(), reason.toRawUTF8());
        std::fflush (stdout);
        failures.add (what + reason.upToFirstOccurrenceOf ("\n", false, false));
    };
    const auto programRound = [&]() -> RoundEnd
    {
        // Every round starts the program on a library without the product, as the job's does.
        productFolder.deleteRecursively();
        if (startToFirstCards (installation, 60000) < 0)
            return { -1, "no cards after the start\n" + roundState (installation, productFolder, {}) };
        if (! installation.waitUntilSettled())
            return { -1, "the window did not settle after the start\n" + roundState (installation, productFolder, {}) };
        const auto* faults = std::getenv ("KEST_BENCH_DOWNLOAD_FAULTS");
        try
        {
            if (faults != nullptr)
                installation.server.setFaults ("/download/" + std::to_string (Demo::largeProduct) + "/*", nlohmann::json::parse (faults));
        }
        catch (const std::exception& e)
        {
            return { -1, juce::String ("the faults could not be set: ") + e.what() };
        }
        auto end = downloadThroughProgram (installation, productFolder);
        try
        {
            if (faults != nullptr)
                installation.server.clearFaults();
        }
        catch (const std::exception&)
        {
        }
        return end;
    };
    // Whichever side went first would otherwise meet the stand-in cold: its product's files not
    // yet read from disk, its sending not yet warm. One download of them, not timed, goes first.
    if (const auto warmUp = job.download(); warmUp.seconds < 0)
        std::printf ("%s  the warm-up download failed: %s\n", name, warmUp.reason.toRawUTF8());
    // Each side's seconds to its first file request, round by round (-1 where unknown): the
    // program's own steps before the download job's transfers, which the job alone has not.
    std::vector<double> programToFirstFile, jobToFirstFile;
    const auto paired = Kest::Bench::pairedRounds (downloadRounds, [&]
    {
        const int round = sidesRun++ / 2 + 1;
        auto end = programRound();
        // A program that does not end on SIGTERM would keep the next round from starting.
        if (! installation.stop())
        {
            end.reason << (end.reason.isEmpty() ? "" : "\n") << "  the program did not end within 30 s of SIGTERM; killed";
            installation.app.signal (SIGKILL);
            installation.app.waitForExit (10000);
            if (end.seconds > 0)
                end = { -1, end.reason };
        }
        if (end.seconds < 0)
            fail (round, "whole program", end.reason);
        programToFirstFile.push_back (end.seconds > 0 ? end.toFirstFile : -1);
        return end.seconds;
    }, [&]
    {
        const int round = sidesRun++ / 2 + 1;
        const auto end = job.download();
        if (end.seconds < 0)
            fail (round, "the job alone", end.reason);
        jobToFirstFile.push_back (end.seconds > 0 ? end.toFirstFile : -1);
        return end.seconds;
    });

    // The job alone against itself, paired the same way: how far the machine alone (its load,
    // the stand-in's pace) moves a paired ratio when both sides run the very same code.
    const auto control = Kest::Bench::pairedRounds (downloadRounds, [&] { return job.download().seconds; },
                                                    [&] { return job.download().seconds; });

    // The spreads are of the rounds that finished; how many did is said beside them.
    using Kest::Bench::spreadOf;
    const auto finished = [] (std::vector<double> seconds)
    {
        seconds.erase (std::remove_if (seconds.begin(), seconds.end(), [] (double s) { return s < 0; }), seconds.end());
        return seconds;
    };
    const auto rounds = [&] (const std::vector<double>& seconds)
    {
        return " (" + std::to_string (finished (seconds).size()) + " of " + std::to_string (downloadRounds) + " rounds finished)";
    };
    Kest::Bench::reportSpread (name, std::string ("whole program: click to \"Download completed\", ") + largeName + rounds (paired.ours),
                               spreadOf (finished (paired.ours)), "s");
    Kest::Bench::reportSpread (name, "the download job alone, the same product" + rounds (paired.peer), spreadOf (finished (paired.peer)), "s");
    Kest::Bench::reportRatioSpread (name, "time program / job alone (paired)", spreadOf (paired.timeRatios()), "<= 1.1x");
    Kest::Bench::report (name, "  paired rounds that finished on both sides", (double) paired.timeRatios().size(), "of " + std::to_string (downloadRounds));

    // Where the time goes: up to the first file request (the program's click, sign-in check and
    // self-update check; the job's file list), and from there to the end (the same job's
    // transfers, writes and verification on either side).
    Kest::Bench::Paired transfers;
    std::vector<double> programFirst, jobFirst;
    for (size_t i = 0; i < paired.ours.size() && i < paired.peer.size(); ++i)
    {
        if (programToFirstFile[i] >= 0)
            programFirst.push_back (programToFirstFile[i]);
        if (jobToFirstFile[i] >= 0)
            jobFirst.push_back (jobToFirstFile[i]);
        const bool known = programToFirstFile[i] >= 0 && jobToFirstFile[i] >= 0;
        transfers.ours.push_back (known ? paired.ours[i] - programToFirstFile[i] : -1);
        transfers.peer.push_back (known ? paired.peer[i] - jobToFirstFile[i] : -1);
    }
    Kest::Bench::reportSpread (name, "whole program: click to the first file request", spreadOf (programFirst, 1000.0), "ms");
    Kest::Bench::reportSpread (name, "the job alone: start to the first file request", spreadOf (jobFirst, 1000.0), "ms");
    Kest::Bench::reportRatioSpread (name, "from the first file request to the end, program / job alone (paired)",
                                    spreadOf (transfers.timeRatios()), "none");
    Kest::Bench::reportRatioSpread (name, "control: job alone / job alone (paired, the same code on both sides)",
                                    spreadOf (control.timeRatios()), "none; the spread the machine alone makes");
    for (const auto& failure : failures)
        std::printf ("%-28s   FAILED %s\n", name, failure.toRawUTF8());
    loadAverage (name);
}
