// Scrolling the 1,000-product family as the program shows it: the real main window, signed in to
// the stand-in's bulk account with its catalogue loaded, one mouse-wheel notch over the family's
// cards sent through the window's peer, and the frame it makes painted at once through the peer
// (the same repaint the display's refresh would run). Every step goes over rows not shown before
// (their cards' first paint, with their icons made as they come). Beside it the floor: a window of
// the same size whose grid of 1,000 items each paints one plain image, scrolled and painted the
// same way.
#include "bench/Bench.h"
#include "bench/PlainGrid.h"
#include "bench/ProgramRun.h"

#include "app/MainWindow.h"
#include "modules/widgets/GridView.h"
#include "tests/support/PeerEvents.h"
#include "views/ContentArea.h"
#include "views/LookAndFeel.h"

#include <algorithm>

namespace
{
/** Wheel notches measured (KEST_BENCH_SCROLL_STEPS sets another number, for a profiler). */
const int steps = juce::jlimit (2, 5000, juce::SystemStats::getEnvironmentVariable ("KEST_BENCH_SCROLL_STEPS", "15").getIntValue());
constexpr float wheelNotch = 50.0f / 256.0f; // what one notch of a wheel on this platform sends

using Kest::Bench::PlainModel;

/** The floor's window: a grid of plain images in the place and size of the family's grid. */
struct PlainWindow : public juce::Component
{
    PlainWindow (juce::Rectangle<int> screenBounds, juce::Rectangle<int> gridBounds) : model (image)
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xff2a2f3a));
        setOpaque (true);
        grid.hGap = grid.vGap = 35;
        grid.setModel (&model);
        addAndMakeVisible (grid);
        setBounds (screenBounds);
        grid.setBounds (gridBounds);
        addToDesktop (0);
        setVisible (true);
    }
    ~PlainWindow() override { grid.setModel (nullptr); }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff13161b)); }

    juce::Image image { juce::Image::ARGB, 137, 197, true };
    PlainModel model;
    Kest::GridView grid;
};

/** Lets the display take every frame sent so far, so that the next repaint is not held back. */
void letDisplayCatchUp() { juce::MessageManager::getInstance()->runDispatchLoopUntil (40); }

/** Seconds for one wheel notch over `target` and the frame it makes; the pixels the view moved
    are added to `moved`. */
double scrollStep (juce::Component& target, Kest::GridView& grid, int& moved)
{
    auto* peer = target.getPeer();
    if (peer == nullptr)
        return -1;
    letDisplayCatchUp();
    letDisplayCatchUp();
    const auto before = grid.getViewport()->getViewPositionY();
    double wheelSeconds = 0;
    const auto seconds = Kest::Bench::seconds ([&] {
        wheelSeconds = Kest::Bench::seconds ([&] { Kest::Test::Mouse::wheel (target, Kest::Test::Mouse::centre (target), -wheelNotch); });
        peer->performAnyPendingRepaintsNow();
    });
    moved += grid.getViewport()->getViewPositionY() - before;
    // The peer holds a frame back while the display has not taken the last one: no frame, no figure.
    return seconds - wheelSeconds < 20e-6 ? -1.0 : seconds;
}
} // namespace

KEST_BENCH (program_scroll)
{
    const char* name = "program_scroll";
    if (! Kest::Bench::haveProgramDisplay())
    {
        std::printf ("%s: no X display\n", name);
        return;
    }
    auto& server = Kest::Bench::programServer();
    Kest::Test::ScratchFolder scratch ("kest-bench-scroll");
    const auto savedData = dataFolder;
    const auto savedBase = serverBase;
    dataFolder = scratch / "data";
    serverBase = juce::String (server.baseUrl());
    Kest::setTrustedCaFile (juce::File (server.caFile()));
    Kest::Test::ScopedEnvironment shared ("KEST_SHARED_DIR", (scratch / "shared").getFullPathName());
    {
        GUI_LookAndFeel lookAndFeel;
        MainComponent::startsSignInChain = false;
        auto window = std::make_unique<ZubitApplication::MainWindow> ("Kest Zubit 3.1.1", lookAndFeel);
        MainComponent::startsSignInChain = true;
        auto& main = *window->getMainComponent();

        std::optional<bool> signedIn;
        main.serverLogin.loginWithCredentials (Kest::Test::Demo::bulkAccount.username, Kest::Test::Demo::bulkAccount.password, {},
                                               [&] (auto result) { signedIn = result.ok; });
        Kest::Bench::pumpUntil ([&] { return signedIn.has_value(); }, 30000);
        main.productManager.refreshProducts();
        if (! signedIn.value_or (false) || ! Kest::Bench::pumpUntil ([&] { return main.contentAreas.size() == 1; }, 120000))
        {
            std::printf ("%s: the bulk account's catalogue did not load\n", name);
            return;
        }
        main.selectSection (0);
        auto& area = *main.contentAreas[0];
        Kest::Bench::report (name, "products in the family", (double) main.productManager.getProductIds().size(), "");

        // The first view settled (its icons made), and the start-up's work done (the products away
        // from the view asked for a moment after the first cards, and their quick verifications),
        // then every step goes over rows never shown before: their cards paint for the first time
        // and their icons are made as they come.
        Kest::Bench::pumpUntil ([&] { return area.iconLoader.getNumDeferred() == 0 && area.iconLoader.pool.getNumJobs() == 0
                                             && main.productManager.taskPool.getNumJobs() == 0; }, 120000);
        letDisplayCatchUp();

        // The floor's window lies over the main window while it is measured, and is hidden while
        // ours is: a wheel event goes to the window under the pointer.
        PlainWindow plain (window->getScreenBounds(), area.grid.getScreenBounds() - window->getScreenPosition());
        const auto oursStep = [&] (int& moved)
        {
            plain.setVisible (false);
            return scrollStep (area, area.grid, moved);
        };
        const auto floorStep = [&] (int& moved)
        {
            plain.setVisible (true);
            plain.toFront (false);
            return scrollStep (plain.grid, plain.grid, moved);
        };

        int oursMoved = 0, floorMoved = 0;
        std::vector<double> ours, floor;
        for (int i = 0; i < steps; ++i)
        {
            // Alternating which goes first, as the paired rounds do.
            if (i % 2 == 0)
            {
                ours.push_back (oursStep (oursMoved));
                floor.push_back (floorStep (floorMoved));
            }
            else
            {
                floor.push_back (floorStep (floorMoved));
                ours.push_back (oursStep (oursMoved));
            }
        }
        window->getMainComponent()->productManager.stopAll();

        using Kest::Bench::spreadOf;
        const Kest::Bench::Paired paired { ours, floor };
        const auto framed = [] (std::vector<double> values)
        {
            values.erase (std::remove_if (values.begin(), values.end(), [] (double v) { return v < 0; }), values.end());
            return values;
        };
        Kest::Bench::reportSpread (name, "ours: one wheel notch over 1,000 cards and its frame", spreadOf (framed (ours), 1000.0), "ms");
        Kest::Bench::reportSpread (name, "floor: the same over 1,000 plain images", spreadOf (framed (floor), 1000.0), "ms");
        Kest::Bench::reportRatioSpread (name, "frame time ours / plain images (paired)", spreadOf (paired.timeRatios()), "<= 2x");
        Kest::Bench::report (name, "  steps timed, each over rows not shown before", (double) framed (ours).size(), "of " + std::to_string (steps));
        Kest::Bench::report (name, "  paired steps with a frame on both sides", (double) paired.timeRatios().size(), "of " + std::to_string (steps));
        Kest::Bench::report (name, "  pixels moved per notch, ours", (double) oursMoved / steps, "px");
        Kest::Bench::report (name, "  pixels moved per notch, floor", (double) floorMoved / steps, "px");
        Kest::Bench::report (name, "  view size", (double) area.grid.getViewport()->getViewHeight(), "px high");
    }
    Kest::setTrustedCaFile ({});
    serverBase = savedBase;
    dataFolder = savedData;
}
