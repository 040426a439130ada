// Entry point of every test binary: JUCE is initialised on the main thread, which becomes the
// message thread, and every folder the program writes to is moved into a scratch folder of
// this process, so test binaries can run side by side.
#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include "tests/support/BareXServer.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/TestEnvironment.h"

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    Kest::Test::ScopedTestEnvironment environment;

#ifdef KEST_PRIVATE_DISPLAY
    // Interface tests check the keyboard focus: another test binary's window on a shared
    // display could take it at any moment.
    if (! GTEST_FLAG_GET (list_tests))
        Kest::Test::startPrivateDisplay();
#endif
    Kest::Test::prepareBareXServer();

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    return result;
}
