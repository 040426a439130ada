/*
 * Checks how ProductManager delivers notifications to registered listeners. A send made on the
 * message thread calls each listener at once; a send from another thread is posted and later
 * arrives on the message thread, in send order. Posted calls are dropped when the manager is
 * destroyed first. RecordingListener turns every callback into a line of text, flags any call made
 * off the message thread, and can run a hook during a call, so a test can add, remove or query
 * from inside delivery. pumpMessages runs the posted messages before the expectations are checked.
 */
#include "tests/products/ProductManagerTestSupport.h"
#include "tests/support/PostedMessages.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

using Kest::Test::ProductManagerFixture;

namespace
{
/** Writes down every call with the thread it arrived on. */
class RecordingListener : public ProductManager::Listener
{
public:
    // With no shared log, each line goes bare into ownLog. With a shared log, each line is
    // prefixed "name: " so the order across several listeners can be compared.
    explicit RecordingListener (std::string listenerName, std::vector<std::string>* sharedLog = nullptr)
        : name (std::move (listenerName)), log (sharedLog != nullptr ? sharedLog : &ownLog) {}

    void familyAdded (const juce::String& family) override { note ("familyAdded " + family.toStdString()); }
    void foldersChanged() override { note ("foldersChanged"); }
    void productsChanged() override { note ("productsChanged"); }
    void productStateChanged (int id) override { note ("productStateChanged " + std::to_string (id)); }
    void fileListUpdated (int id) override { note ("fileListUpdated " + std::to_string (id)); }
    void progressChanged (int id) override { note ("progressChanged " + std::to_string (id)); }
    void queueSizeChanged (int count) override { note ("queueSizeChanged " + std::to_string (count)); }
    void errorOccurred (const juce::String& message) override { note ("errorOccurred " + message.toStdString()); }
    // The task and state enums are logged as their integer values and the progress through
    // juce::String, so MoveContentFolder, Finished, 0.0f logs as "taskStateChanged 0 2 0".
    void taskStateChanged (ProductManager::Task task, ProductManager::State state, float progress) override
    {
        note ("taskStateChanged " + std::to_string ((int) task) + " " + std::to_string ((int) state) + " "
              + juce::String (progress).toStdString());
    }

    std::string name;
    std::vector<std::string>* log;
    std::vector<std::string> ownLog;
    // This flag is sticky: any one callback on another thread sets it, and nothing clears it.
    bool offMessageThread = false;
    // This runs inside the manager's delivery, after the line is logged, so a test can re-enter
    // the manager mid-notification.
    std::function<void()> onCall;

private:
    void note (const std::string& what)
    {
        // The thread is checked on every call rather than once, so a single stray delivery among
        // many still shows up.
        if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
            offMessageThread = true;
        // The prefix is added only when writing to a shared log, so ownLog expectations stay free
        // of the listener name.
        log->push_back (log == &ownLog ? what : name + ": " + what);
        if (onCall)
            onCall();
    }
};

/** Runs what the senders posted to the message thread, and what that posted in turn. */
void pumpMessages()
{
    // A fatal assertion in a void helper returns only from the helper; the test itself carries on
    // to its expectations.
    ASSERT_TRUE (Kest::Test::runPostedMessages());
}

using Notifications = ProductManagerFixture;
} // namespace

// No pumping is needed here: each send on the message thread calls the listener synchronously, so
// the log is complete right after the last send.
TEST_F (Notifications, OnTheMessageThreadEverySendCallsItsSlotAtOnce)
{
    auto& pm = makeManager();
    RecordingListener listener ("l");
    pm.addListener (&listener);

    pm.sendProgressUpdate (1);
    pm.sendStateUpdate (2);
    pm.sendFileListUpdated (3);
    pm.sendQueueSizeChange (4);
    pm.sendError ("Library folder can not be found.");
    pm.sendTaskState (ProductManager::Task::MoveContentFolder, ProductManager::State::Finished, 0.0f);

    // The log order must match the send order exactly.
    EXPECT_EQ (listener.ownLog, (std::vector<std::string> {
                                    "progressChanged 1", "productStateChanged 2", "fileListUpdated 3",
                                    "queueSizeChanged 4", "errorOccurred Library folder can not be found.",
                                    "taskStateChanged 0 2 0" }));
    // The listener is unregistered before it is destroyed at the end of the scope.
    pm.removeListener (&listener);
}

TEST_F (Notifications, FromAnotherThreadTheyArriveOnTheMessageThreadInOrder)
{
    auto& pm = makeManager();
    RecordingListener listener ("l");
    pm.addListener (&listener);

    std::thread worker ([&pm]
    {
        juce::String text ("Download failed");
        pm.sendStateUpdate (7);
        pm.sendError (text);
        // The text is reassigned after sendError, yet the delivered error still reads "Download
        // failed", so the message is captured at the moment of sending.
        text = "changed after sending";
        pm.sendTaskState (ProductManager::Task::MoveContentFolder, ProductManager::State::Progress, 0.5f);
        pm.sendProgressUpdate (7);
        pm.sendFileListUpdated (7);
        pm.sendQueueSizeChange (2);
    });
    // Joining guarantees every post has been made before the log is checked.
    worker.join();
    EXPECT_TRUE (listener.ownLog.empty()) << "nothing is called on the sending thread";

    pumpMessages();
    EXPECT_EQ (listener.ownLog, (std::vector<std::string> {
                                    "productStateChanged 7", "errorOccurred Download failed", "taskStateChanged 0 1 0.5",
                                    "progressChanged 7", "fileListUpdated 7", "queueSizeChanged 2" }));
    // Every delivered call must have run on the message thread.
    EXPECT_FALSE (listener.offMessageThread);
    pm.removeListener (&listener);
}

TEST_F (Notifications, AManagerDestroyedBeforeDeliveryCallsNobody)
{
    auto& pm = makeManager();
    RecordingListener listener ("l");
    pm.addListener (&listener);

    // Both sends are posted, not delivered, because they come from the worker thread.
    std::thread worker ([&pm] { pm.sendStateUpdate (3); pm.sendError ("late"); });
    worker.join();
    manager.reset(); // the listener stays registered and outlives the manager on purpose
    // Only the synchronous notification from the destructor is present, and the two posted calls
    // have not arrived yet.
    EXPECT_EQ (listener.ownLog, std::vector<std::string> { "queueSizeChanged 0" }) << "the destructor's own stopAll";

    // The posted messages still run here, but their target manager is gone, so nothing reaches the
    // still-registered listener.
    pumpMessages();
    EXPECT_EQ (listener.ownLog, std::vector<std::string> { "queueSizeChanged 0" }) << "the posted calls were dropped";
}

// Listeners hear in registration order. A repeated add does not make a listener hear twice, and
// changes made during delivery take effect from the next send.
TEST_F (Notifications, ListenersHearInTheOrderTheyWereAdded)
{
    auto& pm = makeManager();
    std::vector<std::string> log;
    RecordingListener first ("first", &log), second ("second", &log), third ("third", &log), late ("late", &log);
    for (auto* l : { &first, &second, &third })
        pm.addListener (l);
    // The expected logs hold a single "second" line per send, so this repeated registration adds
    // nothing.
    pm.addListener (&second); // already there
    // A null registration is accepted and does not disturb delivery.
    pm.addListener (nullptr);

    // The first listener removes itself and registers another during the call: the second and
    // third are still called, the new one only hears the next notification.
    first.onCall = [&]
    {
        pm.removeListener (&first);
        pm.addListener (&late);
    };
    // Sent on the message thread, so the hook in first runs synchronously in the middle of this
    // delivery.
    pm.sendStateUpdate (1);
    EXPECT_EQ (log, (std::vector<std::string> { "first: productStateChanged 1", "second: productStateChanged 1",
                                                "third: productStateChanged 1" }));

    // The shared log is cleared so the next send is checked on its own.
    log.clear();
    pm.sendStateUpdate (2);
    // first no longer hears, and late is called after third.
    EXPECT_EQ (log, (std::vector<std::string> { "second: productStateChanged 2", "third: productStateChanged 2",
                                                "late: productStateChanged 2" }));

    for (auto* l : { &second, &third, &late })
        pm.removeListener (l);
    // Removing a listener that is not registered has no effect.
    pm.removeListener (&late); // not registered any more
    log.clear();
    pm.sendStateUpdate (3);
    // With all listeners removed, the send reaches no one.
    EXPECT_TRUE (log.empty());
}

TEST_F (Notifications, AListenerMayQueryTheQueueDuringACallMadeUnderTheQueueLock)
{
    auto& pm = makeManager();
    RecordingListener listener ("l");
    int sizeSeen = -1;
    // sizeSeen starts at -1, so an unchanged value would show that the callback never ran; 0 shows
    // it read the queue after stopAll had emptied it.
    listener.onCall = [&] { sizeSeen = pm.getQueueSize(); };
    pm.addListener (&listener);

    pm.stopAll(); // notifies inside the queue lock
    EXPECT_EQ (listener.ownLog, std::vector<std::string> { "queueSizeChanged 0" }) << "sent even when the queue was empty";
    EXPECT_EQ (sizeSeen, 0);
    pm.removeListener (&listener);
}

// Sends from either thread, plus pumping, must finish without effect when nobody listens, and must
// leave the list untouched.
TEST_F (Notifications, WithoutListenersSendsDoNothing)
{
    auto& pm = makeManager();
    std::thread worker ([&pm] { pm.sendStateUpdate (1); pm.sendError ("nobody listens"); });
    worker.join();
    pm.sendQueueSizeChange (1);
    pm.sendTaskState (ProductManager::Task::MoveContentFolder, ProductManager::State::Started, 0.0f);
    pumpMessages();
    // The listener list is read directly to confirm that no send registered anything.
    EXPECT_TRUE (pm.listeners.isEmpty());
}
