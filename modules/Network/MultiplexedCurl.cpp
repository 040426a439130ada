/*
 * Fetches a batch of transfers in parallel over one libcurl multi handle, all on the thread that
 * calls run(). addTransfer only queues; run() moves queued transfers into the active set up to
 * maxConcurrentStreams, gives each a freshly configured easy handle, then loops over poll, perform
 * and processCompleted until nothing runs or waits. processCompleted decides success, an immediate
 * retry, a delayed retry (the waiting list, brought back to the front of the queue by
 * queueDueRetries), or the end. The write and header callbacks route body bytes to memory or a
 * Sink and update lastHeard, which the silence bound measures against; FileSink writes the body
 * into a file while extending a CRC-32C.
 */
#include "modules/Network/MultiplexedCurl.h"

#include "modules/Network/CurlManager.h"
#include "modules/Network/CurlSupport.h"
#include "modules/core/Checksums.h"
#include "modules/core/Logging.h"

#include <algorithm>

namespace Kest
{
MultiplexedCurl::FileSink::FileSink (const juce::File& f) : file (f) {}

MultiplexedCurl::FileSink::~FileSink() = default;

bool MultiplexedCurl::FileSink::restart()
{
    // Closing the previous attempt's stream first lets the file be deleted or reopened below.
    stream.reset();
    bytesWritten = 0;
    // The CRC restarts with the attempt, so getCrc covers only the bytes of the current body.
    crc = 0;
    if (onRestart)
        onRestart();

    // Overwritten in place: opened without truncation, written from the start, cut to the
    // body's length by finish(). A file that is not flushed is written anew instead, so that
    // its length alone shows it whole.
    if (! flushedToDisk && file.existsAsFile() && ! file.deleteFile())
        return false;
    stream = std::make_unique<juce::FileOutputStream> (file);
    // juce::FileOutputStream opens an existing file for appending, so the position is moved to
    // zero to overwrite from the start; on failure the stream is dropped and both write() and
    // finish() then fail the attempt.
    if (! stream->openedOk() || ! stream->setPosition (0))
    {
        stream.reset();
        return false;
    }
    return true;
}

bool MultiplexedCurl::FileSink::write (const void* data, size_t size)
{
    // A null stream means restart() failed or finish() already ran; the false answer makes
    // writeCallback end the attempt with a write error.
    if (stream == nullptr || ! stream->write (data, size))
        return false;
    bytesWritten += (juce::int64) size;
    crc = crc32cExtend (crc, data, size);
    if (onData)
        onData (data, size);
    return true;
}

bool MultiplexedCurl::FileSink::finish()
{
    if (stream == nullptr)
        return false;
    // A file written anew is complete exactly when its size on disk equals the bytes handed to it;
    // it is not flushed.
    if (! flushedToDisk)
    {
        const bool wrote = stream->getStatus().wasOk();
        stream.reset();
        return wrote && file.getSize() == bytesWritten;
    }
    // Truncating at the write position cuts what an earlier, longer content left behind: 1000
    // bytes on disk and a 600-byte body leave 600 bytes.
    stream->flush();
    const bool ok = stream->getStatus().wasOk() && stream->truncate().wasOk();
    stream.reset();
    return ok;
}

//==============================================================================
MultiplexedCurl::Transfer::Transfer (MultiplexedCurl& o, juce::URL u, std::function<void (Transfer&)> cb,
                                     juce::String headers, std::shared_ptr<Sink> s)
    : owner (o), url (std::move (u)), requestHeaders (std::move (headers)), callback (std::move (cb)), sink (std::move (s))
{
}

MultiplexedCurl::Transfer::~Transfer()
{
    // A handle still here was never released; the header list is freed either way, as
    // curl_slist_free_all ignores null.
    if (easyHandle != nullptr)
        curl_easy_cleanup (easyHandle);
    curl_slist_free_all (headerList);
}

//==============================================================================
MultiplexedCurl::MultiplexedCurl (int maxStreams)
    : curl (CurlManager::getInstance())
{
    {
        const juce::ScopedLock sl (CurlManager::lock);
        userAgent = CurlSupport::defaultUserAgent();
        multi = curl_multi_init();
    }
    // Called after the multi handle exists so the option reaches libcurl; if creation failed only
    // the count is kept and run() returns at once.
    setMaxConcurrentStreams (maxStreams);
}

MultiplexedCurl::~MultiplexedCurl()
{
    // Transfers left from a run that never happened have no handles in the multi handle.
    if (multi != nullptr)
        curl_multi_cleanup (multi);
    shouldCancel = nullptr;
    onDownloadRate = nullptr;
    shouldGiveUp = nullptr;
    queued.clear();
    active.clear();
    waiting.clear();
}

void MultiplexedCurl::setMaxConcurrentStreams (int n)
{
    // Also caps the size of the active list in startQueuedTransfers, apart from libcurl's own
    // stream limit.
    maxConcurrentStreams = n;
    if (multi != nullptr)
        curl_multi_setopt (multi, CURLMOPT_MAX_CONCURRENT_STREAMS, (long) n);
}

void MultiplexedCurl::addTransfer (juce::URL url, std::function<void (Transfer&)> callback, juce::String requestHeaders,
                                   std::shared_ptr<Sink> sink)
{
    queued.push_back (std::make_unique<Transfer> (*this, std::move (url), std::move (callback), std::move (requestHeaders), std::move (sink)));
}

void MultiplexedCurl::addTransfer (const juce::String& urlText, std::function<void (Transfer&)> callback, juce::String requestHeaders,
                                   std::shared_ptr<Sink> sink)
{
    addTransfer (juce::URL::createWithoutParsing (urlText), std::move (callback), std::move (requestHeaders), std::move (sink));
}

juce::String MultiplexedCurl::getLastError()
{
    // Every easy handle points at this one buffer, so the text is the latest message from any
    // transfer; clearing its first byte makes the next call empty until a new error.
    auto text = juce::String::fromUTF8 (errorBuffer);
    errorBuffer[0] = 0;
    return text;
}

void MultiplexedCurl::wakeUp()
{
    if (multi != nullptr)
        curl_multi_wakeup (multi);
}

//==============================================================================
void MultiplexedCurl::setupTransfer (Transfer& t)
{
    t.easyHandle = curl_easy_init();
    // A transfer without a handle is still moved to the active list but is never added to the
    // multi handle.
    if (t.easyHandle == nullptr)
        return;

    auto* easy = t.easyHandle;
    const auto urlText = CurlSupport::requestUrlText (t.url, false);

    // A failing option does not stop the batch.
    curl_easy_setopt (easy, CURLOPT_URL, urlText.toRawUTF8());
    curl_easy_setopt (easy, CURLOPT_USERAGENT, userAgent.toRawUTF8());
    curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt (easy, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L);
    CurlSupport::applySecurityOptions (easy);
    curl_easy_setopt (easy, CURLOPT_ERRORBUFFER, errorBuffer);

    if (t.requestHeaders.isNotEmpty())
    {
        curl_slist* list = nullptr;
        // Each non-empty line between CR and LF becomes one header; a failed append keeps the list
        // built so far.
        for (auto& line : juce::StringArray::fromTokens (t.requestHeaders, "\r\n", ""))
            if (line.isNotEmpty())
                if (auto* appended = curl_slist_append (list, line.toRawUTF8()))
                    list = appended;
        t.headerList = list;
        curl_easy_setopt (easy, CURLOPT_HTTPHEADER, t.headerList);
    }

    if (connectTimeoutMs > 0)
    {
        // Rounded up to whole seconds so a short time-out does not become 0: 1500 ms gives 2 s, 1
        // ms gives 1 s.
        curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT, (long) ((connectTimeoutMs + 999) / 1000));
        const auto lowSpeed = CurlSupport::getLowSpeedAbort();
        // The low-speed abort is only set when a connect time-out is.
        curl_easy_setopt (easy, CURLOPT_LOW_SPEED_LIMIT, lowSpeed.bytesPerSecond);
        curl_easy_setopt (easy, CURLOPT_LOW_SPEED_TIME, lowSpeed.seconds);
    }

    // The Transfer's address goes to libcurl; it stays valid because transfers live behind
    // unique_ptr while moving between the lists.
    curl_easy_setopt (easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, &MultiplexedCurl::writeCallback);
    curl_easy_setopt (easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt (easy, CURLOPT_HEADERFUNCTION, &MultiplexedCurl::headerCallback);
    // An empty string offers every encoding libcurl supports, and the body arrives decoded.
    curl_easy_setopt (easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt (easy, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt (easy, CURLOPT_HTTP_VERSION, (long) CURL_HTTP_VERSION_2_0);
    // With HTTP/2 requested, a new handle waits to share an existing connection instead of opening
    // its own.
    curl_easy_setopt (easy, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt (easy, CURLOPT_BUFFERSIZE, 256L * 1024);

    // Every attempt streams from byte zero.
    t.sinkReady = t.sink == nullptr || t.sink->restart();
    t.attemptStarted = std::chrono::steady_clock::now();
}

void MultiplexedCurl::releaseHandle (Transfer& t)
{
    if (t.easyHandle != nullptr)
    {
        // The handle leaves the multi handle before it is cleaned up.
        curl_multi_remove_handle (multi, t.easyHandle);
        curl_easy_cleanup (t.easyHandle);
        t.easyHandle = nullptr;
    }
    curl_slist_free_all (t.headerList);
    t.headerList = nullptr;
}

int MultiplexedCurl::retryDelayAfter (const std::vector<int>& delaysMs, int failedAttempts)
{
    if (delaysMs.empty() || failedAttempts < 1)
        return 0;
    // With delays {500, 2000}: 500 ms after the first failure, 2000 ms after the second and after
    // every later one.
    return delaysMs[(size_t) juce::jmin (failedAttempts, (int) delaysMs.size()) - 1];
}

void MultiplexedCurl::queueDueRetries()
{
    if (waiting.empty())
        return;

    const auto now = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<Transfer>> due;
    for (auto it = waiting.begin(); it != waiting.end();)
    {
        if ((*it)->retryAt <= now)
        {
            due.push_back (std::move (*it));
            it = waiting.erase (it);
        }
        else
        {
            ++it;
        }
    }

    // Their turn came before the transfers that have not started yet.
    std::stable_sort (due.begin(), due.end(), [] (const auto& a, const auto& b) { return a->retryAt < b->retryAt; });
    queued.insert (queued.begin(), std::make_move_iterator (due.begin()), std::make_move_iterator (due.end()));
}

void MultiplexedCurl::startQueuedTransfers()
{
    queueDueRetries();
    while (! queued.empty() && (int) active.size() < maxConcurrentStreams)
    {
        auto transfer = std::move (queued.front());
        queued.erase (queued.begin());
        setupTransfer (*transfer);
        if (transfer->easyHandle != nullptr)
            curl_multi_add_handle (multi, transfer->easyHandle);
        active.push_back (std::move (transfer));
        // Counted at once so the run loop sees work before the next curl_multi_perform recounts.
        ++runningHandles;
    }
}

size_t MultiplexedCurl::writeCallback (char* data, size_t size, size_t count, void* context)
{
    // context is the Transfer registered with CURLOPT_WRITEDATA in setupTransfer.
    auto& t = *static_cast<Transfer*> (context);
    const size_t n = size * count;

    if (t.sink != nullptr)
    {
        // Only the reply that is the file goes to the sink: an error reply's page is no part of
        // it, whatever its length; the attempt fails on its status when it ends.
        long status = 0;
        curl_easy_getinfo (t.easyHandle, CURLINFO_RESPONSE_CODE, &status);
        // Bodies of non-200 replies, such as a redirect hop's page, are swallowed without failing;
        // they reach neither the sink nor bytesReceived.
        if (status != 200)
            return n;
        if (! t.sinkReady || ! t.sink->write (data, n))
        {
            t.sinkReady = false;
            return 0;   // libcurl ends the attempt with a write error
        }
    }
    else
    {
        // Nothing may be thrown through libcurl: a body beyond the limit or beyond memory ends
        // the transfer as a write error.
        if ((juce::int64) (t.data.size() + n) > t.owner.maxBodyBytes)
        {
            t.tooLarge = true;
            return 0;
        }
        try
        {
            t.data.insert (t.data.end(), data, data + n);
        }
        catch (const std::bad_alloc&)
        {
            t.tooLarge = true;
            return 0;
        }
    }

    // Counts the current attempt's body only; processCompleted resets it before a retry.
    t.bytesReceived += (juce::int64) n;
    if (t.callback)
        t.callback (t);
    // Once the data was taken: a sink that waited for its disk has not kept the server silent.
    t.owner.noteReceived (t);
    return n;
}

// Example: attempt one got 5000 bytes and failed; attempt two at 3000 bytes is news only once it
// has run as long as the low-speed time, while at 5001 bytes it is news at once.
void MultiplexedCurl::noteReceived (Transfer& t)
{
    // Bytes an earlier attempt had are sent again: news only from an attempt that has outlived
    // the stall time-out, which is moving (a stalled one is cut before), not from one that sends
    // a little and stalls again.
    const auto now = std::chrono::steady_clock::now();
    if (t.bytesReceived > t.mostReceived)
    {
        t.mostReceived = t.bytesReceived;
        lastHeard = now;
    }
    else if (now - t.attemptStarted >= std::chrono::seconds (CurlSupport::getLowSpeedAbort().seconds))
    {
        lastHeard = now;
    }
}

size_t MultiplexedCurl::headerCallback (char* data, size_t size, size_t count, void* context)
{
    auto& t = *static_cast<Transfer*> (context);
    const size_t n = size * count;
    // Each call appends; with redirects followed, the header lines of every hop arrive here too.
    t.responseHeaders << juce::String::fromUTF8 (data, (int) n);
    // A later attempt's reply is no news: the server answered this request before.
    if (t.attempts == 0)
        t.owner.lastHeard = std::chrono::steady_clock::now();
    return n;
}

bool MultiplexedCurl::silenceLimitReached() const
{
    return silenceLimitMs > 0 && std::chrono::steady_clock::now() - lastHeard >= std::chrono::milliseconds (silenceLimitMs);
}

//==============================================================================
void MultiplexedCurl::processCompleted()
{
    int queuedMessages = 0;
    // Only CURLMSG_DONE messages matter; a handle not in the active list is skipped.
    while (auto* message = curl_multi_info_read (multi, &queuedMessages))
    {
        if (message->msg != CURLMSG_DONE)
            continue;

        auto* handle = message->easy_handle;
        auto found = std::find_if (active.rbegin(), active.rend(), [handle] (auto& t) { return t->easyHandle == handle; });
        if (found == active.rend())
            continue;

        auto transfer = std::move (*found);
        // Erasing through a reverse iterator needs the base of its successor.
        active.erase (std::next (found).base());
        auto& t = *transfer;

        long code = 0;
        curl_easy_getinfo (handle, CURLINFO_RESPONSE_CODE, &code);
        t.httpCode = (int) code;
        curl_slist_free_all (t.headerList);
        t.headerList = nullptr;

        auto result = message->data.result;
        // A 200 reply with a sink counts only if the sink stayed ready and finish() succeeds;
        // otherwise it becomes a write error and is retried like any failure.
        if (result == CURLE_OK && t.httpCode == 200 && t.sink != nullptr && ! (t.sinkReady && t.sink->finish()))
            result = CURLE_WRITE_ERROR;

        bool retry = false;
        if (result == CURLE_OK && t.httpCode == 200)
        {
            // A completed transfer is news for the silence bound.
            lastHeard = std::chrono::steady_clock::now();
            t.ok = true;
            t.curlCode = 0;
            t.errorText = {};
        }
        else
        {
            t.ok = false;
            t.curlCode = (int) result;
            if (t.tooLarge)
            {
                t.errorText = "Reply larger than " + juce::String (maxBodyBytes) + " bytes";
                Logging::logMessage ("Download failed: " + t.errorText + " " + CurlSupport::urlForLog (t.url), LogLevel::error);
            }
            else if (result != CURLE_OK)
            {
                t.errorText = curl_easy_strerror (result);
                Logging::logMessage ("Download failed: (" + juce::String (t.bytesReceived) + ") " + t.errorText + " "
                                         + CurlSupport::urlForLog (t.url),
                                     LogLevel::error);
            }
            else
            {
                Logging::logMessage ("Download failed: HTTP " + juce::String (t.httpCode) + " " + CurlSupport::urlForLog (t.url),
                                     LogLevel::error);
                t.errorText = "HTTP Error " + juce::String (t.httpCode);
            }

            // An address the program never fetches (one that is not https, also at the end of a
            // redirect) would be refused at every attempt.
            const bool giveUp = t.tooLarge || result == CURLE_UNSUPPORTED_PROTOCOL || (t.sink != nullptr && t.sink->failedForGood())
                             || (shouldGiveUp && t.httpCode >= 300 && shouldGiveUp (t.httpCode));
            ++t.attempts;
            // retryLimit counts all attempts: with 3, the first two failures retry and the third
            // is final.
            retry = ! giveUp && t.attempts < retryLimit;
        }

        if (t.tooLarge)
            std::vector<char>().swap (t.data);   // what came of a refused body is not kept around

        if (retry)
        {
            // The next attempt starts from zero; mostReceived is kept so noteReceived can tell
            // resent bytes from new ones.
            t.data.clear();
            t.bytesReceived = 0;
            releaseHandle (t);

            if (const auto delay = retryDelayAfter (retryDelaysMs, t.attempts); delay > 0)
            {
                t.retryAt = std::chrono::steady_clock::now() + std::chrono::milliseconds (delay);
                // The callback sees the incremented attempt count with finished still false.
                if (t.callback)
                    t.callback (t);
                waiting.push_back (std::move (transfer));
                continue;
            }

            // The handle is added back at once, so the transfer stays active.
            ++runningHandles;
            setupTransfer (t);
            if (t.easyHandle != nullptr)
                curl_multi_add_handle (multi, t.easyHandle);
            if (t.callback)
                t.callback (t);
            active.push_back (std::move (transfer));
            continue;
        }

        // After this last call the unique_ptr goes out of scope at the end of the iteration and
        // destroys the transfer, so the callback must not keep a reference to it.
        t.finished = true;
        releaseHandle (t);
        if (t.callback)
            t.callback (t);
    }

    if (onDownloadRate)
    {
        double rate = 0.0;
        // Sums libcurl's average speed of each active handle left after this pass's completions.
        for (auto& t : active)
        {
            curl_off_t speed = 0;
            if (t->easyHandle != nullptr && curl_easy_getinfo (t->easyHandle, CURLINFO_SPEED_DOWNLOAD_T, &speed) == CURLE_OK)
                rate += (double) speed;
        }
        onDownloadRate (rate);
    }
}

bool MultiplexedCurl::run()
{
    if (multi == nullptr)
        return true;

    // The silence bound counts from the start of this run.
    lastHeard = std::chrono::steady_clock::now();
    silent = false;
    startQueuedTransfers();
    curl_multi_setopt (multi, CURLMOPT_PIPELINING, (long) CURLPIPE_MULTIPLEX);
    // The first perform starts the connections before the loop waits.
    curl_multi_perform (multi, &runningHandles);

    while (runningHandles != 0 || ! waiting.empty())
    {
        if (shouldCancel && shouldCancel())
            break;
        if (silenceLimitReached())
        {
            silent = true;
            Logging::logMessage ("Nothing new from the server for " + juce::String (silenceLimitMs) + " ms: "
                                     + juce::String (active.size() + queued.size() + waiting.size()) + " transfers given up",
                                 LogLevel::error);
            break;
        }

        long timeout = -1;
        curl_multi_timeout (multi, &timeout);
        // libcurl's suggested wait is used only below two seconds; none, or 5000 ms, becomes 1000
        // ms.
        int waitMs = (timeout >= 0 && timeout < 2000) ? (int) timeout : 1000;

        // A transfer whose next attempt is due sooner, or the silence bound, cuts the wait short.
        const auto now = std::chrono::steady_clock::now();
        for (const auto& t : waiting)
            waitMs = juce::jmin (waitMs, (int) juce::jmax<juce::int64> (0, std::chrono::ceil<std::chrono::milliseconds> (t->retryAt - now).count()));
        if (silenceLimitMs > 0)
            waitMs = juce::jmin (waitMs, (int) juce::jmax<juce::int64> (0, std::chrono::ceil<std::chrono::milliseconds> (
                                                                           lastHeard + std::chrono::milliseconds (silenceLimitMs) - now).count()));

        // libcurl's own wait: no limit on descriptor numbers, and it returns early for wakeUp().
        if (curl_multi_poll (multi, nullptr, 0, waitMs, nullptr) != CURLM_OK)
            break;

        curl_multi_perform (multi, &runningHandles);
        processCompleted();
        startQueuedTransfers();
    }

    // Completions from the last perform still get their calls; what remains after a cancel or the
    // silence bound is released and dropped without a call.
    processCompleted();
    for (auto& t : active)
        releaseHandle (*t);
    active.clear();
    queued.clear();
    waiting.clear();
    return true;
}
} // namespace Kest
