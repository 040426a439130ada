#include "modules/core/WriteBehind.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

namespace Kest
{
struct WriteBehind::Stream::State
{
    explicit State (Consumer c) : consumer (std::move (c)) {}

    Consumer consumer;
    int pending = 0;                      // buffers queued or being written; under the core's lock
    bool writing = false;                 // a thread is writing one of its buffers; under the lock
    std::atomic<bool> failed { false };
    std::atomic<bool> abandoned { false };
};

struct WriteBehind::Stream::Core
{
    explicit Core (size_t maxBytes) : maxQueuedBytes (std::max (maxBytes, maxBufferSize)) {}

    struct Item
    {
        std::shared_ptr<State> state;
        std::unique_ptr<char[]> data;
        size_t size = 0, capacity = 0;
        std::function<void (bool)> atEnd;   // the stream's end, after its last buffer
    };

    std::mutex mutex;
    std::condition_variable work;       // the threads: a buffer arrived or was written, or stop
    std::condition_variable progress;   // producers: room in the queue, or a buffer done
    std::deque<Item> queue;
    size_t queuedBytes = 0;
    const size_t maxQueuedBytes;
    bool stopped = false;
    // Full-size buffers kept for reuse, so that a large file does not allocate (and fault in)
    // fresh memory for every megabyte.
    std::vector<std::unique_ptr<char[]>> spare;
    std::vector<std::thread> threads;

    /** The first queued buffer of a stream that no other thread is writing: each stream's
        buffers are written one after the other, in order; different streams' at once. */
    std::deque<Item>::iterator nextFree()
    {
        return std::find_if (queue.begin(), queue.end(), [] (const Item& item) { return ! item.state->writing; });
    }

    void run()
    {
        std::unique_lock lock (mutex);
        for (;;)
        {
            work.wait (lock, [this] { return stopped || nextFree() != queue.end(); });
            if (stopped)
                break;

            const auto next = nextFree();
            auto item = std::move (*next);
            queue.erase (next);
            queuedBytes -= item.capacity;
            progress.notify_all();

            auto& state = *item.state;
            if (! state.abandoned && (item.atEnd != nullptr || ! state.failed))
            {
                state.writing = true;
                lock.unlock();
                if (item.atEnd != nullptr)
                {
                    // A buffer that came with the end is written first.
                    if (item.size > 0 && ! state.failed && ! state.consumer (item.data.get(), item.size))
                        state.failed = true;
                    item.atEnd (! state.failed);
                    item.atEnd = nullptr;
                }
                else if (! state.consumer (item.data.get(), item.size))
                {
                    state.failed = true;
                }
                lock.lock();
                state.writing = false;
            }
            --state.pending;
            recycle (std::move (item));
            progress.notify_all();
            if (state.pending > 0)
                work.notify_one(); // the stream's next buffer may wait for a thread
        }

        // Whatever is still queued is dropped: its streams have failed.
        for (auto& item : queue)
        {
            item.state->failed = true;
            --item.state->pending;
        }
        queue.clear();
        queuedBytes = 0;
        progress.notify_all();
    }

    void recycle (Item&& item)
    {
        if (item.capacity == maxBufferSize && spare.size() < maxQueuedBytes / maxBufferSize)
            spare.push_back (std::move (item.data));
    }

    std::unique_ptr<char[]> take (size_t capacity)
    {
        if (capacity == maxBufferSize)
        {
            const std::lock_guard lock (mutex);
            if (! spare.empty())
            {
                auto buffer = std::move (spare.back());
                spare.pop_back();
                return buffer;
            }
        }
        return std::unique_ptr<char[]> (new char[capacity]);
    }
};

//==============================================================================
WriteBehind::WriteBehind (size_t maxQueuedBytes, int threads) : core (std::make_shared<Stream::Core> (maxQueuedBytes))
{
    for (int i = 0; i < std::max (1, threads); ++i)
        core->threads.emplace_back ([c = core.get()]
        {
            ::pthread_setname_np (::pthread_self(), "Write-behind");
            c->run();
        });
}

WriteBehind::~WriteBehind()
{
    {
        const std::lock_guard lock (core->mutex);
        core->stopped = true;
    }
    core->work.notify_all();
    for (auto& thread : core->threads)
        thread.join();
}

size_t WriteBehind::getQueuedBytes() const
{
    const std::lock_guard lock (core->mutex);
    return core->queuedBytes;
}

std::unique_ptr<WriteBehind::Stream> WriteBehind::open (Consumer consumer, size_t bufferSize)
{
    bufferSize = std::clamp<size_t> (bufferSize, 1, maxBufferSize);
    return std::unique_ptr<Stream> (new Stream (core, std::make_shared<Stream::State> (std::move (consumer)), bufferSize));
}

//==============================================================================
WriteBehind::Stream::Stream (std::shared_ptr<Core> c, std::shared_ptr<State> s, size_t size)
    : core (std::move (c)), state (std::move (s)), bufferSize (size)
{
}

WriteBehind::Stream::~Stream()
{
    abandon();
}

bool WriteBehind::Stream::hasFailed() const
{
    return state->failed;
}

bool WriteBehind::Stream::write (const void* data, size_t size)
{
    if (state->failed || state->abandoned)
        return false;

    // A full buffer is handed over only when more data comes: the last one of a stream goes
    // together with its end, so that a small file wakes a writer once.
    auto* bytes = static_cast<const char*> (data);
    while (size > 0)
    {
        if (filled == bufferSize && ! handOver())
            return false;
        if (buffer == nullptr)
            buffer = core->take (bufferSize);
        const auto n = std::min (size, bufferSize - filled);
        std::memcpy (buffer.get() + filled, bytes, n);
        filled += n;
        bytes += n;
        size -= n;
    }
    return true;
}

bool WriteBehind::Stream::handOver (std::function<void (bool)> atEnd)
{
    // What a buffer holds in memory counts, not what was put in it: a partly filled buffer
    // handed over early takes as much room as a full one.
    const auto capacity = buffer != nullptr ? bufferSize : 0;
    std::unique_lock lock (core->mutex);
    core->progress.wait (lock, [this, capacity]
    {
        return core->stopped || state->failed || state->abandoned || core->queuedBytes == 0
            || core->queuedBytes + capacity <= core->maxQueuedBytes;
    });
    if (core->stopped || state->failed || state->abandoned)
    {
        state->failed = state->failed || core->stopped;
        filled = 0;
        return false;
    }
    core->queue.push_back ({ state, std::move (buffer), filled, capacity, std::move (atEnd) });
    core->queuedBytes += capacity;
    ++state->pending;
    filled = 0;
    lock.unlock();
    core->work.notify_one();
    return true;
}

bool WriteBehind::Stream::drain()
{
    if (state->abandoned)
        return false;
    {
        std::unique_lock lock (core->mutex);
        core->progress.wait (lock, [this] { return state->pending == 0; });
        if (core->stopped)
            state->failed = true;
    }
    // The last, partly filled buffer is written here: nothing else of the stream is under way,
    // and a small file, whole in one buffer, waits for no other thread at all.
    if (filled > 0 && ! state->failed)
        if (! state->consumer (buffer.get(), filled))
            state->failed = true;
    filled = 0;
    return ! state->failed;
}

bool WriteBehind::Stream::flush()
{
    if (state->failed || state->abandoned)
        return false;
    return filled == 0 || handOver();
}

bool WriteBehind::Stream::finish (std::function<void (bool written)> atEnd)
{
    if (state->failed || state->abandoned)
        return false;
    return handOver (std::move (atEnd));
}

void WriteBehind::Stream::abandon()
{
    std::unique_lock lock (core->mutex);
    if (state->abandoned)
        return;
    state->abandoned = true;
    filled = 0;

    auto& queue = core->queue;
    const auto kept = std::remove_if (queue.begin(), queue.end(), [this] (const Core::Item& item) { return item.state == state; });
    for (auto it = kept; it != queue.end(); ++it)
    {
        core->queuedBytes -= it->capacity;
        --state->pending;
    }
    queue.erase (kept, queue.end());
    core->progress.notify_all();

    // A buffer that is being written ends first; then the consumer is let go.
    core->progress.wait (lock, [this] { return state->pending == 0; });
    state->consumer = nullptr;
}
} // namespace Kest
