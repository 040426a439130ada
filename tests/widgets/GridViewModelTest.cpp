/*
 * Checks the defaults a Kest::GridViewModel provides when a model overrides only getNumItems and
 * refreshComponentForItem, and that a view keeps working after its model is detached and
 * destroyed. MinimalModel serves three items 40, 50 and 60 wide and 30 high, reusing any component
 * handed back to it.
 */
#include <gtest/gtest.h>

#include "tests/widgets/GridTestSupport.h"

namespace
{
/** Overrides only what every model must. */
struct MinimalModel : public Kest::GridViewModel
{
    int getNumItems() override { return 3; }
    juce::Component* refreshComponentForItem (int item, bool, juce::Component* existing) override
    {
        // A component handed back is resized and returned, so the view keeps the same object;
        // otherwise a new one is made.
        auto* c = existing != nullptr ? existing : new juce::Component();
        c->setSize (40 + item * 10, 30);
        return c;
    }
};
} // namespace

TEST (GridViewModelTest, DefaultsOfAModelThatOverridesOnlyWhatItMust)
{
    MinimalModel model;
    // Names count from one, so item 41 is called Item 42; the title is just that number.
    EXPECT_EQ (model.getNameForItem (0), "Item 1");
    EXPECT_EQ (model.getNameForItem (41), "Item 42");
    EXPECT_EQ (model.getTitleForItem (0), "1");
    EXPECT_EQ (model.getTitleForItem (2), "3");
    EXPECT_TRUE (model.isItemSelectable (2));
    EXPECT_EQ (model.getTooltipForItem (0), "");
    EXPECT_EQ (model.getMouseCursorForItem (0), juce::MouseCursor (juce::MouseCursor::NormalCursor));
    EXPECT_TRUE (model.getDragSourceDescription ({}).isVoid());
    EXPECT_TRUE (model.mayDragToExternalWindows());
    // With layoutItems false and no content size, both the layout and the content size are left to
    // the view.
    EXPECT_FALSE (model.layoutItems());
    EXPECT_FALSE (model.getContentSize().has_value());

    Kest::GridView grid ("grid", &model);
    grid.setBounds (0, 0, 400, 300);
    grid.updateContent();

    // The view's own flow layout, and a content fitted to the items.
    ASSERT_NE (grid.getComponentForItem (2), nullptr);
    // The three fit in one row at x = 0, 40 and 40 + 50 = 90, so the content is 90 + 60 = 150 wide
    // and 30 high.
    EXPECT_EQ (grid.getComponentForItem (1)->getParentComponent()->getX(), 40);
    EXPECT_EQ (grid.getComponentForItem (2)->getParentComponent()->getX(), 90);
    EXPECT_EQ (grid.getViewport()->getViewedComponent()->getBounds().withPosition (0, 0), juce::Rectangle<int> (0, 0, 150, 30));
    EXPECT_EQ (grid.getComponentForItem (0)->getParentComponent()->getTitle(), "1") << "the holder's title";
    EXPECT_EQ (grid.findNeighbourItem (0, 3), 1);
}

TEST (GridViewModelTest, AViewDetachedFromItsModelKeepsWorkingAfterTheModelIsGone)
{
    Kest::GridView grid ("grid", nullptr);
    grid.setBounds (0, 0, 400, 300);
    {
        MinimalModel model;
        grid.setModel (&model);
        EXPECT_EQ (grid.getNumItems(), 3);
        // Detaching before the model goes out of scope leaves the view with no items and no
        // components, while keys are still consumed.
        grid.setModel (nullptr);
    }
    EXPECT_EQ (grid.getNumItems(), 0);
    EXPECT_EQ (grid.getComponentForItem (0), nullptr);
    EXPECT_TRUE (grid.keyPressed (juce::KeyPress (juce::KeyPress::homeKey)));
}
