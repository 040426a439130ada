#pragma once

#include <juce_core/juce_core.h>

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace Kest
{
class CurlManager;

/** A batch of transfers fetched in parallel over one libcurl multi handle with HTTP/2
    multiplexing, a limit on concurrent streams and retries per transfer. The whole batch runs
    inside run() on the calling thread; libcurl's callbacks and every transfer callback too. */
class MultiplexedCurl
{
public:
    /** Where a transfer's body goes instead of memory. Each attempt starts with restart() (a retry
        starts again from zero), then gets the body in order through write(); finish() comes once
        a response arrived complete with status 200, before the finished callback. A false answer
        from any of them fails the attempt as a write error. Called on the thread running the batch. */
    class Sink
    {
    public:
        virtual ~Sink() = default;
        virtual bool restart() = 0;
        virtual bool write (const void* data, size_t size) = 0;
        virtual bool finish() { return true; }
        /** True once a failure of the sink itself makes another attempt pointless (the disk is
            full, the file cannot be made): the transfer is then given up at once. */
        virtual bool failedForGood() const { return false; }
    };

    /** Streams the body into a file, written from its start at every attempt and cut to the body's
        length when the body is complete, keeping the CRC-32C of what was written as it goes (so
        the file need not be read again to check it). onRestart and onData let the owner follow
        along. The file is left behind after a failure; the owner removes it. */
    class FileSink : public Sink
    {
    public:
        explicit FileSink (const juce::File& file);
        ~FileSink() override;

        bool restart() override;
        bool write (const void* data, size_t size) override;
        bool finish() override;

        const juce::File& getFile() const { return file; }
        juce::int64 getBytesWritten() const { return bytesWritten; }
        /** CRC-32C of the bytes written by the current attempt. */
        juce::uint32 getCrc() const { return crc; }

        std::function<void()> onRestart;
        std::function<void (const void* data, size_t size)> onData;

        /** False for a file that a lost write only makes fetch again (a cache): each attempt
            writes it anew and finish() leaves it to the system to put on the disk. */
        bool flushedToDisk = true;

    private:
        juce::File file;
        std::unique_ptr<juce::FileOutputStream> stream;
        juce::int64 bytesWritten = 0;
        juce::uint32 crc = 0;
    };

    struct Transfer
    {
        Transfer (MultiplexedCurl& owner, juce::URL url, std::function<void (Transfer&)> callback,
                  juce::String requestHeaders, std::shared_ptr<Sink> sink);
        ~Transfer();
        Transfer (const Transfer&) = delete;
        Transfer& operator= (const Transfer&) = delete;

        MultiplexedCurl& owner;
        juce::URL url;
        std::vector<char> data;          // the body of the current attempt; stays empty with a sink
        bool ok = true;
        bool finished = false;
        juce::int64 bytesReceived = 0;
        int httpCode = 0;
        int attempts = 0;
        int curlCode = 0;                // libcurl's code of the last failed attempt; 0 when it had none
        juce::String errorText;
        juce::String requestHeaders;
        juce::String responseHeaders;
        CURL* easyHandle = nullptr;
        curl_slist* headerList = nullptr;
        std::function<void (Transfer&)> callback;
        std::shared_ptr<Sink> sink;      // null: the body is kept in data

    private:
        friend class MultiplexedCurl;
        bool sinkReady = false;
        bool tooLarge = false;           // the body outgrew maxBodyBytes: given up at once
        juce::int64 mostReceived = 0;    // the most body bytes any attempt of it had
        std::chrono::steady_clock::time_point attemptStarted;
        std::chrono::steady_clock::time_point retryAt; // while it waits for its next attempt
    };

    explicit MultiplexedCurl (int maxConcurrentStreams);
    ~MultiplexedCurl();
    MultiplexedCurl (const MultiplexedCurl&) = delete;
    MultiplexedCurl& operator= (const MultiplexedCurl&) = delete;

    void setMaxConcurrentStreams (int n);

    /** Queues a transfer; nothing is sent before run(). */
    void addTransfer (juce::URL url, std::function<void (Transfer&)> callback, juce::String requestHeaders = {},
                      std::shared_ptr<Sink> sink = nullptr);

    /** The same for an address as written (a server-given, possibly signed URL): it reaches
        libcurl unchanged, where juce::URL's parser would rewrite its query. */
    void addTransfer (const juce::String& urlText, std::function<void (Transfer&)> callback, juce::String requestHeaders = {},
                      std::shared_ptr<Sink> sink = nullptr);

    /** The wait after a transfer's `failedAttempts`-th failed attempt by a schedule such as
        retryDelaysMs: entry n - 1 after the n-th, the last entry for every later one; 0 for an
        empty schedule. */
    static int retryDelayAfter (const std::vector<int>& delaysMs, int failedAttempts);

    /** Runs the batch to its end, or until shouldCancel answers true. Always true. */
    bool run();

    /** The last libcurl message of any transfer of the batch; the buffer is emptied. */
    juce::String getLastError();

    /** Makes a waiting run() look at shouldCancel at once. Callable from any thread. */
    void wakeUp();

    /** libcurl's header callback: one line of the reply's header (its line end included) per
        call, added to the transfer's responseHeaders. `transfer` is the Transfer. */
    static size_t headerCallback (char* data, size_t size, size_t count, void* transfer);

private:
    std::shared_ptr<CurlManager> curl;

public:
    juce::String userAgent;

private:
    char errorBuffer[CURL_ERROR_SIZE] {};
    CURLM* multi = nullptr;
    int runningHandles = 0;
    int connectTimeoutMs = 10000;
    int maxConcurrentStreams = 0;

public:
    int retryLimit = 10;   // attempts per transfer in all
    /** How long a failed transfer waits before its next attempt (ms): entry n - 1 after its n-th
        failed attempt, the last entry for every later one. Empty: the next attempt starts at once.
        A waiting transfer holds no stream: the others go on meanwhile. */
    std::vector<int> retryDelaysMs;
    /** The longest body kept in memory (transfers without a sink); a longer one fails with
        "Reply larger than <n> bytes" and is not tried again. */
    juce::int64 maxBodyBytes = juce::int64 (64) << 20;
    /** Ends the run once the server has sent nothing new for this long (ms), counted from the
        run's start, over the attempts and the waits between them: a server that takes the
        requests and never answers, or one that sends a little of every transfer and then stalls,
        ends the batch within this bound, however many transfers it holds. New is a first
        attempt's reply headers, body bytes beyond the most an earlier attempt of the transfer
        had, and a transfer that completes; a later attempt's headers and the bytes it sends
        again count only once that attempt has outlived the stall time-out (a stalled one is cut
        before). The transfers left then get no last call, as after shouldCancel, and
        endedInSilence() answers true until the next run. 0: no bound. */
    int silenceLimitMs = 0;
    bool endedInSilence() const { return silent; }

private:
    std::vector<std::unique_ptr<Transfer>> queued;
    std::vector<std::unique_ptr<Transfer>> active;
    std::vector<std::unique_ptr<Transfer>> waiting;   // failed, until their next attempt is due
    std::chrono::steady_clock::time_point lastHeard;  // the server's last header line or data
    bool silent = false;

public:
    std::function<bool()> shouldCancel;
    std::function<void (double bytesPerSecond)> onDownloadRate;
    std::function<bool (int httpCode)> shouldGiveUp;

private:
    void startQueuedTransfers();
    /** Puts the waiting transfers whose next attempt is due at the front of the queue. */
    void queueDueRetries();
    void setupTransfer (Transfer& transfer);
    void processCompleted();
    void releaseHandle (Transfer& transfer);
    /** True once silenceLimitMs has passed since the server was last heard. */
    bool silenceLimitReached() const;

    static size_t writeCallback (char* data, size_t size, size_t count, void* transfer);
    /** After the transfer's body grew: whether the server has said something new. */
    void noteReceived (Transfer& transfer);

    JUCE_LEAK_DETECTOR (MultiplexedCurl)
};
} // namespace Kest
