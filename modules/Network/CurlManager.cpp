/*
 * Keeps libcurl's global initialisation alive for as long as any CurlManager is held. A static
 * weak pointer hands out the one live manager and lets it die with its last holder. The manager
 * also pools idle multi handles, so consecutive requests can reuse their open connections.
 */
#include "modules/Network/CurlManager.h"


namespace Kest
{
juce::CriticalSection CurlManager::lock;

namespace
{
// Makes the check-then-create in getInstance atomic, so that two threads cannot each create a
// manager.
juce::SpinLock instanceLock;

std::weak_ptr<CurlManager>& liveInstance()
{
    // Holds a weak pointer, so this static never keeps the manager or libcurl alive.
    static std::weak_ptr<CurlManager> instance;
    return instance;
}
} // namespace

CurlManager::CurlManager()
{
    const juce::ScopedLock sl (lock);
    // Initialises under the process-wide lock, so this can never run while a departing manager's
    // global clean-up is in progress.
    curl_global_init (CURL_GLOBAL_ALL);
}

CurlManager::~CurlManager()
{
    const juce::ScopedLock sl (lock);
    // Idle multi handles are cleaned up before the global clean-up that they depend on.
    for (auto* multi : idleMultiHandles)
        curl_multi_cleanup (multi);
    curl_global_cleanup();
}

CURLM* CurlManager::takeMultiHandle()
{
    {
        const std::lock_guard<std::mutex> sl (idleLock);
        // The most recently returned handle is reused first.
        if (! idleMultiHandles.empty())
        {
            auto* multi = idleMultiHandles.back();
            idleMultiHandles.pop_back();
            return multi;
        }
    }
    return curl_multi_init();
}

void CurlManager::returnMultiHandle (CURLM* multi)
{
    // At most four handles stay idle. A fifth returned handle is cleaned up at once.
    constexpr size_t maxIdle = 4;
    {
        const std::lock_guard<std::mutex> sl (idleLock);
        if (idleMultiHandles.size() < maxIdle)
        {
            idleMultiHandles.push_back (multi);
            return;
        }
    }
    curl_multi_cleanup (multi);
}

std::shared_ptr<CurlManager> CurlManager::getInstance()
{
    const juce::SpinLock::ScopedLockType sl (instanceLock);

    // lock() yields null once the last holder has let go, and a fresh manager is then created
    // below.
    if (auto live = liveInstance().lock())
        return live;

    auto created = std::make_shared<CurlManager>();
    liveInstance() = created;
    return created;
}
} // namespace Kest

juce::String getCurlVersionString()
{
    const auto* info = curl_version_info (CURLVERSION_NOW);
    // When libcurl reports no version info, the result is just "curl ".
    return "curl " + juce::String (info != nullptr ? info->version : "").replace ("-DEV", "");
}
