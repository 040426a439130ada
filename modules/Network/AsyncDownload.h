#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <mutex>

namespace Kest
{
class CurlInputStream;

/** One download on a thread of its own ("AsyncDownload") that reports back on the message thread.

    The thread starts as the object is made. Its completion runs once, on the message thread, with
    the transfer, the bytes and whether they arrived whole; the completion may delete the transfer.

    Only "https://" addresses are fetched (with the certificate checks of every request); any
    other address, a local file in particular, fails without being opened. A reply counts only
    when it came with status 200 and complete.

    Deleting the transfer ends it: its request is cancelled first and the thread then waited for,
    so it is never killed inside the network library; a completion not yet delivered is dropped.
    Make and delete it on the message thread. */
class AsyncDownload : public juce::Thread,
                      public juce::AsyncUpdater
{
public:
    using Completion = std::function<void (AsyncDownload*, juce::MemoryBlock, bool)>;

    /** Takes a reply's body piece by piece as it arrives, on the thread that reads it, in place
        of a memory block: a reply of any size then never lies in memory whole. */
    class Body
    {
    public:
        virtual ~Body() = default;
        /** The next piece of the body; false ends the transfer, which then fails. */
        virtual bool write (const void* data, size_t size) = 0;
        /** The transfer has ended, on the same thread, before any completion runs: `complete`
            tells whether the whole reply came (status 200, complete, every piece taken). Called
            once, also when nothing was fetched. */
        virtual void end (bool complete) = 0;
    };

    /** The longest reply taken unless a transfer names its own: a reply past its limit fails. */
    static constexpr juce::int64 defaultMaxBytes = juce::int64 (1) << 30;

    /** Starts fetching `url` at once (low priority). `timeoutMs` is the connection time-out,
        0 for the default; a reply longer than `maxBytes` fails. With `usePost` the request is a
        POST with the URL's parameters as its form. */
    AsyncDownload (const juce::URL& url, Completion completion, int timeoutMs, juce::int64 maxBytes = defaultMaxBytes,
                   bool usePost = false);

    /** The same, with the reply going into `body` on the transfer's thread: the completion then
        gets an empty block. */
    AsyncDownload (const juce::URL& url, std::shared_ptr<Body> body, Completion completion, int timeoutMs,
                   juce::int64 maxBytes = defaultMaxBytes);
    ~AsyncDownload() override;

    /** Reads the reply to `url` into `block` (replacing what it held). True when the reply came
        with status 200 and complete; false when it did not, when the address is not https://, or
        when the transfer was ended meanwhile. Runs on the calling thread. */
    bool fetch (juce::MemoryBlock& block, bool usePost);

    /** The same for a caller that waits for it on its own thread. On a worker (a thread pool's
        job or a juce::Thread) it ends, failing, as soon as that job or thread is asked to exit. */
    static bool fetchNow (const juce::URL& url, juce::MemoryBlock& block, bool usePost, int timeoutMs,
                          juce::int64 maxBytes = defaultMaxBytes);

    /** The same with the reply going into `body` (whose end is called before this returns). */
    static bool fetchNow (const juce::URL& url, Body& body, bool usePost, int timeoutMs, juce::int64 maxBytes = defaultMaxBytes);

private:
    void run() override;
    void handleAsyncUpdate() override;

    static bool fetchInto (const juce::URL& url, Body& body, bool usePost, int timeoutMs, juce::int64 maxBytes,
                           AsyncDownload* owner);

    /** Makes the stream reachable for cancelling; false (nothing kept) once the thread should end. */
    bool registerStream (CurlInputStream* stream);

    juce::URL url;
    Completion completion;
    int timeoutMs = 0;
    juce::int64 maxBytes = defaultMaxBytes;
    bool usePost = false;
    bool ok = false;
    juce::MemoryBlock data;
    std::shared_ptr<Body> body; // where the reply goes instead of `data`, when set

    std::mutex streamLock;
    CurlInputStream* activeStream = nullptr; // the request being read, guarded by streamLock

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AsyncDownload)
};
} // namespace Kest
