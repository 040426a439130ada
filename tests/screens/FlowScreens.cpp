// Screens of the start-up chain as the main window shows it against the stand-in: the licence
// agreement, the offered update, the sign-in dialog with the server's answer to a wrong
// password, and the first run's notice with its bar.
#include "tests/screens/Screens.h"

#include "app/MainComponent.h"
#include "app/MainWindow.h"
#include "tests/support/DemoCatalogue.h"
#include "tests/support/ProgramServer.h"
#include "views/LookAndFeel.h"

using namespace Kest::Test;

namespace
{
/** The main window started against a stand-in with the demo fixture, signed out. */
struct StartingWindow
{
    // The server is created, given its default offer and adjusted by `prepare` before the
    // ProgramServerScope and the window exist, so the window's start-up requests meet the final
    // offers. The files are also rewritten before the window is built, so it starts signed out
    // with exactly `settingsText`.
    StartingWindow (Kest::Screens::Context& context, const juce::String& settingsText, bool startsSignInChain,
                    const std::function<void (StandinServer&)>& prepare = {})
        : screen (context)
    {
        StandinOptions options;
        options.fixturesDir = StandinServer::demoFixtures();
        server = std::make_unique<StandinServer> (options);
        // No update is offered by default; `prepare` runs after this line and can replace the
        // offer, as flow_update_offered does.
        server->offerNoUpdate();
        if (prepare)
            prepare (*server);
        scope = std::make_unique<ProgramServerScope> (*server);

        // Deleting the stored credentials, cookies and avatar keeps a sign-in left behind by an
        // earlier screen in dataFolder from carrying over into this start.
        for (const char* name : { "credentials_zubit.json", "cookies_zubit.json", "avatar.png" })
            dataFolder.getChildFile (name).deleteFile();
        dataFolder.getChildFile ("settings.json").replaceWithText (settingsText);
        screen.setLookAndFeel (std::make_unique<GUI_LookAndFeel>());
        // The setter puts the previous value back when the constructor returns, so the flag only
        // affects what the window reads while it is being built here.
        const juce::ScopedValueSetter<bool> chain (MainComponent::startsSignInChain, startsSignInChain);
        window = std::make_unique<ZubitApplication::MainWindow> ("Kest Zubit 3.1.1", screen.lookAndFeel());
        window->toFront (true);
        // A no-op: whatever asks the main component to quit leaves the screens program running.
        main().requestQuit = [] {};
        screen.wait (500);
        Mouse::move (main(), { 600.0f, 700.0f }); // away from the window buttons
    }

    // Reverse order of dependence: the window goes while the scope and the server it talks to
    // still exist, then the scope, and the server last.
    ~StartingWindow()
    {
        window = nullptr;
        scope = nullptr;
        server = nullptr;
    }

    MainComponent& main() { return *window->getMainComponent(); }

    /** Waits until the shared dialog shows a request with that title. */
    void waitForDialog (const juce::String& title)
    {
        // Both checks are needed: the dialog is one shared component, so it can be showing an
        // earlier request under another title.
        pumpUntil ([&] { return main().dialog.isShowing() && main().dialog.title == title; }, 15000);
    }

    juce::Image grab()
    {
        // Grabs the display rather than snapshotting the component, so dialogs that open in
        // desktop windows of their own are in the picture.
        screen.wait (400);
        return screen.grabScreen (window->getScreenBounds());
    }

    // Same window position as flow_licence_agreement, plus eula_version set to the program's
    // current EULA version. That screen leaves eula_version out to get the licence dialog.
    static juce::String accepted() { return "{\"windowPos\": \"100 40 1121 900\", \"eula_version\": " + juce::String (MainComponent::getEulaVersion()) + "}"; }

    Kest::Screens::Context& screen;
    std::unique_ptr<StandinServer> server;
    std::unique_ptr<ProgramServerScope> scope;
    std::unique_ptr<ZubitApplication::MainWindow> window;
};
} // namespace

KEST_SCREEN (flow_licence_agreement)
{
    StartingWindow shell (screen, R"({"windowPos": "100 40 1121 900"})", true);
    shell.waitForDialog ("EULA");
    return shell.grab();
}

KEST_SCREEN (flow_update_offered)
{
    StartingWindow shell (screen, StartingWindow::accepted(), true, [] (StandinServer& server) { server.offerUpdate ("3.2.0", Demo::installer); });
    shell.waitForDialog ("Update");
    return shell.grab();
}

KEST_SCREEN (flow_sign_in_wrong_password)
{
    StartingWindow shell (screen, StartingWindow::accepted(), true);
    auto& login = shell.main().loginDialog;
    pumpUntil ([&] { return login.isShowing(); }, 15000);
    login.email.editor.setText (Demo::demoAccount.username, juce::sendNotification);
    login.password.editor.setText ("not the password", juce::sendNotification);
    Mouse::click (login.submitButton, Mouse::centre (login.submitButton));
    // The dialog enabled again with its error box visible means the server's answer to the wrong
    // password has arrived and been shown.
    pumpUntil ([&] { return login.isEnabled() && login.errorBox.isVisible(); }, 15000);
    // Moves the pointer off the submit button, so the grab shows it without hover.
    Mouse::move (shell.main(), { 600.0f, 860.0f });
    return shell.grab();
}

KEST_SCREEN (flow_first_run)
{
    StartingWindow shell (screen, StartingWindow::accepted(), false);
    // With startsSignInChain false, the notice comes only from these messages: start, then status
    // 0.4 for the bar.
    shell.main().sendActionMessage ("firstrun:start");
    shell.main().sendActionMessage ("firstrun:status:0.4");
    shell.waitForDialog ("First Run");
    auto image = shell.grab();
    // Ends the first run after the grab and pumps briefly, so the notice is closed before the
    // window is destroyed.
    shell.main().sendActionMessage ("firstrun:end");
    screen.wait (100);
    return image;
}
