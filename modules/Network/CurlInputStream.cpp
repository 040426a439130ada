/*
 * Wraps one CurlRequest as a forward-only juce::InputStream, and adds helpers that open a URL and
 * read its whole reply within a size limit. The `with…` setters fill in the request's fields. The
 * first call to connect, getStatusCode, getResponseHeaders, getTotalLength or read starts the
 * transfer. When the stream is made on a pool job or a juce::Thread, an ExitWatch listens for that
 * worker's exit signal and cancels the request from the thread that sent it. createInputStream
 * either opens a local file or builds and connects a stream, and the readEntire… functions then
 * pass that stream through readWholeBody.
 */
#include "modules/Network/CurlInputStream.h"

#include "modules/Network/CurlRequest.h"
#include "modules/core/Logging.h"

#include <new>

namespace Kest
{
/** Ends the stream's request when the job or thread that made the stream is asked to exit. The
    exit signal arrives on the thread that stops the worker; cancelling is safe from there. */
class CurlInputStream::ExitWatch : private juce::Thread::Listener
{
public:
    // Either pointer may be null, since the stream may be made on a plain thread, a pool job, or
    // both. The watch listens on whichever exists.
    explicit ExitWatch (CurlInputStream& s)
        : stream (s), job (juce::ThreadPoolJob::getCurrentThreadPoolJob()), thread (juce::Thread::getCurrentThread())
    {
        if (job != nullptr)
            job->addListener (this);
        if (thread != nullptr)
            thread->addListener (this);
    }

    // Unregisters from both, so that a later exit signal cannot reach a stream that is being
    // destroyed.
    ~ExitWatch() override
    {
        if (job != nullptr)
            job->removeListener (this);
        if (thread != nullptr)
            thread->removeListener (this);
    }

    // Polled by connect because a listener only hears signals sent after it was added. A worker
    // told to exit before the stream was made shows up here instead.
    bool exitRequested() const { return (job != nullptr && job->shouldExit()) || (thread != nullptr && thread->threadShouldExit()); }

private:
    // Runs on the thread that asks the worker to exit. cancel ends up in CurlRequest::cleanup,
    // which wakes a reader blocked in its poll.
    void exitSignalSent() override { stream.cancel(); }

    CurlInputStream& stream;
    juce::ThreadPoolJob* const job;
    juce::Thread* const thread;
};

CurlInputStream::CurlInputStream (const juce::URL& url, bool usePost)
    : request (std::make_unique<CurlRequest> (url, usePost))
{
    // Watching starts before the flags are read in connect(): a request is either never started
    // or cancelled by the signal.
    if (juce::ThreadPoolJob::getCurrentThreadPoolJob() != nullptr || juce::Thread::getCurrentThread() != nullptr)
        exitWatch = std::make_unique<ExitWatch> (*this);
}

// Ends the watch first, before any member is taken apart, so that no exit signal can call cancel
// on a half-destroyed request.
CurlInputStream::~CurlInputStream()
{
    exitWatch.reset();
}

// Keeps the header text as CRLF-separated lines. For example, "A: 1" followed by "B: 2" becomes
// "A: 1\r\nB: 2\r\n", so the two headers never run together.
CurlInputStream& CurlInputStream::withExtraHeaders (const juce::String& headers)
{
    auto& text = request->requestHeaders;
    if (text.isNotEmpty() && ! text.endsWithChar ('\n'))
        text << "\r\n";
    text << headers;
    if (text.isNotEmpty() && ! text.endsWithChar ('\n'))
        text << "\r\n";
    return *this;
}

// CurlRequest::setOptions turns this into whole seconds, rounded up. Zero there means 5 s, and a
// negative value sets neither the connect timeout nor the low-speed abort.
CurlInputStream& CurlInputStream::withConnectionTimeout (int timeoutMs)
{
    request->timeoutMs = timeoutMs;
    return *this;
}

CurlInputStream& CurlInputStream::withNumRedirectsToFollow (int numRedirects)
{
    request->maxRedirects = numRedirects;
    return *this;
}

CurlInputStream& CurlInputStream::withRequestVerb (const juce::String& verb)
{
    request->requestVerb = verb;
    return *this;
}

// Only the file's path is stored here. Its contents are loaded when the POST body is built during
// connect.
CurlInputStream& CurlInputStream::withFileToUpload (const juce::String& parameterName, const juce::File& file, const juce::String& mimeType)
{
    request->uploads.push_back ({ parameterName, file.getFileName(), mimeType, file, {} });
    return *this;
}

CurlInputStream& CurlInputStream::withDataToUpload (const juce::String& parameterName, const juce::String& filename,
                                                    const juce::MemoryBlock& data, const juce::String& mimeType)
{
    request->uploads.push_back ({ parameterName, filename, mimeType, {}, data });
    return *this;
}

// `connected` is set even when connecting fails, so that the lazy callers below do not try again.
// They then see the failed request's state.
bool CurlInputStream::connect (Listener* listener)
{
    if (connected)
        return request->hasHandle() && request->pumpError == 0;

    connected = true;
    // The worker was asked to exit before the request started, so the request is dropped without
    // touching the network.
    if (exitWatch != nullptr && exitWatch->exitRequested())
    {
        cancel();
        return false;
    }
    // A null listener never aborts the upload. A listener that returns false makes
    // CurlRequest::connect clean up and fail.
    return request->connect ([this, listener] (int sent, int total)
                             { return listener == nullptr || listener->postDataSendProgress (*this, sent, total); });
}

// Connects on demand. A stream that never connected reports the request's initial status code.
int CurlInputStream::getStatusCode()
{
    if (! connected)
        connect (nullptr);
    return request->statusCode;
}

juce::StringPairArray CurlInputStream::getResponseHeaders()
{
    if (! connected)
        connect (nullptr);
    return request->getResponseHeaders();
}

juce::String CurlInputStream::getLastError()
{
    return request->getLastError();
}

int CurlInputStream::getLastErrorCode() const
{
    return request->lastCurlCode;
}

// Callable from another thread while a reader waits: cleanup takes the request's lock and wakes
// the poll.
void CurlInputStream::cancel()
{
    request->cleanup();
}

bool CurlInputStream::isComplete()
{
    return request->endedWithoutError();
}

juce::int64 CurlInputStream::getTotalLength()
{
    if (! connected)
        connect (nullptr);
    return request->contentLength;
}

bool CurlInputStream::isExhausted()
{
    return request->isExhausted();
}

int CurlInputStream::read (void* destBuffer, int maxBytesToRead)
{
    if (! connected)
        connect (nullptr);
    return request->read (destBuffer, maxBytesToRead);
}

// Counts the bytes handed out by read plus those skipped by setPosition, not the bytes received.
juce::int64 CurlInputStream::getPosition()
{
    return request->position;
}

// Forward moves only. A move backwards returns false, and so does a move past the end of a reply
// that has already finished.
bool CurlInputStream::setPosition (juce::int64 newPosition)
{
    return request->setPosition (newPosition);
}

//==============================================================================
std::optional<juce::MemoryBlock> readWholeBody (juce::InputStream& stream, juce::int64 maxBytes)
{
    // Each refusal writes one log line and yields an empty optional, so the caller gets no partial
    // body.
    const auto refuse = [maxBytes] (const char* why)
    {
        Kest::Logging::logMessage (juce::String ("Reply refused: ") + why + " (limit " + juce::String (maxBytes) + " bytes)",
                                   Kest::LogLevel::error);
        return std::optional<juce::MemoryBlock>();
    };

    // getTotalLength returns -1 for an unknown length. The check is therefore skipped in that
    // case, and announced (≤ 0) reserves nothing.
    const auto announced = stream.getTotalLength() - stream.getPosition();
    if (stream.getTotalLength() >= 0 && announced > maxBytes)
        return refuse ("announced as longer than the limit");

    try
    {
        juce::MemoryBlock block;
        {
            juce::MemoryOutputStream out (block, false);   // cuts the block to what was written when it goes
            if (announced > 0)
                out.preallocate ((size_t) announced);

            // The running total is checked before each write, so at most maxBytes are ever kept.
            // With a 100-byte limit and two 60-byte reads, the second read is refused at 120
            // bytes.
            constexpr int chunkSize = 65536;
            juce::HeapBlock<char> chunk (chunkSize);
            juce::int64 total = 0;
            for (;;)
            {
                const auto n = stream.read (chunk, chunkSize);
                if (n <= 0)
                    break;
                total += n;
                if (total > maxBytes)
                    return refuse ("longer than the limit");
                out.write (chunk, (size_t) n);
            }
        }
        // Returned after `out` has gone out of scope, so the block has already been cut down to
        // the bytes written.
        return block;
    }
    catch (const std::bad_alloc&)
    {
        // Catches bad_alloc from preallocate or a write; such a reply is refused rather than
        // letting the exception escape.
        return refuse ("out of memory");
    }
}

std::unique_ptr<juce::InputStream> createInputStream (juce::URL& url,
                                                      bool usePost,
                                                      bool (*progressCallback) (void*, int, int),
                                                      void* context,
                                                      juce::String extraHeaders,
                                                      int timeOutMs,
                                                      juce::StringPairArray* responseHeaders,
                                                      int* statusCode,
                                                      int numRedirectsToFollow,
                                                      juce::String verb,
                                                      LocalFileAccess localFiles)
{
    // Local file URLs are opened only when the caller passes allow. Otherwise null is returned and
    // a log line is written.
    if (url.isLocalFile())
    {
        if (localFiles != LocalFileAccess::allow)
        {
            Kest::Logging::logMessage ("Refused to open a local file address: " + url.toString (false), Kest::LogLevel::error);
            return nullptr;
        }
        auto stream = url.getLocalFile().createInputStream();
        return stream != nullptr ? std::unique_ptr<juce::InputStream> (stream.release()) : nullptr;
    }

    // Adapts the C-style callback and its context to the stream's Listener interface, for the
    // duration of the connect call.
    struct ProgressCallbackCaller : public CurlInputStream::Listener
    {
        ProgressCallbackCaller (bool (*cb) (void*, int, int), void* ctx) : callback (cb), context (ctx) {}

        bool postDataSendProgress (CurlInputStream&, int bytesSent, int totalBytes) override
        {
            return callback (context, bytesSent, totalBytes);
        }

        bool (*callback) (void*, int, int);
        void* context;
    };

    auto stream = std::make_unique<CurlInputStream> (url, usePost);
    std::unique_ptr<ProgressCallbackCaller> caller;
    if (progressCallback != nullptr)
        caller = std::make_unique<ProgressCallbackCaller> (progressCallback, context);

    if (extraHeaders.isNotEmpty())
        stream->withExtraHeaders (extraHeaders);
    // Zero leaves the request's own timeout setting unchanged.
    if (timeOutMs != 0)
        stream->withConnectionTimeout (timeOutMs);
    if (verb.isNotEmpty())
        stream->withRequestVerb (verb);
    stream->withNumRedirectsToFollow (numRedirectsToFollow);

    // The first connect runs the transfer until body bytes arrive or the reply ends, reporting
    // upload progress to `caller` along the way.
    const bool connected = stream->connect (caller.get());

    // Filled in even when the connect failed. These calls do not reconnect, because `connected` is
    // already set.
    if (statusCode != nullptr)
        *statusCode = stream->getStatusCode();
    if (responseHeaders != nullptr)
        responseHeaders->addArray (stream->getResponseHeaders());

    caller.reset();
    // A second connect starts nothing. It only checks that the request still has its handle and no
    // transfer error.
    if (connected && stream->connect (nullptr))
        return stream;
    return nullptr;
}

namespace
{
/** The whole body of the reply to `url`; nothing when no stream could be opened, the body is
    longer than `maxBytes`, or a request ended before its reply did (cut off, or stopped with its
    worker). */
std::optional<juce::MemoryBlock> readEntireBody (const juce::URL& url, bool usePost, juce::StringPairArray* responseHeaders,
                                                 LocalFileAccess localFiles, juce::int64 maxBytes)
{
    // A copy is needed because createInputStream takes a non-const URL.
    juce::URL copy (url);
    // Makes a request with no progress callback, no extra headers, the default timeout and at most
    // 5 redirects.
    auto stream = createInputStream (copy, usePost, nullptr, nullptr, {}, 0, responseHeaders, nullptr, 5, {}, localFiles);
    if (stream == nullptr)
        return std::nullopt;
    auto body = readWholeBody (*stream, maxBytes);
    // Only network streams are checked here; local file streams fail the cast. A cut-off body of
    // unknown length reads like a normal end, so isComplete is what tells the two apart.
    if (auto* request = dynamic_cast<CurlInputStream*> (stream.get()); request != nullptr && ! request->isComplete())
        return std::nullopt;
    return body;
}
} // namespace

bool readEntireBinaryStream (const juce::URL& url, juce::MemoryBlock& destData, bool usePost,
                             juce::StringPairArray* responseHeaders, LocalFileAccess localFiles, juce::int64 maxBytes)
{
    auto body = readEntireBody (url, usePost, responseHeaders, localFiles, maxBytes);
    if (! body.has_value())
        return false;
    // Swapping avoids a copy when destData is empty. Otherwise the body is appended after the
    // existing bytes.
    if (destData.isEmpty())
        destData.swapWith (*body);
    else
        destData.append (body->getData(), body->getSize());
    return true;
}

juce::String readEntireTextStream (const juce::URL& url, bool usePost, LocalFileAccess localFiles, juce::int64 maxBytes)
{
    const auto body = readEntireBody (url, usePost, nullptr, localFiles, maxBytes);
    if (! body.has_value())
        return {};
    // Converts the bytes to text with juce::String::createStringFromData.
    return juce::String::createStringFromData (body->getData(), (int) body->getSize());
}
} // namespace Kest
