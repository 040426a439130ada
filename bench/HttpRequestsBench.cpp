// Single HTTP(S) requests against the curl command line on the same URLs, in the same run:
// 1,000 small sequential requests and one 1 GiB body from the stand-in server.
#include "bench/Bench.h"
#include "bench/CurlCommand.h"

#include "modules/Network/CurlInputStream.h"
#include "modules/Network/CurlManager.h"
#include "modules/core/Globals.h"
#include "modules/platform/Folders.h"
#include "tests/support/StandinServer.h"

using Kest::Bench::report;
using Kest::Bench::reportRatio;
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

    const double ours = Kest::Bench::bestOf (2, [&]
    {
        for (auto& u : small)
        {
            juce::MemoryBlock block;
            Kest::readEntireBinaryStream (juce::URL::createWithoutParsing (u), block);
        }
    });
    report ("http_requests", "ours: 1000 sequential requests", ours * 1000.0, "ms");

    // One curl process for all of them (it keeps the connection open between requests)...
    const auto config = writeCurlConfig (folder, "small.cfg", small);
    const double curlOne = Kest::Bench::bestOf (2, [&]
    { Kest::Bench::timeCommand ({ "curl", "-s", "--http1.1", "--cacert", ca, "-K", config.getFullPathName().toStdString() }); });
    report ("http_requests", "curl: one process, 1000 URLs", curlOne * 1000.0, "ms");
    reportRatio ("http_requests", "1000 requests, ours / curl one process", ours / curlOne, "<= 1.0");

    // ...and one curl process per request, as a program that fetches one URL at a time would.
    juce::StringArray some;
    for (int i = 0; i < 100; ++i)
        some.add (small[i]);
    const double curlEach = 10.0 * Kest::Bench::seconds ([&]
    {
        for (auto& u : some)
            Kest::Bench::timeCommand ({ "curl", "-s", "--http1.1", "--cacert", ca, "-o", "/dev/null", u.toStdString() });
    });
    report ("http_requests", "curl: one process per request (x1000)", curlEach * 1000.0, "ms");
    reportRatio ("http_requests", "1000 requests, ours / curl per request", ours / curlEach, "<= 1.0");

    // One 1 GiB body, read through the stream and dropped.
    const juce::String big = base + "/bytes/1073741824";
    std::vector<char> buffer (128000);
    juce::int64 got = 0;
    const double oursBig = Kest::Bench::bestOf (2, [&]
    {
        Kest::CurlInputStream stream (juce::URL::createWithoutParsing (big), false);
        got = 0;
        for (int n; (n = stream.read (buffer.data(), (int) buffer.size())) > 0;)
            got += n;
    });
    const double curlBig = Kest::Bench::bestOf (2, [&]
    { Kest::Bench::timeCommand ({ "curl", "-s", "--http1.1", "--cacert", ca, "-o", "/dev/null", big.toStdString() }); });
    report ("http_requests", "ours: 1 GiB body", got == (juce::int64 (1) << 30) ? 1024.0 / oursBig : -1.0, "MiB/s");
    report ("http_requests", "curl: 1 GiB body", 1024.0 / curlBig, "MiB/s");
    reportRatio ("http_requests", "1 GiB time, ours / curl", oursBig / curlBig, "<= 1.0");
}

