// A streamed body keeps memory bounded whatever its size.
#include "tests/Network/NetworkFixture.h"

#include "modules/Network/CurlInputStream.h"
#include "modules/Network/MultiplexedCurl.h"
#include "tests/support/ScratchFolder.h"

#include <fstream>

using Kest::MultiplexedCurl;

namespace
{
/** A size line of /proc/self/status ("VmHWM:" the peak resident size, "VmRSS:" the current one), in bytes. */
juce::int64 statusBytes (const char* key)
{
    const auto status = juce::File ("/proc/self/status").loadFileAsString();
    for (auto& line : juce::StringArray::fromLines (status))
        if (line.startsWith (key))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue() * 1024;
    return -1;
}

/** Starts a new peak from the current size; false when the kernel does not allow it. */
bool resetPeakResident()
{
    std::ofstream clearRefs ("/proc/self/clear_refs");
    clearRefs << "5";
    clearRefs.close();
    return ! clearRefs.fail();
}

class StreamedBody : public Kest::Test::NetworkTest
{
};
} // namespace

TEST_F (StreamedBody, FileSinkWritesWholeBodyAfterARetry)
{
    Kest::Test::ScratchFolder scratch;
    juce::MemoryBlock expected;
    ASSERT_TRUE (Kest::readEntireBinaryStream (rawUrl ("/bytes/500000?seed=5"), expected));

    setFaults ("/bytes/500000", R"([{"disconnect": 200000}])");
    const auto target = scratch / "part.tmp";
    ASSERT_TRUE (target.replaceWithText (juce::String::repeatedString ("old", 400000)));   // longer than the body
    auto sink = std::make_shared<MultiplexedCurl::FileSink> (target);
    juce::int64 seen = 0;
    int restarts = 0;
    sink->onRestart = [&] { seen = 0; ++restarts; };
    sink->onData = [&] (const void*, size_t n) { seen += (juce::int64) n; };

    MultiplexedCurl batch (8);
    bool ok = false;
    batch.addTransfer (url ("/bytes/500000?seed=5"), [&] (MultiplexedCurl::Transfer& t) { if (t.finished) ok = t.ok; }, {}, sink);
    batch.run();

    EXPECT_TRUE (ok);
    EXPECT_EQ (restarts, 2);
    EXPECT_EQ (seen, 500000);
    EXPECT_EQ (sink->getBytesWritten(), 500000);
    EXPECT_EQ (sink->getCrc(), Kest::Test::fixtureCrc32c (expected.getData(), expected.getSize()));
    juce::MemoryBlock written;
    ASSERT_TRUE (target.loadFileAsData (written));
    EXPECT_EQ (written, expected);
}

TEST_F (StreamedBody, TwoGibibytesKeepPeakMemoryBounded)
{
    Kest::Test::ScratchFolder scratch;
    const juce::int64 size = juce::int64 (2) << 30;
    const auto target = scratch / "big.tmp";
    auto sink = std::make_shared<MultiplexedCurl::FileSink> (target);

    const bool peakReset = resetPeakResident();
    const auto before = statusBytes ("VmRSS:");

    MultiplexedCurl batch (8);
    bool ok = false;
    juce::int64 received = 0;
    batch.addTransfer (url ("/bytes/" + juce::String (size)), [&] (MultiplexedCurl::Transfer& t)
    {
        received = t.bytesReceived;
        if (t.finished)
            ok = t.ok;
    }, {}, sink);
    batch.run();

    EXPECT_TRUE (ok);
    EXPECT_EQ (received, size);
    EXPECT_EQ (target.getSize(), size);
    target.deleteFile();

    const auto peak = statusBytes ("VmHWM:");
    ASSERT_GT (peak, 0);
    // Without a fresh peak the earlier tests' peak counts too; compare the growth then.
    auto limit = juce::int64 (256) << 20;
   #if defined(__SANITIZE_ADDRESS__)
    limit += juce::int64 (256) << 20;   // AddressSanitizer keeps up to 256 MiB of freed blocks in quarantine
   #endif
    if (peakReset)
        EXPECT_LT (peak, limit) << "peak " << peak << " bytes";
    else
        EXPECT_LT (peak - before, limit) << "peak " << peak << " bytes, before " << before;
}
