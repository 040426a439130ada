// The controller: which command asks which question, in which product state, and what each
// answer does to the product manager's queue and pools (held still, so nothing runs).
#include "tests/app/ScreenTraces.h"
#include "tests/app/ShellTestSupport.h"
#include "tests/products/ProductManagerTestSupport.h"

#include "tests/support/ScratchFolder.h"

using namespace Kest::Test;

namespace
{
// Four distinct ids for the records the tests add. The unknown-product test relies on 999 being
// none of them.
constexpr int mainId = 100, expansionId = 101, otherExpansionId = 102, developmentExpansionId = 103;

// Which controller command a table row calls. The switch in the parameterised test maps each value
// to exactly one controller method.
enum class Operation
{
    download,
    deleteProduct,
    deepVerify,
    cancelDownload
};

// What the manager already holds for the main product before the command runs: nothing, a queued
// download or a queued verification.
enum class Before
{
    idle,
    downloadQueued,
    verificationQueued
};

// The state a row expects once the answer has run. Each value is checked against several
// observations together: both products' download queues, the task pool's delete job and the verify
// flag.
enum class Effect
{
    nothing,
    downloadQueued,
    downloadQueuedWithExpansion,
    uninstallQueued,
    verificationQueued,
    removedFromQueue
};

// One row of the command table. Its name also becomes the generated test's name.
struct Case
{
    const char* name;
    Operation operation;
    const char* category;
    // Holds a product::InstallState value such as NotInstalled or UpdateAvailable, passed straight
    // to add.
    int installState;
    bool inDevelopment;
    Before before;
    // False opens the window with confirmations turned off. The in-development uninstall row shows
    // that its question still comes.
    bool confirmDestructive;
    juce::String question; // the title asked; empty: none
    // Index into the dialog's buttons, left to right, and read only when question is non-empty. In
    // the rows, 0 holds back (Stop, Keep, Install required, or Continue for Cancel) and 1 goes
    // ahead.
    int answer;            // the button pressed when asked
    Effect effect;
};

// Lets gtest print a row by its name in failure messages instead of dumping the struct's bytes.
void PrintTo (const Case& c, std::ostream* os) { *os << c.name; }

class ControllerFixture : public ShellFixture
{
protected:
    // Deletes the saved last-known state first, so products from an earlier run do not return with
    // the window. An empty settings object keeps destructive confirmations on, as the rows with
    // confirmDestructive true show. Then the pools are held and $morva$ is pointed at a fresh
    // library folder inside the scratch folder.
    void open (bool confirmDestructive)
    {
        dataFolder.getChildFile ("lastKnownState.json").deleteFile();
        openWindow (confirmDestructive ? "{}" : R"({"confirmDestructive": false})");
        holdPools();
        library.file().getChildFile ("Morva library").createDirectory();
        manager().pathVariables["$morva$"] = library.file().getChildFile ("Morva library");
    }

    // Adds a record through the shared helper and returns the instance the manager stores. Callers
    // can therefore set family, installState or inDevelopment on the real record. totalLength
    // feeds the size named in the Install All question.
    product::Instance& add (int id, const char* category, int installState, bool inDevelopment = false,
                            juce::int64 totalLength = 0)
    {
        auto& stored = addMorvaRecord (manager(), id, category, installState, inDevelopment);
        stored.totalLength = totalLength;
        return stored;
    }

    // A verification also takes a queue position, so a product queued for verify is excluded.
    // After verifyProduct the position is >= 0, but isQueuedForVerify makes this false.
    bool downloadQueued (int id) { return manager().getQueuePosition (id) >= 0 && ! manager().isQueuedForVerify (id); }

    /** The question asked, if any, once the posted request has run. */
    juce::String questionAsked()
    {
        // Commands post their work, so the dialog exists only after the message loop has run. A
        // false result fails the test, but the title is still read.
        EXPECT_TRUE (runPostedMessages());
        // An empty result stands for no dialog, which is what the rows with an empty question
        // expect.
        return dialog().isShowing() ? dialog().title : juce::String();
    }

    void press (int index)
    {
        // Clicks the button's centre as a user would, so the dialog's own callback runs. The
        // answer it posts then runs before the caller checks the manager.
        Mouse::click (dialog().dialogButtons[index], Mouse::centre (dialog().dialogButtons[index]));
        ASSERT_TRUE (runPostedMessages());
    }

    // The controller under test is the one owned by the main component, not a separate instance.
    Controller& controller() { return main().controller; }

    // A fixture member, so the Morva library folder created in open lasts for the whole test.
    ScratchFolder library { "kest-controller-library" };
};

class ControllerTable : public ControllerFixture,
                        public ::testing::WithParamInterface<Case>
{
};
} // namespace

TEST_P (ControllerTable, AsksWhereNeededAndAppliesTheAnswer)
{
    const auto& c = GetParam();
    open (c.confirmDestructive);
    // The expansion record always exists, so the Install All rows have something to offer.
    add (mainId, c.category, c.installState, c.inDevelopment);
    add (expansionId, "exp", product::InstallState::NotInstalled);
    // The starting state is set through the manager directly, not the controller, so only the
    // command under test can raise a question.
    if (c.before == Before::downloadQueued)
        manager().download (mainId, false);
    else if (c.before == Before::verificationQueued)
        manager().verifyProduct (mainId, true, false);
    // Guards the setup: both non-idle starting states must hold a queue position, since a
    // verification counts as one too.
    ASSERT_EQ (manager().getQueuePosition (mainId) >= 0, c.before != Before::idle);

    switch (c.operation)
    {
        case Operation::download: controller().download (mainId); break;
        case Operation::deleteProduct: controller().deleteProduct (mainId); break;
        case Operation::deepVerify: controller().deepVerify (mainId); break;
        case Operation::cancelDownload: controller().cancelDownload (mainId); break;
    }

    EXPECT_EQ (questionAsked(), c.question);
    if (c.question.isNotEmpty())
    {
        // Only the cancel question pauses the queue while it waits. Every other question leaves it
        // running.
        EXPECT_EQ (manager().isPaused(), c.question == "Cancel") << "only the cancel question holds the queue";
        press (c.answer);
    }
    // Whatever was answered, no pause may outlive the dialog.
    EXPECT_FALSE (manager().isPaused());
    EXPECT_FALSE (dialog().isShowing());

    // The main product stays queued if the command queued it, or if it was queued beforehand and
    // the answer changed nothing (CancelAsks_Continue). For CancelAsks_Stop the start is
    // downloadQueued and the effect removedFromQueue, so false is expected.
    EXPECT_EQ (downloadQueued (mainId), c.effect == Effect::downloadQueued || c.effect == Effect::downloadQueuedWithExpansion
                                            || (c.before == Before::downloadQueued && c.effect == Effect::nothing));
    // The expansion comes only when "Install all" is pressed.
    EXPECT_EQ (downloadQueued (expansionId), c.effect == Effect::downloadQueuedWithExpansion);
    // With the pools held, the uninstall job stays in the task pool and can be found by its name.
    EXPECT_EQ (poolHasJob (manager().taskPool, "DeleteProductJob"), c.effect == Effect::uninstallQueued);
    EXPECT_EQ (manager().isQueuedForVerify (mainId), c.effect == Effect::verificationQueued);
    // Removal must also clear a queued verification (CancelOfVerificationAsksNothing), so the
    // queue position itself is checked.
    if (c.effect == Effect::removedFromQueue)
    {
        EXPECT_EQ (manager().getQueuePosition (mainId), -1);
    }
}

using namespace product;

// The lambda turns each row's name into the test name. Names must therefore stay unique and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (
    Commands, ControllerTable,
    ::testing::Values (
        Case { "UpdateOfExpansionInDevelopmentAsks_IUnderstand", Operation::download, "exp", UpdateAvailable, true,
               Before::idle, true, "Update", 1, Effect::downloadQueued },
        Case { "UpdateOfExpansionInDevelopmentAsks_Stop", Operation::download, "exp", UpdateAvailable, true, Before::idle,
               true, "Update", 0, Effect::nothing },
        Case { "UpdateOfMainInDevelopmentAsksNothing", Operation::download, "main", UpdateAvailable, true, Before::idle,
               true, "", 0, Effect::downloadQueued },
        Case { "InstallOfExpansionInDevelopmentAsksNothing", Operation::download, "exp", NotInstalled, true, Before::idle,
               true, "", 0, Effect::downloadQueued },
        Case { "InstallOfMainOffersExpansions_InstallRequired", Operation::download, "main", NotInstalled, false,
               Before::idle, true, "Install All?", 0, Effect::downloadQueued },
        Case { "InstallOfMainOffersExpansions_InstallAll", Operation::download, "main", NotInstalled, false, Before::idle,
               true, "Install All?", 1, Effect::downloadQueuedWithExpansion },
        Case { "UpdateOfMainAsksNothing", Operation::download, "main", UpdateAvailable, false, Before::idle, true, "", 0,
               Effect::downloadQueued },
        Case { "UninstallAsks_Uninstall", Operation::deleteProduct, "exp", Installed, false, Before::idle, true,
               "Uninstall", 1, Effect::uninstallQueued },
        Case { "UninstallAsks_Keep", Operation::deleteProduct, "exp", Installed, false, Before::idle, true, "Uninstall", 0,
               Effect::nothing },
        Case { "UninstallWithoutConfirmationAsksNothing", Operation::deleteProduct, "exp", Installed, false, Before::idle,
               false, "", 0, Effect::uninstallQueued },
        Case { "UninstallInDevelopmentAsksEvenWithoutConfirmation", Operation::deleteProduct, "exp", Installed, true,
               Before::idle, false, "Uninstall", 1, Effect::uninstallQueued },
        Case { "VerifyOfExpansionInDevelopmentAsks_IUnderstand", Operation::deepVerify, "exp", Installed, true,
               Before::idle, true, "Verify", 1, Effect::verificationQueued },
        Case { "VerifyOfExpansionInDevelopmentAsks_Stop", Operation::deepVerify, "exp", Installed, true, Before::idle,
               true, "Verify", 0, Effect::nothing },
        Case { "VerifyOfMainInDevelopmentAsksNothing", Operation::deepVerify, "main", Installed, true, Before::idle, true,
               "", 0, Effect::verificationQueued },
        Case { "CancelAsks_Stop", Operation::cancelDownload, "exp", NotInstalled, false, Before::downloadQueued, true,
               "Cancel", 1, Effect::removedFromQueue },
        Case { "CancelAsks_Continue", Operation::cancelDownload, "exp", NotInstalled, false, Before::downloadQueued, true,
               "Cancel", 0, Effect::nothing },
        Case { "CancelWithoutConfirmationAsksNothing", Operation::cancelDownload, "exp", NotInstalled, false,
               Before::downloadQueued, false, "", 0, Effect::removedFromQueue },
        Case { "CancelOfVerificationAsksNothing", Operation::cancelDownload, "exp", Installed, false,
               Before::verificationQueued, true, "", 0, Effect::removedFromQueue }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST_F (ControllerFixture, InstallAllNamesOnlyTheExpansionsThatWouldCome)
{
    open (true);
    add (mainId, "main", InstallState::NotInstalled);
    // Of the three expansions, only this one counts: 102 is queued already and 103 is in
    // development. The message therefore names 1 expansion, and 1234567890 bytes shows as 1.2 GB.
    add (expansionId, "exp", InstallState::NotInstalled, false, 1234567890);
    add (otherExpansionId, "exp", InstallState::NotInstalled, false, 5000);
    add (developmentExpansionId, "exp", InstallState::NotInstalled, true, 7000);
    // Queued before the command, so the question leaves it out of the count and the size.
    manager().download (otherExpansionId, false);

    controller().download (mainId);
    ASSERT_EQ (questionAsked(), "Install All?");
    EXPECT_EQ (dialog().message, "Do you want to install all expansions for *Product 100*?\n\n"
                                 "This would require an additoinal *1.2 GB* of space for *1* expansions.");
    EXPECT_EQ (dialog().buttonTexts, (juce::StringArray { "Install required", "Install all" }));

    // "Install required" queues the main product alone.
    press (0);
    EXPECT_TRUE (downloadQueued (mainId));
    EXPECT_FALSE (downloadQueued (expansionId));
    EXPECT_FALSE (downloadQueued (developmentExpansionId));
}

TEST_F (ControllerFixture, QuestionsNameTheProduct)
{
    open (true);
    // Category exp, in development, with an update: the one download case in the table that asks.
    add (mainId, "exp", InstallState::UpdateAvailable, true);
    controller().download (mainId);
    ASSERT_EQ (questionAsked(), "Update");
    EXPECT_EQ (dialog().message, "\"Product 100\" is in development. Are you sure you want to update? "
                                 "This may overwrite files you are working on.");
    EXPECT_EQ (dialog().buttonTexts, (juce::StringArray { "Stop", "I understand" }));
    // Stop leaves nothing queued, so the same product can be asked about again.
    press (0);

    // Changed on the stored record, to the Installed state every uninstall row starts from.
    manager().getProduct (mainId).installState = InstallState::Installed;
    controller().deleteProduct (mainId);
    ASSERT_EQ (questionAsked(), "Uninstall");
    EXPECT_EQ (dialog().message, "This product is under development. Are you sure you want to uninstall \"Product 100\"? "
                                 "This will delete files you are working on.");
    press (0);

    // Out of development, the plain uninstall question comes because confirmations are on.
    manager().getProduct (mainId).inDevelopment = false;
    controller().deleteProduct (mainId);
    ASSERT_EQ (questionAsked(), "Uninstall");
    EXPECT_EQ (dialog().message, "Are you sure you want to uninstall \"Product 100\"?");
    EXPECT_EQ (dialog().buttonTexts, (juce::StringArray { "Keep", "Uninstall" }));
    press (0);
}

TEST_F (ControllerFixture, CancelQuestionResumesTheQueueWhenItIsReplaced)
{
    open (true);
    add (mainId, "exp", InstallState::NotInstalled);
    manager().download (mainId, false);

    controller().cancelDownload (mainId);
    ASSERT_EQ (questionAsked(), "Cancel");
    EXPECT_EQ (dialog().message, "Stop downloading \"Product 100\"?");
    // The cancel question holds the queue while it is on screen.
    EXPECT_TRUE (manager().isPaused());

    // An error takes over the shared dialog. The dropped cancel question must lift its pause, or
    // the queue would stay held with no question left to answer.
    main().errorOccurred ("Insufficent free space on content drive.");
    EXPECT_EQ (questionAsked(), "Error");
    EXPECT_FALSE (manager().isPaused());
    // Dismisses the error. The cancel answer never came, so the download must stay queued.
    press (0);
    EXPECT_TRUE (downloadQueued (mainId)) << "a dropped question stops nothing";
}

TEST_F (ControllerFixture, CancelOutsideTheMainWindowLeavesTheQueueRunning)
{
    open (true);
    add (mainId, "exp", InstallState::NotInstalled);
    manager().download (mainId, false);

    juce::Component outside;
    // A controller built on a component outside the main window. The test expects it neither to
    // ask, nor to pause, nor to cancel.
    Controller detached (outside, manager());
    detached.cancelDownload (mainId);
    // Lets whatever the command posted run before anything is checked.
    ASSERT_TRUE (runPostedMessages());
    EXPECT_FALSE (manager().isPaused());
    EXPECT_FALSE (dialog().isShowing());
    EXPECT_TRUE (downloadQueued (mainId));
}

TEST_F (ControllerFixture, UnknownProductsAskNothing)
{
    open (true);
    // All four commands for an id the manager never had. None of them asks, adds the product or
    // pauses the queue.
    controller().download (999);
    controller().deleteProduct (999);
    controller().deepVerify (999);
    controller().cancelDownload (999);
    EXPECT_EQ (questionAsked(), "");
    EXPECT_FALSE (manager().hasProduct (999));
    EXPECT_FALSE (manager().isPaused());
}

//==============================================================================
namespace
{
struct FolderCase
{
    const char* name;
    // Inputs that normaliseFolder changes in place. The expected fields hold what each must
    // become.
    juce::String family, path;
    juce::String expectedFamily, expectedPath;
    // What normaliseFolder must return: whether the folder may be used at all.
    bool usable;
};

void PrintTo (const FolderCase& c, std::ostream* os) { *os << c.name; }

class ControllerFolders : public ::testing::TestWithParam<FolderCase>
{
};
} // namespace

TEST_P (ControllerFolders, NormalisedInPlace)
{
    // Copies, because normaliseFolder rewrites its arguments.
    auto family = GetParam().family, path = GetParam().path;
    EXPECT_EQ (Controller::normaliseFolder (family, path), GetParam().usable);
    EXPECT_EQ (family, GetParam().expectedFamily);
    EXPECT_EQ (path, GetParam().expectedPath);
}

// The rows show the rules. In every case the path ends with a single slash, so "/data/x//" becomes
// "/data/x/". A family loses what follows a colon ("Morva:2" becomes "Morva"), and backslashes
// stay as name characters. Empty, root, relative and ~ paths are refused but still normalised.
INSTANTIATE_TEST_SUITE_P (
    Folders, ControllerFolders,
    ::testing::Values (FolderCase { "Plain", "Morva", "/data/Morva library", "Morva", "/data/Morva library/", true },
                       FolderCase { "FamilyLosesColonPart", "Morva:2", "/data/x//", "Morva", "/data/x/", true },
                       FolderCase { "BackslashIsANameCharacterHere", "Morva", "/data/a\\b\\\\", "Morva", "/data/a\\b\\\\/", true },
                       FolderCase { "EmptyIsRefused", "Morva", "", "Morva", "/", false },
                       FolderCase { "RootIsRefused", "Morva", "/", "Morva", "/", false },
                       FolderCase { "RootWrittenTwiceIsRefused", "Morva", "//", "Morva", "/", false },
                       FolderCase { "RelativeIsRefused", "Morva", "library", "Morva", "library/", false },
                       FolderCase { "HomeShortcutIsRefused", "Morva", "~/library", "Morva", "~/library/", false }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (ControllerFixture, RootFolderIsNeverSetOrMovedTo)
{
    open (true);
    add (mainId, "exp", InstallState::NotInstalled);
    manager().download (mainId, false);
    // The path variable as it was, so it can be shown unchanged afterwards.
    const auto before = manager().getPathVariable ("Morva");

    juce::String family = "Morva", path = "/";
    // Root is refused with an error that names the family.
    controller().setContentFolder (family, path);
    EXPECT_EQ (questionAsked(), "Error");
    EXPECT_EQ (dialog().message, "Please set a valid library folder for Morva");
    press (0);

    family = "Morva";
    path = "";
    // A move to an empty path is refused the same way.
    controller().moveContentFolder (family, path);
    EXPECT_EQ (questionAsked(), "Error");
    press (0);

    // A refused folder must neither cancel work, nor change the variable, nor queue a move job.
    EXPECT_TRUE (downloadQueued (mainId)) << "a refused folder stops no work";
    EXPECT_EQ (manager().getPathVariable ("Morva"), before);
    EXPECT_FALSE (poolHasJob (manager().taskPool, "MoveContentFolderJob"));
}

//==============================================================================
#include "modules/Network/CurlManager.h"
#include "modules/Network/CurlSupport.h"
#include "modules/widgets/dialogs/MarkdownViewerComponent.h"
#include "tests/support/StandinServer.h"

namespace
{
/** The version histories come from the stand-in's second origin, as from an account server of
    their own. */
class ControllerHistory : public ControllerFixture
{
protected:
    void SetUp() override
    {
        Kest::setTrustedCaFile (juce::File (server.caFile()));
        open (true);
        // The upper-case family must reach the server lowered, as family=morva in the request
        // body.
        add (mainId, "exp", InstallState::Installed).family = "MORVA";
    }

    void TearDown() override
    {
        // The base teardown runs while the certificate is still trusted. Only then is the trust
        // reset.
        ControllerFixture::TearDown();
        Kest::setTrustedCaFile ({});
    }

    static StandinOptions demoOptions()
    {
        StandinOptions options;
        options.fixturesDir = StandinServer::demoFixtures();
        return options;
    }

    // Declared before accountServer, so the server exists when the environment variable takes its
    // alternate URL. The variable is restored before the server is destroyed, since members are
    // destroyed in reverse order.
    StandinServer server { demoOptions() };
    ScopedEnvironment accountServer { "KEST_ACCOUNT_SERVER_BASE", juce::String (server.alternateBaseUrl()) };
};
} // namespace

TEST_F (ControllerHistory, ShowsTheFamilysHistoryOverTheMainComponent)
{
    controller().versionHistory (mainId);

    // The history is a dialog the main component owns, not the shared dialog.
    auto* history = ownDialog();
    ASSERT_NE (history, nullptr);
    EXPECT_EQ (history->title, "Version History");
    EXPECT_EQ (history->buttonTexts, juce::StringArray { "OK" });
    EXPECT_EQ (history->getParent(), &main()) << "it covers the main component, not the whole window";
    EXPECT_EQ (history->insets, juce::BorderSize<int> (90, 50, 50, 50));

    auto extras = history->getExtraComponents();
    ASSERT_EQ (extras.size(), 2);
    auto* viewer = dynamic_cast<Kest::MarkdownViewerComponent*> (extras[0]);
    ASSERT_NE (viewer, nullptr);
    EXPECT_TRUE (viewer->content.markdown.contains ("Morva"));
    // The viewer is 400 pixels smaller than the window in each direction.
    EXPECT_EQ (viewer->getWidth(), window->getWidth() - 400);
    EXPECT_EQ (viewer->getHeight(), window->getHeight() - 400);
    // The second extra component is a 5-pixel-high strip under the viewer.
    EXPECT_EQ (extras[1]->getHeight(), 5);

    // Exactly one POST to the version path, sent to the loopback address of the alternate origin.
    const auto requests = server.requests ("/version/");
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0]["method"], "POST");
    EXPECT_EQ (requests[0]["body"], "family=morva&version=1.0.0");
    // rfind from position 0 returning 0 means the authority starts with the address.
    EXPECT_EQ (requests[0]["authority"].get<std::string>().rfind ("127.0.0.1", 0), 0u);

    Mouse::click (history->dialogButtons[0], Mouse::centre (history->dialogButtons[0]));
    ASSERT_TRUE (runPostedMessages());
    // The dialog is deleted once its button's answer has run through the message loop.
    EXPECT_EQ (main().getNumOwnedDialogs(), 0) << "released from the message loop after its button";
}

namespace
{
struct HistoryFailure
{
    const char* name;
    nlohmann::json fault; // null: the family is unknown to the server (404)
    bool offline = false;
};

void PrintTo (const HistoryFailure& c, std::ostream* os) { *os << c.name; }

class ControllerHistoryFailure : public ControllerHistory,
                                 public ::testing::WithParamInterface<HistoryFailure>
{
};
} // namespace

TEST_P (ControllerHistoryFailure, ShowsTheConnectionError)
{
    // A row with a null fault changes no server behaviour. Only its family or offline flag makes
    // it fail.
    if (! GetParam().fault.is_null())
        server.setFault ("/version/", GetParam().fault);
    server.setOffline (GetParam().offline);
    // With neither a fault nor offline, the unknown-family row asks for a family the server has no
    // history for.
    if (GetParam().fault.is_null() && ! GetParam().offline)
        manager().getProduct (mainId).family = "NOSUCHFAMILY";

    controller().versionHistory (mainId);
    auto* error = ownDialog();
    ASSERT_NE (error, nullptr);
    EXPECT_EQ (error->title, "Error");
    // Every failure kind gives the same message, naming the host.
    EXPECT_EQ (error->message, "Can not connect to *127.0.0.1*.");
    EXPECT_EQ (error->getExtraComponents().size(), 0);
    EXPECT_FALSE (dialog().isShowing()) << "the shared dialog is left alone";

    Mouse::click (error->dialogButtons[0], Mouse::centre (error->dialogButtons[0]));
    ASSERT_TRUE (runPostedMessages());
    EXPECT_EQ (main().getNumOwnedDialogs(), 0);
}

INSTANTIATE_TEST_SUITE_P (
    Failures, ControllerHistoryFailure,
    ::testing::Values (HistoryFailure { "UnknownFamily", nullptr },
                       HistoryFailure { "ErrorPageIsNoHistory", { { "status", 500 }, { "body", "# Internal error" } } },
                       HistoryFailure { "CutOffBody", { { "truncate", 4 } } },
                       HistoryFailure { "EmptyBody", { { "status", 200 }, { "body", "" } } },
                       HistoryFailure { "ServerDown", nullptr, true }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (ControllerHistory, OpenHistoryGoesWithTheMainComponent)
{
    controller().versionHistory (mainId);
    // The SafePointer turns null when the dialog is deleted, which shows the window closing took
    // the history with it.
    const juce::Component::SafePointer<Kest::ModalDialog> history (ownDialog());
    ASSERT_NE (history, nullptr);
    closeWindow();
    ASSERT_TRUE (runPostedMessages());
    EXPECT_EQ (history, nullptr);
    EXPECT_TRUE (Kest::Modal::getOpenModals().isEmpty()) << "no panel is left open";
}

TEST_F (ControllerHistory, MenuThatAskedIsOffTheScreenWhileTheHistoryIsFetched)
{
    // A card's or a header's menu: its answer asks for the history, which blocks the message
    // thread until the (slow) server answers. The screen is looked at from another thread.
    server.setFault ("/version/", { { "delayMs", 3000 } });
    juce::PopupMenu menu;
    menu.addItem (1, "Version History");
    // The menu hangs off the main component's avatar. Choosing item 1 asks for the history from
    // inside the menu's callback.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&main().avatar), [this] (int item)
    {
        if (item == 1)
            controller().versionHistory (mainId);
    });
    ASSERT_TRUE (pumpUntil ([] { return openMenuWindow() != nullptr; }, 10000));
    // Only the part of the menu over the window is compared, because that is all drawnByTheWindow
    // can reproduce.
    const auto menuArea = openMenuWindow()->getScreenBounds().getIntersection (window->getScreenBounds());
    ASSERT_FALSE (menuArea.isEmpty()) << "no menu over the window";
    // What the window itself paints in that area without the menu, the reference for "no menu
    // shown".
    const auto drawn = drawnByTheWindow (*window, menuArea);
    // The screen shows the menu once its window has painted, which a loaded machine does late.
    XScreen screen;
    // More than 100 differing pixels counts as the menu being visible on the screen.
    ASSERT_TRUE (pumpUntil ([&] { return pixelsApart (screen.grab (menuArea), drawn) > 100; }, 20000))
        << "the menu never showed on the screen";
    // Captures the menu's area once the server has seen the request, so the capture falls inside
    // the blocking fetch.
    ScreenWhileBusy shownWhileFetching (menuArea, [this] { return server.requestCount ("/version/") > 0; });

    // Down then Return picks the menu's only item.
    pressKey (*openMenuWindow(), juce::KeyPress (juce::KeyPress::downKey));
    pressKey (*openMenuWindow(), juce::KeyPress (juce::KeyPress::returnKey));
    // Not asserted here: the capture check below reports a fetch that never happened.
    pumpUntil ([this] { return main().getNumOwnedDialogs() > 0; }, 15000);

    ASSERT_TRUE (shownWhileFetching.get().isValid()) << "the history was never asked for";
    // Zero differing pixels: the screen showed the window's own drawing, so the menu was gone
    // before the fetch blocked.
    EXPECT_EQ (pixelsApart (shownWhileFetching.get(), drawn), 0) << "the menu stayed on the screen while the history was fetched";
    EXPECT_NE (ownDialog(), nullptr);
}

TEST_F (ControllerHistory, ATricklingServerLeavesTheWindowAnsweringAndASecondRequestWaits)
{
    // Just above the transfer layer's low-speed limit: nothing below ends such a reply early.
    server.setFault ("/version/", { { "drip", 150 } });
    // Raised so the time limit cannot end the trickling reply during the test.
    controller().historyRequest.timeLimitMs = 60000;
    controller().versionHistory (mainId);
    // The call returns before any reply, leaving the message thread free.
    EXPECT_EQ (main().getNumOwnedDialogs(), 0) << "the call does not wait for the server";
    ASSERT_TRUE (pumpUntil ([this] { return server.requestCount ("/version/") > 0; }, 20000));

    bool answered = false;
    juce::MessageManager::callAsync ([&answered] { answered = true; });
    // A message posted now runs within 1 s, although the reply is still arriving.
    EXPECT_TRUE (pumpUntil ([&answered] { return answered; }, 1000)) << "a posted message runs while the history trickles in";
    EXPECT_EQ (main().getNumOwnedDialogs(), 0) << "still on its way";

    // A second call while the first request runs.
    controller().versionHistory (mainId);
    ASSERT_TRUE (pumpUntil ([this] { return main().getNumOwnedDialogs() > 0; }, 30000));
    // The second call came while the first reply still trickled in: a request it had started
    // would have reached the server long before that reply ended, and none was kept for later.
    EXPECT_EQ (server.requestCount ("/version/"), 1) << "a second request while one runs does nothing";
    EXPECT_FALSE (controller().historyRequest.isRunning()) << "the second request was kept for later";
    EXPECT_EQ (main().getNumOwnedDialogs(), 1);
    auto* history = ownDialog();
    ASSERT_NE (history, nullptr);
    EXPECT_EQ (history->title, "Version History");
}

TEST_F (ControllerHistory, AReplyThatTricklesPastTheTimeLimitIsAConnectionError)
{
    // A trickle far below the transfer layer's usual low-speed limit, which is lowered here so
    // that only the time limit can end the reply: the whole of it would take over 15 s.
    const Kest::CurlSupport::ScopedLowSpeedAbort slowIsFine ({ 1, 60 });
    server.setFault ("/version/", { { "drip", 20 } });
    // A 1000 ms limit, far shorter than the 15 s the whole reply would take.
    controller().historyRequest.timeLimitMs = 1000;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    controller().versionHistory (mainId);
    auto* error = ownDialog();
    ASSERT_NE (error, nullptr);
    EXPECT_EQ (error->title, "Error");
    EXPECT_EQ (error->message, "Can not connect to *127.0.0.1*.");
    // Given up long before the reply's end, whatever a loaded machine adds to the time limit.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 10000.0);
    EXPECT_FALSE (controller().historyRequest.isRunning());

    // The next request goes out again.
    server.setFault ("/version/", nlohmann::json::object());
    controller().historyRequest.timeLimitMs = 60000;
    Mouse::click (error->dialogButtons[0], Mouse::centre (error->dialogButtons[0]));
    // Waits for the error dialog to go, so the next ownDialog finds the history rather than the
    // error.
    pumpUntil ([this] { return main().getNumOwnedDialogs() == 0; }, 10000);
    // The failed request no longer runs, so this call sends a new one.
    controller().versionHistory (mainId);
    auto* history = ownDialog();
    ASSERT_NE (history, nullptr);
    EXPECT_EQ (history->title, "Version History");
}

TEST_F (ControllerHistory, AHistoryOnItsWayWhenTheWindowClosesShowsNothing)
{
    server.setFault ("/version/", { { "drip", 150 } });
    controller().versionHistory (mainId);
    ASSERT_TRUE (pumpUntil ([this] { return server.requestCount ("/version/") > 0; }, 20000));
    // Closes the window while the reply is still trickling in.
    closeWindow();
    // The request has ended (the server holds no stream open) and what it posted has run.
    ASSERT_TRUE (pumpUntil ([this] { return server.counters().value ("currentStreams", -1) == 0; }, 20000))
        << "the history's request outlived the window";
    ASSERT_TRUE (runPostedMessages());
    // Once the request has ended and its posted messages have run, no modal may be open.
    EXPECT_TRUE (Kest::Modal::getOpenModals().isEmpty()) << "a dialog showed";
}
