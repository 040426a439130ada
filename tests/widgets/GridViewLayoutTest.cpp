/*
 * Checks how Kest::GridView lays out, keeps and destroys the components its model supplies. Each
 * test fills the fixture's model, shows it in the fixture's grid through show, and then reads back
 * holder positions, the size of the viewport's content, the selection and the model's counters.
 * The flow cases are table-driven: each FlowCase lists a grid width, gaps, item sizes and the
 * expected positions and content size, and one parameterised test checks them all. Other tests
 * cover a model that places items itself, items without a component, partial updates, header and
 * outline, scrolling on selection, selection pruning and the order in which components are
 * destroyed.
 */
#include <gtest/gtest.h>

#include "tests/widgets/GridTestSupport.h"

#include <algorithm>

using Kest::Test::itemsOf;

namespace
{
// Adds to the shared grid fixture a way to show the model at a given size and to read the bounds
// of the scrolled content.
class GridViewLayoutTest : public Kest::Test::GridFixture
{
protected:
    /** Shows the model's items in a grid of this size. */
    void show (int width, int height)
    {
        // The bounds are set before the model is attached, and the flow tests expect a single
        // contentLaidOut call after show.
        grid.setBounds (0, 0, width, height);
        grid.setModel (&model);
    }

    // The viewport's viewed component holds the item holders, so its bounds are the content size
    // the layout settled on.
    juce::Rectangle<int> contentBounds() { return grid.getViewport()->getViewedComponent()->getBounds(); }
};

// One flow scenario: positions holds the expected top-left of each item's holder, and contentSize
// the expected width and height of the content.
struct FlowCase
{
    const char* name;
    int gridWidth, hGap, vGap;
    std::vector<juce::Point<int>> sizes;
    std::vector<juce::Point<int>> positions;
    juce::Point<int> contentSize;
};

// Found by googletest through argument-dependent lookup, so a failing case is reported by its name
// rather than as raw bytes.
void PrintTo (const FlowCase& c, std::ostream* os)
{
    *os << c.name;
}

// Runs the layout fixture once for each FlowCase listed below.
class GridViewFlowTest : public GridViewLayoutTest, public ::testing::WithParamInterface<FlowCase>
{
};
} // namespace

TEST_P (GridViewFlowTest, PlacesItemsInWrappingRows)
{
    const auto& c = GetParam();
    model.sizes = c.sizes;
    grid.hGap = c.hGap;
    grid.vGap = c.vGap;
    // Every case uses a height of 400, so only gridWidth, the gaps and the item sizes differ
    // between cases.
    show (c.gridWidth, 400);

    for (size_t i = 0; i < c.positions.size(); ++i)
        EXPECT_EQ (holder ((int) i).getPosition(), c.positions[i]) << "item " << i;
    EXPECT_EQ (contentBounds().getWidth(), c.contentSize.x);
    EXPECT_EQ (contentBounds().getHeight(), c.contentSize.y);
    // A layout the view works out for itself is reported to the model exactly once.
    EXPECT_EQ (model.contentLaidOutCalls, 1);
}

// Worked through the first case: 100 + 35 + 100 = 235 fits, a third item would reach 370, so it
// wraps to y = 50 + 35 = 85, and the content ends at the last item's edge with no trailing gap.
// With the wide first item, the break puts it at y = 7, the next at 7 + 40 + 7 = 54, content 54 +
// 40 = 94 high. With rows of mixed heights, the second row starts at 80 + 10 = 90. The final
// lambda names each instance after its case's name.
INSTANTIATE_TEST_SUITE_P (
    Cases, GridViewFlowTest,
    ::testing::Values (
        // The scroll bar's 12 pixels are always kept free: 338 pixels for items of 100 with gaps of 35.
        FlowCase { "ThreeItemsInA350Grid", 350, 35, 35, { { 100, 50 }, { 100, 50 }, { 100, 50 } },
                   { { 0, 0 }, { 135, 0 }, { 0, 85 } }, { 235, 135 } },
        FlowCase { "ItemFillingTheRowExactly", 212, 0, 0, { { 100, 10 }, { 100, 10 }, { 1, 10 } },
                   { { 0, 0 }, { 100, 0 }, { 0, 10 } }, { 200, 20 } },
        // The test is made for the first item too, so a first item wider than the row starts a row.
        FlowCase { "FirstItemWiderThanTheRow", 212, 5, 7, { { 250, 40 }, { 50, 40 } },
                   { { 0, 7 }, { 0, 54 } }, { 250, 94 } },
        FlowCase { "RowsAreAsHighAsTheirTallestItem", 212, 0, 10, { { 100, 50 }, { 100, 80 }, { 100, 30 } },
                   { { 0, 0 }, { 100, 0 }, { 0, 90 } }, { 200, 120 } },
        FlowCase { "NoItems", 212, 35, 35, {}, {}, { 0, 0 } }),
    [] (const ::testing::TestParamInfo<FlowCase>& info) { return std::string (info.param.name); });

// When the model places the items, the view leaves the holders where they are and fits the content
// to their furthest edges: item 2 ends at 140 + 50 = 190 and 120 + 50 = 170.
TEST_F (GridViewLayoutTest, AModelMayPlaceTheItemsAndSizeTheContent)
{
    model.setUniformItems (3, 50, 50);
    // Returning true claims the placement for the model, so the view moves no holder.
    model.placeItems = [this] {
        for (int i = 0; i < 3; ++i)
            holder (i).setTopLeftPosition (i * 70, i * 60);
        return true;
    };
    show (400, 300);
    EXPECT_EQ (holder (2).getPosition(), juce::Point<int> (140, 120)) << "the view does not move the holders";
    EXPECT_EQ (contentBounds().getWidth(), 190);
    EXPECT_EQ (contentBounds().getHeight(), 170);
    EXPECT_EQ (model.contentLaidOutCalls, 1);

    // A content size from the model ends the layout: the items are clipped to it.
    model.contentSize = juce::Point<int> (100, 80);
    // The model now reports a content size, which the view uses as given instead of measuring the
    // holders.
    grid.updateContent();
    EXPECT_EQ (contentBounds().getWidth(), 100);
    EXPECT_EQ (contentBounds().getHeight(), 80);
    EXPECT_EQ (model.contentLaidOutCalls, 1) << "contentLaidOut only follows a size the view worked out";
}

// The item without a component still gets a holder and an item number; the holder has no width, so
// item 2 follows item 0 directly at x = 100.
TEST_F (GridViewLayoutTest, AnItemWithoutComponentKeepsAnEmptyHolderThatStillCounts)
{
    model.setUniformItems (3, 100, 100);
    model.withoutComponent = { 1 };
    show (412, 300);

    EXPECT_EQ (grid.getComponentForItem (1), nullptr);
    // Index 7 lies past the three items and also gives null.
    EXPECT_EQ (grid.getComponentForItem (7), nullptr);
    EXPECT_EQ (grid.getNumItems(), 3);
    EXPECT_EQ (grid.getComponentForItem (2)->getParentComponent()->getX(), 100) << "the empty holder has no width";
    EXPECT_TRUE (grid.getComponentForItem (0)->getParentComponent()->isFocusContainer());

    auto* content = grid.getViewport()->getViewedComponent();
    ASSERT_EQ (content->getNumChildComponents(), 3);
    // Holders with a component are focus containers, while the empty one is not.
    EXPECT_FALSE (content->getChildComponent (1)->isFocusContainer());

    // Selects item 0, letting the view scroll and clearing any other selection; the right arrow
    // then lands on the empty item 1.
    grid.selectItemInternal (0, false, true);
    EXPECT_TRUE (grid.keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));
    EXPECT_EQ (grid.getLastItemSelected(), 1) << "keys still reach the item";
}

// updateContentFrom refreshes only the given item and those after it, and keeps the components of
// the items before it.
TEST_F (GridViewLayoutTest, AnUpdateFromAnItemAsksOnlyForItAndTheItemsAfterIt)
{
    model.setUniformItems (10, 100, 100);
    show (412, 300);
    auto* earlier = grid.getComponentForItem (6);
    const int refreshesBefore = model.refreshes;

    // Item 7 narrows and one more item comes at the end: rows of four, 400 wide.
    model.sizes[7] = { 50, 100 };
    model.sizes.push_back ({ 100, 100 });
    // Row two now holds items 4 to 7, 100 + 100 + 100 + 50 = 350 wide; item 8 would reach 450 >
    // 400, so it wraps, and items 8, 9 and 10 start the third row at x = 0, 100 and 200.
    grid.updateContentFrom (7);

    EXPECT_EQ (model.refreshes - refreshesBefore, 4) << "items 7 to 10";
    EXPECT_EQ (grid.getNumItems(), 11);
    // Item 6 lies before the update point, so its component is the very same object.
    EXPECT_EQ (grid.getComponentForItem (6), earlier);
    EXPECT_EQ (holder (7).getBounds(), juce::Rectangle<int> (300, 100, 50, 100));
    EXPECT_EQ (holder (10).getPosition(), juce::Point<int> (200, 200)) << "the items after it flow on";
}

// With an outline of 3 and a header 30 high in a 418 x 300 grid, the viewport sits at (3, 3 + 30)
// and measures 418 - 6 = 412 by 300 - 6 - 30 = 264.
TEST_F (GridViewLayoutTest, HeaderOutlineAndColours)
{
    model.setUniformItems (4, 100, 100);
    grid.outlineThickness = 3;
    auto header = std::make_unique<juce::Component>();
    header->setSize (10, 30);
    auto* headerPointer = header.get();
    grid.setHeaderComponent (std::move (header));
    grid.setColour (juce::ListBox::backgroundColourId, juce::Colour (0xff102030));
    grid.setColour (juce::ListBox::outlineColourId, juce::Colour (0xffff0000));
    show (418, 300);

    EXPECT_EQ (grid.getViewport()->getBounds(), juce::Rectangle<int> (3, 33, 412, 264));
    EXPECT_EQ (headerPointer->getBounds(), juce::Rectangle<int> (3, 3, 412, 30)) << "as wide as the view inside the outline";
    // An opaque background colour makes both the grid and its viewport opaque.
    EXPECT_TRUE (grid.isOpaque());
    EXPECT_TRUE (grid.getViewport()->isOpaque());

    // With no items, the snapshot shows only the outline at x = 1 and the plain background further
    // in.
    model.setUniformItems (0, 0, 0);
    grid.updateContent();
    const auto image = grid.createComponentSnapshot (grid.getLocalBounds());
    EXPECT_EQ (image.getPixelAt (1, 150).getARGB(), 0xffff0000u) << "outline";
    EXPECT_EQ (image.getPixelAt (200, 150).getARGB(), 0xff102030u) << "background";

    // A transparent background clears the opaque flag on both again.
    grid.setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    EXPECT_FALSE (grid.isOpaque());
    EXPECT_FALSE (grid.getViewport()->isOpaque());
}

// At 412 wide, four items of 100 fit in a row, as in the flow cases, and a height of 300 shows
// rows 0 to 2.
TEST_F (GridViewLayoutTest, SelectingScrollsOnlyVertically)
{
    // Items of 100 x 100, four to a row, three rows visible of seven.
    model.setUniformItems (28, 100, 100);
    show (412, 300);
    auto& viewport = *grid.getViewport();

    // Passing false as the second argument lets the view scroll, and true as the third clears the
    // selection first. Item 13 spans y 300 to 400, so scrolling just far enough puts 400 at the
    // bottom edge, giving a view position of 100.
    grid.selectItemInternal (13, false, true); // row 3, below the visible rows
    EXPECT_EQ (viewport.getViewPositionY(), 100) << "its bottom at the bottom edge";

    viewport.setViewPosition (0, 150);
    // Item 5 spans 100 to 200 while the view starts at 150, so the view moves up to 100.
    grid.selectItemInternal (5, false, true); // row 1, partly above
    EXPECT_EQ (viewport.getViewPositionY(), 100) << "its top at the top edge";

    // Item 25 spans 600 to 700, out of sight, yet the view stays at 100.
    grid.selectItemInternal (25, true, true);
    EXPECT_EQ (viewport.getViewPositionY(), 100) << "dontScroll";

    // An item that sticks out only sideways scrolls nothing.
    model.sizes[9] = { 450, 100 }; // a row of its own, wider than the view
    grid.updateContent();
    viewport.setViewPosition (0, 200);
    const auto before = viewport.getViewPosition();
    // These two checks make sure item 9 is cut off only on the right and is fully shown vertically
    // before it is selected.
    ASSERT_GT (holder (9).getRight(), viewport.getViewArea().getRight());
    ASSERT_TRUE (viewport.getViewArea().getVerticalRange().contains (holder (9).getBounds().getVerticalRange()));
    grid.selectItemInternal (9, false, true);
    EXPECT_EQ (viewport.getViewPosition(), before);
}

// Items 7, 3, 9 and 8 are added one by one without scrolling; the last one added, 8, becomes the
// last item selected.
TEST_F (GridViewLayoutTest, ShrinkingTheModelDropsSelectedItemsBeyondItAndNotifiesOnce)
{
    model.setUniformItems (10, 100, 100);
    grid.multipleSelection = true;
    show (412, 300);
    for (int item : { 7, 3, 9, 8 })
        grid.selectItemInternal (item, true, false);
    ASSERT_EQ (grid.getLastItemSelected(), 8);
    model.selectionChanges.clear();

    // Eight items leave 8 and 9 out of range; of 3 and 7, the anchor moves to the lowest, 3, and
    // the model hears a single change naming 3.
    model.sizes.resize (8);
    grid.updateContent();
    EXPECT_EQ (itemsOf (grid.getSelectedItems()), (std::vector<int> { 3, 7 }));
    EXPECT_EQ (grid.getLastItemSelected(), 3) << "the lowest remaining item";
    EXPECT_EQ (model.selectionChanges, std::vector<int> { 3 });

    // Six items drop item 7 as well, leaving only 3.
    model.sizes.resize (6);
    grid.updateContent();
    EXPECT_EQ (itemsOf (grid.getSelectedItems()), std::vector<int> { 3 });

    // The size stays at 6, so no item is dropped.
    model.sizes.resize (6);
    model.selectionChanges.clear();
    grid.updateContent();
    EXPECT_TRUE (model.selectionChanges.empty()) << "nothing dropped, nothing told";
}

// tilesMade counts the components the model created, and destroyed collects the ids of tiles as
// they are deleted, so both a double and a missing deletion show up.
TEST_F (GridViewLayoutTest, ItemComponentsAreDestroyedOnceByTheirHolders)
{
    model.setUniformItems (5, 100, 100);
    show (412, 300);
    EXPECT_EQ (model.tilesMade, 5);

    // Selecting and updating hands each existing component back to the model, which returns the
    // same one, so no tile is made or deleted.
    grid.selectItemInternal (1, false, true);
    grid.updateContent();
    EXPECT_EQ (model.tilesMade, 5) << "a component handed back is kept";
    EXPECT_TRUE (model.destroyed->empty());

    // Shrinking to three deletes holders 3 and 4 together with their tiles; the ids are sorted
    // because only the set matters here.
    model.sizes.resize (3);
    grid.updateContent();
    auto destroyed = *model.destroyed;
    std::sort (destroyed.begin(), destroyed.end());
    EXPECT_EQ (destroyed, (std::vector<int> { 3, 4 })) << "the surplus holders take their components along";

    // The model deletes tile 0 itself; a total of three shows that the holder did not delete it
    // again.
    model.withoutComponent = { 0 }; // the model deletes the component it no longer wants
    grid.updateContent();
    EXPECT_EQ (model.destroyed->size(), 3u);

    {
        // The second view makes its own tiles for items 1 and 2, ids 5 and 6, and deletes them
        // when it goes out of scope.
        Kest::GridView other ("other", &model); // a second view of the same model
        other.setBounds (0, 0, 412, 300);
        other.updateContent();
        EXPECT_EQ (model.tilesMade, 7);
    }
    EXPECT_EQ (model.destroyed->size(), 5u);

    // Detaching the model deletes the grid's remaining tiles 1 and 2 and empties the content.
    grid.setModel (nullptr);
    destroyed = *model.destroyed;
    std::sort (destroyed.begin(), destroyed.end());
    EXPECT_EQ (destroyed, (std::vector<int> { 0, 1, 2, 3, 4, 5, 6 })) << "every component exactly once";
    EXPECT_EQ (grid.getViewport()->getViewedComponent()->getNumChildComponents(), 0);
}

// The view's destructor alone deletes all four tiles.
TEST_F (GridViewLayoutTest, DestroyingTheViewDestroysTheComponentsOnce)
{
    model.setUniformItems (4, 10, 10);
    {
        Kest::GridView view ("view", &model);
        view.setBounds (0, 0, 100, 100);
        view.updateContent();
    }
    auto destroyed = *model.destroyed;
    std::sort (destroyed.begin(), destroyed.end());
    EXPECT_EQ (destroyed, (std::vector<int> { 0, 1, 2, 3 }));
}

TEST_F (GridViewLayoutTest, TheFirstPaintReadsTheModel)
{
    // A transparent grid paints itself; an opaque one is wholly covered by its opaque viewport,
    // and the framework paints only the viewport.
    for (auto background : { juce::Colours::transparentBlack, juce::Colours::darkgrey })
    {
        // Each pass uses its own model and view, so the item count starts unread.
        Kest::Test::RecordingModel m;
        m.setUniformItems (3, 20, 20);
        Kest::GridView view ("view", &m);
        view.setBounds (0, 0, 100, 100);
        view.setVisible (true);
        view.setColour (juce::ListBox::backgroundColourId, background);
        ASSERT_EQ (view.isOpaque(), background.isOpaque());
        EXPECT_EQ (view.getNumItems(), 0) << "the constructor does not read the model";
        juce::Image image (juce::Image::ARGB, 100, 100, true);
        juce::Graphics g (image);
        // Painting into an off-screen image directly needs no window or message loop.
        view.paintEntireComponent (g, true);
        EXPECT_EQ (view.getNumItems(), 3) << background.toString();
        EXPECT_NE (view.getComponentForItem (2), nullptr) << background.toString();
    }
}

// For each case, the expected ids are read from the tiles before shrinking, walking from the last
// item down to the first one removed.
TEST_F (GridViewLayoutTest, HoldersAndTheirComponentsGoLastFirst)
{
    // Each holder is taken off the end of the content's child list as it goes; a grid deleting
    // its first holders first would close the list's gap behind each, once per holder.
    struct Case
    {
        const char* name;
        int items, keep; // keep < 0: the view itself is deleted
    };
    for (const auto& c : { Case { "emptying 100,000 items", 100000, 0 }, Case { "shrinking to 3", 10, 3 },
                           Case { "deleting the view", 10, -1 } })
    {
        Kest::Test::RecordingModel m;
        m.setUniformItems (c.items, 2, 2);
        std::vector<int> expected; // the tiles beyond what is kept, last first
        {
            Kest::GridView view ("view", &m);
            view.setBounds (0, 0, 412, 300);
            view.updateContent();
            // With 10 items and keep = 3 this visits 9 down to 3; a keep below 0 counts as 0, so
            // every item is visited.
            for (int item = c.items; --item >= std::max (c.keep, 0);)
                expected.push_back (dynamic_cast<Kest::Test::Tile&> (*view.getComponentForItem (item)).id);
            if (c.keep >= 0)
            {
                m.sizes.resize ((size_t) c.keep);
                view.updateContent();
                EXPECT_EQ (view.getViewport()->getViewedComponent()->getNumChildComponents(), c.keep) << c.name;
                // Compared unsorted, since the order of deletion is what this test checks.
                EXPECT_TRUE (*m.destroyed == expected) << c.name << ": the components went in another order";
            }
        }
        // The view is gone only once its scope ends, so the order for a deleted view is checked
        // here.
        if (c.keep < 0)
            EXPECT_TRUE (*m.destroyed == expected) << c.name << ": the components went in another order";
    }
}
