// The sidebar on its own: button geometry, what a selection highlights and stores, the rebuild
// after a product-list change, the queue button's badge and bar, and a selection its owner
// refuses. Clicks go through the window's peer.
#include "tests/products/ProductManagerTestSupport.h"

#include "app/Sidebar.h"
#include "tests/support/PeerEvents.h"
#include "views/LookAndFeel.h"
#include "views/Palette.h"
#include "views/ProgressFormatter.h"

#include <optional>

using namespace Kest::Test;

namespace
{
// Puts a real sidebar in a test window over the fixture's product manager. It records every
// section the sidebar hands its selection callback. When `answer` is set, it reports that owner's
// choice back through `sectionShown`, as an owner that refuses a selection would.
class SidebarFixture : public ProductManagerFixture
{
protected:
    // The manager has to exist before the formatter and the sidebar are built, since both take it
    // by reference; the sidebar also reads and writes the fixture's `settings`.
    void SetUp() override
    {
        makeManager();
        formatter = std::make_unique<ProgressFormatter> (*manager);
        // The callback records the section first, so `selections` holds what was asked even when
        // `answer` then shows another section and the highlight stays put.
        sidebar = std::make_unique<GUI_Sidebar> (settings, *manager, *formatter, [this] (int section)
        {
            selections.push_back (section);
            if (answer)
                sidebar->sectionShown (answer (section));
        });
        sidebar->setLookAndFeel (&lookAndFeel);
        // 168 by 700 is the size the geometry checks below are measured against; the window is
        // sized to match so that nothing is clipped.
        sidebar->setBounds (0, 0, 168, 700);
        window.addAndMakeVisible (*sidebar);
        window.setSize (168, 700);
        // The pointer, and where the framework last saw it, stay where an earlier test of this
        // process clicked: a button there would be drawn hovered. Both go off the window.
        juce::Desktop::setMousePosition ({ 0, 0 });
        window.show();
        Mouse::move (window, { -20.0f, -20.0f });
    }

    void TearDown() override
    {
        sidebar = nullptr;
        formatter = nullptr;
    }

    /** Families as a catalogue load leaves them, and the rebuild that follows. */
    void setFamilies (std::vector<juce::String> names)
    {
        manager->families = std::move (names);
        sidebar->productsChanged();
        sidebar->productsChanged(); // a burst of changes rebuilds once
        // `productsChanged` only schedules the rebuild, so `familyButtons` is read only after the
        // pending update has run on the message loop.
        pumpUntil ([this] { return ! sidebar->isUpdatePending(); }, 10000);
    }

    // Family buttons sit inside the scrolled `familyColumn`, so their own bounds say nothing about
    // the sidebar. Mapping them into sidebar coordinates makes them comparable with
    // `queueButton`'s bounds, which are already in the sidebar.
    juce::Rectangle<int> inSidebar (juce::Component& c) const { return sidebar->getLocalArea (&c, c.getLocalBounds()); }

    juce::String storedFamily() const { return settings.get<juce::String> (GUI_Sidebar::selectedFamilyKey, juce::String ("<none>")); }

    /** What the sidebar reads back from its settings file. */
    juce::String savedFamily() const
    {
        // Reads the file on disk rather than the in-memory settings, so a match with
        // `storedFamily` shows the write happened at once.
        Kest::JsonFile saved (scratch / "settings.json");
        return saved.get<juce::String> (GUI_Sidebar::selectedFamilyKey, juce::String ("<none>"));
    }

    GUI_LookAndFeel lookAndFeel;
    TestWindow window { { 100, 100, 168, 700 } };
    std::unique_ptr<ProgressFormatter> formatter;
    std::unique_ptr<GUI_Sidebar> sidebar;
    std::vector<int> selections;
    std::function<int (int)> answer; // the section the owner shows when asked for one; none: the one asked
};
} // namespace

// The numbers follow from the layout: family buttons are 146 wide at x 11, 39 tall, one every 44
// pixels (145, then 189). The queue ends at 638 and settings starts at 643, a 5-pixel gap;
// settings ends at 682, 18 above the bottom.
TEST_F (SidebarFixture, ButtonsSitWhereTheLayoutPutsThem)
{
    EXPECT_EQ (sidebar->getTitle(), "sidebar");
    EXPECT_EQ (sidebar->getDescription(), "sidebar");
    EXPECT_TRUE (sidebar->isFocusContainer());
    EXPECT_TRUE (sidebar->familyButtons.isEmpty()) << "no family buttons before the first product list";

    setFamilies ({ "Brambler", "Morva" });
    ASSERT_EQ (sidebar->familyButtons.size(), 2);
    EXPECT_EQ (inSidebar (*sidebar->familyButtons[0]), juce::Rectangle<int> (11, 145, 146, 39));
    EXPECT_EQ (inSidebar (*sidebar->familyButtons[1]), juce::Rectangle<int> (11, 189, 146, 39));
    EXPECT_EQ (sidebar->familyButtons[1]->getButtonText(), "Morva");
    EXPECT_EQ (sidebar->queueButton.getBounds(), juce::Rectangle<int> (11, 571, 146, 67));
    EXPECT_EQ (sidebar->settingsButton.getBounds(), juce::Rectangle<int> (11, 643, 146, 39));
    EXPECT_EQ (sidebar->queueButton.getButtonText(), "Queued...");
    EXPECT_EQ (sidebar->settingsButton.getButtonText(), "Settings");
    EXPECT_EQ (sidebar->queueButton.progressBar.getBounds(), juce::Rectangle<int> (12, 40, 125, 2));

    // The casts give the initializer list one element type across the three button classes.
    for (auto* button : { (juce::Button*) sidebar->familyButtons[0], (juce::Button*) &sidebar->queueButton,
                          (juce::Button*) &sidebar->settingsButton })
    {
        EXPECT_EQ (button->getRadioGroupId(), GUI_Sidebar::radioGroup) << button->getButtonText();
        EXPECT_TRUE (button->getClickingTogglesState()) << button->getButtonText();
    }

    // Growing the sidebar by 200 moves both bottom buttons down by exactly 200 (571 to 771, 643 to
    // 843), so they are anchored to the bottom edge.
    sidebar->setSize (168, 900);
    EXPECT_EQ (sidebar->queueButton.getY(), 771);
    EXPECT_EQ (sidebar->settingsButton.getY(), 843);
}

// At 570 the queue button moves up by 130 to y 441. The sixth family ends at 145 + 5 × 44 + 39 =
// 404; a seventh would end at 448, past the queue's top.
TEST_F (SidebarFixture, FamiliesThatDoNotFitScrollAboveTheQueueButton)
{
    // The window's smallest height leaves the sidebar 570 pixels: room for six families.
    sidebar->setSize (168, 570);
    window.setSize (168, 570);
    setFamilies ({ "A", "B", "C", "D", "E", "F", "G", "H", "I" });
    ASSERT_EQ (sidebar->familyButtons.size(), 9);

    const auto queue = sidebar->queueButton.getBounds();
    // Clips each button to the column's visible area. It fails if any visible part reaches the
    // queue button, and counts only buttons that show whole.
    auto visibleFamilies = [this, queue]
    {
        int shown = 0;
        for (auto* button : sidebar->familyButtons)
        {
            const auto area = inSidebar (*button).getIntersection (sidebar->getLocalArea (&sidebar->familyColumn, sidebar->familyColumn.getLocalBounds()));
            EXPECT_FALSE (area.intersects (queue)) << button->getButtonText() << " covers the queue button";
            shown += area.getHeight() == button->getHeight() ? 1 : 0;
        }
        return shown;
    };
    EXPECT_EQ (visibleFamilies(), 6);

    // The queue button takes its own clicks.
    selections.clear();
    Mouse::click (sidebar->queueButton, { 20.0f, 10.0f });
    // The queue button reports section -1.
    EXPECT_EQ (selections, std::vector<int> { -1 });

    // The wheel scrolls the column; the last family comes into view.
    auto& last = *sidebar->familyButtons[8];
    // At most ten wheel steps; the cap ends the loop if the wheel never scrolls the column.
    for (int i = 0; i < 10 && inSidebar (last).getBottom() > queue.getY(); ++i)
        Mouse::wheel (*sidebar->familyButtons[0], Mouse::centre (*sidebar->familyButtons[0]), -1.0f);
    // A 5-pixel margin above the queue button is expected, the same gap as between buttons.
    EXPECT_LE (inSidebar (last).getBottom(), queue.getY() - 5);
    EXPECT_EQ (visibleFamilies(), 6);
    Mouse::click (last, Mouse::centre (last));
    EXPECT_EQ (selections.back(), 8);

    // A family reached with the keyboard scrolls into view.
    auto& first = *sidebar->familyButtons[0];
    first.grabKeyboardFocus();
    pumpUntil ([&] { return first.hasKeyboardFocus (false); }, 10000);
    EXPECT_EQ (inSidebar (first).getY(), 145);
    last.grabKeyboardFocus();
    pumpUntil ([&] { return last.hasKeyboardFocus (false); }, 10000);
    EXPECT_LE (inSidebar (last).getBottom(), queue.getY() - 5);

    // After a rebuild the stored family is selected and shown.
    Mouse::click (first, Mouse::centre (first));
    // Written straight into the settings tree, so the rebuild finds "H", index 7, without a
    // selection having stored it.
    Kest::setValueAtPointer (settings.root, GUI_Sidebar::selectedFamilyKey, "H");
    setFamilies ({ "A", "B", "C", "D", "E", "F", "G", "H", "I" });
    auto& h = *sidebar->familyButtons[7];
    EXPECT_TRUE (h.getToggleState());
    EXPECT_GE (inSidebar (h).getY(), 145);
    EXPECT_LE (inSidebar (h).getBottom(), queue.getY() - 5);
}

//==============================================================================
namespace
{
// Sections at or above zero are family indices, -1 is the queue and -2 is settings; `stored` is
// the family expected under the selected-family key afterwards.
struct SelectCase
{
    const char* name;
    int section;
    int highlighted; // the section whose button is on afterwards
    const char* stored;
};

// Makes gtest print the case name instead of raw bytes when a parameter is reported.
void PrintTo (const SelectCase& c, std::ostream* os) { *os << c.name; }

class SidebarSelect : public SidebarFixture,
                      public ::testing::WithParamInterface<SelectCase>
{
};
} // namespace

TEST_P (SidebarSelect, HighlightsTheSectionAndStoresOnlyAFamily)
{
    setFamilies ({ "Brambler", "Morva", "Quill" });
    // Selecting family 0 first stores "Brambler", so the cases that store nothing can show that
    // the earlier family is kept.
    sidebar->select (0);
    selections.clear();

    // In the case of index 3 against a three-family list, the callback still receives 3 but the
    // highlight reads back as -3 and nothing new is stored.
    sidebar->select (GetParam().section);
    EXPECT_EQ (selections, std::vector<int> { GetParam().section });
    EXPECT_EQ (sidebar->getHighlightedSection(), GetParam().highlighted);
    EXPECT_EQ (storedFamily(), GetParam().stored);
    EXPECT_EQ (savedFamily(), GetParam().stored) << "the settings are saved at once";
}

// The name generator turns each case's name into the test's name.
INSTANTIATE_TEST_SUITE_P (Sections, SidebarSelect,
                          ::testing::Values (SelectCase { "SecondFamily", 1, 1, "Morva" },
                                             SelectCase { "LastFamily", 2, 2, "Quill" },
                                             SelectCase { "QueueKeepsTheFamily", -1, -1, "Brambler" },
                                             SelectCase { "SettingsKeepTheFamily", -2, -2, "Brambler" },
                                             SelectCase { "IndexPastTheListStoresNothing", 3, -3, "Brambler" }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (SidebarFixture, ClicksSelectThroughThePeer)
{
    setFamilies ({ "Brambler", "Morva" });
    selections.clear();

    // Peer clicks go through the framework's real mouse path rather than calling `select`, so the
    // radio group and toggle handling are exercised too.
    Mouse::click (*sidebar->familyButtons[1], Mouse::centre (*sidebar->familyButtons[1]));
    Mouse::click (sidebar->queueButton, Mouse::centre (sidebar->queueButton));
    Mouse::click (sidebar->settingsButton, Mouse::centre (sidebar->settingsButton));
    EXPECT_EQ (selections, (std::vector<int> { 1, -1, -2 }));
    EXPECT_EQ (sidebar->getHighlightedSection(), -2);
    EXPECT_EQ (storedFamily(), "Morva");

    Mouse::click (sidebar->settingsButton, Mouse::centre (sidebar->settingsButton));
    EXPECT_EQ (sidebar->getHighlightedSection(), -2) << "a second click leaves the section selected";
}

//==============================================================================
TEST_F (SidebarFixture, RebuildSelectsTheStoredFamilyAgain)
{
    settings.setString (GUI_Sidebar::selectedFamilyKey, "Morva");
    setFamilies ({ "Brambler", "Morva" });
    // Both `productsChanged` calls in `setFamilies` lead to a single selection, because the
    // rebuild runs once.
    EXPECT_EQ (selections, std::vector<int> { 1 }) << "one rebuild for the burst";
    EXPECT_EQ (sidebar->getHighlightedSection(), 1);

    // The queue stores nothing: the next rebuild goes back to the family.
    sidebar->select (-1);
    selections.clear();
    // "Morva" moves from index 1 to index 2 when "Arden" is put in front, so the stored family is
    // matched by name, not by position.
    setFamilies ({ "Arden", "Brambler", "Morva" });
    EXPECT_EQ (selections, std::vector<int> { 2 });
    EXPECT_EQ (sidebar->familyButtons.size(), 3);
    EXPECT_EQ (sidebar->getHighlightedSection(), 2);

    // Gone from the list: the first family is selected and stored.
    selections.clear();
    setFamilies ({ "Arden", "Brambler" });
    EXPECT_EQ (selections, std::vector<int> { 0 });
    EXPECT_EQ (storedFamily(), "Arden");

    // A match is exact: case counts.
    settings.setString (GUI_Sidebar::selectedFamilyKey, "brambler");
    selections.clear();
    setFamilies ({ "Arden", "Brambler" });
    EXPECT_EQ (selections, std::vector<int> { 0 });
}

TEST_F (SidebarFixture, NoFamiliesStillSelectsZeroAndStoresNothing)
{
    setFamilies ({});
    EXPECT_EQ (selections, std::vector<int> { 0 });
    EXPECT_TRUE (sidebar->familyButtons.isEmpty());
    EXPECT_EQ (storedFamily(), "<none>");
}

//==============================================================================
TEST_F (SidebarFixture, RefusedSelectionChangesNeitherHighlightNorStoredFamily)
{
    setFamilies ({ "Brambler", "Morva" });
    sidebar->select (-2);
    answer = [] (int) { return -2; }; // the owner keeps its settings on screen

    Mouse::click (*sidebar->familyButtons[1], Mouse::centre (*sidebar->familyButtons[1]));
    // The owner is still asked for 1; its answer of -2 keeps settings highlighted and leaves
    // family 1 untoggled.
    EXPECT_EQ (selections.back(), 1);
    EXPECT_EQ (sidebar->getHighlightedSection(), -2);
    EXPECT_FALSE (sidebar->familyButtons[1]->getToggleState());
    EXPECT_EQ (storedFamily(), "Brambler");

    Mouse::click (sidebar->queueButton, Mouse::centre (sidebar->queueButton));
    EXPECT_EQ (sidebar->getHighlightedSection(), -2);

    // A change its owner makes on its own moves the highlight.
    sidebar->sectionShown (1);
    EXPECT_EQ (sidebar->getHighlightedSection(), 1);
    // `sectionShown` moves only the highlight; the stored family changes only through a selection.
    EXPECT_EQ (storedFamily(), "Brambler") << "only a selection stores";
}

TEST_F (SidebarFixture, WithoutACallbackSelectionStillHighlightsAndStores)
{
    setFamilies ({ "Brambler", "Morva" });
    // With no callback, the sidebar still applies the selection itself instead of waiting for an
    // owner's answer.
    sidebar->onSelect = nullptr;
    selections.clear();

    Mouse::click (*sidebar->familyButtons[1], Mouse::centre (*sidebar->familyButtons[1]));
    EXPECT_TRUE (selections.empty());
    EXPECT_EQ (sidebar->getHighlightedSection(), 1);
    EXPECT_EQ (storedFamily(), "Morva");
}

//==============================================================================
namespace
{
struct BadgeCase
{
    const char* name;
    float textWidth;
    juce::Rectangle<float> bounds;
    bool rounded;
};

void PrintTo (const BadgeCase& c, std::ostream* os) { *os << c.name; }

class QueueBadge : public ::testing::TestWithParam<BadgeCase>
{
};
} // namespace

TEST_P (QueueBadge, CircleUntilTheCountNeedsMore)
{
    // 146 is the queue button's width. The expected bounds all end at x 134: a 16-pixel circle at
    // 118 holds text up to 10 wide. Wider text gives a rounded box 6 pixels wider than the text,
    // for example 12 → 18 wide at 116 and 32 → 38 wide at 96.
    const auto badge = GUI_QueueButton::badgeFor (GetParam().textWidth, 146);
    EXPECT_EQ (badge.bounds, GetParam().bounds);
    EXPECT_EQ (badge.rounded, GetParam().rounded);
}

INSTANTIATE_TEST_SUITE_P (Counts, QueueBadge,
                          ::testing::Values (BadgeCase { "OneDigit", 8.0f, { 118, 12, 16, 16 }, false },
                                             BadgeCase { "JustACircle", 10.0f, { 118, 12, 16, 16 }, false },
                                             BadgeCase { "Wider", 12.0f, { 116, 12, 18, 16 }, true },
                                             BadgeCase { "FourDigits", 32.0f, { 96, 12, 38, 16 }, true },
                                             BadgeCase { "EmptyText", 0.0f, { 118, 12, 16, 16 }, false }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (SidebarFixture, QueueButtonDrawsItsCountAndFollowsTheFormatter)
{
    auto& queue = sidebar->queueButton;
    // The formatter keeps one update function per view, keyed by the button; calling it pushes the
    // current queue size and progress into the button.
    ASSERT_EQ (formatter->views.count (&queue), 1u);

    formatter->queueSize = 3;
    formatter->progress = 0.25;
    formatter->views[&queue]();
    EXPECT_EQ (queue.progressBar.progress, 0.25);

    const auto small = render (queue);
    // x 119 lies just inside the circle that starts at 118; x 100 lies left of it, on the
    // background.
    EXPECT_EQ (small.getPixelAt (119, 20), Palette::sidebarText) << "left edge of the circle";
    EXPECT_EQ (small.getPixelAt (100, 20), Palette::queueButtonBackground) << "left of the circle";

    formatter->queueSize = 1000;
    formatter->views[&queue]();
    const auto wide = render (queue);
    // Measures "1000" in the font the badge is expected to use, then derives the badge from that
    // width. A text-coloured pixel two to the right of its left edge shows the badge grew
    // leftwards from its fixed right edge.
    const auto width = lookAndFeel.getFont (500, 14.0f).getStringWidthFloat ("1000");
    const auto badge = GUI_QueueButton::badgeFor (width, queue.getWidth());
    ASSERT_TRUE (badge.rounded);
    EXPECT_EQ (wide.getPixelAt ((int) badge.bounds.getX() + 2, 20), Palette::sidebarText) << "it grows to the left";

    // The formatter forgets a button that goes.
    sidebar = nullptr;
    EXPECT_TRUE (formatter->views.empty());
}
