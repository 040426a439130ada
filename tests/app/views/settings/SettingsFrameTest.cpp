// The settings frame: its four pages, their widths, how they stack and when they are refreshed.
#include "tests/app/views/settings/SettingsTestSupport.h"

#include "views/settings/SettingsHeader.h"

using namespace Kest::Test;

namespace
{
class SettingsFrameTest : public SettingsFixture
{
protected:
    // Positions and heights are checked on the component that contains each page, which is found
    // through the page that the grid returns for the item.
    juce::Component* holder (int item) { return frame().grid.getComponentForItem (item)->getParentComponent(); }
};
} // namespace

// A page's width is the grid width less 20, capped at 650: a 500 grid gives 480, 669 gives 649,
// 670 is the first width to reach the cap, and 900 stays at 650.
TEST_F (SettingsFrameTest, PagesAreAsWideAsTheGridLessTwentyUpTo650)
{
    struct Case
    {
        int gridWidth, pageWidth;
    };
    for (const auto c : { Case { 500, 480 }, Case { 669, 649 }, Case { 670, 650 }, Case { 900, 650 } })
    {
        frame().setSize (c.gridWidth, 600);
        // All four items are checked at every width, so none of the pages may keep an old width.
        for (int item = 0; item < 4; ++item)
            EXPECT_EQ (frame().grid.getComponentForItem (item)->getWidth(), c.pageWidth) << "grid " << c.gridWidth << ", item " << item;
    }
}

TEST_F (SettingsFrameTest, PagesStackThirtyFivePixelsApartCentredLeftOfTheScrollBar)
{
    frame().setSize (700, 600);
    const int centre = 344; // (700 - the 12-pixel scroll bar) / 2

    EXPECT_NE (dynamic_cast<GUI_SettingsHeader*> (frame().grid.getComponentForItem (0)), nullptr);
    // The page is centred by putting its left edge half of 650 left of the centre, so x is 344 -
    // 325 = 19. The first page starts 35 pixels down.
    EXPECT_EQ (holder (0)->getBounds(), juce::Rectangle<int> (centre - 325, 35, 650, 74));
    // The second page starts at 35 + 74 + 35 = 144, which is one 35-pixel gap after the 74-pixel
    // header.
    EXPECT_EQ (holder (1)->getBounds(), juce::Rectangle<int> (centre - 325, 144, 650, 169));
    // The third page starts at 144 + 169 + 35 = 348.
    EXPECT_EQ (holder (2)->getY(), 348);
    EXPECT_EQ (holder (2)->getHeight(), 99) << "no families yet";
    // The options page follows the 99-pixel families page after another 35-pixel gap, at y 482.
    EXPECT_EQ (holder (3)->getBounds(), juce::Rectangle<int> (centre - 325, 348 + 99 + 35, 650, 174));
    EXPECT_EQ (frame().grid.getViewport()->getScrollBarThickness(), 12);
    EXPECT_TRUE (frame().grid.getVerticalScrollBar().isVisible()) << "the scroll bar does not hide";

    auto* header = dynamic_cast<GUI_SettingsHeader*> (frame().grid.getComponentForItem (0));
    ASSERT_NE (header, nullptr);
    EXPECT_EQ (header->title.getText(), "Settings");
    EXPECT_EQ (header->title.getBounds(), header->getLocalBounds());
}

TEST_F (SettingsFrameTest, TheColumnStaysInTheMiddleOfWhatIsLeftOfTheScrollBarAtEveryWidth)
{
    // From the narrowest window to far wider than the column, and back.
    for (const int windowWidth : { 1113, 1600, 2400, 3800, 1200 })
    {
        window->setSize (windowWidth, 800);
        // Messages are pumped after the resize so that the new size reaches the grid before it is
        // measured.
        pumpMessages (20);
        const auto& bar = frame().grid.getVerticalScrollBar();
        ASSERT_TRUE (bar.isVisible());
        const auto barLeft = frame().getLocalArea (bar.getParentComponent(), bar.getBounds()).getX();
        // Positions are taken in the frame's coordinates, so the midpoint of what is left of the
        // bar is simply half the bar's x. The 0.5 tolerance allows for a centre that falls between
        // two pixels.
        const double middle = (double) barLeft / 2.0; // of the section's visible width

        for (int item = 0; item < 4; ++item)
        {
            const auto page = frame().getLocalArea (holder (item)->getParentComponent(), holder (item)->getBounds());
            EXPECT_NEAR (page.toDouble().getCentreX(), middle, 0.5) << "window " << windowWidth << ", item " << item;
        }
    }
}

TEST_F (SettingsFrameTest, FamiliesGrowTheirPageAndPushTheOptionsDown)
{
    frame().setSize (700, 600);
    setFamilies ({ { "Alpha", volume1().getChildFile ("Alpha library") }, { "Brambler", volume2().getChildFile ("Brambler library") } });
    main().productsChanged();
    // Two families add 2 * 50 + 2 * 55 to the empty height of 99, for a total of 309.
    EXPECT_EQ (families().getHeight(), 99 + 2 * 50 + 2 * 55);
    // The options page starts at 348 + 309 + 35 = 692.
    EXPECT_EQ (holder (3)->getY(), 348 + families().getHeight() + 35);
}

TEST_F (SettingsFrameTest, RefreshesKeepThePagesAndOnlyAFinishedMoveRefreshes)
{
    frame().setSize (700, 600);
    juce::Array<juce::Component*> pages;
    for (int item = 0; item < 4; ++item)
        pages.add (frame().grid.getComponentForItem (item));

    // A page's height change shows only once the grid is refreshed.
    using Task = ProductManager::Task;
    using State = ProductManager::State;
    struct Case
    {
        State state;
        bool refreshes;
    };
    for (const auto c : { Case { State::Started, false }, Case { State::Progress, false }, Case { State::Finished, true } })
    {
        // Each round sets the paths page to 300 pixels tall. Only a refresh should move the third
        // page down to 300 + 144 + 35 = 479.
        paths().setSize (paths().getWidth(), 300);
        frame().taskStateChanged (Task::MoveContentFolder, c.state, 0.5f);
        EXPECT_EQ (holder (2)->getY(), c.refreshes ? 300 + 144 + 35 : 348) << (int) c.state;
        // Restoring the paths page and laying out again puts the third page back at 348, so each
        // case starts from the same place.
        paths().refresh();
        frame().productsChanged();
    }

    // Shrinking to 500 and refreshing must resize the existing pages to 480 in place rather than
    // build new ones.
    frame().setSize (500, 600);
    frame().productsChanged();
    for (int item = 0; item < 4; ++item)
    {
        EXPECT_EQ (frame().grid.getComponentForItem (item), pages[item]) << "page " << item << " is kept";
        EXPECT_EQ (pages[item]->getWidth(), 480);
    }
}

TEST_F (SettingsFrameTest, APageOfTheWrongClassIsReplaced)
{
    auto* stray = new juce::Component();
    // The SafePointer becomes null when the stray component is deleted, which is how the test sees
    // that it was replaced.
    juce::Component::SafePointer<juce::Component> watch (stray);
    // The returned page is not placed in the grid, so the test owns it through the unique_ptr.
    std::unique_ptr<juce::Component> page (frame().refreshComponentForItem (3, false, stray));
    EXPECT_EQ (watch, nullptr) << "the stray component is deleted";
    EXPECT_NE (dynamic_cast<GUI_SettingsOptions*> (page.get()), nullptr);
    // Only items 0 to 3 exist, so asking for item 4 gives back nothing.
    EXPECT_EQ (frame().refreshComponentForItem (4, false, nullptr), nullptr);
}

TEST_F (SettingsFrameTest, ResettingFamilyFoldersReachesTheFamiliesPage)
{
    // Alpha's folder is placed away from its default so that a reset can be seen. Clearing the
    // locked paths leaves nothing to block the reset.
    setFamilies ({ { "Alpha", volume1().getChildFile ("elsewhere") } });
    machine.lockedPaths.clear();
    const auto before = manager().getPathVariable ("Alpha");

    // A name that matches no family must leave Alpha's path untouched.
    frame().resetFamilyFolders ({ "Nobody" });
    EXPECT_EQ (manager().getPathVariable ("Alpha"), before);

    frame().resetFamilyFolders ({ "Alpha" });
    EXPECT_EQ (manager().getPathVariable ("Alpha"), manager().getDefaultLibraryFolder ("Alpha", false).getFullPathName());
}
