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

/** Moves the pointer to the screen's far corner, outside every window. */
void pointerAway()
{
    xdotool ({ "mousemove", "--sync", "1919", "1079" });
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

    using Kest::Bench::spreadOf;
    Kest::Bench::report (name, std::string (c.what) + ": first start (pictures fetched)", cold * 1000.0, "ms");
    Kest::Bench::reportSpread (name, std::string (c.what) + ": start to first cards, warm (target " + c.target + ")",
                               spreadOf (paired.ours, 1000.0), "ms");
    Kest::Bench::reportSpread (name, "bare JUCE window: start to first paint", spreadOf (paired.peer, 1000.0), "ms");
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

KEST_BENCH (program_idle)
{
    if (! Kest::Bench::haveProgramDisplay())
    {
        std::printf ("program_idle: no X display\n");
        return;
    }
    const char* name = "program_idle";
    loadAverage (name);
    auto& server = Kest::Bench::programServer();
    constexpr int settleMs = 7000, sampleMs = 10000;

    // The cards shown, signed in, nothing downloading, the pointer outside the window.
    ProgramInstallation installation (server, Demo::demoAccount, "MORVA");
    if (startToFirstCards (installation, 120000) < 0)
    {
        std::printf ("%s: no cards\n", name);
        return;
    }
    installation.waitUntilSettled();
    pointerAway();
    std::this_thread::sleep_for (std::chrono::milliseconds (settleMs));
    installation.app.screenshot ("bench-idle-cards");
    const auto withCards = Kest::Bench::IdleFigures::over (installation.app.pid(), sampleMs);
    if (const auto hold = juce::SystemStats::getEnvironmentVariable ("KEST_BENCH_HOLD_IDLE", {}).getIntValue(); hold > 0)
    {
        std::printf ("%s: the program (pid %d) stays idle for %d s\n", name, installation.app.pid(), hold);
        std::fflush (stdout);
        std::this_thread::sleep_for (std::chrono::seconds (hold));
    }
    installation.stop();

    // The peers: a bare JUCE window, and the same with one unfocused text editor in it (every
    // JUCE 7 text editor listens to the mouse desktop-wide, which makes the framework poll the
    // pointer ten times a second; the program's search fields are such editors).
    const auto bareIdle = [&] (const juce::String& argument, const juce::String& binary = "kest_bench_window")
    {
        const auto start = std::chrono::steady_clock::now();
        BareWindow bare (argument, binary);
        Kest::Bench::IdleFigures figures;
        if (bare.waitForFirstPaint (start) > 0)
        {
            pointerAway();
            std::this_thread::sleep_for (std::chrono::milliseconds (settleMs));
            figures = Kest::Bench::IdleFigures::over ((int) bare.process.getPid(), sampleMs);
        }
        return figures;
    };
    const auto bareFigures = bareIdle ({});
    const auto editorFigures = bareIdle ("--text-editor");
    const auto stockFigures = bareIdle ({}, "kest_bench_window_stock");

    withCards.report (name, "Kest Zubit, cards shown");
    bareFigures.report (name, "bare JUCE window (the framework as this build patches it)");
    editorFigures.report (name, "bare JUCE window with a text editor (patched)");
    stockFigures.report (name, "bare JUCE window (the framework as installed)");
    Kest::Bench::report (name, "Kest Zubit beyond the bare window (target 0)", withCards.totalWakeups() - bareFigures.totalWakeups(), "/s");
    Kest::Bench::report (name, "Kest Zubit beyond the window with a text editor", withCards.totalWakeups() - editorFigures.totalWakeups(), "/s");
    if (stockFigures.totalWakeups() > 0)
        Kest::Bench::report (name, "Kest Zubit / installed bare window, wake-ups (target <= 0.1)",
                             withCards.totalWakeups() / stockFigures.totalWakeups(), "x");
    loadAverage (name);
}

//==============================================================================
// Downloading the demo's largest product through the whole program: a click on its card (found
// with the search field, as a user finds it), timed to the log line the download writes when it
// has finished. Beside it the download job alone (as download_job runs it) on the same files
// from the same stand-in.
namespace
{
constexpr int downloadRounds = 3;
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

/** Seconds from a click on the large product's card to its "Download completed successfully"
    line in the log; negative when it failed. The program runs with its cards shown. */
double downloadThroughProgram (ProgramInstallation& installation)
{
    auto& app = installation.app;
    const auto menu = expansionsMenuButton (app);
    if (! menu)
        return -1;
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
    // Only what the log gains from here on is read, so that watching it costs next to nothing.
    auto logs = app.dataFolder().getChildFile ("log").findChildFiles (juce::File::findFiles, false, "*.txt");
    logs.sort();
    if (logs.isEmpty())
        return -1;
    juce::FileInputStream log (logs.getLast());
    log.setPosition (log.getTotalLength());
    juce::String text;
    ::sync();

    const auto start = std::chrono::steady_clock::now();
    // Without a delay: xdotool would otherwise sleep 100 ms after the click before it ends.
    if (! xdotool ({ "click", "--delay", "0", "1" }))
        return -1;
    // The log is read every few milliseconds; each line's first sighting is noted.
    const auto since = [&] { return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count(); };
    double attempt = -1;
    bool ended = false;
    while (since() < 300 && ! ended)
    {
        juce::MemoryBlock added;
        if (log.readIntoMemoryBlock (added) > 0)
            text += added.toString();
        if (attempt < 0 && text.contains (juce::String (largeName) + ": Download Attempt 1"))
            attempt = since();
        ended = text.contains (done) || text.contains (juce::String (largeName) + ": Failed to download");
        if (! ended)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    const auto seconds = since();
    if (std::getenv ("KEST_BENCH_DOWNLOAD_DETAIL") != nullptr)
        std::printf ("  program: click to \"Download Attempt 1\" %.0f ms, to the end %.0f ms\n", attempt * 1000, seconds * 1000);
    app.screenshot ("bench-download-done");
    return ended && text.contains (done) ? seconds : -1;
}

/** The job alone: a product manager of this process signed in to the same account, downloading
    the same product from the same stand-in into a library folder of its own. */
class JobAlone : private juce::ActionListener
{
public:
    explicit JobAlone (Kest::Test::StandinServer& server) : login (scratch / "data", "zubit", juce::String (server.baseUrl()))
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

    /** Seconds for one download of the product into an empty library; -1 when it failed. */
    double download()
    {
        library.deleteRecursively();
        messages.clear();
        manager.getProduct (Demo::largeProduct).installState = product::InstallState::NotInstalled;
        ::sync();
        const auto id = juce::String (Demo::largeProduct);
        const auto seconds = Kest::Bench::seconds ([&] {
            manager.download (Demo::largeProduct, false);
            Kest::Bench::pumpUntil ([&] { return messages.contains ("flash:finished:" + id) || messages.contains ("flash:failed:" + id); }, 300000);
        });
        return messages.contains ("flash:finished:" + id) ? seconds : -1;
    }

    bool signedIn = false;

private:
    void actionListenerCallback (const juce::String& message) override { messages.add (message); }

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
    const auto paired = Kest::Bench::pairedRounds (downloadRounds, [&]
    {
        // Every round starts the program on a library without the product, as the job's does.
        contentFolder.getChildFile ("Orchestral Archive").deleteRecursively();
        if (startToFirstCards (installation, 60000) < 0 || ! installation.waitUntilSettled())
            return -1.0;
        const auto seconds = downloadThroughProgram (installation);
        installation.stop();
        return seconds;
    }, [&] { return job.download(); });

    using Kest::Bench::spreadOf;
    Kest::Bench::reportSpread (name, std::string ("whole program: click to \"Download completed\", ") + largeName, spreadOf (paired.ours), "s");
    Kest::Bench::reportSpread (name, "the download job alone, the same product", spreadOf (paired.peer), "s");
    Kest::Bench::reportRatioSpread (name, "time program / job alone (paired)", spreadOf (paired.timeRatios()), "<= 1.1x");
    Kest::Bench::report (name, "  paired rounds that finished on both sides", (double) paired.timeRatios().size(), "of " + std::to_string (downloadRounds));
    loadAverage (name);
}
