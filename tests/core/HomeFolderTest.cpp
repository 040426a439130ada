// A test process keeps to a home of its own: loading the libraries writes nothing into the home
// it was started with, and whatever a test writes to the home, the user's folders among it, lands
// in the process's scratch folder.
#include <gtest/gtest.h>

#include "modules/core/Globals.h"
#include "modules/platform/Folders.h"
#include "modules/platform/Process.h"
#include "tests/support/ScratchFolder.h"

using namespace Kest::Test;

TEST (HomeFolder, WhatATestWritesToTheHomeStaysInItsScratch)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    EXPECT_TRUE (home.isAChildOf (juce::File::getSpecialLocation (juce::File::tempDirectory))) << home.getFullPathName();
    EXPECT_TRUE (dataFolder.isAChildOf (juce::File::getSpecialLocation (juce::File::tempDirectory)));

    // As tests do: the home itself, the default documents and configuration folders.
    EXPECT_TRUE (home.getChildFile ("Kest/ALPHA library").createDirectory());
    EXPECT_TRUE (juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Kest").createDirectory());
    EXPECT_TRUE (juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Kest").createDirectory());
    EXPECT_TRUE (Kest::Platform::pluginRoot().createDirectory());
}

TEST (HomeFolder, ARunLeavesTheHomeItStartedWithAsItWas)
{
    ScratchFolder home { "kest-home" };
    Kest::Platform::ChildProcess::Options options;
    options.discardOutput = true;
    options.environment = { "HOME=" + home.file().getFullPathName(), "KEST_DATA_DIR", "KEST_SHARED_DIR", "KEST_PLUGIN_ROOT",
                            "KEST_APPDATA_DIR", "KEST_DESKTOP_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                            "XDG_STATE_HOME", "XDG_CACHE_HOME" };
    Kest::Platform::ChildProcess child;
    ASSERT_TRUE (child.start ({ juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                "--gtest_filter=HomeFolder.WhatATestWritesToTheHomeStaysInItsScratch" },
                              options));
    ASSERT_EQ (child.waitForExit (120000), std::optional<int> (0));

    juce::StringArray left; // hidden entries too
    for (const auto& entry : juce::RangedDirectoryIterator (home.file(), true, "*", juce::File::findFilesAndDirectories))
        left.add (entry.getFile().getRelativePathFrom (home.file()));
    EXPECT_TRUE (left.isEmpty()) << left.joinIntoString (", ");
}
