/*
 * Shows desktop notifications through the freedesktop Notifications service on the D-Bus session
 * bus, using GIO. SessionBusNotificationService connects lazily and makes blocking calls to show
 * and close notifications. A thread with its own main context and loop receives NotificationClosed
 * signals and forwards them to the callback given to connect. ToastKit is a process-wide front end
 * holding the service behind a shared pointer, the app name and id, and a map from notification id
 * to the handler told of its outcome. Callers set the name and id, call initialize, then
 * showToast; useService swaps the backend and bumps a generation so reports from the old one are
 * ignored.
 */
#include "modules/platform/DesktopNotifications.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>

namespace Kest::Platform
{
namespace
{
const char* const serverName = "org.freedesktop.Notifications";
const char* const serverPath = "/org/freedesktop/Notifications";
const char* const serverInterface = "org.freedesktop.Notifications";
// Each blocking bus call gives up after 5 seconds and then yields no reply.
constexpr int callTimeoutMilliseconds = 5000;

/** The session bus's address, or empty. Unlike GIO's own lookup this never launches a bus. */
juce::String sessionBusAddress()
{
    // An explicit address wins, and an empty variable is treated as unset.
    if (const char* address = std::getenv ("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != 0)
        return juce::String::fromUTF8 (address);

    // Otherwise looks for a socket named bus in an absolute runtime directory: /run/user/1000
    // gives unix:path=/run/user/1000/bus, with the path escaped.
    if (const char* runtime = std::getenv ("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/')
    {
        const auto socket = juce::String::fromUTF8 (runtime) + "/bus";
        struct stat st {};
        if (::stat (socket.toRawUTF8(), &st) == 0 && S_ISSOCK (st.st_mode))
        {
            gchar* escaped = g_dbus_address_escape_value (socket.toRawUTF8());
            const auto address = "unix:path=" + juce::String::fromUTF8 (escaped);
            g_free (escaped);
            return address;
        }
    }
    return {};
}

/** Calls a method; the reply or nullptr. A notification server the bus can start on demand is
    started by the call. */
GVariant* callMethod (GDBusConnection* connection, const char* destination, const char* path, const char* interface,
                      const char* method, GVariant* parameters, const char* replyType)
{
    GError* error = nullptr;
    // Errors are discarded, so a failure, a timeout or a reply not matching replyType all yield
    // nullptr. A floating parameters variant is consumed by the call.
    GVariant* reply = g_dbus_connection_call_sync (connection, destination, path, interface, method, parameters,
                                                   G_VARIANT_TYPE (replyType), G_DBUS_CALL_FLAGS_NONE,
                                                   callTimeoutMilliseconds, nullptr, &error);
    if (error != nullptr)
        g_error_free (error);
    return reply;
}

// Owns one bus connection guarded by lock. The first successful connect sets up the signal thread
// with its context, loop and subscribed flag, once.
class SessionBusNotificationService : public NotificationService
{
public:
    ~SessionBusNotificationService() override
    {
        // The loop is quit from inside its own context and the thread joined before the loop,
        // context and connection are released, since the thread uses all three.
        if (signalThread != nullptr)
        {
            // Quitting from inside the loop also works when the loop has not started running yet.
            GSource* quit = g_idle_source_new();
            g_source_set_callback (quit, [] (gpointer l) { g_main_loop_quit ((GMainLoop*) l); return (gboolean) G_SOURCE_REMOVE; }, loop, nullptr);
            g_source_attach (quit, context);
            g_source_unref (quit);
            // -1 waits without limit for run to return.
            signalThread->stopThread (-1);
            signalThread.reset();
        }
        if (loop != nullptr)
            g_main_loop_unref (loop);
        if (context != nullptr)
            g_main_context_unref (context);
        if (connection != nullptr)
        {
            g_dbus_connection_close_sync (connection, nullptr, nullptr);
            g_object_unref (connection);
        }
    }

    bool isAvailable() override
    {
        // Holds lock across both blocking calls, so other calls on this service can wait up to
        // their timeouts.
        const std::lock_guard<std::mutex> guard (lock);
        auto* bus = ensureConnection();
        if (bus == nullptr)
            return false;

        bool found = false;
        if (auto* reply = callMethod (bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "NameHasOwner", g_variant_new ("(s)", serverName), "(b)"))
        {
            gboolean owned = FALSE;
            g_variant_get (reply, "(b)", &owned);
            found = owned != FALSE;
            g_variant_unref (reply);
        }

        // A server the bus starts on demand counts too.
        if (! found)
            if (auto* reply = callMethod (bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                          "ListActivatableNames", nullptr, "(as)"))
            {
                // Scans every activatable name; found becomes true at a match and stays true.
                GVariantIter* names = nullptr;
                const gchar* name = nullptr;
                g_variant_get (reply, "(as)", &names);
                while (g_variant_iter_next (names, "&s", &name))
                    found = found || g_strcmp0 (name, serverName) == 0;
                g_variant_iter_free (names);
                g_variant_unref (reply);
            }
        return found;
    }

    bool connect (ClosedCallback callback) override
    {
        const std::lock_guard<std::mutex> guard (lock);
        auto* bus = ensureConnection();
        if (bus == nullptr)
            return false;

        // The callback is taken only while no signal thread exists, because onSignal then reads it
        // without lock; later connects keep the first callback.
        if (signalThread == nullptr)
            closedCallback = std::move (callback);

        // GetCapabilities also proves that the server answers: without a reply, connect fails
        // before any thread starts. bodyMarkup is only ever set here, never cleared.
        if (auto* reply = callMethod (bus, serverName, serverPath, serverInterface, "GetCapabilities", nullptr, "(as)"))
        {
            GVariantIter* capabilities = nullptr;
            const gchar* capability = nullptr;
            g_variant_get (reply, "(as)", &capabilities);
            while (g_variant_iter_next (capabilities, "&s", &capability))
                bodyMarkup = bodyMarkup || g_strcmp0 (capability, "body-markup") == 0;
            g_variant_iter_free (capabilities);
            g_variant_unref (reply);
        }
        else
        {
            return false;
        }

        if (signalThread == nullptr)
        {
            context = g_main_context_new();
            loop = g_main_loop_new (context, FALSE);
            signalThread = std::make_unique<SignalThread> (*this);
            signalThread->startThread();
            // Returns only once the subscription exists, so a NotificationClosed for any
            // notification shown afterwards is not missed. The wait uses readyLock, while lock
            // stays held.
            std::unique_lock<std::mutex> wait (readyLock);
            readyCondition.wait (wait, [this] { return subscribed; });
        }
        return true;
    }

    juce::int64 show (const juce::String& appName, const juce::String& title, const juce::String& body) override
    {
        // The connection is referenced under lock and used after it, so the blocking Notify call
        // does not hold lock.
        GDBusConnection* bus = nullptr;
        bool markup = false;
        {
            const std::lock_guard<std::mutex> guard (lock);
            bus = ensureConnection();
            markup = bodyMarkup;
            if (bus == nullptr)
                return -1;
            g_object_ref (bus);
        }

        // Product names are not markup: a server that reads markup in the body must show them as text.
        gchar* text = markup ? g_markup_escape_text (body.toRawUTF8(), -1) : g_strdup (body.toRawUTF8());

        GVariantBuilder actions, hints;
        g_variant_builder_init (&actions, G_VARIANT_TYPE ("as"));
        g_variant_builder_init (&hints, G_VARIANT_TYPE ("a{sv}"));
        // Notify's arguments: the app name, replaces id 0 for a new notification, an empty icon,
        // summary, body, no actions, no hints, and timeout -1 for the server's default.
        auto* parameters = g_variant_new ("(susssasa{sv}i)", appName.toRawUTF8(), (guint32) 0, "",
                                          title.toRawUTF8(), text, &actions, &hints, (gint32) -1);
        g_free (text);

        juce::int64 id = -1;
        if (auto* reply = callMethod (bus, serverName, serverPath, serverInterface, "Notify", parameters, "(u)"))
        {
            guint32 value = 0;
            g_variant_get (reply, "(u)", &value);
            // The unsigned id widens to int64, so -1 stays distinct as the failure value.
            id = value;
            g_variant_unref (reply);
        }
        g_object_unref (bus);
        return id;
    }

    bool close (juce::int64 id) override
    {
        GDBusConnection* bus = nullptr;
        {
            const std::lock_guard<std::mutex> guard (lock);
            bus = ensureConnection();
            // show never issues a negative id, so negative ids are refused without a bus call.
            if (bus == nullptr || id < 0)
                return false;
            g_object_ref (bus);
        }
        auto* reply = callMethod (bus, serverName, serverPath, serverInterface, "CloseNotification",
                                  g_variant_new ("(u)", (guint32) id), "()");
        g_object_unref (bus);
        if (reply == nullptr)
            return false;
        g_variant_unref (reply);
        return true;
    }

private:
    // Subscribes, signals readiness, runs the owner's loop until the destructor quits it, then
    // unsubscribes.
    class SignalThread : public juce::Thread
    {
    public:
        explicit SignalThread (SessionBusNotificationService& s) : juce::Thread ("NotificationSignals"), owner (s) {}

        void run() override
        {
            // Making the context thread-default before subscribing is what routes the signal
            // callbacks into this thread's loop.
            g_main_context_push_thread_default (owner.context);
            // The subscription delivers into this thread's main context.
            const auto subscription = g_dbus_connection_signal_subscribe (
                owner.connection, serverName, serverInterface, "NotificationClosed", serverPath, nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE, &SessionBusNotificationService::onSignal, &owner, nullptr);
            {
                const std::lock_guard<std::mutex> guard (owner.readyLock);
                owner.subscribed = true;
            }
            owner.readyCondition.notify_all();

            g_main_loop_run (owner.loop);

            g_dbus_connection_signal_unsubscribe (owner.connection, subscription);
            // Dispatches whatever is still pending, without blocking, before the context is
            // popped.
            while (g_main_context_iteration (owner.context, FALSE))
            {
            }
            g_main_context_pop_thread_default (owner.context);
        }

        SessionBusNotificationService& owner;
    };

    // Checks the signature before reading it; a reason outside 1 to 4 is reported as 4.
    static void onSignal (GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data)
    {
        auto& self = *static_cast<SessionBusNotificationService*> (data);
        if (! g_variant_is_of_type (parameters, G_VARIANT_TYPE ("(uu)")))
            return;
        guint32 id = 0, reason = 0;
        g_variant_get (parameters, "(uu)", &id, &reason);
        if (reason < 1 || reason > 4)
            reason = 4;
        // Runs on the signal thread without lock; closedCallback was fixed before this thread
        // started.
        if (self.closedCallback)
            self.closedCallback ((juce::int64) id, (ClosedReason) reason);
    }

    /** Called with `lock` held. */
    GDBusConnection* ensureConnection()
    {
        // The connection is made once and cached. One that has since closed yields nullptr and is
        // not replaced, so the service stays unavailable.
        if (connection != nullptr)
            return g_dbus_connection_is_closed (connection) ? nullptr : connection;

        const auto address = sessionBusAddress();
        if (address.isEmpty())
            return nullptr;

        GError* error = nullptr;
        // Authenticates as a client and registers with the bus as a message-bus connection.
        connection = g_dbus_connection_new_for_address_sync (
            address.toRawUTF8(),
            (GDBusConnectionFlags) (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (error != nullptr)
            g_error_free (error);
        if (connection != nullptr)
            g_dbus_connection_set_exit_on_close (connection, FALSE);
        return connection;
    }

    std::mutex lock;
    GDBusConnection* connection = nullptr;
    bool bodyMarkup = false;
    ClosedCallback closedCallback;

    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::unique_ptr<SignalThread> signalThread;
    std::mutex readyLock;
    std::condition_variable readyCondition;
    // Set once by the signal thread under readyLock; connect waits on it through readyCondition.
    bool subscribed = false;
};
} // namespace

std::unique_ptr<NotificationService> createSessionBusNotificationService()
{
    return std::make_unique<SessionBusNotificationService>();
}

//==============================================================================
ToastKit::ToastKit() : service (createSessionBusNotificationService())
{
}

ToastKit& ToastKit::instance()
{
    // Kept until the process ends: the notification thread may still call into it at exit.
    static auto* kit = new ToastKit();
    return *kit;
}

juce::String ToastKit::configureAppUserModelId (const juce::String& company, const juce::String& product,
                                                const juce::String& subProduct, const juce::String& version)
{
    // Joins the four parts with dots: A, B, C and 1 give "A.B.C.1".
    return company + "." + product + "." + subProduct + "." + version;
}

// Returns ToastKit to the uninitialized state with no name or id, so both must be set and
// initialize called again. The generation bump makes closed reports still arriving from the old
// service return without effect.
void ToastKit::useService (std::unique_ptr<NotificationService> newService)
{
    std::shared_ptr<NotificationService> old;
    std::map<juce::int64, std::unique_ptr<Handler>> dropped;
    {
        const std::lock_guard<std::mutex> guard (lock);
        old = std::exchange (service, std::shared_ptr<NotificationService> (std::move (newService)));
        dropped.swap (handlers);
        initialized = false;
        appName.clear();
        appUserModelId.clear();
        ++generation;
    }
    // `old` and the handlers go here, outside the lock: the old service's thread may be
    // waiting for it.
}

bool ToastKit::isCompatible()
{
    std::shared_ptr<NotificationService> current;
    {
        const std::lock_guard<std::mutex> guard (lock);
        current = service;
    }
    // The query runs outside lock, since isAvailable makes blocking bus calls.
    return current != nullptr && current->isAvailable();
}

bool ToastKit::isInitialized() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return initialized;
}

void ToastKit::setAppName (const juce::String& name)
{
    const std::lock_guard<std::mutex> guard (lock);
    appName = name;
}

void ToastKit::setAppUserModelId (const juce::String& id)
{
    const std::lock_guard<std::mutex> guard (lock);
    appUserModelId = id;
}

juce::String ToastKit::getAppName() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return appName;
}

juce::String ToastKit::getAppUserModelId() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return appUserModelId;
}

// Needs a name, an id and a service. connect runs outside lock because it blocks on bus calls. If
// useService ran meanwhile, the generation no longer matches and the connection is not counted.
// Returns true as well when another caller finished first.
bool ToastKit::initialize()
{
    std::shared_ptr<NotificationService> current;
    juce::uint64 forGeneration = 0;
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (initialized)
            return true;
        if (appName.isEmpty() || appUserModelId.isEmpty() || service == nullptr)
            return false;
        current = service;
        forGeneration = generation;
    }

    // The captured generation lets reports from a replaced service be dropped.
    const bool connected = current->connect ([this, forGeneration] (juce::int64 id, NotificationService::ClosedReason reason)
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            if (generation != forGeneration)
                return;
        }
        closed (id, reason);
    });

    const std::lock_guard<std::mutex> guard (lock);
    if (connected && generation == forGeneration)
        initialized = true;
    return initialized;
}

juce::int64 ToastKit::showToast (const juce::String& firstLine, const juce::String& secondLine, std::unique_ptr<Handler> handler)
{
    // The lock is held across the show: the service may report the new toast's dismissal on
    // its own thread before show returns, and that report waits until the handler is there.
    std::unique_lock<std::mutex> guard (lock);
    if (! initialized)
        return -1;

    // show makes a blocking bus call, so other ToastKit calls wait for it while lock is held.
    const auto id = service->show (appName, firstLine, secondLine);
    if (id < 0)
    {
        // The failure is reported outside lock, so the handler may call back into ToastKit.
        guard.unlock();
        if (handler != nullptr)
            handler->toastFailed();
        return -1;
    }

    if (handler != nullptr)
        handlers[id] = std::move (handler);
    return id;
}

// The handler is removed before closing, so the server's NotificationClosed for this id finds none
// and no dismissal is reported. The handler is destroyed on return, after the close.
bool ToastKit::hideToast (juce::int64 id)
{
    std::shared_ptr<NotificationService> current;
    std::unique_ptr<Handler> dropped;
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (! initialized)
            return false;
        current = service;
        if (auto found = handlers.find (id); found != handlers.end())
        {
            dropped = std::move (found->second);
            handlers.erase (found);
        }
    }
    return current->close (id);
}

// Takes every handler, then closes each one's notification outside lock. Notifications shown
// without a handler have no entry and are not closed here.
void ToastKit::clear()
{
    std::shared_ptr<NotificationService> current;
    std::map<juce::int64, std::unique_ptr<Handler>> dropped;
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (! initialized)
            return;
        current = service;
        dropped.swap (handlers);
    }
    for (auto& entry : dropped)
        current->close (entry.first);
}

// Runs on the signal thread. The handler is removed under lock, so each notification is reported
// at most once, and it is called outside the lock.
void ToastKit::closed (juce::int64 id, NotificationService::ClosedReason reason)
{
    std::unique_ptr<Handler> handler;
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (auto found = handlers.find (id); found != handlers.end())
        {
            handler = std::move (found->second);
            handlers.erase (found);
        }
    }
    if (handler == nullptr)
        return;

    // Expiry maps to timedOut and a close request to applicationHidden; user dismissal or an
    // unknown reason maps to userCanceled.
    switch (reason)
    {
        case NotificationService::ClosedReason::expired:         handler->toastDismissed (DismissalReason::timedOut); break;
        case NotificationService::ClosedReason::closedByCall:    handler->toastDismissed (DismissalReason::applicationHidden); break;
        case NotificationService::ClosedReason::dismissedByUser:
        case NotificationService::ClosedReason::undefined:       handler->toastDismissed (DismissalReason::userCanceled); break;
    }
}
} // namespace Kest::Platform
