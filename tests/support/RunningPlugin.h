#pragma once

// A plug-in played by another process (kest_test_peer) that answers the question whether it runs,
// for as long as the object lives.

#include "modules/platform/Process.h"

#include <gtest/gtest.h>

#include <csignal>

namespace Kest::Test
{
/** Starts the peer as the plug-in of that name and waits until it says it is ready; stops it when
    it goes. */
struct RunningPlugin
{
    explicit RunningPlugin (const juce::String& name)
    {
        Kest::Platform::ChildProcess::Options options;
        options.captureOutput = true;
        EXPECT_TRUE (process.start ({ KEST_TEST_PEER, "plugin", name }, options));
        EXPECT_TRUE (process.waitForLine ("ready", 10000));
    }

    ~RunningPlugin()
    {
        process.kill (SIGTERM);
        process.waitForExit();
    }

    Kest::Platform::ChildProcess process;
};
} // namespace Kest::Test
