// Which holders are children of the grid's scrolled content: those near the view, wherever it is
// scrolled, however many items there are, and those the view cannot do without.
#include <gtest/gtest.h>

#include "tests/widgets/GridTestSupport.h"

namespace
{
class GridViewNearView : public Kest::Test::GridFixture
{
protected:
    juce::Viewport& viewport() { return *grid.getViewport(); }
    juce::Component& content() { return *viewport().getViewedComponent(); }

    /** The items whose holders reach into the visible area. */
    std::vector<int> itemsInView()
    {
        std::vector<int> items;
        for (int i = 0; i < grid.getNumItems(); ++i)
            if (holder (i).getBounds().intersects (viewport().getViewArea()))
                items.push_back (i);
        return items;
    }

    /** Every holder in view is a child of the content (so it paints and takes the mouse). */
    void expectTheViewWhole (const std::string& where)
    {
        const auto inView = itemsInView();
        ASSERT_FALSE (inView.empty()) << where;
        for (const int item : inView)
            EXPECT_EQ (holder (item).getParentComponent(), &content()) << where << ": item " << item;
    }

    void scrollTo (int y) { viewport().setViewPosition (0, y); }
};
} // namespace

TEST_F (GridViewNearView, TheContentHoldsTheRowsNearTheViewWhateverTheNumberOfItems)
{
    // Rows of four items 100 high in a view 300 high; a view's height above and below it is near.
    grid.setBounds (0, 0, 412, 300);
    std::vector<int> mostChildren;
    for (const int items : { 400, 4000 })
    {
        model.setUniformItems (items, 100, 100);
        grid.setModel (&model);
        grid.updateContent();
        scrollTo (0);
        int most = 0;
        const auto look = [&] (const std::string& where)
        {
            expectTheViewWhole (std::to_string (items) + " items, " + where);
            most = std::max (most, content().getNumChildComponents());
        };
        look ("at the top");

        // Wheel-sized steps down through many views, then a jump to the end and one back.
        for (int y = 0; y <= 3000; y += 40)
        {
            scrollTo (y);
            look ("scrolled to " + std::to_string (y));
        }
        scrollTo (content().getHeight());
        look ("at the end");
        scrollTo (150);
        look ("back near the top");
        mostChildren.push_back (most);

        // What is not near is not drawn, yet still there: the grid paints the rows it shows.
        const auto image = grid.createComponentSnapshot (grid.getLocalBounds());
        EXPECT_EQ (image.getPixelAt (50, 100), juce::Colour (0xff2080c0)) << items;
        grid.setModel (nullptr);
    }
    EXPECT_EQ (mostChildren[0], mostChildren[1]) << "the rows near the view, whatever the number of items";
    EXPECT_LE (mostChildren[1], 4 * 11) << "at most the rows of three views";
}

TEST_F (GridViewNearView, AHolderMovedOntoTheViewOutsideALayoutJoinsAtOnce)
{
    // As a sticky header is kept at the top of the view while the grid scrolls past it.
    model.setUniformItems (400, 100, 100);
    grid.setBounds (0, 0, 412, 300);
    grid.setModel (&model);
    scrollTo (5000);
    ASSERT_EQ (holder (0).getParentComponent(), nullptr) << "the first row is far above the view";

    holder (0).setTopLeftPosition (0, 5000);
    EXPECT_EQ (holder (0).getParentComponent(), &content());
}

TEST_F (GridViewNearView, AHolderWithTheKeyboardFocusStaysAChildWhenScrolledFarAway)
{
    model.setUniformItems (400, 100, 100);
    grid.setModel (&model);
    Kest::Test::PeerWindow window (grid, 412, 300);
    auto& tile = *grid.getComponentForItem (1);
    tile.setWantsKeyboardFocus (true);
    ASSERT_TRUE (window.focus (tile));

    scrollTo (5000);
    EXPECT_EQ (holder (1).getParentComponent(), &content());
    EXPECT_TRUE (tile.hasKeyboardFocus (false)) << "the focus stays where the user put it";
    EXPECT_EQ (holder (2).getParentComponent(), nullptr) << "its neighbour is let go";
    expectTheViewWhole ("scrolled far down");
}
