#pragma once

#include <juce_core/juce_core.h>

namespace Kest::Platform
{
/** Whether a replacement waits until its bytes are on the disk. */
enum class Durability
{
    /** Flushed to the disk (the file, then its folder) before the call returns: the new content
        outlasts a power cut. For what cannot be had again: settings, the sign-in, the user's choices. */
    lasting,
    /** Nothing is forced to the disk: while the machine runs every reader still sees the whole
        old or the whole new content, but after a power cut the file may hold either, or be
        empty. For caches, which are fetched again; a flush would cost each write the time the
        disk takes, seconds while a large download writes to the same disk. */
    cache
};

/** Replaces the content of `target` so that every reader, in this process or another, sees
    either the complete old content or the complete new one, never a mixture, even when the
    process dies half-way or (unless `durability` is `cache`) the machine loses power.

    The bytes go to a temporary file in the target's own folder, which is flushed to disk (see
    Durability) and then renamed over the target. An existing target keeps its permission bits
    (and, where the process may, its owner and group); a new file is created with `newFileMode`
    less the process's umask. A symbolic link is written through: the file it points to is
    replaced and the link stays. The target's folder must exist.

    Returns false when anything fails, also when the process may not write an existing
    target; the target is then left as it was, no temporary file remains, and errno tells why.

    A temporary file that a writer of `target` left when it ended half-way (killed, crashed) is
    removed by a later process's first write of `target`; one that a running process may be
    writing stays, and so does every other file of the folder, whatever its name. */
bool writeFileAtomically (const juce::File& target, const void* data, size_t numBytes, int newFileMode = 0666,
                          Durability durability = Durability::lasting);

/** The same for text, written as UTF-8 without a byte-order mark and without changing line endings. */
bool writeFileAtomically (const juce::File& target, const juce::String& text, int newFileMode = 0666,
                          Durability durability = Durability::lasting);

/** Puts a new file holding the bytes at `target`'s name in one rename, whatever entry has that
    name now: a file is replaced with its permissions and owner, and a symbolic link is replaced
    itself, never written through. The new file has exactly `mode` (the umask left aside) and
    belongs to the process's user; it is flushed to the disk as with Durability::lasting. False,
    changing nothing, when anything fails (a folder at `target` included); errno then tells why. */
bool replaceEntryAtomically (const juce::File& target, const void* data, size_t numBytes, int mode);

/** Overwrites `target` in place: opened without truncation (created, with 0666 less the umask,
    when missing), written from the start, cut to the new length. Nothing is forced to the disk,
    so this suits files that may be lost with the machine's power: probes. A crash half-way, or a
    reader meanwhile, can see a mixture of old and new bytes (a cache that others read is written
    with writeFileAtomically and Durability::cache instead). Returns false when anything fails. */
bool overwriteFileInPlace (const juce::File& target, const void* data, size_t numBytes);
} // namespace Kest::Platform
