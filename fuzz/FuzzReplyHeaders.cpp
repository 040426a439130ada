// The header of an HTTP reply as libcurl hands it to both request paths, one line per call: the
// single requests' (kept as text, then read into name and value pairs, as the download manager
// and the sign-in's cookies read them) and the multiplexed batches'.
#include "fuzz/FuzzSupport.h"

#include "modules/Network/CurlRequest.h"
#include "modules/Network/MultiplexedCurl.h"

#include <vector>

namespace
{
CurlRequest* request = nullptr;
Kest::MultiplexedCurl* batch = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    Kest::Fuzz::prepare();
    request = new CurlRequest (juce::URL (serverBase + "/products/owned/"), false);
    batch = new Kest::MultiplexedCurl (4);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (! request->hasHandle())
        __builtin_trap();
    request->responseHeaderText.clear();
    Kest::MultiplexedCurl::Transfer transfer (*batch, juce::URL (serverBase + "/images/a_1.png"), {}, {}, nullptr);

    // Each line in a buffer of its own length, as libcurl hands it over: nothing past it may be read.
    size_t start = 0;
    while (start < size)
    {
        size_t end = start;
        while (end < size && data[end] != '\n')
            ++end;
        end = std::min (end + 1, size);
        std::vector<char> line (data + start, data + end);
        const auto length = line.size();
        if (CurlRequest::headerCallback (line.data(), 1, length, request) != length
            || Kest::MultiplexedCurl::headerCallback (line.data(), 1, length, &transfer) != length)
            __builtin_trap();
        start = end;
    }

    const auto headers = request->getResponseHeaders();
    (void) headers.getValue ("set-cookie", {});
    (void) headers.getAllKeys().contains ("content-encoding", true);
    Kest::Fuzz::endRun();
    return 0;
}
