#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

// One look at a file's directory entry, with the modification time to the millisecond (the
// framework's own file times only keep whole seconds here), and setting that time precisely.
namespace Kest::Platform
{
struct FileStatus
{
    bool exists = false;     // something is there (links followed)
    bool isFile = false;     // a regular file
    bool isFolder = false;
    juce::int64 size = 0;    // bytes, for a regular file
    juce::int64 modifiedMs = 0; // modification time in ms since 1970
};

/** The entry at path, read with one system call; nothing exists for an empty path. */
FileStatus fileStatus (const juce::String& path);
/** The same for a path as the file system holds it, byte for byte. */
FileStatus fileStatus (const std::string& path);

/** Reads the entries of many files one after the other, as a scan of a product's files does:
    each folder is opened once and an entry is read relative to it, which spares the system
    walking the whole path for every file. The results are those of fileStatus. One thread at a
    time; an open folder is kept until another one is asked for or the reader goes. */
class FileStatusReader
{
public:
    FileStatusReader() = default;
    ~FileStatusReader();
    FileStatusReader (const FileStatusReader&) = delete;
    FileStatusReader& operator= (const FileStatusReader&) = delete;

    /** The same as fileStatus (fullPath). */
    FileStatus status (const juce::String& fullPath);

    /** The same, read through the file's folder only: nothing when the folder cannot be opened
        (or the path has no folder part), and the whole path is then not looked at. */
    std::optional<FileStatus> statusThroughFolder (const juce::String& fullPath);

private:
    std::string folder;
    int folderHandle = -1;
};

/** Sets the file's modification time (ms since 1970), keeping its access time. */
bool setFileModificationTime (const juce::String& path, juce::int64 modifiedMs);

/** The names of the entries directly inside `folder` that are not folders (links followed, hidden
    names included), read from the folder itself: an entry's type is asked for only when the
    folder does not tell it. Empty when the folder cannot be read. */
juce::StringArray namesOfFilesIn (const juce::String& folder);

/** The same names as the file system holds them, byte for byte; the list above leaves out the
    names that are no valid UTF-8 text. */
std::vector<std::string> bytesOfFileNamesIn (const juce::String& folder);

/** The names of every entry directly inside `folder` (folders too), as the folder lists them
    without asking for any entry's type. Empty when the folder cannot be read. */
std::unordered_set<juce::String> namesOfEntriesIn (const juce::String& folder);
} // namespace Kest::Platform
