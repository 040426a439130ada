#pragma once

#include "modules/platform/FileStatus.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

/** Reads the directory entries of a quick scan's files ahead of it on a few threads of its own,
    so that the entries of a large list are looked at several at once. The scan takes each
    file's status in list order and judges it as it would have judged what it read itself.

    The files go in blocks, claimed in list order by the readers and by the scan: a block that no
    reader has begun when the scan reaches it is the scan's own (`take` gives nothing for its
    files), so the scan never waits for a reader that a busy machine has not let run. A file
    whose folder cannot be opened is left to the scan as well, which knows the folders it found
    missing and looks at nothing below them. The readers stop when the read-ahead goes. */
class EntryReadAhead
{
public:
    /** `paths`: each file's full path (empty for none), kept by the caller while the read-ahead
        lives. `threads`: the threads looking at entries, the scan's own included. */
    EntryReadAhead (const std::vector<juce::String>& paths, int threads);
    ~EntryReadAhead();

    EntryReadAhead (const EntryReadAhead&) = delete;
    EntryReadAhead& operator= (const EntryReadAhead&) = delete;

    /** The status of the file at `index` as Kest::Platform::FileStatusReader::status gives it,
        or nothing when the scan is to look at the file itself. Asked for in increasing order. */
    std::optional<Kest::Platform::FileStatus> take (size_t index);

    /** The threads a read-ahead uses when the scan asks for no number: one per processor core,
        at most 4. */
    static int defaultThreads();

    /** Files a block holds. */
    static constexpr size_t blockSize = 512;

private:
    struct Shared;
    std::unique_ptr<Shared> shared;
    std::vector<std::thread> readers;
    size_t blockOfScan = (size_t) -1; // the block the scan is in
    bool scanReadsBlock = false;      // the scan claimed that block for itself
};
