// The grid seen through accessibility, in a window on the desktop (handlers exist only there).
#include <gtest/gtest.h>

#include "tests/widgets/GridTestSupport.h"

using Kest::Test::itemsOf;
using Kest::Test::pumpMessagesUntil;
using juce::AccessibilityActionType;
using juce::AccessibilityRole;

namespace
{
// Runs on the shown fixture: 25 items of 100 x 100, four to a row, in a 412 x 300 window.
class GridViewAccessibilityTest : public Kest::Test::ShownGridFixture
{
protected:
    // The accessibility handler of an item belongs to its holder, the parent of the component the
    // model gave. That is the object the table reports as the row.
    juce::AccessibilityHandler& itemHandler (int item) { return *holder (item).getAccessibilityHandler(); }
    juce::AccessibilityTableInterface& table() { return *grid.getAccessibilityHandler()->getTableInterface(); }
};
} // namespace

TEST_F (GridViewAccessibilityTest, TheGridIsAListWithATableOfOneColumn)
{
    auto* handler = grid.getAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    EXPECT_EQ (handler->getRole(), AccessibilityRole::list);
    for (auto type : { AccessibilityActionType::press, AccessibilityActionType::focus, AccessibilityActionType::toggle })
        EXPECT_FALSE (handler->getActions().contains (type));

    ASSERT_NE (handler->getTableInterface(), nullptr);
    EXPECT_EQ (table().getNumRows(), 25);
    EXPECT_EQ (table().getNumColumns(), 1);
    // There are no separate cells: each item is a whole row of one column.
    EXPECT_EQ (table().getCellHandler (3, 0), nullptr);
    EXPECT_EQ (table().getRowHandler (3), &itemHandler (3));
    // Rows 25 and -1 lie outside the 25 items, so both give no handler.
    EXPECT_EQ (table().getRowHandler (25), nullptr);
    EXPECT_EQ (table().getRowHandler (-1), nullptr);
    EXPECT_EQ (table().getHeaderHandler(), nullptr);

    const auto span = table().getRowSpan (itemHandler (7));
    ASSERT_TRUE (span.hasValue());
    EXPECT_EQ (span->begin, 7);
    EXPECT_EQ (span->num, 1);
    // The grid's own handler is not a row, so it has no span.
    EXPECT_FALSE (table().getRowSpan (*handler).hasValue());
    EXPECT_EQ (table().getColumnSpan (itemHandler (7))->begin, 0);
    EXPECT_EQ (table().getColumnSpan (itemHandler (7))->num, 1);

    // The viewport and its content are left out: the items are the list's own children.
    EXPECT_TRUE (grid.getViewport()->getAccessibilityHandler()->isIgnored());
    EXPECT_TRUE (grid.getViewport()->getViewedComponent()->getAccessibilityHandler()->isIgnored());
    const auto children = handler->getChildren();
    EXPECT_NE (std::find (children.begin(), children.end(), &itemHandler (0)), children.end());
    EXPECT_EQ (itemHandler (0).getParent(), handler);

    // Showing a cell scrolls it into view and selects nothing.
    table().showCell (itemHandler (20));
    // Item 20 is in row 20 / 4 = 5, which spans y 500 to 600. Its bottom at the 300-pixel
    // viewport's lower edge gives a view position of 600 - 300 = 300.
    EXPECT_EQ (grid.getViewport()->getViewPositionY(), 600 - 300) << "the bottom of row 5 at the bottom edge";
    EXPECT_TRUE (grid.getSelectedItems().isEmpty());

    // With no model the table reports no rows, even though item components were made earlier.
    grid.setModel (nullptr);
    EXPECT_EQ (table().getNumRows(), 0);
}

TEST_F (GridViewAccessibilityTest, AHeaderIsTheTablesHeader)
{
    auto header = std::make_unique<juce::Label> ("header", "Header");
    header->setSize (100, 24);
    auto* label = header.get();
    grid.setHeaderComponent (std::move (header));
    ASSERT_NE (label->getAccessibilityHandler(), nullptr);
    EXPECT_EQ (table().getHeaderHandler(), label->getAccessibilityHandler());
}

TEST_F (GridViewAccessibilityTest, ItemsAreListItemsWithTitleHelpAndState)
{
    auto& item = itemHandler (5);
    EXPECT_EQ (item.getRole(), AccessibilityRole::listItem);
    // The title counts from one, so item 5 is titled "6". The help text comes from the model's
    // getTooltipForItem.
    EXPECT_EQ (item.getTitle(), "6");
    EXPECT_EQ (item.getHelp(), "tip 5");

    auto state = item.getCurrentState();
    EXPECT_TRUE (state.isSelectable());
    EXPECT_FALSE (state.isMultiSelectable());
    EXPECT_FALSE (state.isSelected());
    // Items count as accessible even when scrolled out of view, so every row stays in the tree.
    EXPECT_TRUE (state.isAccessibleOffscreen());

    // isMultiSelectable follows the grid's multipleSelection flag, which the state reads again
    // after the change.
    grid.multipleSelection = true;
    grid.selectItemInternal (5, true, true);
    state = item.getCurrentState();
    EXPECT_TRUE (state.isMultiSelectable());
    EXPECT_TRUE (state.isSelected());

    auto* cell = item.getCellInterface();
    ASSERT_NE (cell, nullptr);
    EXPECT_EQ (cell->getDisclosureLevel(), 0);
    EXPECT_EQ (cell->getTableHandler(), grid.getAccessibilityHandler());
    EXPECT_TRUE (cell->getDisclosedRows().empty());

    // The model now has items 0 to 4, so the holder of item 5 reports itself ignored until the
    // grid is updated.
    model.sizes.resize (5); // the model shrank, the grid has not been told yet
    EXPECT_TRUE (item.getCurrentState().isIgnored());
    EXPECT_FALSE (itemHandler (4).getCurrentState().isIgnored());
}

TEST_F (GridViewAccessibilityTest, ItemActionsFocusPressAndToggle)
{
    grid.multipleSelection = true;
    grid.selectItemInternal (1, true, false);
    grid.selectItemInternal (2, true, false);

    // Focusing item 17 replaces the selection of 1 and 2. It scrolls row 17 / 4 = 4, which ends at
    // y 500, up to the bottom edge: 500 - 300 = 200.
    EXPECT_TRUE (itemHandler (17).getActions().invoke (AccessibilityActionType::focus));
    EXPECT_EQ (itemsOf (grid.getSelectedItems()), std::vector<int> { 17 });
    EXPECT_EQ (grid.getViewport()->getViewPositionY(), 500 - 300) << "the bottom of row 4 at the bottom edge";

    // Press selects item 3 alone, tells the model as the return key would, and scrolls back to the
    // top to show row 0.
    EXPECT_TRUE (itemHandler (3).getActions().invoke (AccessibilityActionType::press));
    EXPECT_EQ (itemsOf (grid.getSelectedItems()), std::vector<int> { 3 });
    EXPECT_EQ (model.returnKeys, std::vector<int> { 3 });
    EXPECT_EQ (grid.getViewport()->getViewPositionY(), 0);

    // Toggle adds to or removes from the selection without clearing it: 8 joins 3, then toggling 3
    // leaves 8.
    EXPECT_TRUE (itemHandler (8).getActions().invoke (AccessibilityActionType::toggle));
    EXPECT_EQ (itemsOf (grid.getSelectedItems()), (std::vector<int> { 3, 8 }));
    EXPECT_TRUE (itemHandler (3).getActions().invoke (AccessibilityActionType::toggle));
    EXPECT_EQ (itemsOf (grid.getSelectedItems()), std::vector<int> { 8 });
}

TEST_F (GridViewAccessibilityTest, ScrollingTellsTheModelAndAnnouncesTheNewStructureAfter50ms)
{
    auto* viewport = dynamic_cast<Kest::GridView::GridViewport*> (grid.getViewport());
    ASSERT_NE (viewport, nullptr);
    // Waits for any timer started while the grid was shown, so the timer checked below can only
    // come from the scroll.
    pumpMessagesUntil ([viewport] { return ! viewport->isTimerRunning(); });
    const int scrolls = model.scrolls, refreshes = model.refreshes;

    viewport->setViewPosition (0, 120);
    EXPECT_EQ (model.scrolls, scrolls + 1);
    EXPECT_TRUE (viewport->isTimerRunning());
    EXPECT_EQ (viewport->getTimerInterval(), 50);
    // The refresh count is unchanged, showing that the scroll reached the model without the items
    // being laid out again.
    EXPECT_EQ (model.refreshes, refreshes) << "scrolling does not lay out";

    pumpMessagesUntil ([viewport] { return ! viewport->isTimerRunning(); });
    EXPECT_FALSE (viewport->isTimerRunning()) << "the timer stops once it has fired";
}
