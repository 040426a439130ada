/*
 * Drives the toast notification kit against scripted fake notification servers and checks what it
 * asks of them and which toast ids it still lists as shown. RecordingService writes into a Record
 * held by shared_ptr, so the fixture can read the shown and closed calls and reach the closed
 * callback the kit registered through connect. Each test queues work with showToastNotification or
 * clearToastNotifications, then calls settle() to wait for the toast thread before checking.
 * HangingService instead blocks every call on a Gate, to show that callers return while the server
 * does not answer.
 */
#include <gtest/gtest.h>

#include "modules/core/ToastNotifications.h"

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <mutex>
#include <thread>

using Kest::Platform::NotificationService;
using Kest::Platform::ToastKit;

namespace
{
/** Stands in for the desktop's notification server and records what the kit asks of it. */
class RecordingService : public NotificationService
{
public:
    // One entry per successful show, in call order; entry i was given the id i + 101.
    struct Shown
    {
        juce::String appName, title, body;
    };

    // Shared by the fixture and the service, so the test keeps seeing it after the kit has taken
    // the service; the service touches it only under lock.
    struct Record
    {
        std::mutex lock;
        bool available = true;
        bool connects = true;
        bool showFails = false;
        bool dismissesWhileShowing = false; // reports the dismissal before show returns
        // Started only when dismissesWhileShowing is set; the test that sets the flag joins it.
        std::thread dismisser;
        int connectCalls = 0;
        std::vector<Shown> shown;
        std::vector<juce::int64> closed;
        // Set only by a successful connect; userDismisses and the race test call it directly, as
        // the server's signal thread would.
        ClosedCallback callback;
    };

    explicit RecordingService (std::shared_ptr<Record> r) : record (std::move (r)) {}

    bool isAvailable() override
    {
        const std::lock_guard<std::mutex> guard (record->lock);
        return record->available;
    }

    bool connect (ClosedCallback closed) override
    {
        const std::lock_guard<std::mutex> guard (record->lock);
        // Counted before the result is known, so failed attempts show up in connectCalls too.
        ++record->connectCalls;
        if (record->connects)
            record->callback = std::move (closed);
        return record->connects;
    }

    juce::int64 show (const juce::String& appName, const juce::String& title, const juce::String& body) override
    {
        const std::lock_guard<std::mutex> guard (record->lock);
        if (record->showFails)
            return -1;
        record->shown.push_back ({ appName, title, body });
        // Ids grow with the list: the first show gives 101, the second 102; a failing show returns
        // -1 and uses up no id.
        const auto id = (juce::int64) record->shown.size() + 100;
        if (record->dismissesWhileShowing)
        {
            // The server's signal thread reports the toast gone while the reply is on its way.
            std::atomic<bool> started { false };
            // The callback is copied into the thread; the loop below keeps show from returning
            // before that thread has started reporting the toast gone.
            record->dismisser = std::thread ([callback = record->callback, id, &started]
            {
                started = true;
                callback (id, ClosedReason::expired);
            });
            while (! started)
                std::this_thread::yield();
            // Gives the dismissal time to reach the kit before the kit learns the id this call
            // returns.
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        return id;
    }

    bool close (juce::int64 id) override
    {
        const std::lock_guard<std::mutex> guard (record->lock);
        record->closed.push_back (id);
        return true;
    }

    std::shared_ptr<Record> record;
};

/** Waits until the toast thread has carried out everything asked of it so far. */
void settle()
{
    // Bounded, so a stuck toast thread fails the test instead of hanging it.
    ASSERT_TRUE (Kest::waitForToastNotifications (10000));
}

class ToastNotifications : public ::testing::Test
{
protected:
    ToastNotifications()
    {
        // The constructor's emptiness check relies on the previous test's teardown having cleared
        // every shown toast.
        ToastKit::instance().useService (std::make_unique<RecordingService> (record));
        EXPECT_TRUE (Kest::shownToastNotifications().empty());
    }

    ~ToastNotifications() override
    {
        // Leave nothing shown for the next test, then a fresh kit.
        auto& kit = ToastKit::instance();
        // A test that never set the kit up gets it initialized under a placeholder identity before
        // the clear.
        if (! kit.isInitialized())
        {
            kit.setAppName ("cleanup");
            kit.setAppUserModelId ("cleanup");
            kit.initialize();
        }
        Kest::clearToastNotifications();
        settle();
        // Detaches the kit from this test's Record before the fixture and its record go.
        kit.useService (std::make_unique<RecordingService> (std::make_shared<RecordingService::Record>()));
    }

    /** The server reports that the user closed a toast, on a thread of its own. */
    void userDismisses (juce::int64 id)
    {
        ClosedCallback callback;
        {
            const std::lock_guard<std::mutex> guard (record->lock);
            callback = record->callback;
        }
        // The callback runs on a thread of its own, and the join makes the dismissal complete
        // before the next assertion.
        std::thread ([&] { callback (id, NotificationService::ClosedReason::dismissedByUser); }).join();
    }

    std::vector<juce::int64> closed()
    {
        const std::lock_guard<std::mutex> guard (record->lock);
        return record->closed;
    }

    using ClosedCallback = NotificationService::ClosedCallback;
    std::shared_ptr<RecordingService::Record> record = std::make_shared<RecordingService::Record>();
};
} // namespace

TEST_F (ToastNotifications, ShowsTitleAndBodyUnderTheApplicationsIdentity)
{
    Kest::showToastNotification ("Kest Zubit", "Download Complete", "Synth One and Synth Two");
    settle();

    ASSERT_EQ (record->shown.size(), 1u);
    EXPECT_EQ (record->shown[0].appName, "Kest Zubit");
    EXPECT_EQ (record->shown[0].title, "Download Complete");
    EXPECT_EQ (record->shown[0].body, "Synth One and Synth Two");
    // One toast, with the first id the service hands out.
    EXPECT_EQ (Kest::shownToastNotifications(), std::vector<juce::int64> { 101 });

    const auto date = Kest::buildDateStamp();
    EXPECT_EQ (date.length(), 8);
    EXPECT_TRUE (date.containsOnly ("0123456789"));
    EXPECT_TRUE (date.startsWith ("20"));
    // The identity is "Kest.", the app name twice, then the eight-digit build date, each joined by
    // a dot.
    EXPECT_EQ (ToastKit::instance().getAppUserModelId(), "Kest.Kest Zubit.Kest Zubit." + date);
}

TEST_F (ToastNotifications, FirstSuccessfulSetUpFixesTheIdentity)
{
    record->connects = false;
    Kest::showToastNotification ("Early Name", "Title", "Body");
    settle();
    EXPECT_TRUE (record->shown.empty()) << "nothing is shown while the kit cannot be set up";
    EXPECT_TRUE (Kest::shownToastNotifications().empty());

    record->connects = true;
    Kest::showToastNotification ("Kest Zubit", "Title", "Body");
    settle();
    Kest::showToastNotification ("Another Name", "Title 2", "Body 2");
    settle();
    // Two attempts: the failed one for "Early Name" and the successful one for the second show;
    // the third show connects no more.
    EXPECT_EQ (record->connectCalls, 2) << "a failed set-up is tried again, a successful one is not";
    ASSERT_EQ (record->shown.size(), 2u);
    // The second toast goes out under the first successful name, not "Another Name".
    EXPECT_EQ (record->shown[1].appName, "Kest Zubit");
    EXPECT_TRUE (ToastKit::instance().getAppUserModelId().startsWith ("Kest.Kest Zubit.Kest Zubit."));
}

TEST_F (ToastNotifications, WithoutNotificationSupportNothingHappens)
{
    // With no server, connect is never tried and the kit stays uninitialized.
    record->available = false;
    Kest::showToastNotification ("Kest Zubit", "Download Complete", "Synth");
    settle();
    Kest::clearToastNotifications();
    settle();
    EXPECT_TRUE (record->shown.empty());
    EXPECT_TRUE (record->closed.empty());
    EXPECT_EQ (record->connectCalls, 0);
    EXPECT_FALSE (ToastKit::instance().isInitialized());
}

TEST_F (ToastNotifications, DismissedToastsLeaveTheListAndClearHidesTheRest)
{
    Kest::showToastNotification ("Kest Zubit", "Download Complete", "One");
    settle();
    Kest::showToastNotification ("Kest Zubit", "Download Complete", "Two");
    settle();
    Kest::showToastNotification ("Kest Zubit", "Download Complete", "Three");
    settle();
    EXPECT_EQ (Kest::shownToastNotifications(), (std::vector<juce::int64> { 101, 102, 103 }));

    userDismisses (102);
    EXPECT_EQ (Kest::shownToastNotifications(), (std::vector<juce::int64> { 101, 103 }));
    userDismisses (102); // a second report of the same toast changes nothing
    EXPECT_EQ (Kest::shownToastNotifications(), (std::vector<juce::int64> { 101, 103 }));

    Kest::clearToastNotifications();
    settle();
    // Only 101 and 103 are closed, 102 having been reported gone already.
    EXPECT_EQ (closed(), (std::vector<juce::int64> { 101, 103 })) << "in the order shown, the dismissed one left out";
    EXPECT_TRUE (Kest::shownToastNotifications().empty());

    Kest::clearToastNotifications();
    settle();
    EXPECT_EQ (closed().size(), 2u) << "a second clear hides nothing";
}

TEST_F (ToastNotifications, FailedToastKeepsItsPlaceInTheList)
{
    record->showFails = true;
    Kest::showToastNotification ("Kest Zubit", "Download Complete", "One");
    settle();
    // The failed show's -1 stays listed until a clear removes it.
    EXPECT_EQ (Kest::shownToastNotifications(), std::vector<juce::int64> { -1 });
    Kest::clearToastNotifications();
    settle();
    EXPECT_TRUE (Kest::shownToastNotifications().empty());
}

TEST_F (ToastNotifications, DismissalReportedBeforeTheShowReturnsIsNotLost)
{
    Kest::showToastNotification ("Kest Zubit", "Download Complete", "First");
    settle();
    record->dismissesWhileShowing = true;
    Kest::showToastNotification ("Kest Zubit", "Download Complete", "Second");
    settle();
    // Joinable shows that show took the early-dismissal path; the join must come before the record
    // goes.
    ASSERT_TRUE (record->dismisser.joinable());
    record->dismisser.join();

    EXPECT_EQ (Kest::shownToastNotifications(), std::vector<juce::int64> { 101 }) << "the second toast left the list";
}

TEST_F (ToastNotifications, DismissalsRaceWithShowingAndClearing)
{
    Kest::showToastNotification ("Kest Zubit", "Download Complete", "Warm-up");
    settle();
    std::atomic<bool> stop { false };
    std::thread dismisser ([&]
    {
        ClosedCallback callback;
        {
            const std::lock_guard<std::mutex> guard (record->lock);
            callback = record->callback;
        }
        // Reports ids 101 to 400 in a cycle, wrapping back to 101, while shows and clears run on
        // the test thread.
        for (juce::int64 id = 101; ! stop; id = id >= 400 ? 101 : id + 1)
            callback (id, NotificationService::ClosedReason::expired);
    });
    // A clear follows shows 0, 50, 100, 150, 200 and 250, six in all.
    for (int i = 0; i < 300; ++i)
    {
        Kest::showToastNotification ("Kest Zubit", "Download Complete", juce::String (i));
        if (i % 50 == 0)
            Kest::clearToastNotifications();
    }
    settle();
    stop = true;
    dismisser.join();
    for (auto id : Kest::shownToastNotifications())
        EXPECT_GT (id, 100);
}

namespace
{
/** A notification server that hangs (as a session bus that does not answer) until released. */
class HangingService : public NotificationService
{
public:
    struct Gate
    {
        std::mutex lock;
        std::condition_variable changed;
        bool released = false;
        int calls = 0;
        int hanging = 0; // calls waiting for the release right now
    };

    explicit HangingService (std::shared_ptr<Gate> g) : gate (std::move (g)) {}

    bool isAvailable() override { return hang(); }
    bool connect (ClosedCallback) override { return hang(); }
    // 7 once released; -1 if the 20-second wait ran out.
    juce::int64 show (const juce::String&, const juce::String&, const juce::String&) override { return hang() ? 7 : -1; }
    bool close (juce::int64) override { return hang(); }

private:
    bool hang()
    {
        std::unique_lock<std::mutex> guard (gate->lock);
        ++gate->calls;
        ++gate->hanging;
        // Wakes the test waiting for hanging > 0, so it sees the call arrive.
        gate->changed.notify_all();
        // Bounded, so that a fault shows as a failed test rather than a test that never ends.
        const bool answered = gate->changed.wait_for (guard, std::chrono::seconds (20), [this] { return gate->released; });
        --gate->hanging;
        return answered;
    }

    std::shared_ptr<Gate> gate;
};
} // namespace

TEST_F (ToastNotifications, AServerThatDoesNotAnswerNeverHoldsUpTheCaller)
{
    auto gate = std::make_shared<HangingService::Gate>();
    ToastKit::instance().useService (std::make_unique<HangingService> (gate));

    Kest::showToastNotification ("Kest Zubit", "Download Complete", "One");
    Kest::showToastNotification ("Kest Zubit", "Download Complete", "Two");
    Kest::clearToastNotifications();
    {
        std::unique_lock<std::mutex> guard (gate->lock);
        // A call is blocked inside the service while the two shows and the clear above have
        // already returned, so none of them waited on it.
        EXPECT_TRUE (gate->changed.wait_for (guard, std::chrono::seconds (10), [&] { return gate->hanging > 0; }))
            << "the server is asked meanwhile, and the calls above returned while it hangs";
    }
    // A zero time-out reports the work unfinished while the server hangs.
    EXPECT_FALSE (Kest::waitForToastNotifications (0));

    {
        const std::lock_guard<std::mutex> guard (gate->lock);
        // Set under the lock, so no waiter checks the flag between the store and the notify.
        gate->released = true;
    }
    gate->changed.notify_all();
    settle();
    // Both shows then the clear ran in order, so nothing is left listed.
    EXPECT_TRUE (Kest::shownToastNotifications().empty()) << "shown, then cleared, in the order asked";
}
