#include "modules/core/ToastNotifications.h"

#include <algorithm>
#include <mutex>

namespace Kest
{
namespace
{
// The shown-toast list. Dismissals arrive on the notification system's thread while the
// message thread shows and clears toasts, hence the lock.
std::mutex shownLock;
std::vector<juce::int64> shown;
} // namespace

void ToastHandler::toastDismissed (Platform::ToastKit::DismissalReason)
{
    const std::lock_guard<std::mutex> guard (shownLock);
    shown.erase (std::remove (shown.begin(), shown.end(), id), shown.end());
}

juce::String buildDateStamp()
{
    // __DATE__ reads "Mmm dd yyyy".
    const juce::String date (__DATE__);
    const juce::StringArray months { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    const auto month = months.indexOf (date.substring (0, 3)) + 1;
    const auto day = date.substring (4, 6).trim().getIntValue();
    const auto year = date.substring (7).getIntValue();
    return juce::String (year).paddedLeft ('0', 4) + juce::String (month).paddedLeft ('0', 2)
         + juce::String (day).paddedLeft ('0', 2);
}

void showToastNotification (juce::String appName, juce::String title, juce::String body)
{
    auto& kit = Platform::ToastKit::instance();
    if (! kit.isCompatible())
        return;

    if (! kit.isInitialized())
    {
        kit.setAppName (appName);
        kit.setAppUserModelId (Platform::ToastKit::configureAppUserModelId ("Kest", appName, appName, buildDateStamp()));
        kit.initialize();
    }
    if (! kit.isInitialized())
        return;

    auto handler = std::make_unique<ToastHandler>();
    auto* handlerPointer = handler.get();

    // Held across the show so that a dismissal cannot overtake the id's entry in the list.
    const std::lock_guard<std::mutex> guard (shownLock);
    const auto id = kit.showToast (title, body, std::move (handler));
    if (id >= 0)
        handlerPointer->id = id; // on failure the kit has already dropped the handler
    shown.push_back (id);
}

void clearToastNotifications()
{
    auto& kit = Platform::ToastKit::instance();
    if (! kit.isInitialized())
        return;

    std::vector<juce::int64> ids;
    {
        const std::lock_guard<std::mutex> guard (shownLock);
        ids = shown;
    }
    for (auto id : ids)
        kit.hideToast (id);
    kit.clear();

    const std::lock_guard<std::mutex> guard (shownLock);
    shown.clear();
}

std::vector<juce::int64> shownToastNotifications()
{
    const std::lock_guard<std::mutex> guard (shownLock);
    return shown;
}
} // namespace Kest
