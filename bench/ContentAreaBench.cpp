// A family area of 1,000 products (the extended demo's bulk family, icons cached and decoded in
// the background): from the catalogue's records to the area laid out with its cards and painted,
// one scroll step and its repaint, and the memory the area with its 1,000 cards takes. Beside it
// the floor for that work: a bare grid of 1,000 items that each paint one plain image.
#include "bench/Bench.h"
#include "bench/PlainGrid.h"
#include "bench/BulkFamily.h"

#include "modules/Network/ServerLogin.h"
#include "modules/core/Globals.h"
#include "modules/core/JsonFile.h"
#include "products/Metadata.h"
#include "tests/support/ScratchFolder.h"
#include "tests/views/RecordingViewHost.h"
#include "views/ContentArea.h"
#include "views/LookAndFeel.h"
#include "views/ProgressFormatter.h"

namespace
{
constexpr int areaWidth = 931, areaHeight = 1071, scrollStep = 20;


using Kest::Bench::PlainModel;

void paintInto (juce::Component& c, juce::Image& canvas)
{
    juce::Graphics g (canvas);
    c.paintEntireComponent (g, true);
}

void scrollOneStep (Kest::GridView& grid)
{
    auto* viewport = grid.getViewport();
    viewport->setViewPosition (0, viewport->getViewPositionY() + scrollStep);
}
} // namespace

KEST_BENCH (content_area)
{
    Kest::Bench::BulkEnvironment env ("kest-bench-area");
    GUI_LookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    {
        ProductManager manager (env.login, env.settings);
        Metadata metadata (manager, env.login);
        ProgressFormatter formatter (manager);
        Kest::Test::RecordingViewHost host;

        for (const auto& bulk : Kest::Bench::bulkFamily())
            Kest::Bench::addCachedProduct (manager, bulk);
        const char* name = "content_area";
        Kest::Bench::report (name, "products in the family", (double) manager.getProductIds().size(), "");

        juce::Image canvas (juce::Image::RGB, areaWidth, areaHeight, true);
        const auto cardImage = [] {
            juce::Image image (juce::Image::ARGB, 137, 197, true);
            juce::Graphics g (image);
            g.fillAll (juce::Colour (0xff2a2f3a));
            return image;
        }();

        // The first area after the catalogue: every card asks for its icon, which the area's loader
        // decodes in the background. Kept for the memory and the scroll steps.
        const double before = Kest::Bench::residentMegabytes();
        auto first = std::make_unique<GUI_ContentArea> (manager, formatter, host, metadata, "MYRIAD");
        const double cold = Kest::Bench::seconds ([&] {
            first->setBounds (0, 0, areaWidth, areaHeight);
            paintInto (*first, canvas);
        });
        const double withCards = Kest::Bench::residentMegabytes();
        for (int i = 0; i < 6000 && first->iconLoader.pool.getNumJobs() > 0; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        const double withIcons = Kest::Bench::residentMegabytes();

        // Each round builds a new area (as every catalogue load does), lays it out, paints it,
        // scrolls one step and paints again; the floor does the same with its plain grid.
        const auto ours = [&]
        {
            return Kest::Bench::seconds ([&] {
                GUI_ContentArea area (manager, formatter, host, metadata, "MYRIAD");
                area.setBounds (0, 0, areaWidth, areaHeight);
                paintInto (area, canvas);
                scrollOneStep (area.grid);
                paintInto (area, canvas);
            });
        };
        const auto floor = [&]
        {
            return Kest::Bench::seconds ([&] {
                PlainModel model (cardImage);
                Kest::GridView grid;
                grid.hGap = grid.vGap = 35;
                grid.setBounds (0, 0, areaWidth, areaHeight);
                grid.setModel (&model);
                paintInto (grid, canvas);
                scrollOneStep (grid);
                paintInto (grid, canvas);
                grid.setModel (nullptr);
            });
        };
        const auto built = Kest::Bench::pairedRounds (7, ours, floor);

        std::vector<double> steps, floorSteps;
        PlainModel model (cardImage);
        Kest::GridView grid;
        grid.hGap = grid.vGap = 35;
        grid.setBounds (0, 0, areaWidth, areaHeight);
        grid.setModel (&model);
        for (int i = 0; i < 15; ++i)
        {
            steps.push_back (Kest::Bench::seconds ([&] {
                scrollOneStep (first->grid);
                paintInto (*first, canvas);
            }));
            floorSteps.push_back (Kest::Bench::seconds ([&] {
                scrollOneStep (grid);
                paintInto (grid, canvas);
            }));
        }
        grid.setModel (nullptr);
        first.reset();

        using Kest::Bench::spreadOf;
        Kest::Bench::report (name, "ours: first area, 1,000 cards laid out and painted, icons asked for", cold * 1000.0, "ms");
        Kest::Bench::reportSpread (name, "ours: new area (icons ready), laid out, paint, scroll, paint", spreadOf (built.ours, 1000.0), "ms");
        Kest::Bench::reportSpread (name, "floor: plain grid of 1,000 images, same steps", spreadOf (built.peer, 1000.0), "ms");
        Kest::Bench::reportRatioSpread (name, "new area / plain grid (paired)", spreadOf (built.timeRatios()), "<= 3x");
        Kest::Bench::reportSpread (name, "ours: one scroll step and repaint (icons drawn)", spreadOf (steps, 1000.0), "ms");
        Kest::Bench::reportSpread (name, "floor: one scroll step and repaint", spreadOf (floorSteps, 1000.0), "ms");
        Kest::Bench::reportRatioSpread (name, "scroll step / plain grid's (whole area painted)", spreadOf (Kest::Bench::Paired { steps, floorSteps }.timeRatios()),
                                        "<= 2x; program_scroll: the real window");
        Kest::Bench::report (name, "resident memory of the area with 1,000 cards", withCards - before, "MB");
        Kest::Bench::report (name, "  + their six icon variants decoded", withIcons - withCards, "MB");
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
