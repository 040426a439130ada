
// Tests of the stand-in server helper itself: start and stop, TLS trust,
// control calls, fixture writing and the shared-suite base. The client side
// here is plain libcurl, so a failure points at the helper or the server,
// never at the code under test.

#include "tests/standin/StandinFetch.h"
#include "tests/support/StandinServer.h"

#include <string>

using Kest::Test::FixtureFile;
using Kest::Test::FixtureWriter;
using Kest::Test::StandinOptions;
using Kest::Test::StandinServer;
using Kest::Test::cookiesOf;
using Kest::Test::fetch;

TEST (StandinServer, ServesHttp2AndHttp11TrustedOnlyThroughItsCa)
{
    StandinServer server;

    // Fetched with the server's own CA file and the default protocol, the request must arrive over
    // HTTP/2. curl reports this, and so does the JSON that /echo sends back.
    const auto h2 = fetch (server.url ("/echo"), server.caFile());
    ASSERT_EQ (h2.code, CURLE_OK);
    EXPECT_EQ (h2.httpVersion, (long) CURL_HTTP_VERSION_2_0);
    EXPECT_EQ (nlohmann::json::parse (h2.body)["httpVersion"], "2.0");

    // Passing false as the fifth argument makes this fetch use HTTP/1.1, and /echo then reports
    // "1.1".
    const auto h1 = fetch (server.url ("/echo"), server.caFile(), {}, {}, false);
    ASSERT_EQ (h1.code, CURLE_OK);
    EXPECT_EQ (nlohmann::json::parse (h1.body)["httpVersion"], "1.1");

    // A different CA cannot verify the server's certificate.
    EXPECT_EQ (fetch (server.url ("/echo"), server.otherCaFile()).code, CURLE_PEER_FAILED_VERIFICATION);
}

TEST (StandinServer, StopsWithItsOwner)
{
    std::string url, ca;
    {
        StandinServer server;
        url = server.url ("/status/204");
        ca = server.caFile();
        EXPECT_EQ (fetch (url, ca).status, 204);
    }
    // Once the server object has left its scope, nothing listens on its port any more.
    EXPECT_EQ (fetch (url, ca).code, CURLE_COULDNT_CONNECT);
}

TEST (StandinServer, BytesFollowThePatternHelper)
{
    StandinServer server;
    const auto r = fetch (server.url ("/bytes/200000?seed=3"), server.caFile());
    ASSERT_EQ (r.body.size(), 200000u);

    std::string expected (200000, '\0');
    // The expected body is built from the same pattern, starting at offset 0 with seed 3.
    Kest::Test::fillPattern (0, reinterpret_cast<uint8_t*> (expected.data()), expected.size(), 3);
    EXPECT_EQ (r.body, expected);
    // The pattern must repeat after 65536 × 251 = 16,449,536 bytes, so the byte at 16,449,553
    // equals the byte at 17.
    EXPECT_EQ (Kest::Test::patternByte (65536ull * 251 + 17), Kest::Test::patternByte (17));
}

TEST (StandinServer, FaultsCountersAndResetRoundTrip)
{
    StandinServer server;
    // Each fault in the list is used by one request, in order: the first answers 503, the second
    // sends 10 bytes with no Content-Length, and the third gets the full 100 bytes.
    server.setFaults ("/bytes/100", nlohmann::json::array ({ { { "status", 503 } }, { { "truncate", 10 }, { "contentLength", false } } }));

    EXPECT_EQ (fetch (server.url ("/bytes/100"), server.caFile()).status, 503);
    EXPECT_EQ (fetch (server.url ("/bytes/100"), server.caFile()).body.size(), 10u);
    EXPECT_EQ (fetch (server.url ("/bytes/100"), server.caFile()).body.size(), 100u);

    auto counters = server.counters();
    EXPECT_EQ (counters["requests"]["/bytes/100"], 3);
    EXPECT_EQ (counters["httpVersions"]["2.0"], 3);
    EXPECT_EQ (counters["tlsConnections"], 3);   // the helper's own control connections are not counted
    EXPECT_EQ (server.requests ("/bytes/100").size(), 3u);

    server.setFaults ("/echo", nlohmann::json::array ({ { { "status", 500 } } }), true);
    // reset also clears the faults set just before, so /echo answers 200 and only that request is
    // counted.
    server.reset();
    EXPECT_EQ (fetch (server.url ("/echo"), server.caFile()).status, 200);
    EXPECT_EQ (server.counters()["totalRequests"], 1);
}

TEST (StandinServer, StopsForAWhileAndComesBackOnItsPortWithItsState)
{
    StandinServer server;
    server.setFaults ("/echo", nlohmann::json::array ({ { { "status", 503 } } }), true);

    // A fetch made right after stopFor finds no listener.
    server.stopFor (3000);
    EXPECT_EQ (fetch (server.url ("/echo"), server.caFile()).code, CURLE_COULDNT_CONNECT);

    ASSERT_TRUE (server.waitUntilAnswering());
    EXPECT_EQ (fetch (server.url ("/echo"), server.caFile()).status, 503) << "the faults outlive the outage";
    // The failed connection never reached the server, so only the 503 request counts.
    EXPECT_EQ (server.counters()["requests"]["/echo"], 1) << "and so do the counters";
}

TEST (StandinServer, RefusesMalformedFaults)
{
    StandinServer server;
    // An unknown fault name is rejected by the server, and setFaults throws for it.
    EXPECT_THROW (server.setFaults ("/echo", nlohmann::json::array ({ { { "no-such-fault", 1 } } })), std::runtime_error);
}

TEST (StandinServer, WrittenFixtureServesSignInCatalogueAndFiles)
{
    // The pid in the name keeps test processes apart. Removing the folder first clears anything
    // left by an earlier run with the same pid.
    const auto dir = std::filesystem::temp_directory_path() / ("kest-fixture-" + std::to_string (::getpid()));
    std::filesystem::remove_all (dir);

    FixtureWriter fx (dir);
    fx.addUser ("ana@example.com", "pa ss", "Ana", "Ana Example");
    const auto doc = fx.addProduct ("morva", "MORVA",
                                    { { "PRODUCT_ID", "77" }, { "CATEGORY", "main" }, { "VERSION", "1.0.0" } },
                                    { FixtureFile { "$morva$/Presets/a.mvp", "hello", "2024-05-06T07:08:09Z" },
                                      FixtureFile { "$tmp$/Setup.exe", std::string (3000, 'x'), "" } });
    fx.save();

    // 5 bytes of "hello" plus the 3000 bytes of Setup.exe make 3005.
    EXPECT_EQ (doc["total_length"], 3005);
    EXPECT_EQ (doc["files"][0]["CRC32C"], Kest::Test::fixtureCrc32c ("hello", 5));

    StandinOptions options;
    options.fixturesDir = dir;
    StandinServer server (options);

    // The form encodes "@" as %40 and the space of "pa ss" as %20, matching the user added above.
    const auto signIn = fetch (server.url ("/login/zubit/"), server.caFile(), {}, "&username=ana%40example.com&password=pa%20ss", false);
    const auto reply = nlohmann::json::parse (signIn.body);
    ASSERT_EQ (reply["status"], "success") << signIn.body;
    EXPECT_EQ (reply["credentials_zubit_json"]["fullname"], "Ana Example");
    const auto cookie = cookiesOf (signIn);

    const auto catalogue = nlohmann::json::parse (fetch (server.url ("/products/owned/"), server.caFile(), cookie).body);
    EXPECT_EQ (catalogue["data"]["morva"]["main"][0]["PRODUCT_ID"], "77");
    EXPECT_EQ (catalogue["data"]["morva"]["main"][0]["FAMILY"], "MORVA");

    const auto list = nlohmann::json::parse (fetch (server.url ("/products/urls/3.1.1/windows/77/"), server.caFile(), cookie).body);
    // The URL list is keyed by each file's CRC32C in decimal.
    const auto fileUrl = list["urls"][std::to_string (doc["files"][0]["CRC32C"].get<uint32_t>())].get<std::string>();
    EXPECT_EQ (fetch (fileUrl, server.caFile()).body, "hello");

    std::filesystem::remove_all (dir);
}

using SharedStandinSuite = Kest::Test::StandinServerSuite;

// ctest runs every test in a process of its own, so one test checks both what the suite's
// shared server promises: each test starts with reset counters, and the server stays the same.
TEST_F (SharedStandinSuite, EachTestStartsOnTheSameServerReset)
{
    EXPECT_EQ (server().counters()["totalRequests"], 0);
    const int port = server().port();
    EXPECT_EQ (fetch (server().url ("/status/200"), server().caFile()).status, 200);
    EXPECT_EQ (server().counters()["totalRequests"], 1);

    // Calling SetUp directly stands in for the start of a next test on the same shared server.
    SetUp();
    EXPECT_EQ (server().port(), port);
    EXPECT_EQ (server().counters()["totalRequests"], 0);
}

class DemoCatalogueSuite : public Kest::Test::StandinServerSuite
{
protected:
    static void SetUpTestSuite()
    {
        StandinOptions options;
        options.fixturesDir = StandinServer::demoFixtures();
        // The shared server is started once for the suite, over the demo fixture.
        startShared (options);
    }
};

TEST_F (DemoCatalogueSuite, DemoAccountSeesEveryFamily)
{
    const auto signIn = fetch (server().url ("/login/zubit/"), server().caFile(), {}, "&username=demo%40example.com&password=demo-pass");
    const auto catalogue = nlohmann::json::parse (fetch (server().url ("/products/owned/"), server().caFile(), cookiesOf (signIn)).body);
    // The families must come back in catalogue order.
    EXPECT_EQ (catalogue["families"], nlohmann::json::array ({ "morva", "brambler", "crates", "ferrite" }));
}
