#pragma once

#include <juce_core/juce_core.h>

#include <curl/curl.h>

#include "modules/Network/CurlManager.h"

#include <functional>
#include <vector>

/** One HTTP(S) request over libcurl, pumped by the thread that reads it. Owned by exactly one
    Kest::CurlInputStream. cleanup() may come from another thread at any time: the request has
    then ended for every operation. */
class CurlRequest
{
public:
    /** A file field of a multipart form POST. */
    struct Upload
    {
        juce::String parameterName, filename, mimeType;
        juce::File file;         // read at connect when data is empty
        juce::MemoryBlock data;
    };

    CurlRequest (const juce::URL& url, bool usePost);
    ~CurlRequest();
    CurlRequest (const CurlRequest&) = delete;
    CurlRequest& operator= (const CurlRequest&) = delete;

    bool connect (std::function<bool (int bytesSent, int totalBytes)> progressCheck);
    void cleanup();
    void singleStep();

    int read (void* dest, int numBytes);
    bool setPosition (juce::int64 newPosition);
    bool isExhausted();
    bool hasHandle();
    bool hasEnded();
    bool endedWithoutError();
    juce::String getLastError();
    juce::StringPairArray getResponseHeaders() const { return parseHeaders (responseHeaderText); }

    /** Lines of "name: value" into pairs: names compare without regard to case; a repeated
        name gets "<earlier>,<new>" (or just the new value when the earlier one is empty). */
    static juce::StringPairArray parseHeaders (const juce::String& headerText);

    /** libcurl's header callback: one line of the reply's header (its line end included) per
        call, kept in responseHeaderText; the status line of each reply of a chain of redirects
        starts the text anew. `self` is the request. */
    static size_t headerCallback (char* data, size_t size, size_t count, void* self);

    std::shared_ptr<Kest::CurlManager> manager;   // held for the request's life: its multi handle goes back to the manager
    juce::URL url;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    int pumpError = 0;
    char errorBuffer[CURL_ERROR_SIZE] {};
    int lastCurlCode = 0;
    int timeoutMs = 0;
    int maxRedirects = 5;
    bool usePost = false;
    juce::String requestVerb;
    juce::int64 contentLength = -1;
    juce::int64 position = 0;
    juce::MemoryBlock receiveBuffer;   // bytes [receiveStart, receiveEnd) are received and unread
    juce::MemoryBlock postData;
    juce::String responseHeaderText;
    juce::String requestHeaders;
    int statusCode = -1;
    bool finished = false;
    juce::int64 skipBytes = 0;
    juce::MemoryBlock* postBuffer = nullptr;
    juce::int64 postPosition = 0;
    std::function<bool (int, int)> progress;
    juce::CriticalSection lock;

    std::vector<Upload> uploads;

private:
    static size_t writeCallback (char* data, size_t size, size_t count, void* self);
    static size_t readCallback (char* dest, size_t size, size_t count, void* self);
    static int seekCallback (void* self, curl_off_t offset, int origin);

    bool setOptions();
    bool buildPostBody();
    size_t bufferedBytes() const { return receiveEnd - receiveStart; }
    void appendReceived (const char* data, size_t size);
    void dropBuffered (size_t size);

    size_t receiveStart = 0, receiveEnd = 0;
    bool abortRequested = false;   // cleanup was asked for; no new wait starts
    bool inPoll = false;           // the reader waits in curl_multi_poll without the lock
    juce::WaitableEvent pollFinished;

    JUCE_LEAK_DETECTOR (CurlRequest)
};
