// The main window's way from its start to a loaded catalogue, against the stand-in: the program
// update offered at start, the licence agreement, the silent and the interactive sign-in, the
// sign-out, and the update that a download batch finds.
#include "tests/app/ShellTestSupport.h"

#include "modules/core/Logging.h"
#include "modules/core/Version.h"
#include "products/DownloadJob.h"
#include "tests/support/DemoCatalogue.h"
#include "tests/support/PostedMessages.h"
#include "tests/support/ProgramServer.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/UpdateOffers.h"

#include <atomic>

using namespace Kest::Test;

namespace
{
const std::string checkPath = "/update/" + std::string (Kest::programVersion) + "/";

// An account of the stand-in whose password passes the sign-in dialog's own checks.
const juce::String accountName = "kim@example.org";
const juce::String accountPassword = "correct horse battery";

class StartUpFlow : public ShellFixtureOn<ProgramServerSuite>
{
protected:
    static void SetUpTestSuite()
    {
        // The demo fixture, with one more account that the free catalogue belongs to.
        auto writer = newFixtures ("kest-startup-flow");
        const juce::File folder (juce::String (writer.dir().string()));
        ASSERT_TRUE (juce::File (juce::String (StandinServer::demoFixtures().string())).copyDirectoryTo (folder));
        auto users = nlohmann::json::parse (folder.getChildFile ("users.json").loadFileAsString().toStdString());
        users.push_back ({ { "username", accountName.toStdString() }, { "password", accountPassword.toStdString() },
                           { "firstname", "Kim" }, { "fullname", "Kim Tran" }, { "avatar", "avatars/demo.png" },
                           { "catalogue", "catalogue-free.json" } });
        folder.getChildFile ("users.json").replaceWithText (users.dump (2));
        startForProgram (writer.dir());
    }

    void SetUp() override
    {
        ShellFixtureOn<ProgramServerSuite>::SetUp();
        for (const char* name : { "credentials_zubit.json", "cookies_zubit.json", "avatar.png" })
            dataFolder.getChildFile (name).deleteFile();
        AutoUpdater::getInstallerFile().deleteRecursively();
        server().offerNoUpdate();
        startsSignInChain = true;
    }

    void TearDown() override
    {
        ShellFixtureOn<ProgramServerSuite>::TearDown();
        AutoUpdater::getInstallerFile().deleteRecursively();
    }

    /** Settings in which the built-in licence agreement is accepted. */
    static juce::String accepted() { return "{\"eula_version\": " + juce::String (MainComponent::getEulaVersion()) + "}"; }

    /** Opens the window; its quits are counted rather than done. */
    void start (const juce::String& settingsText)
    {
        openWindow (settingsText);
        main().requestQuit = [this] { ++quits; };
    }

    /** True once the shared dialog shows a request with that title. */
    bool dialogTitled (const juce::String& title, int timeoutMs = 10000)
    {
        return pumpUntil ([&] { return dialog().isShowing() && dialog().title == title; }, timeoutMs);
    }

    void press (int button) { Mouse::click (dialog().dialogButtons[button], Mouse::centre (dialog().dialogButtons[button])); }

    Kest::ModalLogin& login() { return main().loginDialog; }
    bool loginShown (int timeoutMs = 10000) { return pumpUntil ([this] { return login().isShowing(); }, timeoutMs); }

    /** Signs in through the dialog that shows. */
    void signIn (const juce::String& password)
    {
        login().email.editor.setText (accountName, juce::sendNotification);
        login().password.editor.setText (password, juce::sendNotification);
        Mouse::click (login().submitButton, Mouse::centre (login().submitButton));
    }

    static bool logged (const juce::String& start)
    {
        for (const auto& entry : Kest::Logging::getInstance()->getEntries())
            if (entry.text.startsWith (start))
                return true;
        return false;
    }

    bool catalogueLoaded() { return pumpUntil ([this] { return ! manager().getFamilies().empty(); }, 20000); }

    int storedEulaVersion()
    {
        return (int) juce::JSON::parse (settingsFile().loadFileAsString()).getProperty ("eula_version", 0);
    }

    /** The demo installer's runs ("<name>\t<arguments>"), once one has written its line. */
    juce::StringArray installerRuns (int waitMs)
    {
        // The installer's shell makes the file before it writes the line: wait for a whole line.
        pumpUntil ([&] { return runLog.loadFileAsString().endsWith ("\n"); }, waitMs);
        return juce::StringArray::fromLines (runLog.loadFileAsString().trimEnd());
    }

    ScratchFolder scratch { "kest-startup-flow-runs" };
    juce::File runLog = scratch / "installer-runs.log";
    ScopedEnvironment logVariable { "KEST_INSTALLER_LOG", runLog.getFullPathName() };
    std::atomic<int> quits { 0 };
};
} // namespace

//==============================================================================
// The licence agreement: asked on the first start, again after Proceed without the tick, stored
// once accepted; a changed text asks again, and Decline quits.
TEST_F (StartUpFlow, LicenceAgreementIsAskedUntilAcceptedAndStoredOnce)
{
    start ("{}");
    ASSERT_TRUE (dialogTitled ("EULA")) << "no \"/eula_version\": the licence after the update check";
    EXPECT_EQ (server().requestCount (checkPath), 1);
    EXPECT_EQ (dialog().buttonTexts, juce::StringArray ({ "Decline", "Proceed" }));
    EXPECT_EQ (dialog().getExtraComponents().getFirst(), &main().markdownViewer);
    EXPECT_EQ (dialog().getExtraComponents().getLast(), &main().eulaCheckBox);
    EXPECT_EQ (main().markdownViewer.getTitle(), "End User License Agreement");
    EXPECT_EQ (main().markdownViewer.getWidth(), main().getWidth() - 400);
    EXPECT_EQ (main().markdownViewer.content.markdown, MainComponent::getEulaText());
    EXPECT_EQ (main().eulaCheckBox.getButtonText(), "I accept the terms in the License Agreement");
    EXPECT_FALSE (main().eulaCheckBox.getToggleState());
    EXPECT_TRUE (MainComponent::getEulaText().endsWith ("Thank you for using Kest Zubit.\n")) << "read whole, and no further";

    // Proceed without the tick: the notice, then the licence again, unticked.
    press (1);
    ASSERT_TRUE (dialogTitled ("EULA"));
    EXPECT_EQ (dialog().message, "You must accept the EULA to continue");
    EXPECT_TRUE (dialog().getExtraComponents().isEmpty());
    press (0);
    // The licence comes back once the notice has gone: seconds on a loaded machine.
    ASSERT_TRUE (pumpUntil ([&] { return dialog().isShowing() && dialog().buttonTexts.size() == 2; }, 20000));
    EXPECT_FALSE (main().eulaCheckBox.getToggleState());
    EXPECT_EQ (storedEulaVersion(), 0);

    // Ticked: stored and saved, then the sign-in (no cookies) and a second update check.
    Mouse::click (main().eulaCheckBox, Mouse::centre (main().eulaCheckBox));
    ASSERT_TRUE (main().eulaCheckBox.getToggleState());
    press (1);
    EXPECT_EQ (storedEulaVersion(), MainComponent::getEulaVersion());
    EXPECT_TRUE (loginShown());
    EXPECT_TRUE (pumpUntil ([] { return server().requestCount (checkPath) == 2; }));
    EXPECT_TRUE (dialog().getExtraComponents().isEmpty()) << "the licence's components are given back";
    EXPECT_EQ (quits, 0);
    closeWindow();

    // Accepted: no question. A changed text (another hash) asks again; Decline quits.
    start (accepted());
    EXPECT_TRUE (loginShown());
    EXPECT_FALSE (dialog().isShowing());
    closeWindow();

    start ("{\"eula_version\": " + juce::String (MainComponent::getEulaVersion() + 1) + "}");
    ASSERT_TRUE (dialogTitled ("EULA"));
    press (0);
    EXPECT_EQ (quits, 1);
    EXPECT_FALSE (login().isShowing());
}

//==============================================================================
// An offered update cannot be declined: "Continue" runs the installer and asks to quit.
TEST_F (StartUpFlow, OfferedUpdateRunsTheInstallerAndQuits)
{
    server().offerUpdate ("3.2.0", Demo::installer);
    start (accepted());
    ASSERT_TRUE (dialogTitled ("Update"));
    EXPECT_EQ (dialog().message, "Kest Zubit will now update to version 3.2.0");
    EXPECT_EQ (dialog().buttonTexts, juce::StringArray ({ "Continue" }));

    press (0);
    ASSERT_TRUE (dialogTitled ("Update"));
    EXPECT_EQ (dialog().message, "Updating to version 3.2.0...");
    EXPECT_EQ (installerRuns (20000), juce::StringArray ({ "Kest Zubit 3.2.0\t/VERYSILENT" }));
    EXPECT_TRUE (pumpUntil ([this] { return quits == 1; }));
    ASSERT_TRUE (runPostedMessages());
    EXPECT_FALSE (login().isShowing()) << "no sign-in while the program quits into its installer";
}

// An installer that cannot be had starts nothing and does not quit; after the error the
// program goes on to the sign-in.
TEST_F (StartUpFlow, FailedInstallerDownloadGoesOnToTheSignIn)
{
    struct Case
    {
        const char* what;
        std::function<void()> offer;
    };
    const Case cases[] = {
        { "not found (404)", [] { server().offerUpdate ("3.2.0", "/installers/no-such-setup.sh"); } },
        { "server error (500)",
          [] {
              server().offerUpdate ("3.2.0", Demo::installer);
              server().setFault (Demo::installer, { { "status", 500 }, { "body", "#!/bin/sh\necho 500 >> \"$KEST_INSTALLER_LOG\"\n" } });
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        server().reset();
        c.offer();
        start (accepted());

        ASSERT_TRUE (dialogTitled ("Update"));
        press (0);
        ASSERT_TRUE (dialogTitled ("Error", 20000));
        EXPECT_EQ (dialog().message, "Update has failed to download");
        EXPECT_FALSE (login().isShowing());
        press (0);
        EXPECT_TRUE (loginShown()) << "OK goes on to the sign-in";

        EXPECT_FALSE (runLog.exists());
        EXPECT_FALSE (AutoUpdater::getInstallerFile().exists());
        EXPECT_EQ (quits, 0);
        closeWindow();
    }
}

// An offer whose installer address is not https:// is refused when it is read: it is logged and
// never announced, nothing is fetched, and the start goes on to the sign-in.
TEST_F (StartUpFlow, AnOfferThatIsNotHttpsIsNeverAnnounced)
{
    for (const auto& c : updateOffersNotOverHttps (server(), scratch.file()))
    {
        SCOPED_TRACE (c.what);
        server().reset();
        c.offer();
        juce::StringArray titles;
        start (accepted());

        // The sign-in follows the check's answer: by then an offer would have been announced.
        ASSERT_TRUE (pumpUntil ([&]
        {
            if (dialog().isShowing())
                titles.addIfNotAlreadyThere (dialog().title);
            return login().isShowing() || titles.contains ("Update");
        }, 20000));
        EXPECT_FALSE (titles.contains ("Update")) << titles.joinIntoString (", ");
        EXPECT_TRUE (logged ("Update refused: the installer address is not https"));
        EXPECT_EQ (server().requestCount (Demo::installer), 0);
        EXPECT_FALSE (runLog.exists());
        EXPECT_FALSE (AutoUpdater::getInstallerFile().exists());
        EXPECT_EQ (quits, 0);
        closeWindow();
    }
}

// An installer that arrived but cannot be started here (a Windows program) is reported as a failed
// start, not as a failed download; OK goes on to the sign-in.
TEST_F (StartUpFlow, InstallerThatCannotStartSaysSo)
{
    server().offerUpdate ("3.2.0", Demo::installer);
    server().setFault (Demo::installer, { { "status", 200 }, { "body", "MZ a Windows installer" } });
    start (accepted());
    ASSERT_TRUE (dialogTitled ("Update"));
    press (0);
    ASSERT_TRUE (dialogTitled ("Error", 20000));
    EXPECT_EQ (dialog().message, "Update has failed to start");
    press (0);
    EXPECT_TRUE (loginShown());
    EXPECT_FALSE (AutoUpdater::getInstallerFile().exists());
    EXPECT_EQ (quits, 0);
}

// A quit while a slow installer download runs: the window goes at once, its transfer ended
// rather than killed, and nothing is installed.
TEST_F (StartUpFlow, QuitDuringAThrottledInstallerDownload)
{
    server().offerUpdate ("3.2.0", Demo::installer);
    server().setPathThrottles ({ { "/installers/*", 10 } });
    start (accepted());
    ASSERT_TRUE (dialogTitled ("Update"));
    press (0);
    ASSERT_TRUE (pumpUntil ([] { return server().requestCount (Demo::installer) == 1; }));
    pumpMessages (300);

    closeWindow();
    ASSERT_TRUE (runPostedMessages()); // the transfer ended with the window
    EXPECT_FALSE (runLog.exists());
    EXPECT_FALSE (AutoUpdater::getInstallerFile().exists());
    EXPECT_EQ (quits, 0);

    // The network layer serves the next start as usual.
    server().setPathThrottles ({});
    server().offerNoUpdate();
    start (accepted());
    EXPECT_TRUE (loginShown());
}

// Closing the window while a download batch's self-update fetches its installer slowly: the
// blocking fetch on the download pool ends as its job is told to stop, so the window goes within
// a second or two and no pool thread is killed inside the network library.
TEST_F (StartUpFlow, ClosingDuringAThrottledBatchSelfUpdateDownload)
{
    struct FrameworkLog : public juce::Logger
    {
        void logMessage (const juce::String& message) override
        {
            const juce::ScopedLock lock (guard);
            lines.add (message);
        }
        juce::CriticalSection guard;
        juce::StringArray lines;
    } frameworkLog;
    juce::Logger::setCurrentLogger (&frameworkLog);
    const juce::ScopeGuard restoreLogger { [] { juce::Logger::setCurrentLogger (nullptr); } };

    start (accepted());
    ASSERT_TRUE (loginShown());
    server().offerUpdate ("3.2.0", Demo::installer);
    server().setPathThrottles ({ { "/installers/*", 10 } });
    manager().downloadPool.addJob (new ProductManager::UpdateZubitJob (manager()), true);
    ASSERT_TRUE (pumpUntil ([] { return server().requestCount (Demo::installer) == 1; }, 20000));
    pumpMessages (300);

    const auto closing = juce::Time::getMillisecondCounterHiRes();
    closeWindow();
    const auto closeMs = juce::Time::getMillisecondCounterHiRes() - closing;

    // The stop is immediate; a fetch that ignored it held the window for every pool's 5 s wait.
    EXPECT_LT (closeMs, 4000.0);
    {
        const juce::ScopedLock lock (frameworkLog.guard);
        for (const auto& line : frameworkLog.lines)
            EXPECT_FALSE (line.contains ("killing thread by force")) << line;
    }
    EXPECT_FALSE (runLog.exists());
    EXPECT_FALSE (AutoUpdater::getInstallerFile().exists());
    EXPECT_EQ (quits, 0);
}

//==============================================================================
// No cookies: the dialog with the last user name. A wrong password shows the server's text and
// empties the password; the right one loads the catalogue and the account picture.
TEST_F (StartUpFlow, SignInThroughTheDialog)
{
    dataFolder.getChildFile ("credentials_zubit.json").replaceWithText ("{\"username\": \"" + accountName + "\"}");
    start (accepted());
    ASSERT_TRUE (loginShown());
    EXPECT_EQ (server().requestCount ("/login/zubit/"), 0) << "no cookies: no silent sign-in";
    EXPECT_EQ (login().email.editor.getText(), accountName);
    EXPECT_EQ (login().password.editor.getText(), "");

    // Asked again while it shows (as after the licence): what was typed stays.
    login().password.editor.setText ("typed so far", juce::sendNotification);
    main().sendActionMessage ("show_login");
    ASSERT_TRUE (Kest::Test::runPostedMessages());
    EXPECT_EQ (login().password.editor.getText(), "typed so far");

    signIn ("not the password");
    ASSERT_TRUE (pumpUntil ([this] { return login().isEnabled() && login().errorBox.isVisible(); }, 10000));
    EXPECT_EQ (login().errorBox.text, Demo::wrongPasswordMessage);
    EXPECT_EQ (login().password.editor.getText(), "");
    EXPECT_TRUE (login().isShowing());
    EXPECT_TRUE (manager().getFamilies().empty()) << "no catalogue is requested";

    signIn (accountPassword);
    ASSERT_TRUE (catalogueLoaded());
    EXPECT_TRUE (pumpUntil ([this] { return ! login().isShowing(); }));
    EXPECT_EQ (server().requestCount ("/products/owned/"), 1);
    EXPECT_TRUE (main().avatar.images[0].isValid()) << "the account picture the sign-in delivered";
    EXPECT_EQ (main().avatar.getTooltip(), "Kest account\n#" + accountName + "\n#" + juce::SystemStats::getComputerName());
}

// A server that cannot be reached: the request's failure in the error box, and the dialog can be
// used again at once. A failure without a text names the server.
TEST_F (StartUpFlow, SignInWithTheServerDown)
{
    start (accepted());
    ASSERT_TRUE (loginShown());
    server().setOffline (true);
    signIn (accountPassword);
    ASSERT_TRUE (pumpUntil ([this] { return login().isEnabled() && login().errorBox.isVisible(); }, 20000));
    EXPECT_NE (login().errorBox.text, "");
    EXPECT_EQ (login().password.editor.getText(), "");

    server().setOffline (false);
    signIn (accountPassword);
    EXPECT_TRUE (catalogueLoaded());
    EXPECT_EQ (MainComponent::getSignInFailureText ({}), "Unable to connect to localhost");
    EXPECT_EQ (MainComponent::getSignInFailureText ("Your session has expired."), "Your session has expired.");
}

// Stored cookies sign in silently; a refused session falls back to the dialog.
TEST_F (StartUpFlow, StoredCookiesSignInSilently)
{
    start (accepted());
    ASSERT_TRUE (loginShown());
    signIn (accountPassword);
    ASSERT_TRUE (catalogueLoaded());
    closeWindow();

    start (accepted());
    ASSERT_TRUE (catalogueLoaded());
    EXPECT_EQ (server().requestCount ("/login/zubit/"), 2);
    EXPECT_FALSE (login().isShowing());
    closeWindow();

    server().revokeSessions();
    start (accepted());
    ASSERT_TRUE (loginShown());
    EXPECT_EQ (login().email.editor.getText(), accountName);
    EXPECT_TRUE (manager().getFamilies().empty());
}

// Signing out forgets the session at once, with the server up and down; "Login again" shows the
// dialog, "Exit" quits.
TEST_F (StartUpFlow, LogoutForgetsTheSessionWhetherOrNotTheServerAnswers)
{
    for (const bool serverDown : { false, true })
    {
        SCOPED_TRACE (serverDown ? "server down" : "server up");
        start (accepted());
        ASSERT_TRUE (loginShown());
        signIn (accountPassword);
        ASSERT_TRUE (catalogueLoaded());
        ASSERT_TRUE (dataFolder.getChildFile ("cookies_zubit.json").existsAsFile());

        server().setOffline (serverDown);
        const int logoutsBefore = server().requestCount ("/logout/");
        main().sendActionMessage ("logout");
        ASSERT_TRUE (dialogTitled ("Logout"));
        EXPECT_EQ (dialog().message, "Logout successful.");
        EXPECT_EQ (dialog().buttonTexts, juce::StringArray ({ "Login again", "Exit" }));
        EXPECT_FALSE (dataFolder.getChildFile ("cookies_zubit.json").exists());
        EXPECT_FALSE (dataFolder.getChildFile ("credentials_zubit.json").exists());
        EXPECT_EQ (main().serverLogin.getCookieHeader(), "");
        if (serverDown)
            EXPECT_TRUE (pumpUntil ([&] { return logged ("Sign-out request failed: "); }, 20000));
        else
            EXPECT_TRUE (pumpUntil ([&] { return server().requestCount ("/logout/") == logoutsBefore + 1; }));

        press (0);
        ASSERT_TRUE (loginShown());
        EXPECT_EQ (login().email.editor.getText(), accountName);
        server().setOffline (false);
        closeWindow();
    }

    // The next start knows no session.
    start (accepted());
    ASSERT_TRUE (loginShown());
    main().sendActionMessage ("logout");
    ASSERT_TRUE (dialogTitled ("Logout"));
    press (1);
    EXPECT_EQ (quits, 1);
}

// The loading screen stands in for the selected family until its area exists; each time it goes,
// the start-up time is logged. An account without products reads so, without the spinner.
TEST_F (StartUpFlow, LoadingScreenStandsInUntilTheCatalogueArrives)
{
    start (accepted());
    ASSERT_TRUE (loginShown());
    auto& loading = main().loadingScreen;
    main().selectSection (0);
    EXPECT_TRUE (loading.isVisible());
    EXPECT_EQ (loading.getText(), "Updating product catalog...");
    EXPECT_TRUE (loading.spinner.isVisible());
    EXPECT_EQ (loading.getBounds(), MainComponent::getContentArea (main().getLocalBounds()));
    EXPECT_EQ (main().avatar.getBounds(), juce::Rectangle<int> (main().getWidth() - 105, 21, 49, 49));

    const auto logged = Kest::Logging::getInstance()->getEntries().size();
    signIn (accountPassword);
    ASSERT_TRUE (catalogueLoaded());
    main().selectSection (0);
    EXPECT_FALSE (loading.isVisible());
    EXPECT_TRUE (main().contentAreas[0]->isVisible());

    int startUpLines = 0;
    const auto entries = Kest::Logging::getInstance()->getEntries();
    for (int i = logged; i < entries.size(); ++i)
        startUpLines += entries[i].text.startsWith ("Start up time: ") && entries[i].level == Kest::LogLevel::info ? 1 : 0;
    EXPECT_EQ (startUpLines, 1);

    manager().families.clear();
    manager().noFamilies = true;
    main().productsChanged();
    main().selectSection (0);
    EXPECT_TRUE (loading.isVisible());
    EXPECT_EQ (loading.getText(), "There are no products in your account.");
    EXPECT_FALSE (loading.spinner.isVisible());
    EXPECT_TRUE (main().avatar.isVisible());
}

//==============================================================================
// A catalogue request that fails after the sign-in says so where the loading line was, with the
// reason and "Try again"; a reload that fails keeps the catalogue on screen and tells the user.
TEST_F (StartUpFlow, FailedCatalogueRequestSaysSoAndCanBeTriedAgain)
{
    const std::string cataloguePath = "/products/owned/";
    struct Case
    {
        const char* what;
        nlohmann::json fault;
        const char* reason;
    };
    const Case cases[] = {
        { "server error (500)", { { "status", 500 } }, "The server answered with error 500." },
        { "unavailable (503)", { { "status", 503 } }, "The server answered with error 503." },
        { "cut off", { { "truncate", 10 } }, "The server's reply was cut off." },
        { "no connection", { { "reset", true }, { "scope", "connection" } }, "The server could not be reached." },
        { "not a catalogue", { { "status", 200 }, { "body", "<html>maintenance</html>" } }, ProductManager::unreadableCatalogueReason },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        server().reset();
        server().offerNoUpdate();
        start (accepted());
        ASSERT_TRUE (loginShown());
        auto& loading = main().loadingScreen;

        server().setFault (cataloguePath, c.fault);
        signIn (accountPassword);
        ASSERT_TRUE (pumpUntil ([&] { return loading.showsFailure(); }, 30000));
        main().selectSection (0);
        EXPECT_TRUE (loading.isVisible());
        EXPECT_EQ (loading.getText(), juce::String (GUI_LoadingScreen::failedText) + "\n" + c.reason);
        EXPECT_FALSE (loading.spinner.isVisible());
        ASSERT_TRUE (loading.retryButton.isShowing());

        server().setFaults (cataloguePath, nlohmann::json::array());
        Mouse::click (loading.retryButton, Mouse::centre (loading.retryButton));
        EXPECT_FALSE (loading.showsFailure());
        ASSERT_TRUE (catalogueLoaded());
        main().selectSection (0);
        EXPECT_FALSE (loading.isVisible());
        closeWindow();
        for (const char* name : { "credentials_zubit.json", "cookies_zubit.json" })
            dataFolder.getChildFile (name).deleteFile(); // the next case signs in through the dialog again
    }

    // A reload over the catalogue on screen.
    server().reset();
    server().offerNoUpdate();
    start (accepted());
    ASSERT_TRUE (loginShown());
    signIn (accountPassword);
    ASSERT_TRUE (catalogueLoaded());
    const auto families = manager().getFamilies();
    main().selectSection (0);
    ASSERT_NE (main().contentAreas[0], nullptr);

    server().setFault (cataloguePath, { { "status", 503 } });
    const auto requests = server().requestCount (cataloguePath);
    main().sendActionMessage ("load_data");
    ASSERT_TRUE (dialogTitled ("Error", 30000));
    EXPECT_GT (server().requestCount (cataloguePath), requests);
    EXPECT_EQ (dialog().message, "The product catalog could not be updated. The server answered with error 503.\n\n"
                                 "The products shown are those of the last update.");
    EXPECT_EQ (dialog().buttonTexts, juce::StringArray ({ "OK", "Try again" }));
    EXPECT_EQ (manager().getFamilies(), families) << "the catalogue shown stays";
    ASSERT_NE (main().contentAreas[0], nullptr);
    EXPECT_TRUE (main().contentAreas[0]->isVisible());
    EXPECT_FALSE (main().loadingScreen.isVisible());
    press (0);
}

//==============================================================================
// The update that a download batch finds (its first job checks) is announced to the user before
// the installer runs; one that cannot be installed is reported, and the downloads go on.
TEST_F (StartUpFlow, DownloadBatchUpdateIsShownToTheUser)
{
    start (accepted());
    ASSERT_TRUE (loginShown());

    server().offerUpdate ("3.2.0", Demo::installer);
    manager().downloadPool.addJob (new ProductManager::UpdateZubitJob (manager()), true);
    ASSERT_TRUE (dialogTitled ("Error", 20000));
    EXPECT_EQ (dialog().message, "Kest Zubit is out of date and will now update.");
    EXPECT_EQ (installerRuns (20000), juce::StringArray ({ "Kest Zubit 3.2.0\t/VERYSILENT" }));
    EXPECT_TRUE (pumpUntil ([this] { return quits == 1; }));
    press (0);

    runLog.deleteFile();
    server().offerUpdate ("3.2.0", "/installers/no-such-setup.sh");
    manager().downloadPool.addJob (new ProductManager::UpdateZubitJob (manager()), true);
    ASSERT_TRUE (pumpUntil ([this] { return dialog().isShowing() && dialog().message == ProductManager::selfUpdateDownloadFailedMessage; }, 20000));
    EXPECT_FALSE (runLog.exists());
    EXPECT_EQ (quits, 1);
}
