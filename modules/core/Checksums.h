#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>
#include <string>

// Checksums and encodings: CRC-32C for product files, MD5 for the account picture, and the
// base64 decoder for byte-valued members of sign-in replies. All are pure and thread-safe.

/** CRC-32C (Castagnoli, as iSCSI uses it) of data, continued from crc (the CRC of everything
    before it, 0 for a fresh start). */
juce::uint32 crc32cExtend (juce::uint32 crc, const void* data, size_t size);

/** CRC-32C of the whole block. */
juce::uint32 crc32c (const juce::MemoryBlock& block);

/** An MD5 digest: 16 bytes in the order RFC 1321 defines. */
using Md5Digest = std::array<juce::uint8, 16>;

Md5Digest md5Digest (const juce::MemoryBlock& block);
/** MD5 of the text's bytes up to its terminating zero; a null pointer counts as empty text. */
Md5Digest md5Digest (const char* text);

/** 32 lower-case hexadecimal characters, two per byte in byte order. */
juce::String md5ToHexString (const Md5Digest& digest);

/** Decodes base64 text (RFC 4648 alphabet). Decoding stops silently at the first byte outside the
    alphabet ("=", a line break, anything else); leftover bits are dropped. */
std::string base64Decode (const std::string& text);

namespace Kest::Crc32c
{
/** The ways of computing the CRC, all with the same results; crc32cExtend uses the last one in
    this order that the processor supports. */
enum class Path
{
    portable,     ///< slice-by-8 tables, on any processor
    hardware,     ///< three streams of the SSE 4.2 crc32 instruction
    folding,      ///< carry-less multiply (PCLMULQDQ) folding over 128-bit registers, beside three crc32 streams
    wideFolding   ///< the same over 512-bit registers (AVX-512 with VPCLMULQDQ)
};

/** True when the processor can run the path (and its operating system keeps the registers it needs). */
bool isSupported (Path path);

/** The path crc32cExtend uses: the last one supported. */
Path fastestPath();

/** The portable slice-by-8 path, used when the processor lacks SSE 4.2. */
juce::uint32 extendPortable (juce::uint32 crc, const void* data, size_t size);

/** The SSE 4.2 three-stream path; call only when isSupported (Path::hardware). */
juce::uint32 extendHardware (juce::uint32 crc, const void* data, size_t size);

/** The 128-bit folding path, which runs three crc32 streams beside the folding (buffers shorter
    than one block of 2944 bytes, and what is left after the last block, go to the three-stream
    path); call only when isSupported (Path::folding). */
juce::uint32 extendFolding (juce::uint32 crc, const void* data, size_t size);

/** The 512-bit folding path (short buffers go to the 128-bit one); call only when
    isSupported (Path::wideFolding). */
juce::uint32 extendWideFolding (juce::uint32 crc, const void* data, size_t size);

/** The given path's function. */
juce::uint32 (*extendFunction (Path path)) (juce::uint32, const void*, size_t);

/** The definition itself, one bit at a time; for checking the fast paths. */
juce::uint32 extendBitwise (juce::uint32 crc, const void* data, size_t size);
} // namespace Kest::Crc32c
