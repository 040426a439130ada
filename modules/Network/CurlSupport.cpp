/*
 * Configures every libcurl easy handle for verified HTTPS-only transfers, and turns a juce::URL
 * into the address text and form body that libcurl sends. Both certificate helpers look up
 * libcurl's built-in defaults through a throwaway easy handle. The folder path is computed once;
 * the combined bundle is rebuilt only when the extra authority path changes. The low-speed limits
 * live in two atomics: getLowSpeedAbort reads them, and ScopedLowSpeedAbort changes them for a
 * scope and restores them afterwards. The address and body helpers first cut off the fragment.
 * They add form-escaped parameters after the query as written, or move both into the body for a
 * POST.
 */
#include "modules/Network/CurlSupport.h"

#include "modules/core/Globals.h"

#include <atomic>
#include <mutex>

namespace Kest::CurlSupport
{
namespace
{
// These defaults match LowSpeedAbort's member defaults; scoped overrides replace them until the
// scope ends.
std::atomic<long> lowSpeedBytes { 100 };
std::atomic<long> lowSpeedSeconds { 10 };

/** The folder of hashed authority certificates libcurl was built to use, or empty. */
juce::String systemCaFolder()
{
    // The function-local static is initialised once, so the probe handle is created at most once
    // per process; an empty result means libcurl has no default folder.
    static const juce::String folder = []
    {
        juce::String result;
        if (CURL* probe = curl_easy_init())
        {
            char* path = nullptr;
            if (curl_easy_getinfo (probe, CURLINFO_CAPATH, &path) == CURLE_OK && path != nullptr)
                result = juce::String::fromUTF8 (path);
            curl_easy_cleanup (probe);
        }
        return result;
    }();
    return folder;
}

/** The system's bundle file followed by the extra authority, for builds without a folder. */
const std::string& combinedBundle (const juce::File& extra)
{
    // The cache is keyed by the extra file's full path and shared by all callers, hence the mutex;
    // a changed path rebuilds the text.
    static std::mutex bundleLock;
    static juce::String bundleFor;
    static std::string bundle;

    const std::lock_guard<std::mutex> sl (bundleLock);
    if (bundleFor != extra.getFullPathName())
    {
        std::string text;
        if (CURL* probe = curl_easy_init())
        {
            char* path = nullptr;
            if (curl_easy_getinfo (probe, CURLINFO_CAINFO, &path) == CURLE_OK && path != nullptr)
                text = juce::File (juce::String::fromUTF8 (path)).loadFileAsString().toStdString();
            curl_easy_cleanup (probe);
        }
        // The newline keeps the extra file's first line apart from a system bundle with no final
        // line end; if libcurl reports no bundle, the text is just the newline plus the extra
        // file.
        text += "\n" + extra.loadFileAsString().toStdString();
        bundle = std::move (text);
        bundleFor = extra.getFullPathName();
    }
    return bundle;
}

void appendJoined (juce::MemoryOutputStream& out, const void* data, size_t size)
{
    // Empty pieces add nothing, so joining "", "b=2" and "c" gives "b=2&c" with no stray '&'.
    if (size == 0)
        return;
    if (out.getDataSize() > 0)
        out << '&';
    out.write (data, size);
}

juce::String mangledParameters (const juce::URL& url)
{
    juce::String text;
    const auto& names = url.getParameterNames();
    const auto& values = url.getParameterValues();
    for (int i = 0; i < names.size(); ++i)
    {
        if (i > 0)
            text << '&';
        text << juce::URL::addEscapeChars (names[i], true) << '=' << juce::URL::addEscapeChars (values[i], true);
    }
    return text;
}

juce::String withoutFragment (const juce::String& text)
{
    return text.upToFirstOccurrenceOf ("#", false, false);
}
} // namespace

CURLcode applySecurityOptions (CURL* easy)
{
    CURLcode code = CURLE_OK;
    // Once one option fails, the remaining calls are skipped, so the first failing code is the one
    // returned.
    auto set = [&] (CURLoption option, auto value)
    {
        if (code == CURLE_OK)
            code = curl_easy_setopt (easy, option, value);
    };

    // A value of 2 requires the certificate to match the host name, not merely to contain one.
    set (CURLOPT_SSL_VERIFYPEER, 1L);
    set (CURLOPT_SSL_VERIFYHOST, 2L);
    set (CURLOPT_PROTOCOLS_STR, "https");
    set (CURLOPT_REDIR_PROTOCOLS_STR, "https");

    const auto extra = Kest::getTrustedCaFile();
    // A default File means there is no extra authority, and libcurl keeps its own built-in
    // certificate settings.
    if (extra != juce::File())
    {
        const auto folder = systemCaFolder();
        if (folder.isNotEmpty())
        {
            // libcurl copies option strings, so temporaries are fine here.
            set (CURLOPT_CAINFO, extra.getFullPathName().toRawUTF8());
            set (CURLOPT_CAPATH, folder.toRawUTF8());
        }
        else
        {
            const auto& bundle = combinedBundle (extra);
            // CURL_BLOB_COPY has libcurl copy the bytes, so the local blob struct need not outlive
            // this call.
            curl_blob blob { const_cast<char*> (bundle.data()), bundle.size(), CURL_BLOB_COPY };
            set (CURLOPT_CAINFO_BLOB, &blob);
        }
    }
    return code;
}

LowSpeedAbort getLowSpeedAbort()
{
    return { lowSpeedBytes.load(), lowSpeedSeconds.load() };
}

ScopedLowSpeedAbort::ScopedLowSpeedAbort (LowSpeedAbort newValue) : previous (getLowSpeedAbort())
{
    lowSpeedBytes = newValue.bytesPerSecond;
    lowSpeedSeconds = newValue.seconds;
}

ScopedLowSpeedAbort::~ScopedLowSpeedAbort()
{
    lowSpeedBytes = previous.bytesPerSecond;
    lowSpeedSeconds = previous.seconds;
}

juce::String defaultUserAgent()
{
    const auto* info = curl_version_info (CURLVERSION_NOW);
    // If libcurl reports no version info, the agent is just "curl/".
    return "curl/" + juce::String (info != nullptr ? info->version : "");
}

juce::String requestUrlText (const juce::URL& url, bool forPost)
{
    const auto written = withoutFragment (url.toString (false));
    if (forPost)
        return written.upToFirstOccurrenceOf ("?", false, false);

    const auto parameters = mangledParameters (url);
    if (parameters.isEmpty())
        return written;
    return written + (written.containsChar ('?') ? "&" : "?") + parameters;
}

juce::MemoryBlock formBody (const juce::URL& url)
{
    juce::MemoryBlock body;
    {
        // The inner scope ends the stream before returning, which trims the block to the bytes
        // actually written.
        juce::MemoryOutputStream out (body, false);
        const auto written = withoutFragment (url.toString (false));
        if (written.containsChar ('?'))
        {
            const auto query = written.fromFirstOccurrenceOf ("?", false, false);
            appendJoined (out, query.toRawUTF8(), query.getNumBytesAsUTF8());
        }
        const auto parameters = mangledParameters (url);
        // Example: query "a=1", parameter b=2 and POST data "c" give the body "a=1&b=2&c".
        appendJoined (out, parameters.toRawUTF8(), parameters.getNumBytesAsUTF8());
        const auto& postData = url.getPostDataAsMemoryBlock();
        appendJoined (out, postData.getData(), postData.getSize());
    }
    return body;
}

bool hasJuceUploads (const juce::URL& url)
{
    // The rebuilt URL carries only the parts reachable through the public interface, so any
    // remaining difference is attached files.
    auto rebuilt = juce::URL::createWithoutParsing (url.toString (false));
    const auto& names = url.getParameterNames();
    const auto& values = url.getParameterValues();
    for (int i = 0; i < names.size(); ++i)
        rebuilt = rebuilt.withParameter (names[i], values[i]);
    rebuilt = rebuilt.withPOSTData (url.getPostDataAsMemoryBlock());
    return rebuilt != url;
}

juce::String urlForLog (const juce::URL& url)
{
    auto text = withoutFragment (url.toString (false)).upToFirstOccurrenceOf ("?", false, false);
    const int schemeEnd = text.indexOf ("://");
    if (schemeEnd >= 0)
    {
        const int hostStart = schemeEnd + 3;
        int hostEnd = text.indexOfChar (hostStart, '/');
        if (hostEnd < 0)
            hostEnd = text.length();
        // The last '@' within the host part is used, so a password containing '@' is removed in
        // full.
        const int at = text.substring (hostStart, hostEnd).lastIndexOfChar ('@');
        if (at >= 0)
            text = text.substring (0, hostStart) + text.substring (hostStart + at + 1);
    }
    return text;
}
} // namespace Kest::CurlSupport
