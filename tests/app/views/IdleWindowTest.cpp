// The main window with a family's cards shown, their pictures made and nothing moving lets the
// program sleep: no component runs a timer, the desktop does not poll the pointer (its search
// fields are text editors), and every worker pool thread (the product manager's pools and each
// area's icon pool) waits for work without a time-out.
#include "tests/app/views/ViewsTestSupport.h"

#include "tests/support/ThreadWaits.h"

using namespace Kest::Test;

namespace
{
/** The components of the tree that are timers and run, by name or type. */
void runningTimers (juce::Component& c, juce::StringArray& found)
{
    if (auto* timer = dynamic_cast<juce::Timer*> (&c); timer != nullptr && timer->isTimerRunning())
        found.add (c.getName().isNotEmpty() ? c.getName() : juce::String (typeid (c).name()));
    for (auto* child : c.getChildren())
        runningTimers (*child, found);
}

/** Whether the desktop polls the pointer for desktop-wide mouse listeners: its timer, a private
    base (reached with a C-style cast), runs exactly while it has any. */
bool desktopPollsThePointer()
{
    return ((juce::Timer&) juce::Desktop::getInstance()).isTimerRunning();
}

class IdleWindow : public DemoMainFixture
{
protected:
    /** Lets the held pools go and waits until they and the area's icon pool have nothing left. */
    void settle (GUI_ContentArea& area)
    {
        ASSERT_TRUE (pumpUntil ([&]
        {
            if (gate != nullptr)
                gate->signal(); // one held pool at a time
            return manager().taskPool.getNumJobs() == 0 && manager().downloadPool.getNumJobs() == 0
                   && manager().installerPool.getNumJobs() == 0 && area.iconLoader.pool.getNumJobs() == 0;
        }, 20000));
    }
};
} // namespace

TEST_F (IdleWindow, CardsShownAndNothingMovingRunNoTimerAndNoWorkerWakes)
{
    // The window lets the tooltip window (which polls the mouse) go once the mouse has rested.
    const juce::ScopedValueSetter<int> quickly (ZubitApplication::MainWindow::tooltipIdleMs, 300);
    openWithCatalogue();
    auto& morva = showFamily ("MORVA");
    auto* firstCard = dynamic_cast<GUI_ProductCard*> (morva.grid.getComponentForItem (2));
    ASSERT_NE (firstCard, nullptr) << "cards are shown";
    const int shownId = firstCard->getProductId();
    ASSERT_TRUE (pumpUntil ([&] { return manager().getProduct (shownId).iconsReady; }, 20000)) << "the pictures are made";
    settle (morva);
    ASSERT_TRUE (pumpUntil ([this] { return ! window->holdsTooltipWindow(); }, 20000));
    // The window is made the active one, as the user's would be (a loaded display may take its
    // time): what waits for that has had it.
    ASSERT_TRUE (activateWindowUntil ([] { return ! desktopPollsThePointer(); }))
        << "the desktop polls the pointer for a listener";
    pumpMessages (500);

    // Timers that end by themselves once work is done (the icon loader's clean-up a second after
    // its last picture) may still run on a loaded machine; only one that never stops fails.
    juce::StringArray timers;
    pumpUntil ([&]
    {
        timers.clear();
        runningTimers (*window, timers);
        return timers.isEmpty();
    }, 20000);
    EXPECT_TRUE (timers.isEmpty()) << "timers running: " << timers.joinIntoString (", ");
    // The display may take the focus away again late; with the window active nothing listens.
    EXPECT_TRUE (activateWindowUntil ([] { return ! desktopPollsThePointer(); }))
        << "the desktop polls the pointer for a listener";


    const auto pools = threadsNamed ("Pool");
    EXPECT_GE (pools.size(), 4u) << "the product manager's three pools and at least one area's icon pool";
    const auto jobsQueued = [&]
    {
        return manager().taskPool.getNumJobs() + manager().downloadPool.getNumJobs() + manager().installerPool.getNumJobs()
               + morva.iconLoader.pool.getNumJobs();
    };
    for (const int tid : pools)
    {
        // The message loop does not turn while a thread is watched: a job that came late on a
        // loaded machine (and waits for the message thread) is no idle thread. Such work is let
        // finish, and the thread watched again; a thread of an empty pool must wait for work.
        juce::StringArray seen, wait;
        int queued = 0;
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            wait = futexWaitOf (tid, seen);
            queued = jobsQueued();
            if (waitsWithoutTimeout (wait) || queued == 0)
                break;
            settle (morva);
        }
        EXPECT_TRUE (waitsWithoutTimeout (wait)) << "pool thread " << tid << " wakes by itself: " << seen.joinIntoString (" ")
                                                 << " (jobs queued: " << queued << ")";
    }
}
