// The writer thread behind the download: every stream's data arrives whole and in order, and the
// paths that can go wrong while buffers wait (a failure with the queue full, a stream abandoned,
// the writer going away) neither lose track of a buffer nor call a consumer that is gone.
#include <gtest/gtest.h>

#include "modules/core/WriteBehind.h"
#include "tests/support/ThreadWaits.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Kest::WriteBehind;

/** Holds consumer calls until opened. */
class Gate
{
public:
    void waitUntilOpen()
    {
        std::unique_lock lock (mutex);
        ++waiting;
        changed.notify_all();
        changed.wait (lock, [this] { return open; });
    }

    void waitForCaller()
    {
        std::unique_lock lock (mutex);
        changed.wait (lock, [this] { return waiting > 0; });
    }

    void release()
    {
        const std::lock_guard lock (mutex);
        open = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int waiting = 0;
};

/** Waits, in short sleeps, for a state another thread brings about (a safety net, not a timing). */
bool eventually (const std::function<bool()>& condition)
{
    for (int i = 0; i < 20000 && ! condition(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    return condition();
}

std::string bytesOf (size_t size, int seed)
{
    std::string data (size, '\0');
    juce::uint32 x = 2463534242u + (juce::uint32) seed * 7919u;
    for (auto& c : data)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = (char) x;
    }
    return data;
}

constexpr size_t piece = 64 * 1024;
} // namespace

TEST (WriteBehind, EveryStreamArrivesWholeAndInOrderWhateverThePieceSizes)
{
    struct Case
    {
        const char* name;
        size_t bufferSize, total, maxQueued;
        int threads;
    };
    for (const auto& c : { Case { "small files in one buffer each", 70000, 70000, size_t (32) << 20, 1 },
                           Case { "large files through a full queue", WriteBehind::maxBufferSize, size_t (3) << 20, 1, 1 },
                           Case { "large files, four threads", WriteBehind::maxBufferSize, size_t (3) << 20, size_t (4) << 20, 4 },
                           Case { "odd buffer size, three threads", 4099, 300001, size_t (1) << 20, 3 } })
    {
        SCOPED_TRACE (c.name);
        WriteBehind writer (c.maxQueued, c.threads);
        constexpr int streamCount = 5;
        std::vector<std::string> sent, received (streamCount);
        std::vector<std::unique_ptr<WriteBehind::Stream>> streams;
        for (int s = 0; s < streamCount; ++s)
        {
            sent.push_back (bytesOf (c.total, s));
            streams.push_back (writer.open ([&received, s] (const char* data, size_t size)
            {
                received[(size_t) s].append (data, size);
                return true;
            }, c.bufferSize));
        }

        // The streams' pieces interleave as transfers multiplexed on one connection do.
        juce::Random random (7);
        std::vector<size_t> offsets (streamCount, 0);
        for (bool more = true; more;)
        {
            more = false;
            for (int s = 0; s < streamCount; ++s)
            {
                auto& offset = offsets[(size_t) s];
                const auto n = std::min<size_t> ((size_t) random.nextInt (40000) + 1, c.total - offset);
                ASSERT_TRUE (streams[(size_t) s]->write (sent[(size_t) s].data() + offset, n));
                offset += n;
                more = more || offset < c.total;
            }
        }
        for (int s = 0; s < streamCount; ++s)
        {
            ASSERT_TRUE (streams[(size_t) s]->drain());
            EXPECT_TRUE (received[(size_t) s] == sent[(size_t) s]) << "stream " << s;
        }
        EXPECT_EQ (writer.getQueuedBytes(), 0u);
    }
}

TEST (WriteBehind, AFailureWithTheQueueFullStopsTheProducerAndDropsTheRest)
{
    WriteBehind writer (1); // as little as one full-size buffer
    Gate gate;
    std::atomic<int> calls { 0 };
    auto stream = writer.open ([&] (const char*, size_t)
    {
        ++calls;
        gate.waitUntilOpen();
        return false; // the disk is full
    }, piece);

    // The producer hands over buffers until the queue is full and waits there for room.
    std::atomic<bool> producerDone { false }, lastWrite { true };
    std::thread producer ([&]
    {
        const auto data = bytesOf (piece, 1);
        for (int i = 0; i < 200 && lastWrite; ++i)
            lastWrite = stream->write (data.data(), data.size());
        producerDone = true;
    });
    gate.waitForCaller();
    ASSERT_TRUE (eventually ([&] { return writer.getQueuedBytes() == WriteBehind::maxBufferSize; }));
    EXPECT_FALSE (producerDone);

    gate.release();
    producer.join();
    EXPECT_FALSE (lastWrite) << "the producer learns of the failure";
    EXPECT_EQ (calls, 1) << "nothing after the failed buffer is written";
    EXPECT_TRUE (stream->hasFailed());
    EXPECT_FALSE (stream->drain());
    EXPECT_EQ (writer.getQueuedBytes(), 0u);

    // The other streams of the writer go on.
    std::string received;
    auto next = writer.open ([&] (const char* data, size_t size) { received.append (data, size); return true; }, piece);
    ASSERT_TRUE (next->write ("after", 5));
    EXPECT_TRUE (next->drain());
    EXPECT_EQ (received, "after");
}

TEST (WriteBehind, AnAbandonedStreamWaitsForTheBufferBeingWrittenAndDropsTheQueuedOnes)
{
    WriteBehind writer;
    Gate gate;
    std::atomic<int> calls { 0 };
    auto stream = writer.open ([&] (const char*, size_t)
    {
        ++calls;
        gate.waitUntilOpen();
        return true;
    }, piece);

    const auto data = bytesOf (piece, 2);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE (stream->write (data.data(), data.size()));
    gate.waitForCaller();

    // A cancellation: the file is about to be closed and removed.
    std::atomic<bool> abandoned { false };
    std::thread canceller ([&] { stream->abandon(); abandoned = true; });
    ASSERT_TRUE (eventually ([&] { return writer.getQueuedBytes() == 0; })) << "the queued buffers are dropped at once";
    EXPECT_FALSE (abandoned) << "the buffer being written ends first";
    gate.release();
    canceller.join();

    EXPECT_EQ (calls, 1);
    EXPECT_FALSE (stream->write (data.data(), data.size()));
    EXPECT_FALSE (stream->drain());
}

TEST (WriteBehind, StreamsOutliveTheirWriterAndTheirConsumersOutliveNothing)
{
    Gate gate;
    std::atomic<int> calls { 0 };
    auto writer = std::make_unique<WriteBehind>();

    // Each consumer writes into memory of its own that goes with the stream.
    struct Target
    {
        std::string data;
    };
    auto kept = std::make_unique<Target>();
    auto stream = writer->open ([&, target = kept.get()] (const char* data, size_t size)
    {
        ++calls;
        gate.waitUntilOpen();
        target->data.append (data, size);
        return true;
    }, piece);
    const auto data = bytesOf (piece, 3);
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE (stream->write (data.data(), data.size()));

    auto droppedTarget = std::make_unique<Target>();
    auto dropped = writer->open ([&, target = droppedTarget.get()] (const char* d, size_t size)
    {
        target->data.append (d, size);
        return true;
    }, piece);
    ASSERT_TRUE (dropped->write (data.data(), data.size()));
    ASSERT_TRUE (dropped->write (data.data(), 1)); // and a second buffer begun

    gate.waitForCaller();
    // The job goes away while its writer drains: first a stream whose buffers wait...
    dropped.reset();
    droppedTarget.reset();
    // ...then the writer itself, in the middle of a buffer.
    std::thread deleter ([&] { writer.reset(); });
    gate.release();
    deleter.join();

    EXPECT_GE (calls, 1);
    EXPECT_FALSE (stream->write (data.data(), data.size())) << "nothing is taken without a writer";
    EXPECT_FALSE (stream->drain());
    EXPECT_TRUE (stream->hasFailed());
    stream.reset();
    kept.reset();
}

TEST (WriteBehind, AStreamsEndFollowsItsLastBufferOnAWriterThreadOrIsDroppedWithIt)
{
    WriteBehind writer (size_t (4) << 20, 2);
    const auto data = bytesOf (3 * piece + 17, 4);

    // Written whole: the end comes once, after every byte, and not on the producer's thread.
    {
        std::string received;
        std::atomic<int> ends { 0 };
        std::atomic<bool> endSawEverything { false }, endWasWritten { false }, endOnProducer { true };
        const auto producer = std::this_thread::get_id();
        auto stream = writer.open ([&] (const char* d, size_t size) { received.append (d, size); return true; }, piece);
        ASSERT_TRUE (stream->write (data.data(), data.size()));
        ASSERT_TRUE (stream->finish ([&] (bool written)
        {
            endSawEverything = received == data;
            endWasWritten = written;
            endOnProducer = std::this_thread::get_id() == producer;
            ++ends;
        }));
        EXPECT_TRUE (stream->drain()) << "drain waits for the end";
        EXPECT_EQ (ends, 1);
        EXPECT_TRUE (endSawEverything);
        EXPECT_TRUE (endWasWritten);
        EXPECT_FALSE (endOnProducer);
    }

    // A buffer that fails: the end learns of it; a stream that failed before takes no end.
    {
        std::atomic<int> ends { 0 };
        std::atomic<bool> endWasWritten { true };
        auto stream = writer.open ([] (const char*, size_t) { return false; }, piece);
        ASSERT_TRUE (stream->write (data.data(), 10));
        ASSERT_TRUE (stream->finish ([&] (bool written) { endWasWritten = written; ++ends; }));
        EXPECT_FALSE (stream->drain());
        EXPECT_EQ (ends, 1);
        EXPECT_FALSE (endWasWritten);
        EXPECT_FALSE (stream->finish ([&] (bool) { ++ends; }));
        EXPECT_EQ (ends, 1);
    }

    // Abandoned while its buffers wait: the end is dropped with them and never called.
    {
        Gate gate;
        std::atomic<int> ends { 0 }, calls { 0 };
        auto stream = writer.open ([&] (const char*, size_t)
        {
            ++calls;
            gate.waitUntilOpen();
            return true;
        }, piece);
        ASSERT_TRUE (stream->write (data.data(), data.size()));
        ASSERT_TRUE (stream->finish ([&] (bool) { ++ends; }));
        gate.waitForCaller();
        std::thread canceller ([&] { stream->abandon(); });
        ASSERT_TRUE (eventually ([&] { return writer.getQueuedBytes() == 0; }));
        gate.release();
        canceller.join();
        EXPECT_EQ (calls, 1);
        EXPECT_EQ (ends, 0);
    }
}

TEST (WriteBehind, AFlushHandsOverWhatIsGatheredAtOnce)
{
    WriteBehind writer (size_t (4) << 20, 2);
    const auto data = bytesOf (piece + 100, 6);
    std::mutex mutex;
    std::vector<size_t> sizes;
    std::string received;
    auto stream = writer.open ([&] (const char* d, size_t size)
    {
        const std::lock_guard lock (mutex);
        sizes.push_back (size);
        received.append (d, size);
        return true;
    }, piece);

    // A partly filled buffer goes to a writer thread without more data coming.
    ASSERT_TRUE (stream->write (data.data(), 10));
    ASSERT_TRUE (stream->flush());
    ASSERT_TRUE (eventually ([&] { const std::lock_guard lock (mutex); return sizes.size() == 1; }));
    EXPECT_TRUE (stream->flush()) << "nothing gathered: nothing to do";

    // The stream goes on whole and in order behind it.
    ASSERT_TRUE (stream->write (data.data() + 10, data.size() - 10));
    ASSERT_TRUE (stream->drain());
    {
        const std::lock_guard lock (mutex);
        EXPECT_EQ (received, data);
        EXPECT_EQ (sizes, (std::vector<size_t> { 10, piece, 90 }));
    }

    // Buffers handed over part full count with all their memory: a producer that flushes a
    // few bytes at a time while the writer is stuck stops at the limit.
    {
        WriteBehind stuck (size_t (1) << 20, 1);
        Gate gate;
        auto slow = stuck.open ([&] (const char*, size_t) { gate.waitUntilOpen(); return true; }, piece);
        std::atomic<int> flushes { 0 };
        std::atomic<int> producerId { 0 };
        std::thread producer ([&]
        {
            producerId = (int) syscall (SYS_gettid);
            for (int i = 0; i < 100; ++i)
            {
                if (! slow->write (data.data(), 10) || ! slow->flush())
                    return;
                ++flushes;
            }
        });
        gate.waitForCaller();
        ASSERT_TRUE (eventually ([&] { return stuck.getQueuedBytes() + piece > (size_t (1) << 20); }))
            << "queued: " << stuck.getQueuedBytes() << " bytes after " << flushes << " flushes";
        // The producer waits for room: it can hand over nothing more until the writer moves.
        juce::StringArray seen;
        EXPECT_FALSE (Kest::Test::futexWaitOf (producerId, seen, 20000).isEmpty())
            << "the producer never waited for room (last seen: " << seen.joinIntoString (" ") << ")";
        EXPECT_LE (stuck.getQueuedBytes(), size_t (1) << 20);
        EXPECT_LE (flushes, (int) ((size_t (1) << 20) / piece) + 1);
        gate.release();
        producer.join();
        EXPECT_EQ (flushes, 100);
        EXPECT_TRUE (slow->drain());
    }

    // A failed stream takes no flush.
    auto failing = writer.open ([] (const char*, size_t) { return false; }, piece);
    ASSERT_TRUE (failing->write (data.data(), 10));
    ASSERT_TRUE (failing->flush());
    EXPECT_FALSE (failing->drain());
    EXPECT_FALSE (failing->flush());
}
