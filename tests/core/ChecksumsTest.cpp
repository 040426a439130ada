/*
 * Checks the CRC-32C code on the public dispatching entry and on every selectable path the running
 * processor supports. Each is compared against known answers, a bitwise reference and the portable
 * path, across split points, stage boundary lengths, alignments and chained pieces. availablePaths
 * gathers these paths as named function pointers that share one extend signature: the CRC so far
 * in, the CRC after more bytes out. Further tests pin the MD5 digest, its lowercase hex text, and
 * the base64 decoder's handling of padding, line breaks and short input.
 */
#include <gtest/gtest.h>

#include "modules/core/Checksums.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using Kest::Crc32c::extendBitwise;

// A juce::Random with a fixed seed gives the same bytes on every run, so a failure at a given
// length or split repeats.
std::vector<juce::uint8> pseudoRandomBytes (size_t size, juce::int64 seed)
{
    juce::Random random (seed);
    std::vector<juce::uint8> bytes (size);
    for (auto& b : bytes)
        b = (juce::uint8) random.nextInt (256);
    return bytes;
}

// Wraps the text's bytes without the terminating zero.
juce::MemoryBlock blockOf (const char* text) { return juce::MemoryBlock (text, std::strlen (text)); }

// The public entry point and every path it can choose from that this processor runs.
struct CrcPath
{
    std::string name;
    // Takes the CRC of the bytes before, the data and its size, and returns the CRC after them.
    // The tests below show that zero bytes return the given value unchanged, so pieces chain by
    // passing each result on.
    juce::uint32 (*extend) (juce::uint32, const void*, size_t);
};

std::vector<CrcPath> availablePaths()
{
    using Kest::Crc32c::Path;
    // The dispatching entry is tested whatever the processor supports.
    std::vector<CrcPath> paths { { "dispatch", &crc32cExtend } };
    const std::pair<Path, const char*> all[] = { { Path::portable, "portable" },
                                                 { Path::hardware, "hardware" },
                                                 { Path::folding, "folding" },
                                                 { Path::wideFolding, "wide folding" } };
    // Paths the processor cannot run are left out, so a machine without them tests fewer. The last
    // CRC test shows that portable is always supported.
    for (const auto& [path, name] : all)
        if (Kest::Crc32c::isSupported (path))
            paths.push_back ({ name, Kest::Crc32c::extendFunction (path) });
    return paths;
}
} // namespace

TEST (Crc32c, KnownVectors)
{
    // An empty block gives 0.
    EXPECT_EQ (crc32c (juce::MemoryBlock()), 0u);
    EXPECT_EQ (crc32c (blockOf ("123456789")), 0xE3069283u);
    // RFC 3720, B.4: 32 bytes of zeros, 32 bytes of 0xff, 0..31.
    juce::MemoryBlock zeros (32, true), ones (32);
    ones.fillWith (0xff);
    juce::MemoryBlock ascending (32);
    for (int i = 0; i < 32; ++i)
        ascending[i] = (char) i;
    EXPECT_EQ (crc32c (zeros), 0x8A9136AAu);
    EXPECT_EQ (crc32c (ones), 0x62A8AB43u);
    EXPECT_EQ (crc32c (ascending), 0x46DD794Eu);

    // Each path reaches the whole-block function's value when started from 0.
    for (const auto& path : availablePaths())
    {
        SCOPED_TRACE (path.name);
        EXPECT_EQ (path.extend (0, "123456789", 9), 0xE3069283u);
        EXPECT_EQ (path.extend (0, "", 0), 0u);
        // Zero bytes leave any starting value unchanged.
        EXPECT_EQ (path.extend (0x12345678u, "", 0), 0x12345678u);
    }
}

TEST (Crc32c, EverySplitPointChainsToTheWholeValue)
{
    // 3 × 16320 + 100 = 49060 bytes, which runs past three of the 16320-byte stages listed in the
    // next test.
    const auto bytes = pseudoRandomBytes (3 * 16320 + 100, 7);
    // The bitwise reference gives the expected value for every path.
    const juce::uint32 whole = extendBitwise (0, bytes.data(), bytes.size());
    for (const auto& path : availablePaths())
    {
        SCOPED_TRACE (path.name);
        ASSERT_EQ (path.extend (0, bytes.data(), bytes.size()), whole);
        // Tries every split from 0 to 49060 inclusive, so both an empty first piece and an empty
        // second piece are covered.
        for (size_t split = 0; split <= bytes.size(); ++split)
        {
            const auto first = path.extend (0, bytes.data(), split);
            // Passing the first piece's result as the start of the second must give the whole
            // buffer's value.
            ASSERT_EQ (path.extend (first, bytes.data() + split, bytes.size() - split), whole) << "split at " << split;
        }
    }
}

TEST (Crc32c, StageBoundaryLengthsAtEveryAlignment)
{
    // The lengths where the stages of the paths start or stop, and their neighbours: the
    // three-stream stages, the 16-byte steps, the 2944-byte blocks of the 128-bit folding path,
    // and the 256-byte rounds of the wide one with the 64- and 16-byte steps after them.
    const size_t lengths[] = { 0,    1,    7,    8,    15,   16,   17,   31,    63,    255,   256,   257,
                               271,  511,  512,  513,  527,  575,  767,  1007,  1008,  1009,  1023,  1024,
                               1025, 1535, 2943, 2944, 2945, 2 * 2944 + 17, 4079, 4080, 4081, 16319, 16320, 16321, 3 * 16320 + 4080 + 1008 + 15, 2 * 16320 + 4079 };
    // Two mixed lengths are 3 × 16320 + 4080 + 1008 + 15 = 54063 and 2 × 16320 + 4079 = 36719.
    // With offsets up to 63, the longest read ends at byte 54126, inside these 70000.
    const auto bytes = pseudoRandomBytes (70000, 11);
    const auto paths = availablePaths();
    for (const size_t length : lengths)
        for (size_t offset = 0; offset < 64; ++offset)
        {
            // A nonzero starting value checks that each path carries a value in, not only a start
            // from 0.
            const juce::uint32 expected = extendBitwise (0x5A5A5A5Au, bytes.data() + offset, length);
            for (const auto& path : paths)
                ASSERT_EQ (path.extend (0x5A5A5A5Au, bytes.data() + offset, length), expected)
                    << path.name << " length " << length << " offset " << offset;
        }
}

TEST (Crc32c, EveryPathAgreesOnLargeBuffers)
{
    // Odd lengths and alignments, chained in uneven pieces as a download hands them over.
    const auto bytes = pseudoRandomBytes ((1 << 20) + 64, 3);
    const auto paths = availablePaths();
    // The buffer is 1 MiB plus 64 bytes, so every length here fits at offset 13.
    for (const size_t length : { (size_t) 1 << 20, (size_t) 999983, (size_t) 65536 + 5 })
        for (const size_t offset : { 0, 1, 13 })
        {
            // The portable path is the reference here, started from all ones.
            const auto expected = Kest::Crc32c::extendPortable (~0u, bytes.data() + offset, length);
            for (const auto& path : paths)
            {
                EXPECT_EQ (path.extend (~0u, bytes.data() + offset, length), expected) << path.name << " length " << length;
                juce::uint32 chained = ~0u;
                // Pieces grow as 1, 10, 37, 118, 361 and so on, each three times the last plus
                // seven. The last piece is cut to whatever remains of the length.
                for (size_t done = 0, piece = 1; done < length; done += piece, piece = piece * 3 + 7)
                    chained = path.extend (chained, bytes.data() + offset + done, std::min (piece, length - done));
                EXPECT_EQ (chained, expected) << path.name << " chained, length " << length;
            }
        }
}

TEST (Crc32c, TheFastestSupportedPathIsChosen)
{
    using Kest::Crc32c::Path;
    EXPECT_TRUE (Kest::Crc32c::isSupported (Path::portable));
    const auto fastest = Kest::Crc32c::fastestPath();
    EXPECT_TRUE (Kest::Crc32c::isSupported (fastest));
    // Every Path value after the chosen one, up to wideFolding, must be unsupported, so the choice
    // is the last supported value in the enum's order.
    for (int faster = (int) fastest + 1; faster <= (int) Path::wideFolding; ++faster)
        EXPECT_FALSE (Kest::Crc32c::isSupported ((Path) faster)) << faster;
}

TEST (Md5, Rfc1321Vectors)
{
    struct Case
    {
        const char* input;
        const char* hex;
    };
    const Case cases[] = {
        { "", "d41d8cd98f00b204e9800998ecf8427e" },
        { "a", "0cc175b9c0f1b6a831c399e269772661" },
        { "abc", "900150983cd24fb0d6963f7d28e17f72" },
        { "message digest", "f96b697d7cb7938d525a2f31aaf161d0" },
        { "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b" },
        { "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f" },
        { "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
          "57edf4a22be3c955ac49da2e2107b67a" },
    };
    for (const auto& c : cases)
    {
        // The text overload and the block overload give the same digest.
        EXPECT_EQ (md5ToHexString (md5Digest (c.input)), c.hex) << c.input;
        EXPECT_EQ (md5ToHexString (md5Digest (blockOf (c.input))), c.hex) << c.input;
    }
}

TEST (Md5, PaddingBoundariesAndNullText)
{
    // A null text pointer hashes the same as empty input.
    EXPECT_EQ (md5Digest ((const char*) nullptr), md5Digest (juce::MemoryBlock()));
    // 55, 56 and 64 bytes straddle the length field; compare against a known digest of "a" * n.
    EXPECT_EQ (md5ToHexString (md5Digest (std::string (55, 'a').c_str())), "ef1772b6dff9a122358552954ad0df65");
    EXPECT_EQ (md5ToHexString (md5Digest (std::string (56, 'a').c_str())), "3b0c8ac703f828b04c6c197006d17218");
    EXPECT_EQ (md5ToHexString (md5Digest (std::string (64, 'a').c_str())), "014842d480b571495a4a0363793f7367");
}

TEST (Md5, HexTextKeepsLeadingZerosInLowerCase)
{
    // All sixteen bytes are zero except the first and the last.
    Md5Digest digest {};
    digest[0] = 0x0a;
    digest[15] = 0xF0;
    const auto text = md5ToHexString (digest);
    EXPECT_EQ (text.length(), 32);
    // 0x0a keeps its leading zero and 0xF0 comes out in lower case, with 30 zeros between them for
    // the untouched bytes.
    EXPECT_EQ (text, "0a0000000000000000000000000000f0");
}

TEST (Base64, Decoding)
{
    struct Case
    {
        std::string input, expected;
    };
    // Decoding stops at the first line break or padding, accepts missing padding, and drops a
    // trailing group too short to make a byte.
    const Case cases[] = {
        { "", "" },
        { "Zg==", "f" },
        { "Zg", "f" },
        { "Zm8=", "fo" },
        { "Zm9v", "foo" },
        { "Zm9vYmFy", "foobar" },
        { "Zm9v\nYmFy", "foo" },          // a line break ends the output
        { "Zm9vYg==Zm9v", "foob" },       // so does padding in the middle
        { "Zm9vYmE", "fooba" },           // unpadded like padded
        { "+/+/", "\xfb\xff\xbf" },
        { "Z", "" },                       // six bits are not a byte
    };
    for (const auto& c : cases)
        EXPECT_EQ (base64Decode (c.input), c.expected) << c.input;

    // A 256-byte block, one byte appended per loop turn, goes through JUCE's standard encoder and
    // must decode back byte for byte.
    juce::MemoryBlock binary;
    for (int i = 0; i < 256; ++i)
        binary.append (&i, 1);
    juce::MemoryOutputStream standard;
    juce::Base64::convertToBase64 (standard, binary.getData(), binary.getSize());
    const auto decoded = base64Decode (standard.toString().toStdString());
    ASSERT_EQ (decoded.size(), 256u);
    EXPECT_EQ (std::memcmp (decoded.data(), binary.getData(), 256), 0);
}
