/*
 * Builds, in memory, a 0x400-byte little-endian PE file with one .rsrc section holding a version
 * resource. With pe32Plus the optional header is 240 bytes, otherwise 224, and that size sets
 * where the data directories and the section header go. The flags let a test drop the resource's
 * directory entry or change the signature word, giving damaged input. writeTo saves build()'s
 * bytes to a file.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace Kest::Test
{
/** Builds a small Windows PE image (one ".rsrc" section) whose version resource carries the given
    file version, for tests of the version reader. */
struct PeImage
{
    juce::uint32 versionMs = 0x00010002; // 1.2
    juce::uint32 versionLs = 0x00030004; // 3.4
    bool pe32Plus = true;
    bool withVersionResource = true;
    juce::uint32 signature = 0xFEEF04BD;

    std::vector<juce::uint8> build() const
    {
        std::vector<juce::uint8> image (0x400, 0);
        // Writes v little-endian. put32 writes the low half first, then the high half.
        auto put16 = [&] (size_t at, juce::uint32 v) { image[at] = (juce::uint8) v; image[at + 1] = (juce::uint8) (v >> 8); };
        auto put32 = [&] (size_t at, juce::uint32 v) { put16 (at, v & 0xffff); put16 (at + 2, v >> 16); };

        image[0] = 'M';
        image[1] = 'Z';
        // The DOS header field at 0x3C points to the "PE" mark at 0x40. The COFF header follows at
        // 0x44, and the optional header starts at 0x58.
        put32 (0x3C, 0x40);
        image[0x40] = 'P';
        image[0x41] = 'E';

        const size_t coff = 0x44;
        const juce::uint32 optionalSize = pe32Plus ? 240 : 224;
        put16 (coff, pe32Plus ? 0x8664 : 0x14c);
        put16 (coff + 2, 1);
        put16 (coff + 16, optionalSize);
        put16 (coff + 18, 0x2022);

        const size_t optional = coff + 20;
        put16 (optional, pe32Plus ? 0x20b : 0x10b);
        // With pe32Plus the directories start at 0x58 + 112 = 0xC8, otherwise at 0x58 + 96 = 0xB8.
        // The count of 16 entries sits in the four bytes just before them.
        const size_t directories = optional + (pe32Plus ? 112 : 96);
        put32 (optional + (pe32Plus ? 108 : 92), 16);

        const juce::uint32 rsrcRva = 0x1000, rsrcRaw = 0x200, rsrcSize = 0x100;
        if (withVersionResource)
        {
            // Fills directory entry 2 (8 bytes each), the resource one. When withVersionResource
            // is false it stays zero, but the section and its bytes are still written.
            put32 (directories + 2 * 8, rsrcRva);
            put32 (directories + 2 * 8 + 4, rsrcSize);
        }

        // With pe32Plus the section header sits at 0x58 + 240 = 0x148. It maps RVA 0x1000 onto
        // file offset 0x200, so RVA 0x1058 is file offset 0x258.
        const size_t section = optional + optionalSize;
        std::memcpy (&image[section], ".rsrc", 5);
        put32 (section + 8, rsrcSize);
        put32 (section + 12, rsrcRva);
        put32 (section + 16, rsrcSize);
        put32 (section + 20, rsrcRaw);

        // type 16 -> name 1 -> language 0x409 -> data entry -> VS_VERSIONINFO
        const size_t r = rsrcRaw;
        // Three directory tables of 0x18 bytes, at 0x200, 0x218 and 0x230. Each has one id entry
        // (count at +14, entry at +16). Setting the high bit in an entry's offset marks a
        // sub-table. The last entry's offset, 0x48, has no high bit, so it points at a data entry.
        put16 (r + 14, 1);
        put32 (r + 16, 16);
        put32 (r + 20, 0x80000000u | 0x18);
        put16 (r + 0x18 + 14, 1);
        put32 (r + 0x18 + 16, 1);
        put32 (r + 0x18 + 20, 0x80000000u | 0x30);
        put16 (r + 0x30 + 14, 1);
        put32 (r + 0x30 + 16, 0x409);
        put32 (r + 0x30 + 20, 0x48);
        // The data entry gives the block by RVA, 0x1058, which is file offset 0x258 = v, and by
        // size, 92 bytes.
        put32 (r + 0x48, rsrcRva + 0x58);
        put32 (r + 0x48 + 4, 92);

        const size_t v = r + 0x58;
        put16 (v, 92);
        put16 (v + 2, 52);
        const char* key = "VS_VERSION_INFO";
        for (size_t i = 0; key[i] != 0; ++i)
            put16 (v + 6 + 2 * i, (juce::uint8) key[i]);
        // The key takes 15 UTF-16 characters from v + 6 to v + 36. Its zero terminator and the
        // padding, left zero, bring the fixed part to v + 40.
        const size_t fixed = v + 40;
        put32 (fixed, signature);
        put32 (fixed + 4, 0x10000);
        // The same two words go in as both the file version and the product version.
        put32 (fixed + 8, versionMs);
        put32 (fixed + 12, versionLs);
        put32 (fixed + 16, versionMs);
        put32 (fixed + 20, versionLs);
        return image;
    }

    juce::File writeTo (const juce::File& file) const
    {
        const auto bytes = build();
        file.replaceWithData (bytes.data(), bytes.size());
        return file;
    }
};
} // namespace Kest::Test
