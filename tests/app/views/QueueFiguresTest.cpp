// The batch's figures line ("Downloading  <done> - <total> // <time left> // <speed>") as the
// screen shows it in the main window, once the transfers have stopped bringing bytes: the speed
// falls to "-" within about three seconds of the last byte, and the time left with it, without
// any product event to repaint the header. And the timer that measures the speed stops with the
// queue.
#include "tests/app/ScreenTraces.h"
#include "tests/app/views/ViewsTestSupport.h"

using namespace Kest::Test;

namespace
{
struct StalledBatch
{
    const char* name;
    const char* section;         // "queue", or the family whose expansions header shows the line
    nlohmann::json fault;        // what the server does with every file of the product
    bool batchBefore;            // a batch of another product ran to its end first
};

void PrintTo (const StalledBatch& c, std::ostream* os) { *os << c.name; }

class QueueFigures : public DemoMainFixture, public ::testing::WithParamInterface<StalledBatch>
{
protected:
    /** The header that draws the figures line in the shown section. */
    juce::Component& header()
    {
        auto& area = juce::String (GetParam().section) == "queue" ? showQueue() : showFamily (GetParam().section);
        auto* shown = area.stickyHeader.getComponent();
        EXPECT_NE (shown, nullptr);
        return *shown;
    }

    /** What the window draws in `area` (screen coordinates) with the formatter's time left and
        speed reading `timeLeft` and `speed`, the rest as the formatter has it. */
    juce::Image drawnWith (juce::Rectangle<int> area, const juce::String& timeLeft, const juce::String& speed)
    {
        auto& formatter = main().progressFormatter;
        const auto keptTimeLeft = formatter.texts[ProgressFormatter::timeLeft];
        const auto keptSpeed = formatter.texts[ProgressFormatter::speed];
        formatter.texts[ProgressFormatter::timeLeft] = timeLeft;
        formatter.texts[ProgressFormatter::speed] = speed;
        auto drawn = drawnByTheWindow (*window, area);
        formatter.texts[ProgressFormatter::timeLeft] = keptTimeLeft;
        formatter.texts[ProgressFormatter::speed] = keptSpeed;
        return drawn;
    }

    /** Lets the held pools go, one at a time, until they have nothing left. */
    bool letPoolsGo()
    {
        return pumpUntil ([this]
        {
            if (gate != nullptr)
                gate->signal();
            return manager().taskPool.getNumJobs() == 0 && manager().downloadPool.getNumJobs() == 0;
        }, 20000);
    }

    /** Downloads a product; true once it is queued. */
    bool download (int id)
    {
        setState (id, product::InstallState::NotInstalled);
        manager().download (id, false);
        return pumpUntil ([this] { return manager().getQueueSize() > 0; }, 10000);
    }
};
} // namespace

TEST_P (QueueFigures, ShowNoSpeedAndNoTimeLeftSoonAfterTheLastByte)
{
    const int stalled = Demo::firstCrate, before = Demo::firstCrate + 1;
    openWithCatalogue();
    ASSERT_TRUE (letPoolsGo());
    XScreen screen;
    ASSERT_TRUE (screen.isOpen());

    if (GetParam().batchBefore)
    {
        ASSERT_TRUE (download (before));
        ASSERT_TRUE (pumpUntil ([this] { return manager().getQueueSize() == 0; }, 60000));
        ASSERT_EQ (manager().getProduct (before).installState, product::InstallState::Installed);
    }

    server->setFault ("/download/" + std::to_string (stalled) + "/*", GetParam().fault);
    auto& shown = header();
    const auto area = shown.getScreenBounds();
    ASSERT_TRUE (download (stalled));

    // The last byte: once none has come for a second (the drip sends a piece every 50 ms).
    auto lastByteMs = juce::Time::getMillisecondCounterHiRes();
    auto received = manager().getReceivedBytes();
    ASSERT_TRUE (pumpUntil ([&]
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        if (manager().getReceivedBytes() != received)
        {
            received = manager().getReceivedBytes();
            lastByteMs = now;
        }
        return now - lastByteMs >= 1000;
    }, 30000));
    ASSERT_GT (manager().getQueueSize(), 0) << "the transfers wait on the server";

    // Within about three seconds of it the screen shows neither a speed nor a time left.
    double shownMs = 0;
    const bool dashes = pumpUntil ([&]
    {
        shownMs = juce::Time::getMillisecondCounterHiRes();
        return pixelsApart (screen.grab (area), drawnWith (area, "-", "-")) == 0;
    }, 8000);
    EXPECT_TRUE (dashes) << pixelsApart (screen.grab (area), drawnWith (area, "-", "-"))
                         << " pixels of the header differ from a line without speed and time left (the formatter has \""
                         << main().progressFormatter.texts[ProgressFormatter::timeLeft] << "\" and \""
                         << main().progressFormatter.texts[ProgressFormatter::speed] << "\")";
    if (dashes)
    {
        EXPECT_LT (shownMs - lastByteMs, 4500) << "shown so long after the last byte";
    }
    EXPECT_GT (manager().getQueueSize(), 0) << "still downloading when the line was read";

    // Once the queue is empty the timer that measures the speed rests, and the line is gone.
    manager().cancelAll (true);
    ASSERT_TRUE (pumpUntil ([this] { return manager().getQueueSize() == 0; }, 30000));
    EXPECT_FALSE (main().progressFormatter.isTimerRunning());
    EXPECT_TRUE (pumpUntil ([&] { return pixelsApart (screen.grab (area), drawnByTheWindow (*window, area)) == 0; }, 5000))
        << "the emptied queue's header is not painted";
}

INSTANTIATE_TEST_SUITE_P (
    Headers, QueueFigures,
    ::testing::Values (
        StalledBatch { "TransfersStallInTheQueue", "queue", { { "drip", 40000 }, { "stall", 60000 } }, false },
        StalledBatch { "TransfersStallUnderTheExpansions", "CRATES", { { "drip", 40000 }, { "stall", 60000 } }, false },
        StalledBatch { "FilesFailAfterABatchThatRan", "queue", { { "status", 500 } }, true }),
    [] (const auto& info) { return std::string (info.param.name); });
