#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>

class CurlRequest;

namespace Kest
{
/** A forward-only input stream over one HTTP(S) request, run on the thread that reads it.

    Made on a worker (a thread pool's job or a juce::Thread), the request ends as soon as that job
    or thread is asked to exit, so that whoever stops the worker never waits for the network: a
    request asked to end before it connected never connects. */
class CurlInputStream : public juce::InputStream
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** Upload progress of a POST body; false aborts the request. */
        virtual bool postDataSendProgress (CurlInputStream& stream, int bytesSent, int totalBytes) = 0;
    };

    CurlInputStream (const juce::URL& url, bool usePost);
    ~CurlInputStream() override;

    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override;
    bool setPosition (juce::int64 newPosition) override;

    CurlInputStream& withExtraHeaders (const juce::String& headers);
    CurlInputStream& withConnectionTimeout (int timeoutMs);
    CurlInputStream& withNumRedirectsToFollow (int numRedirects);
    CurlInputStream& withRequestVerb (const juce::String& verb);

    /** Attaches a file to a POST, which then goes out as a multipart form with the URL's
        parameters as its fields (juce::URL keeps its own attachments out of reach). */
    CurlInputStream& withFileToUpload (const juce::String& parameterName, const juce::File& file, const juce::String& mimeType);
    CurlInputStream& withDataToUpload (const juce::String& parameterName, const juce::String& filename,
                                       const juce::MemoryBlock& data, const juce::String& mimeType);

    /** The first call connects; later calls report whether the request is still healthy. */
    bool connect (Listener* listener);

    int getStatusCode();
    juce::StringPairArray getResponseHeaders();
    /** libcurl's text of the last failure followed by its code as " [n]"; the text part is
        cleared by the call, the code is kept. */
    juce::String getLastError();
    /** libcurl's code of the last failure (a CURLcode), 0 when there was none. */
    int getLastErrorCode() const;

    /** Ends the request at once, also from another thread while the reader waits. */
    void cancel();

    /** True once the whole response arrived without a transport error. A body of unknown length
        that was cut off reads as exhausted too, but is not complete. */
    bool isComplete();

private:
    class ExitWatch;

    std::unique_ptr<CurlRequest> request;
    bool connected = false;
    // Declared after the request: it stops watching before the request goes.
    std::unique_ptr<ExitWatch> exitWatch;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurlInputStream)
};

/** Whether a "file:" URL may be opened. Only addresses the program builds itself from its own
    paths qualify; an address that came from server data never does. */
enum class LocalFileAccess
{
    refuse,
    allow
};

/** A file stream for a local file URL (when allowed), otherwise a connected stream over one
    HTTP(S) request; null when it could not be opened. */
std::unique_ptr<juce::InputStream> createInputStream (juce::URL& url,
                                                      bool usePost,
                                                      bool (*progressCallback) (void* context, int bytesSent, int totalBytes) = nullptr,
                                                      void* context = nullptr,
                                                      juce::String extraHeaders = {},
                                                      int timeOutMs = 0,
                                                      juce::StringPairArray* responseHeaders = nullptr,
                                                      int* statusCode = nullptr,
                                                      int numRedirectsToFollow = 5,
                                                      juce::String verb = {},
                                                      LocalFileAccess localFiles = LocalFileAccess::refuse);

/** The largest body the whole-body readers below take unless told otherwise. */
constexpr juce::int64 defaultMaxReplyBytes = juce::int64 (64) << 20;

/** The rest of a stream as one block in memory, for replies that are read whole. Nothing, and a
    log line, when the body is longer than `maxBytes` (as announced or as it arrives) or the
    memory cannot be had: a reply is never read past the limit. An announced length below the
    limit only decides how much is reserved. */
std::optional<juce::MemoryBlock> readWholeBody (juce::InputStream& stream, juce::int64 maxBytes);

/** Appends the whole body to destData; false when no stream could be opened, the body is longer
    than `maxBytes`, or the request ended before its reply did (nothing is appended then). */
bool readEntireBinaryStream (const juce::URL& url,
                             juce::MemoryBlock& destData,
                             bool usePost = false,
                             juce::StringPairArray* responseHeaders = nullptr,
                             LocalFileAccess localFiles = LocalFileAccess::refuse,
                             juce::int64 maxBytes = defaultMaxReplyBytes);

/** The whole body as text; empty when no stream could be opened, the body is longer than
    `maxBytes`, or the request ended before its reply did. */
juce::String readEntireTextStream (const juce::URL& url, bool usePost = false,
                                   LocalFileAccess localFiles = LocalFileAccess::refuse,
                                   juce::int64 maxBytes = defaultMaxReplyBytes);
} // namespace Kest
