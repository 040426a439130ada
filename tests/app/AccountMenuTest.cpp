// The account menu behind the avatar and what its entries open: the log window, the licensing
// texts, the program's version history (from the stand-in); and the content-drive check after
// a product-list rebuild.
#include "tests/app/ScreenTraces.h"
#include "tests/app/ShellTestSupport.h"

#include "app/VersionHistory.h"
#include "modules/Network/CurlManager.h"
#include "modules/core/JsonFile.h"
#include "modules/core/Logging.h"
#include "modules/core/LoggingWindow.h"
#include "modules/widgets/LogWindowAccess.h"
#include "modules/platform/Elevation.h"
#include "modules/widgets/dialogs/MarkdownViewerComponent.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/StandinServer.h"

#include <atomic>

using namespace Kest::Test;

namespace
{
// One menu item, reduced to what the tests compare; separators carry empty text.
struct MenuEntry
{
    juce::String text;
    bool enabled = true, ticked = false, separator = false;

    bool operator== (const MenuEntry& other) const
    {
        return text == other.text && enabled == other.enabled && ticked == other.ticked && separator == other.separator;
    }
};

// Used by gtest to print entries in failure messages; a separator prints as "----", and the flags
// are appended to an item's text.
void PrintTo (const MenuEntry& e, std::ostream* os)
{
    *os << (e.separator ? juce::String ("----") : e.text + (e.enabled ? "" : " (disabled)") + (e.ticked ? " (ticked)" : ""));
}

// The main window opened for each test, listening to the action messages the main component
// broadcasts, which entries such as "Log out" send.
class AccountMenu : public ShellFixture,
                    public juce::ActionListener
{
protected:
    // The window must be open before main() can take the listener.
    void SetUp() override
    {
        openWindow();
        main().addActionListener (this);
    }

    void TearDown() override
    {
        // A test that closed the window leaves no main component to detach from.
        if (window != nullptr)
            main().removeActionListener (this);
        // The log window belongs to the logging singleton, which outlives this fixture: hiding it
        // here keeps one test's shown window out of the next.
        if (auto* logWindow = Kest::Logging::getInstance()->getWindow ({}))
            logWindow->setVisible (false);
        // The base class runs last, after the listener is gone.
        ShellFixture::TearDown();
    }

    // Messages are kept in the order sent, which the tests compare.
    void actionListenerCallback (const juce::String& message) override { messages.add (message); }

    std::vector<MenuEntry> entries()
    {
        std::vector<MenuEntry> list;
        // A new menu on each call, so the ticks reflect the state at that moment.
        const auto menu = main().createAccountMenu();
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            list.push_back ({ item.isSeparator ? juce::String() : item.text, item.isEnabled, item.isTicked, item.isSeparator });
        }
        return list;
    }

    /** Runs the entry's action as choosing it does. */
    void choose (const juce::String& text)
    {
        // Builds the menu and calls the item's action directly, without a menu window, so neither
        // mouse nor focus is involved.
        const auto menu = main().createAccountMenu();
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            if (it.getItem().text == text)
            {
                // An item with id 0 would run here but never from a real menu, so the test fails
                // instead.
                ASSERT_NE (it.getItem().itemID, 0) << "the framework triggers only items with an id";
                it.getItem().action();
                return;
            }
        }
        // Reached only when no item has that text.
        FAIL() << "no entry " << text;
    }

    /** The account menu's window while it is open. */
    static juce::Component* menuWindow() { return openMenuWindow(); }

    /** Opens the account menu with a click on the avatar; gives the part of the window it covers. */
    juce::Rectangle<int> openAccountMenu()
    {
        auto& avatar = main().avatar;
        Mouse::click (avatar, Mouse::centre (avatar));
        // Returns an empty rectangle when no menu shows within ten seconds; callers assert it is
        // not empty.
        if (! pumpUntil ([] { return menuWindow() != nullptr; }, 10000))
            return {};
        // A further 200 ms of messages before the menu's position is read.
        pumpMessages (200);
        // Only the part of the menu over the main window, which is the part compared with what the
        // window itself draws.
        return menuWindow()->getScreenBounds().getIntersection (window->getScreenBounds());
    }

    juce::StringArray messages;
};
} // namespace

TEST_F (AccountMenu, EntriesInOrderWithTheLogWindowTicked)
{
    // A separator is written as { {}, true, false, true }: empty text, enabled, not ticked. "Show
    // log window" sits at index 2.
    const std::vector<MenuEntry> expected { { "Check for updates" },
                                            { "Show version history" },
                                            { "Show log window" },
                                            { {}, true, false, true },
                                            { "Show Licensing Information" },
                                            { {}, true, false, true },
                                            { "Log out" } };
    EXPECT_EQ (entries(), expected);

    // The same entry shows and then hides the window, and the tick follows it.
    choose ("Show log window");
    auto* logWindow = Kest::getLogWindow (main());
    ASSERT_NE (logWindow, nullptr);
    EXPECT_TRUE (logWindow->isVisible());
    EXPECT_TRUE (entries()[2].ticked) << "ticked exactly while the window shows";

    choose ("Show log window");
    EXPECT_FALSE (logWindow->isVisible());
    EXPECT_FALSE (entries()[2].ticked);
}

TEST_F (AccountMenu, CheckForUpdatesReloadsAndLogOutSignsOut)
{
    // With no work in progress neither entry asks first; both send their message straight away, in
    // order.
    choose ("Check for updates");
    choose ("Log out");
    pumpUntil ([this] { return messages.size() >= 2; }, 10000);
    EXPECT_EQ (messages, (juce::StringArray { "load_data", "logout" }));
    // The posted messages run now: log out may answer with its dialog, and nothing else may show.
    ASSERT_TRUE (runPostedMessages());
    EXPECT_TRUE (! dialog().isShowing() || dialog().title == "Logout")
        << "the program's own version is not looked at here; only the sign-out answers (" << dialog().title << ")";
}

// The entries whose action ends all work (the reload stops every job; signed out, nothing of the
// account's work goes on) ask first while work is queued or running: "Continue" keeps the work
// and does nothing, the other button goes ahead, and the work ends as the quit question's "Exit"
// ends it (the queue cancelled, the running jobs stopped, the queued ones dropped).
TEST_F (AccountMenu, EntriesThatEndTheWorkAskFirstWhileWorkIsInProgress)
{
    struct Case
    {
        const char* entry;
        const char* title;
        const char* text;
        const char* goButton;
        const char* message;
        const char* dialogAfter; // what the action shows once it has run; null for nothing
    };
    const Case cases[] = {
        { "Check for updates", "Check for updates",
          "Work is currently in progress. Checking for updates stops all downloads and verifications and empties the "
          "queue; installers that have started finish on their own. Would you like to stop the work and check for "
          "updates?",
          "Check", "load_data", nullptr },
        { "Log out", "Log out",
          "Work is currently in progress. Logging out stops all downloads and verifications and empties the queue; "
          "installers that have started finish on their own. Would you like to stop the work and log out?",
          "Log out", "logout", "Logout" },
    };

    // A job that only counts its runs, added to the task pool so the test can see whether ending
    // the work ran it or dropped it.
    struct CountingJob : juce::ThreadPoolJob
    {
        explicit CountingJob (std::atomic<int>& r) : juce::ThreadPoolJob ("CountingJob"), runs (r) {}
        JobStatus runJob() override
        {
            ++runs;
            return jobHasFinished;
        }
        std::atomic<int>& runs;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.entry);
        ScratchFolder library { "kest-account-menu-library" };
        // Keeps a download running, so work is in progress and the question appears.
        queueHeldDownload (library.file()); // the pools' running jobs end only when asked to
        std::atomic<int> queuedTasksRun { 0 };
        // The pool deletes the job once it has finished.
        manager().taskPool.addJob (new CountingJob (queuedTasksRun), true);
        ASSERT_EQ (manager().getQueuePosition (7), 0);
        // Cleared so each case sees only its own messages.
        messages.clear();

        // Chooses the entry, checks the question and that nothing was sent before the answer, then
        // clicks the given button: 0 is "Continue", 1 the entry's own button.
        const auto answer = [this, &c] (int button)
        {
            choose (c.entry);
            ASSERT_TRUE (pumpUntil ([this] { return dialog().isShowing(); }, 10000));
            EXPECT_EQ (dialog().title, c.title);
            EXPECT_EQ (dialog().message, c.text);
            EXPECT_EQ (dialog().buttonTexts, (juce::StringArray { "Continue", c.goButton }));
            EXPECT_TRUE (messages.isEmpty()) << "nothing is done before the answer";
            Mouse::click (dialog().dialogButtons[button], Mouse::centre (dialog().dialogButtons[button]));
            ASSERT_TRUE (runPostedMessages());
        };

        // "Continue" leaves everything as it was.
        answer (0);
        EXPECT_TRUE (messages.isEmpty());
        EXPECT_EQ (manager().getQueuePosition (7), 0) << "the queued download stays";
        // Two jobs still in the task pool, the counting one among them.
        EXPECT_EQ (manager().taskPool.getNumJobs(), 2) << "and so do the tasks";

        answer (1);
        EXPECT_EQ (messages, juce::StringArray { c.message });
        // Log out shows its own dialog once the work has ended; the update check shows none.
        if (c.dialogAfter != nullptr)
        {
            EXPECT_TRUE (pumpUntil ([this, &c] { return dialog().isShowing() && dialog().title == c.dialogAfter; }, 10000));
        }
        EXPECT_EQ (manager().getQueueSize(), 0) << "the queue is cancelled";
        // Running jobs were stopped and the queued ones dropped, in both pools.
        EXPECT_EQ (manager().taskPool.getNumJobs() + manager().downloadPool.getNumJobs(), 0) << "the work ended";
        EXPECT_EQ (queuedTasksRun.load(), 0) << "the queued task was dropped, not run";

        // A window of its own for the next case, its pools free.
        main().removeActionListener (this);
        // The first case ended the pools' work, so the second case gets a new window, and the
        // listener moves to its main component.
        closeWindow();
        openWindow();
        main().addActionListener (this);
    }
}

TEST_F (AccountMenu, AvatarOpensTheMenuAndEveryEndingLeavesItNormal)
{
    auto& avatar = main().avatar;
    Mouse::click (avatar, Mouse::centre (avatar));
    ASSERT_TRUE (pumpUntil ([] { return menuWindow() != nullptr; }, 10000));
    // The menu opens below the avatar, its top within 4 pixels of the avatar's bottom.
    EXPECT_LE (std::abs (menuWindow()->getScreenY() - avatar.getScreenBounds().getBottom()), 4) << "below the avatar";

    // Escape closes the menu without choosing anything.
    ASSERT_TRUE (pressKey (*menuWindow(), juce::KeyPress (juce::KeyPress::escapeKey)));
    ASSERT_TRUE (pumpUntil ([] { return menuWindow() == nullptr; }, 10000));
    ASSERT_TRUE (runPostedMessages());
    // The avatar must not stay pressed after the menu closes.
    EXPECT_NE (avatar.getState(), juce::Button::buttonDown) << "normal, or lit while the pointer is still over it";
    EXPECT_TRUE (messages.isEmpty());

    // Chosen with the keyboard: the third entry shows the log window.
    Mouse::click (avatar, Mouse::centre (avatar));
    ASSERT_TRUE (pumpUntil ([] { return menuWindow() != nullptr; }, 10000));
    // Moving skips separators: from no highlighted item, three presses reach the third entry,
    // "Show log window".
    for (int i = 0; i < 3; ++i)
        pressKey (*menuWindow(), juce::KeyPress (juce::KeyPress::downKey));
    pressKey (*menuWindow(), juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (pumpUntil ([this] { return Kest::getLogWindow (main())->isVisible(); }, 10000));
    EXPECT_NE (avatar.getState(), juce::Button::buttonDown);
}

//==============================================================================
TEST_F (AccountMenu, LicensingTwiceLeavesTheViewerInOnce)
{
    // The viewer is a member of the main component, shown inside the shared dialog.
    auto& viewer = main().markdownViewer;
    for (int round = 0; round < 2; ++round)
    {
        // Chosen twice in a row: the second choice must not add the viewer again.
        choose ("Show Licensing Information");
        choose ("Show Licensing Information");
        ASSERT_TRUE (dialogShown());
        EXPECT_EQ (dialog().title, "Licensing Information");
        EXPECT_EQ (dialog().buttonTexts, juce::StringArray { "OK" });
        EXPECT_EQ (dialog().getExtraComponents(), juce::Array<juce::Component*> { &viewer });
        // The insets and the viewer's size, 400 pixels less than the main component each way, are
        // the expected layout.
        EXPECT_EQ (dialog().insets, juce::BorderSize<int> (90, 50, 50, 50));
        EXPECT_EQ (viewer.getWidth(), main().getWidth() - 400);
        EXPECT_EQ (viewer.getHeight(), main().getHeight() - 400);
        // The text holds a section for each library named here.
        EXPECT_TRUE (viewer.content.markdown.contains ("# libcurl"));
        EXPECT_TRUE (viewer.content.markdown.contains ("# zlib"));

        Mouse::click (dialog().dialogButtons[0], Mouse::centre (dialog().dialogButtons[0]));
        ASSERT_TRUE (runPostedMessages());
        EXPECT_FALSE (dialog().isShowing());
        // Each close takes the viewer out and clears the layout hook, so the second round starts
        // from the same state.
        EXPECT_TRUE (dialog().getExtraComponents().isEmpty()) << "each close takes the viewer out";
        EXPECT_EQ (dialog().onLayout, nullptr);
    }
}

TEST_F (AccountMenu, LicensingReplacedByAnotherRequestGivesTheViewerBack)
{
    choose ("Show Licensing Information");
    ASSERT_TRUE (dialogShown());
    // An error arriving while the licensing text shows takes over the shared dialog.
    main().errorOccurred ("Library folder can not be found.");
    pumpUntil ([this] { return dialog().title == "Error"; }, 10000);
    EXPECT_EQ (dialog().title, "Error");
    EXPECT_TRUE (dialog().getExtraComponents().isEmpty());
    // The viewer is removed and hidden, so nothing of it shows in the error dialog.
    EXPECT_FALSE (main().markdownViewer.isVisible());

    // The error is dismissed, then licensing is chosen again.
    Mouse::click (dialog().dialogButtons[0], Mouse::centre (dialog().dialogButtons[0]));
    choose ("Show Licensing Information");
    ASSERT_TRUE (pumpUntil ([this] { return dialog().title == "Licensing Information"; }, 10000));
    // The viewer comes back once, not twice.
    EXPECT_EQ (dialog().getExtraComponents().size(), 1);
}

TEST_F (AccountMenu, ReturnThroughTheWindowClosesTheLicensingText)
{
    // Chosen from the menu with the keys, as a user who goes on with Return does.
    ASSERT_FALSE (openAccountMenu().isEmpty());
    // Four presses reach the fifth entry, past the separator: the licensing one.
    for (int i = 0; i < 4; ++i)
        pressKey (*menuWindow(), juce::KeyPress (juce::KeyPress::downKey));
    pressKey (*menuWindow(), juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (dialogShown());
    ASSERT_EQ (dialog().title, "Licensing Information");
    pumpMessages (400); // a late focus change of the window comes first
    ASSERT_TRUE (activateWindowUntil ([this] { return main().markdownViewer.hasKeyboardFocus (true); }))
        << "the keys scroll the text";

    // Return sent to the window, not to the dialog's button.
    pressKey (*window, juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (pumpUntil ([this] { return ! dialog().isShowing(); }, 10000)) << "the first Return presses OK";
}

//==============================================================================
namespace
{
/** The program's history comes from the catalogue server's origin unless a setting names
    another. */
class ProgramHistory : public AccountMenu
{
protected:
    void SetUp() override
    {
        // The test server's certificate authority becomes trusted and the catalogue base points at
        // the server, both before the window opens.
        Kest::setTrustedCaFile (juce::File (server.caFile()));
        serverBase = juce::String (server.baseUrl());
        AccountMenu::SetUp();
    }

    void TearDown() override
    {
        // The window closes first; then the base URL and the trusted file go back to what they
        // were.
        AccountMenu::TearDown();
        serverBase = savedBase;
        Kest::setTrustedCaFile ({});
    }

    static StandinOptions demoOptions()
    {
        StandinOptions options;
        // The server answers from the demo fixtures.
        options.fixturesDir = StandinServer::demoFixtures();
        return options;
    }

    // Read when the fixture is constructed, before SetUp changes the base.
    juce::String savedBase = serverBase;
    StandinServer server { demoOptions() };
    // Held with no value for the fixture's life, so only the catalogue base decides where the
    // history comes from.
    ScopedEnvironment noAccountServer { "KEST_ACCOUNT_SERVER_BASE", {} };
};
} // namespace

TEST_F (ProgramHistory, ShowsTheProgramsHistoryInADialogOfItsOwn)
{
    choose ("Show version history");
    auto* history = ownDialog();
    ASSERT_NE (history, nullptr);
    EXPECT_EQ (history->title, "Version History");
    EXPECT_EQ (history->buttonTexts, juce::StringArray { "OK" });
    // The history opens in an owned dialog; the shared one stays closed.
    EXPECT_FALSE (dialog().isShowing()) << "the shared dialog is left for other requests";

    auto extras = history->getExtraComponents();
    // Two extra components; the first must be the viewer.
    ASSERT_EQ (extras.size(), 2);
    auto* viewer = dynamic_cast<Kest::MarkdownViewerComponent*> (extras[0]);
    ASSERT_NE (viewer, nullptr);
    EXPECT_TRUE (viewer->content.markdown.isNotEmpty());
    // Sized from the window, where the licensing viewer is sized from the main component.
    EXPECT_EQ (viewer->getWidth(), window->getWidth() - 400) << "sized from the window, title bar included";

    const auto requests = server.requests ("/version/");
    // Exactly one request reached the server for this choice.
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0]["method"], "POST");
    // A form body naming the family and the program's version.
    EXPECT_EQ (requests[0]["body"], "family=zubit&version=3.1.1");
    EXPECT_EQ (requests[0]["authority"].get<std::string>().rfind ("localhost", 0), 0u) << "the catalogue server's origin";

    // The shared dialog can ask something meanwhile.
    main().errorOccurred ("Library folder can not be found.");
    ASSERT_TRUE (dialogShown());
    Mouse::click (dialog().dialogButtons[0], Mouse::centre (dialog().dialogButtons[0]));

    Mouse::click (history->dialogButtons[0], Mouse::centre (history->dialogButtons[0]));
    ASSERT_TRUE (runPostedMessages());
    // Closing the history releases it: no owned dialog is left.
    EXPECT_EQ (main().getNumOwnedDialogs(), 0);
}

namespace
{
// A named fault for the parameterised test; PrintTo prints its name.
struct HistoryFault
{
    const char* name;
    nlohmann::json fault;
};

void PrintTo (const HistoryFault& c, std::ostream* os) { *os << c.name; }

class ProgramHistoryFailure : public ProgramHistory,
                              public ::testing::WithParamInterface<HistoryFault>
{
};
} // namespace

TEST_P (ProgramHistoryFailure, ShowsTheConnectionError)
{
    // The fault applies only to the history path.
    server.setFault ("/version/", GetParam().fault);
    choose ("Show version history");
    auto* error = ownDialog();
    ASSERT_NE (error, nullptr);
    EXPECT_EQ (error->title, "Error");
    // Each fault, an HTTP error with a body or a cut-off body, gives the same connection error.
    EXPECT_EQ (error->message, "Can not connect to *localhost*.");
    EXPECT_EQ (error->buttonTexts, juce::StringArray { "OK" });
    // These insets differ from those of the licensing dialog.
    EXPECT_EQ (error->insets, juce::BorderSize<int> (120, 80, 36, 80));

    Mouse::click (error->dialogButtons[0], Mouse::centre (error->dialogButtons[0]));
    ASSERT_TRUE (runPostedMessages());
    EXPECT_EQ (main().getNumOwnedDialogs(), 0);
}

// The test names come from the fault names.
INSTANTIATE_TEST_SUITE_P (Faults, ProgramHistoryFailure,
                          ::testing::Values (HistoryFault { "NotFound", { { "status", 404 }, { "body", "# Not here" } } },
                                             HistoryFault { "ServerErrorWithABody", { { "status", 500 }, { "body", "# History service down" } } },
                                             HistoryFault { "CutOffBody", { { "truncate", 4 } } }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (ProgramHistory, MenuIsOffTheScreenWhileTheHistoryIsFetched)
{
    // The request blocks the message thread until the (slow) server answers: what the screen
    // shows meanwhile is looked at from another thread.
    server.setFault ("/version/", { { "delayMs", 3000 } });
    const auto menuArea = openAccountMenu();
    ASSERT_FALSE (menuArea.isEmpty()) << "no menu over the window";
    // What the window alone draws in the menu's area, taken while the menu is still open.
    const auto drawn = drawnByTheWindow (*window, menuArea);

    // Captures the screen's menu area from another thread once the server has seen the request.
    ScreenWhileBusy shownWhileFetching (menuArea, [this] { return server.requestCount ("/version/") > 0; });

    // "Show version history", the second entry.
    pressKey (*menuWindow(), juce::KeyPress (juce::KeyPress::downKey));
    pressKey (*menuWindow(), juce::KeyPress (juce::KeyPress::downKey));
    pressKey (*menuWindow(), juce::KeyPress (juce::KeyPress::returnKey));
    // Waits well past the server's 3000 ms delay.
    pumpUntil ([this] { return main().getNumOwnedDialogs() > 0; }, 15000);

    // The capture never happens if no request reaches the server.
    ASSERT_TRUE (shownWhileFetching.get().isValid()) << "the history was never asked for";
    // Zero differing pixels: the screen showed the window's own drawing, so the menu was gone
    // while the reply was awaited.
    EXPECT_EQ (pixelsApart (shownWhileFetching.get(), drawn), 0) << "the menu stayed on the screen while the history was fetched";
    auto* history = ownDialog();
    ASSERT_NE (history, nullptr);
    EXPECT_EQ (history->title, "Version History");
}

TEST_F (ProgramHistory, WindowAnswersWhileTheHistoryTricklesIn)
{
    // Just above the transfer layer's low-speed limit: nothing below ends such a reply early.
    server.setFault ("/version/", { { "drip", 150 } });
    choose ("Show version history");
    EXPECT_EQ (main().getNumOwnedDialogs(), 0) << "the entry does not wait for the server";
    // Waits, up to 20 seconds, until the request reaches the server.
    ASSERT_TRUE (pumpUntil ([this] { return server.requestCount ("/version/") > 0; }, 20000));

    bool answered = false;
    // A message posted now must run while the reply is still arriving, which shows the message
    // thread is free.
    juce::MessageManager::callAsync ([&answered] { answered = true; });
    EXPECT_TRUE (pumpUntil ([&answered] { return answered; }, 1000)) << "a posted message runs while the history trickles in";
    // A second choice while the first request still runs.
    choose ("Show version history");

    auto* history = ownDialog();
    ASSERT_NE (history, nullptr);
    EXPECT_EQ (history->title, "Version History");
    // The second choice came while the first reply still trickled in: a request it had started
    // would have reached the server long before that reply ended.
    EXPECT_EQ (server.requestCount ("/version/"), 1) << "a second request while one runs does nothing";
    // One history dialog, not one per choice.
    EXPECT_EQ (main().getNumOwnedDialogs(), 1);
}

TEST_F (ProgramHistory, ReturnThroughTheWindowClosesTheHistory)
{
    ASSERT_FALSE (openAccountMenu().isEmpty());
    pressKey (*menuWindow(), juce::KeyPress (juce::KeyPress::downKey));
    pressKey (*menuWindow(), juce::KeyPress (juce::KeyPress::downKey));
    pressKey (*menuWindow(), juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_NE (ownDialog(), nullptr);
    pumpMessages (400); // a late focus change of the window comes first
    // Keys reach the window once it is the active one again (the window manager's part when the
    // menu goes; a bare display leaves the focus where the menu had it).
    ASSERT_TRUE (activateWindowUntil ([this]
    {
        // Focus on any component of the main window counts.
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        return focused != nullptr && focused->getTopLevelComponent() == window.get();
    }));
    // Return at the window closes the history.
    pressKey (*window, juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (pumpUntil ([this] { return main().getNumOwnedDialogs() == 0; }, 10000));
}

TEST_F (ProgramHistory, OpenHistoryIsReleasedAtQuit)
{
    choose ("Show version history");
    // A SafePointer becomes null once the dialog is deleted.
    const juce::Component::SafePointer<Kest::ModalDialog> history (ownDialog());
    ASSERT_NE (history, nullptr);
    // Closes the window as quitting does.
    closeWindow();
    ASSERT_TRUE (runPostedMessages());
    // The dialog was deleted along with the window.
    EXPECT_EQ (history, nullptr);
    EXPECT_TRUE (Kest::Modal::getOpenModals().isEmpty()) << "no panel is left open";
}

//==============================================================================
namespace
{
/** Declines every request for administrator rights. */
struct RefusingElevator : Kest::Platform::Elevator
{
    Result runElevated (const juce::File&, const juce::StringArray&, const std::function<bool()>&) override
    {
        // Counts calls, so a test can see whether elevation was asked for.
        ++calls;
        // Each request ends refused, with 126 as its code.
        return { Outcome::refused, 126 };
    }
    std::atomic<int> calls { 0 };
};

class ContentDriveCheck : public ShellFixture
{
protected:
    void SetUp() override
    {
        // Installed before the window opens, so any elevation during the checks reaches this one.
        Kest::Platform::Elevator::setCurrent (elevator);
        openWindow();
    }

    void TearDown() override
    {
        ShellFixture::TearDown();
        // Put back after the window is closed.
        Kest::Platform::Elevator::setCurrent (previousElevator);
    }

    /** A family whose own settings name a folder on a volume that is not mounted. */
    static void writeUnpluggedFamily (const juce::String& family, const juce::File& folder)
    {
        // The family's own settings; the volume path is one not mounted during the tests.
        Kest::JsonFile familySettings (ProductManager::getFamilySettingsFile (family));
        familySettings.setString ("/library_folder", folder.getFullPathName());
        familySettings.setString ("/library_volume", "/media/kest-unplugged-drive");
        // An ASSERT in a void helper ends only the helper; the caller goes on.
        ASSERT_TRUE (familySettings.save());
    }

    void rebuildWith (std::vector<juce::String> families)
    {
        manager().families = std::move (families);
        // Replaces the family list and rebuilds, which runs the content-drive check.
        main().productsChanged();
    }

    ScratchFolder library { "kest-drive-check" };
    // Taken at construction, before SetUp installs the refusing one.
    const std::shared_ptr<Kest::Platform::Elevator> previousElevator = Kest::Platform::Elevator::current();
    std::shared_ptr<RefusingElevator> elevator = std::make_shared<RefusingElevator>();
};
} // namespace

TEST_F (ContentDriveCheck, MissingDriveAsksToQuitOrReset)
{
    writeUnpluggedFamily ("Unplugged", library / "Unplugged library");
    rebuildWith ({ "Unplugged" });

    ASSERT_TRUE (dialogShown());
    EXPECT_EQ (dialog().title, "Setup");
    EXPECT_EQ (dialog().message, "Content drive not available. Please reconnect external drive and restart or reset to default location?");
    EXPECT_EQ (dialog().buttonTexts, (juce::StringArray { "Quit", "Reset" }));

    // "Reset" is the second button.
    Mouse::click (dialog().dialogButtons[1], Mouse::centre (dialog().dialogButtons[1]));
    const auto expected = manager().getDefaultLibraryFolder ("Unplugged", false);
    // The reset may finish after the click; waits until the folder matches the default.
    pumpUntil ([&] { return manager().getLibraryFolder ("Unplugged") == expected; }, 10000);
    EXPECT_FALSE (dialog().isShowing()) << dialog().title << ": " << dialog().message;
    // Compared without trailing slashes, which either path may carry.
    EXPECT_EQ (manager().getLibraryFolder ("Unplugged").getFullPathName().trimCharactersAtEnd ("/"),
               expected.getFullPathName().trimCharactersAtEnd ("/"))
        << "the family's folder is back at its default";
    // After the reset no family lacks its drive.
    EXPECT_TRUE (manager().findMissingLibraryDrives().ok);
}

TEST_F (ContentDriveCheck, MissingFoldersShowANoticeWithoutButtons)
{
    // A folder that cannot be made (a file stands in its parent's place) leaves a creation job
    // queued: the notice stays until it reports.
    holdPools();
    // A file standing where the family folder's parent should be, so that folder can never be
    // made.
    const auto blocker = library / "blocker";
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    Kest::JsonFile familySettings (ProductManager::getFamilySettingsFile ("Blocked"));
    familySettings.setString ("/library_folder", library.file().getFullPathName());
    // No volume, so no drive is missing and the check goes on to the folders.
    familySettings.setString ("/library_volume", "");
    familySettings.save();
    // $blocked$ now resolves to a path under the blocking file.
    manager().pathVariables["$blocked$"] = blocker.getChildFile ("Blocked library");
    rebuildWith ({ "Blocked" });

    ASSERT_TRUE (dialogShown());
    EXPECT_EQ (dialog().title, "Setup");
    EXPECT_EQ (dialog().message, "Creating library folders");
    EXPECT_TRUE (dialog().buttonTexts.isEmpty());
    // The folder job is still in the pool, which is what keeps the notice up.
    EXPECT_TRUE (poolHasJob (manager().taskPool, "VerifyContentFolderJob"));
}

TEST_F (ContentDriveCheck, PresentFoldersAskNothing)
{
    Kest::JsonFile familySettings (ProductManager::getFamilySettingsFile ("Present"));
    familySettings.setString ("/library_folder", (library / "Present library").getFullPathName());
    familySettings.setString ("/library_volume", "");
    familySettings.save();
    // $present$ names a folder that can be made.
    manager().pathVariables["$present$"] = library / "Present library";
    rebuildWith ({ "Present" });
    // Runs the posted messages so a notice or question would already show.
    ASSERT_TRUE (runPostedMessages()); // where a notice or question would have shown
    EXPECT_FALSE (dialog().isShowing());
}

TEST_F (AccountMenu, ChosenEntryLeavesNoTraceOfTheMenuOverItsDialog)
{
    // A connection to the display, to read back what it shows.
    XScreen screen;
    ASSERT_TRUE (screen.isOpen());
    const auto menuArea = openAccountMenu();
    ASSERT_FALSE (menuArea.isEmpty()) << "no menu over the window";
    // The screen shows the menu once its window has painted, which a loaded machine does late.
    ASSERT_TRUE (pumpUntil ([&] { return pixelsApart (screen.grab (menuArea), drawnByTheWindow (*window, menuArea)) > 100; }, 10000))
        << "the menu never showed on the screen";

    // "Log out", the last entry, answers with a dialog.
    pressKey (*menuWindow(), juce::KeyPress (juce::KeyPress::upKey));
    pressKey (*menuWindow(), juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (pumpUntil ([this] { return dialog().isShowing() && dialog().title == "Logout"; }, 10000));
    const auto dialogArea = dialog().getScreenBounds();
    // The dialog's area on the screen must match the window's own drawing, meaning the dialog is
    // painted.
    ASSERT_TRUE (pumpUntil ([&] { return pixelsApart (screen.grab (dialogArea), drawnByTheWindow (*window, dialogArea)) == 0; }, 10000))
        << "the screen never showed the dialog";
    // The menu's area must match too: no part of the menu stayed on the screen over the dialog.
    EXPECT_EQ (pixelsApart (screen.grab (menuArea), drawnByTheWindow (*window, menuArea)), 0) << "the menu still shows over its dialog";
}
