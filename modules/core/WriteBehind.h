#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace Kest
{
/** Threads that do the writing of several streams behind the thread that produces their data,
    so that receiving and writing overlap.

    The producer writes into a stream, which gathers the pieces into buffers and hands each full
    buffer over; the threads give each stream's buffers to the stream's consumer one after the
    other, in order (different streams' at once). Memory stays bounded: buffers of at most
    `maxQueuedBytes` in all wait for a thread (a producer that finds no room waits for it),
    besides the one buffer each stream fills.

    A consumer that answers false fails its stream: the stream's later buffers are dropped and
    its next write answers false. */
class WriteBehind
{
public:
    explicit WriteBehind (size_t maxQueuedBytes = size_t (32) << 20, int threads = 1);
    /** Drops what is still queued and ends the threads. Streams may outlive it: their writes then
        answer false. */
    ~WriteBehind();

    WriteBehind (const WriteBehind&) = delete;
    WriteBehind& operator= (const WriteBehind&) = delete;

    /** Takes one buffer of a stream's data, on a writer thread. False when the data could not
        be written. */
    using Consumer = std::function<bool (const char* data, size_t size)>;

    /** One stream of data, written by one producer thread. */
    class Stream
    {
    public:
        ~Stream();   // abandon()

        Stream (const Stream&) = delete;
        Stream& operator= (const Stream&) = delete;

        /** Copies the data into the stream: false, taking nothing, once the stream has failed
            or was abandoned. May wait for room in the queue. */
        bool write (const void* data, size_t size);

        /** Waits until every buffer handed over was taken and writes the rest gathered so far
            on the calling thread: true when all of it was written. The consumer is not called
            again afterwards unless more is written. */
        bool drain();

        /** Hands over what is gathered and queues `atEnd` behind it: a writer thread calls it
            once every buffer handed over before was taken, with true when all of them were
            written. The producer does not wait. An abandoned stream drops it uncalled (one
            that is running is waited for), and so does a writer that goes away. False, queueing nothing, when the stream has already
            failed or was abandoned. Nothing may be written afterwards. */
        bool finish (std::function<void (bool written)> atEnd);

        /** Hands over what is gathered so far without waiting for the buffer to fill (a slow
            stream's data need not wait in memory). May wait for room in the queue. False once
            the stream has failed or was abandoned. */
        bool flush();

        /** Drops what is queued and not yet started, waits for a buffer being written, and
            calls the consumer no more. Whatever happens to the writer meanwhile. */
        void abandon();

        /** True once a consumer call answered false (or the writer went away). */
        bool hasFailed() const;

    private:
        friend class WriteBehind;
        struct State;
        struct Core;
        Stream (std::shared_ptr<Core>, std::shared_ptr<State>, size_t bufferSize);
        bool handOver (std::function<void (bool)> atEnd = {});

        std::shared_ptr<Core> core;
        std::shared_ptr<State> state;
        const size_t bufferSize;
        std::unique_ptr<char[]> buffer;
        size_t filled = 0;
    };

    /** A new stream whose buffers go to `consumer`, gathered `bufferSize` bytes at a time. */
    std::unique_ptr<Stream> open (Consumer consumer, size_t bufferSize);

    /** The memory of the buffers handed over and not yet taken by a thread. */
    size_t getQueuedBytes() const;

    /** The largest buffer a stream gathers. */
    static constexpr size_t maxBufferSize = size_t (1) << 20;

private:
    std::shared_ptr<Stream::Core> core;
};
} // namespace Kest
