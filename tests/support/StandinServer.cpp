/*
 * Runs server.js under node as a child process for tests and prepares what it needs: certificates
 * made by a shell script when absent, demo fixture folders made again only when the generator's
 * files or arguments change, and hand-built fixture folders from FixtureWriter. A StandinServer
 * starts in its constructor: it makes a temp folder, spawns node with a pipe as stdin and a log
 * file as stdout and stderr, polls for the port file, then makes one control call. stop() undoes
 * this in reverse and resets each field, so a second call does nothing. StandinServerSuite keeps
 * one server in a static pointer for a whole gtest suite, and the pattern and CRC-32C helpers
 * compute fixture bytes and checksums on the test side.
 */
#include "StandinServer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawnp, so each child inherits this process's current environment, including
// variables set just before the spawn.
extern char** environ;

#ifndef KEST_STANDIN_DIR
 #error "KEST_STANDIN_DIR must name the tools/standin-server folder"
#endif
#ifndef KEST_TEST_CERT_DIR
 #error "KEST_TEST_CERT_DIR must name the build folder for the test certificates"
#endif

namespace Kest::Test
{

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace
{
    std::string readWholeFile (const fs::path& p)
    {
        // A missing file yields an empty string rather than an error, which callers rely on:
        // generateDemo's fingerprint check treats that as "not made yet".
        std::ifstream in (p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    void writeWholeFile (const fs::path& p, std::string_view bytes)
    {
        if (p.has_parent_path())
            fs::create_directories (p.parent_path());

        std::ofstream out (p, std::ios::binary | std::ios::trunc);
        out.write (bytes.data(), (std::streamsize) bytes.size());

        // Throws only after the write, so a parent folder that cannot be created fails earlier,
        // from create_directories.
        if (! out)
            throw std::runtime_error ("cannot write " + p.string());
    }

    std::string nodeExecutable()
    {
        // KEST_NODE wins only when set and non-empty; the bare "node" fallback is resolved through
        // PATH by posix_spawnp.
        if (const char* env = std::getenv ("KEST_NODE"); env != nullptr && *env != 0)
            return env;
       #ifdef KEST_NODE_EXECUTABLE
        return KEST_NODE_EXECUTABLE;
       #else
        return "node";
       #endif
    }

    fs::path makeTempDir (const char* prefix)
    {
        // mkdtemp overwrites the six trailing X characters in place and creates the folder, so the
        // pattern is copied into a writable, NUL-terminated buffer first.
        auto pattern = (fs::temp_directory_path() / (std::string (prefix) + "XXXXXX")).string();
        std::vector<char> buf (pattern.begin(), pattern.end());
        buf.push_back (0);

        if (mkdtemp (buf.data()) == nullptr)
            throw std::runtime_error ("mkdtemp failed: " + std::string (std::strerror (errno)));

        return fs::path (buf.data());
    }

    // Holds an exclusive flock() on a lock file for its lifetime, so that
    // test processes running in parallel create shared files only once.
    struct FileLock
    {
        explicit FileLock (const fs::path& lockFile)
        {
            fs::create_directories (lockFile.parent_path());
            // O_CLOEXEC keeps spawned programs from inheriting this descriptor, which would keep
            // the lock held after this process lets go. Closing the descriptor in the destructor
            // releases the flock.
            fd = ::open (lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);

            if (fd < 0)
                throw std::runtime_error ("cannot open " + lockFile.string());

            // A wait interrupted by a signal is retried; the call blocks until no other process
            // holds the lock.
            while (flock (fd, LOCK_EX) != 0 && errno == EINTR) {}
        }

        ~FileLock()
        {
            if (fd >= 0)
                ::close (fd);
        }

        int fd = -1;
    };
} // namespace

//==============================================================================
int StandinServer::runProgram (const std::vector<std::string>& argv, const fs::path& logFile)
{
    // The pointers refer into `argv`'s strings, which outlive the spawn call. The const_cast is
    // needed only because posix_spawnp takes char* arguments.
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back (const_cast<char*> (a.c_str()));
    args.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // Stdin comes from /dev/null, so the program cannot block waiting for input from the test
    // process.
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);

    if (! logFile.empty())
    {
        // Appends rather than truncates. stderr is then duplicated from this descriptor, so both
        // streams land in the one log.
        posix_spawn_file_actions_addopen (&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);
    }

    pid_t child = -1;
    const int err = posix_spawnp (&child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy (&actions);

    if (err != 0)
        return -1;

    int status = 0;
    while (waitpid (child, &status, 0) < 0 && errno == EINTR) {}

    // A real exit code lies in 0–255, so -1 unambiguously means the program could not be spawned
    // or ended by a signal.
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

fs::path StandinServer::standinDir()
{
    return fs::path (KEST_STANDIN_DIR);
}

fs::path StandinServer::certDir()
{
    const fs::path dir (KEST_TEST_CERT_DIR);

    // All four files must exist; if any one is missing, make-certs.sh runs again for the whole
    // folder.
    auto present = [&]
    {
        for (auto* name : { "ca.pem", "server.pem", "server-key.pem", "other-ca.pem" })
            if (! fs::exists (dir / name))
                return false;
        return true;
    };

    if (! present())
    {
        fs::create_directories (dir);
        const auto log = dir / "make-certs.log";
        const int rc = runProgram ({ "sh", (standinDir() / "make-certs.sh").string(), dir.string() }, log);

        // Checked again after the run, so a script that exits 0 without writing every file still
        // counts as a failure; the message carries the script's log.
        if (rc != 0 || ! present())
            throw std::runtime_error ("make-certs.sh failed (" + std::to_string (rc) + "): " + readWholeFile (log));
    }

    return dir;
}

namespace
{
    // The generator's own files: a fixture made by another version of them is made again.
    std::string generatorFingerprint (const std::vector<std::string>& arguments)
    {
        // The CRC is chained across the four files in this fixed order. For example, a CRC of 123
        // with arguments {"--small"} gives the text "123 --small\n".
        uint32_t crc = 0;
        for (auto* file : { "generate-demo.js", "lib/image.js", "lib/crc32c.js", "lib/pattern.js" })
        {
            const auto bytes = readWholeFile (StandinServer::standinDir() / file);
            crc = fixtureCrc32c (bytes.data(), bytes.size(), crc);
        }

        std::string text = std::to_string (crc);
        for (auto& a : arguments)
            text += " " + a;
        return text + "\n";
    }

    fs::path demoFolder (const std::string& name)
    {
       #ifdef KEST_TEST_DEMO_DIR
        // The folder is placed beside the demo folder (or beside the certificate folder), so each
        // build folder keeps its own fixtures.
        return fs::path (KEST_TEST_DEMO_DIR).parent_path() / name;
       #else
        return fs::path (KEST_TEST_CERT_DIR).parent_path() / name;
       #endif
    }
} // namespace

fs::path StandinServer::generateDemo (const fs::path& dir, const std::vector<std::string>& arguments)
{
    // ".complete" is written by us after a successful run and holds the
    // generator's fingerprint; the folder only appears under its final name
    // once it is whole
    const auto fingerprint = generatorFingerprint (arguments);
    // The fingerprint always ends in "\n", so a missing ".complete" (read as "") never matches.
    const auto current = [&] { return readWholeFile (dir / ".complete") == fingerprint; };

    if (current())
        return dir;

    // Checked once without the lock for the common case, then again under it, because another
    // process may have finished the folder while this one waited.
    FileLock lock (dir.parent_path() / ("." + dir.filename().string() + ".lock"));

    if (current())
        return dir;

    const fs::path staging = dir.parent_path() / (dir.filename().string() + ".staging");
    // Clears anything left by an earlier run that failed part-way.
    fs::remove_all (staging);
    const auto log = dir.parent_path() / (dir.filename().string() + ".log");
    fs::remove (log);

    std::vector<std::string> argv { nodeExecutable(), (standinDir() / "generate-demo.js").string(), staging.string() };
    argv.insert (argv.end(), arguments.begin(), arguments.end());
    const int rc = runProgram (argv, log);

    if (rc != 0)
        throw std::runtime_error ("generate-demo.js failed (" + std::to_string (rc) + "): " + readWholeFile (log));

    // ".complete" goes into the staging folder before the rename, so the final name never shows a
    // folder without its marker. The old folder is removed first because rename does not replace a
    // non-empty directory.
    writeWholeFile (staging / ".complete", fingerprint);
    fs::remove_all (dir);
    fs::rename (staging, dir);
    return dir;
}

fs::path StandinServer::demoFixtures()
{
   #ifdef KEST_TEST_DEMO_DIR
    const fs::path dir (KEST_TEST_DEMO_DIR);
   #else
    const fs::path dir = demoFolder ("standin-demo");
   #endif
    return generateDemo (dir, { "--small" });
}

fs::path StandinServer::extendedDemoFixtures()
{
    return generateDemo (demoFolder ("standin-demo-extended"), { "--small", "--bulk-family", "--large-product" });
}

//==============================================================================
StandinServer::StandinServer (StandinOptions o)
    : options (std::move (o))
{
    // If start() throws, the destructor never runs, so start() removes its temp folder and child
    // itself on each failure path that it handles.
    start();
}

StandinServer::~StandinServer()
{
    stop();
}

std::string StandinServer::baseUrl() const
{
    // serverPort comes from the port file; it stays 0 until start() has read it.
    return "https://localhost:" + std::to_string (serverPort);
}

std::string StandinServer::url (std::string_view path) const
{
    return baseUrl() + std::string (path);
}

std::string StandinServer::alternateBaseUrl() const
{
    return "https://127.0.0.1:" + std::to_string (serverPort);
}

std::string StandinServer::httpBaseUrl() const
{
    return "http://localhost:" + std::to_string (serverPort);
}

std::string StandinServer::caFile() const
{
    // certDir() may run make-certs.sh, so this can throw the first time.
    return (certDir() / "ca.pem").string();
}

std::string StandinServer::otherCaFile() const
{
    return (certDir() / "other-ca.pem").string();
}

std::string StandinServer::output() const
{
    return readWholeFile (logFile);
}

std::string StandinServer::readPortFile() const
{
    // Only the first line counts; the result is empty while the server has not written the file
    // yet.
    std::ifstream in (portFile);
    std::string s;
    std::getline (in, s);
    return s;
}

void StandinServer::start()
{
    // Called first so that a certificate failure throws before any temp folder or child exists.
    const auto certs = certDir();

    tempDir = makeTempDir ("kest-standin-");
    portFile = tempDir / "port";
    logFile = tempDir / "server.log";
    uploads_ = tempDir / "uploads";
    // Made absolute against this process's working directory, so the path the child receives does
    // not depend on how it resolves relative paths.
    fixtures = options.fixturesDir.empty() ? tempDir / "fixtures" : fs::absolute (options.fixturesDir);
    fs::create_directories (fixtures);
    fs::create_directories (uploads_);

    // Port "0" lets the server pick any free port, which it reports through the port file polled
    // below; the server is also handed the temp folder under --remove-on-exit.
    std::vector<std::string> argv { nodeExecutable(), (standinDir() / "server.js").string(),
                                    "--fixtures", fixtures.string(),
                                    "--certs", certs.string(),
                                    "--port", "0",
                                    "--port-file", portFile.string(),
                                    "--uploads", uploads_.string(),
                                    "--remove-on-exit", tempDir.string() };

    // Zero or negative values add no option, leaving the server's own defaults.
    if (options.throttleBytesPerSecond > 0)
        argv.insert (argv.end(), { "--throttle", std::to_string (options.throttleBytesPerSecond) });

    if (options.maxConcurrentStreams > 0)
        argv.insert (argv.end(), { "--max-streams", std::to_string (options.maxConcurrentStreams) });

    argv.insert (argv.end(), options.extraArguments.begin(), options.extraArguments.end());

    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back (a.data());
    args.push_back (nullptr);

    // The server watches its stdin: when our end closes (also when this
    // process dies) it exits. Both ends are close-on-exec so that no other
    // child of the test keeps the pipe open.
    int fds[2];
    if (pipe2 (fds, O_CLOEXEC) != 0)
        throw std::runtime_error ("pipe2 failed");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // The pipe's read end becomes the child's stdin. A dup2 target does not keep close-on-exec, so
    // only descriptor 0 survives the exec; the parent then closes its copy of the read end.
    posix_spawn_file_actions_adddup2 (&actions, fds[0], 0);
    // O_TRUNC starts each server with an empty log.
    posix_spawn_file_actions_addopen (&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);

    const int err = posix_spawnp (&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    ::close (fds[0]);

    if (err != 0)
    {
        ::close (fds[1]);
        pid = -1;
        fs::remove_all (tempDir);
        // posix_spawnp returns its error number directly instead of setting errno.
        throw std::runtime_error ("cannot start " + argv[0] + ": " + std::strerror (err));
    }

    stdinWriteFd = fds[1];

    // Wait for the port file; a server that has not come up within a minute
    // (or exited) is a broken set-up, reported with its output.
    const auto deadline = std::chrono::steady_clock::now() + 60s;

    for (;;)
    {
        if (auto text = readPortFile(); ! text.empty())
        {
            serverPort = std::stoi (text);
            break;
        }

        int status = 0;
        // WNOHANG returns the pid only once the child has exited. pid is cleared before stop(), so
        // stop() neither signals nor waits on a child already reaped here.
        if (waitpid (pid, &status, WNOHANG) == pid)
        {
            pid = -1;
            // Read before stop(), because stop() deletes the temp folder that holds the log.
            const auto out = output();
            stop();
            throw std::runtime_error ("stand-in server exited during start-up:\n" + out);
        }

        if (std::chrono::steady_clock::now() > deadline)
        {
            const auto out = output();
            stop();
            throw std::runtime_error ("stand-in server did not start:\n" + out);
        }

        std::this_thread::sleep_for (20ms);
    }

    // one verified round trip: TLS set-up, CA and control endpoint work
    control ("GET", "health");
}

void StandinServer::stop()
{
    if (stdinWriteFd >= 0)
    {
        ::close (stdinWriteFd);
        stdinWriteFd = -1;
    }

    if (pid > 0)
    {
        ::kill (pid, SIGTERM);
        // Closing stdin above already asks the server to exit; SIGTERM then gets up to 5 s, polled
        // every 10 ms, before SIGKILL and a blocking wait.
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        bool gone = false;

        while (! gone && std::chrono::steady_clock::now() < deadline)
        {
            const auto r = waitpid (pid, &status, WNOHANG);
            // Any waitpid error other than EINTR (for instance, no such child) also counts as
            // gone, so the loop cannot spin until the deadline for nothing.
            gone = (r == pid) || (r < 0 && errno != EINTR);

            if (! gone)
                std::this_thread::sleep_for (10ms);
        }

        if (! gone)
        {
            ::kill (pid, SIGKILL);
            while (waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
        }

        pid = -1;
    }

    if (! tempDir.empty())
    {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all (tempDir, ec);
        tempDir.clear();
    }
}

//==============================================================================
std::unique_ptr<StandinServer> StandinServerSuite::shared;

StandinServer& StandinServerSuite::server()
{
    // shared stays null when startShared threw, so each test of that suite fails here with this
    // message.
    if (shared == nullptr)
        throw std::runtime_error ("the suite's stand-in server did not start");

    return *shared;
}

void StandinServerSuite::startShared (StandinOptions options)
{
    // The old server is stopped before a new one starts, so two servers never run at once.
    shared.reset();
    shared = std::make_unique<StandinServer> (std::move (options));
}

void StandinServerSuite::stopShared()
{
    shared.reset();
}

//==============================================================================
FixtureWriter::FixtureWriter (fs::path dir)
    : root (std::move (dir))
{
    fs::create_directories (root);
    catalogueDoc["families"] = nlohmann::ordered_json::array();
    catalogueDoc["familyNames"] = nlohmann::ordered_json::object();
    catalogueDoc["categories"] = nlohmann::ordered_json::object();
    catalogueDoc["data"] = nlohmann::ordered_json::object();
}

void FixtureWriter::writeFile (const std::string& relativePath, std::string_view bytes) const
{
    const fs::path rel (relativePath);

    // Rejects absolute paths and any path that, once normalised, begins with "..": "a/../../x"
    // becomes "../x" and is refused, and so is a name such as "..x".
    if (rel.is_absolute() || rel.lexically_normal().string().rfind ("..", 0) == 0)
        throw std::invalid_argument ("fixture path leaves the folder: " + relativePath);

    writeWholeFile (root / rel, bytes);
}

void FixtureWriter::writeJson (const std::string& relativePath, const nlohmann::json& value) const
{
    writeFile (relativePath, value.dump (2) + "\n");
}

void FixtureWriter::addUser (const std::string& username, const std::string& password,
                             const std::string& firstname, const std::string& fullname,
                             const std::string& catalogueFile, const std::string& avatarPng)
{
    nlohmann::ordered_json user;
    user["username"] = username;
    user["password"] = password;
    user["catalogue"] = catalogueFile;

    if (! firstname.empty())
        user["firstname"] = firstname;

    if (! fullname.empty())
        user["fullname"] = fullname;

    if (! avatarPng.empty())
    {
        // Numbered by the count of users added so far, so the first user gets avatars/user0.png
        // and the second avatars/user1.png.
        const auto rel = "avatars/user" + std::to_string (users.size()) + ".png";
        writeFile (rel, avatarPng);
        user["avatar"] = rel;
    }

    users.push_back (std::move (user));
}

nlohmann::json FixtureWriter::addProduct (const std::string& familyCode, const std::string& familyName,
                                          nlohmann::json record, const std::vector<FixtureFile>& files)
{
    if (! record.contains ("PRODUCT_ID"))
        throw std::invalid_argument ("addProduct needs a PRODUCT_ID");

    // PRODUCT_ID may be a string or an integer. For "0042", DISPLAY_NAME keeps "0042" but the file
    // paths use 42; std::stoll throws for a string that does not start with a number.
    const auto idText = record["PRODUCT_ID"].is_string() ? record["PRODUCT_ID"].get<std::string>()
                                                         : std::to_string (record["PRODUCT_ID"].get<long long>());
    const auto id = std::stoll (idText);

    auto setDefault = [&] (const char* key, nlohmann::json value)
    {
        if (! record.contains (key))
            record[key] = std::move (value);
    };

    setDefault ("FAMILY", familyName);
    setDefault ("CATEGORY", "exp");
    setDefault ("DISPLAY_NAME", familyName + " " + idText);
    setDefault ("LAST_MODIFICATION", "2024-01-01 00:00:00");

    // key order as the catalogue server writes it
    static const char* order[] = { "PRODUCT_ID", "FAMILY", "CATEGORY", "STATUS", "DISPLAY_NAME", "VERSION", "FREE",
                                   "LOGO", "MIN_WIN", "ZUBIT_REQUIREMENTS", "ZUBIT_PARENTS", "ZUBIT_LOGO",
                                   "ZUBIT_SCREENSHOT", "ZUBIT_DESCRIPTION", "LAST_MODIFICATION", "RELEASEDATE",
                                   "PAYMENT_DATE" };
    // The listed keys come first, in list order. The remaining keys follow in nlohmann::json's own
    // order, which is sorted by key, not the caller's order.
    nlohmann::ordered_json ordered;
    for (auto* key : order)
        if (record.contains (key))
            ordered[key] = record[key];
    for (auto& [key, value] : record.items())
        if (! ordered.contains (key))
            ordered[key] = value;

    // CATEGORY must be a JSON string; get<std::string> throws otherwise.
    const auto category = record["CATEGORY"].get<std::string>();

    // A family is registered only on first sight; a later familyName for the same code changes
    // only the default FAMILY of that record.
    if (! catalogueDoc["familyNames"].contains (familyCode))
    {
        catalogueDoc["families"].push_back (familyCode);
        catalogueDoc["familyNames"][familyCode] = familyName;
        catalogueDoc["categories"][familyCode] = nlohmann::ordered_json::array();
        catalogueDoc["data"][familyCode] = nlohmann::ordered_json::object();
    }

    auto& categories = catalogueDoc["categories"][familyCode];
    // Categories stay unique, in order of first appearance.
    if (std::find (categories.begin(), categories.end(), category) == categories.end())
        categories.push_back (category);

    catalogueDoc["data"][familyCode][category].push_back (ordered);

    nlohmann::ordered_json doc;
    doc["last_modification"] = record["LAST_MODIFICATION"];
    doc["files"] = nlohmann::ordered_json::array();
    long long total = 0;

    for (auto& f : files)
    {
        nlohmann::ordered_json entry;
        entry["NAME"] = f.name;
        entry["SIZE"] = (long long) f.content.size();
        entry["CRC32C"] = fixtureCrc32c (f.content.data(), f.content.size());
        if (! f.mtime.empty())
            entry["MTIME"] = f.mtime;
        doc["files"].push_back (entry);
        total += (long long) f.content.size();

        std::string rel = f.name;
        // "$fam$/a/b.bin" is stored as files/<id>/fam/a/b.bin. A name with no closing '$' is used
        // as it stands.
        if (rel.size() > 1 && rel[0] == '$')
            if (auto end = rel.find ('$', 1); end != std::string::npos)
                rel = rel.substr (1, end - 1) + rel.substr (end + 1);

        writeFile ("files/" + std::to_string (id) + "/" + rel, f.content);
    }

    doc["total_length"] = total;
    writeFile ("products/" + std::to_string (id) + ".json", doc.dump (2) + "\n");
    // The dump and parse turn the ordered document into plain json, so the returned object's keys
    // come back sorted.
    return nlohmann::json::parse (doc.dump());
}

void FixtureWriter::save() const
{
    writeFile ("users.json", users.dump (2) + "\n");
    writeFile ("catalogue.json", catalogueDoc.dump (2) + "\n");
}

//==============================================================================
uint8_t patternByte (uint64_t offset, uint32_t seed)
{
    // Worked example: offset 0x10002 with seed 0 gives j = 2 and k = 1, so the byte is (62 ^ 0 ^
    // 84) & 0xff = 106.
    const uint32_t j = (uint32_t) (offset & 0xffffu);
    const uint32_t k = (uint32_t) (((offset >> 16) + seed) % 251u);
    return (uint8_t) (((j * 31u) ^ (j >> 8) ^ (k * 73u + 11u)) & 0xffu);
}

void fillPattern (uint64_t offset, uint8_t* dest, size_t size, uint32_t seed)
{
    for (size_t i = 0; i < size; ++i)
        dest[i] = patternByte (offset + i, seed);
}

uint32_t fixtureCrc32c (const void* data, size_t size, uint32_t crc)
{
    // The table is built once, on the first call; the 256 entries are the usual table-driven,
    // bit-reflected CRC form.
    static const auto table = []
    {
        std::array<uint32_t, 256> t {};
        for (uint32_t n = 0; n < 256; ++n)
        {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
            t[n] = c;
        }
        return t;
    }();

    // The value is inverted on entry and on exit, so passing a previous result as `crc` continues
    // the same checksum over the next block.
    uint32_t c = ~crc;
    const auto* p = static_cast<const uint8_t*> (data);

    for (size_t i = 0; i < size; ++i)
        c = table[(c ^ p[i]) & 0xffu] ^ (c >> 8);

    return ~c;
}

} // namespace Kest::Test
