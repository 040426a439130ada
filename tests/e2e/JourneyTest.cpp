// The whole program driven as a user drives it: the real binary against the stand-in with the
// demo catalogue, on a display of its own, with real X input and nothing read in between but
// what a user or a support engineer could see. Each step leaves its screenshot in
// build/screens/e2e-<step>.png.
#include "tests/e2e/Journey.h"
#include "tests/support/DemoCatalogue.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace Kest::Test;
using namespace Kest::Test::E2E;

namespace Kest::Test::E2E
{
StandinServer* Journey::server = nullptr;
ScratchFolder* Journey::root = nullptr;
AppDriver* Journey::app = nullptr;
} // namespace Kest::Test::E2E

// The steps share one program run and one set of folders, in this order: one test, so that a
// test runner running tests apart still runs them together.

void Journey::licenceAgreementWantsItsBoxTicked()
{
    ASSERT_TRUE (app->start());
    ASSERT_TRUE (waitForWindowPainted()) << "no painted main window";
    const auto area = content();

    // The agreement shows with its Proceed button in the accent green below the text.
    std::optional<juce::Point<int>> proceed;
    ASSERT_TRUE (AppDriver::waitUntil ([&]
    {
        proceed = findPixels (app->screenshot ("01-licence"), area.withTrimmedTop (area.getHeight() / 2), isAccent);
        return proceed.has_value();
    }, 15000)) << "no licence agreement with its Proceed button";
    EXPECT_GT (proceed->x, area.getCentreX()) << "Proceed is the right-hand button";

    // Proceed without the box: a notice, and the agreement is not taken as accepted.
    app->click (*proceed);
    // The notice's button is then the only accent one, and not where Proceed was.
    std::optional<juce::Point<int>> ok;
    ASSERT_TRUE (AppDriver::waitUntil ([&]
    {
        ok = findPixels (app->screenshot ("01-licence-notice"), area, isAccent);
        return ok.has_value() && std::abs (ok->y - proceed->y) > 50;
    }, 15000)) << "no notice after Proceed without the box";
    EXPECT_FALSE (app->settings()["eula_version"].isInt()) << "Proceed without the box accepted the agreement";
    EXPECT_EQ (server->requestCount ("/login/zubit/"), 0);

    // Its button takes the user back to the agreement.
    ASSERT_TRUE (ok.has_value()) << "the notice has no button";
    app->click (*ok);
    ASSERT_TRUE (AppDriver::waitUntil ([&] { return findPixels (app->screenshot ("01-licence-again"), area.withTrimmedTop (area.getHeight() / 2), isAccent) == proceed; }, 15000))
        << "the agreement did not come back after the notice";

    // Tick the box (its switch sits at its right end, on the row above the buttons) and Proceed.
    const int boxRight = area.getCentreX() + (area.getWidth() - checkBoxMargin) / 2;
    const auto before = app->screenshot ("01-before-tick");
    std::optional<juce::Point<int>> switchCentre;
    for (int y = proceed->y - 40; y > proceed->y - 200 && ! switchCentre; --y)
        if (before.getPixelAt (boxRight - 4, y) != before.getPixelAt (area.getCentreX() - 300, y))
            switchCentre = juce::Point<int> (boxRight - switchWidth / 2, y - checkBoxHeight / 2 + 2); // its bottom edge, found from below
    ASSERT_TRUE (switchCentre.has_value()) << "no acceptance box above the buttons";
    app->click (*switchCentre);
    EXPECT_TRUE (AppDriver::waitUntil ([&] { return changedPixels (before, app->screenshot ("01-ticked"),
                                                                  { boxRight - switchWidth, switchCentre->y - 12, switchWidth, 24 }) > 20; }, 15000))
        << "the box did not show ticked";
    app->click (*proceed);
    ASSERT_TRUE (AppDriver::waitUntil ([] { return app->settings()["eula_version"].isInt(); }, 15000)) << "the acceptance was not stored";
    app->screenshot ("01-accepted");
}

void Journey::signInShowsTheServersErrorThenTheFamilies()
{
    ASSERT_TRUE (app->isRunning());
    const auto area = content();
    ASSERT_TRUE (AppDriver::waitUntil ([&] { return findPixels (app->screenshot ("02-sign-in"), area, isAccent).has_value(); }, 10000))
        << "no sign-in dialog with its Sign in button";
    EXPECT_FALSE (findPixels (app->screenshot ("02-sign-in"), area, isError).has_value()) << "an error before any sign-in";

    // The e-mail field has the focus; Tab goes on to the password; Return submits.
    app->type (Demo::demoAccount.username);
    app->key ("Tab");
    app->type ("not-the-password");
    app->key ("Return");
    ASSERT_TRUE (AppDriver::waitUntil ([&] { return server->requestCount ("/login/zubit/") >= 1; }, 10000)) << "no sign-in request";
    ASSERT_TRUE (AppDriver::waitUntil ([&] { return findPixels (app->screenshot ("02-wrong-password"), area, isError).has_value(); }, 10000))
        << "the server's error did not show below the fields";
    EXPECT_FALSE (app->log().contains ("not-the-password")) << "the password reached the log";

    // The error box has the focus now (a screen reader reads it); the user clicks into the
    // password field, 300 below the panel's top, which lies loginErrorTop above the error box.
    const auto wrong = app->screenshot ("02-wrong-password");
    int errorTopY = -1;
    for (int y = area.getY(); y < area.getBottom() && errorTopY < 0; ++y)
        if (isError (wrong.getPixelAt (area.getCentreX(), y)))
            errorTopY = y;
    ASSERT_GT (errorTopY, 0) << "no error box";
    app->click ({ area.getCentreX(), errorTopY - loginErrorTop + passwordFieldTop + fieldHeight / 2 });

    // The right password: the loading screen, then the families and the first family's cards.
    app->type (Demo::demoAccount.password);
    app->screenshot ("02-password-typed");
    app->key ("Return");
    app->screenshot ("02-submitted");
    ASSERT_TRUE (AppDriver::waitUntil ([&] { return server->requestCount ("/products/owned/") >= 1; }, 15000))
        << "no catalogue request; sign-in requests: " << server->requestCount ("/login/zubit/") << "\n" << app->log();
    app->screenshot ("02-loading");
    // Four families in the sidebar, the first one selected, its product shown beside it.
    ASSERT_TRUE (AppDriver::waitUntil ([&] { return ink (app->screenshot ("02-families"), familyButtonArea (3)) > 30; }, 20000))
        << "the sidebar shows no fourth family";
    const auto families = app->screenshot ("02-families");
    EXPECT_EQ (ink (families, familyButtonArea (4)), 0) << "a fifth family";
    EXPECT_NE (families.getPixelAt (familyButtonX + 10, familyButtonArea (0).getCentreY()),
               families.getPixelAt (familyButtonX + 10, familyButtonArea (1).getCentreY())) << "the first family is not selected";
    EXPECT_GT (ink (families, { sidebarWidth + contentLeftMargin, titleBarHeight + headerTop, 600, 200 }), 500)
        << "nothing shows for the first family";
    EXPECT_FALSE (app->log().contains (Demo::demoAccount.password + juce::String ("\n")));
}

void Journey::installAllOfAFamily()
{
    ASSERT_TRUE (app->isRunning());
    // Once the window has settled (the catalogue's pictures arrive after it), pick MORVA.
    const auto window = app->windowBounds().withZeroOrigin();
    AppDriver::waitUntil ([&]
    {
        const auto a = app->screenshot ("03-settling");
        std::this_thread::sleep_for (std::chrono::milliseconds (700));
        return changedPixels (a, app->screenshot ("03-settling"), window) == 0;
    }, 15000);
    app->click (familyButtonArea (3).getCentre());
    ASSERT_TRUE (AppDriver::waitUntil ([&] { return app->settings()["ui"]["selectedFamily"].toString() == "MORVA"; }, 15000))
        << "the click on MORVA did not select it";
    const DemoCatalogue catalogue (StandinServer::demoFixtures());
    const auto morva = catalogue.productIds (Demo::demoAccount.catalogueFile, "morva");

    // The expansions header's menu button: right of the search box and the filter button; its
    // row lies below the plug-in header, where its light bars are the first ink in that column.
    const int menuX = frame + sidebarWidth + contentLeftMargin + searchBoxWidth + 10 + filterWidth + 10 + menuButtonSide / 2;
    int menuY = -1;
    ASSERT_TRUE (AppDriver::waitUntil ([&]
    {
        const auto shot = app->screenshot ("03-morva");
        for (int y = titleBarHeight + 300; y < shot.getHeight() && menuY < 0; ++y)
            if (shot.getPixelAt (menuX, y).getBrightness() > 0.6f)
                menuY = y + 6;
        return menuY > 0;
    }, 20000)) << "no expansions header";
    expansionsMenuButton = { menuX, menuY };
    const auto queueBadgeBefore = app->screenshot ("03-morva");
    const auto requestsBefore = server->counters().dump();

    // Install All is the menu's first item.
    EXPECT_TRUE (app->openMenu ({ menuX, menuY })) << "no menu from the expansions header";
    app->screenshot ("03-menu");
    app->key ("Down");
    app->key ("Return");

    // The queue fills: its badge in the sidebar changes, the queue area counts.
    const juce::Rectangle<int> queueButton (frame + familyButtonX, app->windowBounds().getHeight() - queueFromBottom, familyButtonWidth, queueHeight);
    EXPECT_TRUE (AppDriver::waitUntil ([&] { return changedPixels (queueBadgeBefore, app->screenshot ("03-installing"), queueButton) > 20; }, 10000))
        << "the queue button did not count the downloads";

    // At the end every expansion but the one in development is on disk with the catalogue's sizes and CRC-32C.
    // The default content folders lie in the user's home folder, "Kest/<FAMILY> library".
    const auto shared = app->folder ("home").getChildFile ("Kest/MORVA library");
    std::vector<DemoFile> expected;
    for (const auto id : morva)
        if (id != Demo::morvaMain && id != Demo::morvaInDevelopment)
            for (auto& file : catalogue.files (id))
                expected.push_back (file);
    const auto installedFile = [&] (const DemoFile& file) -> juce::File
    {
        // "$morva$/x" lands in the family's content folder as "x".
        return shared.getChildFile (juce::String (file.name).fromFirstOccurrenceOf ("$/", false, false));
    };
    ASSERT_TRUE (AppDriver::waitUntil ([&]
    {
        for (const auto& file : expected)
            if (installedFile (file).getSize() != file.size)
                return false;
        return true;
    }, 60000)) << "not every expansion's files arrived\n" << app->log().getLastCharacters (4000)
                 << (app->screenshot ("03-installed"), "") << "files in the content folders: "
                 << listing (app->folder ("home")).getLastCharacters (2000);
    for (const auto& file : expected)
    {
        juce::MemoryBlock bytes;
        installedFile (file).loadFileAsData (bytes);
        EXPECT_EQ (fixtureCrc32c (bytes.getData(), bytes.getSize()), file.crc32c) << file.name;
    }
    // The cards show installed: no accent "DOWNLOAD" label left on the first row's cards.
    // (A card's button band lies 110 to 125 below its top; the first row starts 35 below the header.)
    const int firstRowTop = menuY - 6 + menuButtonSide / 2 + cardGap;
    const juce::Rectangle<int> firstRowLabels (frame + sidebarWidth + contentLeftMargin, firstRowTop + 110, 830, 15);
    EXPECT_TRUE (AppDriver::waitUntil ([&] { return ! findPixels (app->screenshot ("03-installed"), firstRowLabels, isAccent).has_value(); }, 20000))
        << "a card of the first row still offers its download";

    // One desktop notification announces the batch: "A, B and <n - 2> others have completed
    // downloading.", A and B being the first two of the n products (as the cards name them).
    ASSERT_TRUE (app->notifications().isServing()) << "the test's notification server is not on the program's bus";
    ASSERT_TRUE (app->notifications().waitForNotifications (1, 30000)) << "no desktop notification after the downloads";
    juce::StringArray names;
    for (const auto id : morva)
        if (id != Demo::morvaMain && id != Demo::morvaInDevelopment)
            names.add (juce::String::fromUTF8 (catalogue.record (id)["DISPLAY_NAME"].get<std::string>().c_str())
                           .replaceCharacter ('_', (juce::juce_wchar) 0x00a0));
    const auto sent = app->notifications().notifications();
    ASSERT_EQ (sent.size(), 1u) << "not one notification for the batch";
    EXPECT_EQ (sent[0].appName, "Kest Zubit");
    EXPECT_EQ (sent[0].summary, "Download Complete");
    const auto ending = " and " + juce::String (names.size() - 2) + " others have completed downloading.";
    const auto firstTwo = sent[0].body.upToLastOccurrenceOf (ending, false, false);
    EXPECT_TRUE (sent[0].body.endsWith (ending)) << sent[0].body;
    bool namesTwo = false;
    for (const auto& a : names)
        for (const auto& b : names)
            namesTwo = namesTwo || (a != b && firstTwo == a + ", " + b);
    EXPECT_TRUE (namesTwo) << "the notification does not name two of the products first: " << sent[0].body;
}

TEST_F (Journey, FirstStartSignInAndInstallingAFamily)
{
    ASSERT_NO_FATAL_FAILURE (licenceAgreementWantsItsBoxTicked()) << "step 1: the licence agreement";
    ASSERT_NO_FATAL_FAILURE (signInShowsTheServersErrorThenTheFamilies()) << "step 2: signing in";
    ASSERT_NO_FATAL_FAILURE (installAllOfAFamily()) << "step 3: Install All";
    ASSERT_NO_FATAL_FAILURE (verifyFindsAndRepairsACorruptFile()) << "step 4: verifying and repairing";
    ASSERT_NO_FATAL_FAILURE (searchFilterAndSortChangeTheCards()) << "step 5: search, filter and sort";
    ASSERT_NO_FATAL_FAILURE (uninstallAsksFirst()) << "step 6: uninstalling";
    ASSERT_NO_FATAL_FAILURE (settingsSwitchAndMoveAContentFolder()) << "step 7: settings";
    ASSERT_NO_FATAL_FAILURE (closingWhileDownloadingAsksFirst()) << "step 8: closing while downloading, and the next start";
    ASSERT_NO_FATAL_FAILURE (killedInTheMiddleOfADownload()) << "step 9: a kill in the middle of a download";
    ASSERT_NO_FATAL_FAILURE (signingOutAsksForTheNextSignIn()) << "step 10: signing out while downloading, and the next start";
}

namespace
{
class FirstWindow : public DemoServerSuiteOn<>
{
protected:
    juce::Point<int> closeButton() { return { app.windowBounds().getWidth() - windowButtonWidth / 2, windowButtonHeight / 2 }; }

    ScratchFolder root { "kest-e2e" };
    AppDriver app { root.file(), *server };
};

} // namespace

TEST_F (FirstWindow, ShowsItsOwnWindowAndClosesFromItsTitleBar)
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
