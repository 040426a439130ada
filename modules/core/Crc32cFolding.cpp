// CRC-32C by folding with the carry-less multiply (PCLMULQDQ), as processors since about 2010
// have it (beside three crc32 streams), and the same over 512-bit registers where AVX-512 with
// VPCLMULQDQ is there.
//
// The data is read as 16-byte blocks in the bit-reflected order of the CRC. Several accumulators
// each hold one block; moving a block forward by D bits is a multiplication by x^D modulo the
// polynomial, done as two 64x32-bit carry-less products (one per half of the block) and an
// exclusive or into the block D bits further on. At the end the accumulators are folded into one
// block, whose remainder the crc32 instruction takes; the last bytes go to the crc32 loop.
#include "modules/core/Checksums.h"

#include <cstring>

#if defined(__x86_64__)
 // GCC 12's AVX-512 headers start some intrinsics from a deliberately undefined register and
 // then warn about it where they are inlined.
 #pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
 #include <immintrin.h>
 #define KEST_CRC32C_FOLDING 1
#else
 #define KEST_CRC32C_FOLDING 0
#endif

namespace
{
using juce::uint32;
using juce::uint64;
using juce::uint8;

#if KEST_CRC32C_FOLDING
/** x^n modulo the Castagnoli polynomial, in the reflected form (bit i stands for x^(31 - i)). */
constexpr uint64 xPowerMod (unsigned n)
{
    uint32 v = 0x80000000u;
    for (unsigned i = 0; i < n; ++i)
        v = (v & 1) ? (v >> 1) ^ 0x82F63B78u : v >> 1;
    return v;
}

/** The pair of multipliers that moves a 16-byte block forward by `bits`: the block's first half
    (the higher powers) by x^(bits + 31), its second half by x^(bits - 33). The extra 33 make up
    for the 32-bit place of the constant and the one-bit shift of a reflected product. */
struct FoldBy
{
    uint64 first, second;
};

constexpr FoldBy foldBy (unsigned bits) { return { xPowerMod (bits + 31), xPowerMod (bits - 33) }; }

constexpr FoldBy fold16 = foldBy (128);
constexpr FoldBy fold64 = foldBy (8 * 64), fold256 = foldBy (8 * 256);
constexpr FoldBy fold32 = foldBy (8 * 32), fold48 = foldBy (8 * 48);

__attribute__ ((target ("sse4.2,pclmul"))) inline __m128i constants (FoldBy k)
{
    return _mm_set_epi64x ((long long) k.second, (long long) k.first);
}

__attribute__ ((target ("sse4.2,pclmul"))) inline __m128i fold (__m128i x, __m128i k)
{
    return _mm_xor_si128 (_mm_clmulepi64_si128 (x, k, 0x00), _mm_clmulepi64_si128 (x, k, 0x11));
}

inline uint64 load64 (const uint8* p)
{
    uint64 v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

__attribute__ ((target ("sse4.2,pclmul"))) inline __m128i load (const uint8* p)
{
    return _mm_loadu_si128 (reinterpret_cast<const __m128i*> (p));
}

/** A register's product with a multiplier of the form x^(8n - 33): the crc32 instruction over
    the product's low 8 bytes (from 0) gives the register moved forward over n bytes. */
__attribute__ ((target ("sse4.2,pclmul"))) inline __m128i shiftProduct (uint32 r, __m128i k)
{
    return _mm_clmulepi64_si128 (_mm_cvtsi32_si128 ((int) r), k, 0x00);
}

/** Folds whole 16-byte blocks into `x`, then hands its remainder and the last bytes (fewer than
    16) to the crc32 loop. `x` already holds the block before p. */
__attribute__ ((target ("sse4.2,pclmul"))) uint32 finish (__m128i x, const uint8* p, size_t size)
{
    const auto k16 = constants (fold16);
    for (; size >= 16; p += 16, size -= 16)
        x = _mm_xor_si128 (fold (x, k16), load (p));

    uint64 c = _mm_crc32_u64 (0, (uint64) _mm_cvtsi128_si64 (x));
    c = _mm_crc32_u64 (c, (uint64) _mm_extract_epi64 (x, 1));
    return Kest::Crc32c::extendHardware (~(uint32) c, p, size);
}
#endif
} // namespace

namespace Kest::Crc32c
{
#if KEST_CRC32C_FOLDING
__attribute__ ((target ("sse4.2,pclmul"))) juce::uint32 extendFolding (juce::uint32 crc, const void* data, size_t size)
{
    // On most processors the carry-less multiply and the crc32 instruction run on different
    // units, and either alone does about 8 bytes a cycle. So each block is split: its first part
    // is folded in four registers while three crc32 streams take the other three parts, all in
    // one loop. The four results are then moved to the block's end and merged.
    constexpr size_t steps = 16, foldStep = 64, streamStep = 40;
    constexpr size_t foldPart = steps * foldStep, streamPart = steps * streamStep;
    constexpr size_t block = foldPart + 3 * streamPart;
    static_assert (block == 2944, "Checksums.h names the block length");
    if (size < block)
        return extendHardware (crc, data, size);

    // Moving a register r forward over n bytes is r * x^(8n) mod P: one carry-less product with
    // x^(8n - 33), whose remainder the crc32 instruction takes (see shiftProduct).
    const auto kBlock = _mm_cvtsi64_si128 ((long long) xPowerMod (8 * block - 33));
    const auto kFold = _mm_cvtsi64_si128 ((long long) xPowerMod (8 * 3 * streamPart - 33));
    const auto kFirst = _mm_cvtsi64_si128 ((long long) xPowerMod (8 * 2 * streamPart - 33));
    const auto kSecond = _mm_cvtsi64_si128 ((long long) xPowerMod (8 * streamPart - 33));
    const auto k64 = constants (fold64), k16 = constants (fold16);

    auto p = static_cast<const uint8*> (data);
    uint32 c = ~crc;
    for (; size >= block; p += block, size -= block)
    {
        const uint8* s0 = p + foldPart;
        const uint8* s1 = s0 + streamPart;
        const uint8* s2 = s1 + streamPart;
        __m128i x0 = load (p), x1 = load (p + 16), x2 = load (p + 32), x3 = load (p + 48);
        uint64 c0 = 0, c1 = 0, c2 = 0;
        for (size_t i = 0; i < steps; ++i)
        {
            if (i > 0)
            {
                const uint8* q = p + i * foldStep;
                x0 = _mm_xor_si128 (fold (x0, k64), load (q));
                x1 = _mm_xor_si128 (fold (x1, k64), load (q + 16));
                x2 = _mm_xor_si128 (fold (x2, k64), load (q + 32));
                x3 = _mm_xor_si128 (fold (x3, k64), load (q + 48));
            }
            const size_t o = i * streamStep;
            #pragma GCC unroll 5
            for (size_t w = 0; w < streamStep; w += 8)
            {
                c0 = _mm_crc32_u64 (c0, load64 (s0 + o + w));
                c1 = _mm_crc32_u64 (c1, load64 (s1 + o + w));
                c2 = _mm_crc32_u64 (c2, load64 (s2 + o + w));
            }
        }
        __m128i folded = _mm_xor_si128 (fold (x0, k16), x1);
        folded = _mm_xor_si128 (fold (folded, k16), x2);
        folded = _mm_xor_si128 (fold (folded, k16), x3);
        uint64 cFold = _mm_crc32_u64 (0, (uint64) _mm_cvtsi128_si64 (folded));
        cFold = _mm_crc32_u64 (cFold, (uint64) _mm_extract_epi64 (folded, 1));

        // The running register moves over the whole block, each part's over the parts after it.
        auto moved = _mm_xor_si128 (shiftProduct (c, kBlock), shiftProduct ((uint32) cFold, kFold));
        moved = _mm_xor_si128 (moved, _mm_xor_si128 (shiftProduct ((uint32) c0, kFirst), shiftProduct ((uint32) c1, kSecond)));
        c = (uint32) _mm_crc32_u64 (0, (uint64) _mm_cvtsi128_si64 (moved)) ^ (uint32) c2;
    }
    return extendHardware (~c, p, size);
}

namespace
{
__attribute__ ((target ("avx512f,vpclmulqdq,sse4.2,pclmul"))) inline __m512i wideConstants (FoldBy k)
{
    return _mm512_broadcast_i32x4 (constants (k));
}

/** Folds x forward and merges it with `next` in one three-way exclusive or. */
__attribute__ ((target ("avx512f,vpclmulqdq,sse4.2,pclmul"))) inline __m512i foldInto (__m512i x, __m512i k, __m512i next)
{
    return _mm512_ternarylogic_epi64 (_mm512_clmulepi64_epi128 (x, k, 0x00), _mm512_clmulepi64_epi128 (x, k, 0x11), next, 0x96);
}
} // namespace

__attribute__ ((target ("avx512f,vpclmulqdq,sse4.2,pclmul"))) juce::uint32 extendWideFolding (juce::uint32 crc, const void* data,
                                                                                             size_t size)
{
    constexpr size_t lanes = 4, stride = 64 * lanes, prefetchDistance = 2048;
    if (size < 2 * stride)
        return extendFolding (crc, data, size);

    auto p = static_cast<const uint8*> (data);
    __m512i x[lanes];
    #pragma GCC unroll 8
    for (size_t i = 0; i < lanes; ++i)
        x[i] = _mm512_loadu_si512 (p + 64 * i);
    x[0] = _mm512_xor_si512 (x[0], _mm512_zextsi128_si512 (_mm_cvtsi32_si128 ((int) ~crc)));
    p += stride;
    size -= stride;

    const auto k256 = wideConstants (fold256);
    for (; size >= stride; p += stride, size -= stride)
    {
        // Out of the caches the loop waits on memory: ask for the lines a few rounds ahead.
        #pragma GCC unroll 8
        for (size_t i = 0; i < lanes; ++i)
            _mm_prefetch (reinterpret_cast<const char*> (p + prefetchDistance + 64 * i), _MM_HINT_T0);
        #pragma GCC unroll 8
        for (size_t i = 0; i < lanes; ++i)
            x[i] = foldInto (x[i], k256, _mm512_loadu_si512 (p + 64 * i));
    }

    const auto k64 = wideConstants (fold64);
    __m512i folded = x[0];
    #pragma GCC unroll 8
    for (size_t i = 1; i < lanes; ++i)
        folded = foldInto (folded, k64, x[i]);
    for (; size >= 64; p += 64, size -= 64)
        folded = foldInto (folded, k64, _mm512_loadu_si512 (p));

    // The four blocks of the register move forward by 48, 32 and 16 bytes onto the last one.
    const auto k = _mm512_set_epi64 (0, 0, (long long) fold16.second, (long long) fold16.first, (long long) fold32.second,
                                     (long long) fold32.first, (long long) fold48.second, (long long) fold48.first);
    const auto products = _mm512_xor_si512 (_mm512_clmulepi64_epi128 (folded, k, 0x00), _mm512_clmulepi64_epi128 (folded, k, 0x11));
    __m128i last = _mm_xor_si128 (_mm512_extracti32x4_epi32 (products, 0), _mm512_extracti32x4_epi32 (products, 1));
    last = _mm_xor_si128 (last, _mm512_extracti32x4_epi32 (products, 2));
    last = _mm_xor_si128 (last, _mm512_extracti32x4_epi32 (folded, 3));
    return finish (last, p, size);
}
#else
juce::uint32 extendFolding (juce::uint32 crc, const void* data, size_t size)
{
    return extendHardware (crc, data, size);
}

juce::uint32 extendWideFolding (juce::uint32 crc, const void* data, size_t size)
{
    return extendHardware (crc, data, size);
}
#endif
} // namespace Kest::Crc32c
