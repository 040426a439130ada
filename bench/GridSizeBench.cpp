// A grid of 100,000 plain items: made, laid out and painted once, then emptied; beside it the same
// number of bare components added to one parent, and deleted again while still its children, the
// newest first (each deletion searches the parent's list from its start: the way a grid that
// simply deletes its items would go).
#include "bench/Bench.h"

#include "modules/widgets/GridView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace
{
constexpr int manyItems = 100000;

struct SmallItem : public juce::Component
{
    SmallItem() { setSize (137, 40); }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkgrey); }
};

struct ManyModel : public Kest::GridViewModel
{
    int count = manyItems;
    int getNumItems() override { return count; }
    juce::Component* refreshComponentForItem (int, bool, juce::Component* existing) override
    {
        return existing != nullptr ? existing : new SmallItem();
    }
};

/** Seconds to show the grid with every item, and seconds to empty it. */
std::pair<double, double> buildAndEmpty()
{
    ManyModel model;
    Kest::GridView view ("many");
    view.hGap = view.vGap = 35;
    view.setBounds (0, 0, 1113, 800);
    view.setVisible (true);
    juce::Image canvas (juce::Image::RGB, 1113, 800, true);

    const auto build = Kest::Bench::seconds ([&] {
        view.setModel (&model);
        juce::Graphics g (canvas);
        view.paintEntireComponent (g, true);
    });
    const auto empty = Kest::Bench::seconds ([&] {
        model.count = 0;
        view.updateContent();
    });
    view.setModel (nullptr);
    return { build, empty };
}

/** As many bare components added to one parent, and deleted while still children, newest first. */
std::pair<double, double> bareComponents()
{
    juce::Component parent;
    std::vector<std::unique_ptr<juce::Component>> children;
    children.reserve (manyItems);
    const auto build = Kest::Bench::seconds ([&] {
        for (int i = 0; i < manyItems; ++i)
        {
            children.push_back (std::make_unique<SmallItem>());
            parent.addAndMakeVisible (*children.back());
        }
    });
    const auto empty = Kest::Bench::seconds ([&] {
        while (! children.empty())
            children.pop_back();
    });
    return { build, empty };
}
} // namespace

KEST_BENCH (grid_100k)
{
    const char* name = "grid_100k";
    constexpr int rounds = 3;
    std::vector<double> builds, empties, floorBuilds, floorEmpties;
    for (int i = 0; i < rounds; ++i)
    {
        const auto [build, empty] = buildAndEmpty();
        builds.push_back (build);
        empties.push_back (empty);
        const auto [floorBuild, floorEmpty] = bareComponents();
        floorBuilds.push_back (floorBuild);
        floorEmpties.push_back (floorEmpty);
    }
    using Kest::Bench::spreadOf;
    Kest::Bench::reportSpread (name, "ours: grid of 100,000 items shown (target well under 1 s)", spreadOf (builds, 1000.0), "ms");
    Kest::Bench::reportSpread (name, "ours: the same grid emptied (target well under 1 s)", spreadOf (empties, 1000.0), "ms");
    Kest::Bench::reportSpread (name, "bare: 100,000 components added to one parent", spreadOf (floorBuilds, 1000.0), "ms");
    Kest::Bench::reportSpread (name, "bare: and deleted while children, newest first", spreadOf (floorEmpties, 1000.0), "ms");
}
