// Download jobs against curl --parallel --http2 fetching the same files into files, in rounds that
// alternate between the two: 2,000 x 64 KiB (each file with contents and an address of its own)
// and 8 x 256 MiB (our time includes the CRC check, the rename into place and the file times), and
// the kernel's peak resident size (VmHWM) while downloading 8 x 1 GiB from nghttpd. Each round also
// times curl fetching the same files into /dev/null: the pace of the server on one connection to
// a client that writes nothing, which no client on one connection can pass by much.
//
// The stand-in serves sign-in and the file lists; the files themselves come from nghttpd when it
// is installed, as from a download host, with the stand-in's certificate. The stand-in is a Node
// program: it is slower than either client, and Node's guard against rapid stream resets ends a
// connection after about a thousand streams in a second, because libcurl resets every stream it
// has finished with. Without nghttpd the files come from the stand-in.
#include "bench/Bench.h"
#include "bench/Nghttpd.h"

#include "modules/Network/ServerLogin.h"
#include "modules/core/Checksums.h"
#include "modules/core/Globals.h"
#include "modules/core/JsonFile.h"
#include "modules/platform/Folders.h"
#include "products/DownloadJob.h"
#include "tests/support/StandinServer.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <optional>
#include <fcntl.h>
#include <unistd.h>

namespace
{
using Kest::Bench::report;
using Kest::Bench::reportRatio;
using Kest::Bench::reportRatioSpread;
using Kest::Bench::reportSpread;

struct BenchFile
{
    juce::int64 size;
    int seed;
};

/** Where the product files come from: nghttpd serving files written here, or the stand-in's
    pattern address (nothing on disk). */
class FileOrigin
{
public:
    FileOrigin (const juce::File& folderToServe, bool tryNghttpd) : folder (folderToServe)
    {
        if (! tryNghttpd)
            return;
        folder.createDirectory();
        const auto certs = Kest::Test::StandinServer::certDir();
        if (! nghttpd.start (folder, juce::File (juce::String ((certs / "server.pem").string())),
                             juce::File (juce::String ((certs / "server-key.pem").string()))))
            folder.deleteRecursively();
    }

    bool isNghttpd() const { return nghttpd.port != 0 && nghttpd.process.isRunning(); }

    /** The address of one file, written to disk first when nghttpd serves it; its CRC-32C in `crc`. */
    std::string add (const std::string& name, const BenchFile& file, juce::uint32& crc)
    {
        if (! isNghttpd())
        {
            crc = patternCrc (file.size, file.seed);
            return "/bytes/" + std::to_string (file.size) + "?seed=" + std::to_string (file.seed);
        }

        // Every file different, so that no two share an address.
        juce::FileOutputStream out (folder.getChildFile (name));
        out.truncate();
        std::vector<uint8_t> chunk ((size_t) std::min<juce::int64> (file.size, 1 << 20));
        juce::Random random (file.seed * 7919 + 1);
        crc = 0;
        for (juce::int64 offset = 0; offset < file.size; offset += (juce::int64) chunk.size())
        {
            const auto n = (size_t) std::min<juce::int64> ((juce::int64) chunk.size(), file.size - offset);
            random.fillBitsRandomly (chunk.data(), n);
            crc = crc32cExtend (crc, chunk.data(), n);
            out.write (chunk.data(), n);
        }
        return (nghttpd.baseUrl() + "/" + name).toStdString();
    }

    ~FileOrigin() { folder.deleteRecursively(); }

private:
    static juce::uint32 patternCrc (juce::int64 size, int seed)
    {
        std::vector<uint8_t> chunk (1 << 20);
        juce::uint32 crc = 0;
        for (juce::int64 offset = 0; offset < size; offset += (juce::int64) chunk.size())
        {
            const auto n = (size_t) std::min<juce::int64> ((juce::int64) chunk.size(), size - offset);
            Kest::Test::fillPattern ((uint64_t) offset, chunk.data(), n, (uint32_t) seed);
            crc = crc32cExtend (crc, chunk.data(), n);
        }
        return crc;
    }

    juce::File folder;
    Kest::Bench::Nghttpd nghttpd;
};

bool pump (const std::function<bool()>& done, int maxMs)
{
    for (int waited = 0; waited < maxMs && ! done(); waited += 5)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    return done();
}

/** A size line of /proc/self/status ("VmRSS:", "VmHWM:"), in bytes. */
juce::int64 statusValue (const char* key)
{
    const auto status = juce::File ("/proc/self/status").loadFileAsString();
    const auto line = status.fromFirstOccurrenceOf (key, false, false).upToFirstOccurrenceOf ("\n", false, false);
    return line.trim().getLargeIntValue() * 1024;
}

/** Sets the kernel's high-water mark of the resident size back to the present size. */
bool resetPeakResident()
{
    const int fd = ::open ("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write (fd, "5", 1) == 1;
    ::close (fd);
    return ok;
}

struct Recorder : juce::ActionListener
{
    void actionListenerCallback (const juce::String& message) override { messages.add (message); }
    juce::StringArray messages;
};

/** One product per file set, its list from the stand-in, its files from the file origin. */
class Setup
{
public:
    Setup (const std::vector<std::pair<int, std::vector<BenchFile>>>& productsToServe, bool preferNghttpd)
    {
        origin = std::make_unique<FileOrigin> (scratch.getChildFile ("origin"), preferNghttpd);

        Kest::Test::FixtureWriter writer (fixtures.getFullPathName().toStdString());
        writer.addUser ("bench@example.org", "bench");
        for (const auto& [id, files] : productsToServe)
        {
            writer.addProduct ("morva", "Morva", { { "PRODUCT_ID", id } }, {});
            nlohmann::json doc, urls = nlohmann::json::object();
            doc["files"] = nlohmann::json::array();
            juce::int64 total = 0;
            for (size_t i = 0; i < files.size(); ++i)
            {
                juce::uint32 crc = 0;
                const auto name = "p" + std::to_string (id) + "f" + std::to_string (i);
                const auto url = origin->add (name, files[i], crc);
                doc["files"].push_back ({ { "NAME", "$morva$/p" + std::to_string (id) + "/f" + std::to_string (i) + ".mvs" },
                                          { "SIZE", files[i].size },
                                          { "CRC32C", crc },
                                          { "MTIME", "2024-02-03T04:05:06Z" } });
                urls[std::to_string (crc)] = url;
                total += files[i].size;
            }
            doc["total_length"] = total;
            writer.writeJson ("products/" + std::to_string (id) + ".json", doc);
            writer.writeJson ("products/" + std::to_string (id) + ".urls.json", urls);
        }
        writer.save();

        Kest::Test::StandinOptions options;
        options.fixturesDir = writer.dir();
        server = std::make_unique<Kest::Test::StandinServer> (options);
        Kest::setTrustedCaFile (juce::File (server->caFile()));
        serverBase = juce::String (server->baseUrl());

        login = std::make_unique<Kest::ServerLogin> (folder.getChildFile ("login"), "zubit", serverBase);
        std::optional<bool> signedIn;
        login->loginWithCredentials ("bench@example.org", "bench", {}, [&] (auto result) { signedIn = result.ok; });
        pump ([&] { return signedIn.has_value(); }, 30000);

        settings = std::make_unique<Kest::JsonFile> (folder.getChildFile ("settings.json"));
        manager = std::make_unique<ProductManager> (*login, *settings);
        {
            const juce::ScopedWriteLock lock (manager->pathVariablesLock);
            manager->pathVariables["$morva$"] = library;
        }
        auto& pm = *manager;
        pm.addActionListener (&actions);
        for (const auto& [id, files] : productsToServe)
        {
            product::Instance r;
            r.id = id;
            r.family = "Morva";
            r.category = "exp";
            r.name = "Bench " + juce::String (id);
            pm.addProduct (r);
        }
    }

    ~Setup()
    {
        manager->removeActionListener (&actions);
        manager.reset();
        Kest::setTrustedCaFile ({});
        scratch.deleteRecursively();
    }

    /** Seconds for one download job of the product into an empty library; -1 when it failed. */
    double download (int id)
    {
        library.deleteRecursively();
        actions.messages.clear();
        manager->getProduct (id).installState = product::InstallState::NotInstalled;
        settle();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        manager->download (id, false);
        pump ([&] { return actions.messages.contains ("flash:finished:" + juce::String (id))
                           || actions.messages.contains ("flash:failed:" + juce::String (id)); },
              600000);
        const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        return actions.messages.contains ("flash:finished:" + juce::String (id)) ? elapsed : -1;
    }

    /** Every timed run starts with nothing left to write back, so that neither client pays for
        the other's (or the set-up's) dirty pages. */
    static void settle() { ::sync(); }

    /** curl fetching the same addresses into files, 8 at a time over HTTP/2; or, without
        `toFiles`, into /dev/null: how fast the server sends over one connection to a client that
        writes nothing, the most any client on one connection can reach. */
    double curl (int id, bool toFiles = true)
    {
        library.deleteRecursively();
        library.createDirectory();
        const auto& product = manager->getProduct (id);
        juce::String config;
        int n = 0;
        // One request per listed file, as the job makes: files with the same contents share an
        // address, and each is still fetched into its own file.
        for (const auto& file : product.files)
            if (const auto url = product.fileUrls.find (file.crc); url != product.fileUrls.end())
                config << "url = \"" << url->second << "\"\noutput = \""
                       << (toFiles ? library.getChildFile ("c" + juce::String (n++)).getFullPathName() : juce::String ("/dev/null")) << "\"\n";
        const auto configFile = folder.getChildFile ("curl.cfg");
        configFile.replaceWithText (config);
        settle();
        return Kest::Bench::timeCommand ({ "curl", "-s", "--parallel", "--parallel-max", "8", "--http2", "--cacert", server->caFile(),
                                           "-K", configFile.getFullPathName().toStdString() });
    }

    juce::File scratch = Kest::Platform::privateTempFolder().getChildFile ("download-job-bench");
    juce::File fixtures = scratch.getChildFile ("fixtures");
    juce::File folder = scratch.getChildFile ("data");
    juce::File library = scratch.getChildFile ("library");
    std::unique_ptr<FileOrigin> origin;
    std::unique_ptr<Kest::Test::StandinServer> server;
    std::unique_ptr<Kest::ServerLogin> login;
    std::unique_ptr<Kest::JsonFile> settings;
    std::unique_ptr<ProductManager> manager;
    Recorder actions;
};
} // namespace

KEST_BENCH (download_job)
{
    constexpr int smallFiles = 1, bigFiles = 2;
    std::vector<BenchFile> small, big;
    // Every small file has contents of its own, so every one has an address of its own.
    for (int i = 0; i < 2000; ++i)
        small.push_back ({ 64 * 1024, 1000 + i });
    for (int i = 0; i < 8; ++i)
        big.push_back ({ 256ll * 1024 * 1024, i });

    Setup setup ({ { smallFiles, small }, { bigFiles, big } }, true);
    report ("download_job", setup.origin->isNghttpd() ? "files from: nghttpd" : "files from: stand-in (nghttpd not installed)", 0, "");
    const bool onlySmall = juce::SystemStats::getEnvironmentVariable ("KEST_BENCH_SMALL_ONLY", {}).isNotEmpty();
    const bool onlyLarge = juce::SystemStats::getEnvironmentVariable ("KEST_BENCH_LARGE_ONLY", {}).isNotEmpty();
    struct Run
    {
        int id;
        const char* what;
        int rounds;
        const char* target;
    };
    for (const auto& run : { Run { smallFiles, "2000 x 64 KiB", 9, "<= 0.9" }, Run { bigFiles, "8 x 256 MiB", 5, "<= 0.8" } })
    {
        if ((onlySmall && run.id != smallFiles) || (onlyLarge && run.id != bigFiles))
            continue;
        // The two clients alternate round by round; the ratio is taken within each round. Each
        // round also times curl reading the files into /dev/null: the server's own pace.
        std::vector<double> serverPace;
        const auto paired = Kest::Bench::pairedRounds (run.rounds, [&] { return setup.download (run.id); },
                                                       [&]
                                                       {
                                                           const auto intoFiles = setup.curl (run.id);
                                                           serverPace.push_back (setup.curl (run.id, false));
                                                           return intoFiles;
                                                       });
        const auto failed = std::count_if (paired.ours.begin(), paired.ours.end(), [] (double t) { return t < 0; });
        reportSpread ("download_job", std::string ("ours (job, CRC, rename, times): ") + run.what + (failed > 0 ? " (FAILED rounds)" : ""),
                      Kest::Bench::spreadOf (paired.ours), "s");
        reportSpread ("download_job", std::string ("curl --parallel --http2 into files: ") + run.what, Kest::Bench::spreadOf (paired.peer), "s");
        reportRatioSpread ("download_job", std::string (run.what) + ", time ours / curl (paired)", Kest::Bench::spreadOf (paired.timeRatios()),
                           run.target);
        std::vector<double> paceRatios;
        for (size_t i = 0; i < serverPace.size() && i < paired.ours.size(); ++i)
            if (serverPace[i] > 0 && paired.ours[i] > 0)
                paceRatios.push_back (paired.ours[i] / serverPace[i]);
        reportSpread ("download_job", std::string ("server's pace (curl into /dev/null): ") + run.what, Kest::Bench::spreadOf (serverPace), "s");
        reportRatioSpread ("download_job", std::string (run.what) + ", time ours / server's pace", Kest::Bench::spreadOf (paceRatios),
                           "none; 1.0 = as fast as a client that writes nothing");
    }
}

KEST_BENCH (download_job_memory)
{
    constexpr int hugeFiles = 3;
    std::vector<BenchFile> huge;
    for (int i = 0; i < 8; ++i)
        huge.push_back ({ 1024ll * 1024 * 1024, 100 + i });

    Setup setup ({ { hugeFiles, huge } }, true);
    report ("download_job_memory", setup.origin->isNghttpd() ? "files from: nghttpd" : "files from: stand-in (nghttpd not installed)", 0, "");
    // The kernel's high-water mark of the resident size, set back to what is resident now, so
    // that only the download can raise it.
    const auto before = statusValue ("VmRSS:");
    const bool reset = resetPeakResident();
    const auto seconds = setup.download (hugeFiles);
    const auto peak = statusValue ("VmHWM:");
    report ("download_job_memory", std::string ("8 x 1 GiB download time") + (seconds < 0 ? " (FAILED)" : ""), seconds, "s");
    report ("download_job_memory", "resident before", (double) before / (1024 * 1024), "MiB");
    report ("download_job_memory", reset ? "peak resident while downloading (VmHWM)" : "peak resident of the whole run (VmHWM, not reset)",
            (double) peak / (1024 * 1024), "MiB");
    // What the rows before left resident counts in the peak; the growth is the download's own.
    if (reset)
        report ("download_job_memory", "  of which grown while downloading (peak - before)", (double) (peak - before) / (1024 * 1024), "MiB");
    reportRatio ("download_job_memory", "peak resident / 256 MiB", (double) peak / (256.0 * 1024 * 1024), "< 1.0");
}
