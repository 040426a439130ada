// The batch's figures line ("Downloading  <done> - <total> // <time left> // <speed>") as the
// screen shows it in the main window. Once the transfers have stopped bringing bytes, the speed
// falls to "-" within about three seconds of the last byte, and the time left with it, without
// any product event to repaint the header; and the timer that measures the speed stops with the
// queue. A batch that follows an emptied queue shows the speed of its own bytes.
#include "tests/app/ScreenTraces.h"
#include "tests/app/views/ViewsTestSupport.h"

using namespace Kest::Test;

namespace
{
class FiguresLine : public DemoMainFixture
{
protected:
    /** The header that draws the figures line in a section: "queue", or the family whose
        expansions header shows the line. */
    juce::Component& header (const juce::String& section)
    {
        auto& area = section == "queue" ? showQueue() : showFamily (section);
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

    /** Downloads a product as a batch of its own and waits for its end; true once it is installed
        and the queue stands empty. */
    bool downloadWhole (int id)
    {
        return download (id) && pumpUntil ([this] { return manager().getQueueSize() == 0; }, 60000)
               && manager().getProduct (id).installState == product::InstallState::Installed;
    }
};

struct StalledBatch
{
    const char* name;
    const char* section;         // "queue", or the family whose expansions header shows the line
    nlohmann::json fault;        // what the server does with every file of the product
    bool batchBefore;            // a batch of another product ran to its end first
};

void PrintTo (const StalledBatch& c, std::ostream* os) { *os << c.name; }

class QueueFigures : public FiguresLine, public ::testing::WithParamInterface<StalledBatch>
{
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
        ASSERT_TRUE (downloadWhole (before));
    }

    server->setFault ("/download/" + std::to_string (stalled) + "/*", GetParam().fault);
    auto& shown = header (GetParam().section);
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

//==============================================================================
namespace
{
struct LaterBatch
{
    const char* name;
    bool repair; // the later batch fetches what a deep verification of the earlier product found damaged
};

void PrintTo (const LaterBatch& c, std::ostream* os) { *os << c.name; }

class LaterBatchFigures : public FiguresLine, public ::testing::WithParamInterface<LaterBatch>
{
protected:
    /** Flips a byte of every file of a product, keeping its size and date: only a deep
        verification tells the files from the listed ones. */
    void damageFiles (int id)
    {
        for (const auto& listed : manager().getProduct (id).files)
        {
            const juce::File file (manager().expandPath (juce::String::fromUTF8 (listed.path.c_str())));
            const auto modified = file.getLastModificationTime();
            juce::MemoryBlock data;
            ASSERT_TRUE (file.loadFileAsData (data)) << file.getFullPathName();
            static_cast<char*> (data.getData())[data.getSize() / 2] ^= 0x40;
            ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize()));
            ASSERT_TRUE (file.setLastModificationTime (modified));
        }
    }
};

/** Bytes per second of a speed text ("46 kB/s", "3.4 MB/s"); 0 for "-". */
double bytesPerSecond (const juce::String& speed)
{
    const auto value = speed.upToFirstOccurrenceOf (" ", false, false).getDoubleValue();
    return speed.endsWith (" MB/s") ? value * 1.0e6 : speed.endsWith (" kB/s") ? value * 1.0e3 : 0.0;
}

/** One look at the header: when, the bytes the downloads had received by then, and the speed the
    screen showed (empty while the screen had not caught up with the formatter's figures). */
struct Look
{
    double ms;
    juce::int64 received;
    juce::String speed;
};
} // namespace

// A batch that starts after the queue stood empty for a few seconds: once its bytes arrive, the
// screen soon shows a speed, and the speed is what arrives, not its bytes spread over the time
// the queue stood empty.
TEST_P (LaterBatchFigures, ShowTheSpeedThatArrivesFromTheFirstSeconds)
{
    const int earlier = Demo::firstCrate + 1, later = GetParam().repair ? earlier : Demo::firstCrate;
    openWithCatalogue();
    ASSERT_TRUE (letPoolsGo());
    XScreen screen;
    ASSERT_TRUE (screen.isOpen());

    // A batch runs to its end, long enough for its speed to be read a few times (its files come
    // at 40 kB/s each, about two seconds), and the queue stands empty for a few seconds: enough
    // for bytes spread over that time to read as a fraction of what arrives.
    server->setFault ("/download/" + std::to_string (earlier) + "/*", { { "drip", 40000 } });
    ASSERT_TRUE (downloadWhole (earlier));
    pumpMessages (4000);

    // Every file of the later batch comes at 10 kB/s: the batch lasts well beyond the seconds
    // watched.
    server->setFault ("/download/" + std::to_string (later) + "/*", { { "drip", 10000 } });
    const auto area = header ("queue").getScreenBounds();
    if (GetParam().repair)
    {
        damageFiles (earlier);
        main().controller.deepVerify (earlier);
    }
    else
    {
        ASSERT_TRUE (download (later));
    }
    ASSERT_TRUE (pumpUntil ([this] { return manager().hasDownloadsInQueue(); }, 30000));

    // Until 3.5 s after the first byte: the bytes that have arrived, and the speed the screen
    // shows wherever it shows the formatter's figures.
    std::vector<Look> looks;
    const auto before = manager().getReceivedBytes();
    double firstByteMs = 0;
    juce::int64 firstBytes = 0;
    const bool watched = pumpUntil ([&]
    {
        Look look { juce::Time::getMillisecondCounterHiRes(), manager().getReceivedBytes(), {} };
        if (pixelsApart (screen.grab (area), drawnByTheWindow (*window, area)) == 0)
            look.speed = main().progressFormatter.texts[ProgressFormatter::speed];
        looks.push_back (look);
        if (firstByteMs == 0 && look.received > before)
        {
            firstByteMs = look.ms;
            firstBytes = look.received;
        }
        return firstByteMs > 0 && look.ms - firstByteMs >= 3500;
    }, 20000);
    ASSERT_TRUE (watched) << "no byte arrived";
    EXPECT_TRUE (manager().hasDownloadsInQueue()) << "still downloading when the line was read";

    const auto& last = looks.back();
    const auto arriving = (double) (last.received - firstBytes) / (last.ms - firstByteMs) * 1000.0;

    // From a second after the first byte (the first reading of a batch only starts its span, the
    // next ones follow every 250 ms) every speed the screen shows is at least half of what
    // arrives; "-" is none.
    juce::StringArray shown;
    juce::String lastShown;
    int looksLater = 0;
    bool fellShort = false;
    for (const auto& look : looks)
    {
        if (look.speed.isEmpty() || look.ms < firstByteMs)
            continue;
        const auto afterFirstByte = look.ms - firstByteMs;
        if (afterFirstByte >= 1000)
        {
            ++looksLater;
            fellShort = fellShort || bytesPerSecond (look.speed) < arriving / 2;
        }
        if (look.speed != lastShown)
            shown.add ("+" + juce::String (juce::roundToInt (afterFirstByte)) + " ms: " + look.speed);
        lastShown = look.speed;
    }
    const auto seen = "while " + juce::String (juce::roundToInt (arriving / 1000)) + " kB/s arrived, the screen showed "
                      + shown.joinIntoString (", ");
    EXPECT_GT (looksLater, 0) << "the screen never showed the formatter's figures, " << seen;
    EXPECT_FALSE (fellShort) << "less than half the speed, or none, a second after the first byte, " << seen;

    manager().cancelAll (true);
    ASSERT_TRUE (pumpUntil ([this] { return manager().getQueueSize() == 0; }, 30000));
}

INSTANTIATE_TEST_SUITE_P (Headers, LaterBatchFigures,
                          ::testing::Values (LaterBatch { "AnotherProduct", false }, LaterBatch { "ARepair", true }),
                          [] (const auto& info) { return std::string (info.param.name); });
