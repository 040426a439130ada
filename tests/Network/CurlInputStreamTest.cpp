// The input stream against the stand-in server.
#include "tests/Network/NetworkFixture.h"

#include "modules/Network/CurlInputStream.h"
#include "modules/Network/CurlManager.h"
#include "modules/Network/CurlSupport.h"
#include "tests/support/ScratchFolder.h"

using Kest::CurlInputStream;

namespace
{
class CurlStream : public Kest::Test::NetworkTest
{
protected:
    std::unique_ptr<CurlInputStream> open (const juce::String& path, bool post = false)
    {
        auto stream = std::make_unique<CurlInputStream> (rawUrl (path), post);
        return stream;
    }
};
} // namespace

TEST_F (CurlStream, GetReportsStatusLengthAndBody)
{
    auto stream = open ("/bytes/100000?seed=3");
    EXPECT_TRUE (stream->connect (nullptr));
    EXPECT_EQ (stream->getStatusCode(), 200);
    EXPECT_EQ (stream->getTotalLength(), 100000);
    juce::MemoryBlock body;
    stream->readIntoMemoryBlock (body);
    ASSERT_EQ (body.getSize(), 100000u);
    std::vector<uint8_t> expected (100000);
    Kest::Test::fillPattern (0, expected.data(), expected.size(), 3);
    EXPECT_EQ (std::memcmp (body.getData(), expected.data(), expected.size()), 0);
    EXPECT_TRUE (stream->isExhausted());
    EXPECT_TRUE (stream->isComplete());
    EXPECT_EQ (stream->getLastError(), "");
}

TEST_F (CurlStream, RequestLineAndHeadersAreWellFormed)
{
    // No extra headers: the header text "\r\n" yields no header line, and the user agent is libcurl's.
    const auto echoed = juce::JSON::parse (Kest::readEntireTextStream (rawUrl ("/echo?sig=a+b%2F&e=&flag")));
    EXPECT_EQ (echoed["method"].toString(), "GET");
    EXPECT_EQ (sentUrl ("/echo"), "/echo?sig=a+b%2F&e=&flag");   // exactly as written
    EXPECT_EQ (echoed["httpVersion"].toString(), "1.1");
    EXPECT_TRUE (echoed["headers"]["user-agent"].toString().startsWith ("curl/"));
    EXPECT_TRUE (echoed["headers"]["accept-encoding"].toString().isNotEmpty());

    CurlInputStream stream (rawUrl ("/echo"), false);
    stream.withExtraHeaders ("X-One: 1").withExtraHeaders ("X-Two: 2\r\n");
    const auto withHeaders = juce::JSON::parse (stream.readEntireStreamAsString());
    EXPECT_EQ (withHeaders["headers"]["x-one"].toString(), "1");
    EXPECT_EQ (withHeaders["headers"]["x-two"].toString(), "2");
}

TEST_F (CurlStream, PostSendsFormBodyAndReportsUploadProgress)
{
    struct Progress : CurlInputStream::Listener
    {
        bool postDataSendProgress (CurlInputStream&, int sent, int total) override
        {
            lastSent = sent;
            lastTotal = total;
            return true;
        }
        int lastSent = -1, lastTotal = -1;
    } progress;

    const juce::String password (juce::String::repeatedString ("p", 300000));
    CurlInputStream stream (rawUrl ("/echo?client=zubit").withPOSTData ("user=u%40x&password=" + password), true);
    ASSERT_TRUE (stream.connect (&progress));
    const auto echoed = juce::JSON::parse (stream.readEntireStreamAsString());
    EXPECT_EQ (echoed["method"].toString(), "POST");
    EXPECT_EQ (echoed["body"].toString(), "client=zubit&user=u%40x&password=" + password);
    EXPECT_EQ (echoed["headers"]["content-type"].toString(), "application/x-www-form-urlencoded");
    EXPECT_EQ (progress.lastTotal, (int) echoed["bodyLength"]);
    EXPECT_EQ (progress.lastSent, progress.lastTotal);

    // A listener that answers false aborts the upload.
    struct Refuse : CurlInputStream::Listener
    {
        bool postDataSendProgress (CurlInputStream&, int, int) override { return false; }
    } refuse;
    CurlInputStream refused (rawUrl ("/echo").withPOSTData (password), true);
    EXPECT_FALSE (refused.connect (&refuse));
    EXPECT_TRUE (refused.isExhausted());
}

TEST_F (CurlStream, MultipartUploadCarriesFieldsAndFile)
{
    const char zipBytes[] = { 'P', 'K', 3, 4, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 };
    juce::MemoryBlock zip (zipBytes, sizeof (zipBytes));
    CurlInputStream stream (rawUrl ("/crash/").withParameter ("product", "zubit").withParameter ("platform", "win")
                                .withParameter ("version", "3.1.1").withParameter ("userID", "42"),
                            true);
    stream.withDataToUpload ("files", "dump.zip", zip, "application/zip").withConnectionTimeout (5000);
    ASSERT_TRUE (stream.connect (nullptr));
    EXPECT_EQ (stream.getStatusCode(), 200) << stream.readEntireStreamAsString();
    const auto stored = server().uploads();
    ASSERT_EQ (stored.size(), 1u);
    EXPECT_EQ (stored[0]["fields"]["userID"], "42");
    ASSERT_EQ (stored[0]["files"].size(), 1u);
    EXPECT_EQ (stored[0]["files"][0]["filename"], "dump.zip");
    EXPECT_EQ (stored[0]["files"][0]["contentType"], "application/zip");
    EXPECT_EQ (stored[0]["files"][0]["size"], 15);

    // From a file; a file that cannot be read fails the request instead of sending an empty part.
    Kest::Test::ScratchFolder scratch;
    const auto dump = scratch / "crash.zip";
    ASSERT_TRUE (dump.replaceWithData (zipBytes, sizeof (zipBytes)));
    const auto form = rawUrl ("/crash/").withParameter ("product", "zubit").withParameter ("platform", "win")
                          .withParameter ("version", "3.1.1").withParameter ("userID", "42");
    CurlInputStream fromFile (form, true);
    fromFile.withFileToUpload ("files", dump, "application/zip");
    ASSERT_TRUE (fromFile.connect (nullptr));
    EXPECT_EQ (fromFile.getStatusCode(), 200);
    EXPECT_EQ (server().uploads()[1]["files"][0]["filename"], "crash.zip");
    EXPECT_EQ (server().uploads()[1]["files"][0]["size"], 15);

    CurlInputStream missing (form, true);
    missing.withFileToUpload ("files", scratch / "missing.zip", "application/zip");
    EXPECT_FALSE (missing.connect (nullptr));
    EXPECT_EQ (server().uploads().size(), 2u);

    // Files attached to the juce::URL itself cannot be read back: refused, not sent without them.
    CurlInputStream viaUrl (rawUrl ("/crash/").withDataToUpload ("files", "dump.zip", zip, "application/zip"), true);
    EXPECT_FALSE (viaUrl.connect (nullptr));
}

TEST_F (CurlStream, ForwardSeekingSkipsBytesAndNeverGoesBack)
{
    juce::MemoryBlock whole;
    ASSERT_TRUE (Kest::readEntireBinaryStream (rawUrl ("/bytes/300000?seed=7"), whole));
    ASSERT_EQ (whole.getSize(), 300000u);

    auto stream = open ("/bytes/300000?seed=7");
    char first[10];
    ASSERT_EQ (stream->read (first, 10), 10);
    EXPECT_TRUE (stream->setPosition (10));                // where it is: no I/O
    EXPECT_TRUE (stream->setPosition (250000));
    EXPECT_EQ (stream->getPosition(), 250000);
    char next[100];
    ASSERT_EQ (stream->read (next, 100), 100);
    EXPECT_EQ (std::memcmp (next, static_cast<const char*> (whole.getData()) + 250000, 100), 0);
    EXPECT_FALSE (stream->setPosition (5));                 // backwards
    EXPECT_FALSE (stream->setPosition (400000));            // past the end, after reading to it
    EXPECT_EQ (stream->getPosition(), 300000);
    EXPECT_TRUE (stream->isExhausted());
}

TEST_F (CurlStream, SeekForwardBeyondTwoGibibytesDoesNotWrap)
{
    const juce::int64 size = (juce::int64 (1) << 31) + 4096;
    juce::MemoryBlock tail;
    {
        auto whole = open ("/bytes/" + juce::String (size) + "?seed=11");
        ASSERT_EQ (whole->getTotalLength(), size);
        ASSERT_TRUE (whole->setPosition (size - 4096 - 10));
        EXPECT_EQ (whole->getPosition(), size - 4096 - 10);
        char skip[10];
        ASSERT_EQ (whole->read (skip, 10), 10);
        tail.setSize (4096);
        ASSERT_EQ (whole->read (tail.getData(), 4096), 4096);
        std::vector<uint8_t> expected (4096);
        Kest::Test::fillPattern ((uint64_t) (size - 4096), expected.data(), expected.size(), 11);
        EXPECT_EQ (std::memcmp (tail.getData(), expected.data(), expected.size()), 0);
        EXPECT_EQ (whole->getPosition(), size);
        EXPECT_TRUE (whole->isExhausted());
        EXPECT_TRUE (whole->isComplete());
    }
}

TEST_F (CurlStream, ResponseHeadersOfTheFinalResponseOnly)
{
    setFaults ("/redirect/0", R"([{"headers": {"set-cookie": ["a=1", "b=2"], "x-final": "yes"}}])");
    auto stream = open ("/redirect/2");
    ASSERT_TRUE (stream->connect (nullptr));
    const auto headers = stream->getResponseHeaders();
    EXPECT_EQ (stream->getStatusCode(), 200);
    EXPECT_EQ (headers["Set-Cookie"], "a=1,b=2");
    EXPECT_EQ (headers["x-final"], "yes");
    EXPECT_FALSE (headers.getAllKeys().contains ("location", true));

    // Without following, the redirect itself is the result.
    auto unfollowed = open ("/redirect/2");
    unfollowed->withNumRedirectsToFollow (0);
    ASSERT_TRUE (unfollowed->connect (nullptr));
    EXPECT_EQ (unfollowed->getStatusCode(), 302);
    EXPECT_TRUE (unfollowed->getResponseHeaders()["location"].startsWith ("/redirect/1"));

    juce::StringPairArray viaFactory;
    int status = 0;
    auto u = rawUrl ("/redirect/1");
    EXPECT_NE (Kest::createInputStream (u, false, nullptr, nullptr, {}, 0, &viaFactory, &status), nullptr);
    EXPECT_EQ (status, 200);
    EXPECT_TRUE (viaFactory.getAllKeys().contains ("content-type", true));
}

TEST_F (CurlStream, GzipBodyHasUnknownLengthAndArrivesDecoded)
{
    juce::MemoryBlock plain;
    ASSERT_TRUE (Kest::readEntireBinaryStream (rawUrl ("/bytes/50000?seed=2"), plain));
    setFaults ("/bytes/50000", R"([{"gzip": true}])");
    auto stream = open ("/bytes/50000?seed=2");
    EXPECT_EQ (stream->getTotalLength(), -1);
    juce::MemoryBlock decoded;
    stream->readIntoMemoryBlock (decoded);
    EXPECT_EQ (decoded, plain);
}

TEST_F (CurlStream, WholeBodyReadersStopAtTheirLimit)
{
    for (const auto& c : Kest::Test::limitedReplies())
    {
        SCOPED_TRACE (c.name);
        server().reset();
        const auto path = "/bytes/" + juce::String (c.size);
        if (c.faults != nullptr)
            setFaults (path, c.faults, true);

        juce::MemoryBlock block ("ab", 2);
        EXPECT_EQ (Kest::readEntireBinaryStream (rawUrl (path), block, false, nullptr, Kest::LocalFileAccess::refuse,
                                                 Kest::Test::replyLimit),
                   c.whole);
        EXPECT_EQ (block.getSize(), c.whole ? (size_t) c.size + 2 : 2u);
        EXPECT_EQ (std::memcmp (block.getData(), "ab", 2), 0) << "the body is appended";
        EXPECT_EQ (Kest::readEntireTextStream (rawUrl (path), false, Kest::LocalFileAccess::refuse, Kest::Test::replyLimit)
                       .isNotEmpty(),
                   c.whole);
    }

    // A reply read whole as text.
    EXPECT_EQ (Kest::readEntireTextStream (rawUrl ("/status/200")), "{\"status\":200}");
}

TEST_F (CurlStream, TransportErrorTextCarriesTheCodeOnce)
{
    setFaults ("/bytes/10000", R"([{"truncate": 1000}])");
    auto stream = open ("/bytes/10000");
    juce::MemoryBlock body;
    stream->readIntoMemoryBlock (body);
    EXPECT_EQ (body.getSize(), 1000u);
    EXPECT_TRUE (stream->isExhausted());
    EXPECT_FALSE (stream->isComplete());
    const auto error = stream->getLastError();
    EXPECT_TRUE (error.endsWith (" [18]")) << error;
    EXPECT_GT (error.length(), 5);
    EXPECT_EQ (stream->getLastError(), " [18]");
}

TEST_F (CurlStream, WrongAuthorityFailsWithAClearText)
{
    Kest::setTrustedCaFile (juce::File (server().otherCaFile()));
    auto stream = open ("/bytes/10");
    stream->connect (nullptr);
    EXPECT_TRUE (stream->isExhausted());
    const auto error = stream->getLastError();
    EXPECT_TRUE (error.contains ("certificate")) << error;
    EXPECT_TRUE (error.endsWith ("[60]")) << error;

    auto u = rawUrl ("/bytes/10");
    EXPECT_EQ (Kest::createInputStream (u, false), nullptr);
}

TEST_F (CurlStream, SequentialRequestsReuseOneConnection)
{
    // While the libcurl state is held (the application holds it for its whole run), a request
    // after another to the same server goes over the connection the first one left open.
    const auto curl = Kest::CurlManager::getInstance();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (Kest::readEntireTextStream (rawUrl ("/status/200")), "{\"status\":200}");
    EXPECT_EQ (counter ("tlsConnections"), 1);

    // A transfer given up half-way does not leave its connection for the next request.
    setFaults ("/bytes/1000000", R"([{"stall": 1000}])");
    {
        auto stalled = open ("/bytes/1000000");
        char some[100];
        EXPECT_EQ (stalled->read (some, 100), 100);
    }
    EXPECT_EQ (Kest::readEntireTextStream (rawUrl ("/status/200")), "{\"status\":200}");
    EXPECT_EQ (counter ("tlsConnections"), 2);
}
