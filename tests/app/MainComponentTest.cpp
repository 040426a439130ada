// The main component: what its construction sets up, its layout, its sections, the content-move
// notice and the quit question.
#include "tests/app/ShellTestSupport.h"

#include "modules/core/Logging.h"
#include "modules/core/LoggingWindow.h"
#include "modules/widgets/style/Icons.h"
#include "tests/support/ScratchFolder.h"
#include "views/Palette.h"

using namespace Kest::Test;

namespace
{
// Opens the window before each test. Its setFamilies only sets the family list and rebuilds the
// main component's sections: it makes no folders and neither refreshes nor waits for the sidebar,
// so tests that select a family create and map its folder themselves.
class MainComponentFixture : public ShellFixture
{
protected:
    void SetUp() override { openWindow(); }

    /** Families as a catalogue load registers them (sorted), and the sections rebuilt for them. */
    void setFamilies (std::vector<juce::String> names)
    {
        manager().families = std::move (names);
        main().productsChanged();
    }

    /** The names of the section components that show. */
    juce::StringArray visibleSections()
    {
        // Names of the visible section components; empty when none shows.
        juce::StringArray names;
        for (auto* section : main().getSectionComponents())
            if (section->isVisible())
                names.add (section->getName());
        return names;
    }

    ScratchFolder library { "kest-main-library" };
};
} // namespace

// Construction is checked through what it leaves behind: a logger with at least one .txt log in
// the data folder's log directory, a hidden logging window, a sign-in dialog set up but hidden, an
// opaque main component with a transparent focus highlighter and a self-updater factory on the
// product manager.
TEST_F (MainComponentFixture, ConstructionSetsUpLoggingAndTheSignInDialog)
{
    auto* logger = Kest::Logging::getInstance();
    EXPECT_EQ (logger->creator, "Kest Zubit 3.1.1");
    EXPECT_TRUE (dataFolder.getChildFile ("log").findChildFiles (juce::File::findFiles, false, "*.txt").size() > 0);
    auto* logWindow = logger->getWindow ({});
    ASSERT_NE (logWindow, nullptr);
    EXPECT_EQ (logWindow->getName(), "Kest Zubit logging window");
    EXPECT_FALSE (logWindow->isOnDesktop()) << "a hidden logging window has no window of its own";

    auto& login = main().loginDialog;
    EXPECT_EQ (login.getName(), "Sign in to Kest");
    EXPECT_EQ (login.submitButton.getButtonText(), "Sign in");
    EXPECT_EQ (login.submitButton.icon, juce::String (Kest::InlineIcons::loginSignUp));
    EXPECT_EQ (login.busyText, "Logging you in.\n\nPlease wait.");
    EXPECT_EQ (login.headerColour, juce::Colour (0xffb5b7c4));
    // The overlay behind the sign-in panel is its background colour at half brightness.
    EXPECT_EQ (login.wrapper.overlayColour, login.backgroundColour.withMultipliedBrightness (0.5f));
    EXPECT_FALSE (login.isShowing());

    EXPECT_TRUE (main().isOpaque());
    EXPECT_EQ (main().focusHighlighter.getAlpha(), 0.0f);
    EXPECT_NE (manager().createSelfUpdater, nullptr) << "each download batch checks for a program update";
    EXPECT_FALSE (dialog().isShowing()) << "the shared documents folder can be written";
}

//==============================================================================
namespace
{
// A window size and the content rectangle getContentArea must return for it.
struct LayoutCase
{
    const char* name;
    int width, height;
    juce::Rectangle<int> content;
};

// Lets googletest print a failing case by its name instead of its raw bytes.
void PrintTo (const LayoutCase& c, std::ostream* os) { *os << c.name; }

class MainComponentLayout : public ::testing::TestWithParam<LayoutCase>
{
};
} // namespace

TEST_P (MainComponentLayout, SidebarStripAndContentArea)
{
    EXPECT_EQ (MainComponent::getContentArea ({ 0, 0, GetParam().width, GetParam().height }), GetParam().content);
}

// Content starts past the 168-wide sidebar at y 28 and leaves 14 pixels at the right and bottom:
// 1113 - 168 - 14 = 931, 946 - 28 - 14 = 904. A too small window gives zero sizes: 100 wide gives
// x 100 and width 0; 30 high gives height 0, as 30 - 42 < 0.
INSTANTIATE_TEST_SUITE_P (Layouts, MainComponentLayout,
                          ::testing::Values (LayoutCase { "MinimumWidth", 1113, 946, { 168, 28, 931, 904 } },
                                             LayoutCase { "Wide", 1500, 1000, { 168, 28, 1318, 958 } },
                                             LayoutCase { "NarrowerThanTheSidebar", 100, 600, { 100, 28, 0, 558 } },
                                             LayoutCase { "ShorterThanTheMargins", 1113, 30, { 168, 28, 931, 0 } }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (MainComponentFixture, SectionsTakeTheContentAreaAndTheGlowItsCorner)
{
    setFamilies ({ "Brambler", "Morva" });
    const auto content = MainComponent::getContentArea (main().getLocalBounds());
    EXPECT_EQ (main().getWidth(), 1113) << "the window's minimum width leaves the main component 1113 wide";
    // Every section, family areas, queue, loading and settings alike, fills the same content area.
    for (auto* section : main().getSectionComponents())
        EXPECT_EQ (section->getBounds(), content) << section->getName();
    // The background glow is a 548-pixel square anchored at the content's left edge, x 168, from
    // the top.
    EXPECT_EQ (main().background.getBounds(), juce::Rectangle<int> (168, 0, 548, 548));

    const auto picture = render (main());
    // (20, 500) lies in the sidebar and (1000, 800) far from the glow; (172, 4) lies just inside
    // the glow.
    EXPECT_EQ (picture.getPixelAt (20, 500), Palette::backgroundDark);
    EXPECT_EQ (picture.getPixelAt (1000, 800), Palette::background);
    EXPECT_NE (picture.getPixelAt (172, 4), Palette::background) << "the glow starts at the content's top-left corner";
}

TEST_F (MainComponentFixture, SectionSwitchingShowsOneSection)
{
    // 100 is no section number, so a callback that never fires is caught by the comparison below.
    int shown = 100;
    main().onSectionShown = [&] (int section) { shown = section; };
    setFamilies ({ "Brambler", "Morva" });
    EXPECT_TRUE (visibleSections().isEmpty()) << "nothing is selected before the sidebar asks";
    EXPECT_EQ (main().getSelectedSection(), MainComponent::noSection);

    struct Step
    {
        int section;
        const char* visible;
    };
    // Section numbers: 0 and up are families in list order, -1 the queue, -2 the settings; 2 lies
    // past the two families and shows the "loading" section.
    for (const auto& step : { Step { 1, "content: Morva" }, Step { 0, "content: Brambler" }, Step { -1, "queue" },
                              Step { 2, "loading" }, Step { -2, "settings" } })
    {
        // The folders are created and mapped before each step, so no family selection is refused
        // for a missing library.
        library.file().getChildFile ("Brambler").createDirectory();
        library.file().getChildFile ("Morva").createDirectory();
        manager().pathVariables["$brambler$"] = library.file().getChildFile ("Brambler");
        manager().pathVariables["$morva$"] = library.file().getChildFile ("Morva");
        main().selectSection (step.section);
        EXPECT_EQ (visibleSections(), juce::StringArray { step.visible }) << step.section;
        EXPECT_EQ (shown, step.section);
    }
}

// Shrinking the list to one family rebuilds the sections hidden, even though section 1 was
// showing; selecting 1 again finds no area for it and shows "loading".
TEST_F (MainComponentFixture, RebuiltSectionsStayHiddenUntilSelected)
{
    setFamilies ({ "Brambler", "Morva" });
    main().selectSection (1);
    setFamilies ({ "Brambler" });
    EXPECT_TRUE (visibleSections().isEmpty());
    main().selectSection (1);
    EXPECT_EQ (visibleSections(), juce::StringArray { "loading" }) << "the family has no area any more";
}

// A catalogue load rebuilds every view, but the threads their pictures are decoded on stay: the
// picture being decoded is neither stopped nor waited for on the message thread.
TEST_F (MainComponentFixture, ACatalogueLoadKeepsThePictureThreadsAndTheirWork)
{
    setFamilies ({ "Brambler", "Morva" });
    // The queue area's picture loader pool; the rebuilds below must keep this very pool and its
    // running job.
    auto& pool = main().queueArea->iconLoader.pool;

    /** A decode that runs until released, noting whether it was asked to stop. */
    struct Decode : juce::ThreadPoolJob
    {
        // Shared pointers let the test keep the gate and the flag after the pool deletes the job
        // when it finishes.
        Decode (std::shared_ptr<juce::WaitableEvent> g, std::shared_ptr<std::atomic<bool>> s)
            : juce::ThreadPoolJob ("Decode"), gate (std::move (g)), stopped (std::move (s)) {}
        JobStatus runJob() override
        {
            // Waits in 5 ms slices so a stop request is seen within one slice; the job ends when
            // the gate opens or it is told to exit.
            while (! gate->wait (5))
                if (shouldExit())
                {
                    *stopped = true;
                    break;
                }
            return jobHasFinished;
        }
        std::shared_ptr<juce::WaitableEvent> gate;
        std::shared_ptr<std::atomic<bool>> stopped;
    };
    // A manual-reset event: once signalled it stays open, so every later wait returns at once.
    const auto gate = std::make_shared<juce::WaitableEvent> (true);
    const auto stopped = std::make_shared<std::atomic<bool>> (false);
    // True hands the job to the pool, which deletes it when it finishes.
    pool.addJob (new Decode (gate, stopped), true);
    // The job must be running, not only queued, before the rebuilds, or the test would not show
    // that running work survives.
    ASSERT_TRUE (pumpUntil ([&] { return pool.getNumJobs() == 1 && pool.isJobRunning (pool.getJob (0)); }));

    // Two catalogue loads in a row: no families, then one.
    setFamilies ({});
    setFamilies ({ "Morva" });
    ASSERT_FALSE (stopped->load()) << "the rebuild stopped the picture being decoded";
    EXPECT_EQ (&main().queueArea->iconLoader.pool, &pool);
    EXPECT_EQ (pool.getNumJobs(), 1);
    // Only now is the job released; the pool empties once it returns.
    gate->signal();
    EXPECT_TRUE (pumpUntil ([&] { return pool.getNumJobs() == 0; }));
}

TEST_F (MainComponentFixture, LeavingTheSettingsNeedsEveryLibraryFolder)
{
    int shown = 100;
    main().onSectionShown = [&] (int section) { shown = section; };
    setFamilies ({ "Brambler", "Morva" });
    // Only Brambler's variable is set here, to the scratch folder itself; the refusal below names
    // Morva.
    manager().pathVariables["$brambler$"] = library.file();
    main().selectSection (-2);

    // Leaving the settings for Brambler is refused because Morva's library folder is not valid,
    // although Brambler's is.
    main().selectSection (0);
    EXPECT_EQ (visibleSections(), juce::StringArray { "settings" });
    EXPECT_EQ (shown, -2) << "the sidebar is told the settings stay";
    ASSERT_TRUE (dialogShown());
    EXPECT_EQ (dialog().title, "Error");
    EXPECT_EQ (dialog().message, "Please set a valid library folder for Morva");
}

//==============================================================================
TEST_F (MainComponentFixture, ContentMoveNoticeWithItsBar)
{
    using Task = ProductManager::Task;
    using State = ProductManager::State;

    // Two runs in a row show that the notice, its bar and the progress reset work again after a
    // finished move.
    for (int move = 0; move < 2; ++move)
    {
        // A leftover value that Started must reset to 0.
        main().progress = 0.7;
        main().taskStateChanged (Task::MoveContentFolder, State::Started, 0.0f);
        ASSERT_TRUE (dialogShown());
        EXPECT_EQ (dialog().title, "Move Content");
        EXPECT_EQ (dialog().message, "Moving content folder, please wait a moment.");
        EXPECT_TRUE (dialog().buttonTexts.isEmpty()) << "the user cannot close it";
        EXPECT_EQ (dialog().getExtraComponents(), juce::Array<juce::Component*> { &main().progressBar });
        EXPECT_EQ (main().progressBar.getBounds().getWidth(), 400);
        EXPECT_EQ (main().progressBar.getHeight(), 25);
        EXPECT_EQ (main().progress, 0.0);

        main().taskStateChanged (Task::MoveContentFolder, State::Progress, 0.3f);
        EXPECT_FLOAT_EQ ((float) main().progress, 0.3f);

        // Finished closes the notice, detaches the bar from it and hides the bar.
        main().taskStateChanged (Task::MoveContentFolder, State::Finished, 0.0f);
        EXPECT_FALSE (dialog().isShowing());
        EXPECT_TRUE (dialog().getExtraComponents().isEmpty());
        EXPECT_FALSE (main().progressBar.isVisible()) << "a hidden bar stops its timer";
    }
}

TEST_F (MainComponentFixture, QuickMoveShowsNoNoticeAndKeepsAQuestion)
{
    using Task = ProductManager::Task;
    using State = ProductManager::State;

    // Started and Finished in one go, before any posted message runs: the queued notice must then
    // see its task has ended.
    main().taskStateChanged (Task::MoveContentFolder, State::Started, 0.0f);
    main().taskStateChanged (Task::MoveContentFolder, State::Finished, 0.0f);
    ASSERT_TRUE (runPostedMessages()); // where the queued notice would have shown
    EXPECT_FALSE (dialog().isShowing()) << "a notice whose task has ended is never shown";

    main().taskStateChanged (Task::MoveContentFolder, State::Started, 0.0f);
    ASSERT_TRUE (dialogShown());
    // An error shown while the notice is up takes the dialog's place once posted messages run.
    main().errorOccurred ("Insufficent free space on content drive.");
    ASSERT_TRUE (runPostedMessages()); // the error has replaced the notice
    main().taskStateChanged (Task::MoveContentFolder, State::Finished, 0.0f);
    EXPECT_TRUE (dialog().isShowing()) << "the error asked meanwhile stays";
    EXPECT_EQ (dialog().title, "Error");
    EXPECT_TRUE (dialog().getExtraComponents().isEmpty());
}

TEST_F (MainComponentFixture, OpenNoticeAtQuitIsTornDownCleanly)
{
    main().taskStateChanged (ProductManager::Task::MoveContentFolder, ProductManager::State::Started, 0.0f);
    ASSERT_TRUE (dialogShown());
    closeWindow();
    ASSERT_TRUE (runPostedMessages());
    EXPECT_TRUE (Kest::Modal::getOpenModals().isEmpty()) << "no panel is left open";
}

TEST_F (MainComponentFixture, ErrorsOfTheProductManagerAreShown)
{
    // An error sent by the product manager reaches the user as an Error dialog with a single OK
    // button.
    manager().sendError ("Library folder can not be found.");
    ASSERT_TRUE (dialogShown());
    EXPECT_EQ (dialog().title, "Error");
    EXPECT_EQ (dialog().message, "Library folder can not be found.");
    EXPECT_EQ (dialog().buttonTexts, juce::StringArray { "OK" });
}

//==============================================================================
TEST_F (MainComponentFixture, QuitQuestionWhileDownloadsRun)
{
    // A held download keeps downloadsInProgress true until it is asked to stop.
    queueHeldDownload (library.file());
    ASSERT_TRUE (main().downloadsInProgress());

    main().askUserToQuit();
    ASSERT_TRUE (dialogShown());
    EXPECT_EQ (dialog().title, "Quit");
    EXPECT_EQ (dialog().message, "Downloads are currently in progress. Would you like to cancel and exit?");
    EXPECT_EQ (dialog().buttonTexts, (juce::StringArray { "Continue", "Exit" }));

    // Button 0 is Continue and button 1 Exit, in the order of buttonTexts.
    Mouse::click (dialog().dialogButtons[0], Mouse::centre (dialog().dialogButtons[0]));
    EXPECT_TRUE (main().downloadsInProgress()) << "Continue keeps the downloads";

    main().askUserToQuit();
    ASSERT_TRUE (dialogShown());
    Mouse::click (dialog().dialogButtons[1], Mouse::centre (dialog().dialogButtons[1]));
    EXPECT_FALSE (main().downloadsInProgress());
    // The held tasks end only when asked to: Exit asks them, and drops what waits behind them.
    EXPECT_TRUE (pumpUntil ([this] { return manager().taskPool.getNumJobs() + manager().downloadPool.getNumJobs() == 0; }, 20000))
        << "Exit left work running: " << manager().taskPool.getNamesOfAllJobs (false).joinIntoString (", ") << " / "
        << manager().downloadPool.getNamesOfAllJobs (false).joinIntoString (", ");
}

namespace
{
// Opens no window in SetUp, so a test can set the environment first.
class MainComponentWithoutWriteAccess : public ShellFixture
{
protected:
    ScratchFolder scratch { "kest-no-shared" };
};
} // namespace

TEST_F (MainComponentWithoutWriteAccess, SaysSoAndOffersOnlyExit)
{
    // A file where the shared folder's parent should be: nobody, not even root, can make it.
    const auto blocker = scratch / "blocker";
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    // KEST_SHARED_DIR points below a regular file for as long as this scope lasts, so the shared
    // folder cannot be created.
    ScopedEnvironment shared ("KEST_SHARED_DIR", blocker.getChildFile ("shared").getFullPathName());
    openWindow();

    ASSERT_TRUE (dialogShown());
    EXPECT_EQ (dialog().title, "Error");
    EXPECT_EQ (dialog().message, "Kest Zubit does not have write access to *" + blocker.getFullPathName()
                                     + "/shared/Kest*.\n\nPlease fix file permissions and restart Kest Zubit.");
    EXPECT_EQ (dialog().buttonTexts, juce::StringArray { "Exit" });
}
