#pragma once

#include <juce_core/juce_core.h>

namespace Kest::Platform
{
/** Replaces the content of `target` so that every reader, in this process or another, sees
    either the complete old content or the complete new one, never a mixture, even when the
    process dies half-way or the machine loses power.

    The bytes go to a temporary file in the target's own folder, which is flushed to disk and
    then renamed over the target. An existing target keeps its permission bits (and, where the
    process may, its owner and group); a new file is created with `newFileMode` less the
    process's umask. A symbolic link is written through: the file it points to is replaced and
    the link stays. The target's folder must exist.

    Returns false when anything fails, also when the process may not write an existing
    target; the target is then left as it was and no temporary file remains. */
bool writeFileAtomically (const juce::File& target, const void* data, size_t numBytes, int newFileMode = 0666);

/** The same for text, written as UTF-8 without a byte-order mark and without changing line endings. */
bool writeFileAtomically (const juce::File& target, const juce::String& text, int newFileMode = 0666);

/** Overwrites `target` in place: opened without truncation (created, with 0666 less the umask,
    when missing), written from the start, cut to the new length. Nothing is forced to the disk,
    so this suits files that may be lost with the machine's power: probes, caches. A crash half-way
    can leave a mixture of old and new bytes. Returns false when anything fails. */
bool overwriteFileInPlace (const juce::File& target, const void* data, size_t numBytes);
} // namespace Kest::Platform
