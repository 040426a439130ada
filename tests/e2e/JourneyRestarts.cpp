// The journey's ends and new starts: closing the window while a download runs, a kill in the
// middle of one, and signing out. What the next start shows, and what lies on disk, is read as a
// user or a support engineer would: the window, settings.json, the log, the files and the
// stand-in's counters.
#include "tests/e2e/Journey.h"
#include "tests/support/DemoCatalogue.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

using namespace Kest::Test;
using namespace Kest::Test::E2E;

namespace
{
// The product the restarts download: CRATES' first card in name order ("Crates Analog Drones"),
// slowed down by the stand-in so that the program is closed or killed while it downloads.
constexpr int slowProduct = 430006;
constexpr int cratesIndex = 1; // BRAMBLER, CRATES, FERRITE, MORVA in the sidebar
constexpr int slowBytesPerSecond = 2000;

const std::string slowDownloads = "/download/" + std::to_string (slowProduct) + "/*";

// Install states as lastKnownState.json stores them.
constexpr int installedState = 3;

/** Files of the product the catalogue lists, with where they land. */
struct Listed
{
    DemoFile file;
    juce::File target;
};

/** The CRATES content folder: the family's own settings name it, else its default. */
juce::File cratesLibrary (const AppDriver& app)
{
    const auto familySettings = juce::JSON::parse (app.folder ("shared").getChildFile ("Kest/crates/settings.json"));
    const auto folder = familySettings["library_folder"].toString();
    if (folder.isNotEmpty() && juce::File::isAbsolutePath (folder))
        return juce::File (folder);
    return app.folder ("home").getChildFile ("Kest/CRATES library");
}

std::vector<Listed> slowProductFiles (const AppDriver& app)
{
    const DemoCatalogue catalogue (StandinServer::demoFixtures());
    std::vector<Listed> listed;
    for (auto& file : catalogue.files (slowProduct))
    {
        // "$crates$/x" lands in the family's content folder as "x".
        const auto relative = juce::String (file.name).fromFirstOccurrenceOf ("$/", false, false);
        listed.push_back ({ file, cratesLibrary (app).getChildFile (relative) });
    }
    return listed;
}

/** The folder the product's files land in (all of them lie in one). */
juce::File productFolder (const AppDriver& app)
{
    return slowProductFiles (app).front().target.getParentDirectory();
}

int temporaryFiles (const AppDriver& app)
{
    return productFolder (app).findChildFiles (juce::File::findFiles, true, "*.kestpart").size();
}

/** Every listed file is absent or whole (the catalogue's size and CRC-32C); what is not is
    described, one line each. `complete` counts the whole ones. */
juce::String halfWrittenFiles (const AppDriver& app, int* complete = nullptr)
{
    juce::String faults;
    int whole = 0;
    for (const auto& [file, target] : slowProductFiles (app))
    {
        if (! target.exists())
            continue;
        juce::MemoryBlock bytes;
        target.loadFileAsData (bytes);
        const auto crc = fixtureCrc32c (bytes.getData(), bytes.getSize());
        if ((juce::int64) bytes.getSize() == file.size && crc == file.crc32c)
            ++whole;
        else
            faults << target.getFullPathName() << ": " << (juce::int64) bytes.getSize() << " bytes (listed " << file.size
                   << "), CRC-32C " << juce::String::toHexString ((int) crc) << " (listed "
                   << juce::String::toHexString ((int) file.crc32c) << ")\n";
    }
    if (complete != nullptr)
        *complete = whole;
    return faults;
}

/** The product's folder as a listing of its whole-named files, temporary ones left out. */
juce::String filesInPlace (const AppDriver& app)
{
    juce::StringArray lines;
    lines.addLines (listing (productFolder (app)));
    juce::String text;
    for (const auto& line : lines)
        if (line.isNotEmpty() && ! line.upToLastOccurrenceOf (" ", false, false).endsWith (".kestpart"))
            text << line << "\n";
    return text;
}

/** What the verifications logged since `logStart` about missing files of the product, where
    that is not what lies on disk: a count that leaves out a missing file took a temporary or
    half-written one for it. */
juce::String wrongMissingCounts (const AppDriver& app, int logStart)
{
    const DemoCatalogue catalogue (StandinServer::demoFixtures());
    const auto name = juce::String (catalogue.record (slowProduct)["DISPLAY_NAME"].get<std::string>());
    int whole = 0;
    halfWrittenFiles (app, &whole);
    const auto missing = (int) slowProductFiles (app).size() - whole;

    juce::StringArray lines;
    lines.addLines (app.log().substring (logStart));
    juce::String wrong;
    for (const auto& line : lines)
        if (line.contains (name + ": Files missing: ") && line.fromLastOccurrenceOf (": ", false, false).getIntValue() != missing)
            wrong << line << " (" << missing << " missing on disk)\n";
    return wrong;
}

/** The install state lastKnownState.json holds for the product (what the next start shows
    before it has verified); -1 when it holds none. */
int savedInstallState (const AppDriver& app)
{
    const auto states = juce::JSON::parse (app.dataFolder().getChildFile ("lastKnownState.json"));
    if (const auto* list = states.getArray())
        for (const auto& state : *list)
            if ((int) state["id"] == slowProduct)
                return (int) state["status"];
    return -1;
}

/** The top of the expansions header's row in a family without a plug-in header: its menu
    button's light bars are the first ink in that column below the content's top. */
std::optional<int> expansionsRow (const juce::Image& shot)
{
    const int menuX = frame + sidebarWidth + contentLeftMargin + searchBoxWidth + 10 + filterWidth + 10 + menuButtonSide / 2;
    for (int y = titleBarHeight + contentTop; y < shot.getHeight(); ++y)
        if (shot.getPixelAt (menuX, y).getBrightness() > 0.6f)
            return y;
    return std::nullopt;
}

/** The first card of the family shown, found below its expansions header. */
std::optional<juce::Rectangle<int>> firstCard (const juce::Image& shot)
{
    const auto row = expansionsRow (shot);
    if (! row)
        return std::nullopt;
    // The bars sit 6 above the button's middle; the cards begin a gap below the button.
    const int top = *row + 6 + menuButtonSide / 2 + cardGap;
    return juce::Rectangle<int> (frame + sidebarWidth + contentLeftMargin, top, cardWidth, cardWidth);
}

/** True for the orange-red of a card's "CANCEL" and "UNQUEUE" labels. */
bool isCancelRed (juce::Colour c) { return c.getRed() > 200 && c.getGreen() > 70 && c.getGreen() < 140 && c.getBlue() < 90; }

/** The card shows its product installed: its picture in full colour (a product not wholly on
    disk is drawn grey) and no action label, neither "DOWNLOAD"/"UPDATE" nor "CANCEL". */
bool showsInstalled (const juce::Image& shot, juce::Rectangle<int> card)
{
    // The label's lower rows lie below the picture, where only the label draws colour.
    const juce::Rectangle<int> labelRows (card.getX() + 8, card.getY() + cardLabelTop + 14, card.getWidth() - 16, 6);
    if (findPixels (shot, labelRows, [] (juce::Colour c) { return isAccent (c) || isCancelRed (c); }))
        return false;
    int coloured = 0;
    const auto picture = card.reduced (card.getWidth() / 5);
    for (int y = picture.getY(); y < picture.getBottom(); ++y)
        for (int x = picture.getX(); x < picture.getRight(); ++x)
            coloured += shot.getPixelAt (x, y).getSaturation() > 0.4f ? 1 : 0;
    return coloured > picture.getWidth() * picture.getHeight() / 4;
}

/** The card's action label offers the download (or the update) in the accent green. */
bool offersDownload (const juce::Image& shot, juce::Rectangle<int> card)
{
    return findPixels (shot, { card.getX() + 8, card.getY() + cardLabelTop, card.getWidth() - 16, cardLabelHeight }, isAccent)
        .has_value();
}

/** The button left of the dialog's default one: the buttons share their row in equal parts,
    `dialogButtonGap` apart. */
juce::Point<int> buttonLeftOf (const juce::Image& shot, juce::Point<int> defaultButton)
{
    // Along a row above the label, where the button is all fill.
    const int y = defaultButton.y - 12;
    int left = defaultButton.x;
    while (left > 0 && isAccent (shot.getPixelAt (left - 1, y)))
        --left;
    return { left - dialogButtonGap - (defaultButton.x - left), defaultButton.y };
}

/** Bytes the stand-in has sent so far: grows while a download runs (the program writes a file
    out in large pieces, so its size on disk moves in steps). */
juce::int64 bytesSent (StandinServer& server)
{
    return server.counters()["bytesSent"].get<juce::int64>();
}

/** The centre of a button filled with the accent green in `area`: rows of at least
    `minimumWidth` accent pixels in a row, within one button's height of the first such row.
    Accent text (a card's "DOWNLOAD" label) has no such rows. */
std::optional<juce::Point<int>> findAccentButton (const juce::Image& shot, juce::Rectangle<int> area, int minimumWidth = 100)
{
    area = area.getIntersection (shot.getBounds());
    std::optional<juce::Rectangle<int>> button;
    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        if (button && y > button->getY() + 40)
            break;
        int run = 0;
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            run = isAccent (shot.getPixelAt (x, y)) ? run + 1 : 0;
            if (run == minimumWidth)
            {
                int right = x;
                while (right + 1 < area.getRight() && isAccent (shot.getPixelAt (right + 1, y)))
                    ++right;
                const juce::Rectangle<int> row (x - minimumWidth + 1, y, right - x + minimumWidth, 1);
                button = button ? button->getUnion (row) : row;
                x = right;
                run = 0;
            }
        }
    }
    if (! button)
        return std::nullopt;
    return button->getCentre();
}

/** Waits for the first card of the family shown to offer its download; nothing when it does
    not within `timeoutMs`. */
std::optional<juce::Rectangle<int>> firstCardOfferingDownload (AppDriver& app, const juce::String& step, int timeoutMs = 20000)
{
    std::optional<juce::Rectangle<int>> card;
    const bool shown = AppDriver::waitUntil ([&]
    {
        const auto shot = app.screenshot (step);
        card = firstCard (shot);
        return card && offersDownload (shot, *card);
    }, timeoutMs);
    return shown ? card : std::nullopt;
}

/** The shared dialog's default (last, accent) button while a dialog shows. */
std::optional<juce::Point<int>> dialogDefaultButton (AppDriver& app, const juce::String& step, juce::Rectangle<int> area)
{
    std::optional<juce::Point<int>> found;
    AppDriver::waitUntil ([&]
    {
        found = findAccentButton (app.screenshot (step), area);
        return found.has_value();
    }, 15000);
    return found;
}
} // namespace

//==============================================================================
void Journey::closingWhileDownloadingAsksFirst()
{
    ASSERT_TRUE (app->isRunning());

    // Move the window by its title bar, away from the centre where a first start puts it.
    const auto before = app->windowBounds();
    app->drag ({ before.getWidth() / 2 - 200, titleBarHeight / 2 }, { before.getWidth() / 2 - 350, titleBarHeight / 2 - 40 });
    ASSERT_TRUE (AppDriver::waitUntil ([&] { return app->windowBounds().getPosition() == before.getPosition() + juce::Point<int> (-150, -40); }, 10000))
        << "the window did not follow its title bar: " << app->windowBounds().toString() << " (was " << before.toString() << ")";
    const auto moved = app->windowBounds();

    // Pick CRATES; the selection is remembered at once.
    app->click (familyButtonArea (cratesIndex).getCentre());
    ASSERT_TRUE (AppDriver::waitUntil ([&] { return app->settings()["ui"]["selectedFamily"].toString() == "CRATES"; }, 15000))
        << "the click on CRATES did not select it";
    const juce::Point<int> selectionProbe (familyButtonX + 10, familyButtonArea (cratesIndex).getCentreY());
    const auto card = firstCardOfferingDownload (*app, "08-crates");
    ASSERT_TRUE (card.has_value()) << "CRATES shows no first card offering its download";
    const auto selected = app->pixel (selectionProbe);

    // A slow download of the first card's product.
    server->setPathThrottles ({ { slowDownloads, slowBytesPerSecond } });
    app->click (card->getCentre());
    ASSERT_TRUE (AppDriver::waitUntil ([&] { return temporaryFiles (*app) > 0; }, 20000))
        << "the click on the card started no download into " << productFolder (*app).getFullPathName() << "\n"
        << app->log().getLastCharacters (2000);
    app->screenshot ("08-downloading");

    // The close button asks first; Continue keeps the program and its download going.
    const auto dialogArea = content().reduced (content().getWidth() / 5, content().getHeight() / 4);
    app->click (closeButton());
    const auto exitButton = dialogDefaultButton (*app, "08-quit-question", dialogArea);
    ASSERT_TRUE (exitButton.has_value()) << "closing while downloading asked nothing";
    ASSERT_TRUE (app->isRunning()) << "closing while downloading ended the program without asking";
    const auto question = app->screenshot ("08-quit-question");
    const auto continueButton = buttonLeftOf (question, *exitButton);
    EXPECT_GT (ink (question, juce::Rectangle<int> (60, 16).withCentre (continueButton)), 20)
        << "the question has no second button left of Exit";
    app->click (continueButton);
    const auto exitButtonArea = juce::Rectangle<int> (dialogButtonWidth - 40, 16).withCentre (*exitButton);
    ASSERT_TRUE (AppDriver::waitUntil ([&] { return ! findAccentButton (app->screenshot ("08-continued"), exitButtonArea).has_value(); }, 10000))
        << "Continue did not close the question";
    const auto bytesAtContinue = bytesSent (*server);
    EXPECT_TRUE (AppDriver::waitUntil ([&] { return bytesSent (*server) > bytesAtContinue + 4 * slowBytesPerSecond; }, 30000))
        << "the download did not go on after Continue";
    ASSERT_TRUE (app->isRunning()) << "Continue ended the program (exit code " << app->waitForExit (0).value_or (-1) << ")\n"
                                   << app->log().getLastCharacters (3000);
    ASSERT_GT (temporaryFiles (*app), 0) << "the download ended before the second close; slow it down further";

    // Closing again, Exit: the program ends of itself, with exit code 0.
    app->click (closeButton());
    const auto exitAgain = dialogDefaultButton (*app, "08-quit-again", dialogArea);
    ASSERT_TRUE (exitAgain.has_value()) << "the second close asked nothing";
    app->click (*exitAgain);
    const auto code = app->waitForExit (30000);
    ASSERT_TRUE (code.has_value()) << "Exit did not end the program";
    EXPECT_EQ (*code, 0);

    // What the program left: its place, its family, and no file passed off as whole.
    const auto savedPosition = juce::StringArray::fromTokens (app->settings()["windowPos"].toString(), false);
    EXPECT_TRUE (savedPosition.contains (juce::String (moved.getX())) && savedPosition.contains (juce::String (moved.getY())))
        << "windowPos \"" << app->settings()["windowPos"].toString() << "\" is not where the window was: " << moved.toString();
    EXPECT_EQ (app->settings()["ui"]["selectedFamily"].toString(), "CRATES");
    EXPECT_EQ (halfWrittenFiles (*app), "") << "files half written in place after Exit";
    EXPECT_NE (savedInstallState (*app), installedState) << "a cut download was saved as installed";
    const auto inPlaceAfterExit = filesInPlace (*app);
    const int logAtRestart = app->log().length();

    // The next start: the same place on the screen, the same family, signed in without a dialog.
    const auto signInsBefore = server->requestCount ("/login/zubit/");
    const auto cataloguesBefore = server->requestCount ("/products/owned/");
    ASSERT_TRUE (app->start());
    ASSERT_TRUE (waitForWindowPainted()) << "no painted main window after the restart";
    EXPECT_EQ (app->windowBounds(), moved) << "the window did not come back where it was";
    ASSERT_TRUE (AppDriver::waitUntil ([&] { return server->requestCount ("/products/owned/") > cataloguesBefore; }, 30000))
        << "no catalogue request after the restart: no silent sign-in\n" << app->log().getLastCharacters (3000);
    EXPECT_EQ (server->requestCount ("/login/zubit/"), signInsBefore + 1) << "not one silent sign-in";
    const auto signIns = server->requests ("/login/zubit/");
    ASSERT_FALSE (signIns.empty());
    const auto lastBody = signIns.back()["body"].is_string() ? signIns.back()["body"].get<std::string>() : std::string();
    EXPECT_EQ (lastBody.find ("password"), std::string::npos) << "the sign-in after the restart sent a password";

    const auto cardAgain = firstCardOfferingDownload (*app, "08-restarted", 30000);
    ASSERT_TRUE (cardAgain.has_value()) << "after the restart CRATES' first card does not offer its download";
    const auto restarted = app->screenshot ("08-restarted");
    EXPECT_GT (ink (restarted, familyButtonArea (3)), 30) << "the sidebar shows no families after the restart";
    EXPECT_EQ (restarted.getPixelAt (selectionProbe.x, selectionProbe.y), selected) << "CRATES is not the family selected";
    EXPECT_NE (restarted.getPixelAt (selectionProbe.x, familyButtonArea (3).getCentreY()), selected) << "MORVA still looks selected";
    EXPECT_EQ (cardAgain, card) << "CRATES' cards are not where they were";

    // The start-up verification of the product finds nothing whole that is not.
    EXPECT_EQ (halfWrittenFiles (*app), "");
    EXPECT_FALSE (showsInstalled (restarted, *cardAgain)) << "the cut download shows installed";
    EXPECT_EQ (wrongMissingCounts (*app, logAtRestart), "") << "the verification did not see what lies on disk";
    EXPECT_EQ (filesInPlace (*app), inPlaceAfterExit) << "the start changed the product's files";
}

void Journey::killedInTheMiddleOfADownload()
{
    ASSERT_TRUE (app->isRunning());
    const auto card = firstCardOfferingDownload (*app, "09-before");
    ASSERT_TRUE (card.has_value()) << "CRATES' first card does not offer its download";

    // The download again, a little faster, and a kill once it has put a file in place and is
    // in the middle of others.
    int wholeBefore = 0;
    EXPECT_EQ (halfWrittenFiles (*app, &wholeBefore), "");
    server->setPathThrottles ({ { slowDownloads, 3 * slowBytesPerSecond } });
    app->click (card->getCentre());
    ASSERT_TRUE (AppDriver::waitUntil ([&]
    {
        int whole = 0;
        halfWrittenFiles (*app, &whole);
        return whole > wholeBefore && temporaryFiles (*app) > 0;
    }, 60000)) << "the download did not start again, or finished before it could be cut\n" << listing (productFolder (*app))
               << app->log().getLastCharacters (2000);
    app->screenshot ("09-downloading");
    app->signal (SIGKILL);
    ASSERT_TRUE (app->waitForExit (10000).has_value()) << "SIGKILL did not end the program";
    EXPECT_EQ (halfWrittenFiles (*app), "") << "the kill left files half written in place";
    EXPECT_NE (savedInstallState (*app), installedState) << "the next start would show the cut download installed";

    // The next start shows it not installed, before and after it has looked at the files.
    server->setPathThrottles (nullptr);
    const auto cataloguesBefore = server->requestCount ("/products/owned/");
    const int logAtRestart = app->log().length();
    ASSERT_TRUE (app->start());
    ASSERT_TRUE (waitForWindowPainted()) << "no painted main window after the kill";
    ASSERT_TRUE (AppDriver::waitUntil ([&] { return server->requestCount ("/products/owned/") > cataloguesBefore; }, 30000))
        << "no catalogue after the restart\n" << app->log().getLastCharacters (3000);
    int shownInstalled = 0, offered = 0, looks = 0;
    AppDriver::waitUntil ([&]
    {
        const auto shot = app->screenshot ("09-restarted");
        const auto found = firstCard (shot);
        if (found && found == card)
        {
            ++looks;
            shownInstalled += showsInstalled (shot, *found) ? 1 : 0;
            offered += offersDownload (shot, *found) ? 1 : 0;
        }
        return looks >= 20 && offered > 0;
    }, 30000);
    EXPECT_GT (offered, 0) << "the cut download is not offered again";
    EXPECT_EQ (wrongMissingCounts (*app, logAtRestart), "") << "the verification did not see what lies on disk";
    EXPECT_GE (looks, 1) << "CRATES' first card did not show after the restart";
    EXPECT_EQ (shownInstalled, 0) << "the cut download showed installed in " << shownInstalled << " of " << looks << " looks";

    // Downloading it again, as a user would (the mouse comes to the card, then clicks), finishes
    // it with whole files and no temporary ones.
    const auto attempts = app->log().length();
    app->moveTo (card->getCentre() - juce::Point<int> (0, cardWidth));
    app->click (card->getCentre());
    ASSERT_TRUE (AppDriver::waitUntil ([&] { return app->log().substring (attempts).contains ("Download Attempt"); }, 30000))
        << "the click on the card started no download" << (app->screenshot ("09-not-started"), "") << "\nrequests: "
        << server->counters()["requests"].dump() << "\n" << app->log().getLastCharacters (2000);
    const auto listed = slowProductFiles (*app);
    ASSERT_TRUE (AppDriver::waitUntil ([&]
    {
        int complete = 0;
        return halfWrittenFiles (*app, &complete).isEmpty() && complete == (int) listed.size() && temporaryFiles (*app) == 0;
    }, 60000)) << "the download did not finish: " << (app->screenshot ("09-not-finished"), "") << halfWrittenFiles (*app)
               << listing (productFolder (*app))
               << app->log().getLastCharacters (3000);
    EXPECT_TRUE (AppDriver::waitUntil ([&] { return showsInstalled (app->screenshot ("09-finished"), *card); }, 15000))
        << "the finished product does not show installed";
}

void Journey::signingOutAsksForTheNextSignIn()
{
    ASSERT_TRUE (app->isRunning());
    const auto window = app->windowBounds();
    const int mainWidth = window.getWidth() - 2 * frame;
    const juce::Point<int> avatarCentre (frame + mainWidth - avatarRight - avatarSize / 2, titleBarHeight + avatarTop + avatarSize / 2);
    const auto dialogArea = content().reduced (content().getWidth() / 5, content().getHeight() / 4);

    // Work in progress: CRATES' missing expansions, all queued by Install All (the first item of
    // the expansions header's menu), download slowly.
    const auto crates = app->screenshot ("10-crates");
    const auto row = expansionsRow (crates);
    ASSERT_TRUE (row.has_value()) << "no expansions header in CRATES";
    const int menuX = frame + sidebarWidth + contentLeftMargin + searchBoxWidth + 10 + filterWidth + 10 + menuButtonSide / 2;
    server->setPathThrottles ({ { "/download/*", slowBytesPerSecond } });
    ASSERT_TRUE (app->openMenu ({ menuX, *row + 6 })) << "no menu from the expansions header";
    app->key ("Down");
    app->key ("Return");
    const auto streams = [] { return server->counters()["currentStreams"].get<int>(); };
    ASSERT_TRUE (AppDriver::waitUntil ([&] { return streams() > 0; }, 20000))
        << "Install All started no download\n" << app->log().getLastCharacters (2000);

    // The account menu opens below the avatar; its last item is "Log out", which Up reaches
    // first when nothing is highlighted yet.
    const juce::Rectangle<int> belowAvatar (avatarCentre.x - avatarSize, avatarCentre.y + avatarSize / 2 + 2, 2 * avatarSize, 150);
    const auto openAccountMenuAndLogOut = [&] (const juce::String& step)
    {
        const auto beforeMenu = app->screenshot (step + "-before-menu");
        app->click (avatarCentre);
        // Keys reach the menu once it shows: the framework makes it modal before painting it.
        EXPECT_TRUE (AppDriver::waitUntil ([&] { return changedPixels (beforeMenu, app->screenshot (step + "-account-menu"), belowAvatar) > 200; }, 10000))
            << "no account menu below the avatar";
        app->key ("Up");
        app->key ("Return");
    };

    // With work in progress Log out asks first and signs nothing out before the answer;
    // Continue keeps the downloads going.
    openAccountMenuAndLogOut ("10-working");
    const auto goButton = dialogDefaultButton (*app, "10-log-out-question", dialogArea);
    ASSERT_TRUE (goButton.has_value()) << "Log out with downloads running asked nothing";
    const auto question = app->screenshot ("10-log-out-question");
    EXPECT_EQ (server->requestCount ("/logout/"), 0) << "signed out before the answer";
    const auto continueButton = buttonLeftOf (question, *goButton);
    ASSERT_GT (ink (question, juce::Rectangle<int> (60, 16).withCentre (continueButton)), 20) << "the question has no Continue";
    app->click (continueButton);
    const auto goButtonArea = juce::Rectangle<int> (dialogButtonWidth - 40, 16).withCentre (*goButton);
    ASSERT_TRUE (AppDriver::waitUntil ([&] { return ! findAccentButton (app->screenshot ("10-continued"), goButtonArea).has_value(); }, 10000))
        << "Continue did not close the question";
    const auto bytesAtContinue = bytesSent (*server);
    EXPECT_TRUE (AppDriver::waitUntil ([&] { return bytesSent (*server) > bytesAtContinue + 4 * slowBytesPerSecond; }, 30000))
        << "the downloads did not go on after Continue";
    EXPECT_EQ (server->requestCount ("/logout/"), 0) << "Continue signed out";

    // Asked again, Log out: the downloads end, then the sign-out.
    openAccountMenuAndLogOut ("10-working-again");
    const auto goAgain = dialogDefaultButton (*app, "10-log-out-question-again", dialogArea);
    ASSERT_TRUE (goAgain.has_value()) << "the second Log out asked nothing";
    app->click (*goAgain);
    ASSERT_TRUE (AppDriver::waitUntil ([&] { return server->requestCount ("/logout/") >= 1; }, 15000)) << "no sign-out request";
    EXPECT_TRUE (AppDriver::waitUntil ([&] { return streams() == 0; }, 20000)) << "the downloads went on signed out";
    server->setPathThrottles (nullptr);
    const auto exitButton = dialogDefaultButton (*app, "10-logged-out", dialogArea);
    ASSERT_TRUE (exitButton.has_value()) << "no \"Logout successful.\" dialog";
    const auto loggedOut = app->screenshot ("10-logged-out");
    EXPECT_GT (ink (loggedOut, juce::Rectangle<int> (60, 16).withCentre (buttonLeftOf (loggedOut, *exitButton))), 20)
        << "the dialog has no \"Login again\" button";

    // Exit, and the next start asks for a sign-in instead of signing in silently.
    app->click (*exitButton);
    const auto code = app->waitForExit (30000);
    ASSERT_TRUE (code.has_value()) << "Exit after signing out did not end the program\n" << app->log().getLastCharacters (3000);
    EXPECT_EQ (*code, 0);

    const auto cataloguesBefore = server->requestCount ("/products/owned/");
    const auto signInsBefore = server->requestCount ("/login/zubit/");
    ASSERT_TRUE (app->start());
    ASSERT_TRUE (waitForWindowPainted()) << "no painted main window after signing out";
    const auto area = content();
    ASSERT_TRUE (AppDriver::waitUntil ([&]
    {
        const auto shot = app->screenshot ("10-sign-in-again");
        // The sign-in dialog's Sign in button, over a dark fill that hides the sidebar.
        return findAccentButton (shot, area).has_value() && ink (shot, familyButtonArea (3)) == 0;
    }, 20000)) << "no sign-in dialog after signing out";
    // The sign-in dialog shows once the program has decided it has no session: a silent sign-in
    // would have gone out before (its answer is what shows the dialog), and the catalogue comes
    // only after a sign-in.
    EXPECT_EQ (server->requestCount ("/products/owned/"), cataloguesBefore) << "the catalogue was requested without a sign-in";
    EXPECT_EQ (server->requestCount ("/login/zubit/"), signInsBefore) << "a silent sign-in was tried after signing out";
    EXPECT_FALSE (findPixels (app->screenshot ("10-sign-in-again"), area, isError).has_value()) << "an error before any sign-in";
}
