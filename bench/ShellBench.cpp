// The running program as a user meets it: the time from starting it to its first painted main
// window, and how often it wakes up while nothing moves. Beside it the floor the framework sets
// on this platform: a bare JUCE program showing a window of the same kind (kest_bench_window).
//
// The first paint is read from the display itself: the window is found by its name, and it
// counts as painted once its title bar shows its colour and its content is painted (at the
// first start the licence agreement lies over a blurred copy of the window, so any colour but
// the unpainted black counts). Wake-ups are the
// voluntary context switches of all the program's threads (each one is a thread going back to
// sleep after it was woken), counted over 10 s once the program has settled.
#include "bench/Bench.h"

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

    /** Voluntary context switches of every thread, by thread name. */
    std::map<juce::String, juce::int64> switchesByThread()
    {
        std::map<juce::String, juce::int64> counts;
        const juce::File tasks ("/proc/" + juce::String (process.getPid()) + "/task");
        for (const auto& task : tasks.findChildFiles (juce::File::findDirectories, false))
        {
            const auto name = task.getChildFile ("comm").loadFileAsString().trim();
            for (const auto& line : juce::StringArray::fromLines (task.getChildFile ("status").loadFileAsString()))
                if (line.startsWith ("voluntary_ctxt_switches:"))
                    counts[name] += line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
        }
        return counts;
    }

    /** Processor seconds (user and system) the program has used so far, from /proc. */
    double cpuSeconds()
    {
        const auto stat = juce::File ("/proc/" + juce::String (process.getPid()) + "/stat").loadFileAsString();
        // The fields after the parenthesised name: state is field 3, utime 14 and stime 15.
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", "");
        if (fields.size() < 13)
            return -1.0;
        const auto ticks = fields[11].getLargeIntValue() + fields[12].getLargeIntValue();
        return (double) ticks / (double) sysconf (_SC_CLK_TCK);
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

/** Wake-ups per second of each thread (by name) while the program sits idle, and the share of
    one core it used meanwhile (in %, under "cpu"). */
std::map<juce::String, double> idleWakeups (const Contender& contender, double& cpuPercent)
{
    std::map<juce::String, double> perSecond;
    cpuPercent = -1.0;
    Screen screen;
    Run run (contender);
    if (! screen.isOpen() || run.waitForFirstPaint (screen) < 0)
        return perSecond;

    std::this_thread::sleep_for (std::chrono::milliseconds (idleSettleMs));
    const auto before = run.switchesByThread();
    const auto cpuBefore = run.cpuSeconds();
    std::this_thread::sleep_for (std::chrono::milliseconds (idleMeasureMs));
    const auto after = run.switchesByThread();
    const auto cpuAfter = run.cpuSeconds();
    if (cpuBefore >= 0 && cpuAfter >= 0)
        cpuPercent = (cpuAfter - cpuBefore) * 100.0 * 1000.0 / idleMeasureMs;
    for (const auto& [name, count] : after)
    {
        const auto earlier = before.count (name) != 0 ? before.at (name) : 0;
        perSecond[name] += (double) (count - earlier) * 1000.0 / idleMeasureMs;
    }
    return perSecond;
}

double total (const std::map<juce::String, double>& perThread)
{
    double sum = 0;
    for (const auto& entry : perThread)
        sum += entry.second;
    return sum;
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
    double oursCpu = -1, bareCpu = -1;
    const auto oursIdle = idleWakeups (ours, oursCpu);
    const auto bareIdle = idleWakeups (bare, bareCpu);
    // The program idles at its first start (the licence agreement over the empty window).
    Kest::Bench::report ("shell_idle", "Kest Zubit: processor use over 10 s idle (target < 0.5)", oursCpu, "% of one core");
    Kest::Bench::report ("shell_idle", "bare JUCE window: the same", bareCpu, "% of one core");
    Kest::Bench::report ("shell_idle", "Kest Zubit: wake-ups over 10 s idle", total (oursIdle), "/s");
    for (const auto& [name, rate] : oursIdle)
        Kest::Bench::report ("shell_idle", "  thread " + name.toStdString(), rate, "/s");
    Kest::Bench::report ("shell_idle", "bare JUCE window: the same", total (bareIdle), "/s");
    for (const auto& [name, rate] : bareIdle)
        Kest::Bench::report ("shell_idle", "  thread " + name.toStdString(), rate, "/s");
    Kest::Bench::report ("shell_idle", "Kest Zubit beyond the bare window (target 0)", total (oursIdle) - total (bareIdle), "/s");
}
