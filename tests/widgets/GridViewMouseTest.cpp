// Mouse, wheel and keys reach the grid through the window's peer, as the user's do.
#include <gtest/gtest.h>

#include "tests/widgets/GridTestSupport.h"

using Kest::Test::pumpMessagesUntil;
using juce::ModifierKeys;

namespace
{
// The grid is shown in a window with a peer, and the window turns points into mouse, wheel and key
// events.
class GridViewMouseTest : public Kest::Test::ShownGridFixture
{
protected:
    // The point (50, 50) inside the item's holder, expressed in the window's coordinates.
    juce::Point<float> at (int item) { return window->positionOf (holder (item), { 50, 50 }); }

    // Adds each item to the selection without scrolling, then forgets the changes this caused, so
    // a test sees only the changes from its own actions.
    void selectFirst (std::initializer_list<int> items)
    {
        for (int item : items)
            grid.selectItemInternal (item, true, false);
        model.selectionChanges.clear();
    }

    // A reference dynamic_cast throws std::bad_cast if the holder is not a
    // GridView::ItemComponent.
    bool dragging (const juce::Component& h) { return dynamic_cast<const Kest::GridView::ItemComponent&> (h).isDragging; }

    /** Releases the mouse and waits for a running drag-and-drop to end. */
    void releaseAndWait (juce::Point<float> position)
    {
        // The drag-and-drop ends asynchronously after the release, so messages are pumped until it
        // is no longer active.
        window->release (position);
        pumpMessagesUntil ([this] { return ! window->isDragAndDropActive(); });
    }
};
} // namespace

TEST_F (GridViewMouseTest, AClickSelectsOnMouseDown)
{
    // The press alone selects item 5 and tells the model of one click; the release adds nothing.
    window->press (at (5));
    EXPECT_EQ (selection(), std::vector<int> { 5 });
    EXPECT_EQ (model.clicks, std::vector<int> { 5 });
    window->release (at (5));
    EXPECT_EQ (model.clicks, std::vector<int> { 5 }) << "one click, one call";

    window->click (at (6));
    EXPECT_EQ (selection(), std::vector<int> { 6 });
    EXPECT_EQ (model.selectionChanges, (std::vector<int> { 5, 6 }));

    // Disabling item 7's holder makes a click on it change nothing.
    holder (7).setEnabled (false);
    window->click (at (7));
    EXPECT_EQ (selection(), std::vector<int> { 6 }) << "a disabled item ignores the mouse";
}

TEST_F (GridViewMouseTest, SelectionMayWaitForMouseUp)
{
    // With selectOnMouseDown false, both the selection and the click call wait until the release.
    grid.selectOnMouseDown = false;
    window->press (at (5));
    EXPECT_TRUE (selection().empty());
    EXPECT_TRUE (model.clicks.empty());
    window->release (at (5));
    EXPECT_EQ (selection(), std::vector<int> { 5 });
    EXPECT_EQ (model.clicks, std::vector<int> { 5 });
}

TEST_F (GridViewMouseTest, PressingOneOfSeveralSelectedItemsKeepsThemUntilMouseUp)
{
    grid.multipleSelection = true;
    selectFirst ({ 1, 2, 5 });

    // Pressing an item already in a multiple selection keeps the selection; only the release cuts
    // it down to the pressed item.
    window->press (at (2));
    EXPECT_EQ (selection(), (std::vector<int> { 1, 2, 5 })) << "so that the whole selection can be dragged";
    EXPECT_TRUE (model.clicks.empty());
    window->release (at (2));
    EXPECT_EQ (selection(), std::vector<int> { 2 });
    EXPECT_EQ (model.clicks, std::vector<int> { 2 });
}

TEST_F (GridViewMouseTest, ModifierKeysFlipAndExtend)
{
    grid.multipleSelection = true;
    window->click (at (1));
    // Ctrl flips one item, while shift extends from the last item selected, 3, through to 6.
    window->click (at (3), ModifierKeys::ctrlModifier);
    EXPECT_EQ (selection(), (std::vector<int> { 1, 3 }));
    window->click (at (1), ModifierKeys::ctrlModifier);
    EXPECT_EQ (selection(), std::vector<int> { 3 });
    EXPECT_EQ (grid.getLastItemSelected(), 3);

    window->click (at (6), ModifierKeys::shiftModifier);
    EXPECT_EQ (selection(), (std::vector<int> { 3, 4, 5, 6 }));
    EXPECT_EQ (grid.getLastItemSelected(), 6);

    // Plain clicks now flip: 9 is added and 4 is removed from 3 to 6, giving 3, 5, 6 and 9.
    grid.alwaysFlipSelection = true;
    window->click (at (9));
    window->click (at (4));
    EXPECT_EQ (selection(), (std::vector<int> { 3, 5, 6, 9 }));

    grid.multipleSelection = false; // flipping and extending need multiple selection
    window->click (at (10), ModifierKeys::shiftModifier);
    EXPECT_EQ (selection(), std::vector<int> { 10 });
}

TEST_F (GridViewMouseTest, ARightClickKeepsTheSelectionOfASelectedItem)
{
    grid.multipleSelection = true;
    selectFirst ({ 1, 2, 5 });

    // Item 2 is already selected, so the right click leaves both the selection and the list of
    // changes untouched.
    window->click (at (2), {}, true);
    EXPECT_EQ (selection(), (std::vector<int> { 1, 2, 5 }));
    EXPECT_TRUE (model.selectionChanges.empty());
    EXPECT_EQ (model.clicks, std::vector<int> { 2 }) << "the model still hears the click, for its menu";

    window->click (at (7), {}, true);
    EXPECT_EQ (selection(), std::vector<int> { 7 }) << "an unselected item is selected first";
}

TEST_F (GridViewMouseTest, DoubleAndBackgroundClicks)
{
    window->doubleClick (at (4));
    EXPECT_EQ (model.doubleClicks, std::vector<int> { 4 });

    model.setUniformItems (6, 100, 100); // two rows: the view shows below them
    grid.updateContent();
    const juce::Point<float> below (200.0f, 260.0f);
    window->click (below);
    EXPECT_EQ (model.backgroundClicks, 1);

    // Pressing below the items and dragging 30 up must not count as a background click.
    window->press (below);
    window->dragTo (below.translated (0.0f, -30.0f));
    window->release (below.translated (0.0f, -30.0f));
    EXPECT_EQ (model.backgroundClicks, 1) << "a drag is no click";
}

TEST_F (GridViewMouseTest, AClickInTheGapBetweenItemsIsABackgroundClick)
{
    grid.hGap = 20;
    grid.vGap = 20;
    // Holder 0's local points (110, 50) and (50, 110) fall in the gap to its right and the gap
    // below it.
    grid.updateContent(); // rows of three: 0-100, 120-220, 240-340
    selectFirst ({ 1 });
    const auto rowGap = window->positionOf (holder (0), { 110, 50 });
    const auto columnGap = window->positionOf (holder (0), { 50, 110 });
    for (auto gap : { rowGap, columnGap })
        window->click (gap);
    EXPECT_EQ (model.backgroundClicks, 2);
    EXPECT_TRUE (model.clicks.empty()) << "no item was clicked";

    window->click (at (4));
    EXPECT_EQ (model.clicks, std::vector<int> { 4 }) << "the items still take their own clicks";
    EXPECT_EQ (model.backgroundClicks, 2);
}

TEST_F (GridViewMouseTest, ADragCarriesTheSelectionWithTheModelsDescription)
{
    model.dragDescription = "tiles";
    grid.multipleSelection = true;
    selectFirst ({ 1, 2, 5 });

    // Pressing selected item 2 keeps 1, 2 and 5 selected, so the drag starts with all three; the
    // model supplies the description and records the items it was asked about.
    window->press (at (2));
    window->dragTo (at (2).translated (30.0f, 20.0f));
    EXPECT_TRUE (window->isDragAndDropActive());
    EXPECT_EQ (window->getCurrentDragDescription().toString(), "tiles");
    EXPECT_EQ (model.draggedItems, (std::vector<std::vector<int>> { { 1, 2, 5 } }));
    EXPECT_TRUE (dragging (holder (2)));

    // A further move within the same press does not ask the model again.
    window->dragTo (at (2).translated (60.0f, 20.0f));
    EXPECT_EQ (model.draggedItems.size(), 1u) << "one drag per press";

    releaseAndWait (at (2).translated (60.0f, 20.0f));
    EXPECT_EQ (selection(), (std::vector<int> { 1, 2, 5 })) << "a drag leaves the selection";
    EXPECT_FALSE (window->isDragAndDropActive());
}

TEST_F (GridViewMouseTest, WithSelectionOnMouseUpAnUnselectedItemIsDraggedAlone)
{
    model.dragDescription = "one";
    grid.multipleSelection = true;
    grid.selectOnMouseDown = false;
    selectFirst ({ 1, 2 });

    window->press (at (7));
    window->dragTo (at (7).translated (0.0f, 30.0f));
    EXPECT_EQ (model.draggedItems, (std::vector<std::vector<int>> { { 7 } }));
    releaseAndWait (at (7).translated (0.0f, 30.0f));
    EXPECT_EQ (selection(), (std::vector<int> { 1, 2 }));
}

TEST_F (GridViewMouseTest, ARefusedDragStartsNothing)
{
    // A void var and an empty string both refuse the drag: the model is still asked once, but no
    // drag starts and the holder is not marked as dragging.
    for (const juce::var& refusal : { juce::var(), juce::var ("") })
    {
        model.dragDescription = refusal;
        model.draggedItems.clear();
        window->press (at (5));
        window->dragTo (at (5).translated (30.0f, 0.0f));
        EXPECT_EQ (model.draggedItems.size(), 1u);
        EXPECT_FALSE (window->isDragAndDropActive());
        EXPECT_FALSE (dragging (holder (5)));
        window->release (at (5).translated (30.0f, 0.0f));
    }
}

TEST_F (GridViewMouseTest, DraggingToScrollSelectsNothing)
{
    // With scroll on drag, a press cannot yet tell a click from a scroll, so selection waits;
    // dragging up by 60 scrolls and then neither selects nor reports a click.
    grid.getViewport()->setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::all);
    window->press (at (9));
    EXPECT_TRUE (selection().empty()) << "the press might start a scroll";
    window->dragTo (at (9).translated (0.0f, -20.0f));
    window->dragTo (at (9).translated (0.0f, -60.0f));
    EXPECT_GT (grid.getViewport()->getViewPositionY(), 0);
    window->release (at (9).translated (0.0f, -60.0f));
    EXPECT_TRUE (selection().empty());
    EXPECT_TRUE (model.clicks.empty());

    window->click (at (9));
    EXPECT_EQ (selection(), std::vector<int> { 9 }) << "a plain click selects on mouse up";
}

TEST_F (GridViewMouseTest, TheDragImageShowsTheItemsHalfTransparent)
{
    for (int item : { 1, 5 })
        dynamic_cast<Kest::Test::Tile*> (grid.getComponentForItem (item))->colour = juce::Colour (0xffff0000);

    // Items 1 and 5 sit one above the other at x = 100, so their union starts at (100, 0) and
    // spans 100 x 200, drawn at scale 2 into 200 x 400. Pixel (100, 300) falls in item 5: red,
    // with alpha 0.6 x 255 = 153.
    int x = -1, y = -1;
    juce::SparseSet<int> items;
    items.addRange ({ 1, 2 });
    items.addRange ({ 5, 6 });
    const auto snapshot = grid.createSnapshotOfItems (items, x, y);
    EXPECT_EQ (juce::Point<int> (x, y), juce::Point<int> (100, 0));
    EXPECT_EQ (snapshot.getScale(), 2.0);
    ASSERT_EQ (snapshot.getImage().getBounds(), juce::Rectangle<int> (0, 0, 200, 400));
    const auto pixel = snapshot.getImage().getPixelAt (100, 300);
    EXPECT_NEAR (pixel.getAlpha(), 153, 1) << "60 % opacity";
    EXPECT_EQ (pixel.getRed(), 255);

    // Items reaching beyond the view are cut to it.
    juce::SparseSet<int> lower;
    lower.addRange ({ 9, 10 });
    lower.addRange ({ 13, 14 });
    // Items 9 and 13 start at y = 200; only the part inside the view is drawn, which at scale 2 is
    // 100 x 100.
    const auto cut = grid.createSnapshotOfItems (lower, x, y);
    EXPECT_EQ (juce::Point<int> (x, y), juce::Point<int> (100, 200));
    EXPECT_EQ (cut.getImage().getBounds(), juce::Rectangle<int> (0, 0, 200, 200));
}

TEST_F (GridViewMouseTest, TheWheelScrollsTheGridOrPassesToTheParent)
{
    // An outline of 6, applied by calling resized, makes x = 3 a point on the outline outside the
    // viewport.
    grid.outlineThickness = 6;
    grid.resized();
    auto& viewport = *grid.getViewport();

    window->wheel (at (5), 0.0f, -1.0f);
    EXPECT_GT (viewport.getViewPositionY(), 0) << "over an item";
    viewport.setViewPosition (0, 0);

    const juce::Point<float> outline (3.0f, 150.0f);
    window->wheel (outline, 0.0f, -1.0f);
    pumpMessagesUntil ([&viewport] { return viewport.getViewPositionY() > 0; }); // the scroll bar tells the viewport later
    EXPECT_GT (viewport.getViewPositionY(), 0) << "over the view itself: the vertical scroll bar takes it";
    // wheelEventsReceived counts the wheel events that reached the window, that is, those the grid
    // passed up.
    EXPECT_EQ (window->wheelEventsReceived, 0);

    window->wheel (outline, -1.0f, 0.0f);
    EXPECT_EQ (window->wheelEventsReceived, 1) << "no horizontal scroll bar: the parent gets it";

    // Four items fit without scrolling, so a vertical wheel is passed up as well.
    model.setUniformItems (4, 100, 100); // everything fits: no scroll bar shows
    grid.updateContent();
    ASSERT_FALSE (grid.getVerticalScrollBar().isVisible());
    window->wheel (outline, 0.0f, -1.0f);
    EXPECT_EQ (window->wheelEventsReceived, 2);
}

TEST_F (GridViewMouseTest, KeysThroughThePeer)
{
    grid.multipleSelection = true;
    ASSERT_TRUE (window->focus (grid));

    // Command-A selects all 25 items, makes 24 the last one selected and scrolls to show it.
    EXPECT_TRUE (window->key (juce::KeyPress ('a', ModifierKeys::commandModifier, 0)));
    EXPECT_EQ (grid.getSelectedItems().size(), 25);
    EXPECT_EQ (grid.getLastItemSelected(), 24);
    EXPECT_GT (grid.getViewport()->getViewPositionY(), 0) << "the anchor was scrolled into view";

    // Home then down lands on item 4, one row of four below the first, with the view back at the
    // top.
    EXPECT_TRUE (window->key (juce::KeyPress (juce::KeyPress::homeKey)));
    EXPECT_TRUE (window->key (juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_EQ (selection(), std::vector<int> { 4 });
    EXPECT_TRUE (window->key (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_EQ (model.returnKeys, std::vector<int> { 4 });
    EXPECT_EQ (grid.getViewport()->getViewPositionY(), 0);

    // Keys pressed while an item's own component has the focus pass the viewport on to the grid.
    auto* tile = grid.getComponentForItem (4);
    // With the tile itself holding focus, the right arrow still moves the grid's selection, and
    // the viewport does not scroll sideways for it.
    tile->setWantsKeyboardFocus (true);
    ASSERT_TRUE (window->focus (*tile));
    EXPECT_TRUE (window->key (juce::KeyPress (juce::KeyPress::rightKey)));
    EXPECT_EQ (selection(), std::vector<int> { 5 });
    EXPECT_EQ (grid.getViewport()->getViewPositionX(), 0);
}
