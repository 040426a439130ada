/*
 * Runs one HTTP request on a libcurl easy handle inside its own multi handle, pumped step by step
 * on the reading thread. The constructor takes both handles from the CurlManager. connect applies
 * the options, header list and POST body, then steps the transfer until the first body bytes
 * arrive or it ends, and reads the status code and length. read and setPosition step further as
 * they need bytes. The libcurl callbacks fill the receive buffer and header text, and feed the
 * POST body. cleanup may run on another thread: it sets abortRequested, wakes a poll in progress,
 * and waits for it before freeing the handles.
 */
#include "modules/Network/CurlRequest.h"
#include "modules/platform/TextInput.h"

#include "modules/Network/CurlManager.h"
#include "modules/Network/CurlSupport.h"
#include "modules/core/Logging.h"

#include <cstring>

// The held manager keeps libcurl initialised for this request's lifetime. If either handle cannot
// be had, cleanup leaves `easy` null and connect then returns false.
CurlRequest::CurlRequest (const juce::URL& u, bool post)
    : manager (Kest::CurlManager::getInstance()), url (u), usePost (post), requestVerb (post ? "POST" : "GET")
{
    const juce::ScopedLock sl (Kest::CurlManager::lock);

    multi = manager->takeMultiHandle();
    if (multi != nullptr)
        easy = curl_easy_init();
    const bool joined = easy != nullptr && curl_multi_add_handle (multi, easy) == CURLM_OK;

    if (! joined)
    {
        cleanup();
        Kest::Logging::logMessage ("curl initialization failed", Kest::LogLevel::error);
    }
}

CurlRequest::~CurlRequest()
{
    cleanup();
}

// Safe to call repeatedly: later calls find both handles null and only set the flag again.
void CurlRequest::cleanup()
{
    const juce::ScopedLock sl (lock);
    abortRequested = true;

    // The reader may be waiting on the multi handle without the lock: wake it and let it step
    // out before the handles go away.
    while (inPoll && multi != nullptr)
    {
        // The wakeup makes curl_multi_poll return early. Dropping the lock lets singleStep clear
        // inPoll and signal. The 20 ms wait repeats the wakeup in case it arrived before the poll
        // began.
        curl_multi_wakeup (multi);
        const juce::ScopedUnlock ul (lock);
        pollFinished.wait (20);
    }

    // The easy handle is taken out of the multi handle before it is cleaned up, so the multi
    // handle can go back to the pool empty.
    if (easy != nullptr)
    {
        if (multi != nullptr)
            curl_multi_remove_handle (multi, easy);
        curl_slist_free_all (headerList);
        headerList = nullptr;
        curl_easy_cleanup (easy);
        easy = nullptr;
    }
    if (multi != nullptr)
    {
        manager->returnMultiHandle (multi);
        multi = nullptr;
    }
}

bool CurlRequest::hasHandle()
{
    const juce::ScopedLock sl (lock);
    return easy != nullptr;
}

// Also true after a failure or cleanup. endedWithoutError below is true only when the transfer
// finished and no error was recorded.
bool CurlRequest::hasEnded()
{
    const juce::ScopedLock sl (lock);
    return finished || easy == nullptr || pumpError != 0;
}

bool CurlRequest::endedWithoutError()
{
    const juce::ScopedLock sl (lock);
    return finished && easy != nullptr && pumpError == 0;
}

//==============================================================================
bool CurlRequest::buildPostBody()
{
    // Sending a URL's own attachments is refused. errorBuffer gets the reason, so getLastError can
    // report it even though libcurl never ran.
    if (Kest::CurlSupport::hasJuceUploads (url))
    {
        std::strncpy (errorBuffer, "files attached to a juce::URL cannot be sent; attach them to the stream", sizeof (errorBuffer) - 1);
        Kest::Logging::logMessage ("POST refused: files attached to a juce::URL cannot be sent: "
                                       + Kest::CurlSupport::urlForLog (url),
                                   Kest::LogLevel::error);
        return false;
    }

    // Without uploads the body is the URL-encoded form. A caller's own Content-Type is kept, and
    // Content-length is always added.
    postData.reset();
    if (uploads.empty())
    {
        postData = Kest::CurlSupport::formBody (url);
        if (! requestHeaders.containsIgnoreCase ("Content-Type"))
            requestHeaders << "Content-Type: application/x-www-form-urlencoded\r\n";
        requestHeaders << "Content-length: " << (juce::int64) postData.getSize() << "\r\n";
        return true;
    }

    // Multipart form: the fields first (the query written into the address, then the
    // parameters), then the files.
    const auto boundary = juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
    // The boundary is a random 64-bit value written in hex, so it is unlikely to occur in the
    // parts.
    requestHeaders << "Content-Type: multipart/form-data; boundary=" << boundary << "\r\n";

    juce::StringArray names, values;
    // Query pairs are read from the address text, up to any "#". For example, "x?a=1&b" gives the
    // field a="1" and the field b="".
    const auto written = url.toString (false).upToFirstOccurrenceOf ("#", false, false);
    if (written.containsChar ('?'))
    {
        for (auto& pair : juce::StringArray::fromTokens (written.fromFirstOccurrenceOf ("?", false, false), "&", ""))
        {
            if (pair.isEmpty())
                continue;
            names.add (juce::URL::removeEscapeChars (pair.upToFirstOccurrenceOf ("=", false, false)));
            values.add (juce::URL::removeEscapeChars (pair.fromFirstOccurrenceOf ("=", false, false)));
        }
    }
    names.addArray (url.getParameterNames());
    values.addArray (url.getParameterValues());

    // Appends to postData, which was emptied above.
    juce::MemoryOutputStream body (postData, false);
    body << "--" << boundary;
    for (int i = 0; i < names.size(); ++i)
        body << "\r\nContent-Disposition: form-data; name=\"" << names[i] << "\"\r\n\r\n"
             << values[i] << "\r\n--" << boundary;

    for (auto& upload : uploads)
    {
        body << "\r\nContent-Disposition: form-data; name=\"" << upload.parameterName
             << "\"; filename=\"" << upload.filename << "\"\r\n";
        if (upload.mimeType.isNotEmpty())
            body << "Content-Type: " << upload.mimeType << "\r\n";
        body << "Content-Transfer-Encoding: binary\r\n\r\n";
        // A file is read only when no data was given. Its bytes stay in upload.data, so building
        // the body again reuses them.
        if (upload.data.isEmpty() && upload.file != juce::File() && ! upload.file.loadFileAsData (upload.data))
        {
            std::strncpy (errorBuffer, "the file to upload could not be read", sizeof (errorBuffer) - 1);
            Kest::Logging::logMessage ("Upload file could not be read: " + upload.file.getFullPathName(), Kest::LogLevel::error);
            return false;
        }
        body << upload.data;
        body << "\r\n--" << boundary;
    }
    // The final "--" turns the last boundary into the closing one.
    body << "--\r\n";
    return true;
}

bool CurlRequest::setOptions()
{
    bool ok = true;
    // After the first failing option the remaining ones are skipped, and lastCurlCode keeps that
    // first failure's code.
    auto set = [&] (CURLoption option, auto value)
    {
        if (! ok)
            return;
        const auto code = curl_easy_setopt (easy, option, value);
        if (code != CURLE_OK)
        {
            lastCurlCode = (int) code;
            ok = false;
        }
    };

    const auto urlText = Kest::CurlSupport::requestUrlText (url, usePost);

    // Makes sure the existing header text ends in a newline before buildPostBody appends its own
    // header lines.
    if (! requestHeaders.endsWithChar ('\n'))
        requestHeaders << "\r\n";
    if (usePost)
    {
        if (! buildPostBody())
            return false;
        if (! requestHeaders.endsWithChar ('\n'))
            requestHeaders << "\r\n";
    }

    const auto userAgent = Kest::CurlSupport::defaultUserAgent();

    set (CURLOPT_URL, urlText.toRawUTF8());
    // Each callback gets this object as its context pointer and casts it back.
    set (CURLOPT_WRITEDATA, this);
    set (CURLOPT_WRITEFUNCTION, &CurlRequest::writeCallback);
    // libcurl is told not to use signals, which matters when requests run on several threads.
    set (CURLOPT_NOSIGNAL, 1L);
    set (CURLOPT_MAXREDIRS, (long) maxRedirects);
    set (CURLOPT_USERAGENT, userAgent.toRawUTF8());
    set (CURLOPT_FOLLOWLOCATION, maxRedirects > 0 ? 1L : 0L);
    if (ok)
    {
        const auto code = Kest::CurlSupport::applySecurityOptions (easy);
        if (code != CURLE_OK)
        {
            lastCurlCode = (int) code;
            ok = false;
        }
    }
    set (CURLOPT_ERRORBUFFER, errorBuffer);
    // An empty string asks libcurl to accept every encoding it supports and decode the body. That
    // is why connect ignores the advertised length of an encoded reply.
    set (CURLOPT_ACCEPT_ENCODING, "");
    set (CURLOPT_HTTP_VERSION, (long) CURL_HTTP_VERSION_1_1);
    if (usePost)
    {
        set (CURLOPT_READDATA, this);
        set (CURLOPT_READFUNCTION, &CurlRequest::readCallback);
        // The seek callback lets libcurl rewind the POST body when it has to send it again.
        set (CURLOPT_SEEKDATA, this);
        set (CURLOPT_SEEKFUNCTION, &CurlRequest::seekCallback);
        set (CURLOPT_POST, 1L);
        set (CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) postData.getSize());
    }
    // A custom verb is set only when it differs from the default for the method.
    if (requestVerb != (usePost ? "POST" : "GET"))
        set (CURLOPT_CUSTOMREQUEST, requestVerb.toRawUTF8());
    set (CURLOPT_HEADERDATA, this);
    set (CURLOPT_HEADERFUNCTION, &CurlRequest::headerCallback);
    if (timeoutMs >= 0)
    {
        // The connect timeout is whole seconds rounded up: 1500 ms becomes 2 s, 1 ms becomes 1 s,
        // and 0 becomes 5 s.
        set (CURLOPT_CONNECTTIMEOUT, timeoutMs == 0 ? 5L : (long) ((timeoutMs + 999) / 1000));
        const auto lowSpeed = Kest::CurlSupport::getLowSpeedAbort();
        set (CURLOPT_LOW_SPEED_LIMIT, lowSpeed.bytesPerSecond);
        set (CURLOPT_LOW_SPEED_TIME, lowSpeed.seconds);
    }
    return ok;
}

bool CurlRequest::connect (std::function<bool (int, int)> progressCheck)
{
    {
        const juce::ScopedLock sl (lock);
        if (easy == nullptr)
            return false;

        if (! setOptions())
        {
            cleanup();
            return false;
        }

        if (requestHeaders.isNotEmpty())
        {
            // Splitting on CR and LF leaves empty tokens between "\r\n" pairs, which are skipped.
            for (auto& line : juce::StringArray::fromTokens (requestHeaders, "\r\n", ""))
            {
                if (line.isEmpty())
                    continue;
                auto* appended = curl_slist_append (headerList, line.toRawUTF8());
                if (appended == nullptr)
                {
                    cleanup();
                    return false;
                }
                headerList = appended;
            }
            const auto code = curl_easy_setopt (easy, CURLOPT_HTTPHEADER, headerList);
            if (code != CURLE_OK)
            {
                lastCurlCode = (int) code;
                cleanup();
                return false;
            }
        }
    }

    // Set after the lock is released; only this reading thread uses them from here on.
    progress = std::move (progressCheck);
    if (usePost)
        postBuffer = &postData;

    // Starts from the current position, so progress is reported only when the upload actually
    // moves forward.
    juce::int64 lastReportedPosition = postPosition;
    for (;;)
    {
        {
            const juce::ScopedLock sl (lock);
            // Stops as soon as body bytes are buffered, so the headers and status code are known
            // by then and the body is left for read.
            if (finished || bufferedBytes() > 0)
                break;
            if (easy == nullptr || pumpError != 0)
                return false;
        }

        singleStep();

        if (usePost && progress && postPosition != lastReportedPosition)
        {
            lastReportedPosition = postPosition;
            // A false answer from the progress callback aborts: cleanup runs and connect fails.
            if (! progress ((int) postPosition, (int) postData.getSize()))
            {
                cleanup();
                return false;
            }
        }
    }

    const juce::ScopedLock sl (lock);
    if (easy == nullptr)
        return false;

    long code = 0;
    if (const auto result = curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &code); result != CURLE_OK)
        lastCurlCode = (int) result;
    statusCode = (int) code;

    // With a Content-Encoding header the advertised length is that of the encoded body, not of the
    // decoded bytes read, so the length stays -1.
    contentLength = -1;
    const auto headers = parseHeaders (responseHeaderText);
    if (! headers.getAllKeys().contains ("content-encoding", true))
    {
        curl_off_t length = -1;
        if (const auto result = curl_easy_getinfo (easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length); result != CURLE_OK)
            lastCurlCode = (int) result;
        else
            contentLength = (juce::int64) length;
    }
    return true;
}

//==============================================================================
void CurlRequest::singleStep()
{
    // pumpError is sticky: once set, no further step touches the handles.
    if (pumpError != 0)
        return;

    long timeout = 0;
    {
        const juce::ScopedLock sl (lock);
        if (multi == nullptr || abortRequested)
            return;
        pumpError = (int) curl_multi_timeout (multi, &timeout);
        if (pumpError != 0)
            return;
        // When libcurl suggests no timeout, the wait is capped at 5000 ms.
        if (timeout < 0)
            timeout = 5000;
        // inPoll tells cleanup that a wait is in progress and must end before the handles are
        // freed.
        inPoll = true;
    }

    // The wait runs without the lock, so that another thread can abort the request meanwhile;
    // cleanup() wakes the wait and holds back until it has returned.
    int numFds = 0;
    const auto pollResult = curl_multi_poll (multi, nullptr, 0, (int) timeout, &numFds);

    const juce::ScopedLock sl (lock);
    inPoll = false;
    // Wakes a cleanup that is waiting for this poll to return.
    pollFinished.signal();

    if (pollResult != CURLM_OK)
    {
        // -1 marks a failed poll, which is told apart from the codes stored after perform.
        pumpError = -1;
        return;
    }
    if (multi == nullptr || easy == nullptr || abortRequested)
        return;

    int running = 0;
    CURLMcode result;
    // libcurl asks to be called again with CURLM_CALL_MULTI_PERFORM, so perform repeats until some
    // other result comes back.
    do
    {
        result = curl_multi_perform (multi, &running);
        if (result != CURLM_OK && result != CURLM_CALL_MULTI_PERFORM)
            lastCurlCode = (int) result;
    } while (result == CURLM_CALL_MULTI_PERFORM);
    pumpError = (int) result;

    // With no transfers left running, this request's own result is read from the info queue. A
    // failed transfer is still marked finished, with pumpError holding the failure.
    if (result == CURLM_OK && running == 0)
    {
        int queued = 0;
        while (auto* message = curl_multi_info_read (multi, &queued))
        {
            if (message->msg != CURLMSG_DONE || message->easy_handle != easy)
                continue;
            pumpError = (int) message->data.result;
            if (pumpError != 0)
                lastCurlCode = pumpError;
        }
        finished = true;
    }
}

//==============================================================================
void CurlRequest::appendReceived (const char* data, size_t size)
{
    if (size == 0)
        return;
    // An empty buffer restarts at offset 0, so an idle buffer never needs compacting.
    if (receiveStart == receiveEnd)
        receiveStart = receiveEnd = 0;

    if (receiveEnd + size > receiveBuffer.getSize())
    {
        // Move the unread bytes to the front when that frees enough room and the bytes moved are
        // no more than those already consumed, so consuming stays linear in the body size.
        const auto unread = bufferedBytes();
        // Example: size 100, start 60, end 90 leaves 30 unread bytes, which is no more than the 60
        // consumed, so those 30 bytes move to the front.
        if (receiveStart > 0 && receiveStart >= unread)
        {
            std::memmove (receiveBuffer.getData(), static_cast<char*> (receiveBuffer.getData()) + receiveStart, unread);
            receiveStart = 0;
            receiveEnd = unread;
        }
        // If there is still not enough room, the buffer grows to at least double its size.
        if (receiveEnd + size > receiveBuffer.getSize())
            receiveBuffer.ensureSize (juce::jmax (receiveEnd + size, receiveBuffer.getSize() * 2), false);
    }

    std::memcpy (static_cast<char*> (receiveBuffer.getData()) + receiveEnd, data, size);
    receiveEnd += size;
}

void CurlRequest::dropBuffered (size_t size)
{
    receiveStart += size;
    if (receiveStart == receiveEnd)
        receiveStart = receiveEnd = 0;
}

// Returning 0 tells libcurl to abort the transfer. That happens once the handle is gone or an
// error has been recorded.
size_t CurlRequest::writeCallback (char* data, size_t size, size_t count, void* context)
{
    auto& self = *static_cast<CurlRequest*> (context);
    if (self.easy == nullptr || self.pumpError != 0)
        return 0;

    const size_t n = size * count;
    // Bytes that setPosition asked to skip are dropped here and never buffered. Example: skipBytes
    // 100 and a 40-byte chunk drop all 40 bytes, leaving 60 to skip.
    const auto skipped = (size_t) juce::jmin ((juce::int64) n, self.skipBytes);
    self.skipBytes -= (juce::int64) skipped;
    self.appendReceived (data + skipped, n - skipped);
    return n;
}

size_t CurlRequest::headerCallback (char* data, size_t size, size_t count, void* context)
{
    auto& self = *static_cast<CurlRequest*> (context);
    if (self.easy == nullptr || self.pumpError != 0)
        return 0;

    const size_t n = size * count;
    const auto line = Kest::Platform::textFromUtf8 (data, n);
    // Each "HTTP/" status line starts a new response, for example after a redirect, so the text is
    // cleared and only the last response's headers remain.
    if (line.containsChar (':'))
        self.responseHeaderText << line;
    else if (line.startsWith ("HTTP/"))
        self.responseHeaderText.clear();
    else
        self.responseHeaderText << line;
    return n;
}

// Called by libcurl to fetch the POST body. Returning 0 marks its end, and that also happens after
// cleanup or an error.
size_t CurlRequest::readCallback (char* dest, size_t size, size_t count, void* context)
{
    auto& self = *static_cast<CurlRequest*> (context);
    if (self.easy == nullptr || self.postBuffer == nullptr || self.pumpError != 0)
        return 0;

    const auto available = (juce::int64) self.postBuffer->getSize() - self.postPosition;
    // Clamped at zero, so a position past the end after a seek copies nothing instead of a
    // negative count.
    const auto n = (size_t) juce::jlimit ((juce::int64) 0, (juce::int64) (size * count), available);
    if (n > 0)
        std::memcpy (dest, static_cast<const char*> (self.postBuffer->getData()) + self.postPosition, n);
    self.postPosition += (juce::int64) n;
    return n;
}

int CurlRequest::seekCallback (void* context, curl_off_t offset, int origin)
{
    auto& self = *static_cast<CurlRequest*> (context);
    if (origin == SEEK_SET)
        self.postPosition = (juce::int64) offset;
    else if (origin == SEEK_CUR)
        self.postPosition += (juce::int64) offset;
    else if (origin == SEEK_END)
        self.postPosition = (juce::int64) self.postData.getSize() + (juce::int64) offset;
    return CURL_SEEKFUNC_OK;
}

//==============================================================================
bool CurlRequest::isExhausted()
{
    {
        // Exhausted only once the transfer has stopped (finished, failed or cleaned up) and the
        // buffer has been read out.
        const juce::ScopedLock sl (lock);
        if (easy != nullptr && pumpError == 0 && ! finished)
            return false;
    }
    return bufferedBytes() == 0;
}

// Steps the transfer until the buffer holds bytes. Fewer than numBytes come back only when the
// request has ended.
int CurlRequest::read (void* dest, int numBytes)
{
    if (numBytes <= 0)
        return 0;

    int copied = 0;
    while (copied < numBytes)
    {
        if (bufferedBytes() == 0)
        {
            if (hasEnded())
                break;
            // A read must keep every byte, so no skipping is left over from setPosition.
            skipBytes = 0;
            singleStep();
            continue;
        }

        const auto n = juce::jmin (bufferedBytes(), (size_t) (numBytes - copied));
        std::memcpy (static_cast<char*> (dest) + copied, static_cast<const char*> (receiveBuffer.getData()) + receiveStart, n);
        copied += (int) n;
        position += (juce::int64) n;
        dropBuffered (n);
    }
    return copied;
}

bool CurlRequest::setPosition (juce::int64 newPosition)
{
    // 64-bit throughout: a forward seek of more than 2 GiB must not wrap.
    auto remaining = newPosition - position;
    if (remaining < 0)
        return false;

    while (remaining > 0)
    {
        if (bufferedBytes() > 0)
        {
            const auto n = (size_t) juce::jmin ((juce::int64) bufferedBytes(), remaining);
            dropBuffered (n);
            position += (juce::int64) n;
            remaining -= (juce::int64) n;
            continue;
        }
        if (hasEnded())
            break;

        skipBytes = remaining;
        singleStep();
        // The write callback lowered skipBytes by exactly the bytes it discarded in this step.
        const auto dropped = remaining - skipBytes;
        skipBytes = 0;
        position += dropped;
        remaining -= dropped;
    }
    // False when the request ended before newPosition was reached.
    return remaining == 0;
}

// The code is added only when positive. Clearing the text means a second call returns just " [n]"
// while the code is still set.
juce::String CurlRequest::getLastError()
{
    auto text = juce::String::fromUTF8 (errorBuffer);
    if (lastCurlCode > 0)
        text << juce::String::formatted (" [%d]", lastCurlCode);
    errorBuffer[0] = 0;
    return text;
}

// Names are case-insensitive keys. A repeated header is joined with ",", so "X: a" followed by "X:
// b" gives "a,b". A line without ": " becomes a name with an empty value.
juce::StringPairArray CurlRequest::parseHeaders (const juce::String& headerText)
{
    juce::StringPairArray result (true);
    for (auto& line : juce::StringArray::fromTokens (headerText, "\r\n", ""))
    {
        if (line.isEmpty())
            continue;
        const bool hasSeparator = line.contains (": ");
        const auto name = hasSeparator ? line.upToFirstOccurrenceOf (": ", false, false) : line;
        const auto value = hasSeparator ? line.fromFirstOccurrenceOf (": ", false, false) : juce::String();

        // An earlier empty value is replaced rather than joined, so no leading comma appears.
        const auto earlier = result.getValue (name, {});
        if (result.getAllKeys().contains (name, true) && earlier.isNotEmpty())
            result.set (name, earlier + "," + value);
        else
            result.set (name, value);
    }
    return result;
}
