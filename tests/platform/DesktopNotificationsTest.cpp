/*
 * Tests the session-bus notification service and ToastKit on top of it. With no bus address, or an
 * address where no bus listens, the service is unavailable, connect fails and show returns -1. The
 * second test reruns itself inside a private session bus with a flag variable set. There it starts
 * a notification server and drives ToastKit through showing, a user close, hiding, clearing and a
 * later close, checking which handlers hear dismissals. Handlers are called on the notification
 * thread and record into a Dismissals object shared with the test thread, guarded by its mutex and
 * signalled through its condition variable.
 */
#include <gtest/gtest.h>

#include "modules/platform/DesktopNotifications.h"
#include "modules/platform/Process.h"
#include "tests/support/ScratchFolder.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>

using namespace Kest::Platform;
using Kest::Test::ScopedEnvironment;
using Kest::Test::ScratchFolder;

namespace
{
/** Collects what the kit tells a handler; the notification thread calls it. */
struct Dismissals
{
    // Guards seen; the test thread must hold it while reading seen, since handlers append from
    // another thread.
    std::mutex lock;
    std::condition_variable changed;
    // Pairs of the handler's toast id and the reason it was given, in the order the calls arrived.
    std::vector<std::pair<juce::int64, ToastKit::DismissalReason>> seen;

    // Returns true once at least count dismissals are recorded, or false after timeoutMs. The
    // predicate form also covers dismissals recorded before the wait began, as well as spurious
    // wake-ups.
    bool waitForCount (size_t count, int timeoutMs)
    {
        std::unique_lock<std::mutex> wait (lock);
        return changed.wait_for (wait, std::chrono::milliseconds (timeoutMs), [&] { return seen.size() >= count; });
    }
};

class RecordingHandler : public ToastKit::Handler
{
public:
    // The id is held by reference because the handler is built in the same expression whose result
    // becomes that id. It is read only when a dismissal arrives, by which time showToast has
    // returned and the variable holds the real id.
    RecordingHandler (Dismissals& d, juce::int64& idRef) : dismissals (d), id (idRef) {}
    void toastActivated() override {}
    void toastActivated (int) override {}
    void toastFailed() override {}
    void toastDismissed (ToastKit::DismissalReason reason) override
    {
        {
            const std::lock_guard<std::mutex> guard (dismissals.lock);
            dismissals.seen.emplace_back (id, reason);
        }
        // Notifying after the guard's scope ends means a woken waiter does not block straight away
        // on the still-held mutex.
        dismissals.changed.notify_all();
    }

    Dismissals& dismissals;
    juce::int64& id;
};

// Polls condition every 20 ms and gives up with false once the millisecond counter passes the
// deadline.
bool waitUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (20);
    }
    return true;
}

// Asks the bus whether any process owns the notification name. Returns false if dbus-send cannot
// be started, and otherwise true only when its printed reply contains "boolean true".
bool notificationServerIsRunning()
{
    ChildProcess ask;
    ChildProcess::Options capture;
    capture.captureOutput = true;
    if (! ask.start ({ "dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                       "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.Notifications" },
                     capture))
        return false;
    return ask.readAllOutput().contains ("boolean true");
}

// Set only in the environment of the rerun, so the test can tell whether it is already inside the
// private bus.
const char* const insideSessionFlag = "KEST_TEST_INSIDE_DBUS_SESSION";
} // namespace

TEST (SessionBusNotifications, NoBusMeansNoSupportAndNoBusIsStarted)
{
    // An empty address and a runtime folder holding nothing leave the service no bus to find by
    // either route.
    ScratchFolder runtime;
    ScopedEnvironment address ("DBUS_SESSION_BUS_ADDRESS", "");
    ScopedEnvironment xdg ("XDG_RUNTIME_DIR", runtime.file().getFullPathName());

    auto service = createSessionBusNotificationService();
    EXPECT_FALSE (service->isAvailable());
    EXPECT_FALSE (service->connect ([] (juce::int64, NotificationService::ClosedReason) {}));
    // -1 is the id show returns when no notification could be made.
    EXPECT_EQ (service->show ("Kest Zubit", "Download Complete", "Synth"), -1);

    // An address whose socket path does not exist: the bus is named but cannot be reached.
    ScopedEnvironment broken ("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime / "no-bus").getFullPathName());
    EXPECT_FALSE (createSessionBusNotificationService()->isAvailable());
}

// Runs itself again inside a private session bus (dbus-run-session) with a real notification
// server from Debian (dunst, shown on the test's X display).
TEST (SessionBusNotifications, RealServerShowsClosesAndReportsDismissals)
{
    // Outer run: start this one test under dbus-run-session and judge it by the child. The "1
    // test" check catches a child whose filter matched nothing, which would also exit 0.
    if (std::getenv (insideSessionFlag) == nullptr)
    {
        ChildProcess child;
        ChildProcess::Options options;
        options.captureOutput = true;
        options.environment.add (juce::String (insideSessionFlag) + "=1");
        ASSERT_TRUE (child.start ({ "dbus-run-session", "--", currentExecutable().getFullPathName(),
                                    "--gtest_filter=SessionBusNotifications.RealServerShowsClosesAndReportsDismissals" },
                                  options));
        const auto output = child.readAllOutput();
        EXPECT_EQ (child.waitForExit(), 0) << output;
        EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
        return;
    }

    // The service is made before the server starts; it must still report available once the server
    // holds the name.
    auto service = createSessionBusNotificationService();
    ChildProcess server;
    ASSERT_TRUE (server.start ({ "dunst" })) << "dunst is installed by scripts/setup";
    // The bus could also start dunst on demand; wait until ours owns the name so that it stays
    // the only one.
    ASSERT_TRUE (waitUntil ([] { return notificationServerIsRunning(); }, 10000)) << "dunst took the bus name";
    EXPECT_TRUE (service->isAvailable());

    auto& kit = ToastKit::instance();
    kit.useService (std::move (service));
    EXPECT_TRUE (kit.isCompatible());
    // initialize must fail until an app name and user model id are set.
    EXPECT_FALSE (kit.initialize()) << "no identity yet";
    kit.setAppName ("Kest Zubit");
    kit.setAppUserModelId (ToastKit::configureAppUserModelId ("Kest", "Kest Zubit", "Kest Zubit", "20260101"));
    ASSERT_TRUE (kit.initialize());

    Dismissals dismissals;
    juce::int64 firstId = -1, secondId = -1, thirdId = -1;
    // The body holds markup-significant characters; the toast must still be shown and receive a
    // positive id.
    firstId = kit.showToast ("Download Complete", "Synth <One> & Two", std::make_unique<RecordingHandler> (dismissals, firstId));
    ASSERT_GT (firstId, 0);

    // The user closes it at the server.
    ChildProcess userClose;
    // Closes the shown notification at the server, as a user would; only the first toast is shown
    // at this point.
    ASSERT_TRUE (userClose.start ({ "dunstctl", "close" }));
    EXPECT_EQ (userClose.waitForExit(), 0);
    ASSERT_TRUE (dismissals.waitForCount (1, 10000));
    {
        const std::lock_guard<std::mutex> guard (dismissals.lock);
        EXPECT_EQ (dismissals.seen[0].first, firstId);
        // A close at the server must arrive as userCanceled, carrying the id of the toast that was
        // closed.
        EXPECT_EQ (dismissals.seen[0].second, ToastKit::DismissalReason::userCanceled);
    }

    secondId = kit.showToast ("Download Complete", "Two", std::make_unique<RecordingHandler> (dismissals, secondId));
    thirdId = kit.showToast ("Download Complete", "Three", std::make_unique<RecordingHandler> (dismissals, thirdId));
    // Ids grow with each toast, which the later checks rely on to tell toasts apart.
    ASSERT_GT (secondId, firstId);
    ASSERT_GT (thirdId, secondId);

    // Hiding drops the toast's handler; clearing removes the rest. No handler hears of its own
    // removal afterwards, and the server has nothing of ours left. The server reports the
    // removals before the user's close of a toast shown after them: once that close is heard,
    // so would they have been.
    EXPECT_TRUE (kit.hideToast (secondId));
    kit.clear();
    juce::int64 lastId = -1;
    lastId = kit.showToast ("Download Complete", "Four", std::make_unique<RecordingHandler> (dismissals, lastId));
    ASSERT_GT (lastId, thirdId);
    ChildProcess laterClose;
    ASSERT_TRUE (laterClose.start ({ "dunstctl", "close" }));
    EXPECT_EQ (laterClose.waitForExit(), 0);
    // Only the first close and this later close may be heard; a third entry would mean a hidden or
    // cleared toast's handler was told.
    ASSERT_TRUE (dismissals.waitForCount (2, 20000)) << "the later toast's close was not heard";
    {
        const std::lock_guard<std::mutex> guard (dismissals.lock);
        ASSERT_EQ (dismissals.seen.size(), 2u);
        EXPECT_EQ (dismissals.seen[1].first, lastId) << "a removed toast's handler heard of its removal";
    }
    ChildProcess count;
    ChildProcess::Options capture;
    capture.captureOutput = true;
    ASSERT_TRUE (count.start ({ "dunstctl", "count", "displayed" }, capture));
    // After the last close, the server must show nothing of this test's toasts.
    EXPECT_EQ (count.readAllOutput().trim(), "0");

    kit.useService (createSessionBusNotificationService()); // leaves the kit as a fresh process has it
    // Signal 15 asks the server to end, and waiting reaps it before the test returns.
    server.kill (15);
    server.waitForExit();
}
