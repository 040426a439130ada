#pragma once

// The real program against the stand-in, as a returning user meets it: folders of its own that
// stay between starts, the licence accepted and a stored sign-in (so it signs in silently), and a
// family chosen. Driven and watched through the X server only (tests/e2e/AppDriver).

#include "app/MainComponent.h"
#include "bench/ProcessSample.h"
#include "modules/Network/ServerLogin.h"
#include "modules/core/Globals.h"
#include "modules/core/JsonFile.h"
#include "modules/platform/Process.h"
#include "tests/e2e/AppDriver.h"
#include "tests/e2e/Screen.h"
#include "tests/support/DemoCatalogue.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/StandinServer.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <map>
#include <memory>
#include <csignal>
#include <optional>
#include <thread>

namespace Kest::Bench
{
/** A display to run the program on (kest_bench starts a private one for itself when it can). */
inline bool haveProgramDisplay()
{
    return std::getenv ("DISPLAY") != nullptr;
}

/** The stand-in with the extended demo: the demo account's families with its large product
    (256 MiB, as the full demo has it) and the bulk account's family of 1,000 products. Served
    without the fixture's throttle: the downloads run as fast as the server sends. */
inline Kest::Test::StandinServer& programServer()
{
    static Kest::Test::StandinServer server ([]
    {
        Kest::Test::StandinOptions options;
        const auto dir = Kest::Test::StandinServer::extendedDemoFixtures().parent_path() / "standin-demo-bench";
        options.fixturesDir = Kest::Test::StandinServer::generateDemo (dir, { "--small", "--bulk-family", "--large-product", "268435456" });
        return options;
    }());
    static const bool unthrottled = (server.setPathThrottles (nlohmann::json::object()), true);
    juce::ignoreUnused (unthrottled);
    return server;
}

/** A stand-in whose bulk account owns one family of `products` products (and the demo's
    accounts beside it), served without the fixture's throttle; one per size for the run. */
inline Kest::Test::StandinServer& bulkServer (int products)
{
    static std::map<int, std::unique_ptr<Kest::Test::StandinServer>> servers;
    auto& server = servers[products];
    if (server == nullptr)
    {
        Kest::Test::StandinOptions options;
        const auto dir = Kest::Test::StandinServer::extendedDemoFixtures().parent_path() / ("standin-bulk-" + std::to_string (products));
        options.fixturesDir = Kest::Test::StandinServer::generateDemo (dir, { "--small", "--bulk-family", std::to_string (products) });
        server = std::make_unique<Kest::Test::StandinServer> (options);
        server->setPathThrottles (nlohmann::json::object());
    }
    return *server;
}

/** A stand-in whose families account owns the demo account's products and `families` more
    families of one product each, served without the fixture's throttle; one per size for the run. */
inline Kest::Test::StandinServer& familiesServer (int families)
{
    static std::map<int, std::unique_ptr<Kest::Test::StandinServer>> servers;
    auto& server = servers[families];
    if (server == nullptr)
    {
        Kest::Test::StandinOptions options;
        const auto dir = Kest::Test::StandinServer::extendedDemoFixtures().parent_path() / ("standin-families-" + std::to_string (families));
        options.fixturesDir = Kest::Test::StandinServer::generateDemo (dir, { "--small", "--many-families", std::to_string (families) });
        server = std::make_unique<Kest::Test::StandinServer> (options);
        server->setPathThrottles (nlohmann::json::object());
    }
    return *server;
}

/** Runs xdotool with these arguments and waits for it (at most `timeoutMs`); true when it
    succeeded. */
inline bool xdotool (const juce::StringArray& arguments, int timeoutMs = 10000)
{
    Kest::Platform::ChildProcess tool;
    Kest::Platform::ChildProcess::Options options;
    options.discardOutput = true;
    auto argv = arguments;
    argv.insert (0, "xdotool");
    return tool.start (argv, options) && tool.waitForExit (timeoutMs) == 0;
}

/** Pumps the message loop until `done` or `maxMs` passed. */
inline bool pumpUntil (const std::function<bool()>& done, int maxMs)
{
    for (int waited = 0; waited < maxMs && ! done(); waited += 5)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    return done();
}

/** One user's folders, signed in to an account with the licence accepted and `family` chosen. */
class ProgramInstallation
{
public:
    ProgramInstallation (Kest::Test::StandinServer& s, const Kest::Test::Demo::Account& account, const juce::String& family)
        : server (s)
    {
        // The sign-in a user made on an earlier start: its cookies in the data folder.
        Kest::setTrustedCaFile (juce::File (server.caFile()));
        {
            Kest::ServerLogin login (app.dataFolder(), "zubit", juce::String (server.baseUrl()));
            std::optional<bool> ok;
            login.loginWithCredentials (account.username, account.password, {}, [&] (auto result) { ok = result.ok; });
            signedIn = pumpUntil ([&] { return ok.has_value(); }, 30000) && *ok;
        }
        Kest::setTrustedCaFile ({});

        Kest::JsonFile settings (app.dataFolder().getChildFile ("settings.json"));
        Kest::setValueAtPointer (settings.root, "/eula_version", MainComponent::getEulaVersion());
        Kest::setValueAtPointer (settings.root, "/ui/selectedFamily", family);
        settings.save();
    }

    /** Starts the program and waits for its main window; false when it did not show. */
    bool start() { return startOrSayWhy().isEmpty(); }

    /** Starts the program and waits for its main window: nothing when it shows, otherwise why
        it did not (an earlier run still going, the program ending before its window showed, or
        the window not showing in time). */
    juce::String startOrSayWhy (int windowTimeoutMs = 60000)
    {
        if (app.isRunning())
            return "an earlier run of the program still runs";
        if (! app.start())
            return "the program could not be started";
        if (app.waitForWindow (windowTimeoutMs))
            return {};
        if (const auto code = app.waitForExit (0))
            return "the program ended (exit code " + juce::String (*code) + ") before its window showed";
        return "its window did not show within " + juce::String (windowTimeoutMs / 1000) + " s";
    }

    /** Ends the program as the system does at log-out (SIGTERM) and waits for it; false when
        it did not end within `timeoutMs` (it is then killed, so the next start finds it gone). */
    bool stop (int timeoutMs = 30000)
    {
        if (! app.isRunning())
            return true;
        app.signal (SIGTERM);
        if (app.waitForExit (timeoutMs).has_value())
            return true;
        app.signal (SIGKILL);
        app.waitForExit (10000);
        return false;
    }

    /** Waits until nothing in the window changes for `quietMs`; false after `timeoutMs`. */
    bool waitUntilSettled (int quietMs = 1500, int timeoutMs = 60000)
    {
        auto last = app.screenshot ("bench-settling");
        const auto start = juce::Time::getMillisecondCounterHiRes();
        auto quietSince = start;
        while (juce::Time::getMillisecondCounterHiRes() - start < timeoutMs)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (250));
            auto now = app.screenshot ("bench-settling");
            if (Kest::Test::E2E::changedPixels (last, now, now.getBounds()) > 0)
                quietSince = juce::Time::getMillisecondCounterHiRes();
            else if (juce::Time::getMillisecondCounterHiRes() - quietSince >= quietMs)
                return true;
            last = now;
        }
        return false;
    }

    Kest::Test::StandinServer& server;
    Kest::Test::ScratchFolder root { "kest-bench-program" };
    Kest::Test::AppDriver app { root.file(), server };
    bool signedIn = false;
};
/** A size line of the process's /proc status ("VmRSS:", "VmHWM:") in MiB; -1 when it is gone. */
inline double statusMiB (int pid, const char* key)
{
    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString()))
        if (line.startsWith (key))
            return (double) line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue() / 1024.0;
    return -1;
}

/** Waits until the program's start-up work is done, as far as can be seen from outside: its
    window still for a while, and then its processor time (every thread's: the icon makers, the
    far cards asked for after the first ones and the products' quick verifications) growing by
    less than `idlePercent` of one core over each of `quietMs`. False after `timeoutMs`. */
inline bool waitUntilIdle (ProgramInstallation& installation, int quietMs, int timeoutMs, double idlePercent = 2.0)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto elapsed = [&] { return (int) (juce::Time::getMillisecondCounterHiRes() - start); };
    if (! installation.waitUntilSettled (1500, timeoutMs))
        return false;
    const int pid = installation.app.pid();
    constexpr int stepMs = 250;
    auto last = ProcessSnapshot::of (pid).cpuSeconds;
    int quietFor = 0;
    while (elapsed() < timeoutMs)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (stepMs));
        const auto now = ProcessSnapshot::of (pid).cpuSeconds;
        if (now < 0)
            return false; // gone
        quietFor = (now - last) * 1000.0 * 100.0 / stepMs < idlePercent ? quietFor + stepMs : 0;
        last = now;
        if (quietFor >= quietMs)
            return true;
    }
    return false;
}
} // namespace Kest::Bench
