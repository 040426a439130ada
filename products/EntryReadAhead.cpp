#include "products/EntryReadAhead.h"

#include "products/ReadAheadThreads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

struct EntryReadAhead::Shared
{
    explicit Shared (const std::vector<juce::String>& p)
        : paths (p), statuses (paths.size()), blocks ((paths.size() + blockSize - 1) / blockSize), done (blocks, 0)
    {
    }

    const std::vector<juce::String>& paths;
    std::vector<std::optional<Kest::Platform::FileStatus>> statuses;
    const size_t blocks;
    std::vector<char> done;                // under mutex
    std::atomic<size_t> nextBlock { 0 };   // the first block nobody has claimed
    std::atomic<bool> stopping { false };
    std::mutex mutex;
    std::condition_variable finished;

    void readBlocks()
    {
        Kest::Platform::FileStatusReader reader;
        for (auto block = nextBlock++; block < blocks && ! stopping; block = nextBlock++)
        {
            const auto end = std::min (paths.size(), (block + 1) * blockSize);
            for (auto index = block * blockSize; index < end && ! stopping; ++index)
                if (paths[index].isNotEmpty())
                    statuses[index] = reader.statusThroughFolder (paths[index]);

            const std::lock_guard lock (mutex);
            done[block] = 1;
            finished.notify_all();
        }
    }
};

EntryReadAhead::EntryReadAhead (const std::vector<juce::String>& paths, int threads) : shared (std::make_unique<Shared> (paths))
{
    const auto helpers = std::min ((size_t) std::max (threads - 1, 0), shared->blocks);
    // Threads the system does not give leave their blocks to the others and to the scan.
    readers = ReadAheadThreads::start ((int) helpers, [s = shared.get()] { s->readBlocks(); });
}

EntryReadAhead::~EntryReadAhead()
{
    shared->stopping = true;
    for (auto& reader : readers)
        reader.join();
}

int EntryReadAhead::defaultThreads()
{
    return std::clamp ((int) std::thread::hardware_concurrency(), 1, 4);
}

std::optional<Kest::Platform::FileStatus> EntryReadAhead::take (size_t index)
{
    const auto block = index / blockSize;
    if (block != blockOfScan)
    {
        blockOfScan = block;
        // The blocks are handed out in order, and the scan reaches them in order (passing over
        // those it needs nothing of): a block below the first unclaimed one is a reader's; from
        // there on up to this one they are the scan's, which takes only this one.
        auto unclaimed = shared->nextBlock.load();
        scanReadsBlock = false;
        while (unclaimed <= block && ! scanReadsBlock)
            scanReadsBlock = shared->nextBlock.compare_exchange_weak (unclaimed, block + 1);
        if (! scanReadsBlock)
        {
            std::unique_lock lock (shared->mutex);
            shared->finished.wait (lock, [&] { return shared->done[block] != 0; });
        }
    }
    if (scanReadsBlock)
        return std::nullopt;
    return shared->statuses[index];
}
