// A download on its own thread against the stand-in: what reaches the completion on the message
// thread, the addresses it never opens, and a transfer deleted while its request still runs.
#include "tests/Network/NetworkFixture.h"

#include "modules/Network/AsyncDownload.h"
#include "modules/Network/CurlInputStream.h"
#include "tests/support/ScratchFolder.h"

#include <atomic>
#include <memory>
#include <optional>

using Kest::AsyncDownload;

namespace
{
class AsyncDownloadTest : public Kest::Test::NetworkTest
{
protected:
    struct Report
    {
        int calls = 0;
        bool ok = false;
        juce::MemoryBlock bytes;
        bool onMessageThread = false;
        AsyncDownload* transfer = nullptr;
    };

    std::unique_ptr<AsyncDownload> start (const juce::URL& address, Report& report)
    {
        return std::make_unique<AsyncDownload> (
            address,
            [&report] (AsyncDownload* transfer, juce::MemoryBlock bytes, bool ok)
            {
                ++report.calls;
                report.ok = ok;
                report.bytes = std::move (bytes);
                report.transfer = transfer;
                report.onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
            },
            0);
    }

    static bool matchesPattern (const juce::MemoryBlock& bytes, uint32_t seed)
    {
        std::vector<uint8_t> expected (bytes.getSize());
        Kest::Test::fillPattern (0, expected.data(), expected.size(), seed);
        return std::memcmp (bytes.getData(), expected.data(), expected.size()) == 0;
    }
};
} // namespace

TEST_F (AsyncDownloadTest, ReportsOnceOnTheMessageThreadAndOnlyAWholeReplyCounts)
{
    struct Case
    {
        const char* what;
        const char* path;
        const char* faults; // on the path, every attempt
        bool ok;
    };
    const Case cases[] = {
        { "whole reply", "/bytes/70000?seed=2", nullptr, true },
        { "not found", "/status/404", nullptr, false },
        { "server error with a body", "/bytes/100", R"([{"status": 500, "body": "down"}])", false },
        { "redirect to an error", "/status/302", R"([{"status": 302, "headers": {"location": "/status/500"}}])", false },
        { "cut off", "/bytes/100000", R"([{"truncate": 1000}])", false },
        { "reset while the body runs", "/bytes/100000", R"([{"disconnect": 5000}])", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        server().reset();
        if (c.faults != nullptr)
            setFaults (juce::String (c.path).upToFirstOccurrenceOf ("?", false, false), c.faults, true);

        Report report;
        auto transfer = start (rawUrl (c.path), report);
        // The thread has ended and what it posted has run: nothing more can come.
        ASSERT_TRUE (pumpUntil ([&] { return report.calls > 0 && ! transfer->isThreadRunning(); }));
        ASSERT_TRUE (Kest::Test::runPostedMessages());

        EXPECT_EQ (report.calls, 1);
        EXPECT_EQ (report.ok, c.ok);
        EXPECT_TRUE (report.onMessageThread);
        EXPECT_EQ (report.transfer, transfer.get());
        if (c.ok)
            EXPECT_TRUE (report.bytes.getSize() == 70000 && matchesPattern (report.bytes, 2));
        else
            EXPECT_EQ (report.bytes.getSize(), 0u) << "no part of a failed reply is handed on";
    }
}

TEST_F (AsyncDownloadTest, OpensNothingButAnHttpsAddress)
{
    Kest::Test::ScratchFolder scratch ("kest-async-download");
    const auto local = scratch / "local.sh";
    ASSERT_TRUE (local.replaceWithText ("#!/bin/sh\n"));

    struct Case
    {
        const char* what;
        juce::URL address;
    };
    const Case cases[] = {
        { "plain HTTP", juce::URL::createWithoutParsing (juce::String (server().httpBaseUrl()) + "/bytes/10") },
        { "file address", juce::URL (local) },
        { "bare local path", juce::URL::createWithoutParsing (local.getFullPathName()) },
        { "empty address", juce::URL() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Report report;
        auto transfer = start (c.address, report);
        ASSERT_TRUE (pumpUntil ([&] { return report.calls > 0; }));
        EXPECT_FALSE (report.ok);
        EXPECT_EQ (report.bytes.getSize(), 0u);

        juce::MemoryBlock blocking;
        EXPECT_FALSE (AsyncDownload::fetchNow (c.address, blocking, false, 0));
    }
    EXPECT_EQ (counter ("totalRequests"), 0) << "nothing reached the server, not even in plain HTTP";
    EXPECT_EQ (counter ("tlsErrors"), 0);
}

// Deleting a transfer whose request still runs ends it at once: the request is cancelled, the
// thread leaves by itself (it is not killed inside libcurl), the completion never runs, and the
// next transfer works as usual.
TEST_F (AsyncDownloadTest, DeletedWhileItsRequestRunsEndsWithoutReporting)
{
    struct Case
    {
        const char* what;
        const char* faults;
    };
    const Case cases[] = {
        { "no body yet", R"([{"stall": 0}])" },
        { "body dripping", R"([{"drip": 2000}])" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        server().reset();
        setFaults ("/bytes/10000000", c.faults);

        Report report;
        auto transfer = start (rawUrl ("/bytes/10000000"), report);
        ASSERT_TRUE (pumpUntil ([&] { return requestsFor ("/bytes/10000000") == 1; }));
        pumpFor (200);
        transfer.reset();
        ASSERT_TRUE (Kest::Test::runPostedMessages()); // what the thread posted before it left has run
        EXPECT_EQ (report.calls, 0);

        Report next;
        auto again = start (rawUrl ("/bytes/1000?seed=2"), next);
        ASSERT_TRUE (pumpUntil ([&] { return next.calls > 0; }));
        EXPECT_TRUE (next.ok);
        EXPECT_EQ (next.bytes.getSize(), 1000u);
    }
}

TEST_F (AsyncDownloadTest, CompletionMayDeleteItsOwnTransfer)
{
    std::unique_ptr<AsyncDownload> transfer;
    std::optional<bool> result;
    transfer = std::make_unique<AsyncDownload> (
        rawUrl ("/bytes/10"),
        [&] (AsyncDownload*, juce::MemoryBlock bytes, bool ok)
        {
            transfer.reset();
            result = ok && bytes.getSize() == 10;
        },
        5000);
    ASSERT_TRUE (pumpUntil ([&] { return result.has_value(); }));
    EXPECT_TRUE (*result);
    EXPECT_EQ (transfer, nullptr);
}

// A blocking fetch on a worker ends as soon as the worker is told to stop, whether the worker is
// a thread pool's job or a thread of its own, and whichever reader it uses: the worker leaves by
// itself and need never be killed inside libcurl.
TEST_F (AsyncDownloadTest, BlockingFetchOnAWorkerEndsWhenTheWorkerIsToldToStop)
{
    struct Fetch
    {
        const char* what;
        std::function<bool (const juce::URL&)> run;
    };
    const Fetch fetches[] = {
        { "fetchNow", [] (const juce::URL& u) { juce::MemoryBlock b; return AsyncDownload::fetchNow (u, b, false, 0); } },
        { "readEntireBinaryStream", [] (const juce::URL& u) { juce::MemoryBlock b; return Kest::readEntireBinaryStream (u, b); } },
        { "readEntireTextStream", [] (const juce::URL& u) { return Kest::readEntireTextStream (u).isNotEmpty(); } },
    };
    struct Worker
    {
        const char* what;
        // Runs the fetch on the worker, waits until the request reached the server, tells the
        // worker to stop and reports whether it ended within the wait.
        std::function<bool (std::function<void()>, std::function<bool()>)> runAndStop;
    };
    const Worker workers[] = {
        { "thread pool job",
          [] (std::function<void()> work, std::function<bool()> requested)
          {
              juce::ThreadPool pool (1);
              pool.addJob (std::move (work));
              if (! pumpUntil (requested))
                  return false;
              return pool.removeAllJobs (true, 3000);
          } },
        { "thread",
          [] (std::function<void()> work, std::function<bool()> requested)
          {
              struct Worker : public juce::Thread
              {
                  explicit Worker (std::function<void()> w) : juce::Thread ("Fetch"), work (std::move (w)) {}
                  void run() override { work(); }
                  std::function<void()> work;
              } thread (std::move (work));
              thread.startThread();
              if (! pumpUntil (requested))
                  return false;
              thread.signalThreadShouldExit();
              return thread.waitForThreadToExit (3000);
          } },
    };

    for (const auto& worker : workers)
        for (const auto& fetch : fetches)
        {
            SCOPED_TRACE (std::string (worker.what) + ", " + fetch.what);
            server().reset();
            setFaults ("/bytes/10000000", R"([{"stall": 1000}])");

            std::atomic<int> result { -1 };
            const auto address = rawUrl ("/bytes/10000000");
            const bool stopped = worker.runAndStop ([&] { result = fetch.run (address) ? 1 : 0; },
                                                    [&] { return requestsFor ("/bytes/10000000") == 1; });
            EXPECT_TRUE (stopped) << "the worker is still in its fetch";
            EXPECT_EQ (result.load(), 0) << "a fetch ended early is no reply";
        }
}
