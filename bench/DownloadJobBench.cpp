// Download jobs from the stand-in against curl --parallel --http2 fetching the same files into
// files, in the same run: 2,000 x 64 KiB and 8 x 256 MiB (our time includes the CRC check, the
// rename into place and the file times), and the peak memory while downloading 8 x 1 GiB.
#include "bench/Bench.h"

#include "modules/Network/ServerLogin.h"
#include "modules/core/Checksums.h"
#include "modules/core/Globals.h"
#include "modules/core/JsonFile.h"
#include "modules/platform/Folders.h"
#include "products/DownloadJob.h"
#include "tests/support/StandinServer.h"

#include <juce_events/juce_events.h>

#include <optional>

namespace
{
using Kest::Bench::report;
using Kest::Bench::reportRatio;

struct BenchFile
{
    juce::int64 size;
    int seed;
};

juce::uint32 patternCrc (juce::int64 size, int seed)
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

bool pump (const std::function<bool()>& done, int maxMs, const std::function<void()>& everyTick = {})
{
    for (int waited = 0; waited < maxMs && ! done(); waited += 5)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        if (everyTick)
            everyTick();
    }
    return done();
}

juce::int64 residentBytes()
{
    const auto status = juce::File ("/proc/self/status").loadFileAsString();
    const auto line = status.fromFirstOccurrenceOf ("VmRSS:", false, false).upToFirstOccurrenceOf ("\n", false, false);
    return line.trim().getLargeIntValue() * 1024;
}

struct Recorder : juce::ActionListener
{
    void actionListenerCallback (const juce::String& message) override { messages.add (message); }
    juce::StringArray messages;
};

/** One product per file set, served from the stand-in's pattern endpoint (nothing on its disk). */
class Setup
{
public:
    explicit Setup (const std::vector<std::pair<int, std::vector<BenchFile>>>& productsToServe)
    {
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
                const auto crc = patternCrc (files[i].size, files[i].seed);
                doc["files"].push_back ({ { "NAME", "$morva$/p" + std::to_string (id) + "/f" + std::to_string (i) + ".mvs" },
                                          { "SIZE", files[i].size },
                                          { "CRC32C", crc },
                                          { "MTIME", "2024-02-03T04:05:06Z" } });
                urls[std::to_string (crc)] = "/bytes/" + std::to_string (files[i].size) + "?seed=" + std::to_string (files[i].seed);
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
    double download (int id, const std::function<void()>& everyTick = {})
    {
        library.deleteRecursively();
        actions.messages.clear();
        manager->getProduct (id).installState = product::InstallState::NotInstalled;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        manager->download (id, false);
        pump ([&] { return actions.messages.contains ("flash:finished:" + juce::String (id))
                           || actions.messages.contains ("flash:failed:" + juce::String (id)); },
              600000, everyTick);
        const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        return actions.messages.contains ("flash:finished:" + juce::String (id)) ? elapsed : -1;
    }

    /** curl fetching the same addresses into files, 8 at a time over HTTP/2. */
    double curl (int id)
    {
        library.deleteRecursively();
        library.createDirectory();
        const auto& product = manager->getProduct (id);
        juce::String config;
        int n = 0;
        for (const auto& [crc, url] : product.fileUrls)
            config << "url = \"" << url << "\"\noutput = \"" << library.getChildFile ("c" + juce::String (n++)).getFullPathName() << "\"\n";
        const auto configFile = folder.getChildFile ("curl.cfg");
        configFile.replaceWithText (config);
        return Kest::Bench::timeCommand ({ "curl", "-s", "--parallel", "--parallel-max", "8", "--http2", "--cacert", server->caFile(),
                                           "-K", configFile.getFullPathName().toStdString() });
    }

    juce::File scratch = Kest::Platform::privateTempFolder().getChildFile ("download-job-bench");
    juce::File fixtures = scratch.getChildFile ("fixtures");
    juce::File folder = scratch.getChildFile ("data");
    juce::File library = scratch.getChildFile ("library");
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
    for (int i = 0; i < 2000; ++i)
        small.push_back ({ 64 * 1024, i % 251 });
    for (int i = 0; i < 8; ++i)
        big.push_back ({ 256ll * 1024 * 1024, i });

    Setup setup ({ { smallFiles, small }, { bigFiles, big } });
    const bool onlySmall = juce::SystemStats::getEnvironmentVariable ("KEST_BENCH_SMALL_ONLY", {}).isNotEmpty();
    for (const auto& [id, what] : { std::pair { smallFiles, "2000 x 64 KiB" }, { bigFiles, "8 x 256 MiB" } })
    {
        if (onlySmall && id != smallFiles)
            continue;
        double ours = 1e9, curl = 1e9;
        for (int round = 0; round < 2; ++round)
        {
            const auto t = setup.download (id);
            ours = t < 0 ? ours : std::min (ours, t);
            curl = std::min (curl, setup.curl (id));
        }
        report ("download_job", std::string ("ours (job, CRC, rename, times): ") + what, ours, "s");
        report ("download_job", std::string ("curl --parallel --http2 into files: ") + what, curl, "s");
        reportRatio ("download_job", std::string (what) + ", ours / curl", ours / curl, "<= 1.0");
    }
}

KEST_BENCH (download_job_memory)
{
    constexpr int hugeFiles = 3;
    std::vector<BenchFile> huge;
    for (int i = 0; i < 8; ++i)
        huge.push_back ({ 1024ll * 1024 * 1024, i });

    Setup setup ({ { hugeFiles, huge } });
    const auto before = residentBytes();
    juce::int64 peak = before;
    const auto seconds = setup.download (hugeFiles, [&] { peak = std::max (peak, residentBytes()); });
    report ("download_job_memory", "8 x 1 GiB download time", seconds, "s");
    report ("download_job_memory", "resident before", (double) before / (1024 * 1024), "MiB");
    report ("download_job_memory", "peak resident while downloading (sampled)", (double) peak / (1024 * 1024), "MiB");
    reportRatio ("download_job_memory", "peak resident / 256 MiB", (double) peak / (256.0 * 1024 * 1024), "< 1.0");
}
