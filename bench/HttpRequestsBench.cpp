// Single HTTP(S) requests against the curl command line on the same URLs, in rounds that alternate
// between the two: 1,000 small sequential requests (curl as one process for all of them, keeping
// its connection, as we do) and one 1 GiB body from the stand-in server.
#include "bench/Bench.h"
#include "bench/CurlCommand.h"

#include "modules/Network/CurlInputStream.h"
#include "modules/Network/CurlManager.h"
#include "modules/core/Globals.h"
#include "modules/platform/Folders.h"
#include "tests/support/StandinServer.h"

using Kest::Bench::reportRatioSpread;
using Kest::Bench::reportSpread;
using Kest::Bench::writeCurlConfig;

KEST_BENCH (http_requests)
{
    // The application holds the libcurl state for its whole run; so does this benchmark.
    const auto curl = Kest::CurlManager::getInstance();
    Kest::Test::StandinServer server;
    Kest::setTrustedCaFile (juce::File (server.caFile()));
    const auto folder = Kest::Platform::privateTempFolder();
    const auto ca = server.caFile();
    const juce::String base (server.baseUrl());

    juce::StringArray small;
    for (int i = 0; i < 1000; ++i)
        small.add (base + "/bytes/100?seed=" + juce::String (i));

    // Each comparison alternates ours and curl round by round; the ratio is taken within each round.
    const auto config = writeCurlConfig (folder, "small.cfg", small);
    const auto requests = Kest::Bench::pairedRounds (
        3,
        [&]
        {
            return Kest::Bench::seconds ([&]
            {
                for (auto& u : small)
                {
                    juce::MemoryBlock block;
                    Kest::readEntireBinaryStream (juce::URL::createWithoutParsing (u), block);
                }
            });
        },
        // One curl process for all of them: it keeps the connection open between requests, as we do.
        [&] { return Kest::Bench::timeCommand ({ "curl", "-s", "--http1.1", "--cacert", ca, "-K", config.getFullPathName().toStdString() }); });
    reportSpread ("http_requests", "ours: 1000 sequential requests", Kest::Bench::spreadOf (requests.ours, 1000.0), "ms");
    reportSpread ("http_requests", "curl: one process, 1000 URLs", Kest::Bench::spreadOf (requests.peer, 1000.0), "ms");
    reportRatioSpread ("http_requests", "1000 requests, time ours / curl (paired)", Kest::Bench::spreadOf (requests.timeRatios()), "<= 1.0");

    // One 1 GiB body, read through the stream and dropped.
    const juce::String big = base + "/bytes/1073741824";
    std::vector<char> buffer (128000);
    bool complete = true;
    const auto body = Kest::Bench::pairedRounds (
        3,
        [&]
        {
            return Kest::Bench::seconds ([&]
            {
                Kest::CurlInputStream stream (juce::URL::createWithoutParsing (big), false);
                juce::int64 got = 0;
                for (int n; (n = stream.read (buffer.data(), (int) buffer.size())) > 0;)
                    got += n;
                complete = complete && got == (juce::int64 (1) << 30);
            });
        },
        [&] { return Kest::Bench::timeCommand ({ "curl", "-s", "--http1.1", "--cacert", ca, "-o", "/dev/null", big.toStdString() }); });
    const auto mibPerSecond = [] (std::vector<double> seconds)
    {
        for (auto& s : seconds)
            s = 1024.0 / s;
        return Kest::Bench::spreadOf (seconds);
    };
    reportSpread ("http_requests", complete ? "ours: 1 GiB body" : "ours: 1 GiB body (INCOMPLETE)", mibPerSecond (body.ours), "MiB/s");
    reportSpread ("http_requests", "curl: 1 GiB body", mibPerSecond (body.peer), "MiB/s");
    reportRatioSpread ("http_requests", "1 GiB, time ours / curl (paired)", Kest::Bench::spreadOf (body.timeRatios()), "<= 1.0");
}
