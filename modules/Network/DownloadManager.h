#pragma once

#include <juce_events/juce_events.h>

#include "modules/Network/CurlInputStream.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace Kest
{
class CurlManager;

/** HTTP(S) requests in the background: one worker thread per running request, a limit on how
    many run at once, retries, throttled progress and completions on the message thread. */
class DownloadManager
{
public:
    struct DownloadResult
    {
        juce::URL url;
        int downloadId = 0;
        int attempts = 0;
        juce::MemoryBlock data;
        bool ok = false;
        int httpCode = 0;
        juce::StringPairArray responseHeaders { true };
        juce::String lastError;
        int curlCode = 0;   // libcurl's code of the last failed attempt (CURLE_OPERATION_TIMEDOUT: timed out); 0 when it had none
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void allDownloadsFinished() {}
        virtual void downloadProgress (juce::URL url, juce::int64 downloaded, juce::int64 total, juce::int64 delta) {}
    };

    class Download;

    DownloadManager (int connectTimeoutMs, int shutdownTimeoutMs);
    ~DownloadManager();
    DownloadManager (const DownloadManager&) = delete;
    DownloadManager& operator= (const DownloadManager&) = delete;

    /** Queues a request and returns its id. A POST exactly when postData is not empty. The URL
        text reaches libcurl as written. Call on the message thread. */
    int startAsyncDownload (juce::String url,
                            juce::String postData,
                            std::function<void (DownloadResult)> completion = {},
                            std::function<void (juce::int64 downloaded, juce::int64 total, juce::int64 delta)> onProgress = {},
                            juce::String extraHeaders = {});

    /** The same attempts on the calling thread; no callbacks, no listener calls, id 0. */
    DownloadResult blockingDownload (juce::URL url, juce::String extraHeaders = {});

    /** Deletes every waiting and running download; none of them calls back. */
    void cancelAllDownloads();

    void setConcurrentDownloadLimit (int n);

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    /** Internal: a download's completion has been delivered (message thread). */
    void downloadFinished (Download* download);

private:
    std::shared_ptr<CurlManager> curl;
    juce::ListenerList<Listener> listeners;
    int nextDownloadId = 0;

public:
    // Settings. Workers read them while they run, so each is an atomic.
    std::atomic<int> connectTimeoutMs;
    std::atomic<int> shutdownTimeoutMs;
    std::atomic<int> retryLimit { 0 };
    std::atomic<int> progressIntervalMs { 1000 };
    std::atomic<int> blockSize { 128000 };
    juce::Thread::Priority threadPriority = juce::Thread::Priority::low;
    std::atomic<double> retryDelaySeconds { 0.0 };
    /** The longest reply kept in memory; a longer one fails at once, without retries. */
    std::atomic<juce::int64> maxReplyBytes { juce::int64 (256) << 20 };

private:
    int runningDownloads = 0;

public:
    int maxConcurrentDownloads = 100;

private:
    juce::OwnedArray<Download> downloads;

public:
    std::atomic<bool> paused { false };

private:
    void startWaitingDownloads();
    friend class Download;
};

class DownloadManager::Download : public juce::Thread
{
public:
    Download (DownloadManager& owner, juce::URL url, juce::String extraHeaders, int downloadId, bool async,
              std::function<void (DownloadResult)> completion,
              std::function<void (juce::int64, juce::int64, juce::int64)> progress);
    ~Download() override;

    void run() override;

    DownloadResult result;

private:
    bool tryDownload();
    void updateProgress (juce::int64 downloaded, juce::int64 total, bool final);
    void abortTransfer();
    bool shouldStop() const { return async && threadShouldExit(); }

    std::function<void (DownloadResult)> completion;
    std::function<void (juce::int64, juce::int64, juce::int64)> progress;
    std::unique_ptr<CurlInputStream> stream;
    DownloadManager& owner;
    juce::String extraHeaders;

public:
    bool started = false;
    const bool async;

private:
    juce::uint32 lastProgressTime = 0;
    juce::int64 lastProgressBytes = 0;
    bool refused = false;                  // the reply was too large for memory: no further attempt

    std::mutex streamLock;                 // the stream of the current attempt against an abort from the message thread
    juce::WeakReference<Download> self;    // made on the message thread; workers post copies of it

    JUCE_DECLARE_WEAK_REFERENCEABLE (Download)
    JUCE_DECLARE_NON_COPYABLE (Download)
};
} // namespace Kest
