// Multiplexed HTTP/2 batches against the stand-in server.
#include "tests/Network/NetworkFixture.h"

#include "modules/Network/CurlSupport.h"
#include "modules/Network/MultiplexedCurl.h"
#include "tests/support/ScratchFolder.h"

#include <map>

using Kest::MultiplexedCurl;
using Transfer = MultiplexedCurl::Transfer;

namespace
{
struct Outcome
{
    bool ok = false;
    int httpCode = 0;
    int attempts = 0;
    juce::int64 bytes = 0;
    size_t dataSize = 0;
    juce::String errorText;
    int calls = 0;
    bool sawOkBeforeFinish = false;
};

class Multiplexed : public Kest::Test::NetworkTest
{
protected:
    /** Adds a transfer whose finished state is recorded under its path. */
    void add (MultiplexedCurl& batch, const juce::String& path, std::shared_ptr<MultiplexedCurl::Sink> sink = nullptr)
    {
        batch.addTransfer (url (path), [this, path] (Transfer& t)
        {
            auto& o = outcomes[path];
            ++o.calls;
            if (! t.finished)
            {
                o.sawOkBeforeFinish = o.sawOkBeforeFinish || (t.ok && t.attempts > 0);
                return;
            }
            o.ok = t.ok;
            o.httpCode = t.httpCode;
            o.attempts = t.attempts;
            o.bytes = t.bytesReceived;
            o.dataSize = t.data.size();
            o.errorText = t.errorText;
            finishedOrder.push_back (path);
        }, {}, std::move (sink));
    }

    std::map<juce::String, Outcome> outcomes;
    std::vector<juce::String> finishedOrder;
};

/** Counts and checks the body without keeping it. */
struct CountingSink : MultiplexedCurl::Sink
{
    bool restart() override
    {
        ++restarts;
        bytes = 0;
        return true;
    }
    bool write (const void*, size_t size) override
    {
        bytes += (juce::int64) size;
        return true;
    }
    int restarts = 0;
    juce::int64 bytes = 0;
};
} // namespace

TEST_F (Multiplexed, StreamLimitOnOneConnection)
{
    setFaults ("/bytes/*", R"([{"delayMs": 700}])", true);
    MultiplexedCurl batch (8);
    std::vector<juce::String> order;
    for (int i = 0; i < 20; ++i)
    {
        const auto path = "/bytes/" + juce::String (1000 + i);
        order.push_back (path);
        add (batch, path);
    }

    EXPECT_TRUE (batch.run());

    // Seen from the server: never more than eight streams at once, all of them on one connection.
    EXPECT_EQ (counter ("peakStreams"), 8);
    EXPECT_EQ (counter ("peakStreamsPerConnection"), 8);
    ASSERT_EQ (finishedOrder.size(), 20u);
    for (auto& path : order)
    {
        EXPECT_TRUE (outcomes[path].ok) << path;
        EXPECT_EQ ((juce::int64) outcomes[path].dataSize, outcomes[path].bytes);
    }
    EXPECT_EQ (counter ("http2Sessions"), 1);
    EXPECT_EQ (counter ("tlsConnections"), 1);
    EXPECT_EQ (counter ("totalRequests"), 20);

    // Started in the order added: with equal delays the first eight are the first eight done.
    std::vector<juce::String> firstEight (finishedOrder.begin(), finishedOrder.begin() + 8);
    std::sort (firstEight.begin(), firstEight.end());
    EXPECT_EQ (firstEight, std::vector<juce::String> (order.begin(), order.begin() + 8));
}

TEST_F (Multiplexed, StatusesRetriesAndGivingUp)
{
    struct Case
    {
        const char* path;
        const char* faults;
        bool ok;
        int httpCode;
        int attempts;
        const char* errorText;
    };
    const Case cases[] = {
        { "/status/404", nullptr, false, 404, 3, "HTTP Error 404" },
        { "/status/403", nullptr, false, 403, 1, "HTTP Error 403" },     // shouldGiveUp says so
        { "/status/500", nullptr, false, 500, 3, "HTTP Error 500" },
        { "/status/204", nullptr, false, 204, 3, "HTTP Error 204" },
        { "/bytes/500", R"([{"status": 206}, {"status": 500}])", true, 200, 2, "" },
        // Refused at every attempt: only https is fetched, also at the end of a redirect.
        { "/bytes/600", R"([{"redirect": 1, "scheme": "http"}])", false, 302, 1, "Unsupported protocol" },
    };
    MultiplexedCurl batch (8);
    batch.retryLimit = 3;
    std::vector<int> asked;
    batch.shouldGiveUp = [&] (int code) { asked.push_back (code); return code == 403; };
    for (auto& c : cases)
    {
        if (c.faults != nullptr)
            setFaults (c.path, c.faults);
        add (batch, c.path);
    }
    batch.run();

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        const auto& o = outcomes[c.path];
        EXPECT_EQ (o.ok, c.ok);
        EXPECT_EQ (o.httpCode, c.httpCode);
        EXPECT_EQ (o.attempts, c.attempts);
        EXPECT_EQ (o.errorText, c.errorText);
        EXPECT_EQ (requestsFor (c.path), c.ok ? c.attempts + 1 : c.attempts);
    }
    // After the retries the body holds only the last attempt's bytes.
    EXPECT_EQ (outcomes["/bytes/500"].dataSize, 500u);
    // Codes below 300 are never put to shouldGiveUp.
    EXPECT_EQ (std::count (asked.begin(), asked.end(), 204), 0);
    EXPECT_EQ (std::count (asked.begin(), asked.end(), 403), 1);
}

TEST_F (Multiplexed, AFailedTransferWaitsBeforeEachAttemptWithoutHoldingItsStream)
{
    setFaults ("/status/503", R"([{"status": 503}])", true);
    MultiplexedCurl batch (1);
    batch.retryLimit = 4;
    batch.retryDelaysMs = { 300, 600 };   // then 600 for every later attempt

    // The time of each failed attempt, as the transfer hears of it (not the calls for its body).
    std::vector<double> failures;
    bool finishedFailing = false;
    batch.addTransfer (url ("/status/503"), [&] (Transfer& t)
    {
        if (! t.ok && (t.finished || t.bytesReceived == 0))
            failures.push_back (juce::Time::getMillisecondCounterHiRes());
        finishedFailing = t.finished;
    });
    add (batch, "/bytes/1000");
    batch.run();

    ASSERT_TRUE (finishedFailing);
    ASSERT_EQ (failures.size(), 4u);
    EXPECT_EQ (requestsFor ("/status/503"), 4);
    const double waits[] = { 300, 600, 600 };
    for (size_t i = 0; i < 3; ++i)
        EXPECT_GE (failures[i + 1] - failures[i], waits[i]) << "attempt " << i + 2;

    // The one stream was free while the failed transfer waited.
    ASSERT_EQ (finishedOrder.size(), 1u);
    EXPECT_TRUE (outcomes["/bytes/1000"].ok);
    const auto log = server().requests();
    ASSERT_GE (log.size(), 2u);
    EXPECT_EQ (log[1]["path"], "/bytes/1000") << "it went right after the first failure";
}

TEST_F (Multiplexed, CancelEndsTheBatchWhileATransferWaitsForItsNextAttempt)
{
    setFaults ("/status/503", R"([{"status": 503}])", true);
    MultiplexedCurl batch (8);
    batch.retryLimit = 3;
    batch.retryDelaysMs = { 600000 };
    bool failedOnce = false;
    int finishedCalls = 0;
    batch.addTransfer (url ("/status/503"), [&] (Transfer& t)
    {
        failedOnce = failedOnce || ! t.ok;
        finishedCalls += t.finished ? 1 : 0;
    });
    batch.shouldCancel = [&] { return failedOnce; };

    const auto start = juce::Time::getMillisecondCounterHiRes();
    batch.run();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 60000.0) << "the batch did not sit out the wait";
    EXPECT_TRUE (failedOnce);
    EXPECT_EQ (finishedCalls, 0);
    EXPECT_EQ (requestsFor ("/status/503"), 1);
}

TEST_F (Multiplexed, ABatchTheServerNeverAnswersEndsWithinItsSilenceLimitWhateverItsSize)
{
    // Each attempt stalls for a second before the next: without a bound on the whole, 80
    // transfers would take five attempts each, eight at a time. A server that sends a little of
    // every reply and then stalls says nothing new after its first replies: a later attempt's
    // reply and the bytes it sends again are no news.
    Kest::CurlSupport::ScopedLowSpeedAbort quick ({ 100, 1 });
    constexpr int silenceLimitMs = 1500;
    constexpr int stallTimeoutMs = 1000;
    struct Case
    {
        const char* what;
        const char* fault;
        int transfers;
        int roundsWithNews;   // rounds of eight transfers whose first replies are new
    };
    const Case cases[] = {
        { "never answers, 8", R"([{"hang": true}])", 8, 0 },
        { "never answers, 80", R"([{"hang": true}])", 80, 0 },
        { "sends a little and stalls, 8", R"([{"stall": 100}])", 8, 1 },
        { "sends a little and stalls, 80", R"([{"stall": 100}])", 80, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        setFaults ("/bytes/*", c.fault, true);
        outcomes.clear();
        finishedOrder.clear();
        MultiplexedCurl batch (8);
        batch.retryLimit = 5;
        batch.retryDelaysMs = { 200 };
        batch.silenceLimitMs = silenceLimitMs;
        for (int i = 0; i < c.transfers; ++i)
            add (batch, "/bytes/" + juce::String (1000 + i));

        const auto start = juce::Time::getMillisecondCounterHiRes();
        batch.run();
        const auto tookMs = juce::Time::getMillisecondCounterHiRes() - start;

        EXPECT_TRUE (batch.endedInSilence());
        EXPECT_TRUE (finishedOrder.empty()) << "the transfers left get no last call";
        // The margin is for a loaded machine.
        EXPECT_LT (tookMs, silenceLimitMs + juce::jmax (1, c.roundsWithNews) * stallTimeoutMs + 3000);
    }
}

TEST_F (Multiplexed, BytesSentAgainAtAFlowingPaceAfterACutAreNoSilence)
{
    // Cut after 2000 of 3000 bytes, then sent again from the start at 1000 bytes a second: the
    // bytes it had take two seconds to come again, longer than the limit, and keep flowing.
    Kest::CurlSupport::ScopedLowSpeedAbort quick ({ 100, 1 });
    setFaults ("/bytes/3000", R"([{"disconnect": 2000, "drip": 1000}, {"drip": 1000}])");
    MultiplexedCurl batch (8);
    batch.retryLimit = 2;
    batch.silenceLimitMs = 1500;
    add (batch, "/bytes/3000");
    batch.run();

    EXPECT_FALSE (batch.endedInSilence());
    EXPECT_TRUE (outcomes["/bytes/3000"].ok);
    EXPECT_EQ (outcomes["/bytes/3000"].attempts, 1);
    EXPECT_EQ (outcomes["/bytes/3000"].bytes, 3000);
}

TEST_F (Multiplexed, ASilenceLimitLeavesTransfersThatKeepReceivingAlone)
{
    // Slow, never silent for the limit: 9000 bytes at 2000 a second (a piece every 50 ms, the
    // whole half as long again as the limit), and a wait between attempts shorter than the limit.
    // The limit also holds the first reply, which a loaded machine may take a second or two to
    // connect for.
    setFaults ("/bytes/9000", R"([{"drip": 2000}])");
    setFaults ("/bytes/700", R"([{"status": 503}])");
    MultiplexedCurl batch (8);
    batch.retryLimit = 2;
    batch.retryDelaysMs = { 300 };
    batch.silenceLimitMs = 3000;
    add (batch, "/bytes/9000");
    add (batch, "/bytes/700");
    const auto start = juce::Time::getMillisecondCounterHiRes();
    batch.run();

    EXPECT_FALSE (batch.endedInSilence());
    EXPECT_GT (juce::Time::getMillisecondCounterHiRes() - start, batch.silenceLimitMs) << "the batch outlasted the limit";
    EXPECT_TRUE (outcomes["/bytes/9000"].ok);
    EXPECT_EQ (outcomes["/bytes/9000"].bytes, 9000);
    EXPECT_TRUE (outcomes["/bytes/700"].ok);
    EXPECT_EQ (outcomes["/bytes/700"].attempts, 1);
}

TEST_F (Multiplexed, BrokenBodiesFailAndRetryFromZero)
{
    Kest::CurlSupport::ScopedLowSpeedAbort quick ({ 100, 1 });
    setFaults ("/bytes/300000", R"([{"disconnect": 100000}, {"stall": 0}])");
    setFaults ("/bytes/200000", R"([{"truncate": 1000}])", true);

    MultiplexedCurl batch (8);
    batch.retryLimit = 3;
    auto sink = std::make_shared<CountingSink>();
    add (batch, "/bytes/300000", sink);
    add (batch, "/bytes/200000");
    batch.run();

    // Cut, then stalled, then whole: the sink starts again at every attempt.
    const auto& recovered = outcomes["/bytes/300000"];
    EXPECT_TRUE (recovered.ok);
    EXPECT_EQ (recovered.attempts, 2);
    EXPECT_EQ (recovered.bytes, 300000);
    EXPECT_EQ (recovered.dataSize, 0u);   // streamed, not kept
    EXPECT_EQ (sink->restarts, 3);
    EXPECT_EQ (sink->bytes, 300000);
    EXPECT_FALSE (recovered.sawOkBeforeFinish);

    const auto& broken = outcomes["/bytes/200000"];
    EXPECT_FALSE (broken.ok);
    EXPECT_EQ (broken.attempts, 3);
    EXPECT_FALSE (broken.errorText.startsWith ("HTTP Error"));
}

TEST_F (Multiplexed, BodiesInMemoryStopAtTheirLimitWithoutRetries)
{
    MultiplexedCurl batch (8);
    batch.retryLimit = 3;
    batch.maxBodyBytes = 65536;
    add (batch, "/bytes/65536");
    add (batch, "/bytes/65537");
    add (batch, "/bytes/300000", std::make_shared<CountingSink>());   // a sink takes any length
    batch.run();

    EXPECT_TRUE (outcomes["/bytes/65536"].ok);
    EXPECT_EQ (outcomes["/bytes/65536"].dataSize, 65536u);

    const auto& refused = outcomes["/bytes/65537"];
    EXPECT_FALSE (refused.ok);
    EXPECT_EQ (refused.attempts, 1);
    EXPECT_EQ (refused.dataSize, 0u);
    EXPECT_EQ (refused.errorText, "Reply larger than 65536 bytes");

    EXPECT_TRUE (outcomes["/bytes/300000"].ok);
}

TEST_F (Multiplexed, LastErrorIsTheSharedBufferAndEmptiesOnRead)
{
    setFaults ("/bytes/20000", R"([{"truncate": 100}])", true);
    MultiplexedCurl batch (2);
    batch.retryLimit = 2;
    add (batch, "/bytes/20000");
    batch.run();
    EXPECT_EQ (outcomes["/bytes/20000"].attempts, 2);
    EXPECT_FALSE (batch.getLastError().isEmpty());
    EXPECT_TRUE (batch.getLastError().isEmpty());
}

TEST_F (Multiplexed, CancelEndsTheBatchWithoutFinishingTheRest)
{
    setFaults ("/bytes/*", R"([{"stall": 10}])", true);
    MultiplexedCurl batch (4);
    for (int i = 0; i < 10; ++i)
        add (batch, "/bytes/" + juce::String (100000 + i));

    std::atomic<bool> cancel { false };
    batch.shouldCancel = [&] { return cancel.load(); };
    std::thread canceller ([&]
    {
        while (counter ("currentStreams") < 4)
            juce::Thread::sleep (10);
        cancel = true;
        batch.wakeUp();
    });
    EXPECT_TRUE (batch.run());
    canceller.join();
    EXPECT_TRUE (finishedOrder.empty());
    EXPECT_EQ (counter ("totalRequests"), 4);

    // The object runs a new batch afterwards.
    server().reset();
    batch.shouldCancel = nullptr;
    add (batch, "/bytes/10");
    batch.run();
    EXPECT_TRUE (outcomes["/bytes/10"].ok);
}

TEST_F (Multiplexed, DownloadRateEndsAtZero)
{
    MultiplexedCurl batch (2);
    std::vector<double> rates;
    batch.onDownloadRate = [&] (double r) { rates.push_back (r); };
    add (batch, "/bytes/1000000");
    add (batch, "/bytes/2000000");
    batch.run();
    ASSERT_FALSE (rates.empty());
    EXPECT_EQ (rates.back(), 0.0);
    EXPECT_GT (*std::max_element (rates.begin(), rates.end()), 0.0);
}

TEST_F (Multiplexed, WrittenAddressesAndRequestHeadersReachTheServer)
{
    MultiplexedCurl batch (2);
    std::vector<char> echoed;
    batch.addTransfer (url ("/echo?sig=a+b%2F&empty="), [&] (Transfer& t) { if (t.finished) echoed = t.data; }, "Cookie: s=1\r\nX-Two: 2");
    batch.run();
    const auto reply = juce::JSON::parse (juce::String::fromUTF8 (echoed.data(), (int) echoed.size()));
    EXPECT_EQ (sentUrl ("/echo"), "/echo?sig=a+b%2F&empty=");   // exactly as written
    EXPECT_EQ (reply["httpVersion"].toString(), "2.0");
    EXPECT_EQ (reply["headers"]["cookie"].toString(), "s=1");
    EXPECT_EQ (reply["headers"]["x-two"].toString(), "2");
}
