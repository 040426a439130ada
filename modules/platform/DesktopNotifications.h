#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

// Desktop notifications ("toasts").
//
// NotificationService is the narrow interface to the desktop's notification server; the real
// one speaks the freedesktop notification protocol on the session D-Bus. ToastKit is the
// process-wide notification kit the program uses: it holds the application identity, owns one
// handler per shown toast and tells it when its toast is dismissed.
namespace Kest::Platform
{
class NotificationService
{
public:
    /** Why a notification went away (the freedesktop reasons 1 to 4). */
    enum class ClosedReason
    {
        expired = 1,
        dismissedByUser = 2,
        closedByCall = 3,
        undefined = 4
    };

    using ClosedCallback = std::function<void (juce::int64 id, ClosedReason reason)>;

    virtual ~NotificationService() = default;

    /** Whether a notification server is there to show notifications. */
    virtual bool isAvailable() = 0;
    /** Prepares showing notifications; `closed` is called, on a thread of the service, whenever
        one of ours goes away. False when the server cannot be reached. */
    virtual bool connect (ClosedCallback closed) = 0;
    /** Shows one notification: its id, or -1. */
    virtual juce::int64 show (const juce::String& appName, const juce::String& title, const juce::String& body) = 0;
    /** Removes a shown notification. */
    virtual bool close (juce::int64 id) = 0;
};

/** The notification server on the session bus (org.freedesktop.Notifications), through GDBus.
    The bus is found through $DBUS_SESSION_BUS_ADDRESS or $XDG_RUNTIME_DIR/bus; no bus is ever
    started for us. Closed signals arrive on the service's own thread "NotificationSignals". */
std::unique_ptr<NotificationService> createSessionBusNotificationService();

//==============================================================================
class ToastKit
{
public:
    enum class DismissalReason
    {
        userCanceled,
        applicationHidden,
        timedOut
    };

    /** What the kit tells about one toast. Handed over to the kit with the toast. */
    class Handler
    {
    public:
        virtual ~Handler() = default;
        virtual void toastActivated() = 0;
        virtual void toastActivated (int actionIndex) = 0;
        virtual void toastDismissed (DismissalReason reason) = 0;
        virtual void toastFailed() = 0;
    };

    /** The process-wide kit, created on first use. */
    static ToastKit& instance();

    /** Joins the identity parts with "." into the application id. */
    static juce::String configureAppUserModelId (const juce::String& company, const juce::String& product,
                                                 const juce::String& subProduct, const juce::String& version);

    /** Replaces the notification service and sets the kit back to not initialised, dropping
        every handler (tests use a recording service). */
    void useService (std::unique_ptr<NotificationService> service);

    /** Whether toasts can be shown here: the notification server is there. */
    bool isCompatible();
    bool isInitialized() const;
    void setAppName (const juce::String& name);
    void setAppUserModelId (const juce::String& id);
    juce::String getAppName() const;
    juce::String getAppUserModelId() const;

    /** Connects to the notification service once an application name and id are set. */
    bool initialize();

    /** Shows a toast with an emphasised first line and a text below it. The kit owns `handler`
        from here on. The toast's id, or -1 when it could not be shown. */
    juce::int64 showToast (const juce::String& firstLine, const juce::String& secondLine, std::unique_ptr<Handler> handler);

    /** Removes one toast; its handler is dropped at once. */
    bool hideToast (juce::int64 id);

    /** Removes every toast of ours that is still shown and drops their handlers. */
    void clear();

private:
    ToastKit();
    void closed (juce::int64 id, NotificationService::ClosedReason reason);

    mutable std::mutex lock;
    std::shared_ptr<NotificationService> service;
    bool initialized = false;
    juce::String appName, appUserModelId;
    std::map<juce::int64, std::unique_ptr<Handler>> handlers;
    juce::uint64 generation = 0;
};
} // namespace Kest::Platform
