#pragma once

// Test helper around tools/standin-server/server.js: starts the stand-in
// catalogue/account server as a child process on a free loopback port, waits
// until it listens, talks to its /__control/ endpoints, and stops it again.
//
// Compile definitions (set by the build):
//   KEST_STANDIN_DIR    folder holding server.js, make-certs.sh, generate-demo.js
//   KEST_TEST_CERT_DIR  build folder for the test certificates (made on demand)
// Optional:
//   KEST_TEST_DEMO_DIR  build folder for the generated demo fixture
//                       (default: "standin-demo" beside KEST_TEST_CERT_DIR)
//   KEST_NODE_EXECUTABLE  node binary (default: "node" from PATH); the
//                       environment variable KEST_NODE overrides both.

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Kest::Test
{

struct StandinOptions
{
    /** Fixture folder to serve; empty = an empty folder of the server's own
        (the generic endpoints, /echo, /bytes, /status ... still work). */
    std::filesystem::path fixturesDir;

    /** Bytes per second for every response body, 0 = unlimited. */
    int throttleBytesPerSecond = 0;

    /** SETTINGS_MAX_CONCURRENT_STREAMS the server advertises, 0 = its default (100). */
    int maxConcurrentStreams = 0;

    /** Further command-line arguments for server.js (for example "--verbose"). */
    std::vector<std::string> extraArguments;
};

class StandinServer
{
public:
    /** Starts the server and waits until it answers; throws std::runtime_error
        (with the server's output) when it does not come up. */
    explicit StandinServer (StandinOptions options = {});

    /** Stops the server (closes its stdin, then SIGTERM, then SIGKILL) and
        removes its temporary folder. */
    ~StandinServer();

    StandinServer (const StandinServer&) = delete;
    StandinServer& operator= (const StandinServer&) = delete;

    int port() const { return serverPort; }

    /** "https://localhost:<port>": the origin to give the client under test. */
    std::string baseUrl() const;

    /** baseUrl() + path (path begins with "/"). */
    std::string url (std::string_view path) const;

    /** "https://127.0.0.1:<port>": another origin of the same server (the
        certificate names both), for settings that name a second server. The
        request log's "authority" tells which origin a request used. */
    std::string alternateBaseUrl() const;

    /** "http://localhost:<port>": an address where nothing answers in plain
        HTTP (a client that tries it shows up as a TLS error in counters()). */
    std::string httpBaseUrl() const;

    /** CA certificate the server's certificate is signed with. */
    std::string caFile() const;

    /** An unrelated CA: verification against it must fail. */
    std::string otherCaFile() const;

    std::filesystem::path fixturesDir() const { return fixtures; }

    /** Where crash uploads are stored (see uploads()). */
    std::filesystem::path uploadsDir() const { return uploads_; }

    /** Everything the server printed so far (stdout and stderr). */
    std::string output() const;

    //==============================================================================
    // Control endpoints. Each call throws std::runtime_error when the server
    // does not answer 200.

    /** Sets the per-attempt behaviours for requests to `path` (exact path
        without query, or a prefix ending in "*"). `attempts` is a JSON array
        of fault objects (null or {} = normal), or an object with "attempts"
        and "repeat". An empty array clears the path. See README.md. */
    void setFaults (const std::string& path, const nlohmann::json& attempts, bool repeat = false);

    /** Removes every fault. */
    void clearFaults();

    /** Counters since the last reset (requests per path, HTTP versions, TLS
        connections, current and peak streams overall and per connection ...). */
    nlohmann::json counters();

    /** Clears faults, counters, the request log, crash uploads, revoked sessions
        and runtime configuration. */
    void reset();

    /** Logged requests (method, path, query, httpVersion, headers, body ...),
        optionally only those for `path`. */
    nlohmann::json requests (const std::string& path = {});

    /** Crash uploads received: fields and stored files (with their paths). */
    nlohmann::json uploads();

    /** Runtime configuration: {"throttle": n}, {"update": {...}}, {"maxConcurrentStreams": n}. */
    nlohmann::json configure (const nlohmann::json& config);

    /** Makes every session issued so far invalid (requests then get 403). */
    void revokeSessions();

    //==============================================================================
    // Short forms for the cases the interface tests set up. Each lasts until
    // reset() (which every StandinServerSuite test starts with).

    /** One fault object for every request to `path` (repeat) or the next one
        only: setFault ("/version/", {{"status", 500}, {"body", "down"}}). */
    void setFault (const std::string& path, const nlohmann::json& fault, bool repeat = true);

    /** While offline, every request but the control ones is counted and
        logged, then its connection is reset: the server looks down to the
        client (an empty reply, no status). */
    void setOffline (bool offline);

    /** The server stops for `milliseconds`, as a stopped server does: its open connections are
        cut and new ones refused (control calls too), then it listens on its port again with
        its state as it was. Returns once the outage has begun. */
    void stopFor (int milliseconds);

    /** Waits until the server answers control calls again (after stopFor); false when it does
        not within `timeoutMs`. */
    bool waitUntilAnswering (int timeoutMs = 60000);

    /** Bytes per second for every reply body, 0 = unlimited. */
    void setThrottle (int bytesPerSecond);

    /** Replaces the per-path limits of reply bodies, bytes per second per
        reply, for example {{"/installers/", 20000}} with a "*" after the
        slash (every installer); {} = none; a null json = the
        fixture's own (server.json "throttles": the demo's large product). */
    void setPathThrottles (const nlohmann::json& throttles);

    /** The update check offers `version` with this installer ("/..." is made
        an https:// URL of this server; "{{HTTP_BASE}}/..." gives an http://
        one; a missing file answers 404) to every client older than it, as
        "url_win" or "url_linux" after the request's "os". */
    void offerUpdate (const std::string& version = "3.2.0",
                      const std::string& installerUrl = "/installers/kest-zubit-setup.sh");

    /** The update check offers nothing: {"version":"","url_win":""} (or "url_linux"). */
    void offerNoUpdate();

    /** The update check answers this, verbatim (a string is sent as it is):
        setUpdateReply ({{"version", "3.2.0"}, {"url_linux", "/tmp/setup.sh"}}). */
    void setUpdateReply (const nlohmann::json& reply);

    /** Requests to `path` (without query) since the last reset. */
    int requestCount (const std::string& path);

    /** Any control request: method, path below "/__control/", optional JSON body. */
    nlohmann::json control (const std::string& method, const std::string& path, const nlohmann::json* body = nullptr);

    //==============================================================================
    /** The stand-in's source folder (KEST_STANDIN_DIR). */
    static std::filesystem::path standinDir();

    /** The certificate folder (KEST_TEST_CERT_DIR), certificates created by
        make-certs.sh when missing. */
    static std::filesystem::path certDir();

    /** A small demo fixture (generate-demo.js --small), generated once per
        build folder. Treat it as read-only; copy it before changing files. */
    static std::filesystem::path demoFixtures();

    /** The small demo plus the bulk account's family of 1,000 products and the
        large, throttled product (--bulk-family --large-product); generated
        once per build folder, read-only like demoFixtures(). See DemoCatalogue. */
    static std::filesystem::path extendedDemoFixtures();

    /** Runs generate-demo.js with `arguments` into `dir` unless a run of the
        same generator with the same arguments made it already. */
    static std::filesystem::path generateDemo (const std::filesystem::path& dir, const std::vector<std::string>& arguments);

    /** Runs a program (no shell) and returns its exit code; output goes to `logFile` when given. */
    static int runProgram (const std::vector<std::string>& argv, const std::filesystem::path& logFile = {});

private:
    void start();
    void stop();
    std::string readPortFile() const;

    StandinOptions options;
    std::filesystem::path tempDir, fixtures, uploads_, portFile, logFile;
    pid_t pid = -1;
    int stdinWriteFd = -1;
    int serverPort = 0;
};

//==============================================================================
/** Base for test suites that share one server: the server starts before the
    suite's first test and stops after its last one; every test starts from a
    reset() server. A suite that wants other options hides SetUpTestSuite:

        class CatalogueTest : public Kest::Test::StandinServerSuite
        {
        protected:
            static void SetUpTestSuite()
            {
                StandinOptions options;
                options.fixturesDir = StandinServer::demoFixtures();
                startShared (options);
            }
        };
*/
class StandinServerSuite : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { startShared ({}); }
    static void TearDownTestSuite() { stopShared(); }
    void SetUp() override { server().reset(); }

    static StandinServer& server();
    static void startShared (StandinOptions options);
    static void stopShared();

private:
    static std::unique_ptr<StandinServer> shared;
};

//==============================================================================
/** Base for suites that share one server serving the demo fixture through a
    pointer of their own, `server`: it starts before the suite's first test and
    stops after its last one. `Base` is the test class it builds on. */
template <typename Base = ::testing::Test>
class DemoServerSuiteOn : public Base
{
protected:
    static void SetUpTestSuite()
    {
        StandinOptions options;
        options.fixturesDir = StandinServer::demoFixtures();
        server = new StandinServer (options);
    }

    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    static inline StandinServer* server = nullptr;
};

//==============================================================================
/** Writes a fixture folder in the layout server.js reads (README.md). */
struct FixtureFile
{
    std::string name;     // "$family$/relative/path", as in the file list
    std::string content;  // the bytes
    std::string mtime;    // ISO 8601 ("2024-05-06T07:08:09Z") or empty for none
};

class FixtureWriter
{
public:
    /** Creates `dir` (and parents). */
    explicit FixtureWriter (std::filesystem::path dir);

    const std::filesystem::path& dir() const { return root; }

    /** Writes a file below the fixture folder (parents created). */
    void writeFile (const std::string& relativePath, std::string_view bytes) const;
    void writeJson (const std::string& relativePath, const nlohmann::json& value) const;

    /** Adds an account to users.json (written by save()). `avatarPng` empty = no picture. */
    void addUser (const std::string& username, const std::string& password,
                  const std::string& firstname = {}, const std::string& fullname = {},
                  const std::string& catalogueFile = "catalogue.json", const std::string& avatarPng = {});

    /** Adds a product to catalogue.json (registering the family when new) and
        writes its product data document and its files. `record` holds the
        catalogue keys; missing PRODUCT_ID, FAMILY (= familyName), CATEGORY
        ("exp"), DISPLAY_NAME and LAST_MODIFICATION get defaults. Returns the
        product data document (files with SIZE, CRC32C, MTIME; total_length). */
    nlohmann::json addProduct (const std::string& familyCode, const std::string& familyName,
                               nlohmann::json record, const std::vector<FixtureFile>& files);

    /** The catalogue being built, for extra members ("auto-downloads" ...). */
    nlohmann::ordered_json& catalogue() { return catalogueDoc; }

    /** Writes catalogue.json and users.json. */
    void save() const;

private:
    std::filesystem::path root;
    nlohmann::ordered_json catalogueDoc;
    nlohmann::ordered_json users = nlohmann::ordered_json::array();
};

//==============================================================================
/** Byte `offset` of the deterministic pattern that "/bytes/<n>?seed=<seed>" serves. */
uint8_t patternByte (uint64_t offset, uint32_t seed = 0);

/** Fills `dest` with pattern bytes [offset, offset + size). */
void fillPattern (uint64_t offset, uint8_t* dest, size_t size, uint32_t seed = 0);

/** CRC-32C continued from `crc` (0 for a fresh start); kept here so that the
    fixtures need nothing from the code under test. */
uint32_t fixtureCrc32c (const void* data, size_t size, uint32_t crc = 0);

} // namespace Kest::Test
