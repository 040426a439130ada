// The download manager against the stand-in server.
#include "tests/Network/NetworkFixture.h"

#include "modules/Network/CurlSupport.h"
#include "modules/Network/DownloadManager.h"
#include "tests/support/PostedMessages.h"
#include "tests/support/ThreadWaits.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <set>
#include <thread>

using Kest::DownloadManager;
using Result = DownloadManager::DownloadResult;

namespace
{
/** The ids of this process's threads. */
std::set<int> threadIds()
{
    std::set<int> ids;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        ids.insert (task.getFileName().getIntValue());
    return ids;
}

/** Polls `condition` without turning the message loop, so that what is posted meanwhile stays
    queued; false when it did not hold within `timeoutMs` (only a hang). */
bool waitWithoutMessages (const std::function<bool()>& condition, int timeoutMs = 20000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return true;
}

class Downloads : public Kest::Test::NetworkTest
{
protected:
    /** Runs one asynchronous request to its completion. */
    Result fetch (DownloadManager& manager, const juce::String& path, const juce::String& postData = {})
    {
        Result result;
        bool done = false;
        manager.startAsyncDownload (url (path), postData, [&] (Result r) { result = std::move (r); done = true; });
        EXPECT_TRUE (pumpUntil ([&] { return done; }));
        return result;
    }

    /** This process's threads once a first request has come and gone: the worker of a request
        started afterwards is one of the threads that are not among them. */
    std::set<int> threadsAfterARequest()
    {
        DownloadManager warmUp (5000, 5000);
        fetch (warmUp, "/bytes/10");
        return threadIds();
    }
};

/** Listens to a manager for its own lifetime. */
struct RecordingListener : DownloadManager::Listener
{
    explicit RecordingListener (DownloadManager& m) : manager (m) { manager.addListener (this); }
    ~RecordingListener() override { manager.removeListener (this); }

    void allDownloadsFinished() override { ++allFinished; }
    void downloadProgress (juce::URL, juce::int64 downloaded, juce::int64 total, juce::int64 delta) override
    {
        reports.push_back ({ downloaded, total, delta });
    }
    DownloadManager& manager;
    int allFinished = 0;
    std::vector<std::array<juce::int64, 3>> reports;
};
} // namespace

TEST_F (Downloads, StatusesAttemptsAndRetries)
{
    struct Case
    {
        const char* path;
        const char* faults;   // one per attempt, or nullptr
        int retryLimit;
        bool ok;
        int httpCode;
        int attempts;
        size_t size;
    };
    const Case cases[] = {
        { "/bytes/1000", nullptr, 0, true, 200, 1, 1000 },
        { "/status/204", nullptr, 0, false, 204, 1, 0 },
        { "/status/404", nullptr, 0, false, 404, 1, 14 },                          // {"status":404}
        { "/status/500", nullptr, 2, false, 500, 3, 14 },
        { "/bytes/0", nullptr, 0, false, 200, 1, 0 },                              // empty body is never ok
        { "/bytes/2000", R"([{"status": 500}, {"status": 503}])", 2, true, 200, 3, 2000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        server().reset();
        if (c.faults != nullptr)
            setFaults (c.path, c.faults);
        DownloadManager manager (5000, 5000);
        manager.retryLimit = c.retryLimit;
        const auto result = fetch (manager, c.path);
        EXPECT_EQ (result.ok, c.ok);
        EXPECT_EQ (result.httpCode, c.httpCode);
        EXPECT_EQ (result.attempts, c.attempts);
        EXPECT_EQ (requestsFor (c.path), c.attempts);
        EXPECT_EQ (result.data.getSize(), c.size);
        EXPECT_EQ (result.downloadId, 1);
    }
}

TEST_F (Downloads, PostCarriesQueryAndDataAsFormBody)
{
    DownloadManager manager (5000, 5000);
    const auto result = fetch (manager, "/echo?client=zubit", "user=a%40b&password=secret");
    ASSERT_TRUE (result.ok);
    const auto echoed = juce::JSON::parse (result.data.toString());
    EXPECT_EQ (echoed["method"].toString(), "POST");
    EXPECT_EQ (echoed["body"].toString(), "client=zubit&user=a%40b&password=secret");
    EXPECT_EQ (echoed["path"].toString(), "/echo");
    EXPECT_TRUE (result.responseHeaders.getAllKeys().contains ("content-type", true));
}

TEST_F (Downloads, RedirectsUpToFiveAndHttpsOnly)
{
    DownloadManager manager (5000, 5000);
    EXPECT_TRUE (fetch (manager, "/redirect/5").ok);

    const auto tooMany = fetch (manager, "/redirect/6");
    EXPECT_FALSE (tooMany.ok);
    EXPECT_TRUE (tooMany.lastError.endsWith ("[47]")) << tooMany.lastError;

    setFaults ("/bytes/100", R"([{"redirect": 1, "scheme": "http"}])", true);
    const auto toHttp = fetch (manager, "/bytes/100");
    EXPECT_FALSE (toHttp.ok);
    EXPECT_TRUE (toHttp.lastError.endsWith ("[1]")) << toHttp.lastError;
}

TEST_F (Downloads, BodiesOfUnknownLength)
{
    DownloadManager manager (5000, 5000);
    RecordingListener listener (manager);

    // gzip: decoded, length unknown, so progress reports the largest int64 as total.
    setFaults ("/bytes/300000", R"([{"gzip": true}])");
    manager.progressIntervalMs = 0;
    juce::int64 lastDownloaded = 0, lastTotal = 0;
    bool done = false;
    Result gzip;
    manager.startAsyncDownload (url ("/bytes/300000"), {}, [&] (Result r) { gzip = std::move (r); done = true; },
                                [&] (juce::int64 d, juce::int64 t, juce::int64) { lastDownloaded = d; lastTotal = t; });
    ASSERT_TRUE (pumpUntil ([&] { return done; }));
    EXPECT_TRUE (gzip.ok);
    EXPECT_EQ (gzip.data.getSize(), 300000u);
    EXPECT_EQ (lastDownloaded, 300000);
    EXPECT_EQ (lastTotal, std::numeric_limits<juce::int64>::max());
    ASSERT_FALSE (listener.reports.empty());
    EXPECT_EQ (listener.reports.back(), (std::array<juce::int64, 3> { 300000, 300000, 0 }));

    // Chunked and cut off by the connection: a failure, not a shorter complete body.
    setFaults ("/bytes/200000", R"([{"contentLength": false, "disconnect": 50000}])");
    const auto cut = fetch (manager, "/bytes/200000");
    EXPECT_FALSE (cut.ok);
    EXPECT_FALSE (cut.lastError.isEmpty());
}

TEST_F (Downloads, ShortBodyOfKnownLengthFails)
{
    setFaults ("/bytes/5000", R"([{"truncate": 1234}])");
    DownloadManager manager (5000, 5000);
    const auto result = fetch (manager, "/bytes/5000");
    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.httpCode, 200);
    EXPECT_EQ (result.data.getSize(), 1234u);
    EXPECT_TRUE (result.lastError.endsWith ("[18]")) << result.lastError;
}

TEST_F (Downloads, StalledBodyEndsThroughTheLowSpeedAbort)
{
    Kest::CurlSupport::ScopedLowSpeedAbort quick ({ 100, 1 });
    setFaults ("/bytes/100000", R"([{"stall": 0}])");
    DownloadManager manager (5000, 5000);
    const auto result = fetch (manager, "/bytes/100000");
    EXPECT_FALSE (result.ok);
    EXPECT_TRUE (result.lastError.endsWith ("[28]")) << result.lastError;
}

TEST_F (Downloads, WrongAuthorityFails)
{
    Kest::setTrustedCaFile (juce::File (server().otherCaFile()));
    DownloadManager manager (5000, 5000);
    const auto result = manager.blockingDownload (rawUrl ("/bytes/10"));
    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.httpCode, 0);
    EXPECT_TRUE (result.lastError.startsWith ("SSL certificate problem")) << result.lastError;
    EXPECT_TRUE (result.lastError.endsWith ("[60]")) << result.lastError;
}

TEST_F (Downloads, BlockingDownloadRunsOnTheCallingThread)
{
    DownloadManager manager (5000, 5000);
    RecordingListener listener (manager);
    const auto result = manager.blockingDownload (rawUrl ("/bytes/4000"));
    EXPECT_TRUE (result.ok);
    EXPECT_EQ (result.downloadId, 0);
    EXPECT_EQ (result.data.getSize(), 4000u);
    ASSERT_TRUE (Kest::Test::runPostedMessages());
    EXPECT_TRUE (listener.reports.empty());
    EXPECT_EQ (listener.allFinished, 0);
}

TEST_F (Downloads, ConcurrencyLimitHoldsOnTheServerSide)
{
    setFaults ("/bytes/*", R"([{"delayMs": 1500}])", true);
    DownloadManager manager (5000, 5000);
    RecordingListener listener (manager);
    manager.setConcurrentDownloadLimit (10);

    std::vector<int> ids, completed;
    for (int i = 0; i < 15; ++i)
        ids.push_back (manager.startAsyncDownload (url ("/bytes/100?seed=" + juce::String (i)), {},
                                                   [&] (Result r) { completed.push_back (r.downloadId); }));

    // A waiting download starts only once a running one has been delivered, on the message
    // thread, where these checks run too: at every look the server has seen at most ten requests
    // more than the client has completions, all the way up to the fifteenth.
    bool withinLimit = true;
    ASSERT_TRUE (pumpUntil ([&] {
        const auto requests = counter ("totalRequests");
        if (requests > 10 + (juce::int64) completed.size())
        {
            ADD_FAILURE() << requests << " requests seen with " << completed.size() << " downloads completed";
            withinLimit = false;
        }
        return requests >= 15 || ! withinLimit;
    }));
    EXPECT_TRUE (withinLimit);

    ASSERT_TRUE (pumpUntil ([&] { return completed.size() == 15; }));
    EXPECT_EQ (counter ("totalRequests"), 15);
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ (ids[i], (int) i + 1);
    EXPECT_EQ (listener.allFinished, 1);

    // Ids keep increasing across the manager's life.
    EXPECT_EQ (manager.startAsyncDownload (url ("/bytes/10"), {}), 16);
    ASSERT_TRUE (pumpUntil ([&] { return listener.allFinished == 2; }));
}

TEST_F (Downloads, CancelAllStopsRunningAndWaitingWithoutCallbacks)
{
    setFaults ("/bytes/100000", R"([{"stall": 10}])", true);
    DownloadManager manager (5000, 5000);
    RecordingListener listener (manager);
    manager.setConcurrentDownloadLimit (2);
    int callbacks = 0;
    for (int i = 0; i < 4; ++i)
        manager.startAsyncDownload (url ("/bytes/100000"), {}, [&] (Result) { ++callbacks; });
    ASSERT_TRUE (pumpUntil ([&] { return counter ("currentStreams") == 2; }));

    manager.cancelAllDownloads();
    ASSERT_TRUE (Kest::Test::runPostedMessages());
    EXPECT_EQ (callbacks, 0);
    EXPECT_EQ (listener.allFinished, 0);

    // A new request starts at once.
    bool done = false;
    manager.startAsyncDownload (url ("/bytes/10"), {}, [&] (Result r) { done = r.ok; });
    EXPECT_TRUE (pumpUntil ([&] { return done; }));
}

TEST_F (Downloads, PauseFailsTheRunningAttemptAndHoldsTheRetry)
{
    setFaults ("/bytes/400000", R"([{"drip": 100000}])");
    DownloadManager manager (5000, 5000);
    manager.retryLimit = 1;
    manager.blockSize = 1000;
    Result result;
    bool done = false;
    const auto threadsBefore = threadsAfterARequest();
    manager.startAsyncDownload (url ("/bytes/400000"), {}, [&] (Result r) { result = std::move (r); done = true; });
    ASSERT_TRUE (pumpUntil ([&] { return counter ("bytesSent") > 10000; }));
    manager.paused = true;
    // The attempt fails and its worker goes to sleep in a wait (a transfer would wait in a poll).
    const auto aNewThreadSleeps = [&]
    {
        for (const auto tid : threadIds())
            if (threadsBefore.count (tid) == 0)
                if (juce::StringArray seen; ! Kest::Test::futexWaitOf (tid, seen, 100).isEmpty())
                    return true;
        return false;
    };
    ASSERT_TRUE (pumpUntil (aNewThreadSleeps)) << "the worker does not wait";
    EXPECT_FALSE (done);                                                            // the retry waits
    EXPECT_EQ (requestsFor ("/bytes/400000"), 1);
    manager.paused = false;
    ASSERT_TRUE (pumpUntil ([&] { return done; }));
    EXPECT_TRUE (result.ok);
    EXPECT_EQ (result.attempts, 2);
    EXPECT_EQ (result.data.getSize(), 400000u);
}

TEST_F (Downloads, CompletionsForADeletedOwnerDoNothing)
{
    const auto threadsBefore = threadsAfterARequest();
    bool called = false;
    {
        DownloadManager manager (5000, 5000);
        manager.progressIntervalMs = 0;
        manager.startAsyncDownload (url ("/bytes/200000"), {}, [&] (Result) { called = true; },
                                    [&] (juce::int64, juce::int64, juce::int64) { called = true; });
        // The message loop stands still: the worker fetches the reply, posts its progress and its
        // completion, and ends, which leaves no thread that was not there before. (A thread of the
        // warm-up may still have been on its way out when those were listed, and may be gone.)
        const auto onlyThreadsFromBefore = [&]
        {
            const auto now = threadIds();
            return std::includes (threadsBefore.begin(), threadsBefore.end(), now.begin(), now.end());
        };
        ASSERT_TRUE (waitWithoutMessages ([&] { return requestsFor ("/bytes/200000") == 1 && onlyThreadsFromBefore(); }))
            << "the worker did not end";
    }
    ASSERT_TRUE (Kest::Test::runPostedMessages());
    EXPECT_FALSE (called);
}

TEST_F (Downloads, DeletingBetweenAttemptsIsSafe)
{
    // Most attempts fail at once and the workers keep starting new ones; now and then one stalls
    // for good. Deleting the manager at any moment aborts the attempt in progress, so it does not
    // wait out its shutdown time, and nothing it started calls back or stays open at the server.
    auto attempts = nlohmann::json::array();
    for (int i = 0; i < 64; ++i)
        attempts.push_back (i % 8 == 7 ? nlohmann::json { { "stall", 0 } } : nlohmann::json { { "status", 500 } });
    server().setFaults ("/bytes/1000", attempts, true);
    constexpr int shutdownTimeoutMs = 20000;
    int calls = 0;
    struct Counting : DownloadManager::Listener
    {
        explicit Counting (int& c) : count (c) {}
        void allDownloadsFinished() override { ++count; }
        void downloadProgress (juce::URL, juce::int64, juce::int64, juce::int64) override { ++count; }
        int& count;
    } heard (calls); // outlives every manager, which lets go of it when it goes
    for (int round = 0; round < 20; ++round)
    {
        auto manager = std::make_unique<DownloadManager> (5000, shutdownTimeoutMs);
        manager->retryLimit = 1000;
        manager->addListener (&heard);
        for (int i = 0; i < 4; ++i)
            manager->startAsyncDownload (url ("/bytes/1000"), {}, [&] (Result) { ++calls; },
                                         [&] (juce::int64, juce::int64, juce::int64) { ++calls; });
        juce::Thread::sleep (round * 3);

        const auto start = std::chrono::steady_clock::now();
        manager.reset();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start);
        EXPECT_LT (took.count(), shutdownTimeoutMs) << "round " << round << ": an attempt was waited out, not aborted";
        ASSERT_TRUE (Kest::Test::runPostedMessages());
        EXPECT_EQ (calls, 0) << "round " << round;
    }
    EXPECT_GT (requestsFor ("/bytes/1000"), 20) << "the workers went on to new attempts";
    EXPECT_TRUE (pumpUntil ([] { return counter ("currentStreams") == 0; })) << "a stream stayed open";
}

TEST_F (Downloads, ProgressIsThrottledWithOneFinalReport)
{
    setFaults ("/bytes/300000", R"([{"drip": 1000000}])");
    DownloadManager manager (5000, 5000);
    manager.progressIntervalMs = 60000;
    manager.blockSize = 1000;
    std::vector<std::array<juce::int64, 3>> reports;
    bool done = false;
    manager.startAsyncDownload (url ("/bytes/300000"), {}, [&] (Result) { done = true; },
                                [&] (juce::int64 d, juce::int64 t, juce::int64 delta) { reports.push_back ({ d, t, delta }); });
    ASSERT_TRUE (pumpUntil ([&] { return done; }));
    ASSERT_EQ (reports.size(), 1u);
    EXPECT_EQ (reports[0], (std::array<juce::int64, 3> { 300000, 300000, 300000 }));
}

TEST_F (Downloads, RepliesLongerThanTheLimitFailAtOnceAndStillComplete)
{
    DownloadManager manager (5000, 5000);
    manager.maxReplyBytes = Kest::Test::replyLimit;
    manager.retryLimit = 3;
    for (const auto& c : Kest::Test::limitedReplies())
    {
        SCOPED_TRACE (c.name);
        server().reset();
        const auto path = "/bytes/" + juce::String (c.size);
        if (c.faults != nullptr)
            setFaults (path, c.faults, true);

        const auto result = fetch (manager, path);
        EXPECT_EQ (result.ok, c.whole);
        EXPECT_EQ (result.data.getSize(), c.whole ? (size_t) c.size : 0u);
        EXPECT_EQ (result.attempts, 1) << "a reply too large is not fetched again";
        EXPECT_EQ (result.lastError, c.whole ? juce::String() : "Reply larger than " + juce::String (Kest::Test::replyLimit) + " bytes");
    }
}
