// The stand-in's control calls: faults, outages, throttles, the update offer,
// counters and the request log, each a JSON request to /__control/.
#include "StandinServer.h"

#include <curl/curl.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace Kest::Test
{

namespace
{
    // Guards curl_global_init so that it runs once per process, however many control calls are
    // made and from however many threads.
    std::once_flag curlInitOnce;

    // curl's write callback appends each chunk it receives to the std::string given as WRITEDATA.
    // Returning the full byte count tells curl the chunk was taken; any other count would end the
    // transfer with an error.
    size_t appendToString (char* data, size_t size, size_t count, void* target)
    {
        static_cast<std::string*> (target)->append (data, size * count);
        return size * count;
    }

    // Percent-encodes a query value. Letters, digits and / - _ . ~ pass through, and every other
    // byte becomes %XX in uppercase hex, so "a b" gives "a%20b". Each byte is read as unsigned so
    // that isalnum never sees a negative value.
    std::string escapeQueryValue (const std::string& text)
    {
        std::string escaped;
        for (unsigned char c : text)
        {
            if (std::isalnum (c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~')
            {
                escaped += (char) c;
            }
            else
            {
                // Holds '%', two hex digits and the terminating null.
                char hex[4];
                std::snprintf (hex, sizeof (hex), "%%%02X", c);
                escaped += hex;
            }
        }
        return escaped;
    }
} // namespace

//==============================================================================
nlohmann::json StandinServer::control (const std::string& method, const std::string& path, const nlohmann::json* body)
{
    // Sends one request to /__control/<path> and returns the reply parsed as JSON. It throws
    // runtime_error on a transfer error and on any status other than 200, and the parser throws on
    // a body that is not JSON.
    std::call_once (curlInitOnce, [] { curl_global_init (CURL_GLOBAL_ALL); });

    CURL* curl = curl_easy_init();
    if (curl == nullptr)
        throw std::runtime_error ("curl_easy_init failed");

    const auto target = url ("/__control/" + path);
    const auto ca = caFile();
    // curl does not copy POSTFIELDS, so payload must stay alive until curl_easy_perform returns; a
    // null body gives an empty payload.
    const std::string payload = body != nullptr ? body->dump() : std::string();
    std::string response;
    // Zeroed so that an empty buffer after a failure can be told apart, in which case
    // curl_easy_strerror supplies the text.
    char errorText[CURL_ERROR_SIZE] = {};

    curl_slist* headers = curl_slist_append (nullptr, "Content-Type: application/json");
    curl_easy_setopt (curl, CURLOPT_URL, target.c_str());
    curl_easy_setopt (curl, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt (curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt (curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt (curl, CURLOPT_HTTP_VERSION, (long) CURL_HTTP_VERSION_1_1);
    // NOSIGNAL keeps curl's time-outs away from signals, so calls work from any thread. The 60 s
    // limit covers the whole transfer.
    curl_easy_setopt (curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt (curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt (curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt (curl, CURLOPT_WRITEFUNCTION, appendToString);
    curl_easy_setopt (curl, CURLOPT_WRITEDATA, &response);
    curl_easy_setopt (curl, CURLOPT_ERRORBUFFER, errorText);

    // GET sends no body; every other method sends the payload, which is empty when no body was
    // given.
    if (method != "GET")
    {
        curl_easy_setopt (curl, CURLOPT_POSTFIELDS, payload.c_str());
        curl_easy_setopt (curl, CURLOPT_POSTFIELDSIZE, (long) payload.size());
    }

    const auto rc = curl_easy_perform (curl);
    // Stays 0 when no reply arrived.
    long status = 0;
    curl_easy_getinfo (curl, CURLINFO_RESPONSE_CODE, &status);
    // The header list and handle are freed before either throw below, so a failed call leaks
    // neither.
    curl_slist_free_all (headers);
    curl_easy_cleanup (curl);

    if (rc != CURLE_OK)
        throw std::runtime_error ("control " + method + " " + path + ": " + (errorText[0] ? errorText : curl_easy_strerror (rc)));

    if (status != 200)
        throw std::runtime_error ("control " + method + " " + path + ": HTTP " + std::to_string (status) + " " + response);

    return nlohmann::json::parse (response);
}

// An object given as attempts is sent whole as the fault description. Anything else is wrapped
// with the repeat flag. path is set last, so it overrides any "path" inside the object.
void StandinServer::setFaults (const std::string& path, const nlohmann::json& attempts, bool repeat)
{
    nlohmann::json body;

    if (attempts.is_object())
    {
        body = attempts;
    }
    else
    {
        body["attempts"] = attempts;
        body["repeat"] = repeat;
    }

    body["path"] = path;
    control ("POST", "faults", &body);
}

void StandinServer::clearFaults()
{
    control ("DELETE", "faults");
}

nlohmann::json StandinServer::counters()
{
    return control ("GET", "counters");
}

void StandinServer::reset()
{
    const nlohmann::json empty = nlohmann::json::object();
    control ("POST", "reset", &empty);
}

nlohmann::json StandinServer::requests (const std::string& path)
{
    // An empty path asks for the whole log. Otherwise the log is filtered by the escaped path, so
    // "/a b" asks for "requests?path=/a%20b".
    if (path.empty())
        return control ("GET", "requests");

    return control ("GET", "requests?path=" + escapeQueryValue (path));
}

nlohmann::json StandinServer::uploads()
{
    return control ("GET", "uploads");
}

nlohmann::json StandinServer::configure (const nlohmann::json& config)
{
    return control ("POST", "config", &config);
}

void StandinServer::revokeSessions()
{
    const nlohmann::json empty = nlohmann::json::object();
    control ("POST", "sessions/revoke", &empty);
}

//==============================================================================
void StandinServer::setFault (const std::string& path, const nlohmann::json& fault, bool repeat)
{
    setFaults (path, nlohmann::json::array ({ fault }), repeat);
}

void StandinServer::setOffline (bool offline)
{
    // every path but the control ones, which are never faulted
    if (offline)
        setFault ("/*", { { "reset", true }, { "scope", "connection" } });
    else
        setFaults ("/*", nlohmann::json::array());
}

void StandinServer::stopFor (int milliseconds)
{
    const nlohmann::json body { { "ms", milliseconds } };
    control ("POST", "outage", &body);
}

bool StandinServer::waitUntilAnswering (int timeoutMs)
{
    // The deadline is checked only after a failed health call. At least one call is always made,
    // and the wait can overrun timeoutMs by up to one request's 60 s limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        try
        {
            control ("GET", "health");
            return true;
        }
        catch (const std::runtime_error&)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
    }
}

void StandinServer::setThrottle (int bytesPerSecond)
{
    configure ({ { "throttle", bytesPerSecond } });
}

void StandinServer::setPathThrottles (const nlohmann::json& throttles)
{
    configure ({ { "throttles", throttles } });
}

void StandinServer::offerUpdate (const std::string& version, const std::string& installerUrl)
{
    // The same installer address is offered under all four platform keys.
    configure ({ { "update",
                   { { "latest", version },
                     { "url_win", installerUrl },
                     { "url_win_arm", installerUrl },
                     { "url_linux", installerUrl },
                     { "url_linux_arm", installerUrl } } } });
}

void StandinServer::offerNoUpdate()
{
    configure ({ { "update", { { "latest", "" } } } });
}

void StandinServer::setUpdateReply (const nlohmann::json& reply)
{
    configure ({ { "update", { { "reply", reply } } } });
}

int StandinServer::requestCount (const std::string& path)
{
    const auto all = counters();
    const auto& perPath = all["requests"];
    // A path absent from the per-path counts gives 0.
    return perPath.contains (path) ? perPath[path].get<int>() : 0;
}

} // namespace Kest::Test
