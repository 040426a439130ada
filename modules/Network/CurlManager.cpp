#include "modules/Network/CurlManager.h"

#include <curl/curl.h>

namespace Kest
{
juce::CriticalSection CurlManager::lock;

namespace
{
juce::SpinLock instanceLock;

std::weak_ptr<CurlManager>& liveInstance()
{
    static std::weak_ptr<CurlManager> instance;
    return instance;
}
} // namespace

CurlManager::CurlManager()
{
    const juce::ScopedLock sl (lock);
    curl_global_init (CURL_GLOBAL_ALL);
}

CurlManager::~CurlManager()
{
    const juce::ScopedLock sl (lock);
    curl_global_cleanup();
}

std::shared_ptr<CurlManager> CurlManager::getInstance()
{
    const juce::SpinLock::ScopedLockType sl (instanceLock);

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
    return "curl " + juce::String (info != nullptr ? info->version : "").replace ("-DEV", "");
}
