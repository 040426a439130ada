/*
 * Runs a private dbus-daemon in the given folder and, on a thread of its own, a notification
 * server on that bus that records what it is sent. The constructor writes the bus config, starts
 * the daemon, reads the bus address from its output, then starts serve() and blocks until serve()
 * has tried to connect, register the object and own the name. serve() runs a GLib loop on a
 * private context. onMethodCall runs inside that loop and updates received, closed, open and
 * lastId under lock, signalling changed so that waitForNotifications can wake. The destructor
 * quits that loop from inside, joins the thread and then stops the daemon.
 */
#include "tests/e2e/NotificationServer.h"

#include <gio/gio.h>

#include <csignal>
#include <sys/stat.h>

namespace Kest::Test
{
namespace
{
const char* const serverName = "org.freedesktop.Notifications";
const char* const serverPath = "/org/freedesktop/Notifications";
const char* const serverInterface = "org.freedesktop.Notifications";

/** A session bus that only this test's processes reach: it listens in the folder given, starts
    nothing on demand (no service folders) and lets its user own any name. */
const char* const busConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=FOLDER</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Introspection data for the object serve() registers; only interfaces[0] is used, so this
// interface must stay the first in the node.
const char* const interfaceXml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg direction="out" type="as"/></method>
    <method name="Notify">
      <arg direction="in" type="s" name="app_name"/>
      <arg direction="in" type="u" name="replaces_id"/>
      <arg direction="in" type="s" name="app_icon"/>
      <arg direction="in" type="s" name="summary"/>
      <arg direction="in" type="s" name="body"/>
      <arg direction="in" type="as" name="actions"/>
      <arg direction="in" type="a{sv}" name="hints"/>
      <arg direction="in" type="i" name="expire_timeout"/>
      <arg direction="out" type="u"/>
    </method>
    <method name="CloseNotification"><arg direction="in" type="u" name="id"/></method>
    <method name="GetServerInformation">
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

// The reason sent with NotificationClosed when a CloseNotification call removed an open id.
constexpr guint32 closedByCall = 3;
} // namespace

NotificationServer::NotificationServer (const juce::File& folder)
{
    // Mode 0700 gives only the owner access to the folder the bus socket is created in.
    folder.createDirectory();
    ::chmod (folder.getFullPathName().toRawUTF8(), 0700);
    const auto config = folder.getChildFile ("bus.conf");
    // The FOLDER placeholder in busConfig becomes this folder's full path.
    config.replaceWithText (juce::String (busConfig).replace ("FOLDER", folder.getFullPathName()));

    // The daemon dies with the test process, should that end without its destructors.
    Kest::Platform::ChildProcess::Options options;
    options.captureOutput = true;
    // When the start fails, busAddress stays empty and no thread is started, so address() is
    // empty, isServing() is false and the destructor has nothing to join.
    if (! daemon.start ({ "setpriv", "--pdeathsig", "KILL", "dbus-daemon", "--config-file=" + config.getFullPathName(),
                          "--print-address", "--nofork" },
                        options))
        return;

    juce::String output;
    // --print-address writes the address as one line. This reads until that newline arrives, the
    // daemon exits or 10 s pass, taking up to 500 ms per read.
    const auto end = juce::Time::getMillisecondCounter() + 10000;
    while (! output.containsChar ('\n') && juce::Time::getMillisecondCounter() < end && daemon.isRunning())
        output << daemon.readOutput (500);
    busAddress = output.upToFirstOccurrenceOf ("\n", false, false).trim();
    // Output without a line starting "unix:" (timeout, early exit) counts as failure: the address
    // is cleared and no server thread starts.
    if (! busAddress.startsWith ("unix:"))
    {
        busAddress.clear();
        return;
    }

    context = g_main_context_new();
    loop = g_main_loop_new (context, FALSE);
    // serve() sets ready on every path, including failed connects, so this wait cannot hang on a
    // bus that refused us.
    thread = std::thread ([this] { serve(); });
    std::unique_lock<std::mutex> wait (lock);
    changed.wait (wait, [this] { return ready; });
}

NotificationServer::~NotificationServer()
{
    if (thread.joinable())
    {
        // Quitting from inside the loop also works when it has not started running yet.
        GSource* quit = g_idle_source_new();
        // The loop pointer is the callback's data; returning G_SOURCE_REMOVE makes the source fire
        // once.
        g_source_set_callback (quit, [] (gpointer l) { g_main_loop_quit ((GMainLoop*) l); return (gboolean) G_SOURCE_REMOVE; }, loop, nullptr);
        g_source_attach (quit, context);
        g_source_unref (quit);
        // Joined before the loop and context are unreferenced, since serve() still uses both until
        // it returns.
        thread.join();
    }
    if (loop != nullptr)
        g_main_loop_unref (loop);
    if (context != nullptr)
        g_main_context_unref (context);

    if (daemon.isRunning())
    {
        // SIGTERM first with a 5 s grace, then SIGKILL; the second wait reaps the killed process.
        daemon.kill (SIGTERM);
        if (! daemon.waitForExit (5000))
            daemon.kill (SIGKILL);
        daemon.waitForExit (5000);
    }
}

void NotificationServer::serve()
{
    // The connection is created after this push, so its dispatches go to this context rather than
    // the global default.
    g_main_context_push_thread_default (context);

    GError* error = nullptr;
    connection = g_dbus_connection_new_for_address_sync (
        busAddress.toRawUTF8(),
        (GDBusConnectionFlags) (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    // Errors are dropped: a failed connect shows up as a null connection and, later, serving ==
    // false.
    g_clear_error (&error);

    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml (interfaceXml, nullptr);
    guint registration = 0;
    bool owned = false;
    if (connection != nullptr && node != nullptr)
    {
        // With FALSE, the bus closing does not end the test process.
        g_dbus_connection_set_exit_on_close (connection, FALSE);
        // Method calls arrive in this thread's loop.
        static const GDBusInterfaceVTable vtable { &NotificationServer::onMethodCall, nullptr, nullptr, {} };
        // this is the user data handed back to onMethodCall as its last argument.
        registration = g_dbus_connection_register_object (connection, serverPath, node->interfaces[0], &vtable, this, nullptr, &error);
        g_clear_error (&error);

        // 4: do not queue behind another owner; 1 in the reply: we are the owner.
        if (registration != 0)
            if (auto* reply = g_dbus_connection_call_sync (connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                           "org.freedesktop.DBus", "RequestName", g_variant_new ("(su)", serverName, 4u),
                                                           G_VARIANT_TYPE ("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error))
            {
                guint32 result = 0;
                g_variant_get (reply, "(u)", &result);
                // A RequestName reply of 1 means we became the primary owner; anything else leaves
                // serving false.
                owned = result == 1;
                g_variant_unref (reply);
            }
        g_clear_error (&error);
    }

    {
        const std::lock_guard<std::mutex> guard (lock);
        serving = owned;
        ready = true;
    }
    changed.notify_all();

    // Blocks until the destructor's idle source quits the loop.
    g_main_loop_run (loop);

    if (registration != 0)
        g_dbus_connection_unregister_object (connection, registration);
    if (connection != nullptr)
    {
        g_dbus_connection_close_sync (connection, nullptr, nullptr);
        g_object_unref (connection);
        connection = nullptr;
    }
    if (node != nullptr)
        g_dbus_node_info_unref (node);
    // Dispatches whatever is still pending on the context without blocking, so nothing refers to
    // it after the pop.
    while (g_main_context_iteration (context, FALSE))
    {
    }
    g_main_context_pop_thread_default (context);
}

void NotificationServer::onMethodCall (GDBusConnection* bus, const char*, const char*, const char*, const char* method,
                                       GVariant* parameters, GDBusMethodInvocation* invocation, void* data)
{
    // data is the pointer passed at registration in serve().
    auto& self = *static_cast<NotificationServer*> (data);
    const juce::String name (method);

    if (name == "GetCapabilities")
    {
        const char* capabilities[] = { "body" };
        // "@as" embeds the ready-made string array, which the reply then takes over.
        g_dbus_method_invocation_return_value (invocation, g_variant_new ("(@as)", g_variant_new_strv (capabilities, 1)));
    }
    else if (name == "GetServerInformation")
    {
        g_dbus_method_invocation_return_value (invocation, g_variant_new ("(ssss)", "kest-test-notifications", "Kest", "1.0", "1.2"));
    }
    else if (name == "Notify")
    {
        const gchar *appName = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        guint32 replaces = 0;
        gint32 timeout = 0;
        GVariantIter *actions = nullptr, *hints = nullptr;
        // The &s strings are borrowed from parameters and stay valid only during this call; the
        // actions and hints iterators are freed unread.
        g_variant_get (parameters, "(&su&s&s&sasa{sv}i)", &appName, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
        g_variant_iter_free (actions);
        g_variant_iter_free (hints);

        Notification notification;
        notification.appName = juce::String::fromUTF8 (appName);
        notification.summary = juce::String::fromUTF8 (summary);
        notification.body = juce::String::fromUTF8 (body);
        {
            const std::lock_guard<std::mutex> guard (self.lock);
            // A replaces_id that is still open keeps that id, and the call is recorded again as a
            // new entry. Any other value takes the next id: ids start at 1 because lastId starts
            // at 0. For example, with lastId 4, replaces 2 (open) gives 2, while replaces 9 (not
            // open) gives 5.
            notification.id = replaces != 0 && self.open.count (replaces) != 0 ? replaces : ++self.lastId;
            self.open.insert (notification.id);
            self.received.push_back (notification);
        }
        self.changed.notify_all();
        g_dbus_method_invocation_return_value (invocation, g_variant_new ("(u)", notification.id));
    }
    else if (name == "CloseNotification")
    {
        guint32 id = 0;
        g_variant_get (parameters, "(u)", &id);
        bool wasOpen = false;
        {
            const std::lock_guard<std::mutex> guard (self.lock);
            // An unknown or already closed id records nothing and emits no signal, but the caller
            // still gets an empty reply.
            wasOpen = self.open.erase (id) != 0;
            if (wasOpen)
                self.closed.push_back (id);
        }
        if (wasOpen)
            g_dbus_connection_emit_signal (bus, nullptr, serverPath, serverInterface, "NotificationClosed",
                                           g_variant_new ("(uu)", id, closedByCall), nullptr);
        g_dbus_method_invocation_return_value (invocation, nullptr);
    }
    else
    {
        g_dbus_method_invocation_return_dbus_error (invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
}

std::vector<NotificationServer::Notification> NotificationServer::notifications() const
{
    const std::lock_guard<std::mutex> guard (lock);
    // Returns a copy so that callers can read it without holding the lock.
    return received;
}

std::vector<juce::uint32> NotificationServer::closedIds() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return closed;
}

bool NotificationServer::waitForNotifications (size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> wait (lock);
    // The predicate is checked before waiting, so this returns true at once if enough have already
    // arrived; it returns false on timeout.
    return changed.wait_for (wait, std::chrono::milliseconds (timeoutMs), [&] { return received.size() >= count; });
}
} // namespace Kest::Test
