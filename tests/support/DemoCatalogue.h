#pragma once

// What a fixture written by tools/standin-server/generate-demo.js holds:
// accounts, product ids, catalogue records, file lists and where each file's
// bytes come from, so that tests can compare what the program installed with
// what the server offered, without asking the program under test.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Kest::Test
{

namespace Demo
{
    struct Account
    {
        const char* username;
        const char* password;
        const char* catalogueFile;
    };

    inline constexpr Account demoAccount { "demo@example.com", "demo-pass", "catalogue.json" };    // every family
    inline constexpr Account freeAccount { "free@example.com", "free-pass", "catalogue-free.json" }; // free products only
    inline constexpr Account emptyAccount { "empty@example.com", "empty-pass", "catalogue-empty.json" };
    inline constexpr Account bulkAccount { "bulk@example.com", "bulk-pass", "catalogue-bulk.json" };   // extended fixture only
    inline constexpr Account familiesAccount { "families@example.com", "families-pass", "catalogue-families.json" }; // --many-families only

    /** The text of the server's reply to a wrong password. */
    inline constexpr const char* wrongPasswordMessage = "Wrong e-mail address or password.";

    // MORVA: a main product requiring its core library, and 20 expansions
    inline constexpr int morvaMain = 410001;
    inline constexpr int morvaCore = 410002;
    inline constexpr int firstMorvaExpansion = 410010;   // 410010 ... 410029
    inline constexpr int morvaFreeExpansion = 410013;     // also 410021
    inline constexpr int morvaUnderscoreName = 410017;    // "Morva <word>_Vol._2"
    inline constexpr int morvaSvgIcon = 410019;
    inline constexpr int morvaInDevelopment = 410029;
    // BRAMBLER: a main product only
    inline constexpr int bramblerMain = 420001;
    // CRATES: expansions only, 430001 ... 430006 (430003 free)
    inline constexpr int firstCrate = 430001;
    // FERRITE: a main product in development and a free expansion
    inline constexpr int ferriteMain = 440001;
    inline constexpr int ferriteKit = 440002;
    // extended fixture: the demo account's large CRATES pack (four big files
    // generated from the /bytes pattern, throttled by the fixture) and the
    // bulk account's family MYRIAD (main product, then expansions up to
    // bulkMain + 999)
    inline constexpr int largeProduct = 430101;
    inline constexpr int bulkMain = 450001;
    inline constexpr int bulkProductCount = 1000;

    /** The self-update installers (shell scripts that append a line to
        $KEST_INSTALLER_LOG); the large one (1 MiB, extended fixture only) is
        for downloads that a throttle keeps running. */
    inline constexpr const char* installer = "/installers/kest-zubit-setup.sh";
    inline constexpr const char* largeInstaller = "/installers/kest-zubit-setup-large.sh";
} // namespace Demo

/** One file of a product's file list. */
struct DemoFile
{
    std::string name;              // "$morva$/Presets/..." as listed
    int64_t size = 0;
    uint32_t crc32c = 0;
    std::string mtime;             // ISO 8601, as listed
    std::filesystem::path source;  // the served bytes; empty for a generated file
    int64_t patternSeed = -1;      // seed of the /bytes pattern of a generated file, else -1

    bool isGenerated() const { return source.empty(); }
};

class DemoCatalogue
{
public:
    /** A fixture folder, for example StandinServer::demoFixtures(). */
    explicit DemoCatalogue (std::filesystem::path fixturesDir);

    const std::filesystem::path& dir() const { return root; }

    /** A catalogue file as stored ("{{DAYS_AGO:n}}" and "{{BASE}}" not expanded). */
    nlohmann::json catalogue (const std::string& catalogueFile = Demo::demoAccount.catalogueFile) const;

    /** The families' codes ("morva", ...) in catalogue order. */
    std::vector<std::string> families (const std::string& catalogueFile = Demo::demoAccount.catalogueFile) const;

    /** Product ids of a catalogue in its order, optionally of one family code. */
    std::vector<int> productIds (const std::string& catalogueFile = Demo::demoAccount.catalogueFile,
                                 const std::string& family = {}) const;

    /** The catalogue record of a product (searched in every catalogue file of
        the fixture); throws std::out_of_range when no catalogue lists it. */
    nlohmann::json record (int id) const;

    /** "products/<id>.json": last_modification, files and total_length. */
    nlohmann::json productData (int id) const;

    /** The product's file list with the source of each file's bytes. */
    std::vector<DemoFile> files (int id) const;

    /** The fixture file behind a picture address of the catalogue ("/images/x.png"). */
    std::filesystem::path imageFile (const std::string& url) const;

    /** The bytes the server sends for a file (read, or made from the pattern). */
    std::string content (const DemoFile& file) const;

private:
    nlohmann::json readJson (const std::filesystem::path& relative) const;

    std::filesystem::path root;
};

} // namespace Kest::Test
