#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

/** Reads the files of a deep scan ahead of it on a few threads of its own, each file whole with
    its CRC-32C, so that several files are read and checked at once. The scan takes the results
    in its own order and judges every file as it would have judged it reading the file itself:
    a file the readers did not find at its listed size is left to the scan.

    The readers claim the files in list order, so they run at most one file each ahead of the
    scan's need; their reading stops when the read-ahead goes. When the system gives fewer
    threads than asked for, those it gave read all the files, and with none the scan reads them. */
class ContentReadAhead
{
public:
    struct File
    {
        juce::String path;      // empty: nothing to read
        juce::int64 size = 0;   // the listed size
    };

    ContentReadAhead (std::vector<File> files, int threads);
    ~ContentReadAhead();

    ContentReadAhead (const ContentReadAhead&) = delete;
    ContentReadAhead& operator= (const ContentReadAhead&) = delete;

    enum class Outcome
    {
        read,      // bytesRead and crc hold what readWithCrc would have found
        notRead,   // the scan reads the file itself
        stopped    // shouldStop answered true while waiting
    };

    struct Result
    {
        Outcome outcome = Outcome::notRead;
        juce::int64 bytesRead = 0;
        juce::uint32 crc = 0;
    };

    /** Waits for the file at `index` (`notRead` at once when no reader could be made). For a file of 64 MiB or more it looks at `shouldStop` every
        few milliseconds meanwhile, as a scan reading the file itself asks between its pieces;
        for a smaller one not at all. */
    Result take (size_t index, const std::function<bool()>& shouldStop);

    /** Reads a file in chunks with a running CRC-32C. Returns the bytes read (stopping one byte
        past `expected`) and leaves the CRC in crc; -1 when it was asked to stop part-way. */
    static juce::int64 readWithCrc (const juce::String& path, juce::int64 expected, juce::uint32& crc,
                                    juce::HeapBlock<char>& buffer, const std::function<bool()>& shouldStop);

    /** The readers a read-ahead uses when asked for 0: one per processor core, at most 8. */
    static int defaultThreads();

    /** Bytes read at a time: a file of any size needs no more memory than this per reader. */
    static constexpr size_t readChunkSize = 1 << 20;

private:
    struct Shared;
    std::unique_ptr<Shared> shared;
    std::vector<std::thread> readers;
};
