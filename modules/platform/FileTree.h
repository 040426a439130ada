#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Copying and renaming files and folders without ever following a symbolic link: a link is
// copied as a link (same target text) and never entered.
namespace Kest::Platform
{
/** Copies a regular file (not a link) onto `destination` through a new file beside it that then
    replaces the destination, keeping the source's permissions and times. What failed is added
    to `errors`. */
bool copyRegularFile (const juce::String& source, const juce::String& destination, juce::StringArray& errors);

/** Moves a file, folder or link onto `destination` in one rename, replacing a file there; on
    another file system a regular file is copied (as by copyRegularFile) and the source then
    removed. A destination is only ever replaced by the complete new file, never removed first,
    so a failed move leaves it as it was. What failed is added to `errors`. */
bool moveFileReplacing (const juce::String& source, const juce::String& destination, juce::StringArray& errors);

/** Renames `source` to `destination` within one file system; fails, changing nothing, when
    anything is at `destination` already or the two lie on different file systems. */
bool renameWithoutReplacing (const juce::String& source, const juce::String& destination);

/** True when both files can be read and hold the same bytes. */
bool haveSameContent (const juce::File& a, const juce::File& b);

/** Copies a file, folder or link to `destination`: folders recursively (merged into a folder
    already there), regular files replaced and then compared byte for byte with their source,
    links recreated with the same target text. `shouldStop` (may be empty) is asked before each
    entry; when it answers true the copy ends unfinished. False at the first failure or stop,
    with the reason added to `errors`; what was copied until then stays. */
bool copyTree (const juce::String& source, const juce::String& destination,
               const std::function<bool()>& shouldStop, juce::StringArray& errors);
} // namespace Kest::Platform
