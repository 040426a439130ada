/*
 * Checks the grid's keyboard handling and its search for the nearest item above, below or to
 * either side. A table of key cases selects items in order, presses one key, and compares whether
 * it was handled, the selection that results and the anchor. Separate tests cover select-all at
 * several item counts, return and delete going to the model, and keys on an empty grid. A second
 * table calls findNeighbourItem on hand-made layouts, then checks that the arrow key picks the
 * same item.
 */
#include <gtest/gtest.h>

#include "tests/widgets/GridTestSupport.h"

#include <limits>

using Kest::Test::itemsOf;
using juce::KeyPress;
using juce::ModifierKeys;

namespace
{
// These values are passed to findNeighbourItem as its direction argument and used as indexes into
// the keys array of the neighbour test. Their order has to match that array: up, down, left,
// right.
constexpr int up = 0, down = 1, left = 2, right = 3;

class GridViewKeysTest : public Kest::Test::GridFixture
{
protected:
    /** 25 items of 100 x 100, four to a row (the row is 412 - 12 = 400 wide), three rows visible. */
    void showTwentyFive()
    {
        model.setUniformItems (25, 100, 100);
        grid.setBounds (0, 0, 412, 300);
        grid.setModel (&model);
    }

    // Items are selected one by one with multiple selection allowed, so the last one in the list
    // becomes the anchor.
    void select (const std::vector<int>& items)
    {
        for (int item : items)
            grid.selectItemInternal (item, true, false);
    }
};

/** A key of the table; the cases keep no KeyPress, which must not outlive the framework. */
struct Key
{
    int code;
    int modifiers = 0;

    // A new KeyPress is made at each call, only while a test is running.
    KeyPress press() const { return KeyPress (code, ModifierKeys (modifiers), 0); }
};

Key shifted (int keyCode)
{
    return { keyCode, ModifierKeys::shiftModifier };
}

// Uses commandModifier, so the case holds on every platform.
const Key ctrlA { 'a', ModifierKeys::commandModifier };

// after is ascending, because itemsOf reads the SparseSet in order. anchorAfter is
// getLastItemSelected, which is -1 when nothing was selected.
struct KeyCase
{
    const char* name;
    bool multiple;
    std::vector<int> before; ///< selected in this order; the last is the anchor
    Key key;
    std::vector<int> after;
    int anchorAfter;
    bool handled = true;
};

// gtest prints a failing parameter by its name rather than its raw bytes.
void PrintTo (const KeyCase& c, std::ostream* os)
{
    *os << c.name;
}

class GridViewKeyTableTest : public GridViewKeysTest, public ::testing::WithParamInterface<KeyCase>
{
};

} // namespace

TEST_P (GridViewKeyTableTest, MovesTheSelection)
{
    const auto& c = GetParam();
    showTwentyFive();
    grid.multipleSelection = c.multiple;
    select (c.before);

    // handled is checked before the selection, so a key that was not handled must also leave the
    // before selection as it was.
    EXPECT_EQ (grid.keyPressed (c.key.press()), c.handled);
    EXPECT_EQ (itemsOf (grid.getSelectedItems()), c.after);
    EXPECT_EQ (grid.getLastItemSelected(), c.anchorAfter);
}

// Worked examples: 1 down gives 1 + 4 = 5. 23 down reaches 24, alone in the last row. A page moves
// ten items and is clamped to 0 or 24. Shift with multipleSelection selects the range from the old
// anchor and moves the anchor to its end. With nothing selected, a page key starts from the first
// item.
INSTANTIATE_TEST_SUITE_P (
    Cases, GridViewKeyTableTest,
    ::testing::Values (
        KeyCase { "DownGoesToTheItemBelow", false, { 1 }, Key { KeyPress::downKey }, { 5 }, 5 },
        KeyCase { "UpGoesToTheItemAbove", false, { 9 }, Key { KeyPress::upKey }, { 5 }, 5 },
        KeyCase { "DownIntoAShortLastRowTakesTheNearestCentre", false, { 23 }, Key { KeyPress::downKey }, { 24 }, 24 },
        KeyCase { "UpOnTheTopRowStays", false, { 2 }, Key { KeyPress::upKey }, { 2 }, 2 },
        KeyCase { "DownOnTheLastRowStays", false, { 24 }, Key { KeyPress::downKey }, { 24 }, 24 },
        KeyCase { "DownWithNothingSelected", false, {}, Key { KeyPress::downKey }, {}, -1 },
        KeyCase { "UpDownIgnoreOtherModifiers", false, { 1 }, Key { KeyPress::downKey, ModifierKeys::altModifier }, { 5 }, 5 },
        KeyCase { "LeftWithinTheRow", false, { 6 }, Key { KeyPress::leftKey }, { 5 }, 5 },
        KeyCase { "LeftStopsAtTheRowStart", false, { 4 }, Key { KeyPress::leftKey }, { 4 }, 4 },
        KeyCase { "RightWithinTheRow", false, { 4 }, Key { KeyPress::rightKey }, { 5 }, 5 },
        KeyCase { "RightStopsAtTheRowEnd", false, { 3 }, Key { KeyPress::rightKey }, { 3 }, 3 },
        KeyCase { "RightStopsAtTheLastItem", false, { 24 }, Key { KeyPress::rightKey }, { 24 }, 24 },
        KeyCase { "RightWithNothingSelected", false, {}, Key { KeyPress::rightKey }, {}, -1 },
        KeyCase { "PageDownIsTenItems", false, { 3 }, Key { KeyPress::pageDownKey }, { 13 }, 13 },
        KeyCase { "PageDownStopsAtTheLastItem", false, { 20 }, Key { KeyPress::pageDownKey }, { 24 }, 24 },
        KeyCase { "PageDownWithNothingSelected", false, {}, Key { KeyPress::pageDownKey }, { 10 }, 10 },
        KeyCase { "PageUpIsTenItems", false, { 15 }, Key { KeyPress::pageUpKey }, { 5 }, 5 },
        KeyCase { "PageUpStopsAtTheFirstItem", false, { 7 }, Key { KeyPress::pageUpKey }, { 0 }, 0 },
        KeyCase { "PageUpWithNothingSelected", false, {}, Key { KeyPress::pageUpKey }, { 0 }, 0 },
        KeyCase { "Home", false, { 13 }, Key { KeyPress::homeKey }, { 0 }, 0 },
        KeyCase { "End", false, { 13 }, Key { KeyPress::endKey }, { 24 }, 24 },
        KeyCase { "ShiftWithoutMultipleSelectionOnlyMoves", false, { 5 }, shifted (KeyPress::downKey), { 9 }, 9 },
        KeyCase { "MovingReplacesAMultipleSelection", true, { 1, 2, 5 }, Key { KeyPress::rightKey }, { 6 }, 6 },
        KeyCase { "ShiftDownExtends", true, { 5 }, shifted (KeyPress::downKey), { 5, 6, 7, 8, 9 }, 9 },
        KeyCase { "ShiftUpExtends", true, { 9 }, shifted (KeyPress::upKey), { 5, 6, 7, 8, 9 }, 5 },
        KeyCase { "ShiftRightExtends", true, { 5 }, shifted (KeyPress::rightKey), { 5, 6 }, 6 },
        KeyCase { "ShiftLeftExtends", true, { 5 }, shifted (KeyPress::leftKey), { 4, 5 }, 4 },
        KeyCase { "ShiftUpOnTheTopRowKeepsTheSelection", true, { 1, 2 }, shifted (KeyPress::upKey), { 1, 2 }, 2 },
        KeyCase { "ShiftPageDownExtendsTenItems", true, { 5 }, shifted (KeyPress::pageDownKey),
                  { 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 }, 15 },
        KeyCase { "ShiftPageUpStopsAtTheFirstItem", true, { 3 }, shifted (KeyPress::pageUpKey), { 0, 1, 2, 3 }, 0 },
        KeyCase { "ShiftHomeExtendsToTheStart", true, { 2 }, shifted (KeyPress::homeKey), { 0, 1, 2 }, 0 },
        KeyCase { "ShiftEndExtendsToTheEnd", true, { 21 }, shifted (KeyPress::endKey), { 21, 22, 23, 24 }, 24 },
        KeyCase { "ShiftWithNothingSelectedOnlyMoves", true, {}, shifted (KeyPress::pageDownKey), { 10 }, 10 },
        KeyCase { "CtrlASelectsEveryItem", true, { 3 }, ctrlA, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                                                                19, 20, 21, 22, 23, 24 }, 24 },
        KeyCase { "CtrlANeedsMultipleSelection", false, { 3 }, ctrlA, { 3 }, 3, false },
        KeyCase { "OtherKeysAreNotHandled", true, { 3 }, Key { 'x' }, { 3 }, 3, false },
        KeyCase { "ReturnWithNothingSelectedIsNotHandled", false, {}, Key { KeyPress::returnKey }, {}, -1, false },
        KeyCase { "DeleteWithNothingSelectedIsNotHandled", false, {}, Key { KeyPress::deleteKey }, {}, -1, false }),
    [] (const ::testing::TestParamInfo<KeyCase>& info) { return std::string (info.param.name); });

// A separate model with 30 x 30 items at several counts checks that select-all has no fixed limit.
TEST_F (GridViewKeysTest, CtrlASelectsAllItemsWhateverTheirNumber)
{
    grid.multipleSelection = true;
    grid.setBounds (0, 0, 412, 300);
    grid.setModel (&model);
    for (int count : { 1, 2, 7, 1000 })
    {
        model.setUniformItems (count, 30, 30);
        // The grid is told that the model now has count items before selecting, so select-all
        // covers all of them.
        grid.updateContent();
        grid.deselectAllItems();
        model.selectionChanges.clear();

        EXPECT_TRUE (grid.keyPressed (ctrlA.press()));
        EXPECT_EQ (grid.getSelectedItems().size(), count) << count << " items";
        EXPECT_TRUE (grid.isItemSelected (count - 1)) << count << " items";
        EXPECT_EQ (grid.getLastItemSelected(), count - 1);
        // A single selectedItemsChanged call with the last item shows that select-all reports
        // once, not once per item.
        EXPECT_EQ (model.selectionChanges, std::vector<int> { count - 1 });
    }

    // The same through selectRangeOfItems with numbers beyond the items, either way round.
    grid.deselectAllItems();
    // The range is clamped to the 1000 items in either order, and the anchor ends on the end that
    // was given second, clamped to 0.
    grid.selectRangeOfItems (std::numeric_limits<int>::max(), -5, true);
    EXPECT_EQ (grid.getSelectedItems().size(), 1000);
    EXPECT_EQ (grid.getLastItemSelected(), 0);
}

TEST_F (GridViewKeysTest, ReturnAndDeleteGoToTheModelForTheAnchor)
{
    showTwentyFive();
    grid.selectItemInternal (6, true, true);

    EXPECT_TRUE (grid.keyPressed (KeyPress (KeyPress::returnKey)));
    EXPECT_TRUE (grid.keyPressed (KeyPress (KeyPress::deleteKey)));
    EXPECT_TRUE (grid.keyPressed (KeyPress (KeyPress::backspaceKey)));
    EXPECT_EQ (model.returnKeys, std::vector<int> { 6 });
    // Both delete and backspace go to deleteKeyPressed with the anchor 6.
    EXPECT_EQ (model.deleteKeys, (std::vector<int> { 6, 6 }));
}

TEST_F (GridViewKeysTest, AnEmptyGridStillHandlesTheNavigationKeys)
{
    grid.setBounds (0, 0, 412, 300);
    // Covers both a missing model and a model with no items. This fixture's model has no sizes
    // until a test sets them.
    for (auto* m : { (Kest::GridViewModel*) nullptr, (Kest::GridViewModel*) &model })
    {
        grid.setModel (m);
        grid.multipleSelection = true;
        for (int code : { KeyPress::upKey, KeyPress::downKey, KeyPress::leftKey, KeyPress::rightKey, KeyPress::pageUpKey,
                          KeyPress::pageDownKey, KeyPress::homeKey, KeyPress::endKey })
        {
            EXPECT_TRUE (grid.keyPressed (KeyPress (code))) << code;
            EXPECT_TRUE (grid.getSelectedItems().isEmpty());
        }
        EXPECT_TRUE (grid.keyPressed (ctrlA.press()));
        EXPECT_TRUE (grid.getSelectedItems().isEmpty());
        EXPECT_EQ (grid.getLastItemSelected(), -1);
        // With no items the content is laid out to 0 x 0.
        EXPECT_EQ (grid.getViewport()->getViewedComponent()->getWidth(), 0);
        EXPECT_EQ (grid.getViewport()->getViewedComponent()->getHeight(), 0);
    }
    // No key reported a selection change, because there was never anything to select.
    EXPECT_TRUE (model.selectionChanges.empty());
}

namespace
{
// gridWidth includes the 12-pixel scroll bar, so 412 leaves rows 400 wide. expected is -1 when
// there is no item in that direction.
struct NeighbourCase
{
    const char* name;
    int gridWidth;
    std::vector<juce::Point<int>> sizes;
    std::set<int> unselectable;
    int from, direction, expected;
};

void PrintTo (const NeighbourCase& c, std::ostream* os)
{
    *os << c.name;
}

class GridViewNeighbourTest : public GridViewKeysTest, public ::testing::WithParamInterface<NeighbourCase>
{
};
} // namespace

TEST_P (GridViewNeighbourTest, FindsTheNearestCentre)
{
    const auto& c = GetParam();
    model.sizes = c.sizes;
    model.unselectable = c.unselectable;
    grid.setBounds (0, 0, c.gridWidth, 400);
    grid.setModel (&model);

    EXPECT_EQ (grid.findNeighbourItem (c.from, c.direction), c.expected);

    // A from past the last item cannot be selected, so only findNeighbourItem is checked.
    if (c.from >= (int) c.sizes.size())
        return;

    // The keys take the same target.
    grid.selectItemInternal (c.from, true, true);
    const int keys[] = { KeyPress::upKey, KeyPress::downKey, KeyPress::leftKey, KeyPress::rightKey };
    EXPECT_TRUE (grid.keyPressed (KeyPress (keys[c.direction])));
    // When there is no neighbour, the key is still handled and the anchor stays on from.
    EXPECT_EQ (grid.getLastItemSelected(), c.expected >= 0 ? c.expected : c.from);
}

// Case traces: 1 is at x 100 to 200, centre 150. Down, item 5 below is unselectable, and 4 and 6
// are both 100 away, so the lower number 4 wins. Zero-height item 5 gives the same tie. From 3
// (centre 350), item 7 has zero width, so 6 (centre 250) is nearest. A 412 grid holds two items in
// one row, so down from 0 finds none.
INSTANTIATE_TEST_SUITE_P (
    Cases, GridViewNeighbourTest,
    ::testing::Values (
        // Rows of 200 pixels: 100 + 100 above, one item of 200 below; both centres are as far.
        NeighbourCase { "ExactTieGoesToTheLowerNumber", 212, { { 100, 100 }, { 100, 100 }, { 200, 100 } }, {}, 2, up, 0 },
        // Distances 110.9 (item 0) and 110.1 (item 1) are both 110 once cut: the first one stays.
        NeighbourCase { "TieOfWholeNumbersGoesToTheLowerNumber", 212, { { 100, 100 }, { 88, 100 }, { 196, 100 } }, {}, 2, up, 0 },
        NeighbourCase { "StrictlyNearerLaterItemWins", 212, { { 100, 100 }, { 88, 100 }, { 250, 100 } }, {}, 2, up, 1 },
        NeighbourCase { "UnselectableItemsAreSkipped", 412, std::vector<juce::Point<int>> (10, { 100, 100 }), { 5 }, 1, down, 4 },
        NeighbourCase { "ZeroHeightItemsAreSkipped", 412,
                        { { 100, 100 }, { 100, 100 }, { 100, 100 }, { 100, 100 }, { 100, 100 }, { 100, 0 }, { 100, 100 } },
                        {}, 1, down, 4 },
        NeighbourCase { "ZeroWidthItemsAreSkipped", 412,
                        { { 100, 100 }, { 100, 100 }, { 100, 100 }, { 100, 100 }, { 100, 100 }, { 100, 100 }, { 100, 100 }, { 0, 100 } },
                        {}, 3, down, 6 },
        NeighbourCase { "LeftAndRightIgnoreSelectability", 212, { { 100, 100 }, { 100, 100 } }, { 0 }, 1, left, 0 },
        NeighbourCase { "ItemsOnTheSameHeightAreNotAboveOrBelow", 412, { { 100, 100 }, { 100, 100 } }, {}, 0, down, -1 },
        NeighbourCase { "OutsideTheItemsGivesNone", 412, { { 100, 100 } }, {}, 3, up, -1 }),
    [] (const ::testing::TestParamInfo<NeighbourCase>& info) { return std::string (info.param.name); });
