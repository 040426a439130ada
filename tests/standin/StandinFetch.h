/*
 * Makes one libcurl request per call, a GET or a POST when a body is given, and returns a Reply
 * holding curl's result code, the HTTP status and version, the body and the raw header text;
 * cookiesOf then turns the Set-Cookie headers into a Cookie value for later calls.
 */
#pragma once

// A plain libcurl client for the tests of the stand-in server and its helper,
// so that a failure points at them, never at the code under test.

#include <curl/curl.h>

#include <string>

namespace Kest::Test
{
struct Reply
{
    CURLcode code = CURLE_OK;
    long status = 0;
    long httpVersion = 0;
    std::string body;
    std::string headers;
};

inline size_t appendFetched (char* data, size_t size, size_t count, void* target)
{
    // Used as both the body and the header callback; returning size × count tells curl every byte
    // was taken.
    static_cast<std::string*> (target)->append (data, size * count);
    return size * count;
}

inline Reply fetch (const std::string& url, const std::string& caFile, const std::string& cookie = {},
                    const std::string& postBody = {}, bool http2 = true, long timeoutMs = 60000)
{
    Reply r;
    CURL* c = curl_easy_init();
    curl_easy_setopt (c, CURLOPT_URL, url.c_str());
    curl_easy_setopt (c, CURLOPT_CAINFO, caFile.c_str());
    // CURL_HTTP_VERSION_2TLS asks for HTTP/2 on HTTPS URLs and HTTP/1.1 on plain HTTP ones.
    curl_easy_setopt (c, CURLOPT_HTTP_VERSION, http2 ? (long) CURL_HTTP_VERSION_2TLS : (long) CURL_HTTP_VERSION_1_1);
    // Stops curl from using signals for its timeouts, which it needs when running in multithreaded
    // programs.
    curl_easy_setopt (c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (c, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt (c, CURLOPT_WRITEFUNCTION, appendFetched);
    curl_easy_setopt (c, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt (c, CURLOPT_HEADERFUNCTION, appendFetched);
    curl_easy_setopt (c, CURLOPT_HEADERDATA, &r.headers);

    if (! cookie.empty())
        curl_easy_setopt (c, CURLOPT_COOKIE, cookie.c_str());

    // Setting POST fields turns the request into a POST.
    if (! postBody.empty())
        curl_easy_setopt (c, CURLOPT_POSTFIELDS, postBody.c_str());

    r.code = curl_easy_perform (c);
    // The status stays 0 when no response arrived.
    curl_easy_getinfo (c, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_getinfo (c, CURLINFO_HTTP_VERSION, &r.httpVersion);
    curl_easy_cleanup (c);
    return r;
}

// "kest_session=...; kest_user=..." from the Set-Cookie lines of a reply
inline std::string cookiesOf (const Reply& r)
{
    std::string out;
    std::size_t pos = 0;

    // Matches only the lowercase header name, as HTTP/2 sends it; the 12 skipped characters are
    // "set-cookie: ", and each value stops at its first ';', which drops the cookie's attributes.
    while ((pos = r.headers.find ("set-cookie: ", pos)) != std::string::npos)
    {
        pos += 12;
        const auto end = r.headers.find (';', pos);
        out += (out.empty() ? "" : "; ") + r.headers.substr (pos, end - pos);
    }

    return out;
}
} // namespace Kest::Test
