#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// Files that only the signed-in user may read (credentials, cookies and what the account server
// delivers with them).
namespace Kest::Platform
{
/** Overwrites a file in place: it is opened without truncation (created with mode 0600 when it
    is missing), written from its start and cut off after the new content; no temporary file is
    used. An existing file is narrowed to mode 0600 as well. A symbolic link is never followed,
    so the bytes land exactly at the given path. Returns true when every byte was written; zero
    bytes count as success. */
bool overwritePrivateFile (const juce::File& file, const void* data, size_t size);

/** The same for text, written as UTF-8 without a byte-order mark and with its line ends unchanged. */
bool overwritePrivateFile (const juce::File& file, const juce::String& text);
} // namespace Kest::Platform
