// Multiplexed HTTP/2 batches against curl --parallel --http2 on the same URLs, in rounds that
// alternate between the two: 2,000 x 64 KiB and 8 x 256 MiB, from nghttpd when installed (raw
// speed), else the stand-in.
#include "bench/Bench.h"
#include "bench/CurlCommand.h"
#include "bench/Nghttpd.h"

#include "modules/Network/MultiplexedCurl.h"
#include "modules/core/Globals.h"
#include "modules/platform/Folders.h"
#include "tests/support/StandinServer.h"

#include <juce_events/juce_events.h>

namespace
{
using Kest::Bench::report;
using Kest::Bench::writeCurlConfig;

// Accepts every restart and every write and keeps nothing, so a large batch can run without its
// bytes being stored.
struct DiscardSink : Kest::MultiplexedCurl::Sink
{
    bool restart() override { return true; }
    bool write (const void*, size_t) override { return true; }
};

/** Runs one batch; false when any transfer failed. */
bool runBatch (const juce::StringArray& urls, int streams, bool discard)
{
    // `streams` is the batch's concurrency; compareBatch passes 8, the same figure it gives curl
    // as --parallel-max.
    Kest::MultiplexedCurl batch (streams);
    int failed = 0;
    for (auto& u : urls)
        batch.addTransfer (u, [&] (Kest::MultiplexedCurl::Transfer& t) { if (t.finished && ! t.ok) ++failed; }, {},
                           discard ? std::make_shared<DiscardSink>() : nullptr);
    // `failed` is read only after run returns, once every callback has had its chance to count.
    batch.run();
    return failed == 0;
}
} // namespace

namespace
{
using Kest::Bench::Nghttpd;

void compareBatch (const char* what, const juce::StringArray& urls, const std::string& ca, const juce::File& folder, bool discard)
{
    const int streams = 8;
    bool ok = true;
    // The config name is `what` with spaces and the letter x removed: "2000 x 64 KiB" gives
    // "200064KiB.cfg" and "8 x 256 MiB" gives "8256MiB.cfg", so each batch keeps its own file.
    const auto config = writeCurlConfig (folder, juce::String (what).removeCharacters (" x") + ".cfg", urls);
    // The two alternate round by round; the ratio is taken within each round.
    const auto paired = Kest::Bench::pairedRounds (
        5, [&] { return Kest::Bench::seconds ([&] { ok = runBatch (urls, streams, discard) && ok; }); },
        [&]
        {
            // curl gets the same CA file and the same stream limit as our client, and reads its
            // URLs from the config file.
            return Kest::Bench::timeCommand ({ "curl", "-s", "--parallel", "--parallel-max", std::to_string (streams), "--http2", "--cacert", ca,
                                               "-K", config.getFullPathName().toStdString() });
        });
    // The FAILED mark appears if any of our rounds had a failed transfer.
    Kest::Bench::reportSpread ("multiplexed_batches", std::string ("ours: ") + what + (ok ? "" : " (FAILED transfers)"),
                               Kest::Bench::spreadOf (paired.ours), "s");
    Kest::Bench::reportSpread ("multiplexed_batches", std::string ("curl --parallel --http2: ") + what, Kest::Bench::spreadOf (paired.peer), "s");
    Kest::Bench::reportRatioSpread ("multiplexed_batches", std::string (what) + ", time ours / curl (paired)",
                                    Kest::Bench::spreadOf (paired.timeRatios()), "<= 1.0");
}
} // namespace

KEST_BENCH (multiplexed_batches)
{
    const auto folder = Kest::Platform::privateTempFolder().getChildFile ("multiplexed-bench");
    folder.createDirectory();

    {
        // 2,000 small files, each with contents of its own.
        juce::MemoryBlock small (65536);
        // A fixed seed makes the file contents repeat from run to run. Refilling the block before
        // each file makes every file differ.
        juce::Random random (1);
        for (int i = 0; i < 2000; ++i)
        {
            random.fillBitsRandomly (small.getData(), small.getSize());
            folder.getChildFile ("small" + juce::String (i) + ".bin").replaceWithData (small.getData(), small.getSize());
        }
        juce::FileOutputStream big (folder.getChildFile ("big.bin"));
        // truncate drops any earlier contents. 256 chunks of 1 MiB of zeros then make big.bin
        // exactly 268,435,456 bytes.
        big.truncate();
        juce::MemoryBlock chunk (1 << 20, true);
        for (int i = 0; i < 256; ++i)
            big.write (chunk.getData(), chunk.getSize());
    }

    Nghttpd nghttpd;
    std::unique_ptr<Kest::Test::StandinServer> standin;
    juce::String base, smallPath, bigPath;
    std::string ca;
    if (nghttpd.start (folder))
    {
        base = nghttpd.baseUrl();
        smallPath = "/small";
        bigPath = "/big.bin";
        ca = nghttpd.cert.getFullPathName().toStdString();
        // Our client must trust the self-signed certificate, just as curl does through --cacert.
        Kest::setTrustedCaFile (nghttpd.cert);
        report ("multiplexed_batches", "server: nghttpd", 0, "");
    }
    else
    {
        standin = std::make_unique<Kest::Test::StandinServer>();
        base = juce::String (standin->baseUrl());
        smallPath = "/bytes/65536?seed=";
        // 268,435,456 bytes is the same 256 MiB as big.bin.
        bigPath = "/bytes/268435456";
        ca = standin->caFile();
        Kest::setTrustedCaFile (juce::File (standin->caFile()));
        report ("multiplexed_batches", "server: stand-in (nghttpd not installed)", 0, "");
    }

    juce::StringArray small, big;
    for (int i = 0; i < 2000; ++i)
        small.add (base + smallPath + juce::String (i) + (standin != nullptr ? "" : ".bin"));
    for (int i = 0; i < 8; ++i)
        big.add (base + bigPath + "?i=" + juce::String (i));

    compareBatch ("2000 x 64 KiB", small, ca, folder, false);
    // Only the 256 MiB batch discards its data.
    compareBatch ("8 x 256 MiB", big, ca, folder, true);
    folder.deleteRecursively();
}
