// Entry point of every test binary: JUCE is initialised on the main thread, which becomes the
// message thread, and every folder the program writes to is moved into a scratch folder of
// this process, so test binaries can run side by side.
#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include "modules/core/Globals.h"
#include "modules/platform/Elevation.h"
#include "modules/platform/Folders.h"
#include "tests/support/BareXServer.h"
#include "tests/support/PrivateDisplay.h"

#include <cstdlib>
#include <unistd.h>

namespace
{
juce::File makeScratchRoot()
{
    auto base = juce::File::getSpecialLocation (juce::File::tempDirectory);
    auto root = base.getChildFile ("kest-test-" + juce::String ((int) ::getpid()) + "-"
                                   + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()));
    root.createDirectory();
    return root;
}

/** No test may reach the real elevation: where polkit answers, it would start this test binary
    with administrator rights. Tests that elevate install their own elevator. */
struct NoElevation : public Kest::Platform::Elevator
{
    Result runElevated (const juce::File&, const juce::StringArray&) override { return { Outcome::failed, -1 }; }
};

void setEnvironment (const char* name, const juce::File& folder)
{
    folder.createDirectory();
    ::setenv (name, folder.getFullPathName().toRawUTF8(), 1);
}
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    const auto scratch = makeScratchRoot();
    const bool keepScratch = std::getenv ("KEST_KEEP_TEST_FILES") != nullptr;
    setEnvironment ("KEST_DATA_DIR", scratch.getChildFile ("data"));
    setEnvironment ("KEST_SHARED_DIR", scratch.getChildFile ("shared"));
    setEnvironment ("KEST_PLUGIN_ROOT", scratch.getChildFile ("system"));
    setEnvironment ("KEST_APPDATA_DIR", scratch.getChildFile ("appdata"));
    setEnvironment ("KEST_DESKTOP_DIR", scratch.getChildFile ("desktop"));
    dataFolder = Kest::Platform::dataFolder();
    Kest::Platform::Elevator::setCurrent (std::make_shared<NoElevation>());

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

    if (! keepScratch)
        scratch.deleteRecursively();
    return result;
}
