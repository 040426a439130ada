// CRC-32C throughput: our fast path and fallback beside a plain one-stream SSE 4.2 loop and
// ISA-L's crc32_iscsi, which shows what the hardware can do.
#include "bench/Bench.h"

#include "modules/core/Checksums.h"

#include <isa-l/crc.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
 #include <nmmintrin.h>
#endif

namespace
{
#if defined(__x86_64__)
// The straightforward loop: one crc32 instruction after another over 8-byte words.
__attribute__ ((target ("sse4.2"))) juce::uint32 oneStream (juce::uint32 crc, const void* data, size_t size)
{
    auto p = static_cast<const unsigned char*> (data);
    juce::uint64 c = (juce::uint32) ~crc;
    while (size > 0 && (reinterpret_cast<uintptr_t> (p) & 7) != 0)
    {
        c = _mm_crc32_u8 ((juce::uint32) c, *p++);
        --size;
    }
    for (; size >= 8; p += 8, size -= 8)
    {
        juce::uint64 word;
        std::memcpy (&word, p, 8);
        c = _mm_crc32_u64 (c, word);
    }
    while (size-- > 0)
        c = _mm_crc32_u8 ((juce::uint32) c, *p++);
    return ~(juce::uint32) c;
}
#endif

juce::uint32 isal (juce::uint32 crc, const void* data, size_t size)
{
    // ISA-L keeps the register as it is: invert on the way in and out for the iSCSI value.
    return ~crc32_iscsi (static_cast<unsigned char*> (const_cast<void*> (data)), (int) size, ~crc);
}

struct Contender
{
    const char* name;
    juce::uint32 (*fn) (juce::uint32, const void*, size_t);
    double bytesPerRun; // how much to hash per timed run
};

double gigabytesPerSecond (const Contender& c, const std::vector<unsigned char>& buffer, size_t size)
{
    const size_t repeats = std::max<size_t> (1, (size_t) (c.bytesPerRun / (double) size));
    volatile juce::uint32 sink = 0;
    const double best = Kest::Bench::bestOf (5, [&]
    {
        juce::uint32 crc = 0;
        for (size_t i = 0; i < repeats; ++i)
            crc = c.fn (crc, buffer.data(), size);
        sink = crc;
    });
    (void) sink;
    return (double) size * (double) repeats / best / 1e9;
}
} // namespace

KEST_BENCH (crc32c)
{
    if (! Kest::Crc32c::hasHardwareSupport())
    {
        std::printf ("crc32c: this processor has no SSE 4.2; only the fallback can run\n");
        return;
    }

    const size_t sizes[] = { 4 << 10, 1 << 20, 64 << 20 };
    std::vector<unsigned char> buffer (64 << 20);
    juce::Random random (1);
    for (auto& b : buffer)
        b = (unsigned char) random.nextInt (256);

    const Contender contenders[] = {
        { "fast path", &Kest::Crc32c::extendHardware, 1.0e9 },
        { "fallback", &Kest::Crc32c::extendPortable, 1.5e8 },
        { "one-stream SSE 4.2 loop", &oneStream, 5.0e8 },
        { "ISA-L crc32_iscsi", &isal, 1.0e9 },
    };

    // All four must agree before their speeds mean anything.
    for (const auto& c : contenders)
        if (c.fn (0, buffer.data(), 1 << 20) != Kest::Crc32c::extendBitwise (0, buffer.data(), 1 << 20))
            std::printf ("crc32c: %s gives a different CRC!\n", c.name);

    for (const size_t size : sizes)
    {
        const std::string label = size >= (1 << 20) ? std::to_string (size >> 20) + " MiB" : std::to_string (size >> 10) + " KiB";
        double figures[4] {};
        for (int i = 0; i < 4; ++i)
        {
            figures[i] = gigabytesPerSecond (contenders[i], buffer, size);
            Kest::Bench::report ("crc32c " + label, contenders[i].name, figures[i], "GB/s");
        }
        const bool targeted = size == (1 << 20);
        Kest::Bench::reportRatio ("crc32c " + label, "fast path / one-stream loop", figures[0] / figures[2], targeted ? ">= 1.8" : "-");
        Kest::Bench::reportRatio ("crc32c " + label, "fast path / fallback", figures[0] / figures[1], targeted ? ">= 10" : "-");
        Kest::Bench::reportRatio ("crc32c " + label, "fast path / ISA-L", figures[0] / figures[3], "-");
    }
}
