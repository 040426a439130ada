#pragma once

#include <juce_core/juce_core.h>

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <vector>

namespace Kest
{
/** The process-wide libcurl state. libcurl is initialised while anybody holds a reference and
    cleaned up when the last holder lets go; a later getInstance() initialises it again. */
class CurlManager
{
public:
    CurlManager();
    ~CurlManager();
    CurlManager (const CurlManager&) = delete;
    CurlManager& operator= (const CurlManager&) = delete;

    /** The live manager, or a new one when nobody holds it any more. Callable from any thread. */
    static std::shared_ptr<CurlManager> getInstance();

    /** Serialises libcurl's global initialisation and clean-up with the creation of request and
        batch handles. One lock for the whole process, so that the clean-up of a manager that is
        going away can never overlap the initialisation of its successor. */
    static juce::CriticalSection lock;

    /** A multi handle for one request: an idle one left by an earlier request (its connections
        stay open, so requests one after the other to the same server skip the connect and the
        TLS handshake), or a new one. Call with `lock` held. */
    CURLM* takeMultiHandle();

    /** Gives back a multi handle whose easy handle has been removed; it is kept for the next
        request or cleaned up when enough are idle already. Callable from any thread. */
    void returnMultiHandle (CURLM* multi);

private:
    std::mutex idleLock;
    std::vector<CURLM*> idleMultiHandles;
};
} // namespace Kest

/** "curl " + the version text libcurl reports, with every "-DEV" removed. */
juce::String getCurlVersionString();
