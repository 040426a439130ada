// The expansions header over the demo catalogue's MORVA expansions: the bulk actions against a
// real product manager (pools held, so queued work stays queued), the filter and sort menu, the
// layout, the search box, the view switch and the download line.
#include "tests/views/ProductViewFixture.h"

#include "tests/views/headers/HeaderTestSupport.h"
#include "views/Icons.h"
#include "views/headers/ExpHeader.h"

using namespace Kest::Test;

namespace
{
// The ids are offsets from the demo's first MORVA expansion. The states given in the trailing
// comments are set by prepareFamily.
constexpr int notInstalledId = Demo::firstMorvaExpansion;  // 410010
constexpr int outdatedId = Demo::firstMorvaExpansion + 1;  // 410011
constexpr int installedId = Demo::firstMorvaExpansion + 2; // 410012
constexpr int busyId = Demo::firstMorvaExpansion + 4;      // 410014, installed, being verified
constexpr int unlistedId = Demo::firstMorvaExpansion + 5;  // 410015, outdated, not shown
constexpr int developmentId = Demo::morvaInDevelopment;    // 410029, outdated

// Builds a header over the fixture's product manager. It gives the $morva$ path variable a real
// folder and puts a job on the shared gate at the head of both pools, so work queued during a test
// stays queued until TearDown opens the gate.
class ExpHeaderFixture : public ProductViewFixture
{
protected:
    void SetUp() override
    {
        ProductViewFixture::SetUp();
        // When the base SetUp failed fatally, the rest is skipped; gate then stays null, and
        // TearDown uses that to know there is nothing to stop.
        if (HasFatalFailure())
            return;
        library.getChildFile ("Morva library").createDirectory();
        manager->pathVariables["$morva$"] = library.getChildFile ("Morva library");
        gate = std::make_shared<juce::WaitableEvent>();
        // Passing true hands each job to its pool to delete. Both jobs wait on the one event, so a
        // single signal releases both pools.
        manager->downloadPool.addJob (new GateJob (gate), true);
        manager->taskPool.addJob (new GateJob (gate), true);
        // Made last because it is built over the manager, and the header needs it.
        formatter = std::make_unique<ProgressFormatter> (*manager);
    }

    void TearDown() override
    {
        // Header and formatter go first because they are built over the manager that is stopped
        // below.
        header = nullptr;
        formatter = nullptr;
        if (gate != nullptr)
        {
            // Queued work is cancelled before the gate opens, and only then are the pools stopped.
            manager->cancelAll (false);
            gate->signal();
            manager->stopAll();
        }
        ProductViewFixture::TearDown();
    }

    // Replaces any earlier header, keeps its own height (101) and sets only the width. The
    // reference stays valid until a test sets header to null.
    GUI_ExpHeader& makeHeader (int width = 1000)
    {
        header = std::make_unique<GUI_ExpHeader> (host, *manager, *formatter);
        header->setSize (width, header->getHeight());
        return *header;
    }

    void setState (int id, int installState)
    {
        auto& p = manager->getProduct (id);
        p.installState = installState;
        p.imageRequestPending = true;
    }

    /** The listed expansions in their states; the busy one has a deep verification queued. */
    void prepareFamily()
    {
        setState (notInstalledId, product::NotInstalled);
        setState (outdatedId, product::UpdateAvailable);
        setState (installedId, product::Installed);
        setState (busyId, product::Installed);
        setState (unlistedId, product::UpdateAvailable);
        setState (developmentId, product::UpdateAvailable);
        // An ASSERT in a void helper only returns from prepareFamily; the test goes on, but the
        // failure is still recorded.
        ASSERT_TRUE (manager->getProduct (developmentId).inDevelopment);
        // The busy expansion gets a deep verification that stays queued behind the gate, so every
        // test that calls this starts with one verification in the queue.
        manager->verifyProduct (busyId, true, false);
        ASSERT_TRUE (manager->isQueuedForVerify (busyId));
    }

    // A queued verification also has a queue position, so a position alone would count it as a
    // download.
    bool downloadQueued (int id) { return manager->getQueuePosition (id) >= 0 && ! manager->isQueuedForVerify (id); }
    bool verifyQueued (int id) { return manager->isQueuedForVerify (id); }
    bool deleting (int id) { return manager->getProduct (id).queueState == product::QueueState::Deleting; }

    /** The texts, enabled and ticked flags of a menu's items (separators as "-"). */
    static std::vector<std::string> describe (juce::PopupMenu& menu)
    {
        std::vector<std::string> items;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            items.push_back (item.isSeparator ? "-" : item.text.toStdString() + (item.isTicked ? "*" : ""));
        }
        return items;
    }

    /** Runs the action of the menu item with that text. */
    static void choose (juce::PopupMenu& menu, const juce::String& text)
    {
        // Runs the first item whose text matches exactly, straight away and without showing the
        // menu; a missing item or action fails the test instead of passing silently.
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (it.getItem().text == text)
            {
                ASSERT_TRUE (it.getItem().action != nullptr);
                it.getItem().action();
                return;
            }
        ADD_FAILURE() << "no item " << text;
    }

    juce::File library = scratch / "library";
    std::shared_ptr<juce::WaitableEvent> gate;
    std::unique_ptr<ProgressFormatter> formatter;
    std::unique_ptr<GUI_ExpHeader> header;
};
} // namespace

//==============================================================================
namespace
{
enum class Bulk
{
    install,
    update,
    verify,
    uninstall
};

// Lists the ids expected in each state after the action; every other id checked is expected not to
// be in that state.
struct BulkCase
{
    const char* name;
    Bulk action;
    std::vector<int> queuedDownloads;
    std::vector<int> queuedVerifications;
    std::vector<int> deleted;
};

void PrintTo (const BulkCase& c, std::ostream* os) { *os << c.name; }

class ExpHeaderBulk : public ExpHeaderFixture,
                      public ::testing::WithParamInterface<BulkCase>
{
};

// The return after the switch is reached only for a value outside the enum, and choose then
// reports "no item".
const char* bulkItem (Bulk action)
{
    switch (action)
    {
        case Bulk::install: return "Install All";
        case Bulk::update: return "Update All";
        case Bulk::verify: return "Verify All";
        case Bulk::uninstall: return "Uninstall All";
    }
    return "";
}
} // namespace

TEST_P (ExpHeaderBulk, ActsOnTheShownExpansionsOnly)
{
    const auto& c = GetParam();
    prepareFamily();
    auto& h = makeHeader();
    // unlistedId is outdated but left out of the shown ids, so no bulk action may touch it.
    // developmentId is outdated too, yet it appears in no expected list, so install, update and
    // verify all skip it.
    h.ids = { notInstalledId, busyId, outdatedId, installedId, developmentId };

    auto menu = h.createBulkMenu();
    choose (menu, bulkItem (c.action));

    const int all[] = { notInstalledId, outdatedId, installedId, busyId, unlistedId, developmentId };
    const auto has = [] (const std::vector<int>& list, int id) { return std::find (list.begin(), list.end(), id) != list.end(); };
    for (const auto id : all)
    {
        SCOPED_TRACE (id);
        EXPECT_EQ (downloadQueued (id), has (c.queuedDownloads, id));
        // busyId is expected in the verify queue in every case, because prepareFamily queued it
        // before the action.
        EXPECT_EQ (verifyQueued (id), has (c.queuedVerifications, id) || id == busyId);
        EXPECT_EQ (deleting (id), has (c.deleted, id));
    }
}

INSTANTIATE_TEST_SUITE_P (
    Cases, ExpHeaderBulk,
    ::testing::Values (
        BulkCase { "InstallAllQueuesWhatCanBeDownloaded", Bulk::install, { notInstalledId, outdatedId }, {}, {} },
        BulkCase { "UpdateAllTakesOutdatedOnly", Bulk::update, { outdatedId }, {}, {} },
        BulkCase { "VerifyAllQueuesDeepVerifications", Bulk::verify, {}, { notInstalledId, outdatedId, installedId }, {} },
        // Outside the main window nobody can be asked, so nothing is deleted (the question and
        // its answers: ExpHeaderUninstallAll).
        BulkCase { "UninstallAllWithNobodyToAskDeletesNothing", Bulk::uninstall, {}, {}, {} }),
    [] (const auto& info) { return std::string (info.param.name); });

// The menu is built while the header lives and used after it is destroyed; its actions must then
// queue nothing.
TEST_F (ExpHeaderFixture, BulkMenuOfAGoneHeaderDoesNothing)
{
    prepareFamily();
    auto& h = makeHeader();
    h.ids = { notInstalledId, outdatedId };
    auto menu = h.createBulkMenu();
    EXPECT_EQ (describe (menu), (std::vector<std::string> { "Install All", "Update All", "-", "Verify All", "Uninstall All" }));
    header = nullptr;
    choose (menu, "Install All");
    EXPECT_FALSE (downloadQueued (notInstalledId));
}

//==============================================================================
namespace
{
struct FilterCase
{
    const char* name;
    const char* item;
    int filter, sort;
};

void PrintTo (const FilterCase& c, std::ostream* os) { *os << c.name; }

class ExpHeaderFilter : public ExpHeaderFixture,
                        public ::testing::WithParamInterface<FilterCase>
{
};
} // namespace

// Choosing one item sets both h.filter and h.sort and calls onFilterChanged exactly once with the
// pair.
TEST_P (ExpHeaderFilter, ItemStoresItsNumberAndReportsBoth)
{
    const auto& c = GetParam();
    auto& h = makeHeader();
    std::vector<std::pair<int, int>> reported;
    h.onFilterChanged = [&reported] (int f, int s) { reported.emplace_back (f, s); };

    auto menu = h.createFilterMenu();
    choose (menu, c.item);
    EXPECT_EQ (h.filter, c.filter);
    EXPECT_EQ (h.sort, c.sort);
    EXPECT_EQ (reported, (std::vector<std::pair<int, int>> { { c.filter, c.sort } }));
}

// Filter items leave sort at its default 1, and sort items leave filter at 0. For example,
// "Purchase Date" gives (0, 2). The numbers do not follow menu order: New is 6 and Free is 5.
INSTANTIATE_TEST_SUITE_P (Cases, ExpHeaderFilter,
                          ::testing::Values (FilterCase { "Owned", "Owned", 0, 1 }, FilterCase { "Installed", "Installed", 1, 1 },
                                             FilterCase { "New", "New", 6, 1 }, FilterCase { "Free", "Free", 5, 1 },
                                             FilterCase { "NotInstalled", "Not installed", 2, 1 },
                                             FilterCase { "Outdated", "Outdated", 3, 1 },
                                             FilterCase { "Alphabetical", "Alphabetical", 0, 1 },
                                             FilterCase { "PurchaseDate", "Purchase Date", 0, 2 },
                                             FilterCase { "ReleaseDate", "Release Date", 0, 3 }),
                          [] (const auto& info) { return std::string (info.param.name); });

// Each new menu is built from the current choices, and filter and sort are ticked as separate
// groups: after New and Release Date, Owned and Alphabetical lose their ticks.
TEST_F (ExpHeaderFixture, FilterMenuTicksTheCurrentChoices)
{
    auto& h = makeHeader();
    h.onFilterChanged = [] (int, int) {};
    auto menu = h.createFilterMenu();
    EXPECT_EQ (describe (menu), (std::vector<std::string> { "Owned*", "Installed", "-", "New", "Free", "Not installed", "Outdated",
                                                            "-", "Alphabetical*", "Purchase Date", "Release Date" }));
    choose (menu, "New");
    auto second = h.createFilterMenu();
    choose (second, "Release Date");
    auto third = h.createFilterMenu();
    EXPECT_EQ (describe (third), (std::vector<std::string> { "Owned", "Installed", "-", "New*", "Free", "Not installed", "Outdated",
                                                             "-", "Alphabetical", "Purchase Date", "Release Date*" }));
}

//==============================================================================
TEST_F (ExpHeaderFixture, ConstructedAndLaidOutAsTheAreaExpects)
{
    // The row below the title is laid out left to right with 10 px gaps: the search box spans 0 to
    // 472, the filter button starts at 482, and the menu button at 482 + 85 + 10 = 577. Both the
    // row (54 + 47) and the view switch (75 + 26) end at the header's height of 101.
    auto& h = makeHeader (1000);
    EXPECT_EQ (h.getHeight(), 101);
    EXPECT_EQ (h.getTitle(), "expansions");
    EXPECT_TRUE (h.isFocusContainer());
    EXPECT_EQ (h.title.getText(), "Expansions");
    EXPECT_EQ (h.title.getBounds(), juce::Rectangle<int> (0, 0, 471, 40));
    EXPECT_EQ (h.searchBox.getBounds(), juce::Rectangle<int> (0, 54, 472, 47));
    EXPECT_EQ (h.filterButton.getBounds(), juce::Rectangle<int> (482, 54, 85, 47));
    EXPECT_EQ (h.menuButton.getBounds(), juce::Rectangle<int> (577, 54, 47, 47));
    // The right edge 997 is viewButtonRight(1000), the end of the sixth column.
    EXPECT_EQ (h.viewButton.getBounds(), juce::Rectangle<int> (997 - 75, 75, 75, 26));
    EXPECT_EQ (h.progressBar.getBounds(), juce::Rectangle<int> (230, 28, 680, 4));
    EXPECT_EQ (h.cancelButton.getBounds(), juce::Rectangle<int> (893, 11, 13, 13));
    EXPECT_TRUE (h.filterButton.icon.isEmpty());
    EXPECT_EQ (h.filterButton.getButtonText(), "Filter");
    EXPECT_EQ (h.menuButton.getName(), "menu");
    EXPECT_FALSE (h.viewButton.isVisible());
    EXPECT_TRUE (h.viewButton.iconViewButton.getToggleState());
    EXPECT_EQ (h.filter, 0);
    EXPECT_EQ (h.sort, 1);
}

TEST (ExpHeaderViewSwitch, RightEdgeFollowsTheLastColumnThatFits)
{
    const std::pair<int, int> cases[] = {
        { 600, 580 },   // fewer than six columns: 20 from the right
        { 821, 801 },   // five columns: still 20 from the right
        { 822, 802 },   // six by width, but the fifth column would end at 825
        { 1000, 997 },  // seven by width: the sixth column ends at 997
        { 1200, 1169 }, // eight: the seventh ends at 1169
        { 1201, 1169 },
    };
    for (const auto& [width, right] : cases)
        EXPECT_EQ (GUI_ExpHeader::viewButtonRight (width), right) << width;
}

TEST (ExpHeaderViewSwitch, HalvesTheInsetAndKeepsOneOn)
{
    // A default view is already 75 by 26, before any setSize.
    GUI_ViewButton view;
    view.resized();
    EXPECT_EQ (view.getBounds(), juce::Rectangle<int> (0, 0, 75, 26));
    // Each button is 33 wide with 3 px around it: 3 + 33 + 3 = 39 for the second, and 39 + 33 + 3
    // = 75 for the width. The height is 26 minus 2 × 3 = 20.
    EXPECT_EQ (view.iconViewButton.getBounds(), juce::Rectangle<int> (3, 3, 33, 20));
    EXPECT_EQ (view.listViewButton.getBounds(), juce::Rectangle<int> (39, 3, 33, 20));
    EXPECT_EQ (view.iconViewButton.getName(), "icon view");
    EXPECT_EQ (view.listViewButton.getDescription(), "list view");
    EXPECT_TRUE (view.iconViewButton.getToggleState());

    view.listViewButton.triggerClick();
    // The toggle is applied from the message loop, so posted messages must run before the states
    // are read.
    ASSERT_TRUE (Kest::Test::runPostedMessages());
    EXPECT_TRUE (view.listViewButton.getToggleState());
    EXPECT_FALSE (view.iconViewButton.getToggleState());

    view.setSize (4, 4);
    // At 4 by 4 the insets leave no room, so both widths clamp to 0.
    EXPECT_EQ (view.iconViewButton.getWidth(), 0);
    EXPECT_EQ (view.listViewButton.getWidth(), 0);
}

TEST_F (ExpHeaderFixture, SearchBoxReportsTextAndClearsIt)
{
    auto& box = makeHeader().searchBox;
    juce::StringArray seen;
    box.onTextChanged = [&seen] (const juce::String& text) { seen.add (text); };
    EXPECT_EQ (box.editor.getName(), "search");
    EXPECT_EQ (box.editor.getTextToShowWhenEmpty(), "search all expansions");
    // The editor spans x 62 to 471, while the clear button spans 432 to 452, inside the editor's
    // span; the next test checks that text doesn't draw there.
    EXPECT_EQ (box.editor.getBounds(), juce::Rectangle<int> (62, 10, 409, 27));
    EXPECT_EQ (box.clearButton.getBounds(), juce::Rectangle<int> (432, 15, 20, 20));
    EXPECT_FALSE (box.clearButton.isVisible());

    box.editor.setText ("pad", true);
    ASSERT_TRUE (Kest::Test::runPostedMessages());
    EXPECT_TRUE (box.clearButton.isVisible());
    box.clearButton.triggerClick();
    ASSERT_TRUE (Kest::Test::runPostedMessages());
    EXPECT_EQ (box.editor.getText(), "");
    EXPECT_FALSE (box.clearButton.isVisible());
    // Both the typed text and the clearing are reported, in that order.
    EXPECT_EQ (seen, (juce::StringArray { "pad", "" }));
}

TEST_F (ExpHeaderFixture, ALongSearchTextStaysLeftOfTheClearButton)
{
    // The same box with a short text and with one far wider than the field, the end of it in
    // view as after typing: the clear button's column, to the box's right edge, looks the same.
    const auto drawn = [] (const juce::String& text)
    {
        GUI_SearchBox box;
        box.setSize (472, 47);
        box.editor.setText (text, true);
        box.editor.moveCaretToEnd();
        pumpFor (20); // the editor tells the box of its text asynchronously
        const auto column = box.getLocalBounds().withLeft (box.clearButton.getX());
        EXPECT_TRUE (box.clearButton.isVisible());
        return box.createComponentSnapshot (column);
    };
    const auto shortText = drawn ("pad");
    // Eight repeats plus eight W's, far wider than the 472 px box.
    const auto longText = drawn (juce::String::repeatedString ("warm analogue pads ", 8) + "WWWWWWWW");
    ASSERT_TRUE (shortText.isValid() && longText.isValid());
    // Any differing pixel means text was drawn into the clear button's column.
    int differing = 0;
    for (int y = 0; y < shortText.getHeight(); ++y)
        for (int x = 0; x < shortText.getWidth(); ++x)
            differing += shortText.getPixelAt (x, y) != longText.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differing, 0) << "the text shows under the clear button";
}

//==============================================================================
TEST_F (ExpHeaderFixture, DownloadLineShowsOnlyWhileDownloadsAreQueued)
{
    prepareFamily();
    auto& h = makeHeader (1000);
    // The line changes only when the formatter updates, so each check follows update().
    formatter->update();
    EXPECT_FALSE (h.progressBar.isVisible()) << "a verification alone shows no download line";
    EXPECT_FALSE (h.cancelButton.isVisible());
    // The area checked sits above the bar: x 232 to 908 lies within the bar's 230 to 910, and y 0
    // to 26 ends before the bar's top at 28.
    EXPECT_FALSE (hasDrawing (render (h), { 232, 0, 676, 26 }));

    manager->download (notInstalledId, false);
    formatter->update();
    EXPECT_TRUE (h.progressBar.isVisible());
    EXPECT_TRUE (h.cancelButton.isVisible());
    // The bar shows the formatter's own progress figure.
    EXPECT_EQ (h.progressBar.progress, formatter->progress);
    EXPECT_TRUE (hasDrawing (render (h), { 232, 0, 676, 26 }));
}

TEST_F (ExpHeaderFixture, ShiftClickOnCancelOnlyTogglesThePause)
{
    prepareFamily();
    auto& h = makeHeader();
    manager->download (notInstalledId, false);
    // onClick is called without a mouse event, so shift is set on the global modifiers; it is
    // cleared before the asserts so later tests don't see it held.
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys (juce::ModifierKeys::shiftModifier);
    h.cancelButton.onClick();
    EXPECT_TRUE (manager->isPaused());
    h.cancelButton.onClick();
    juce::ModifierKeys::currentModifiers = {};
    EXPECT_FALSE (manager->isPaused());
    // After pausing and resuming, the download is still queued: shift-click never cancelled it.
    EXPECT_TRUE (downloadQueued (notInstalledId));
}
