/*
 * Queues downloads, runs each on its own worker thread with retries, and reports progress and
 * completion on the message thread. startAsyncDownload adds a Download to the owned array, and
 * startWaitingDownloads starts unstarted ones, in order, up to the concurrency limit. Each worker
 * tries a CurlInputStream up to retryLimit + 1 times. It then posts the completion, which calls
 * downloadFinished; that deletes the download, starts the next waiting one, and tells listeners
 * when none remain. Posted callbacks hold a weak reference, so a download deleted in the meantime
 * is skipped. Deleting a Download aborts its current stream under streamLock and waits for its
 * thread.
 */
#include "modules/Network/DownloadManager.h"

#include "modules/Network/CurlManager.h"
#include "modules/Network/CurlSupport.h"
#include "modules/core/Logging.h"

#include <limits>
#include <new>

namespace Kest
{
namespace
{
// Caps each read and sizes the stack buffer in tryDownload; blockSize is clamped into
// 1..maxBlockSize.
constexpr int maxBlockSize = 128000;
}

DownloadManager::DownloadManager (int connectTimeout, int shutdownTimeout)
    : curl (CurlManager::getInstance()), connectTimeoutMs (connectTimeout), shutdownTimeoutMs (shutdownTimeout)
{
}

DownloadManager::~DownloadManager()
{
    cancelAllDownloads();
}

int DownloadManager::startAsyncDownload (juce::String url,
                                         juce::String postData,
                                         std::function<void (DownloadResult)> completion,
                                         std::function<void (juce::int64, juce::int64, juce::int64)> onProgress,
                                         juce::String extraHeaders)
{
    // The text stays as written: juce::URL's parser would rewrite it and break signed addresses.
    auto requestUrl = juce::URL::createWithoutParsing (url);
    if (postData.isNotEmpty())
        requestUrl = requestUrl.withPOSTData (postData);

    // Ids start at 1; blockingDownload uses 0.
    const int id = ++nextDownloadId;
    downloads.add (new Download (*this, requestUrl, extraHeaders, id, true, std::move (completion), std::move (onProgress)));
    startWaitingDownloads();
    return id;
}

void DownloadManager::startWaitingDownloads()
{
    // Downloads start in the order they were added. With a limit of 2 and three queued, the third
    // waits until downloadFinished calls this again.
    for (auto* download : downloads)
    {
        if (runningDownloads >= maxConcurrentDownloads)
            break;
        if (download->started)
            continue;
        download->started = true;
        ++runningDownloads;
        download->startThread (threadPriority);
    }
}

DownloadManager::DownloadResult DownloadManager::blockingDownload (juce::URL url, juce::String extraHeaders)
{
    // Runs on the caller's thread: with async false, no thread starts, no completion is posted,
    // and the destructor does not stop a thread.
    Download download (*this, url, extraHeaders, 0, false, {}, {});
    download.run();
    return download.result;
}

void DownloadManager::cancelAllDownloads()
{
    // Removing with deletion runs each Download's destructor, which aborts its stream and waits up
    // to shutdownTimeoutMs for its thread.
    runningDownloads = 0;
    for (int i = downloads.size(); --i >= 0;)
        downloads.remove (i, true);
}

void DownloadManager::setConcurrentDownloadLimit (int n)
{
    maxConcurrentDownloads = n;
    // Raising the limit starts waiting downloads at once; lowering it leaves running ones alone.
    startWaitingDownloads();
}

void DownloadManager::downloadFinished (Download* download)
{
    --runningDownloads;
    // This deletes the download; its destructor waits for the worker thread to leave run.
    downloads.removeObject (download, true);
    startWaitingDownloads();
    if (downloads.isEmpty())
        listeners.call ([] (Listener& l) { l.allDownloadsFinished(); });
}

//==============================================================================
DownloadManager::Download::Download (DownloadManager& o, juce::URL url, juce::String headers, int downloadId, bool isAsync,
                                     std::function<void (DownloadResult)> completionCallback,
                                     std::function<void (juce::int64, juce::int64, juce::int64)> progressCallback)
    : juce::Thread ("DownloadManager::Download"),
      completion (std::move (completionCallback)),
      progress (std::move (progressCallback)),
      owner (o),
      extraHeaders (std::move (headers)),
      async (isAsync)
{
    // Posted callbacks capture this weak reference; the destructor clears the master, so their
    // get() then returns null.
    self = this;   // after the weak-reference master exists
    result.url = std::move (url);
    result.downloadId = downloadId;
}

DownloadManager::Download::~Download()
{
    // Abort the transfer first so that the worker notices at once, then wait for it.
    signalThreadShouldExit();
    // The order matters: the exit flag is set first, aborting the stream makes a blocked read
    // return, and notify wakes a retry-delay or pause wait.
    abortTransfer();
    notify();
    // Only async downloads own a running thread.
    if (async)
        stopThread (owner.shutdownTimeoutMs.load());
    masterReference.clear();
}

void DownloadManager::Download::abortTransfer()
{
    const std::lock_guard<std::mutex> sl (streamLock);
    if (stream != nullptr)
        stream->cancel();
}

void DownloadManager::Download::run()
{
    // Example: a retryLimit of 2 allows up to 3 attempts; a negative limit still allows one.
    for (int attempt = 0; attempt <= juce::jmax (0, owner.retryLimit.load()); ++attempt)
    {
        if (shouldStop())
            break;
        ++result.attempts;
        bool done = false;
        try
        {
            done = tryDownload();
        }
        catch (const std::bad_alloc&)
        {
            // The completion is posted all the same, as a failure.
            result.data.reset();
            result.ok = false;
            result.lastError = "Out of memory for the reply";
            // Setting refused ends the retry loop, since retrying cannot succeed.
            refused = true;
        }
        if (done || refused)
            break;

        // Example: 1.5 seconds gives a 1500 ms wait; notify from the destructor ends it early.
        const auto delayMs = juce::roundToInt (owner.retryDelaySeconds.load() * 1000.0);
        if (delayMs > 0)
            wait (delayMs);
        // While the manager is paused, the next attempt is held back in 500 ms steps.
        while (owner.paused && ! shouldStop())
            wait (500);
    }

    // Nothing is posted once the thread has been asked to exit, because the download is being
    // deleted.
    if (async && ! threadShouldExit())
    {
        juce::MessageManager::callAsync ([ref = self]
        {
            auto* download = ref.get();
            if (download == nullptr)
                return;
            auto& manager = download->owner;
            const auto size = (juce::int64) download->result.data.getSize();
            const auto url = download->result.url;
            // The final listener report gives the size as both the downloaded and total amount,
            // with a delta of 0.
            manager.listeners.call ([&] (DownloadManager::Listener& l) { l.downloadProgress (url, size, size, 0); });

            // A listener or the callback itself may cancel everything, this download included:
            // work on copies and look again before each step.
            if ((download = ref.get()) == nullptr)
                return;
            if (auto callback = download->completion)
                callback (download->result);
            // downloadFinished deletes the download, so it must be the last step here.
            if ((download = ref.get()) != nullptr)
                manager.downloadFinished (download);
        });
    }
}

bool DownloadManager::Download::tryDownload()
{
    // A POST is used only when the URL carries POST data.
    const bool usePost = result.url.getPostDataAsMemoryBlock().getSize() > 0;
    auto next = std::make_unique<CurlInputStream> (result.url, usePost);
    if (extraHeaders.isNotEmpty())
        next->withExtraHeaders (extraHeaders);
    next->withConnectionTimeout (owner.connectTimeoutMs.load());

    std::unique_ptr<CurlInputStream> previous;
    {
        // A deletion from the message thread aborts whatever stream is current under this lock,
        // so the worker never swaps a stream out from under it.
        const std::lock_guard<std::mutex> sl (streamLock);
        // Checking under the lock means a destructor that has already aborted cannot miss a stream
        // installed afterwards.
        if (shouldStop())
            return false;
        previous = std::move (stream);
        stream = std::move (next);
    }
    // The old stream is destroyed outside the lock, so its teardown never blocks an abort.
    previous.reset();

    const auto logFailure = [this]
    {
        Kest::Logging::logMessage ("Failed to download: " + CurlSupport::urlForLog (result.url) + " " + result.lastError,
                                   Kest::LogLevel::error);
    };

    result.curlCode = 0;
    // A null progress check means connect runs without an upload progress callback.
    if (! stream->connect (nullptr))
    {
        if (result.lastError.isEmpty())
            result.lastError = stream->getLastError();
        result.curlCode = stream->getLastErrorCode();
        logFailure();
        return false;
    }

    result.httpCode = stream->getStatusCode();
    result.responseHeaders.addArray (stream->getResponseHeaders());
    // The data is cleared on each attempt, so a retry does not append to a failed attempt's bytes.
    result.data.reset();
    result.ok = false;

    lastProgressBytes = 0;
    lastProgressTime = juce::Time::getMillisecondCounter();
    const auto length = stream->getTotalLength();
    const bool lengthKnown = length >= 0;
    const auto maxBytes = owner.maxReplyBytes.load();
    // A length of -1 means unknown; the limit is then the largest int64, and maxBytes guards
    // memory instead.
    const auto limit = lengthKnown ? length : std::numeric_limits<juce::int64>::max();

    // A reply longer than memory should hold fails clearly, announced or as it arrives.
    const auto refuse = [this, maxBytes]
    {
        result.data.reset();
        result.ok = false;
        result.lastError = "Reply larger than " + juce::String (maxBytes) + " bytes";
        refused = true;
        Kest::Logging::logMessage ("Failed to download: " + CurlSupport::urlForLog (result.url) + " " + result.lastError,
                                   Kest::LogLevel::error);
        return false;
    };
    // An announced length above maxBytes is refused before any body is read.
    if (lengthKnown && length > maxBytes)
        return refuse();

    char buffer[maxBlockSize];
    juce::int64 counter = 0;
    bool overLimit = false;
    {
        juce::MemoryOutputStream out (result.data, false);
        // The length is the server's word: reserve it when the memory can be had, otherwise let the
        // block grow with the bytes that really arrive.
        if (lengthKnown)
        {
            try
            {
                out.preallocate ((size_t) length);
            }
            catch (const std::bad_alloc&)
            {
            }
        }

        // For a known length, completion is counted bytes; for an unknown one, the stream must be
        // exhausted and complete.
        auto complete = [&]
        {
            // A body of unknown length counts only when it ended without a transport error.
            return lengthKnown ? counter >= length : (stream->isExhausted() && stream->isComplete());
        };

        for (;;)
        {
            // Reading stops at the announced length even if the server sends more.
            if (stream->isExhausted() || shouldStop() || counter >= limit)
                break;

            // Example: blockSize 64000 with length 300 and 250 bytes read asks for 50; a blockSize
            // of 0 asks for 1.
            const int wanted = (int) juce::jmin ((juce::int64) juce::jlimit (1, maxBlockSize, owner.blockSize.load()), limit - counter);
            const int n = stream->read (buffer, wanted);

            // A pause abandons the attempt, and run then holds in its pause loop before retrying.
            if (owner.paused)
            {
                result.ok = false;
                break;
            }
            if (n > 0)
            {
                // This guards unknown lengths, and known ones within maxBytes, against bytes
                // beyond the limit.
                if (counter + n > maxBytes)
                {
                    overLimit = true;
                    break;
                }
                out.write (buffer, (size_t) n);
                counter += n;
                // Recomputed after each block: with a known length of 1000 and status 200, it
                // becomes true when the counter reaches 1000.
                result.ok = result.httpCode == 200 && complete();
                updateProgress (counter, limit, false);
                continue;
            }
            // A zero-byte read with a known length leaves ok false; an unknown length succeeds
            // only with some bytes, status 200 and a clean end.
            result.ok = (stream->isExhausted() && ! lengthKnown) && result.httpCode == 200 && counter > 0 && complete();
            break;
        }
    }

    if (overLimit)
        return refuse();

    // A 204 reply is not logged as a failure.
    if (! result.ok && result.httpCode != 204)
    {
        if (result.lastError.isEmpty())
            result.lastError = stream->getLastError();
        result.curlCode = stream->getLastErrorCode();
        logFailure();
    }
    // The final report bypasses the interval but still posts only if bytes arrived since the last
    // report.
    updateProgress (counter, limit, true);
    if (! result.ok && result.lastError.isEmpty())
        result.lastError = stream->getLastError();
    return result.ok;
}

void DownloadManager::Download::updateProgress (juce::int64 downloaded, juce::int64 total, bool final)
{
    if (! progress)
        return;

    const auto now = juce::Time::getMillisecondCounter();
    // The reports are throttled to one per progressIntervalMs, and a negative interval counts as
    // 0.
    if (! final && now - lastProgressTime < (juce::uint32) juce::jmax (0, owner.progressIntervalMs.load()))
        return;

    const auto delta = downloaded - lastProgressBytes;
    lastProgressBytes = downloaded;
    lastProgressTime = now;
    // Example: a final call right after the last block was already reported has a delta of 0, so
    // nothing is posted.
    if (delta <= 0)
        return;

    // The lambda captures the numbers by value and reaches the download only through the weak
    // reference.
    juce::MessageManager::callAsync ([ref = self, downloaded, total, delta]
    {
        auto* download = ref.get();
        if (download == nullptr)
            return;
        const auto url = download->result.url;
        download->owner.listeners.call ([&] (DownloadManager::Listener& l) { l.downloadProgress (url, downloaded, total, delta); });
        // A listener may have deleted the download, so the reference is checked again before the
        // callback.
        if ((download = ref.get()) != nullptr)
            if (auto callback = download->progress)
                callback (downloaded, total, delta);
    });
}
} // namespace Kest
