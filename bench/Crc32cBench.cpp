// CRC-32C throughput from 4 KiB to 64 MiB (the largest well out of the processor's caches): the
// path we choose, round by round against ISA-L's crc32_iscsi, and beside them the other paths this
// processor runs and a plain one-stream crc32 loop for reference. Figures are min / median / max.
#include "bench/Bench.h"

#include "modules/core/Checksums.h"

#include <isa-l/crc.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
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
    std::string name;
    juce::uint32 (*fn) (juce::uint32, const void*, size_t);
    double bytesPerRun; // how much to hash per timed run
};

/** Seconds for one timed run: the buffer's first `size` bytes hashed, chained, often enough to
    pass bytesPerRun. */
double timeRun (const Contender& c, const std::vector<unsigned char>& buffer, size_t size)
{
    const size_t repeats = std::max<size_t> (1, (size_t) (c.bytesPerRun / (double) size));
    static volatile juce::uint32 sink = 0;
    return Kest::Bench::seconds ([&]
    {
        juce::uint32 crc = 0;
        for (size_t i = 0; i < repeats; ++i)
            crc = c.fn (crc, buffer.data(), size);
        sink = crc;
    }) / (double) repeats;
}

const char* pathName (Kest::Crc32c::Path path)
{
    switch (path)
    {
        case Kest::Crc32c::Path::portable: return "portable tables";
        case Kest::Crc32c::Path::hardware: return "three-stream crc32";
        case Kest::Crc32c::Path::folding: return "PCLMULQDQ folding";
        case Kest::Crc32c::Path::wideFolding: return "AVX-512 VPCLMULQDQ folding";
    }
    return "?";
}
} // namespace

KEST_BENCH (crc32c)
{
    using Kest::Crc32c::Path;
    const size_t sizes[] = { 4 << 10, 64 << 10, 1 << 20, 64 << 20 };
    std::vector<unsigned char> buffer (64 << 20);
    juce::Random random (1);
    for (auto& b : buffer)
        b = (unsigned char) random.nextInt (256);

    // Every path this processor runs, the one-stream loop, and ISA-L.
    const Contender ours { std::string ("ours: ") + pathName (Kest::Crc32c::fastestPath()) + " (chosen)", &crc32cExtend, 4.0e8 };
    const Contender isa { "ISA-L crc32_iscsi", &isal, 4.0e8 };
    std::vector<Contender> others;
    for (const auto path : { Path::folding, Path::hardware, Path::portable })
        if (path != Kest::Crc32c::fastestPath() && Kest::Crc32c::isSupported (path))
            others.push_back ({ pathName (path), Kest::Crc32c::extendFunction (path), path == Path::portable ? 6.0e7 : 2.0e8 });
#if defined(__x86_64__)
    if (Kest::Crc32c::isSupported (Path::hardware))
        others.push_back ({ "one-stream crc32 loop (reference)", &oneStream, 2.0e8 });
#endif

    // All must agree before their speeds mean anything.
    const auto expected = Kest::Crc32c::extendBitwise (0, buffer.data() + 3, (1 << 20) - 5);
    for (const auto* c : { &ours, &isa })
        if (c->fn (0, buffer.data() + 3, (1 << 20) - 5) != expected)
            std::printf ("crc32c: %s gives a different CRC!\n", c->name.c_str());
    for (const auto& c : others)
        if (c.fn (0, buffer.data() + 3, (1 << 20) - 5) != expected)
            std::printf ("crc32c: %s gives a different CRC!\n", c.name.c_str());

    constexpr int rounds = 11;
    for (const size_t size : sizes)
    {
        const std::string label = "crc32c " + (size >= (1 << 20) ? std::to_string (size >> 20) + " MiB" : std::to_string (size >> 10) + " KiB");
        const auto gigabytesPerSecond = [size] (std::vector<double> seconds)
        {
            for (auto& s : seconds)
                s = (double) size / s / 1e9;
            return Kest::Bench::spreadOf (seconds);
        };

        // Ours and ISA-L alternate round by round; the ratio is taken within each round.
        const auto paired = Kest::Bench::pairedRounds (rounds, [&] { return timeRun (ours, buffer, size); },
                                                       [&] { return timeRun (isa, buffer, size); });
        Kest::Bench::reportSpread (label, ours.name, gigabytesPerSecond (paired.ours), "GB/s");
        Kest::Bench::reportSpread (label, isa.name, gigabytesPerSecond (paired.peer), "GB/s");
        for (const auto& c : others)
        {
            std::vector<double> seconds;
            for (int i = 0; i < 5; ++i)
                seconds.push_back (timeRun (c, buffer, size));
            Kest::Bench::reportSpread (label, c.name, gigabytesPerSecond (seconds), "GB/s");
        }
        Kest::Bench::reportRatioSpread (label, "speed, ours / ISA-L (paired rounds)", Kest::Bench::spreadOf (paired.speedRatios()), ">= 0.8");
    }
}
