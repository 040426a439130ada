// Laying out and painting a grid of 1,000 cards of 137 x 197 in a 1113 x 800 view, one scroll step
// and a full repaint; beside it the floor for that work: painting the same number of plain images
// at the same places, before and after the same scroll step.
#include "bench/Bench.h"

#include "modules/widgets/GridView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace
{
constexpr int itemCount = 1000, itemWidth = 137, itemHeight = 197;
constexpr int viewWidth = 1113, viewHeight = 800, gap = 35, scrollStep = 20;

juce::Image makeCardImage()
{
    juce::Image image (juce::Image::ARGB, itemWidth, itemHeight, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff2a2f3a));
    g.setColour (juce::Colour (0xff5b8dd9));
    g.fillRect (8, 8, itemWidth - 16, itemWidth - 16);
    return image;
}

/** An item that paints one plain image, as the floor does. */
struct Card : public juce::Component
{
    explicit Card (const juce::Image& i) : image (i) { setSize (itemWidth, itemHeight); }
    void paint (juce::Graphics& g) override { g.drawImageAt (image, 0, 0); }
    const juce::Image& image;
};

struct CardModel : public Kest::GridViewModel
{
    explicit CardModel (const juce::Image& i) : image (i) {}
    int getNumItems() override { return itemCount; }
    juce::Component* refreshComponentForItem (int, bool, juce::Component* existing) override
    {
        return existing != nullptr ? existing : new Card (image);
    }
    const juce::Image& image;
};

/** A grid set up as the application's product grids are. */
struct Grid
{
    explicit Grid (const juce::Image& image) : model (image)
    {
        view.hGap = gap;
        view.vGap = gap;
        view.getViewport()->setScrollBarThickness (12);
        view.getVerticalScrollBar().setAutoHide (false);
        view.setVisible (true);
        view.setBounds (0, 0, viewWidth, viewHeight);
    }

    CardModel model;
    Kest::GridView view { "grid" };
};

void paintGrid (Kest::GridView& view, juce::Image& canvas)
{
    juce::Graphics g (canvas);
    view.paintEntireComponent (g, true);
}

void scrollOneStep (Kest::GridView& view)
{
    auto* viewport = view.getViewport();
    viewport->setViewPosition (viewport->getViewPositionX(), viewport->getViewPositionY() + scrollStep);
}

void paintFloor (const juce::Image& card, const std::vector<juce::Point<int>>& places, int scrollY, juce::Colour background,
                 juce::Image& canvas)
{
    juce::Graphics g (canvas);
    g.fillAll (background);
    for (auto place : places)
        g.drawImageAt (card, place.x, place.y - scrollY);
}
} // namespace

KEST_BENCH (grid_view)
{
    const auto card = makeCardImage();
    juce::Image canvas (juce::Image::RGB, viewWidth, viewHeight, true);
    const int rounds = 15;

    // A new grid each time: holders and cards are made, laid out, painted, scrolled and painted again.
    const auto firstShow = [&]
    {
        return Kest::Bench::seconds ([&] {
            Grid grid (card);
            grid.view.setModel (&grid.model);
            paintGrid (grid.view, canvas);
            scrollOneStep (grid.view);
            paintGrid (grid.view, canvas);
            grid.view.setModel (nullptr);
        });
    };

    // The same grid again: a new layout of the existing items, painted, scrolled and painted again.
    Grid grid (card);
    grid.view.setModel (&grid.model);
    const auto again = [&]
    {
        return Kest::Bench::seconds ([&] {
            grid.view.getViewport()->setViewPosition (0, 0);
            grid.view.updateContent();
            paintGrid (grid.view, canvas);
            scrollOneStep (grid.view);
            paintGrid (grid.view, canvas);
        });
    };

    std::vector<juce::Point<int>> places;
    for (int i = 0; i < itemCount; ++i)
        places.push_back (grid.view.getComponentForItem (i)->getParentComponent()->getPosition());
    const auto background = grid.view.findColour (juce::ListBox::backgroundColourId);
    const auto floor = [&]
    {
        return Kest::Bench::seconds ([&] {
            paintFloor (card, places, 0, background, canvas);
            paintFloor (card, places, scrollStep, background, canvas);
        });
    };

    // Each of ours alternates with the floor round by round; the ratio is taken within each round.
    const auto newGrid = Kest::Bench::pairedRounds (rounds, firstShow, floor);
    const auto sameGrid = Kest::Bench::pairedRounds (rounds, again, floor);

    using Kest::Bench::spreadOf;
    const char* name = "grid_view";
    Kest::Bench::reportSpread (name, "ours: new grid, layout, paint, scroll, paint", spreadOf (newGrid.ours, 1000.0), "ms");
    Kest::Bench::reportSpread (name, "ours: layout again, paint, scroll, paint", spreadOf (sameGrid.ours, 1000.0), "ms");
    Kest::Bench::reportSpread (name, "floor: 1,000 images painted, scrolled, painted", spreadOf (sameGrid.peer, 1000.0), "ms");
    Kest::Bench::reportRatioSpread (name, "layout again + paints / floor (paired)", spreadOf (sameGrid.timeRatios()), "<= 2x");
    Kest::Bench::reportRatioSpread (name, "new grid + paints / floor (paired)", spreadOf (newGrid.timeRatios()), "<= 2x");
}
