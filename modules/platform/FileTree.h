#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <vector>

struct stat;

// Copying and renaming files and folders without ever following a symbolic link: a link is
// copied as a link (same target text) and never entered. Names below a folder are carried as the
// file system holds them, byte for byte, whether or not they are valid UTF-8: the forms taking
// std::string take such paths; the juce::String forms are for paths that are text.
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

/** True when `name` is that of the new file through which a copy of a regular file is written
    before it takes its own name (".kest-copy-" and six letters or digits). Once its copy has
    ended such a file is gone. A name proves nothing, though: a file of the user's may have it. */
bool isPartialCopyName (const std::string& name);

/** Where the copies of this process record their new files (a file of the program's data
    folder; none by default): each is noted there before it is made, and
    its note ends once it is gone or has its own name. Only what is recorded there is ever
    removed as a partial copy, so the files of the user's, and the copies another process with
    another record makes, stay whatever their names. */
void setPartialCopyRecord (const juce::File& record);

/** The file set by setPartialCopyRecord (none: juce::File()). */
juce::File partialCopyRecordFile();

/** Removes the partial copies directly in `folder` that the record (setPartialCopyRecord)
    names as made by a process that ended in the middle of its copy: regular files only (a link
    or folder that has taken such a name stays), never one that a copy of this process is
    making, and nothing that the record does not name. */
void removePartialCopies (const std::string& folder);

/** How a copyTree goes about its copy, and what it did. */
struct TreeCopy
{
    /** Asked before each entry and between the chunks of a file (may be empty): true ends the
        copy unfinished, and the file being written goes. */
    std::function<bool()> shouldStop;
    /** Told the bytes of each chunk written, and the size of a file that was already there with
        the same content (may be empty). */
    std::function<void (juce::int64 bytes)> onBytes;
    /** What the copy made, each folder before what it holds (removeCopied takes it away again). */
    std::vector<std::string> created;
    /** A file or link that the copy brought into the destination (made there, or found there
        with the same content): its source's path and its own size and time (lstat) as they were
        read before the copy, so that a source changed since can be told from one that is not, and
        the size of what the destination holds for it once it was brought. */
    struct Brought
    {
        std::string source;
        juce::int64 sourceSize = 0;
        juce::int64 sourceModifiedNs = 0; // the modification time, in nanoseconds since 1970
        bool link = false;
        juce::int64 size = 0;             // the size of what is in the destination
    };
    /** What the copy brought, in the order it was brought. */
    std::vector<Brought> brought;
    /** The first entry found in the way that differs from what the copy brings (a file of other
        content, or an entry of another kind); empty while there was none. */
    std::string conflict;
    /** Set: the partial copies that an ended process left in a folder the copy merges into are
        removed first (removePartialCopies). For a copy that nothing else writes beside. */
    bool removePartialCopies = false;
    /** The error number of the first failure (errno), 0 while nothing failed or for a failure
        that has none (a conflict, a stop, a copy that differs from its source). */
    int error = 0;
};

/** Copies a file, folder or link to `destination` and never replaces anything there: folders
    are copied recursively and merged into a folder already there, a file or link already there
    with the same content is kept as it is, and anything else in the way ends the copy (named in
    `copy.conflict`). Regular files are written through a new file beside them that takes the
    name only where nothing has it, keeping the source's permissions and times, and are then
    compared byte for byte with their source; links are recreated with the same target text.
    False at the first failure, conflict or stop, with the reason added to `errors`; what was
    copied until then stays, listed in `copy.created`. */
bool copyTree (const std::string& source, const std::string& destination, TreeCopy& copy, juce::StringArray& errors);

/** The same with only a stop question (may be empty). */
bool copyTree (const juce::String& source, const juce::String& destination,
               const std::function<bool()>& shouldStop, juce::StringArray& errors);

/** Removes what a copy made (`copy.created`), the last first: its files and links, and its
    folders once they are empty, so that nothing that was there before the copy goes. False when
    something could not be removed, with the reason added to `errors`. */
bool removeCopied (const TreeCopy& copy, juce::StringArray& errors);

bool copyRegularFile (const std::string& source, const std::string& destination, juce::StringArray& errors);
bool moveFileReplacing (const std::string& source, const std::string& destination, juce::StringArray& errors);
bool renameWithoutReplacing (const std::string& source, const std::string& destination);
bool haveSameContent (const std::string& a, const std::string& b);
bool copyTree (const std::string& source, const std::string& destination,
               const std::function<bool()>& shouldStop, juce::StringArray& errors);

/** The names in a folder as the file system holds them, "." and ".." left out; false when it
    cannot be read. */
bool listFolder (const std::string& folder, std::vector<std::string>& names);

/** Removes a file or link, or a folder with everything in it, never following a link; nothing
    there counts as removed. What failed is added to `errors`, and the rest is still removed. */
bool removeTree (const std::string& path, juce::StringArray& errors);

/** Forces everything written to the file system that holds `path` (its new files, renames and
    deletions) onto its disk, so that a power cut afterwards loses none of it. What failed is added
    to `errors`. */
bool flushFileSystem (const std::string& path, juce::StringArray& errors);

/** Renames each entry of the folder `from` (its own entries, not what they hold) that `wanted`
    admits by its name (every entry when `wanted` is empty) into `into`, unless `into` holds
    something of that name already, which stays as it is; then forces the renames onto the disk.
    What failed is added to `errors`, and the other entries are still renamed. */
bool renameMissingEntries (const std::string& from, const std::string& into, juce::StringArray& errors,
                           const std::function<bool (const std::string& name)>& wanted = {});

/** Calls `visit` for every entry below `folder` (not the folder itself) with its path and its
    own status (lstat), parents before their contents; links to folders are not entered. */
void visitTree (const std::string& folder, const std::function<void (const std::string& path, const struct stat& entry)>& visit);

/** The folder a path lies in ("/" for one at the root) and its last name, as bytes. */
std::string parentOf (const std::string& path);
std::string nameOf (const std::string& path);

/** Makes a folder and the missing folders above it; true when a folder (or a link to one) is
    there afterwards. */
bool createFolders (const std::string& folder);

/** The outermost folder that making `folder` with its missing parents would create: the
    highest of them where nothing is (not even a link); empty when something is at `folder`. */
std::string outermostMissingFolder (const std::string& folder);

/** Removes `folder` and the folders below it once they are empty, the deepest first, never
    entering a link: a folder that holds anything else stays, and with it those above it. True
    when nothing is at `folder` afterwards. */
bool removeEmptyFolders (const std::string& folder);

/** True when the entry at the path is a symbolic link (whatever it leads to). */
bool isSymbolicLink (const std::string& path);

/** The files below `folder` as a recursive search for files finds them that follows no link:
    regular files, and links that lead to one; folders reached through a link are not entered.
    The whole list is read before it is returned, so that moving the files never changes it. */
std::vector<std::string> filesBelow (const std::string& folder);

/** True when the bytes are valid UTF-8 text. */
bool isValidUtf8 (const std::string& text);

/** A path as text for messages and logs (textFromUtf8): a byte that is no part of a valid
    character shows as U+FFFD, and nothing after it is lost. Never for opening the path again. */
juce::String displayPath (const std::string& path);
} // namespace Kest::Platform
