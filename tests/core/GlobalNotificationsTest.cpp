#include <gtest/gtest.h>

#include "modules/core/GlobalNotifications.h"
#include "modules/core/Logging.h"
#include "modules/platform/NamedEvents.h"
#include "modules/platform/Process.h"
#include "tests/support/RuntimeFolder.h"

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
    pump (50);

    sender.send ("com.kest.synth.new_content");
    EXPECT_TRUE (pumpUntil ([&] { return counter.calls() == 1; }, 5000));
    EXPECT_TRUE (counter.onMessageThread());

    // The pulse reaches the listener once, however long it lasts.
    pump (700);
    EXPECT_EQ (counter.calls(), 1);

    // Another name does not wake it, and names are case-sensitive.
    sender.send ("com.kest.Synth.new_content");
    sender.send ("com.kest.other.new_content");
    pump (700);
    EXPECT_EQ (counter.calls(), 1);
}

TEST_F (CrossProcessEvents, ReplacingAndRemovingListeners)
{
    GlobalNotifications sender, receiver;
    Counter first, second;
    receiver.addListener ("com.kest.zubit.is_running_yes", first.callback());
    receiver.addListener ("com.kest.zubit.is_running_yes", second.callback());
    receiver.removeListener ("com.kest.never.registered");
    pump (50);

    sender.send ("com.kest.zubit.is_running_yes");
    EXPECT_TRUE (pumpUntil ([&] { return second.calls() == 1; }, 5000));
    pump (100);
    EXPECT_EQ (first.calls(), 0) << "only the second callback fires";

    // Removed during its pause: the receiver ends, and its callback was posted exactly once.
    receiver.removeListener ("com.kest.zubit.is_running_yes");
    pump (1500);
    EXPECT_EQ (second.calls(), 1);
    sender.send ("com.kest.zubit.is_running_yes");
    pump (700);
    EXPECT_EQ (second.calls(), 1) << "a removed listener hears nothing";
}

TEST_F (CrossProcessEvents, ListenerWatchesAgainWhenTheEventsFolderIsRemoved)
{
    GlobalNotifications sender, receiver;
    Counter counter;
    const auto logStart = Kest::Logging::getInstance()->getEntries().size();
    receiver.addListener ("com.kest.synth.new_content", counter.callback());
    pump (50);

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
    Counter counter;
    events.addListener ("", counter.callback());
    events.send ("");
    pump (700);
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
        pump (50);

        ChildProcess peer;
        ChildProcess::Options options;
        options.captureOutput = true;
        EXPECT_TRUE (peer.start ({ KEST_TEST_PEER, "pulse", name, schedule }, options));
        EXPECT_TRUE (pumpUntil ([&] { return ! peer.isRunning(); }, 10000));
        const auto output = peer.readAllOutput();
        EXPECT_TRUE (output.trim().endsWith ("done")) << output;
        pump (200);
        receiver.removeListener (name);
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
    pump (50);

    // Another plug-in's question goes unanswered.
    events.send ("com.kest.other.ask_is_running");
    pump (1000);
    EXPECT_FALSE (*answered);

    events.send ("com.kest.synth one.ask_is_running");
    EXPECT_TRUE (pumpUntil ([&] { return answered->load(); }, 5000));
    events.removeListener ("com.kest.zubit.is_running_yes");

    plugin.kill (SIGTERM);
    EXPECT_EQ (plugin.waitForExit(), 0) << "the plug-in ends cleanly";
}
