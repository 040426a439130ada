// Request building and stream behaviour that needs no server.
#include <gtest/gtest.h>

#include "modules/Network/CurlInputStream.h"
#include "modules/Network/CurlManager.h"
#include "modules/Network/CurlRequest.h"
#include "modules/Network/CurlSupport.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ThreadWaits.h"

#include <curl/curl.h>
#include <unistd.h>

using Kest::CurlSupport::formBody;
using Kest::CurlSupport::requestUrlText;
using Kest::CurlSupport::urlForLog;

TEST (CurlBasics, VersionStringDropsDevSuffixOnly)
{
    const juce::String reported = curl_version_info (CURLVERSION_NOW)->version;
    EXPECT_EQ (getCurlVersionString(), "curl " + reported.replace ("-DEV", ""));
    EXPECT_FALSE (getCurlVersionString().contains ("-DEV"));
}

TEST (CurlBasics, ManagerIsSharedWhileHeldAndRecreatedAfterwards)
{
    auto first = Kest::CurlManager::getInstance();
    auto second = Kest::CurlManager::getInstance();
    EXPECT_EQ (first.get(), second.get());

    std::weak_ptr<Kest::CurlManager> watch = first;
    first.reset();
    second.reset();
    EXPECT_TRUE (watch.expired());
    EXPECT_NE (Kest::CurlManager::getInstance(), nullptr);
}

TEST (CurlBasics, HeaderParsingJoinsRepeatsAndIgnoresCase)
{
    struct Case
    {
        const char* text;
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        { "Set-Cookie: a=1\r\nSet-Cookie: b=2\r\n\r\n", "set-cookie", "a=1,b=2" },
        { "X-Empty: \r\nx-empty: later\r\n", "X-EMPTY", "later" },
        { "Content-Type: text/plain\nContent-Length: 5\r\n", "content-length", "5" },
        { "NoSeparatorLine\r\n", "NoSeparatorLine", "" },
        { "Location: https://h/a: b\r\n", "location", "https://h/a: b" },
    };
    for (const auto& c : cases)
    {
        const auto parsed = CurlRequest::parseHeaders (c.text);
        EXPECT_TRUE (parsed.getAllKeys().contains (c.name, true)) << c.text;
        EXPECT_EQ (parsed[c.name], juce::String (c.expected)) << c.text;
    }
}

TEST (CurlBasics, WrittenAddressesReachLibcurlUnchanged)
{
    // A signed address: "+", an escaped "/", an empty value and a bare name must all survive.
    const juce::String signedText = "https://cdn.example/f/a%20b.bin?sig=ab+cd%2F&empty=&flag&exp=17";
    const auto raw = juce::URL::createWithoutParsing (signedText);
    EXPECT_EQ (requestUrlText (raw, false), signedText);

    // Our own parameters follow in form encoding.
    const auto built = juce::URL::createWithoutParsing ("https://h/p").withParameter ("a b", "c&d").withParameter ("e", "");
    EXPECT_EQ (requestUrlText (built, false), "https://h/p?a%20b=c%26d&e=");
    EXPECT_EQ (requestUrlText (raw.withParameter ("x", "1"), false), signedText + "&x=1");

    // A fragment is never sent.
    EXPECT_EQ (requestUrlText (juce::URL::createWithoutParsing ("https://h/p?q=1#frag"), false), "https://h/p?q=1");
}

TEST (CurlBasics, PostMovesQueryAndParametersIntoTheBody)
{
    struct Case
    {
        juce::URL url;
        const char* address;
        const char* body;
    };
    const Case cases[] = {
        { juce::URL::createWithoutParsing ("https://h/login/?client=z+1").withPOSTData ("user=u&password=p"), "https://h/login/",
          "client=z+1&user=u&password=p" },
        { juce::URL::createWithoutParsing ("https://h/version/").withParameter ("family", "fx").withParameter ("version", "1.2"),
          "https://h/version/", "family=fx&version=1.2" },
        { juce::URL::createWithoutParsing ("https://h/x").withPOSTData ("only"), "https://h/x", "only" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (requestUrlText (c.url, true), c.address);
        EXPECT_EQ (formBody (c.url).toString(), juce::String (c.body));
    }
}

TEST (CurlBasics, LogTextCarriesNoQueryOrCredentials)
{
    EXPECT_EQ (urlForLog (juce::URL::createWithoutParsing ("https://user:secret@h.example:8443/a/b?token=t#x")),
               "https://h.example:8443/a/b");
    EXPECT_EQ (urlForLog (juce::URL::createWithoutParsing ("https://h/a?b=c")), "https://h/a");
}

TEST (CurlBasics, LocalFilesOpenOnlyWhenTheProgramAllowsIt)
{
    Kest::Test::ScratchFolder scratch;
    const auto file = scratch / "local.txt";
    ASSERT_TRUE (file.replaceWithText ("local contents"));
    juce::URL url (file);

    // Refused by default: an address from server data must never read local files.
    EXPECT_EQ (Kest::createInputStream (url, false), nullptr);
    EXPECT_EQ (Kest::readEntireTextStream (url), "");

    auto stream = Kest::createInputStream (url, false, nullptr, nullptr, {}, 0, nullptr, nullptr, 5, {}, Kest::LocalFileAccess::allow);
    ASSERT_NE (stream, nullptr);
    EXPECT_NE (dynamic_cast<juce::FileInputStream*> (stream.get()), nullptr);
    EXPECT_EQ (stream->readEntireStreamAsString(), "local contents");
    EXPECT_EQ (Kest::readEntireTextStream (url, false, Kest::LocalFileAccess::allow), "local contents");

    // Nor can libcurl be talked into it: only HTTPS is enabled.
    Kest::CurlInputStream direct (url, false);
    EXPECT_TRUE (direct.connect (nullptr));
    EXPECT_EQ (direct.read (nullptr, 0), 0);
    EXPECT_TRUE (direct.isExhausted());
    EXPECT_TRUE (direct.getLastError().endsWith ("[1]"));
}

TEST (CurlBasics, PlainHttpIsRefusedBeforeAnyConnection)
{
    Kest::CurlInputStream stream (juce::URL::createWithoutParsing ("http://127.0.0.1:9/"), false);
    stream.connect (nullptr);
    EXPECT_TRUE (stream.isExhausted());
    const auto error = stream.getLastError();
    EXPECT_TRUE (error.containsIgnoreCase ("http")) << error;
    EXPECT_TRUE (error.endsWith ("[1]")) << error;
    // A second call keeps the code but the text was consumed.
    EXPECT_EQ (stream.getLastError(), " [1]");
}

TEST (CurlBasics, ConnectTimeoutEndsAStalledHandshake)
{
    // A listener that never answers: the TCP connection is made by the kernel, TLS never starts.
    juce::StreamingSocket listener;
    ASSERT_TRUE (listener.createListener (0, "127.0.0.1"));
    const auto url = juce::URL::createWithoutParsing ("https://127.0.0.1:" + juce::String (listener.getBoundPort()) + "/");

    Kest::CurlInputStream stream (url, false);
    stream.withConnectionTimeout (1);   // rounds up to one second
    EXPECT_TRUE (stream.connect (nullptr));
    EXPECT_TRUE (stream.isExhausted());
    EXPECT_FALSE (stream.isComplete());
    const auto error = stream.getLastError();
    EXPECT_TRUE (error.endsWith ("[28]")) << error;

    auto copy = url;
    EXPECT_EQ (Kest::createInputStream (copy, false, nullptr, nullptr, {}, 1), nullptr);
}

TEST (CurlBasics, CancelFromAnotherThreadEndsAWaitingRead)
{
    juce::StreamingSocket listener;
    ASSERT_TRUE (listener.createListener (0, "127.0.0.1"));
    Kest::CurlInputStream stream (juce::URL::createWithoutParsing ("https://127.0.0.1:" + juce::String (listener.getBoundPort()) + "/"), false);
    stream.withConnectionTimeout (-1);   // no time-out at all: only the cancel can end it

    // Cancelled once this thread waits in the request (the listener never answers).
    const auto waiter = (int) syscall (SYS_gettid);
    std::thread canceller ([&]
    {
        EXPECT_TRUE (Kest::Test::waitUntilBlockedIn (waiter, { SYS_poll, SYS_ppoll }, 20000)) << "the read never waited";
        stream.cancel();
    });
    EXPECT_FALSE (stream.connect (nullptr));
    canceller.join();
    EXPECT_TRUE (stream.isExhausted());
    char byte;
    EXPECT_EQ (stream.read (&byte, 1), 0);
}
