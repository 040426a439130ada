/*
 * Computes CRC-32C checksums, MD5 digests and Base64 decodes. For CRC-32C, every path uses the
 * same convention: the register is inverted on entry and exit, and an empty input returns the
 * given value. The portable path uses eight lookup tables. The hardware path feeds the SSE4.2
 * crc32 instruction three parts at a time and merges the partial results with zero-byte shift
 * tables. All tables and the CPU probe are function-local statics, built once on first use.
 * crc32cExtend picks the fastest supported path on its first call. MD5 buffers input in 64-byte
 * blocks and pads in finish(); base64Decode decodes until the first character outside the
 * alphabet.
 */
#include "modules/core/Checksums.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
 #include <nmmintrin.h>
 // Gates the SSE4.2 code and the CPU probe; on other processors only the portable path is reported
 // as supported, and extendHardware forwards to extendPortable.
 #define KEST_CRC32C_X86 1
#else
 #define KEST_CRC32C_X86 0
#endif

namespace
{
using juce::uint32;
using juce::uint64;
using juce::uint8;

// The reflected form is processed least significant bit first, which is why every table step
// shifts right.
constexpr uint32 castagnoliReflected = 0x82F63B78u;

// ---------------------------------------------------------------------------------------------
// Portable tables: slice-by-8, T[0] is the ordinary byte table.

struct SliceTables
{
    uint32 t[8][256];

    // t[0][i] is the register after feeding byte i alone. Each t[k] carries t[k-1] forward by one
    // more zero byte, so t[k][b] is the contribution of byte b when k more bytes follow it.
    SliceTables()
    {
        for (uint32 i = 0; i < 256; ++i)
        {
            uint32 c = i;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 1) ? (c >> 1) ^ castagnoliReflected : c >> 1;
            t[0][i] = c;
        }
        for (uint32 i = 0; i < 256; ++i)
            for (int k = 1; k < 8; ++k)
                t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xff];
    }
};

const SliceTables& sliceTables()
{
    static const SliceTables tables;
    return tables;
}

inline uint64 load64 (const uint8* p)
{
    uint64 v;
    std::memcpy (&v, p, sizeof (v));
    return v; // little-endian hosts only, as the processors we ship for are
}

// ---------------------------------------------------------------------------------------------
// Shift tables of the three-stream path. Carrying a raw CRC register forward over n zero bytes
// is linear in the register, so it is a table lookup per 4-bit digit: eight tables of 16 entries.

constexpr size_t partLong = 5440, partMedium = 1360, partShort = 336;

struct ShiftTable
{
    uint32 digit[8][16];

    // image[bit] is the register holding only that bit, carried over zeroBytes zero bytes. Because
    // the step is linear, any register shifts to the XOR of its set bits' images. digit[k][d]
    // pre-XORs the images of 4-bit digit k, so shift() needs 8 lookups instead of 32; for example
    // digit[1][5] is image[4] ^ image[6].
    explicit ShiftTable (size_t zeroBytes)
    {
        const auto& t = sliceTables().t[0];
        uint32 image[32];
        for (int bit = 0; bit < 32; ++bit)
        {
            uint32 c = 1u << bit;
            for (size_t i = 0; i < zeroBytes; ++i)
                c = t[c & 0xff] ^ (c >> 8);
            image[bit] = c;
        }
        for (int k = 0; k < 8; ++k)
            for (uint32 d = 0; d < 16; ++d)
            {
                uint32 v = 0;
                for (int j = 0; j < 4; ++j)
                    if (d & (1u << j))
                        v ^= image[4 * k + j];
                digit[k][d] = v;
            }
    }

    uint32 shift (uint32 crc) const
    {
        uint32 v = 0;
        for (int k = 0; k < 8; ++k)
            v ^= digit[k][(crc >> (4 * k)) & 15];
        return v;
    }
};

struct ShiftTables
{
    ShiftTable longParts { partLong }, mediumParts { partMedium }, shortParts { partShort };
};

const ShiftTables& shiftTables()
{
    static const ShiftTables tables;
    return tables;
}

#if KEST_CRC32C_X86
// Three interleaved streams over parts of length `part` while at least three parts remain.
__attribute__ ((target ("sse4.2"))) inline void threeStreams (uint64& crc, const uint8*& p, size_t& size,
                                                                size_t part, const ShiftTable& table)
{
    // Each round runs three independent crc32 chains over three consecutive parts, so their
    // latencies overlap; c1 and c2 start from zero. The merge uses CRC(A‖B) = shift(CRC(A), |B|) ^
    // CRC from zero over B, so the table must be built for this same part length. q steps by 8, so
    // each part is a multiple of 8 (for example 5440 = 680 · 8). One long round consumes 16320
    // bytes.
    while (size >= 3 * part)
    {
        uint64 c0 = crc, c1 = 0, c2 = 0;
        const uint8* end = p + part;
        for (const uint8* q = p; q < end; q += 8)
        {
            c0 = _mm_crc32_u64 (c0, load64 (q));
            c1 = _mm_crc32_u64 (c1, load64 (q + part));
            c2 = _mm_crc32_u64 (c2, load64 (q + 2 * part));
        }
        uint32 merged = table.shift ((uint32) c0) ^ (uint32) c1;
        merged = table.shift (merged) ^ (uint32) c2;
        crc = merged;
        p += 3 * part;
        size -= 3 * part;
    }
}
#endif

// Each richer path needs everything the simpler one needs: folding requires SSE4.2 and PCLMUL, and
// wide folding additionally requires AVX-512F and VPCLMULQDQ.
bool detect (Kest::Crc32c::Path path)
{
#if KEST_CRC32C_X86
    using Kest::Crc32c::Path;
    __builtin_cpu_init();
    const bool crc32 = __builtin_cpu_supports ("sse4.2");
    const bool clmul = crc32 && __builtin_cpu_supports ("pclmul");
    switch (path)
    {
        case Path::portable: return true;
        case Path::hardware: return crc32;
        case Path::folding: return clmul;
        case Path::wideFolding: return clmul && __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("vpclmulqdq");
    }
    return false;
#else
    return path == Kest::Crc32c::Path::portable;
#endif
}

struct Support
{
    // isSupported indexes this array by (int) path, so the entries must stay in the numeric order
    // of the Path values.
    bool supported[4] { detect (Kest::Crc32c::Path::portable), detect (Kest::Crc32c::Path::hardware),
                        detect (Kest::Crc32c::Path::folding), detect (Kest::Crc32c::Path::wideFolding) };
};

const Support& support()
{
    static const Support s;
    return s;
}
} // namespace

namespace Kest::Crc32c
{
bool isSupported (Path path)
{
    return support().supported[(int) path];
}

Path fastestPath()
{
    // Tries the paths from the widest down; portable is the fallback, and the choice is fixed
    // after the first call.
    static const Path fastest = []
    {
        for (auto path : { Path::wideFolding, Path::folding, Path::hardware })
            if (isSupported (path))
                return path;
        return Path::portable;
    }();
    return fastest;
}

juce::uint32 (*extendFunction (Path path)) (juce::uint32, const void*, size_t)
{
    switch (path)
    {
        case Path::hardware: return &extendHardware;
        case Path::folding: return &extendFolding;
        case Path::wideFolding: return &extendWideFolding;
        case Path::portable: break;
    }
    return &extendPortable;
}

juce::uint32 extendPortable (juce::uint32 crc, const void* data, size_t size)
{
    const auto& t = sliceTables().t;
    auto p = static_cast<const uint8*> (data);
    // Inverting on entry and exit lets calls chain: extending the result for A by B gives the same
    // value as one call over A followed by B, starting from 0.
    uint32 c = ~crc;

    // Feeds single bytes until p is 8-byte aligned, so the word loop reads aligned words.
    while (size > 0 && (reinterpret_cast<uintptr_t> (p) & 7) != 0)
    {
        c = t[0][(c ^ *p++) & 0xff] ^ (c >> 8);
        --size;
    }
    while (size >= 8)
    {
        // XORing the register into the low four bytes folds it into the next input. The first byte
        // still has seven bytes after it, so it uses t[7].
        const uint64 word = load64 (p) ^ c;
        c = t[7][word & 0xff] ^ t[6][(word >> 8) & 0xff] ^ t[5][(word >> 16) & 0xff] ^ t[4][(word >> 24) & 0xff]
            ^ t[3][(word >> 32) & 0xff] ^ t[2][(word >> 40) & 0xff] ^ t[1][(word >> 48) & 0xff] ^ t[0][word >> 56];
        p += 8;
        size -= 8;
    }
    while (size-- > 0)
        c = t[0][(c ^ *p++) & 0xff] ^ (c >> 8);
    return ~c;
}

#if KEST_CRC32C_X86
__attribute__ ((target ("sse4.2"))) juce::uint32 extendHardware (juce::uint32 crc, const void* data, size_t size)
{
    const auto& tables = shiftTables();
    auto p = static_cast<const uint8*> (data);
    // The register is kept as 64 bits because _mm_crc32_u64 takes and returns 64 bits; the upper
    // half stays zero.
    uint64 c = (uint32) ~crc;

    while (size > 0 && (reinterpret_cast<uintptr_t> (p) & 7) != 0)
    {
        c = _mm_crc32_u8 ((uint32) c, *p++);
        --size;
    }

    // Parts go from largest to smallest. For example, 20000 aligned bytes: the long pass takes
    // 16320, leaving 3680; the medium pass needs 4080 and is skipped; the short pass runs three
    // rounds of 1008 bytes, leaving 656; the 16-byte loop then takes all 656.
    threeStreams (c, p, size, partLong, tables.longParts);
    threeStreams (c, p, size, partMedium, tables.mediumParts);
    threeStreams (c, p, size, partShort, tables.shortParts);

    while (size >= 16)
    {
        c = _mm_crc32_u64 (c, load64 (p));
        c = _mm_crc32_u64 (c, load64 (p + 8));
        p += 16;
        size -= 16;
    }
    while (size-- > 0)
        c = _mm_crc32_u8 ((uint32) c, *p++);
    return ~(uint32) c;
}
#else
juce::uint32 extendHardware (juce::uint32 crc, const void* data, size_t size)
{
    return extendPortable (crc, data, size);
}
#endif

// Bit-at-a-time form with no tables, computing the same value as extendPortable.
juce::uint32 extendBitwise (juce::uint32 crc, const void* data, size_t size)
{
    auto p = static_cast<const uint8*> (data);
    uint32 c = ~crc;
    for (size_t i = 0; i < size; ++i)
    {
        c ^= p[i];
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (c >> 1) ^ castagnoliReflected : c >> 1;
    }
    return ~c;
}
} // namespace Kest::Crc32c

juce::uint32 crc32cExtend (juce::uint32 crc, const void* data, size_t size)
{
    // With size 0 the data pointer is never read, so the given crc comes back unchanged.
    static const auto extend = Kest::Crc32c::extendFunction (Kest::Crc32c::fastestPath());
    return size == 0 ? crc : extend (crc, data, size);
}

juce::uint32 crc32c (const juce::MemoryBlock& block)
{
    return crc32cExtend (0, block.getData(), block.getSize());
}

// -------------------------------------------------------------------------------------------------
// MD5 (RFC 1321)

namespace
{
class Md5
{
public:
    // length counts every byte passed in, including padding that finish() feeds through here. A
    // block is transformed as soon as 64 bytes are buffered.
    void update (const uint8* data, size_t size)
    {
        length += size;
        while (size > 0)
        {
            const size_t take = std::min (size, (size_t) 64 - used);
            std::memcpy (buffer + used, data, take);
            used += take;
            data += take;
            size -= take;
            if (used == 64)
            {
                transform (buffer);
                used = 0;
            }
        }
    }

    Md5Digest finish()
    {
        // The bit count is taken before padding because the padding calls to update() grow length.
        const uint64 bits = (uint64) length * 8;
        const uint8 pad = 0x80;
        update (&pad, 1);
        const uint8 zero = 0;
        // Pads so that the 8 length bytes complete a block. For 3 input bytes: the 0x80 makes used
        // 4, 52 zeros bring it to 56, and the length fills it to 64. For 56 input bytes: the pad
        // spills into a second block.
        while (used != 56)
            update (&zero, 1);
        uint8 lengthBytes[8];
        for (int i = 0; i < 8; ++i)
            lengthBytes[i] = (uint8) (bits >> (8 * i));
        update (lengthBytes, 8);

        Md5Digest digest {};
        for (int i = 0; i < 4; ++i)
            for (int b = 0; b < 4; ++b)
                digest[(size_t) (4 * i + b)] = (uint8) (state[i] >> (8 * b));
        return digest;
    }

private:
    // The shift amounts in r are between 4 and 23, so neither shift is 32 or more.
    static uint32 rotl (uint32 x, int n) { return (x << n) | (x >> (32 - n)); }

    void transform (const uint8* block)
    {
        static constexpr uint32 k[64] = {
            0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
            0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
            0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
            0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
            0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
            0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
            0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
            0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391
        };
        static constexpr int r[64] = { 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                       5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                       4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                       6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21 };
        uint32 x[16];
        for (int i = 0; i < 16; ++i)
            x[i] = (uint32) block[4 * i] | ((uint32) block[4 * i + 1] << 8) | ((uint32) block[4 * i + 2] << 16)
                   | ((uint32) block[4 * i + 3] << 24);

        // Each of the 64 steps uses one of four mixing functions and a message-word order,
        // switching every 16 steps. The registers rotate, and the block's result is added onto
        // state.
        uint32 a = state[0], b = state[1], c = state[2], d = state[3];
        for (int i = 0; i < 64; ++i)
        {
            uint32 f;
            int g;
            if (i < 16)      { f = (b & c) | (~b & d); g = i; }
            else if (i < 32) { f = (d & b) | (~d & c); g = (5 * i + 1) % 16; }
            else if (i < 48) { f = b ^ c ^ d;          g = (3 * i + 5) % 16; }
            else             { f = c ^ (b | ~d);       g = (7 * i) % 16; }
            const uint32 next = b + rotl (a + f + k[i] + x[g], r[i]);
            a = d;
            d = c;
            c = b;
            b = next;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
    }

    uint32 state[4] = { 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476 };
    uint8 buffer[64] {};
    size_t used = 0;
    uint64 length = 0;
};
} // namespace

Md5Digest md5Digest (const juce::MemoryBlock& block)
{
    Md5 md5;
    md5.update (static_cast<const uint8*> (block.getData()), block.getSize());
    return md5.finish();
}

// A null text yields the digest of empty input.
Md5Digest md5Digest (const char* text)
{
    Md5 md5;
    if (text != nullptr)
        md5.update (reinterpret_cast<const uint8*> (text), std::strlen (text));
    return md5.finish();
}

juce::String md5ToHexString (const Md5Digest& digest)
{
    static const char hex[] = "0123456789abcdef";
    // Holds 32 hex characters for the 16 digest bytes, plus the terminator.
    char text[33];
    for (size_t i = 0; i < digest.size(); ++i)
    {
        text[2 * i] = hex[digest[i] >> 4];
        text[2 * i + 1] = hex[digest[i] & 15];
    }
    text[32] = 0;
    return juce::String (text);
}

// -------------------------------------------------------------------------------------------------
// Base64

std::string base64Decode (const std::string& text)
{
    static const auto table = []
    {
        std::array<int, 256> t {};
        t.fill (-1);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            t[(uint8) alphabet[i]] = i;
        return t;
    }();

    std::string out;
    out.reserve (text.size() * 3 / 4);
    uint32 accumulator = 0;
    // bits is the number of undelivered bits beyond one output byte. It goes -8, -2, 4 (byte out,
    // now -4), 2 (byte out, -6), 0 (byte out, -8): four characters give three bytes, and two
    // characters give one byte with four bits dropped.
    int bits = -8;
    for (const char ch : text)
    {
        const int value = table[(uint8) ch];
        // Decoding ends at the first character outside the alphabet, such as "=" padding or a line
        // break; nothing after it is read.
        if (value < 0)
            break;
        // Older bits overflow the unsigned accumulator harmlessly; only the lowest bits + 8 are
        // ever extracted.
        accumulator = (accumulator << 6) + (uint32) value;
        bits += 6;
        if (bits >= 0)
        {
            out.push_back ((char) ((accumulator >> bits) & 0xff));
            bits -= 8;
        }
    }
    return out;
}
