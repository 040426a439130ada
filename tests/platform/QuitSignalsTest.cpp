#include <gtest/gtest.h>

#include "modules/platform/QuitSignals.h"

#include <juce_events/juce_events.h>

#include <csignal>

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
    pump();
    EXPECT_EQ (requests, 1);
    EXPECT_TRUE (onMessageThread);

    // Signals that arrive before the loop gets to them make one request.
    ::raise (GetParam().signal);
    ::raise (GetParam().signal);
    pump();
    EXPECT_EQ (requests, 2);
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
    auto second = QuitSignals::install ([&] { ++requests; });
    ASSERT_NE (second, nullptr);
    pump();
    EXPECT_EQ (requests, 0);
}
