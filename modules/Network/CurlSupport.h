#pragma once

#include <juce_core/juce_core.h>

#include <curl/curl.h>

// Helpers every libcurl handle of the program goes through: transport security, the low-speed
// abort, and how a juce::URL becomes the text and body that libcurl sends.
namespace Kest::CurlSupport
{
/** Certificate verification on (peer and host name) against the system's authorities plus the
    file from Kest::getTrustedCaFile(); HTTPS only, for the request and for every redirect. */
CURLcode applySecurityOptions (CURL* easy);

/** The low-speed abort: a transfer slower than bytesPerSecond for seconds is ended. */
struct LowSpeedAbort
{
    long bytesPerSecond = 100;
    long seconds = 10;
};

LowSpeedAbort getLowSpeedAbort();

/** Changes the low-speed abort for the rest of its scope (tests use short values). */
class ScopedLowSpeedAbort
{
public:
    explicit ScopedLowSpeedAbort (LowSpeedAbort newValue);
    ~ScopedLowSpeedAbort();
    ScopedLowSpeedAbort (const ScopedLowSpeedAbort&) = delete;
    ScopedLowSpeedAbort& operator= (const ScopedLowSpeedAbort&) = delete;

private:
    LowSpeedAbort previous;
};

/** "curl/" + the version text libcurl reports, unchanged. */
juce::String defaultUserAgent();

/** The address libcurl is given. A URL made with juce::URL::createWithoutParsing keeps its query
    exactly as written (signed addresses stay valid); parameters added with withParameter follow
    it in form encoding. For a POST the query and the parameters are left out: they go into the body. */
juce::String requestUrlText (const juce::URL& url, bool forPost);

/** The form body of a POST: the query written into the address, the parameters in form encoding
    and the URL's POST data, joined with "&". */
juce::MemoryBlock formBody (const juce::URL& url);

/** True when files were attached to the juce::URL itself; their contents cannot be reached
    through its public interface, so such a URL is refused rather than sent without them. */
bool hasJuceUploads (const juce::URL& url);

/** The URL for log lines: no query, no fragment, no user name or password. */
juce::String urlForLog (const juce::URL& url);
} // namespace Kest::CurlSupport
