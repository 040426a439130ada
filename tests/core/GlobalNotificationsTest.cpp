#include <gtest/gtest.h>

#include "modules/core/GlobalNotifications.h"
#include "modules/core/Logging.h"
#include "modules/platform/NamedEvents.h"
#include "modules/platform/Process.h"
#include "tests/support/PostedMessages.h"
#include "tests/support/RuntimeFolder.h"
#include "tests/support/ThreadWaits.h"

#include <juce_events/juce_events.h>

#include <atomic>

using Kest::GlobalNotifications;
using Kest::Platform::ChildProcess;

namespace
{
void pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** Runs the message loop until `condition` holds or `limitMs` pass. */
bool pumpUntil (const std::function<bool()>& condition, int limitMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        pump (10);
    }
    return true;
}

/** True for a listener's thread waiting for its event: blocked, without a time-out, in its poll
    of the event's watch and its stop event. Its pause after each pulse it sees polls the stop
    event alone, with a time-out. */
bool waitsForItsEvent (const juce::StringArray& call)
{
    if (call.size() < 4 || call[2] != "0x2")
        return false;
    if (call[0] == juce::String (SYS_poll))
        return (call[3].getHexValue64() & 0xffffffff) == 0xffffffff; // -1
    return call[0] == juce::String (SYS_ppoll) && call[3].getHexValue64() == 0;
}

/** The threads of process `pid` (0: this one) that wait for their event as listeners do. */
std::vector<int> listenersWaiting (int pid = 0)
{
    std::vector<int> waiting;
    for (const auto tid : Kest::Test::threadsOf (pid))
        if (waitsForItsEvent (Kest::Test::systemCallOf (tid, pid)))
            waiting.push_back (tid);
    return waiting;
}

/** Waits until process `pid` (0: this one) has exactly one listener and it waits for its event,
    in two reads 5 ms apart, and gives its thread; 0 after the time-out. A listener that has seen
    a pulse is in its pause until then, after which it looks at its event again. */
int waitForTheListener (int pid = 0, int limitMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;
    std::vector<int> previous;
    while (juce::Time::getMillisecondCounter() < end)
    {
        const auto waiting = listenersWaiting (pid);
        if (waiting.size() == 1 && waiting == previous)
            return waiting.front();
        previous = waiting;
        juce::Thread::sleep (5);
    }
    return 0;
}

/** Waits until the listener thread, switched out `switches` times before, has woken since and
    waits for its event again: it has looked at what woke it. */
bool waitUntilLookedAgain (int tid, juce::int64 switches, int pid = 0)
{
    const auto end = juce::Time::getMillisecondCounter() + 20000;
    while (juce::Time::getMillisecondCounter() < end)
    {
        if (Kest::Test::switchesOf (tid, pid) != switches && waitForTheListener (pid, 1000) == tid)
            return true;
        juce::Thread::sleep (5);
    }
    return false;
}

/** Every test gets its own event folder (the peer processes inherit it). */
class CrossProcessEvents : public ::testing::Test
{
protected:
    Kest::Test::RuntimeFolder runtime;
};

/** Counts callbacks. What a callback touches lives as long as the callback itself: a pulse
    seen just before a listener goes may still be delivered later. */
struct Counter
{
    struct State
    {
        std::atomic<int> calls { 0 };
        std::atomic<bool> onMessageThread { true };
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    int calls() const { return state->calls; }
    bool onMessageThread() const { return state->onMessageThread; }

    std::function<void()> callback()
    {
        return [s = state]
        {
            s->onMessageThread = s->onMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
            ++s->calls;
        };
    }
};
} // namespace

TEST_F (CrossProcessEvents, PulseReachesListenerOnTheMessageThread)
{
    GlobalNotifications sender, receiver;
    Counter counter;
    receiver.addListener ("com.kest.synth.new_content", counter.callback());

    sender.send ("com.kest.synth.new_content");
    EXPECT_TRUE (pumpUntil ([&] { return counter.calls() == 1; }, 20000));
    EXPECT_TRUE (counter.onMessageThread());

    // The pulse reaches the listener once, however long it lasts: after its pause the listener
    // looks at its event again (seeing it at once if it is still set) and then waits for it.
    const auto listener = waitForTheListener();
    ASSERT_NE (listener, 0) << "the listener never waited for its event again";
    ASSERT_TRUE (Kest::Test::runPostedMessages());
    EXPECT_EQ (counter.calls(), 1);

    // Another name does not wake it, and names are case-sensitive: it wakes, looks, and waits
    // again, with nothing posted. Each event stays set, so that a listener taking it for its
    // own would see it whenever it looks.
    for (const auto* other : { "com.kest.Synth.new_content", "com.kest.other.new_content" })
    {
        SCOPED_TRACE (other);
        auto event = Kest::Platform::NamedEvent::open (other, Kest::Platform::NamedEvent::Use::signal);
        ASSERT_NE (event, nullptr);
        const auto switches = Kest::Test::switchesOf (listener);
        ASSERT_TRUE (event->set());
        EXPECT_TRUE (waitUntilLookedAgain (listener, switches));
        ASSERT_TRUE (Kest::Test::runPostedMessages());
        EXPECT_EQ (counter.calls(), 1);
    }

    // And it still hears its own.
    GlobalNotifications later;
    later.send ("com.kest.synth.new_content");
    EXPECT_TRUE (pumpUntil ([&] { return counter.calls() == 2; }, 20000));
}

TEST_F (CrossProcessEvents, ReplacingAndRemovingListeners)
{
    GlobalNotifications sender, receiver;
    Counter first, second;
    receiver.addListener ("com.kest.zubit.is_running_yes", first.callback());
    receiver.addListener ("com.kest.zubit.is_running_yes", second.callback());
    receiver.removeListener ("com.kest.never.registered");

    // The replaced listener had stopped before the pulse: whatever it posted ran before this.
    sender.send ("com.kest.zubit.is_running_yes");
    EXPECT_TRUE (pumpUntil ([&] { return second.calls() == 1; }, 20000));
    EXPECT_EQ (first.calls(), 0) << "only the second callback fires";

    // Removed during its pause: the receiver ends, and its callback was posted exactly once.
    receiver.removeListener ("com.kest.zubit.is_running_yes");
    ASSERT_TRUE (Kest::Test::runPostedMessages());
    EXPECT_EQ (second.calls(), 1);

    // A removed listener hears nothing. Its event, set and left set, is seen by a listener that
    // is still there at once and again after its pause: the removed one's pause, had it gone on,
    // began before and would have ended before that, and it would have seen the event then.
    GlobalNotifications witness;
    Counter witnessed;
    witness.addListener ("com.kest.zubit.is_running_yes", witnessed.callback());
    const auto event = Kest::Platform::NamedEvent::open ("com.kest.zubit.is_running_yes", Kest::Platform::NamedEvent::Use::signal);
    ASSERT_NE (event, nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return ! event->isSet(); }, 20000)) << "the sender's pulse never ended";
    ASSERT_TRUE (event->set());
    EXPECT_TRUE (pumpUntil ([&] { return witnessed.calls() == 2; }, 20000));
    ASSERT_TRUE (Kest::Test::runPostedMessages());
    EXPECT_EQ (second.calls(), 1) << "a removed listener hears nothing";
    event->reset();
}

TEST_F (CrossProcessEvents, ListenerWatchesAgainWhenTheEventsFolderIsRemoved)
{
    GlobalNotifications sender, receiver;
    Counter counter;
    const auto logStart = Kest::Logging::getInstance()->getEntries().size();
    receiver.addListener ("com.kest.synth.new_content", counter.callback());
    ASSERT_NE (waitForTheListener(), 0) << "the listener never watched its event";

    // A clean-up of the runtime folder takes the events folder with it.
    const auto folder = Kest::Platform::namedEventsFolder();
    ASSERT_TRUE (folder.deleteRecursively());
    ASSERT_FALSE (folder.exists());

    // The listener says so, watches again, and the next pulses reach it.
    EXPECT_TRUE (pumpUntil ([&]
    {
        if (counter.calls() > 0)
            return true;
        sender.send ("com.kest.synth.new_content");
        pump (200);
        return counter.calls() > 0;
    }, 10000));
    EXPECT_TRUE (folder.isDirectory());

    bool logged = false;
    const auto entries = Kest::Logging::getInstance()->getEntries();
    for (int i = logStart; i < entries.size(); ++i)
        logged = logged || (entries[i].text.contains ("com.kest.synth.new_content") && entries[i].text.contains ("broke")
                            && entries[i].level == (int) Kest::LogLevel::warn);
    EXPECT_TRUE (logged) << "the broken watch is logged";
}

TEST_F (CrossProcessEvents, EmptyNameDoesNothing)
{
    GlobalNotifications events;
    Counter counter, witnessed;
    events.addListener ("", counter.callback());
    events.send ("");

    // A later pulse of a real name, through the same object, is heard; the empty one never is.
    events.addListener ("com.kest.synth.new_content", witnessed.callback());
    GlobalNotifications sender;
    sender.send ("com.kest.synth.new_content");
    EXPECT_TRUE (pumpUntil ([&] { return witnessed.calls() == 1; }, 20000));
    ASSERT_TRUE (Kest::Test::runPostedMessages());
    EXPECT_EQ (counter.calls(), 0);
}

TEST_F (CrossProcessEvents, SendAndListenFromManyThreads)
{
    GlobalNotifications events;
    Counter counter;
    std::vector<std::unique_ptr<juce::Thread>> threads;
    for (int i = 0; i < 8; ++i)
    {
        struct Worker : juce::Thread
        {
            Worker (GlobalNotifications& e, int n, Counter c) : juce::Thread ("worker"), events (e), index (n), counter (c) {}
            void run() override
            {
                for (int round = 0; round < 20; ++round)
                {
                    const juce::String name ("com.kest.t" + juce::String ((index + round) % 3) + ".x");
                    events.send (name);
                    if (round % 2 == 0)
                        events.addListener (name, counter.callback());
                    else
                        events.removeListener (name);
                }
            }
            GlobalNotifications& events;
            int index;
            Counter counter;
        };
        threads.push_back (std::make_unique<Worker> (events, i, counter));
        threads.back()->startThread();
    }
    for (auto& t : threads)
        EXPECT_TRUE (t->waitForThreadToExit (30000));
}

// The peer process sends pulses on a schedule ("<ms>:<sender>"); this process listens. Two
// letters are two separate senders of the same name.
TEST_F (CrossProcessEvents, PulseTimingsBetweenTwoProcesses)
{
    struct Case { const char* why; const char* schedule; int expected; };
    const Case cases[] = {
        { "one pulse is seen once", "0:a", 1 },
        { "a second send while the pulse lasts makes no second pulse", "0:a,200:a", 1 },
        { "a pulse that starts and ends inside the receiver's pause is not seen", "0:a,550:b", 1 },
        { "a pulse still set when the pause ends is seen", "0:a,800:b", 2 },
        { "a send after the first pulse ended is a second pulse", "0:a,1800:a", 2 },
    };

    const juce::String name ("com.kest.timing.new_content");
    auto countPulsesSeen = [&name] (const char* schedule)
    {
        GlobalNotifications receiver;
        Counter counter;
        receiver.addListener (name, counter.callback());
        EXPECT_NE (waitForTheListener(), 0);

        ChildProcess peer;
        ChildProcess::Options options;
        options.captureOutput = true;
        EXPECT_TRUE (peer.start ({ KEST_TEST_PEER, "pulse", name, schedule }, options));
        EXPECT_TRUE (pumpUntil ([&] { return ! peer.isRunning(); }, 10000));
        const auto output = peer.readAllOutput();
        EXPECT_TRUE (output.trim().endsWith ("done")) << output;
        // Once the listener waits for its event again, any pause has ended and it has looked at
        // the event after it; what it posted has run once the messages before have.
        EXPECT_NE (waitForTheListener(), 0);
        receiver.removeListener (name);
        EXPECT_TRUE (Kest::Test::runPostedMessages());
        return counter.calls();
    };

    for (auto& c : cases)
    {
        // The margins are 50 ms at the closest; a machine busy with other tests may oversleep
        // once, so a case gets three tries. A fault in the timing rules fails every try.
        int seen = 0;
        for (int attempt = 0; attempt < 3 && seen != c.expected; ++attempt)
            seen = countPulsesSeen (c.schedule);
        EXPECT_EQ (seen, c.expected) << c.why;
    }
}

TEST_F (CrossProcessEvents, PluginAnswersIsRunningQuery)
{
    ChildProcess plugin;
    ChildProcess::Options options;
    options.captureOutput = true;
    ASSERT_TRUE (plugin.start ({ KEST_TEST_PEER, "plugin", "synth one" }, options));
    ASSERT_TRUE (plugin.waitForLine ("ready", 10000));

    GlobalNotifications events;
    auto answered = std::make_shared<std::atomic<bool>> (false);
    events.addListener ("com.kest.zubit.is_running_yes", [answered] { *answered = true; });
    ASSERT_NE (waitForTheListener(), 0);

    // Another plug-in's question goes unanswered: the plug-in's listener wakes, looks and waits
    // for its own question again (having answered, it would pause first), and no answer came.
    const auto pluginListener = waitForTheListener (plugin.getPid());
    ASSERT_NE (pluginListener, 0);
    const auto switches = Kest::Test::switchesOf (pluginListener, plugin.getPid());
    events.send ("com.kest.other.ask_is_running");
    EXPECT_TRUE (waitUntilLookedAgain (pluginListener, switches, plugin.getPid()));
    ASSERT_TRUE (Kest::Test::runPostedMessages());
    EXPECT_FALSE (*answered);

    events.send ("com.kest.synth one.ask_is_running");
    EXPECT_TRUE (pumpUntil ([&] { return answered->load(); }, 5000));
    events.removeListener ("com.kest.zubit.is_running_yes");

    plugin.kill (SIGTERM);
    EXPECT_EQ (plugin.waitForExit(), 0) << "the plug-in ends cleanly";
}
