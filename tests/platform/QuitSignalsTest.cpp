#include <gtest/gtest.h>

#include "modules/platform/QuitSignals.h"
#include "tests/support/PeerEvents.h"
#include "tests/support/PostedMessages.h"
#include "tests/support/ThreadWaits.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <sched.h>
#include <set>

using Kest::Platform::QuitSignals;

namespace
{
void pump()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
}

struct SignalCase
{
    const char* name;
    int signal;
};

void PrintTo (const SignalCase& c, std::ostream* os) { *os << c.name; }

class QuitSignalsTest : public ::testing::TestWithParam<SignalCase>
{
};
} // namespace

TEST_P (QuitSignalsTest, ArriveAsAQuitRequestOnTheMessageThread)
{
    int requests = 0;
    bool onMessageThread = false;
    auto signals = QuitSignals::install ([&]
    {
        ++requests;
        onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
    });
    ASSERT_NE (signals, nullptr);

    ASSERT_EQ (::raise (GetParam().signal), 0);
    EXPECT_EQ (requests, 0) << "nothing runs inside the signal handler";
    EXPECT_TRUE (Kest::Test::pumpUntil ([&] { return requests > 0; }, 20000));
    pump();
    EXPECT_EQ (requests, 1);
    EXPECT_TRUE (onMessageThread);

    // Signals that arrive before the loop gets to them make one request.
    ::raise (GetParam().signal);
    ::raise (GetParam().signal);
    EXPECT_TRUE (Kest::Test::pumpUntil ([&] { return requests > 1; }, 20000));
    pump();
    EXPECT_EQ (requests, 2);
}

namespace
{
std::set<int> threadIds()
{
    std::set<int> ids;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        ids.insert (task.getFileName().getIntValue());
    return ids;
}

juce::int64 voluntarySwitchesOf (int tid)
{
    const auto status = juce::File ("/proc/self/task/" + juce::String (tid) + "/status").loadFileAsString();
    return status.fromFirstOccurrenceOf ("voluntary_ctxt_switches:", false, false).trim().getLargeIntValue();
}
} // namespace

TEST (QuitSignals, ABatchIsOneRequestHoweverLateTheWatchingThreadReadsIt)
{
    // This thread and the one watching the signals share one processor, the watching one at the
    // lowest priority: it reads what the signals wrote only while this thread waits.
    struct OneProcessor
    {
        OneProcessor()
        {
            ::sched_getaffinity (0, sizeof (former), &former);
            cpu_set_t one;
            CPU_ZERO (&one);
            CPU_SET (::sched_getcpu(), &one);
            pinned = ::sched_setaffinity (0, sizeof (one), &one) == 0;
        }
        ~OneProcessor() { ::sched_setaffinity (0, sizeof (former), &former); }
        cpu_set_t former {};
        bool pinned = false;
    } oneProcessor;
    ASSERT_TRUE (oneProcessor.pinned);

    int requests = 0;
    const auto before = threadIds();
    auto signals = QuitSignals::install ([&] { ++requests; });
    ASSERT_NE (signals, nullptr);
    std::vector<int> started;
    for (const auto id : threadIds())
        if (before.count (id) == 0)
            started.push_back (id);
    ASSERT_EQ (started.size(), 1u) << "the watching thread";
    const int watcher = started.front();
    const sched_param lowest {};
    ASSERT_EQ (::sched_setscheduler (watcher, SCHED_IDLE, &lowest), 0);

    // The first signal is read and its request posted ...
    ASSERT_TRUE (Kest::Test::waitUntilBlockedIn (watcher, { SYS_poll, SYS_ppoll }));
    const auto switches = voluntarySwitchesOf (watcher);
    ASSERT_EQ (::raise (SIGTERM), 0);
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    while (voluntarySwitchesOf (watcher) == switches && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (5);
    ASSERT_NE (voluntarySwitchesOf (watcher), switches) << "the watching thread never woke";
    ASSERT_TRUE (Kest::Test::waitUntilBlockedIn (watcher, { SYS_poll, SYS_ppoll, SYS_futex }, 20000));
    EXPECT_EQ (requests, 0);

    // ... the second arrives before the message loop gets to the request, and the watching
    // thread has not run since.
    ASSERT_EQ (::raise (SIGHUP), 0);
    EXPECT_TRUE (Kest::Test::pumpUntil ([&] { return requests > 0; }, 20000));
    pump();
    EXPECT_TRUE (Kest::Test::waitUntilBlockedIn (watcher, { SYS_poll, SYS_ppoll, SYS_futex }, 20000));
    pump();
    EXPECT_EQ (requests, 1) << "one batch of signals made more than one request";
}

INSTANTIATE_TEST_SUITE_P (Signals, QuitSignalsTest,
                          ::testing::Values (SignalCase { "SIGTERM", SIGTERM }, SignalCase { "SIGHUP", SIGHUP }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (QuitSignals, ArriveWhileTheMessageQueueNeverRunsEmpty)
{
    // A busy start-up: workers keep posting, so the queue is never empty for long. Here each
    // message posts the next before it ends.
    constexpr int chainLength = 200000;
    int ran = 0, ranWhenRequested = -1;
    auto signals = QuitSignals::install ([&] { ranWhenRequested = ran; });
    ASSERT_NE (signals, nullptr);

    std::function<void()> next = [&]
    {
        if (++ran < chainLength)
            juce::MessageManager::callAsync (next);
    };
    juce::MessageManager::callAsync (next);
    ASSERT_EQ (::raise (SIGTERM), 0);
    while (ran < chainLength)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    EXPECT_GE (ranWhenRequested, 0);
    EXPECT_LT (ranWhenRequested, chainLength / 2) << "the request waited for the queue to run empty";
}

TEST (QuitSignals, OneAtATimeAndTheFormerHandlingComesBack)
{
    struct sigaction before {};
    ::sigaction (SIGTERM, nullptr, &before);

    {
        auto signals = QuitSignals::install ([] {});
        ASSERT_NE (signals, nullptr);
        EXPECT_EQ (QuitSignals::install ([] {}), nullptr);

        struct sigaction during {};
        ::sigaction (SIGHUP, nullptr, &during);
        EXPECT_NE (during.sa_handler, SIG_DFL);
    }

    struct sigaction after {};
    ::sigaction (SIGTERM, nullptr, &after);
    EXPECT_EQ (after.sa_handler, before.sa_handler);

    // A signal caught by an earlier installation is not reported to the next one.
    int requests = 0;
    {
        auto first = QuitSignals::install ([] {});
        ::raise (SIGHUP);
    }
    const auto threadsBefore = threadIds();
    auto second = QuitSignals::install ([&] { ++requests; });
    ASSERT_NE (second, nullptr);
    std::vector<int> started;
    for (const auto id : threadIds())
        if (threadsBefore.count (id) == 0)
            started.push_back (id);
    ASSERT_EQ (started.size(), 1u) << "the watching thread";

    // The new watching thread waits on the pipe only when it found nothing there; with a byte
    // there it would have posted a request and wait for the message loop instead.
    ASSERT_TRUE (Kest::Test::waitUntilBlockedIn (started.front(), { SYS_poll, SYS_ppoll }, 20000));
    ASSERT_TRUE (Kest::Test::runPostedMessages());
    EXPECT_EQ (requests, 0);
}
