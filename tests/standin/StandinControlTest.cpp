// The helper's short forms for the interface tests' cases (update offers,
// faults, outages, throttles, origins, counters), checked against the
// server's real replies on the extended demo fixture, and DemoCatalogue's
// view of that fixture checked against what the server sends.

#include "tests/standin/StandinFetch.h"
#include "tests/support/DemoCatalogue.h"
#include "tests/support/StandinServer.h"

#include <chrono>
#include <string>
#include <thread>

using namespace Kest::Test;

namespace
{
// All tests of the suite share one server that starts once on the extended demo fixtures; this
// class does not undo what a test sets on it.
class ExtendedDemo : public StandinServerSuite
{
protected:
    // GoogleTest calls this once, before the suite's first test.
    static void SetUpTestSuite()
    {
        StandinOptions options;
        options.fixturesDir = StandinServer::extendedDemoFixtures();
        startShared (options);
    }

    // Requests a path on the shared server, with its CA file and an optional cookie, using fetch's
    // defaults of HTTP/2 and a 60 s timeout.
    Reply get (const std::string& path, const std::string& cookie = {}) { return fetch (server().url (path), server().caFile(), cookie); }

    // json::parse throws on a body that is not JSON, which fails the calling test.
    nlohmann::json updateReply (const std::string& os = "win")
    {
        return nlohmann::json::parse (get ("/update/3.1.1/?os=" + os + "&os-version=10.0.19045&arch=x64").body);
    }

    std::string signIn (const Demo::Account& account)
    {
        std::string user = account.username;
        // Replaces the first '@' with %40 so the form body is URL-encoded; with no '@', find
        // returns npos and replace throws std::out_of_range.
        user.replace (user.find ('@'), 1, "%40");
        return cookiesOf (fetch (server().url ("/login/zubit/"), server().caFile(), {}, "&username=" + user + "&password=" + account.password));
    }

    // Reads the same fixtures directory the server serves; server() is already running here,
    // because SetUpTestSuite runs before any test object is built.
    DemoCatalogue demo { server().fixturesDir() };
};
} // namespace

TEST_F (ExtendedDemo, UpdateOfferAndTheInstallerRepliesTheTestsNeed)
{
    // With nothing offered, both the version and the one url_<os> key for the system asked about
    // are empty strings.
    EXPECT_EQ (updateReply(), nlohmann::json ({ { "version", "" }, { "url_win", "" } })) << "the demo offers nothing";

    EXPECT_EQ (updateReply ("linux"), nlohmann::json ({ { "version", "" }, { "url_linux", "" } }));

    server().offerUpdate();
    EXPECT_EQ (updateReply()["version"], "3.2.0");
    EXPECT_EQ (updateReply()["url_win"], server().url (Demo::installer));
    EXPECT_EQ (updateReply ("linux"), nlohmann::json ({ { "version", "3.2.0" }, { "url_linux", server().url (Demo::installer) } }))
        << "each system is offered its own installer";
    // rfind with position 0 returns 0 only when the body starts with the shell-script line.
    EXPECT_EQ (get (Demo::installer).body.rfind ("#!/bin/sh\n", 0), 0u);

    // The {{HTTP_BASE}} placeholder in an offered URL is expanded to the server's plain-HTTP base.
    server().offerUpdate ("3.2.0", "{{HTTP_BASE}}/installers/kest-zubit-setup.sh");
    EXPECT_EQ (updateReply()["url_win"], server().httpBaseUrl() + Demo::installer);

    server().offerUpdate ("3.2.0", "/installers/no-such-setup.sh");
    EXPECT_EQ (get ("/installers/no-such-setup.sh").status, 404);

    // A reply set this way is returned verbatim, so the absolute path stays as given.
    server().setUpdateReply ({ { "version", "3.2.0" }, { "url_win", "/tmp/setup.sh" } });
    EXPECT_EQ (updateReply()["url_win"], "/tmp/setup.sh");

    server().offerNoUpdate();
    EXPECT_EQ (updateReply()["version"], "");

    server().setFault (Demo::installer, { { "status", 500 }, { "body", "store down" } });
    const auto failing = get (Demo::installer);
    EXPECT_EQ (failing.status, 500);
    EXPECT_EQ (failing.body, "store down");
}

TEST_F (ExtendedDemo, FaultsOnceOrAlwaysAndAnOutageThatTheCountersStillSee)
{
    // The false argument makes the fault apply once: the first request gets 503 and the next one
    // gets 200.
    server().setFault ("/version/", { { "status", 503 } }, false);
    EXPECT_EQ (fetch (server().url ("/version/"), server().caFile(), {}, "family=morva&version=5.4.2").status, 503);
    EXPECT_EQ (fetch (server().url ("/version/"), server().caFile(), {}, "family=morva&version=5.4.2").status, 200);

    const auto cookie = signIn (Demo::demoAccount);
    // While offline, requests fail at the transport, yet the server still counts them: the one
    // /logout/ with its cookie header, and the offline /products/owned/ plus the later one, which
    // makes 2.
    server().setOffline (true);
    EXPECT_NE (get ("/logout/", cookie).code, CURLE_OK);
    EXPECT_NE (get ("/products/owned/", cookie).code, CURLE_OK);
    EXPECT_EQ (server().requestCount ("/logout/"), 1);
    EXPECT_EQ (server().requests ("/logout/")[0]["headers"]["cookie"], cookie);

    server().setOffline (false);
    EXPECT_EQ (get ("/products/owned/", cookie).status, 200);
    EXPECT_EQ (server().requestCount ("/products/owned/"), 2);
    EXPECT_EQ (server().requestCount ("/never/asked"), 0);
}

TEST_F (ExtendedDemo, ThrottlesOfTheFixtureReplacedAndRestored)
{
    // the large installer (1 MiB) at 20 kB/s cannot arrive within a second on any machine
    server().setPathThrottles ({ { "/installers/*", 20000 } });
    // 1 MiB at 20000 bytes per second needs about 52 s, far longer than the 1000 ms timeout passed
    // here.
    EXPECT_EQ (fetch (server().url (Demo::largeInstaller), server().caFile(), {}, {}, true, 1000).code, CURLE_OPERATION_TIMEDOUT);

    // An empty object lifts every throttle, including the fixture's own.
    server().setPathThrottles (nlohmann::json::object());
    EXPECT_EQ (get (Demo::largeInstaller).body.size(), 1048576u);

    server().setPathThrottles ({ { "/installers/*", 20000 } });
    server().setPathThrottles (nullptr);   // the fixture's own, which leave installers alone
    EXPECT_EQ (get (Demo::largeInstaller).body.size(), 1048576u);
}

TEST_F (ExtendedDemo, OtherOriginsOfTheSameServer)
{
    EXPECT_EQ (fetch (server().alternateBaseUrl() + "/echo", server().caFile()).status, 200);
    EXPECT_EQ (server().requests ("/echo")[0]["authority"], server().alternateBaseUrl().substr (8));

    EXPECT_NE (fetch (server().httpBaseUrl() + "/echo", server().caFile()).code, CURLE_OK);

    // the server counts the failed handshake as the socket closes
    for (int i = 0; i < 200 && server().counters()["tlsErrors"] == 0; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    // The loop polls for up to 200 × 10 ms = 2 s until the counter moves, then requires exactly
    // one TLS error.
    EXPECT_EQ (server().counters()["tlsErrors"], 1);
}

TEST_F (ExtendedDemo, NamedProductsAreWhatTheirNamesSay)
{
    // Each case pairs one catalogue record with a key and the value it must hold, plus the text
    // printed when it fails.
    struct Case
    {
        const char* what;
        int id;
        const char* key;
        nlohmann::json expected;
    };

    const Case cases[] = {
        { "Morva is a main product", Demo::morvaMain, "CATEGORY", "main" },
        { "the core library is required by Morva", Demo::morvaMain, "ZUBIT_REQUIREMENTS", { Demo::morvaCore } },
        { "a free Morva expansion", Demo::morvaFreeExpansion, "FREE", true },
        { "a Morva expansion in development", Demo::morvaInDevelopment, "STATUS", "IN DEVELOPMENT" },
        { "Ferrite is in development", Demo::ferriteMain, "STATUS", "IN DEVELOPMENT" },
        { "the Ferrite kit is free", Demo::ferriteKit, "FREE", true },
        { "the large product is a crate", Demo::largeProduct, "FAMILY", "CRATES" },
        { "the bulk family's main product", Demo::bulkMain, "CATEGORY", "main" },
    };

    for (auto& c : cases)
        EXPECT_EQ (demo.record (c.id)[c.key], c.expected) << c.what;

    EXPECT_NE (demo.record (Demo::morvaUnderscoreName)["DISPLAY_NAME"].get<std::string>().find ('_'), std::string::npos);
    EXPECT_TRUE (demo.record (Demo::morvaSvgIcon)["LOGO"].get<std::string>().ends_with (".svg"));
    // Looking up an id that is not in the catalogue throws std::out_of_range.
    EXPECT_THROW (demo.record (999999), std::out_of_range);
}

TEST_F (ExtendedDemo, BulkAccountOwnsOneFamilyOfAThousandProductsWithIconsAndRealFiles)
{
    const auto ids = demo.productIds (Demo::bulkAccount.catalogueFile);
    ASSERT_EQ (ids.size(), (size_t) Demo::bulkProductCount);
    EXPECT_EQ (ids.front(), Demo::bulkMain);
    EXPECT_EQ (demo.families (Demo::bulkAccount.catalogueFile), std::vector<std::string> { "myriad" });

    const auto owned = nlohmann::json::parse (get ("/products/owned/", signIn (Demo::bulkAccount)).body);
    // Every product except one, the main product whose category is "main", is listed under the
    // "exp" category.
    EXPECT_EQ (owned["data"]["myriad"]["exp"].size(), (size_t) Demo::bulkProductCount - 1);

    for (auto& [category, records] : demo.catalogue (Demo::bulkAccount.catalogueFile)["data"]["myriad"].items())
        for (auto& record : records)
            EXPECT_TRUE (std::filesystem::exists (demo.imageFile (record["LOGO"].get<std::string>()))) << record["LOGO"];

    // Checks every 97th product; for a thousand ids that means indices 0 through 970, eleven
    // products in all.
    for (size_t i = 0; i < ids.size(); i += 97)
    {
        int64_t total = 0;
        for (auto& file : demo.files (ids[i]))
        {
            const auto bytes = demo.content (file);
            EXPECT_FALSE (file.isGenerated());
            // Each file's content must match its listed size and CRC-32C, and the sizes must add
            // up to the product's total_length.
            EXPECT_EQ ((int64_t) bytes.size(), file.size) << file.name;
            EXPECT_EQ (fixtureCrc32c (bytes.data(), bytes.size()), file.crc32c) << file.name;
            total += file.size;
        }
        EXPECT_EQ (demo.productData (ids[i])["total_length"], total);
    }
}

TEST_F (ExtendedDemo, LargeProductIsGeneratedServedAsListedAndThrottledByTheFixture)
{
    const auto files = demo.files (Demo::largeProduct);
    int generated = 0;

    for (auto& file : files)
    {
        if (! file.isGenerated())
            continue;

        ++generated;
        const auto bytes = demo.content (file);
        EXPECT_EQ (fixtureCrc32c (bytes.data(), bytes.size()), file.crc32c) << file.name;
    }

    // The large product has exactly four generated files, each with the CRC-32C it is listed with.
    EXPECT_EQ (generated, 4);

    const auto cookie = signIn (Demo::demoAccount);
    const auto list = nlohmann::json::parse (get ("/products/urls/3.1.1/windows/" + std::to_string (Demo::largeProduct) + "/", cookie).body);
    const auto& first = files.front();
    ASSERT_TRUE (first.isGenerated());
    // The URL list is keyed by each file's CRC-32C written in decimal.
    const auto address = list["urls"][std::to_string (first.crc32c)].get<std::string>();

    // The fixture's own throttle keeps this file from arriving within 1 s; the empty object below
    // lifts it so the full content can arrive.
    EXPECT_EQ (fetch (address, server().caFile(), {}, {}, true, 1000).code, CURLE_OPERATION_TIMEDOUT);

    server().setPathThrottles (nlohmann::json::object());
    EXPECT_EQ (fetch (address, server().caFile()).body, demo.content (first));
}
