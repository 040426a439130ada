#pragma once

// The journey through the real program: one program run and one set of folders that its steps
// share, in order.
#include "tests/e2e/AppDriver.h"
#include "tests/e2e/Screen.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/StandinServer.h"

#include <gtest/gtest.h>

namespace Kest::Test::E2E
{
class Journey : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        StandinOptions options;
        options.fixturesDir = StandinServer::demoFixtures();
        server = new StandinServer (options);
        root = new ScratchFolder ("kest-e2e");
        app = new AppDriver (root->file(), *server);
    }

    static void TearDownTestSuite()
    {
        delete app;
        delete root;
        delete server;
        app = nullptr;
        root = nullptr;
        server = nullptr;
    }

    static juce::Point<int> closeButton() { return { app->windowBounds().getWidth() - windowButtonWidth / 2, windowButtonHeight / 2 }; }
    /** The main component's size: the window below its own title bar. */
    static juce::Rectangle<int> content()
    {
        const auto b = app->windowBounds();
        return { 0, titleBarHeight, b.getWidth(), b.getHeight() - titleBarHeight };
    }
    static juce::Rectangle<int> familyButtonArea (int index)
    {
        return { familyButtonX, titleBarHeight + firstFamilyY + index * familyPitch, familyButtonWidth, familyHeight };
    }
    static bool waitForWindowPainted()
    {
        return app->waitForWindow() && AppDriver::waitUntil ([] { return app->pixel ({ 10, titleBarHeight / 2 }) == titleBarColour; }, 10000);
    }

    // The steps of the journey, each saving its screenshots.
    static void licenceAgreementWantsItsBoxTicked();
    static void signInShowsTheServersErrorThenTheFamilies();
    static void installAllOfAFamily();
    static void verifyFindsAndRepairsACorruptFile();
    static void searchFilterAndSortChangeTheCards();
    static void uninstallAsksFirst();
    static void settingsSwitchAndMoveAContentFolder();
    static void closingWhileDownloadingAsksFirst();
    static void killedInTheMiddleOfADownload();
    static void signingOutAsksForTheNextSignIn();

    /** Where the expansions header's menu button was found in step 3 (window coordinates). */
    static inline juce::Point<int> expansionsMenuButton;

    static StandinServer* server;
    static ScratchFolder* root;
    static AppDriver* app;
};

} // namespace Kest::Test::E2E
