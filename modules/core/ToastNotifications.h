#pragma once

#include "modules/platform/DesktopNotifications.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace Kest
{
/** One per shown toast, owned by the notification kit from the moment it is handed over. */
class ToastHandler : public Platform::ToastKit::Handler
{
public:
    ~ToastHandler() override = default;
    void toastActivated() override {}
    void toastActivated (int) override {}
    /** The toast went away (closed by the user, timed out or hidden): its id leaves the list of
        shown toasts. Called on the notification system's own thread. */
    void toastDismissed (Platform::ToastKit::DismissalReason reason) override;
    void toastFailed() override {}

    juce::int64 id = -1;
};

/** Shows one desktop notification with `title` as its emphasised first line and `body` below
    it. The first call that succeeds in setting up the notification kit fixes the application
    identity (company "Kest", product and sub-product `appName`, the build date "%Y%m%d").
    Returns at once: the notification server is asked on a thread of its own, in the order of
    the calls. Failures are silent. */
void showToastNotification (juce::String appName, juce::String title, juce::String body);

/** Hides every toast shown and not yet dismissed, then everything else of the kit's. Returns
    at once, like showToastNotification. */
void clearToastNotifications();

/** Waits up to timeoutMs until every show and clear asked for so far has been carried out;
    false when some are still waiting for the notification server. */
bool waitForToastNotifications (int timeoutMs);

/** The ids of the toasts shown and not yet dismissed or cleared, in the order shown. */
std::vector<juce::int64> shownToastNotifications();

/** The date this program was built, as "%Y%m%d". */
juce::String buildDateStamp();
} // namespace Kest
