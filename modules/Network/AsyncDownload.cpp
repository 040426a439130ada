#include "modules/Network/AsyncDownload.h"

#include "modules/Network/CurlInputStream.h"

namespace Kest
{
AsyncDownload::AsyncDownload (const juce::URL& u, Completion c, int timeout, juce::int64 limit, bool post)
    : juce::Thread ("AsyncDownload"), url (u), completion (std::move (c)), timeoutMs (timeout), maxBytes (limit), usePost (post)
{
    // A thread that cannot start still reports, as a failed transfer.
    if (! startThread (juce::Thread::Priority::low))
        triggerAsyncUpdate();
}

AsyncDownload::~AsyncDownload()
{
    // Ending the request first lets the thread leave the network library by itself; a thread
    // killed in there would leave its locks and handles behind.
    signalThreadShouldExit();
    {
        const std::lock_guard<std::mutex> guard (streamLock);
        if (activeStream != nullptr)
            activeStream->cancel();
    }
    waitForThreadToExit (-1);
    cancelPendingUpdate();
}

void AsyncDownload::run()
{
    ok = fetch (data, usePost);
    triggerAsyncUpdate();
}

void AsyncDownload::handleAsyncUpdate()
{
    // The completion may delete this transfer: it runs from a copy, and nothing of the transfer
    // is touched after it. The reply, which comes once, is handed over, not copied.
    if (auto callback = completion)
        callback (this, std::move (data), ok);
}

bool AsyncDownload::fetch (juce::MemoryBlock& block, bool usePost)
{
    return fetchInto (url, block, usePost, timeoutMs, maxBytes, this);
}

bool AsyncDownload::fetchNow (const juce::URL& address, juce::MemoryBlock& block, bool usePost, int timeout, juce::int64 limit)
{
    return fetchInto (address, block, usePost, timeout, limit, nullptr);
}

bool AsyncDownload::registerStream (CurlInputStream* stream)
{
    const std::lock_guard<std::mutex> guard (streamLock);
    if (stream != nullptr && threadShouldExit())
        return false;
    activeStream = stream;
    return true;
}

bool AsyncDownload::fetchInto (const juce::URL& address, juce::MemoryBlock& block, bool usePost, int timeout, juce::int64 limit,
                               AsyncDownload* owner)
{
    block.reset();

    // Only verified HTTPS: never plain HTTP, never a local file, whatever the address says.
    if (! address.toString (false).startsWithIgnoreCase ("https://"))
        return false;

    CurlInputStream stream (address, usePost);
    if (timeout != 0)
        stream.withConnectionTimeout (timeout);
    stream.withNumRedirectsToFollow (5);

    if (owner != nullptr && ! owner->registerStream (&stream))
        return false;

    const auto shouldStop = [owner] { return owner != nullptr && owner->threadShouldExit(); };

    bool complete = stream.connect (nullptr) && stream.getStatusCode() == 200;
    if (complete)
    {
        // The body grows with the bytes that really arrive: the announced length is the
        // server's word and reserves nothing. A reply past the limit is not this kind of reply.
        bool tooLong = false;
        juce::MemoryOutputStream out (block, false);
        juce::HeapBlock<char> chunk (65536);
        for (;;)
        {
            if (shouldStop())
                break;
            const auto n = stream.read (chunk, 65536);
            if (n <= 0)
                break;
            if ((juce::int64) out.getDataSize() + n > limit)
            {
                tooLong = true;
                break;
            }
            out.write (chunk, (size_t) n);
        }
        out.flush();
        complete = ! tooLong && ! shouldStop() && stream.isComplete();
    }

    if (owner != nullptr)
        owner->registerStream (nullptr);

    if (! complete)
        block.reset();
    return complete;
}
} // namespace Kest
