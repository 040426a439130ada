// The whole program driven as a user drives it: the real binary against the stand-in with the
// demo catalogue, on a display of its own, with real X input and nothing read in between but
// what a user or a support engineer could see. Each step leaves its screenshot in
// build/screens/e2e-<step>.png.
#include "tests/e2e/AppDriver.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace Kest::Test;

namespace
{
// The window's own layout: its title bar buttons are 44 x 30 at the top-right corner.
constexpr int windowButtonWidth = 44;
constexpr int windowButtonHeight = 30;
constexpr int titleBarHeight = 26;
constexpr int sidebarWidth = 168;

const juce::Colour titleBarColour (0xff252f3a);

class Journey : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        StandinOptions options;
        options.fixturesDir = StandinServer::demoFixtures();
        server = new StandinServer (options);
    }

    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    juce::Point<int> closeButton() { return { app.windowBounds().getWidth() - windowButtonWidth / 2, windowButtonHeight / 2 }; }

    static StandinServer* server;
    ScratchFolder root { "kest-e2e" };
    AppDriver app { root.file(), *server };
};

StandinServer* Journey::server = nullptr;
} // namespace

TEST_F (Journey, FirstStartShowsItsOwnWindowAndClosesFromItsTitleBar)
{
    ASSERT_TRUE (app.start());
    ASSERT_TRUE (app.waitForWindow()) << "no main window";
    ASSERT_TRUE (AppDriver::waitUntil ([&] { return app.pixel ({ 10, titleBarHeight / 2 }) == titleBarColour; }, 10000))
        << "the window's own title bar is not painted";
    app.screenshot ("00-first-start");

    EXPECT_NE (app.pixel ({ sidebarWidth / 2, 300 }), app.pixel ({ sidebarWidth + 400, 600 }))
        << "no sidebar strip beside the content";

    app.click (closeButton());
    const auto code = app.waitForExit (20000);
    ASSERT_TRUE (code.has_value()) << "the close button did not end the program";
    EXPECT_EQ (*code, 0);
    EXPECT_TRUE (app.settings()["windowPos"].toString().isNotEmpty()) << "the window position was not stored";
}
