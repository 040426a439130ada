/*
 * Reads a list of files ahead of a scan on a few worker threads, computing each file's CRC-32C,
 * and hands each result over by index. Workers claim indices from a shared atomic counter, so
 * files start in list order. Each worker stores its result and a done flag under the mutex and
 * wakes waiters through the condition variable. take blocks until its file is done. The destructor
 * raises the stop flag and joins the workers, which notice it between files and every 64 chunks
 * within a file.
 */
#include "products/ContentReadAhead.h"

#include "modules/core/Checksums.h"
#include "modules/platform/FileStatus.h"
#include "products/ReadAheadThreads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// The owner holds this state through a unique_ptr, so the address captured by the reader lambda
// stays fixed while the readers run.
struct ContentReadAhead::Shared
{
    explicit Shared (std::vector<File> f) : files (std::move (f)), results (files.size()), done (files.size(), 0) {}

    const std::vector<File> files;
    std::vector<Result> results;
    std::vector<char> done;               // under mutex
    // Index of the next unclaimed file; each post-increment hands a distinct index to exactly one
    // reader.
    std::atomic<size_t> next { 0 };
    std::atomic<bool> stopping { false };
    std::mutex mutex;
    std::condition_variable finished;

    void readFiles()
    {
        juce::HeapBlock<char> buffer (readChunkSize);
        Kest::Platform::FileStatusReader statusReader;
        const std::function<bool()> shouldStop = [this] { return stopping.load(); };
        for (auto index = next++; index < files.size() && ! stopping; index = next++)
        {
            Result result;
            const auto& file = files[index];
            if (file.path.isNotEmpty())
            {
                // Only a file the scan will read: one at its listed size.
                if (const auto status = statusReader.status (file.path); status.isFile && status.size == file.size)
                {
                    result.bytesRead = readWithCrc (file.path, file.size, result.crc, buffer, shouldStop);
                    // A read stopped part-way gives -1, which becomes notRead, so a partial CRC is
                    // never handed out.
                    result.outcome = result.bytesRead < 0 ? Outcome::notRead : Outcome::read;
                }
            }
            // Results and flags are written under the lock that take waits on, so a waiter never
            // sees done set before the result is stored.
            const std::lock_guard lock (mutex);
            results[index] = result;
            done[index] = 1;
            finished.notify_all();
        }
    }
};

ContentReadAhead::ContentReadAhead (std::vector<File> files, int threads) : shared (std::make_unique<Shared> (std::move (files)))
{
    if (threads <= 0)
        threads = defaultThreads();
    // Never more readers than files: with 3 files and 8 asked for, 3 start.
    threads = std::min (threads, (int) shared->files.size());
    readers = ReadAheadThreads::start (threads, [s = shared.get()] { s->readFiles(); });
}

ContentReadAhead::~ContentReadAhead()
{
    // Readers check this before claiming each file and every 64 chunks while reading, so each join
    // waits at most for that stretch of the current file.
    shared->stopping = true;
    for (auto& reader : readers)
        reader.join();
}

int ContentReadAhead::defaultThreads()
{
    // hardware_concurrency may report 0, which the clamp turns into 1; a 16-core machine gets 8.
    return std::clamp ((int) std::thread::hardware_concurrency(), 1, 8);
}

ContentReadAhead::Result ContentReadAhead::take (size_t index, const std::function<bool()>& shouldStop)
{
    // No reader could be made: the scan reads every file itself.
    if (readers.empty())
        return { Outcome::notRead };

    // Asked as often as a scan reading the file itself would ask: between its 64 MiB pieces, so
    // never for a smaller file.
    const bool mayStop = shouldStop && shared->files[index].size >= (juce::int64) (64 * readChunkSize);
    std::unique_lock lock (shared->mutex);
    while (! shared->done[index])
    {
        // Waking every 20 ms, not only on notify, is what lets the wait for a large file poll
        // shouldStop.
        shared->finished.wait_for (lock, std::chrono::milliseconds (20), [&] { return shared->done[index] != 0; });
        if (mayStop && ! shared->done[index])
        {
            // The lock is dropped while shouldStop runs, so readers can store results in the
            // meantime.
            lock.unlock();
            if (shouldStop())
                return { Outcome::stopped };
            lock.lock();
        }
    }
    return shared->results[index];
}

juce::int64 ContentReadAhead::readWithCrc (const juce::String& path, juce::int64 expected, juce::uint32& crc,
                                           juce::HeapBlock<char>& buffer, const std::function<bool()>& shouldStop)
{
    crc = 0;
    juce::FileInputStream in { juce::File (path) };
    if (in.failedToOpen())
        return 0;

    juce::int64 total = 0;
    int chunks = 0;
    while (total <= expected)
    {
        // Asks for at most one byte past expected, so a longer file shows up as expected + 1 bytes
        // without the rest being read: for expected 3 MiB, three full chunks are read, then 1
        // byte.
        const auto wanted = (int) std::min<juce::int64> ((juce::int64) readChunkSize, expected + 1 - total);
        const auto got = in.read (buffer.get(), wanted);
        if (got <= 0)
            break;
        crc = crc32cExtend (crc, buffer.get(), (size_t) got);
        total += got;

        // A long file can be stopped between chunks (every 64 MiB).
        if (shouldStop && (++chunks % 64) == 0 && shouldStop())
            return -1;
    }
    return total;
}
