#pragma once

// Network tests share one stand-in server per suite, reset before every test, with the program
// set to trust its certificate authority.
#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include "modules/core/Globals.h"
#include "tests/support/PostedMessages.h"
#include "tests/support/StandinServer.h"

#include <functional>
#include <vector>

namespace Kest::Test
{
/** Replies of "/bytes/<size>" with faults, measured against a limit of `replyLimit` bytes for
    what is read whole into memory. */
struct LimitedReply
{
    const char* name;
    const char* faults; // for "/bytes/<size>"; null: none
    int size;
    bool whole;         // read whole; otherwise refused with nothing kept
};

constexpr int replyLimit = 65536;

inline const std::vector<LimitedReply>& limitedReplies()
{
    static const std::vector<LimitedReply> replies {
        { "announced far beyond memory",
          R"([{"contentLength": false, "headers": {"content-length": "1125899906842624", "connection": "close"}}])", 10, false },
        { "announced beyond the limit", nullptr, replyLimit + 4464, false },
        { "longer than the limit, length unknown", R"([{"gzip": true, "contentLength": false}])", replyLimit + 4464, false },
        { "exactly the limit", nullptr, replyLimit, true },
        { "within the limit, length unknown", R"([{"gzip": true, "contentLength": false}])", replyLimit - 5536, true },
    };
    return replies;
}

class NetworkTest : public StandinServerSuite
{
protected:
    void SetUp() override
    {
        StandinServerSuite::SetUp();
        Kest::setTrustedCaFile (juce::File (server().caFile()));
    }

    void TearDown() override { Kest::setTrustedCaFile ({}); }

    static juce::String url (const juce::String& path) { return juce::String (server().baseUrl()) + path; }
    static juce::URL rawUrl (const juce::String& path) { return juce::URL::createWithoutParsing (url (path)); }

    /** Faults for the requests to path, one JSON object per attempt; with repeat the last one stays. */
    static void setFaults (const juce::String& path, const char* attemptsJson, bool repeat = false)
    {
        server().setFaults (path.toStdString(), nlohmann::json::parse (attemptsJson), repeat);
    }

    static juce::int64 counter (const char* name) { return server().counters().value (name, (juce::int64) -1); }

    /** Requests the server has seen for path (without query). */
    static int requestsFor (const juce::String& path)
    {
        return server().counters()["requests"].value (path.toStdString(), 0);
    }

    /** The address of the first logged request for path, as the client sent it. */
    static juce::String sentUrl (const juce::String& path)
    {
        const auto log = server().requests (path.toStdString());
        return log.empty() ? juce::String() : juce::String (log[0].value ("url", std::string()));
    }

    /** Pumps the message thread until done() or about 30 seconds have passed. */
    static bool pumpUntil (const std::function<bool()>& done)
    {
        for (int i = 0; i < 3000; ++i)
        {
            if (done())
                return true;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }
        return done();
    }

    static void pumpFor (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }
};
} // namespace Kest::Test
