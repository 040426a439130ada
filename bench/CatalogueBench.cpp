// The catalogue parse of a 10,000-product reply beside nlohmann's bare parse of the same text,
// and the application of a 50,000-file list.
#include "bench/Bench.h"

#include "modules/Network/ServerLogin.h"
#include "modules/core/Globals.h"
#include "modules/core/JsonFile.h"
#include "products/ProductManager.h"
#include "tests/support/ScratchFolder.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

/** Reaches the manager's completions as the request queue and the message thread would. */
struct ProductManagerTestAccess
{
    // Both calls forward unchanged, so the rounds time the manager's own catalogue parse and
    // file-list apply, not a copy of them.
    static void readCatalogue (ProductManager& manager, const std::string& text) { manager.readCatalogue (text); }
    static void applyFileList (ProductManager& manager, product::Instance& record, const nlohmann::json& document)
    {
        manager.applyFileList (record, document);
    }
};

namespace
{
using json = nlohmann::json;

// Builds a reply with four families, each with a "main" and an "exp" category; product i goes to
// family i % 4, and only i < 4 are main, so 10,000 products give each family one main product and
// 2,499 expansions. For example, i = 5 goes to "brambler" as an expansion with PRODUCT_ID
// "100005".
std::string makeCatalogue (int productCount)
{
    const char* const codes[] = { "morva", "brambler", "crates", "ferrite" };
    const char* const names[] = { "Morva", "Brambler", "Crates", "Ferrite" };

    json c;
    c["families"] = json::array();
    for (int f = 0; f < 4; ++f)
    {
        c["families"].push_back (codes[f]);
        c["familyNames"][codes[f]] = names[f];
        c["categories"][codes[f]] = { "main", "exp" };
        c["data"][codes[f]]["main"] = json::array();
        c["data"][codes[f]]["exp"] = json::array();
    }

    // Each field varies on its own cycle. Every ninth product is in development, every fifth is
    // free, and every third has the all-zero payment date.
    for (int i = 0; i < productCount; ++i)
    {
        const int f = i % 4;
        const bool main = i < 4;
        json p = { { "PRODUCT_ID", std::to_string (100000 + i) },
                   { "FAMILY", names[f] },
                   { "CATEGORY", main ? "main" : "exp" },
                   { "STATUS", i % 9 == 0 ? "IN DEVELOPMENT" : "RELEASED" },
                   { "DISPLAY_NAME", "Expansion_Pack_" + std::to_string (i) },
                   { "VERSION", "1." + std::to_string (i % 7) + ".0" },
                   { "FREE", i % 5 == 0 },
                   { "LOGO", "/images/" + std::to_string (i) + "_logo_1700000000.png" },
                   { "MIN_WIN", "10.0.17763" },
                   { "ZUBIT_REQUIREMENTS", { 100000 + f } },
                   { "ZUBIT_PARENTS", json::array() },
                   { "ZUBIT_DESCRIPTION", "A collection of presets and samples for the family's synthesizer, number "
                                              + std::to_string (i) + "." },
                   { "LAST_MODIFICATION", "2024-11-02 10:15:00" },
                   { "RELEASEDATE", "2023-05-14" },
                   { "PAYMENT_DATE", i % 3 == 0 ? "0000-00-00" : "2024-03-08" } };
        c["data"][codes[f]][main ? "main" : "exp"].push_back (std::move (p));
    }
    // dump (1) indents by one space, so the text is larger than a compact dump, and the reported
    // reply size is the size of that text.
    return c.dump (1);
}

// Sizes run 1000 + (i * 7919) % 5,000,000 bytes. For example, i = 2 gives 16,838. Files are put
// 100 to a bank folder.
json makeFileList (int fileCount)
{
    json d;
    d["last_modification"] = "2024-11-02 10:15:00";
    d["files"] = json::array();
    juce::int64 total = 0;
    for (int i = 0; i < fileCount; ++i)
    {
        const auto size = 1000 + (i * 7919) % 5000000;
        total += size;
        // The CRC32C is i times 2654435761 wrapped to 32 bits (i = 2 gives 1013904226). The URL
        // map is keyed by the decimal form of that same value, so every listed file finds its
        // address.
        d["files"].push_back ({ { "NAME", "$morva$/Presets/Bank " + std::to_string (i / 100) + "/Preset " + std::to_string (i) + ".mvp" },
                                { "SIZE", size },
                                { "CRC32C", (std::uint32_t) (i * 2654435761u) },
                                { "MTIME", "2024-11-02T10:15:00Z" } });
        d["urls"][std::to_string ((std::uint32_t) (i * 2654435761u))] = "https://localhost/download/1/" + std::to_string (i);
    }
    // The total is kept in juce::int64 because 50,000 sizes of up to 5 MB each can pass 32 bits.
    d["total_length"] = total;
    return d;
}

// Members are built in declaration order, so scratch exists before the shared folder, the login
// and the settings that are placed inside it.
struct Environment
{
    Kest::Test::ScratchFolder scratch { "kest-bench-catalogue" };
    Kest::Test::ScopedEnvironment shared { "KEST_SHARED_DIR", (scratch / "shared").getFullPathName() };
    Kest::ServerLogin login { scratch / "login", "zubit", serverBase };
    Kest::JsonFile settings { scratch / "settings.json" };
};
} // namespace

KEST_BENCH (catalogue)
{
    Environment env;
    ProductManager manager (env.login, env.settings);
    manager.setUserFolder (env.scratch / "user", false);

    const auto text = makeCatalogue (10000);
    Kest::Bench::report ("catalogue", "reply size", (double) text.size() / 1e6, "MB");

    // Each round parses the same text once bare and once into records, the two alternating. The
    // processor time of the parsing thread is taken too: it hardly grows when the machine is busy.
    // The first load also writes each family's settings file (flushed to disk: it holds the
    // user's folders); the rounds measure the loads after it, as every later sign-in makes.
    ProductManagerTestAccess::readCatalogue (manager, text);
    // Writing each parse's size to a volatile keeps the bare parse from being optimised away.
    volatile size_t sink = 0;
    // The first lambda is ours and the second is the peer. reset () runs outside measure, so
    // clearing the last round's records is not counted in the catalogue time.
    const auto paired = Kest::Bench::pairedMeasures (
        9,
        [&]
        {
            manager.reset();
            return Kest::Bench::measure ([&] { ProductManagerTestAccess::readCatalogue (manager, text); });
        },
        [&] { return Kest::Bench::measure ([&] { sink = sink + json::parse (text).size(); }); });

    // Only the last round's records remain; a wrong count is printed, but the figures are still
    // reported.
    if (manager.getProductIds().size() != 10000)
        std::printf ("catalogue: expected 10000 records, got %d\n", (int) manager.getProductIds().size());

    using Kest::Bench::spreadOf;
    // The factor 1000.0 turns the measured seconds into milliseconds.
    Kest::Bench::reportSpread ("catalogue", "nlohmann bare parse (10,000 products)", spreadOf (paired.wall.peer, 1000.0), "ms");
    Kest::Bench::reportSpread ("catalogue", "catalogue parse into records (10,000 products)", spreadOf (paired.wall.ours, 1000.0), "ms");
    Kest::Bench::reportRatioSpread ("catalogue", "catalogue parse / bare parse (paired, wall)", spreadOf (paired.wall.timeRatios()), "<= 1.5");
    Kest::Bench::reportRatioSpread ("catalogue", "catalogue parse / bare parse (paired, thread CPU)", spreadOf (paired.cpu.timeRatios()),
                                    "<= 1.5");
    // Clears the records of the last round before the manager and the environment are destroyed.
    manager.reset();
}

KEST_BENCH (filelist)
{
    Environment env;
    ProductManager manager (env.login, env.settings);

    product::Instance r;
    r.id = 1;
    r.family = "Morva";
    // addProduct returns a reference to the stored record; applyFileList fills that record, and
    // its files are counted at the end.
    auto& record = manager.addProduct (r);

    // The list is parsed once, outside the rounds, so the apply rounds time only applying while
    // the peer rounds parse the dumped text.
    const auto document = makeFileList (50000);
    const auto text = document.dump();

    // Rounds alternate between applying the parsed list and parsing its text bare.
    volatile size_t sink = 0;
    // All seven applies write into the same record. The check below expects exactly 50,000 files
    // afterwards, so each apply has to replace the list rather than add to it.
    const auto paired = Kest::Bench::pairedRounds (
        7, [&] { return Kest::Bench::seconds ([&] { ProductManagerTestAccess::applyFileList (manager, record, document); }); },
        [&] { return Kest::Bench::seconds ([&] { sink = sink + json::parse (text).size(); }); });

    if (record.files.size() != 50000)
        std::printf ("filelist: expected 50000 files, got %d\n", (int) record.files.size());

    Kest::Bench::reportSpread ("filelist", "apply 50,000-file list", Kest::Bench::spreadOf (paired.ours, 1000.0), "ms");
    Kest::Bench::reportSpread ("filelist", "nlohmann bare parse of the list", Kest::Bench::spreadOf (paired.peer, 1000.0), "ms");
    // The target "-" sets no bound; the ratio is reported for reference only.
    Kest::Bench::reportRatioSpread ("filelist", "apply / bare parse (paired rounds)", Kest::Bench::spreadOf (paired.timeRatios()), "-");
}
