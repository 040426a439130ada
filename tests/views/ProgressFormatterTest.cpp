// The queue's progress texts against a real product manager whose queue and batch the tests
// fill by hand: percentages, sizes, remaining time, speed, the throttle and the views.
#include "tests/products/ProductManagerTestSupport.h"

#include "modules/core/SystemUtilities.h"
#include "tests/support/PeerEvents.h"
#include "tests/views/RecordingViewHost.h"
#include "views/ProgressFormatter.h"
#include "views/settings/SettingsFamilies.h"

#include <limits>

using Kest::Test::ProductManagerFixture;

namespace
{
class ProgressTexts : public ProductManagerFixture
{
protected:
    void SetUp() override
    {
        makeManager();
        formatter = std::make_unique<ProgressFormatter> (*manager);
        formatter->views[&view] = [this] { ++refreshes; };
    }

    void TearDown() override
    {
        formatter.reset();
        manager->queue.clear();
    }

    /** A product in the current batch with files of these sizes, each with the bytes done. */
    product::Instance& addBatchProduct (int id, std::vector<std::pair<juce::int64, juce::int64>> sizesAndDone,
                                        const std::string& lastFileName = "file.bin")
    {
        auto& p = add (id);
        int n = 0;
        for (auto [size, done] : sizesAndDone)
        {
            product::Filesystem::File file;
            file.path = ++n == (int) sizesAndDone.size() ? "$morva$/" + lastFileName : "$morva$/f" + std::to_string (n);
            file.size = size;
            p.files.push_back (file);
            manager->addToBatch (p, p.files.back());
            manager->setBytesDone (p, p.files.back(), done);
        }
        manager->recountFiles (p); // the list as a new one would be counted
        return p;
    }

    void setQueue (std::initializer_list<product::Instance*> entries)
    {
        const juce::ScopedLock lock (manager->queueLock);
        manager->queue.clear();
        for (auto* p : entries)
            manager->queue.add ({ p, false });
    }

    void startedSecondsAgo (double seconds)
    {
        manager->batchStartTime = juce::Time::getCurrentTime() - juce::RelativeTime::seconds (seconds);
    }

    /** A download's progress step, and the turn of the message loop that recomputes it. */
    void progressStep (int id)
    {
        manager->sendProgressUpdate (id);
        ASSERT_TRUE (Kest::Test::runPostedMessages());
    }

    const juce::String& text (ProgressFormatter::Text which) const { return formatter->texts[which]; }

    std::unique_ptr<ProgressFormatter> formatter;
    juce::Component view;
    int refreshes = 0;
};

std::vector<std::pair<juce::int64, juce::int64>> files (int count, int completed, juce::int64 size = 1000)
{
    std::vector<std::pair<juce::int64, juce::int64>> result;
    for (int i = 0; i < count; ++i)
        result.emplace_back (size, i < completed ? size : 0);
    return result;
}
} // namespace

//==============================================================================
namespace
{
struct PercentCase
{
    const char* name;
    std::vector<std::pair<juce::int64, juce::int64>> firstProduct;
    bool withInstaller;
    bool secondProductQueued;
    juce::String percent, downloaded, total;
};

void PrintTo (const PercentCase& c, std::ostream* os) { *os << c.name; }

class ProgressPercent : public ProgressTexts,
                        public ::testing::WithParamInterface<PercentCase>
{
};
} // namespace

TEST_P (ProgressPercent, FollowsTheBatchsBytesAsTheSizesDo)
{
    const auto& c = GetParam();
    auto& first = addBatchProduct (1, c.firstProduct, c.withInstaller ? "Setup.exe" : "file.bin");
    auto& second = addBatchProduct (2, {});
    if (c.secondProductQueued)
        setQueue ({ &first, &second });
    else
        setQueue ({ &first });
    startedSecondsAgo (1);

    progressStep (1);
    EXPECT_EQ (text (ProgressFormatter::percent), c.percent);
    EXPECT_EQ (text (ProgressFormatter::downloaded), c.downloaded);
    EXPECT_EQ (text (ProgressFormatter::total), c.total);
    EXPECT_EQ (formatter->queueSize, c.secondProductQueued ? 2 : 1);
    EXPECT_EQ (refreshes, 1);

    // The bars show the fraction the percentage and the sizes tell.
    const auto batch = manager->getBatchFigures();
    const auto bytesFraction = batch.totalBytes > 0 ? (double) batch.downloadedBytes / (double) batch.totalBytes : 0.0;
    EXPECT_DOUBLE_EQ (formatter->progress, bytesFraction);
}

INSTANTIATE_TEST_SUITE_P (
    Cases, ProgressPercent,
    ::testing::Values (
        PercentCase { "OneOf200Files", files (200, 1), false, false, "0.5%", "1.00 kB", "200.00 kB" },
        PercentCase { "TwoOfThreeFilesIsCutNotRounded", files (3, 2), false, false, "66.6%", "2.00 kB", "3.00 kB" },
        PercentCase { "EveryFile", files (4, 4), false, false, "100.0%", "4.00 kB", "4.00 kB" },
        PercentCase { "NoFilesYet", {}, false, false, "0.0%", "0 B", "0 B" },
        PercentCase { "BytesBelowAKilobyteCarryTheirUnit", { { 2000, 512 } }, false, false, "25.6%", "512 B", "2.00 kB" },
        PercentCase { "OneProductWithAnInstallerFollowsItsBytes", { { 1000000, 1000000 }, { 9000000, 3500000 } }, true, false,
                      "45.0%", "4.50 MB", "10.00 MB" },
        PercentCase { "AnInstallerInALargerQueueFollowsTheBytesToo", { { 1000000, 1000000 }, { 9000000, 3500000 } }, true, true,
                      "45.0%", "4.50 MB", "10.00 MB" },
        PercentCase { "ASmallFileDoneAndALargeOneUnderwayAreTheirBytes", { { 1000000, 1000000 }, { 9000000, 3500000 } }, false,
                      false, "45.0%", "4.50 MB", "10.00 MB" }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
namespace
{
struct TimeCase
{
    const char* name;
    double elapsedSeconds;
    juce::int64 total, downloaded;
    double smoothedBefore;
    juce::String timeLeft;
    double smoothedAfter;
};

void PrintTo (const TimeCase& c, std::ostream* os) { *os << c.name; }

class ProgressTimeLeft : public ProgressTexts,
                         public ::testing::WithParamInterface<TimeCase>
{
};
} // namespace

TEST_P (ProgressTimeLeft, EstimatesAndSmooths)
{
    const auto& c = GetParam();
    // One file of the total, with the bytes done; the queue holds it.
    auto& p = addBatchProduct (1, { { c.total, c.downloaded } });
    setQueue ({ &p });
    startedSecondsAgo (c.elapsedSeconds);
    formatter->smoothedTimeLeft = c.smoothedBefore;

    formatter->update();
    EXPECT_EQ (text (ProgressFormatter::timeLeft), c.timeLeft);
    EXPECT_NEAR (formatter->smoothedTimeLeft, c.smoothedAfter, 0.01);
}

INSTANTIATE_TEST_SUITE_P (
    Cases, ProgressTimeLeft,
    ::testing::Values (
        TimeCase { "TooEarly", 4.0, 10000, 1000, 0, "...", 0 },
        TimeCase { "NothingDownloadedYet", 10.0, 10000, 0, 0, "...", 0 },
        TimeCase { "NothingToDownload", 10.0, 0, 0, 0, "---", 0 },
        TimeCase { "EverythingDownloaded", 10.0, 5000, 5000, 0, "---", 0 },
        TimeCase { "MoreDownloadedThanListed", 10.0, 5000, 6000, 0, "---", 0 },
        TimeCase { "ThirtySecondsLeft", 10.0, 4000, 1000, 120, "< 1 min", 120 },
        TimeCase { "DayOrMore", 10.0, 8640001, 1, 0, "...", 0 },
        TimeCase { "FirstEstimateStartsLow", 100.0, 10000, 1000, 0, "1 minute", 18 },
        TimeCase { "SmoothedTowardsTheEstimate", 100.0, 10000, 1000, 400, "6 minutes", 410 },
        TimeCase { "SteadyEstimate", 9000.0, 2000, 1000, 9000, "2 hour 30 minutes", 9000 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (ProgressTimeRemaining, WholeMinutesAndHours)
{
    const std::pair<double, const char*> cases[] = {
        { 0, "1 minute" },      { 59, "1 minute" },           { 60, "1 minute" },          { 100, "1 minute" },
        { 119, "1 minute" },    { 120, "2 minutes" },         { 150, "2 minutes" },        { 3599, "59 minutes" },
        { 3600, "1 hour 1 minute" }, { 3700, "1 hour 1 minute" }, { 3780, "1 hour 3 minutes" }, { 7200, "2 hour 1 minute" },
        { 9000, "2 hour 30 minutes" }, { 86399, "23 hour 59 minutes" },
        // Figures no clock gives still read as a time, never as an overflowed number.
        { std::numeric_limits<double>::quiet_NaN(), "1 minute" }, { -std::numeric_limits<double>::infinity(), "1 minute" },
        { -5.0e12, "1 minute" }, { 1.0e10, "2777777 hour 46 minutes" },
        { std::numeric_limits<double>::infinity(), "277777777777 hour 46 minutes" }, { 1.0e300, "277777777777 hour 46 minutes" },
    };
    for (auto [seconds, expected] : cases)
        EXPECT_EQ (ProgressFormatter::formatTimeRemaining (seconds), expected) << seconds;
}

//==============================================================================
namespace
{
struct SpeedCase
{
    const char* name;
    std::vector<std::pair<double, juce::int64>> arrivals; // (ms, bytes received since the last reading), one reading each
    juce::String speed;
};

void PrintTo (const SpeedCase& c, std::ostream* os) { *os << c.name; }

class ProgressSpeed : public ProgressTexts,
                      public ::testing::WithParamInterface<SpeedCase>
{
};

/** Readings every 250 ms from `fromMs` for `ms`, each with `bytesPerSecond` / 4 more. */
std::vector<std::pair<double, juce::int64>> steady (double fromMs, double ms, juce::int64 bytesPerSecond)
{
    std::vector<std::pair<double, juce::int64>> readings;
    for (double t = fromMs + 250; t <= fromMs + ms; t += 250)
        readings.emplace_back (t, bytesPerSecond / 4);
    return readings;
}

std::vector<std::pair<double, juce::int64>> operator+ (std::vector<std::pair<double, juce::int64>> a,
                                                      const std::vector<std::pair<double, juce::int64>>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}
} // namespace

TEST_P (ProgressSpeed, IsWhatArrivedOverTheLastSeconds)
{
    auto& p = addBatchProduct (1, files (2, 0));
    setQueue ({ &p });
    formatter->sampleSpeed (0);
    int changes = 0;
    for (auto [ms, bytes] : GetParam().arrivals)
    {
        const auto shown = text (ProgressFormatter::speed);
        manager->addReceivedBytes (bytes);
        formatter->sampleSpeed (ms);
        changes += text (ProgressFormatter::speed) != shown ? 1 : 0;
    }
    EXPECT_EQ (text (ProgressFormatter::speed), GetParam().speed);
    EXPECT_EQ (refreshes, changes) << "the views are told each time the speed shown changes, and only then";
}

INSTANTIATE_TEST_SUITE_P (
    Cases, ProgressSpeed,
    ::testing::Values (SpeedCase { "FewKilobytes", { { 1000, 5200 } }, "5.2 kB/s" },
                       SpeedCase { "TensOfKilobytes", { { 1000, 45600 } }, "46 kB/s" },
                       SpeedCase { "HalfAMegabyte", { { 1000, 500000 } }, "500 kB/s" },
                       SpeedCase { "FewMegabytes", { { 1000, 3400000 } }, "3.4 MB/s" },
                       SpeedCase { "TensOfMegabytes", { { 1000, 12600000 } }, "13 MB/s" },
                       SpeedCase { "BelowOneKilobyte", { { 1000, 900 } }, "-" },
                       SpeedCase { "AFirstQuarterSecond", { { 250, 1000000 } }, "4.0 MB/s" },
                       SpeedCase { "BurstsAreAveragedOverThreeSeconds", steady (0, 3000, 2000000) + steady (3000, 1000, 10000000),
                                   "4.7 MB/s" },
                       // A server that stops sending: the transfers still run, nothing arrives.
                       SpeedCase { "NothingArrivingForThreeSecondsIsNoSpeed", steady (0, 10000, 3900000) + steady (10000, 3250, 0),
                                   "-" },
                       SpeedCase { "ItFallsWhileLessArrives", steady (0, 10000, 3900000) + steady (10000, 2000, 0), "1.3 MB/s" },
                       SpeedCase { "ATrickleAfterwardsIsWhatArrives", steady (0, 10000, 3900000) + steady (10000, 5000, 10000),
                                   "10 kB/s" }),
    [] (const auto& info) { return std::string (info.param.name); });

// The transfers' own running averages hold the speed they had long after a server stopped
// sending; what is shown follows only what arrives.
TEST_F (ProgressTexts, TheSpeedShownIgnoresTheTransfersRunningAverage)
{
    auto& p = addBatchProduct (1, files (2, 0));
    setQueue ({ &p });
    manager->downloadSpeed = 3900000;
    for (const auto& [ms, bytes] : steady (0, 30000, 0))
    {
        formatter->sampleSpeed (ms);
        manager->addReceivedBytes (bytes);
    }
    EXPECT_EQ (text (ProgressFormatter::speed), "-");
}

TEST_F (ProgressTexts, PausedOrEmptyQueueShowsNoSpeedAndRestartsFromTheNextReadings)
{
    auto& p = addBatchProduct (1, files (2, 0));
    setQueue ({ &p });
    formatter->sampleSpeed (0);
    manager->addReceivedBytes (20000000);
    formatter->sampleSpeed (1000);
    EXPECT_EQ (text (ProgressFormatter::speed), "20 MB/s");

    manager->pause();
    formatter->sampleSpeed (1250);
    EXPECT_EQ (text (ProgressFormatter::speed), "-");
    EXPECT_EQ (formatter->speedMBps, 0);

    // What came before the pause counts no more: the first reading after it starts a new span.
    manager->resume();
    manager->addReceivedBytes (5000000);
    formatter->sampleSpeed (2000);
    EXPECT_EQ (text (ProgressFormatter::speed), "-");
    manager->addReceivedBytes (3000000);
    formatter->sampleSpeed (3000);
    EXPECT_EQ (text (ProgressFormatter::speed), "3.0 MB/s");

    setQueue ({});
    formatter->sampleSpeed (3250);
    EXPECT_EQ (text (ProgressFormatter::speed), "-");
}

namespace
{
struct LaterBatchCase
{
    const char* name;
    juce::int64 bytesPerSecondBefore; // what arrived while the queue last held entries, for 5 s
    double idleMs;                    // how long the queue then stood empty
};

void PrintTo (const LaterBatchCase& c, std::ostream* os) { *os << c.name; }

class ProgressSpeedOfALaterBatch : public ProgressTexts,
                                   public ::testing::WithParamInterface<LaterBatchCase>
{
};
} // namespace

// A batch that starts on an emptied queue shows the speed of its own bytes from its second
// reading on, whatever arrived before the queue emptied and however long it stood empty. The
// queue empties and fills through the manager's notifications, as the download queue has it: the
// timer stops with the queue, before any reading could see it empty.
TEST_P (ProgressSpeedOfALaterBatch, IsItsOwnFromItsSecondReading)
{
    auto& p = addBatchProduct (1, files (2, 0));
    setQueue ({ &p });
    manager->sendQueueSizeChange (1);
    for (const auto& [ms, bytes] : steady (0, 5000, GetParam().bytesPerSecondBefore))
    {
        manager->addReceivedBytes (bytes);
        formatter->sampleSpeed (ms);
    }
    setQueue ({});
    manager->sendQueueSizeChange (0);
    ASSERT_FALSE (formatter->isTimerRunning());

    // The next batch: 40 kB/s from its start.
    const double startMs = 5000 + GetParam().idleMs;
    setQueue ({ &p });
    startedSecondsAgo (0);
    manager->sendQueueSizeChange (1);
    formatter->update();
    EXPECT_EQ (text (ProgressFormatter::speed), "-");
    EXPECT_EQ (text (ProgressFormatter::timeLeft), "-");
    formatter->sampleSpeed (startMs);
    EXPECT_EQ (text (ProgressFormatter::speed), "-") << "the first reading only starts the span";

    juce::StringArray shown;
    for (const auto& [ms, bytes] : steady (startMs, 4000, 40000))
    {
        manager->addReceivedBytes (bytes);
        formatter->sampleSpeed (ms);
        shown.add (text (ProgressFormatter::speed));
    }
    juce::StringArray expected;
    for (int i = 0; i < shown.size(); ++i)
        expected.add ("40 kB/s");
    EXPECT_EQ (shown.joinIntoString (" / "), expected.joinIntoString (" / "));
    EXPECT_EQ (text (ProgressFormatter::timeLeft), "...");
}

INSTANTIATE_TEST_SUITE_P (
    Cases, ProgressSpeedOfALaterBatch,
    ::testing::Values (LaterBatchCase { "AfterFortySecondsIdle", 40000, 40000 },
                       // A repair: its verification reads the files while nothing arrives, and
                       // its download follows the moment the verification leaves the queue.
                       LaterBatchCase { "RightAfterAVerificationLeftTheQueue", 0, 0 }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST_F (ProgressTexts, ThrottleRecomputesOnlyForRealChanges)
{
    // 2000 files: one large file that never completes (its bytes done vary) and 1999 small ones
    // of 1000 bytes; 0.1 % of the batch is less than 100000 bytes until the large file grows.
    auto& p = addBatchProduct (1, files (2000, 0));
    auto& other = addBatchProduct (2, {});
    p.files[0].size = 10000000;
    manager->recountFiles (p); // the list as a new one would be counted
    startedSecondsAgo (1);

    struct Step
    {
        const char* name;
        int completed;       // small files done
        juce::int64 partial; // bytes done of the large file
        int entries;
        bool notified, recomputed;
        juce::int64 largeSize = 10000000; // the batch's total follows it
    };
    const Step steps[] = {
        { "first figures", 0, 0, 1, true, true },
        { "nothing new", 0, 0, 1, false, false },
        { "a few bytes more", 0, 5000, 1, false, false },
        { "a file more, still less than 0.1 %", 1, 5000, 1, false, false },
        { "0.1 % more", 1, 14000, 1, true, true },
        { "a new queue entry", 1, 14000, 2, true, true },
        { "an entry fewer", 1, 14000, 1, true, false },
        { "progress falls", 0, 14000, 1, false, false },
        { "the batch's total grows", 0, 14000, 1, true, true, 200000000 },
        { "more than 100000 bytes over the last figures, less than 0.1 %", 0, 114001, 1, true, true, 200000000 },
        { "less than 100000 bytes and 0.1 % more", 0, 200000, 1, false, false, 200000000 },
    };

    juce::int64 recomputedBytes = -1;
    for (const auto& step : steps)
    {
        for (int f = 1; f < 2000; ++f)
            manager->setBytesDone (p, p.files[(size_t) f], f <= step.completed ? 1000 : 0);
        manager->setBytesDone (p, p.files[0], step.partial);
        if (p.files[0].size != step.largeSize)
        {
            p.files[0].size = step.largeSize; // a new list, as it were
            manager->recountFiles (p);
        }
        if (step.entries == 2)
            setQueue ({ &p, &other });
        else
            setQueue ({ &p });

        const auto bytes = step.completed * 1000 + step.partial;
        refreshes = 0;
        progressStep (1);

        EXPECT_EQ (refreshes, step.notified ? 1 : 0) << step.name;
        if (step.recomputed)
            recomputedBytes = bytes;
        EXPECT_EQ (formatter->lastDownloaded, recomputedBytes) << step.name;
        EXPECT_EQ (formatter->queueSize, step.entries) << step.name;
    }
    EXPECT_EQ (text (ProgressFormatter::total), formatSize (200000000 + 1999 * 1000, 1000, 2, false));
}

// A download's progress step, from the file's bytes to the texts and the families page that follow
// it, walks no list: the work per step is the same for a list of 10,000 entries as for one of
// 100,000 (a list of a million entries froze the window while it downloaded).
TEST_F (ProgressTexts, AProgressStepCostsTheSameWhateverTheListsLength)
{
    Kest::Test::RecordingViewHost host;
    GUI_SettingsFamilies familiesPage (host, *manager);

    const auto workPerStep = [&] (int id, int entries)
    {
        manager->endBatch();
        auto& p = addBatchProduct (id, files (entries, 0, 1000), "Setup.exe");
        setQueue ({ &p });
        startedSecondsAgo (10);
        formatter->update();
        familiesPage.progressChanged (id);
        EXPECT_TRUE (Kest::Test::runPostedMessages());

        constexpr int steps = 20;
        const auto before = manager->filesWalked.load();
        for (int i = 0; i < steps; ++i)
        {
            // A file arrives (on the download's thread, as the manager sees it), and its
            // notification runs on the message thread.
            manager->setBytesDone (p, p.files[(size_t) i], 1000);
            manager->updateProductProgress (p);
            manager->sendProgressUpdate (id);
            EXPECT_TRUE (Kest::Test::runPostedMessages());
        }
        EXPECT_EQ (manager->getBatchFigures().downloadedBytes, steps * 1000) << entries << " entries";
        EXPECT_EQ (manager->getBatchFigures().completedFiles, steps);
        return (manager->filesWalked.load() - before) / steps;
    };

    const auto small = workPerStep (1, 10000);
    const auto large = workPerStep (2, 100000);
    EXPECT_EQ (large, small) << "list entries walked per step, at 10 times the list";
    EXPECT_EQ (small, 0);
    setQueue ({});
}

// Sizes come from the server: a list whose sizes add up past the largest number reads as that
// number (more than any drive holds), never as a wrapped-around negative size.
TEST_F (ProgressTexts, ListedSizesThatAddUpPastTheLargestNumberStayTheLargest)
{
    constexpr auto largest = std::numeric_limits<juce::int64>::max();
    constexpr juce::int64 huge = 5000000000000000000; // two of them pass the largest number
    auto& p = addBatchProduct (1, { { huge, 1000 }, { huge, 0 }, { 1000, 1000 } });
    auto& other = addBatchProduct (2, { { huge, 0 } });
    p.totalLength = largest;
    p.completion = 1.0;
    other.totalLength = largest;
    other.completion = 1.0;
    setQueue ({ &p, &other });
    startedSecondsAgo (10);
    formatter->update();

    EXPECT_EQ (p.listed.bytes.load(), largest);
    EXPECT_EQ (p.listed.done.load(), 2000);
    const auto figures = manager->getBatchFigures();
    EXPECT_EQ (figures.totalBytes, largest);
    EXPECT_EQ (figures.downloadedBytes, 2000);
    EXPECT_EQ (figures.completedFiles, 1);
    EXPECT_EQ (manager->getFamilySize ("Morva"), largest);
    p.totalLength = 1000;
    other.totalLength = 1000;
    other.completion = std::numeric_limits<double>::quiet_NaN(); // a share that is no number counts nothing
    EXPECT_EQ (manager->getFamilySize ("Morva"), 1000);
    EXPECT_EQ (text (ProgressFormatter::percent), "0.0%");
    EXPECT_FALSE (text (ProgressFormatter::total).startsWith ("-")) << text (ProgressFormatter::total);
    setQueue ({});
}

TEST_F (ProgressTexts, ABurstOfProgressAndQueueChangesIsRecomputedOnceWhenTheMessageLoopTurns)
{
    // 40 files of 1,000,000 bytes; each step of the burst completes one more.
    auto& p = addBatchProduct (1, files (40, 0, 1000000));
    setQueue ({ &p });
    startedSecondsAgo (1);
    formatter->update();
    ASSERT_EQ (text (ProgressFormatter::percent), "0.0%");

    refreshes = 0;
    for (int step = 1; step <= 30; ++step)
    {
        manager->setBytesDone (p, p.files[(size_t) step - 1], 1000000);
        manager->sendProgressUpdate (1);
        manager->sendQueueSizeChange (1);
    }
    EXPECT_EQ (refreshes, 0) << "nothing recomputed while the burst lasts";
    EXPECT_EQ (text (ProgressFormatter::percent), "0.0%");

    ASSERT_TRUE (Kest::Test::runPostedMessages());
    EXPECT_EQ (refreshes, 1) << "once for the whole burst";
    EXPECT_EQ (text (ProgressFormatter::percent), "75.0%");
    EXPECT_EQ (text (ProgressFormatter::downloaded), formatSize (30000000, 1000, 2, false));
    EXPECT_EQ (formatter->lastDownloaded, 30000000);

    // A recomputation the queue asks for meanwhile makes the pending one needless.
    manager->setBytesDone (p, p.files[30], 1000000);
    manager->setBytesDone (p, p.files[31], 1000000);
    manager->sendProgressUpdate (1);
    formatter->update();
    EXPECT_EQ (text (ProgressFormatter::percent), "80.0%");
    refreshes = 0;
    ASSERT_TRUE (Kest::Test::runPostedMessages());
    EXPECT_EQ (refreshes, 0);

    // A formatter gone with a recomputation pending stops listening, and its recomputation
    // never comes.
    manager->setBytesDone (p, p.files[32], 1000000);
    manager->sendProgressUpdate (1);
    ProductManager::Listener* const gone = formatter.get();
    formatter.reset();
    EXPECT_FALSE (manager->listeners.contains (gone));
    manager->sendProgressUpdate (1);
    ASSERT_TRUE (Kest::Test::runPostedMessages());
    EXPECT_EQ (refreshes, 0);
}

TEST_F (ProgressTexts, EmptyQueueClearsTheBatchTextsButKeepsTheSpeed)
{
    auto& p = addBatchProduct (1, files (4, 1));
    setQueue ({ &p });
    manager->sendQueueSizeChange (1);
    EXPECT_TRUE (formatter->isTimerRunning());
    ASSERT_TRUE (Kest::Test::runPostedMessages());
    formatter->sampleSpeed (0);
    manager->addReceivedBytes (2500000);
    formatter->sampleSpeed (1000);
    ASSERT_EQ (text (ProgressFormatter::percent), "25.0%");

    setQueue ({});
    refreshes = 0;
    manager->sendQueueSizeChange (0);
    for (auto which : { ProgressFormatter::downloaded, ProgressFormatter::total, ProgressFormatter::percent, ProgressFormatter::timeLeft })
        EXPECT_TRUE (text (which).isEmpty()) << (int) which;
    EXPECT_EQ (text (ProgressFormatter::speed), "2.5 MB/s");
    EXPECT_EQ (formatter->progress, 0);
    EXPECT_EQ (formatter->queueSize, 0);
    EXPECT_EQ (formatter->lastDownloaded, 0);
    EXPECT_EQ (refreshes, 1);
    EXPECT_FALSE (formatter->isTimerRunning());

    // A negative count leaves the timer as it is.
    formatter->queueSizeChanged (-1);
    EXPECT_FALSE (formatter->isTimerRunning());
}

TEST_F (ProgressTexts, ViewsMayComeAndGoWhileTheyAreRefreshed)
{
    juce::Component a, b, c, late;
    int calls = 0;
    for (auto* v : { &a, &b, &c })
        formatter->views[v] = [&] { ++calls; };

    // The view refreshed first (keys are addresses) removes every view, itself included, while
    // its callback runs, and registers a newcomer.
    auto* first = std::min ({ &a, &b, &c, &view });
    formatter->views[first] = [&]
    {
        formatter->views.clear();
        formatter->views[&late] = [&] { ++calls; };
    };

    setQueue ({});
    formatter->update();
    EXPECT_EQ (calls, 0) << "views removed during the refresh are not called, nor is the newcomer";
    EXPECT_EQ (refreshes, 0);
    ASSERT_EQ (formatter->views.size(), 1u);
    EXPECT_EQ (formatter->views.begin()->first, &late);
}
