// The self-update as the main component uses it, against the stand-in with the demo installers:
// answers on the message thread, the installer run and the quit asked for, every failure
// starting nothing and quitting nothing, and a quit while the installer still downloads.
#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include "app/AutoUpdater.h"
#include "modules/core/Logging.h"
#include "modules/core/SystemUtilities.h"
#include "modules/core/Version.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/DemoCatalogue.h"
#include "tests/support/PeerEvents.h"
#include "tests/support/ProgramServer.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/UpdateOffers.h"

#include <memory>
#include <optional>

using namespace Kest::Test;

namespace
{
const std::string checkPath = "/update/" + std::string (Kest::programVersion) + "/";

class AsyncSelfUpdate : public ProgramServerSuite
{
protected:
    static void SetUpTestSuite() { startForProgram (StandinServer::extendedDemoFixtures()); }

    void SetUp() override
    {
        ProgramServerSuite::SetUp();
        AutoUpdater::getInstallerFile().deleteRecursively();
        updater->requestQuit = [this] { ++quitRequests; };
    }

    void TearDown() override { AutoUpdater::getInstallerFile().deleteRecursively(); }

    /** The version the asynchronous check reports. */
    juce::String check()
    {
        std::optional<juce::String> offered;
        updater->checkForUpdatesAsync ([&] (juce::String version) { offered = version; });
        EXPECT_TRUE (pumpUntil ([&] { return offered.has_value(); }, 30000));
        return offered.value_or ("(no answer)");
    }

    /** What the asynchronous install reports. */
    std::optional<AutoUpdater::Outcome> install()
    {
        std::optional<AutoUpdater::Outcome> outcome;
        updater->updateNowAsync ([&] (AutoUpdater::Outcome o) { outcome = o; });
        pumpUntil ([&] { return outcome.has_value(); }, 30000);
        return outcome;
    }

    /** The demo installers' lines ("<name>\t<arguments>"), once one has run. */
    juce::StringArray installerRuns (int waitMs = 5000)
    {
        // The installer's shell makes the file before it writes the line: wait for a whole line.
        pumpUntil ([&] { return runLog.loadFileAsString().endsWith ("\n"); }, waitMs);
        return juce::StringArray::fromLines (runLog.loadFileAsString().trimEnd());
    }

    /** Requests for any installer since the last reset. */
    static int installerRequests()
    {
        int count = 0;
        const auto counters = server().counters();
        for (const auto& [path, n] : counters["requests"].items())
            if (juce::String (path).startsWith ("/installers/"))
                count += n.get<int>();
        return count;
    }

    static int loggedCount (const juce::String& text, int level)
    {
        int count = 0;
        for (const auto& entry : Kest::Logging::getInstance()->getEntries())
            count += entry.text == text && entry.level == level ? 1 : 0;
        return count;
    }

    static bool logged (const juce::String& text, int level) { return loggedCount (text, level) > 0; }

    ScratchFolder scratch { "kest-async-update" };
    juce::File runLog = scratch / "installer-runs.log";
    ScopedEnvironment logVariable { "KEST_INSTALLER_LOG", runLog.getFullPathName() };
    std::unique_ptr<AutoUpdater> updater = std::make_unique<AutoUpdater>();
    int quitRequests = 0;
};
} // namespace

// The check's answer goes straight on to the install, as the flow does after "Update": the
// installer runs silently and the application is asked to quit.
TEST_F (AsyncSelfUpdate, OfferedUpdateRunsTheInstallerAndAsksToQuit)
{
    server().offerUpdate ("3.2.0", Demo::installer);

    std::optional<juce::String> offered;
    std::optional<AutoUpdater::Outcome> started;
    updater->checkForUpdatesAsync ([&] (juce::String version)
    {
        offered = version;
        updater->updateNowAsync ([&] (AutoUpdater::Outcome o) { started = o; });
    });
    ASSERT_TRUE (pumpUntil ([&] { return started.has_value(); }, 30000));

    EXPECT_EQ (offered, juce::String ("3.2.0"));
    EXPECT_EQ (updater->getInstallerUrl(), juce::String (server().url (Demo::installer)));
    EXPECT_EQ (*started, AutoUpdater::Outcome::started);
    EXPECT_EQ (installerRuns(), juce::StringArray ({ "Kest Zubit 3.2.0\t/VERYSILENT" }));
    EXPECT_EQ (quitRequests, 1);

    const auto sent = server().requests (checkPath);
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (juce::String (sent[0].value ("url", std::string())),
               juce::String (checkPath) + "?os=linux&os-version=" + getOSVersionString() + "&arch=x64");
    EXPECT_EQ (AutoUpdater::getCheckUrl().toString (true), juce::String (server().baseUrl()) + sent[0].value ("url", std::string()));
}

// The asynchronous check offers an update only with a version and an installer; the blocking one
// needs the installer alone. A reply that arrived replaces the installer address; a failed
// request leaves the last one.
TEST_F (AsyncSelfUpdate, CheckAnswersFollowTheReply)
{
    const auto offeredInstaller = server().url (Demo::installer);
    struct Case
    {
        const char* what;
        nlohmann::json reply; // null: the demo's offer, answered with a fault
        nlohmann::json fault;
        const char* asyncVersion;
        bool blockingFindsUpdate;
        bool keepsLastInstaller; // after the asynchronous check
    };
    const Case cases[] = {
        { "version and installer", { { "version", "3.2.0" }, { "url_linux", offeredInstaller } }, nullptr, "3.2.0", true, false },
        { "installer without version", { { "version", "" }, { "url_linux", offeredInstaller } }, nullptr, "", true, false },
        { "version without installer", { { "version", "3.2.0" } }, nullptr, "", false, false },
        { "installer not a text", { { "version", "3.2.0" }, { "url_linux", 5 } }, nullptr, "", false, false },
        { "only a Windows installer", { { "version", "3.2.0" }, { "url_win", offeredInstaller } }, nullptr, "", false, false },
        { "not JSON", "<html>update</html>", nullptr, "", false, false },
        { "JSON but no object", nlohmann::json::array ({ "3.2.0", offeredInstaller }), nullptr, "", false, false },
        { "server error", nullptr, { { "status", 500 } }, "", false, true },
        { "cut off", nullptr, { { "truncate", 5 } }, "", false, true },
        { "server down", nullptr, { { "reset", true } }, "", false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        server().reset();
        server().offerUpdate ("3.2.0", "/installers/earlier-setup.sh");
        ASSERT_EQ (check(), "3.2.0");
        const auto earlier = updater->getInstallerUrl();

        if (c.reply.is_null())
            server().setFault (checkPath, c.fault);
        else
            server().setUpdateReply (c.reply);

        EXPECT_EQ (check(), c.asyncVersion);
        if (c.keepsLastInstaller)
            EXPECT_EQ (updater->getInstallerUrl(), earlier);
        else
            EXPECT_NE (updater->getInstallerUrl(), earlier);

        EXPECT_EQ (updater->checkForUpdates(), c.blockingFindsUpdate);
    }
}

TEST_F (AsyncSelfUpdate, ASecondCheckReplacesOneNotYetAnswered)
{
    server().offerUpdate ("3.2.0", Demo::installer);
    server().setFaults (checkPath, nlohmann::json::array ({ { { "stall", 0 } }, nullptr }));

    int firstCalls = 0;
    std::optional<juce::String> second;
    updater->checkForUpdatesAsync ([&] (juce::String) { ++firstCalls; });
    ASSERT_TRUE (pumpUntil ([&] { return server().requestCount (checkPath) == 1; }));
    updater->checkForUpdatesAsync ([&] (juce::String version) { second = version; });
    ASSERT_TRUE (pumpUntil ([&] { return second.has_value(); }, 30000));
    ASSERT_TRUE (runPostedMessages()); // the first transfer ended when the second replaced it

    EXPECT_EQ (firstCalls, 0);
    EXPECT_EQ (second, juce::String ("3.2.0"));
}

// An installer that cannot be had whole from an https:// address is neither written nor
// started, the program does not quit, and the install reports failure.
TEST_F (AsyncSelfUpdate, InstallerThatCannotBeFetchedStartsNothing)
{
    struct Case
    {
        const char* what;
        std::function<void()> offer;
        bool reachesServer;
    };
    const Case cases[] = {
        { "not found (404)", [] { server().offerUpdate ("3.2.0", "/installers/no-such-setup.sh"); }, true },
        { "server error (500)",
          [] {
              server().offerUpdate();
              server().setFault (Demo::installer, { { "status", 500 }, { "body", "#!/bin/sh\necho 500 >> \"$KEST_INSTALLER_LOG\"\n" } });
          },
          true },
        { "empty body",
          [] {
              server().offerUpdate();
              server().setFault (Demo::installer, { { "status", 200 }, { "body", "" } });
          },
          true },
        { "cut off", [] { server().offerUpdate(); server().setFault (Demo::installer, { { "truncate", 40 } }); }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        server().reset();
        c.offer();

        ASSERT_EQ (check(), "3.2.0") << "the update is offered; only its installer fails";
        const auto childrenBefore = childProcesses();
        EXPECT_EQ (install(), AutoUpdater::Outcome::downloadFailed);
        EXPECT_EQ (installerRequests() > 0, c.reachesServer);

        // An installer started before the outcome came would still be this process's child, or
        // would have written its line.
        EXPECT_EQ (childProcesses(), childrenBefore) << "an installer runs";
        EXPECT_FALSE (runLog.exists());
        EXPECT_FALSE (AutoUpdater::getInstallerFile().exists());
        EXPECT_EQ (quitRequests, 0);
    }
}

// An offer whose installer address is not https:// is refused as it is read: logged, never
// announced, and the blocking check finds no update in it either. Nothing is fetched or run.
TEST_F (AsyncSelfUpdate, AnOfferThatIsNotHttpsIsRefusedWhenRead)
{
    for (const auto& c : updateOffersNotOverHttps (server(), scratch.file()))
    {
        SCOPED_TRACE (c.what);
        server().reset();
        c.offer();
        const auto refusals = loggedCount ("Update refused: the installer address is not https", Kest::LogLevel::error);

        EXPECT_EQ (check(), "") << "the offer is not announced";
        EXPECT_EQ (updater->getInstallerUrl(), "");
        EXPECT_EQ (loggedCount ("Update refused: the installer address is not https", Kest::LogLevel::error), refusals + 1);
        EXPECT_FALSE (updater->checkForUpdates());
        EXPECT_EQ (loggedCount ("Update refused: the installer address is not https", Kest::LogLevel::error), refusals + 2);

        EXPECT_EQ (installerRequests(), 0);
        EXPECT_FALSE (runLog.exists());
        EXPECT_FALSE (AutoUpdater::getInstallerFile().exists());
        EXPECT_EQ (quitRequests, 0);
    }
}

// An installer that arrived but cannot be written or started: nothing runs, no quit, and the
// install reports a failed start, not a failed download.
TEST_F (AsyncSelfUpdate, InstallerThatCannotBeWrittenOrStartedStartsNothing)
{
    server().offerUpdate();
    ASSERT_EQ (check(), "3.2.0");

    // A folder holding the installer's name: the new file cannot be renamed over it.
    const auto installer = AutoUpdater::getInstallerFile();
    ASSERT_TRUE (installer.getChildFile ("occupied").create().wasOk());
    EXPECT_EQ (install(), AutoUpdater::Outcome::startFailed);
    EXPECT_TRUE (logged ("Write failed: Kest Zubit Setup.exe", Kest::LogLevel::error));
    EXPECT_TRUE (installer.isDirectory());
    ASSERT_TRUE (installer.deleteRecursively());

    // Bytes that are no program: written, but the start fails.
    server().setFault (Demo::installer, { { "status", 200 }, { "body", "neither a script nor a program" } });
    EXPECT_EQ (install(), AutoUpdater::Outcome::startFailed);
    EXPECT_TRUE (installer.existsAsFile());
    ASSERT_TRUE (installer.deleteFile());

    // A Windows installer is never put in place to be started here.
    server().setFault (Demo::installer, { { "status", 200 }, { "body", "MZ a Windows installer" } });
    const auto childrenBefore = childProcesses();
    EXPECT_EQ (install(), AutoUpdater::Outcome::startFailed);
    EXPECT_FALSE (installer.exists());

    EXPECT_EQ (childProcesses(), childrenBefore) << "an installer runs";
    EXPECT_FALSE (runLog.exists());
    EXPECT_EQ (quitRequests, 0);
    for (const auto& leftover : installer.getParentDirectory().findChildFiles (juce::File::findFiles, false, ".installer-*"))
        ADD_FAILURE() << "left behind: " << leftover.getFullPathName();
}

// The application quits while the installer still downloads slowly: the updater goes at once,
// its transfer cancelled (never killed inside libcurl), nothing is installed, and the network
// layer serves the next request as usual.
TEST_F (AsyncSelfUpdate, QuitDuringASlowInstallerDownloadEndsItAtOnce)
{
    server().offerUpdate ("3.2.0", Demo::largeInstaller);
    server().setPathThrottles ({ { "/installers/*", 1000 } });
    ASSERT_EQ (check(), "3.2.0");

    bool reported = false;
    updater->updateNowAsync ([&] (AutoUpdater::Outcome) { reported = true; });
    ASSERT_TRUE (pumpUntil ([&] { return server().requestCount (Demo::largeInstaller) == 1; }));
    pumpMessages (300);
    updater.reset();

    ASSERT_TRUE (runPostedMessages()); // its transfer ended with it
    EXPECT_FALSE (reported);
    EXPECT_EQ (quitRequests, 0);
    EXPECT_FALSE (AutoUpdater::getInstallerFile().exists());
    EXPECT_FALSE (runLog.exists());

    updater = std::make_unique<AutoUpdater>();
    EXPECT_EQ (check(), "3.2.0");
}
