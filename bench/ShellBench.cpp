// The running program as a user meets it: the time from starting it to its first painted main
// window, and how often it wakes up while nothing moves. Beside it the floor the framework sets
// on this platform: a bare JUCE program showing a window of the same kind (kest_bench_window).
//
// The first paint is read from the display itself: the window is found by its name, and it
// counts as painted once its title bar shows its colour and its content is painted (at the
// first start the licence agreement lies over a blurred copy of the window, so any colour but
// the unpainted black counts). Wake-ups are the context switches of all the program's threads
// (bench/ProcessSample.h), counted over 10 s once the program has settled.
#include "bench/Bench.h"
#include "bench/ProcessSample.h"

#include "modules/platform/Process.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/XScreen.h"

#include <juce_graphics/juce_graphics.h>


#include <chrono>
#include <csignal>
#include <map>
#include <thread>
#include <unistd.h>

namespace
{
constexpr juce::uint32 titleBarColour = 0x252f3a, unpainted = 0x000000;
constexpr int idleSettleMs = 7000, idleMeasureMs = 10000;

struct Contender
{
    const char* label;
    juce::String program;
    juce::String windowName;
};

const Contender ours { "Kest Zubit", juce::String (KEST_BIN_DIR) + "/Kest Zubit", "Kest Zubit 3.1.1" };
const Contender bare { "bare JUCE window", juce::String (KEST_BIN_DIR) + "/kest_bench_window", "Bare Window" };

/** A display to run the programs on: the one we have, or a private virtual one. */
bool haveDisplay()
{
    static const bool ok = std::getenv ("DISPLAY") != nullptr || Kest::Test::startPrivateDisplay();
    return ok;
}

using Screen = Kest::Test::XScreen;

juce::uint32 rgb (juce::Colour colour) { return colour.getARGB() & 0xffffff; }

/** One run of a contender with scratch folders of its own. */
class Run
{
public:
    explicit Run (const Contender& c) : contender (c)
    {
        Kest::Platform::ChildProcess::Options options;
        options.discardOutput = true;
        for (const auto& [variable, folder] : { std::pair { "KEST_DATA_DIR", "data" }, std::pair { "KEST_SHARED_DIR", "shared" },
                                                std::pair { "KEST_APPDATA_DIR", "appdata" },
                                                std::pair { "KEST_DESKTOP_DIR", "desktop" },
                                                std::pair { "KEST_PLUGIN_ROOT", "system" },
                                                std::pair { "XDG_RUNTIME_DIR", "runtime" } })
        {
            const auto path = scratch / folder;
            path.createDirectory();
            options.environment.add (juce::String (variable) + "=" + path.getFullPathName());
        }
        (scratch / "runtime").setExecutePermission (true);
        started = process.start ({ contender.program }, options);
        startTime = std::chrono::steady_clock::now();
    }

    ~Run()
    {
        if (started && process.isRunning())
        {
            process.kill (SIGTERM);
            if (! process.waitForExit (10000))
                process.kill (SIGKILL);
        }
    }

    /** Seconds from the start to the first painted window; negative when it did not come. */
    double waitForFirstPaint (Screen& screen, int timeoutMs = 20000)
    {
        while (started && process.isRunning())
        {
            const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - startTime).count();
            if (elapsed * 1000.0 > timeoutMs)
                break;
            if (const auto window = screen.findWindow (contender.windowName))
                if (const auto corner = window->bounds.getPosition();
                    rgb (screen.pixel (corner + juce::Point<int> (10, 13))) == titleBarColour
                    && rgb (screen.pixel (corner + juce::Point<int> (60, 230))) != unpainted)
                    return elapsed;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return -1.0;
    }

    const Contender& contender;
    Kest::Test::ScratchFolder scratch { "kest-bench-shell" };
    Kest::Platform::ChildProcess process;
    bool started = false;
    std::chrono::steady_clock::time_point startTime;
};

double startUpSeconds (const Contender& contender)
{
    Screen screen;
    if (! screen.isOpen())
        return -1.0;
    Run run (contender);
    return run.waitForFirstPaint (screen);
}

/** What the program does over 10 s while it sits idle at its first start. */
Kest::Bench::IdleFigures idleFigures (const Contender& contender)
{
    Screen screen;
    Run run (contender);
    if (! screen.isOpen() || run.waitForFirstPaint (screen) < 0)
        return {};
    std::this_thread::sleep_for (std::chrono::milliseconds (idleSettleMs));
    return Kest::Bench::IdleFigures::over ((int) run.process.getPid(), idleMeasureMs);
}
} // namespace

KEST_BENCH (shell_start_up)
{
    if (! haveDisplay())
    {
        std::printf ("shell_start_up: no X display\n");
        return;
    }
    const auto rounds = Kest::Bench::pairedRounds (5, [] { return startUpSeconds (ours); }, [] { return startUpSeconds (bare); });
    Kest::Bench::reportSpread ("shell_start_up", "Kest Zubit: start to first painted window", Kest::Bench::spreadOf (rounds.ours, 1000.0), "ms");
    Kest::Bench::reportSpread ("shell_start_up", "bare JUCE window: the same", Kest::Bench::spreadOf (rounds.peer, 1000.0), "ms");
    Kest::Bench::reportRatioSpread ("shell_start_up", "time / bare window's", Kest::Bench::spreadOf (rounds.timeRatios()),
                                    "none; the floor of a window here");
}

KEST_BENCH (shell_idle)
{
    if (! haveDisplay())
    {
        std::printf ("shell_idle: no X display\n");
        return;
    }
    const auto oursIdle = idleFigures (ours);
    const auto bareIdle = idleFigures (bare);
    // The program idles at its first start (the licence agreement over the empty window).
    oursIdle.report ("shell_idle", "Kest Zubit at its first start");
    bareIdle.report ("shell_idle", "bare JUCE window");
    Kest::Bench::report ("shell_idle", "Kest Zubit beyond the bare window (target 0)", oursIdle.totalWakeups() - bareIdle.totalWakeups(), "/s");
}
