#pragma once

#include "modules/platform/Process.h"

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <set>
#include <mutex>
#include <thread>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GVariant GVariant;
typedef struct _GDBusMethodInvocation GDBusMethodInvocation;

namespace Kest::Test
{
/** A session bus of its own (a private dbus-daemon listening in `folder`) with a desktop
    notification server on it that shows nothing and records what it is sent, so a support
    engineer's question "was a notification sent?" can be answered without the desktop's own
    bus. Nothing can be started on demand on that bus. The daemon ends with this object, and with
    the test process should that die first. */
class NotificationServer
{
public:
    struct Notification
    {
        juce::uint32 id = 0;
        juce::String appName, summary, body;
    };

    explicit NotificationServer (const juce::File& folder);
    ~NotificationServer();
    NotificationServer (const NotificationServer&) = delete;
    NotificationServer& operator= (const NotificationServer&) = delete;

    /** The bus's address for $DBUS_SESSION_BUS_ADDRESS; empty when it could not be started. */
    const juce::String& address() const { return busAddress; }
    /** Whether the bus runs and this server owns org.freedesktop.Notifications on it. */
    bool isServing() const { return serving; }

    /** Every notification sent so far, in order. */
    std::vector<Notification> notifications() const;
    /** Ids of the notifications closed by their sender, in order. */
    std::vector<juce::uint32> closedIds() const;
    /** True once at least `count` notifications were sent, waiting up to `timeoutMs`. */
    bool waitForNotifications (size_t count, int timeoutMs) const;

private:
    void serve();
    static void onMethodCall (GDBusConnection*, const char* sender, const char* path, const char* interface,
                              const char* method, GVariant* parameters, GDBusMethodInvocation* invocation, void* self);

    Kest::Platform::ChildProcess daemon;
    juce::String busAddress;
    bool serving = false;

    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* connection = nullptr;
    std::thread thread;

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    bool ready = false;
    std::vector<Notification> received;
    std::vector<juce::uint32> closed;
    std::set<juce::uint32> open;
    juce::uint32 lastId = 0;
};
} // namespace Kest::Test
