#include "modules/Network/AsyncDownload.h"

#include "modules/Network/CurlInputStream.h"

#include <optional>

namespace Kest
{
namespace
{
/** A reply kept in a memory block, which holds nothing unless the whole reply came. */
class MemoryBody final : public AsyncDownload::Body
{
public:
    explicit MemoryBody (juce::MemoryBlock& destination) : block (destination)
    {
        block.reset();
        // The body grows with the bytes that really arrive: the announced length is the
        // server's word and reserves nothing.
        out.emplace (block, false);
    }

    bool write (const void* data, size_t size) override { return out->write (data, size); }

    void end (bool complete) override
    {
        out.reset(); // cuts the block to what was written
        if (! complete)
            block.reset();
    }

private:
    juce::MemoryBlock& block;
    std::optional<juce::MemoryOutputStream> out;
};
} // namespace

AsyncDownload::AsyncDownload (const juce::URL& u, Completion c, int timeout, juce::int64 limit, bool post)
    : juce::Thread ("AsyncDownload"), url (u), completion (std::move (c)), timeoutMs (timeout), maxBytes (limit), usePost (post)
{
    // A thread that cannot start still reports, as a failed transfer.
    if (! startThread (juce::Thread::Priority::low))
        triggerAsyncUpdate();
}

AsyncDownload::AsyncDownload (const juce::URL& u, std::shared_ptr<Body> b, Completion c, int timeout, juce::int64 limit)
    : juce::Thread ("AsyncDownload"), url (u), completion (std::move (c)), timeoutMs (timeout), maxBytes (limit), body (std::move (b))
{
    if (! startThread (juce::Thread::Priority::low))
    {
        body->end (false);
        triggerAsyncUpdate();
    }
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
    ok = body != nullptr ? fetchInto (url, *body, usePost, timeoutMs, maxBytes, this) : fetch (data, usePost);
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
    MemoryBody into (block);
    return fetchInto (url, into, usePost, timeoutMs, maxBytes, this);
}

bool AsyncDownload::fetchNow (const juce::URL& address, juce::MemoryBlock& block, bool usePost, int timeout, juce::int64 limit)
{
    MemoryBody into (block);
    return fetchInto (address, into, usePost, timeout, limit, nullptr);
}

bool AsyncDownload::fetchNow (const juce::URL& address, Body& into, bool usePost, int timeout, juce::int64 limit)
{
    return fetchInto (address, into, usePost, timeout, limit, nullptr);
}

bool AsyncDownload::registerStream (CurlInputStream* stream)
{
    const std::lock_guard<std::mutex> guard (streamLock);
    if (stream != nullptr && threadShouldExit())
        return false;
    activeStream = stream;
    return true;
}

bool AsyncDownload::fetchInto (const juce::URL& address, Body& body, bool usePost, int timeout, juce::int64 limit,
                               AsyncDownload* owner)
{
    const auto complete = [&]
    {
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

        bool whole = stream.connect (nullptr) && stream.getStatusCode() == 200;
        if (whole)
        {
            // The body goes on piece by piece as it arrives. A reply past the limit is not this
            // kind of reply.
            bool refused = false;
            juce::int64 received = 0;
            juce::HeapBlock<char> chunk (65536);
            for (;;)
            {
                if (shouldStop())
                    break;
                const auto n = stream.read (chunk, 65536);
                if (n <= 0)
                    break;
                received += n;
                if (received > limit || ! body.write (chunk, (size_t) n))
                {
                    refused = true;
                    break;
                }
            }
            whole = ! refused && ! shouldStop() && stream.isComplete();
        }

        if (owner != nullptr)
            owner->registerStream (nullptr);
        return whole;
    }();

    body.end (complete);
    return complete;
}
} // namespace Kest
