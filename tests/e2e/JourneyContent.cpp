// The journey's middle: a product verified from its card's menu, found broken and repaired; the
// expansions searched, filtered and sorted; one uninstalled after its question; and the settings,
// where the confirmations are switched off and a family's content folder is moved elsewhere.
#include "tests/e2e/Journey.h"
#include "tests/support/DemoCatalogue.h"
#include "tests/support/XScreen.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace Kest::Test;
using namespace Kest::Test::E2E;

namespace
{
/** "Morva Drift Pads": released three days ago, so the newest under "Release Date". */
constexpr int driftPads = Demo::firstMorvaExpansion;

/** The top of the first row of cards in the window, found at the start of step 4. */
int firstCardTop = -1;

/** The main component's bounds in the window: inside the frame, below the title bar. */
juce::Rectangle<int> mainComponent (AppDriver& app)
{
    const auto window = app.windowBounds();
    return { frame, titleBarHeight + frame, window.getWidth() - 2 * frame, window.getHeight() - titleBarHeight - 2 * frame };
}

/** Where the sections (a family's cards, the settings) show, in the window. */
juce::Rectangle<int> sectionArea (AppDriver& app)
{
    const auto main = mainComponent (app);
    return { main.getX() + sidebarWidth, main.getY() + contentTop, main.getWidth() - sidebarWidth - contentMargin,
             main.getHeight() - contentTop - contentMargin };
}

/** The mouse rests on the sidebar's empty stretch below the families, away from anything that lights up. */
void parkMouse (AppDriver& app)
{
    app.moveTo ({ frame + sidebarWidth / 2, mainComponent (app).getY() + firstFamilyY + 6 * familyPitch });
}

juce::Rectangle<int> cardSlot (AppDriver& app, int index)
{
    const int width = sectionArea (app).getWidth() - gridScrollBarWidth - gridRightMargin;
    const int columns = juce::jmax (1, 1 + (width - contentLeftMargin - cardWidth) / (cardWidth + cardGap));
    return { frame + sidebarWidth + contentLeftMargin + (index % columns) * (cardWidth + cardGap),
             firstCardTop + (index / columns) * (cardHeight + cardRowGap), cardWidth, cardHeight };
}

/** True when a card shows in the slot: its icon and name stand out from the background. */
bool cardIn (const juce::Image& shot, juce::Rectangle<int> slot)
{
    return ink (shot, slot) > 300;
}

/** How many slots from the first show a card, counting only slots whose icon square is on screen. */
int cardsShown (AppDriver& app, const juce::Image& shot)
{
    int count = 0;
    for (;; ++count)
    {
        const auto slot = cardSlot (app, count);
        if (slot.getY() + cardWidth > shot.getHeight() || ! cardIn (shot, slot))
            return count;
    }
}

/** The width of the accent text in a card's action label ("DOWNLOAD", "UPDATE"); 0 without one. */
int labelWidth (const juce::Image& shot, juce::Rectangle<int> card)
{
    const auto band = cardLabel + card.getPosition();
    int left = INT_MAX, right = -1;
    for (int y = band.getY(); y < band.getBottom(); ++y)
        for (int x = band.getX(); x < band.getRight(); ++x)
            if (isAccent (shot.getPixelAt (x, y)))
            {
                left = juce::jmin (left, x);
                right = juce::jmax (right, x);
            }
    return right < 0 ? 0 : right - left + 1;
}

/** True when two regions of the same size show nearly the same picture. */
bool samePicture (const juce::Image& a, juce::Rectangle<int> areaA, const juce::Image& b, juce::Rectangle<int> areaB)
{
    int differing = 0;
    for (int y = 0; y < areaA.getHeight(); ++y)
        for (int x = 0; x < areaA.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (areaA.getX() + x, areaA.getY() + y);
            const auto q = b.getPixelAt (areaB.getX() + x, areaB.getY() + y);
            differing += std::abs (p.getBrightness() - q.getBrightness()) > 0.08f || std::abs (p.getHue() - q.getHue()) > 0.08f ? 1 : 0;
        }
    return differing * 20 < areaA.getWidth() * areaA.getHeight();
}

/** The middle of a card's icon: the picture that stands for its product. */
juce::Rectangle<int> iconMiddle (juce::Rectangle<int> card)
{
    return { card.getX() + 38, card.getY() + 38, 60, 60 };
}

/** Opens a card's menu with a right click on its icon. */
void openCardMenu (AppDriver& app, juce::Rectangle<int> card)
{
    EXPECT_TRUE (app.openMenu ({ card.getCentreX(), card.getY() + 50 }, 3)) << "no menu for the card";
}

/** Chooses the n-th item of the open popup menu by keyboard. */
void chooseMenuItem (AppDriver& app, int n)
{
    for (int i = 0; i < n; ++i)
        app.key ("Down");
    app.key ("Return");
}

/** Keeps a picture taken earlier as build/screens/e2e-<step>.png. */
void save (const juce::Image& image, const juce::String& step)
{
    const auto file = juce::File (KEST_SCREENS_DIR).getChildFile ("e2e-" + step + ".png");
    file.deleteFile();
    if (juce::FileOutputStream out (file); out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
}

/** Waits until a screenshot passes `check`, saving it under `step`. */
bool waitForShot (AppDriver& app, const juce::String& step, const std::function<bool (const juce::Image&)>& check, int timeoutMs)
{
    return AppDriver::waitUntil ([&] { return check (app.screenshot (step)); }, timeoutMs);
}

//==============================================================================
// The catalogue's view of MORVA's expansions.
juce::String shownName (const DemoCatalogue& catalogue, int id)
{
    return juce::String (catalogue.record (id)["DISPLAY_NAME"].get<std::string>()).replaceCharacter ('_', ' ');
}

std::vector<int> morvaExpansions (const DemoCatalogue& catalogue)
{
    std::vector<int> ids;
    for (const auto id : catalogue.productIds (Demo::demoAccount.catalogueFile, "morva"))
        if (catalogue.record (id)["CATEGORY"] == "exp")
            ids.push_back (id);
    return ids;
}

bool byName (const DemoCatalogue& catalogue, int a, int b)
{
    return shownName (catalogue, a).compareNatural (shownName (catalogue, b), false) < 0;
}

std::vector<int> alphabetical (const DemoCatalogue& catalogue)
{
    auto ids = morvaExpansions (catalogue);
    std::stable_sort (ids.begin(), ids.end(), [&] (int a, int b) { return byName (catalogue, a, b); });
    return ids;
}

/** A release date as the stand-in serves it: "{{DAYS_AGO:n}}" is the date n days ago. */
juce::String releaseDate (const DemoCatalogue& catalogue, int id)
{
    const juce::String date (catalogue.record (id)["RELEASEDATE"].get<std::string>());
    if (! date.startsWith ("{{DAYS_AGO:"))
        return date;
    const auto days = date.fromFirstOccurrenceOf (":", false, false).getIntValue();
    return (juce::Time::getCurrentTime() - juce::RelativeTime::days (days)).formatted ("%Y-%m-%d");
}

std::vector<int> newestFirst (const DemoCatalogue& catalogue)
{
    auto ids = morvaExpansions (catalogue);
    std::stable_sort (ids.begin(), ids.end(), [&] (int a, int b)
    {
        const auto da = releaseDate (catalogue, a), db = releaseDate (catalogue, b);
        return da != db ? da > db : byName (catalogue, a, b);
    });
    return ids;
}

int indexOf (const std::vector<int>& ids, int id)
{
    return (int) (std::find (ids.begin(), ids.end(), id) - ids.begin());
}

/** Where a listed file lies in a family's content folder: "$morva$/x" is "x" there. */
juce::File installedFile (const juce::File& library, const DemoFile& file)
{
    return library.getChildFile (juce::String (file.name).fromFirstOccurrenceOf ("$/", false, false));
}

bool hasCatalogueContent (const juce::File& onDisk, const DemoFile& file)
{
    if (onDisk.getSize() != file.size)
        return false;
    juce::MemoryBlock bytes;
    onDisk.loadFileAsData (bytes);
    return fixtureCrc32c (bytes.getData(), bytes.getSize()) == file.crc32c;
}

/** A folder for this run on another file system than the program's folders (the machine's memory
    file system), where a content move copies as it does to another drive; removed at exit. Empty
    where the machine has no such file system. */
juce::File otherVolumeFolder (const juce::File& near)
{
    const juce::File memory ("/dev/shm");
    struct stat a {}, b {};
    if (! memory.isDirectory() || ! memory.hasWriteAccess() || ::stat (memory.getFullPathName().toRawUTF8(), &a) != 0
        || ::stat (near.getFullPathName().toRawUTF8(), &b) != 0 || a.st_dev == b.st_dev)
        return {};

    struct RemovedAtExit
    {
        juce::File folder;
        ~RemovedAtExit() { folder.deleteRecursively(); }
    };
    static RemovedAtExit folder { memory.getNonexistentChildFile ("kest-e2e-" + juce::String ((int) ::getpid()), "", false) };
    folder.folder.createDirectory();
    return folder.folder;
}

juce::File morvaLibrary (AppDriver& app)
{
    return app.folder ("home").getChildFile ("Kest/MORVA library");
}

//==============================================================================
// The settings section.
juce::Point<int> settingsButton (AppDriver& app)
{
    const auto main = mainComponent (app);
    return { main.getX() + familyButtonX + familyButtonWidth / 2, main.getBottom() - settingsButtonFromBottom + settingsButtonHeight / 2 };
}

/** The settings pages' left edge: centred in the section, left of its scroll bar. */
int settingsPageX (AppDriver& app)
{
    const auto area = sectionArea (app);
    const int width = juce::jmin (area.getWidth(), settingsPageWidth + 20) - 20;
    return area.getX() + (area.getWidth() - settingsScrollBarWidth) / 2 - width / 2;
}

/** The tops of the settings pages' panels (paths, families, options), found by their darker fill
    in a column just inside the pages' left edge against one just outside it. */
std::vector<int> settingsPanelTops (AppDriver& app, const juce::Image& shot)
{
    const auto area = sectionArea (app);
    const int x = settingsPageX (app);
    std::vector<int> tops;
    bool inside = false;
    for (int y = area.getY(); y < juce::jmin (area.getBottom(), shot.getHeight()); ++y)
    {
        const bool darker = shot.getPixelAt (x - 12, y).getBrightness() - shot.getPixelAt (x + 12, y).getBrightness() > 0.01f;
        if (darker && ! inside)
            tops.push_back (y);
        inside = darker;
    }
    return tops;
}

/** Shows the settings and finds the options page's top; -1 when the pages do not show. They show
    when nothing stands left of them (where a family's cards would be) and three panels do. */
int openSettings (AppDriver& app, const juce::String& step)
{
    app.click (settingsButton (app));
    parkMouse (app);
    int optionsTop = -1;
    const auto area = sectionArea (app);
    const juce::Rectangle<int> leftOfPages (area.getX() + 4, area.getY() + 150, settingsPageX (app) - 16 - area.getX(), area.getHeight() - 160);
    waitForShot (app, step, [&] (const juce::Image& shot)
    {
        const auto tops = settingsPanelTops (app, shot);
        optionsTop = tops.size() == 3 && ink (shot, leftOfPages) == 0 ? tops[2] : -1;
        return optionsTop > 0;
    }, 15000);
    return optionsTop;
}

/** The middle of one of the options page's switches (0 confirmations, 1 notifications, 2 updates). */
juce::Point<int> optionSwitch (AppDriver& app, int optionsTop, int index)
{
    return { settingsPageX (app) + settingsRowX + 60, optionsTop + settingsRowsTop + index * switchPitch + switchHeight / 2 };
}

/** Flips a switch of the options page and waits for its key in settings.json to hold `value`. */
bool setOption (AppDriver& app, int optionsTop, int index, const char* key, bool value)
{
    if (app.settings()[key].isBool() && (bool) app.settings()[key] == value)
        return true;
    app.click (optionSwitch (app, optionsTop, index));
    return AppDriver::waitUntil ([&] { return app.settings()[key].isBool() && (bool) app.settings()[key] == value; }, 10000);
}
} // namespace

//==============================================================================
void Journey::verifyFindsAndRepairsACorruptFile()
{
    ASSERT_TRUE (app->isRunning());
    const DemoCatalogue catalogue (StandinServer::demoFixtures());
    const auto order = alphabetical (catalogue);
    const auto name = shownName (catalogue, driftPads);
    const auto files = catalogue.files (driftPads);
    ASSERT_FALSE (files.empty());

    // The first row of cards starts below the expansions header: where the first card's lighter
    // square begins in its middle column.
    parkMouse (*app);
    const auto cards = app->screenshot ("04-cards");
    {
        const int x = frame + sidebarWidth + contentLeftMargin + cardWidth / 2;
        for (int y = expansionsMenuButton.y + menuButtonSide / 2; y < cards.getHeight() && firstCardTop < 0; ++y)
            if (cards.getPixelAt (x, y).getBrightness() - cards.getPixelAt (x - cardWidth / 2 - 12, y).getBrightness() > 0.04f)
                firstCardTop = y;
    }
    ASSERT_GT (firstCardTop, expansionsMenuButton.y) << "no cards below the expansions header";
    ASSERT_EQ (cardsShown (*app, cards), 10) << "MORVA's cards do not fill the first two rows";

    // Automatic updates off first: with them on, a verification that finds a fault downloads the
    // product again by itself, and there would be no update to offer.
    const int optionsTop = openSettings (*app, "04-settings");
    ASSERT_GT (optionsTop, 0) << "the settings pages did not show";
    ASSERT_TRUE (setOption (*app, optionsTop, 2, "autoupdate", false)) << "the updates switch did not store its state";
    app->screenshot ("04-no-auto-updates");
    app->click (familyButtonArea (3).getCentre());
    ASSERT_TRUE (waitForShot (*app, "04-cards", [&] (const juce::Image& shot) { return cardsShown (*app, shot) == 10; }, 15000))
        << "MORVA's cards did not come back";

    // Verify the intact product from its menu: its card shows the busy ring while its files are
    // read, then the same card as before, and the log names no fault.
    const auto card = cardSlot (*app, indexOf (order, driftPads));
    parkMouse (*app);
    const auto before = app->screenshot ("04-before-verify");
    const auto logBefore = app->log().length();
    openCardMenu (*app, card);
    app->screenshot ("04-card-menu");
    chooseMenuItem (*app, 1);
    parkMouse (*app);
    EXPECT_TRUE (waitForShot (*app, "04-verifying", [&] (const juce::Image& shot) { return changedPixels (before, shot, card) > 2000; }, 10000))
        << "the card showed no verification";
    EXPECT_TRUE (waitForShot (*app, "04-verified", [&] (const juce::Image& shot) { return changedPixels (before, shot, card) < 200; }, 30000))
        << "the card did not come back as it was after the verification";
    EXPECT_FALSE (app->log().substring (logBefore).contains (name + ": "))
        << "the verification of intact files logged a fault:\n" << app->log().substring (logBefore);

    // Corrupt the largest file in its middle as a failing disk does: same size, same date.
    const auto broken = *std::max_element (files.begin(), files.end(), [] (const DemoFile& a, const DemoFile& b) { return a.size < b.size; });
    const auto brokenFile = installedFile (morvaLibrary (*app), broken);
    {
        const auto modified = brokenFile.getLastModificationTime();
        juce::MemoryBlock bytes;
        ASSERT_TRUE (brokenFile.loadFileAsData (bytes));
        for (size_t i = bytes.getSize() / 2; i < bytes.getSize() / 2 + 16 && i < bytes.getSize(); ++i)
            bytes[i] = (char) ~bytes[i];
        juce::FileOutputStream out (brokenFile);
        ASSERT_TRUE (out.openedOk());
        out.setPosition (0);
        out.write (bytes.getData(), bytes.getSize());
        out.flush();
        ASSERT_TRUE (brokenFile.setLastModificationTime (modified));
    }
    ASSERT_FALSE (hasCatalogueContent (brokenFile, broken));

    // Verified again, the log names the broken file and the card offers the update: an accent
    // label narrower than the "DOWNLOAD" of the expansion in development that is not installed.
    const int downloadWidth = labelWidth (before, cardSlot (*app, indexOf (order, Demo::morvaInDevelopment)));
    ASSERT_GT (downloadWidth, 30) << "the expansion in development shows no DOWNLOAD label";
    openCardMenu (*app, card);
    chooseMenuItem (*app, 1);
    parkMouse (*app);
    EXPECT_TRUE (app->waitForLog (name + ": Content mismatch: 1", 30000)) << app->log().getLastCharacters (2000);
    EXPECT_TRUE (app->waitForLog (name + ": Files broken: 1", 5000)) << app->log().getLastCharacters (2000);
    int updateWidth = 0;
    ASSERT_TRUE (waitForShot (*app, "04-update-offered", [&] (const juce::Image& shot)
    {
        updateWidth = labelWidth (shot, card);
        return updateWidth > 0;
    }, 15000)) << "the card does not offer the update";
    EXPECT_LT (updateWidth, downloadWidth - 10) << "the card's label is not UPDATE";
    EXPECT_FALSE (hasCatalogueContent (brokenFile, broken)) << "the file was repaired without being asked";

    // A click on the card repairs it.
    app->click ({ card.getCentreX(), card.getY() + 50 });
    parkMouse (*app);
    EXPECT_TRUE (AppDriver::waitUntil ([&] { return hasCatalogueContent (brokenFile, broken); }, 60000))
        << "the click did not repair " << broken.name << "\n" << app->log().getLastCharacters (2000);
    EXPECT_TRUE (waitForShot (*app, "04-repaired", [&] (const juce::Image& shot) { return labelWidth (shot, card) == 0; }, 15000))
        << "the card still offers the update";
    for (const auto& file : files)
        EXPECT_TRUE (hasCatalogueContent (installedFile (morvaLibrary (*app), file), file)) << file.name;
}

//==============================================================================
void Journey::searchFilterAndSortChangeTheCards()
{
    ASSERT_TRUE (app->isRunning());
    ASSERT_GT (firstCardTop, 0);
    const DemoCatalogue catalogue (StandinServer::demoFixtures());
    const auto byName = alphabetical (catalogue);
    const auto byRelease = newestFirst (catalogue);
    const int headerX = frame + sidebarWidth + contentLeftMargin;
    const juce::Point<int> searchBox (headerX + searchBoxWidth / 2, expansionsMenuButton.y);
    const juce::Point<int> filterButton (headerX + searchBoxWidth + 10 + filterWidth / 2, expansionsMenuButton.y);

    parkMouse (*app);
    const auto all = app->screenshot ("05-all");
    ASSERT_EQ (cardsShown (*app, all), 10);

    // A search keeps the expansions whose names hold the text, whatever its case.
    int basses = 0;
    for (const auto id : byName)
        basses += shownName (catalogue, id).containsIgnoreCase ("basses") ? 1 : 0;
    ASSERT_GT (basses, 1);
    ASSERT_LT (basses, 5);
    // The search box takes the focus on a double click.
    app->doubleClick (searchBox);
    app->type ("bASSes");
    parkMouse (*app);
    EXPECT_TRUE (waitForShot (*app, "05-search", [&] (const juce::Image& shot) { return cardsShown (*app, shot) == basses; }, 10000))
        << "the search does not show the " << basses << " basses";
    app->doubleClick (searchBox);
    app->key ("ctrl+a");
    app->key ("BackSpace");
    parkMouse (*app);
    EXPECT_TRUE (waitForShot (*app, "05-search-cleared", [&] (const juce::Image& shot) { return cardsShown (*app, shot) == 10; }, 10000))
        << "emptying the search did not bring every card back";

    // The filter menu: "Owned", "Installed", "New", "Free", "Not installed", "Outdated", then the sorts.
    const auto chooseFilter = [&] (int item)
    {
        EXPECT_TRUE (app->openMenu (filterButton)) << "no filter menu";
        chooseMenuItem (*app, item);
        parkMouse (*app);
    };
    int free = 0;
    for (const auto id : byName)
        free += catalogue.record (id)["FREE"].get<bool>() ? 1 : 0;
    chooseFilter (4);
    EXPECT_TRUE (waitForShot (*app, "05-free", [&] (const juce::Image& shot) { return cardsShown (*app, shot) == free; }, 10000))
        << "the Free filter does not show the " << free << " free expansions";
    {
        const auto shot = app->screenshot ("05-free");
        for (int i = 0; i < free; ++i)
            EXPECT_GT (ink (shot, cardBadge + cardSlot (*app, i).getPosition()), 30) << "free card " << i << " shows no badge";
    }

    // Everything but the expansion in development is installed.
    chooseFilter (5);
    EXPECT_TRUE (waitForShot (*app, "05-not-installed", [&] (const juce::Image& shot) { return cardsShown (*app, shot) == 1; }, 10000))
        << "the Not installed filter does not show the one expansion left out";
    EXPECT_GT (labelWidth (app->screenshot ("05-not-installed"), cardSlot (*app, 0)), 30) << "the card shown offers no download";

    chooseFilter (1);
    EXPECT_TRUE (waitForShot (*app, "05-owned", [&] (const juce::Image& shot) { return cardsShown (*app, shot) == 10; }, 10000))
        << "the Owned filter does not show every card";

    // Sorted by release date the newest expansion comes first: its picture moves to the first slot.
    const auto alphabeticalShot = app->screenshot ("05-alphabetical");
    const int newest = indexOf (byName, byRelease.front());
    ASSERT_NE (newest, 0);
    chooseFilter (9);
    EXPECT_TRUE (waitForShot (*app, "05-release-date", [&] (const juce::Image& shot)
    {
        return samePicture (alphabeticalShot, iconMiddle (cardSlot (*app, newest)), shot, iconMiddle (cardSlot (*app, 0)));
    }, 10000)) << "the newest expansion is not first under Release Date";
    {
        // Every expansion that shows in both orders shows where its release date puts it.
        const auto shot = app->screenshot ("05-release-date");
        const int visible = cardsShown (*app, alphabeticalShot);
        int compared = 0;
        for (int i = 0; i < visible; ++i)
        {
            const int was = indexOf (byName, byRelease[(size_t) i]);
            if (was >= visible)
                continue;
            EXPECT_TRUE (samePicture (alphabeticalShot, iconMiddle (cardSlot (*app, was)), shot, iconMiddle (cardSlot (*app, i))))
                << shownName (catalogue, byRelease[(size_t) i]) << " is not at " << i << " under Release Date";
            ++compared;
        }
        EXPECT_GT (compared, 3);
    }

    // Back to alphabetical order.
    chooseFilter (7);
    EXPECT_TRUE (waitForShot (*app, "05-sorted-back", [&] (const juce::Image& shot)
    {
        return samePicture (alphabeticalShot, iconMiddle (cardSlot (*app, 0)), shot, iconMiddle (cardSlot (*app, 0)))
               && samePicture (alphabeticalShot, iconMiddle (cardSlot (*app, newest)), shot, iconMiddle (cardSlot (*app, newest)));
    }, 10000)) << "Alphabetical did not restore the order";
}

//==============================================================================
void Journey::uninstallAsksFirst()
{
    ASSERT_TRUE (app->isRunning());
    ASSERT_GT (firstCardTop, 0);
    const DemoCatalogue catalogue (StandinServer::demoFixtures());
    const auto card = cardSlot (*app, indexOf (alphabetical (catalogue), driftPads));
    const auto files = catalogue.files (driftPads);
    const auto library = morvaLibrary (*app);

    parkMouse (*app);
    const auto before = app->screenshot ("06-before");
    ASSERT_EQ (labelWidth (before, card), 0) << "the card is not shown installed";
    openCardMenu (*app, card);
    chooseMenuItem (*app, 2);
    parkMouse (*app);

    // The question covers the window and shows its default button (a button's worth of accent
    // pixels), which Return presses; nothing is deleted while it is open.
    const auto window = app->windowBounds().withZeroOrigin();
    const auto accentPixels = [] (const juce::Image& shot, juce::Rectangle<int> area)
    {
        int count = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                count += isAccent (shot.getPixelAt (x, y)) ? 1 : 0;
        return count;
    };
    ASSERT_TRUE (waitForShot (*app, "06-question", [&] (const juce::Image& shot)
    {
        return changedPixels (before, shot, window) > window.getWidth() * window.getHeight() / 3
               && accentPixels (shot, window.reduced (window.getWidth() / 5, window.getHeight() / 4)) > 3000;
    }, 10000)) << "no question before uninstalling";
    for (const auto& file : files)
        ASSERT_TRUE (installedFile (library, file).existsAsFile()) << "deleted before the answer: " << file.name;

    // Its last button, "Uninstall", answers Return.
    app->key ("Return");
    EXPECT_TRUE (AppDriver::waitUntil ([&]
    {
        for (const auto& file : files)
            if (installedFile (library, file).exists())
                return false;
        return true;
    }, 30000)) << "the files are still there:\n" << listing (library.getChildFile ("Presets/" + shownName (catalogue, driftPads)));
    EXPECT_TRUE (app->waitForLog ("Deleting product: " + shownName (catalogue, driftPads), 5000));
    EXPECT_TRUE (waitForShot (*app, "06-uninstalled", [&] (const juce::Image& shot) { return labelWidth (shot, card) > 30; }, 15000))
        << "the card does not offer its download";

    // The other expansions stay.
    for (const auto id : morvaExpansions (catalogue))
    {
        if (id == driftPads || id == Demo::morvaInDevelopment)
            continue;
        for (const auto& file : catalogue.files (id))
            EXPECT_TRUE (installedFile (library, file).existsAsFile()) << file.name;
    }
}

//==============================================================================
void Journey::settingsSwitchAndMoveAContentFolder()
{
    ASSERT_TRUE (app->isRunning());
    const DemoCatalogue catalogue (StandinServer::demoFixtures());
    const auto oldLibrary = morvaLibrary (*app);
    std::vector<DemoFile> expected;
    for (const auto id : morvaExpansions (catalogue))
        if (id != driftPads && id != Demo::morvaInDevelopment)
            for (auto& file : catalogue.files (id))
                expected.push_back (file);

    const int optionsTop = openSettings (*app, "07-settings");
    ASSERT_GT (optionsTop, 0) << "the settings pages did not show";

    // Confirmations off: saved at once. Automatic updates (off since step 4) back on.
    EXPECT_TRUE (app->settings()["confirmDestructive"].isVoid() || (bool) app->settings()["confirmDestructive"]);
    EXPECT_TRUE (setOption (*app, optionsTop, 0, "confirmDestructive", false)) << "the confirmations switch did not store its state";
    EXPECT_TRUE (setOption (*app, optionsTop, 2, "autoupdate", true)) << "the updates switch did not store its state";
    app->screenshot ("07-switched");

    // MORVA's row (the fourth family) on the families page: Move with Ctrl held asks for a folder
    // and moves the content there.
    const auto tops = settingsPanelTops (*app, app->screenshot ("07-switched"));
    ASSERT_GE (tops.size(), 3u);
    const juce::Point<int> move (settingsPageX (*app) + juce::jmin (sectionArea (*app).getWidth(), settingsPageWidth + 20) - 20 - settingsRowX - folderButtonWidth / 2,
                                 tops[1] + settingsRowsTop + 3 * familyRowPitch + folderButtonTop + folderButtonHeight / 2);
    // Its folder text is the folder's path, not a complaint in red: the content is there.
    const juce::Rectangle<int> morvaPath (settingsPageX (*app) + settingsRowX, move.y, 400, 17);
    EXPECT_FALSE (findPixels (app->screenshot ("07-switched"), morvaPath, [] (juce::Colour c) { return c.getRed() > 140 && c.getGreen() < 60 && c.getBlue() < 60; }).has_value())
        << "MORVA's folder is shown as unusable";
    // The content goes to another volume where the machine has one: copied there, it takes long
    // enough for the move's notice to show. Within one volume a move is a few renames, done before
    // any notice could show.
    const auto otherVolume = otherVolumeFolder (app->folder ("home"));
    const auto elsewhere = (otherVolume != juce::File() ? otherVolume : app->folder ("home")).getChildFile ("Elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory());
    app->clickWith ("ctrl", move);

    // The folder chooser: the folder's full path typed into its file name box, then its Open
    // button (bottom right).
    XScreen screen;
    std::optional<XScreen::Window> chooser;
    ASSERT_TRUE (AppDriver::waitUntil ([&] { return (chooser = screen.findWindow ("Move library folder for MORVA")).has_value(); }, 15000))
        << "no folder chooser titled for moving MORVA's folder";
    // Clicked once it shows its controls: painted, and the same in two looks in a row.
    juce::Image chooserBefore;
    ASSERT_TRUE (AppDriver::waitUntil ([&]
    {
        const auto now = screen.grab (chooser->bounds);
        const bool still = now.isValid() && chooserBefore.isValid() && changedPixels (chooserBefore, now, now.getBounds()) == 0
                           && ink (now, now.getBounds().removeFromBottom (90)) > 200;
        chooserBefore = now;
        return still;
    }, 15000)) << "the folder chooser shows no controls";
    const auto offset = chooser->bounds.getPosition() - app->windowBounds().getPosition();
    const auto size = chooser->bounds;
    app->screenshot ("07-chooser");
    app->click (offset + juce::Point<int> (size.getWidth() / 2, size.getHeight() - 62));
    app->key ("ctrl+a");
    app->type (elsewhere.getFullPathName());
    app->screenshot ("07-chooser-typed");
    const auto beforeMove = app->screenshot ("07-before-move");

    // The move's notice shows while the content moves: like every dialog it dims and blurs the
    // window behind it, the sidebar's family names too (which the chooser never covers). It may
    // show for a moment only, so a watcher looks at those names as fast as the screen can be read.
    const juce::Rectangle<int> familyNames (frame, mainComponent (*app).getY() + firstFamilyY, sidebarWidth, 4 * familyPitch);
    const auto newLibrary = elsewhere.getChildFile ("MORVA library");
    std::atomic<bool> noticeSeen { false }, watching { true };
    juce::Image notice;
    std::thread watcher ([&, window = app->windowBounds()]
    {
        XScreen own;
        const auto names = familyNames + window.getPosition();
        const auto reference = own.grab (names);
        while (watching && ! noticeSeen)
        {
            if (const auto now = own.grab (names); now.isValid() && changedPixels (reference, now, now.getBounds()) > names.getWidth() * names.getHeight() / 2)
            {
                notice = own.grab (window);
                noticeSeen = true;
            }
        }
    });
    app->click (offset + juce::Point<int> (size.getWidth() - 36, size.getHeight() - 23));
    AppDriver::waitUntil ([&] { return ! oldLibrary.exists() && noticeSeen; }, 30000);
    watching = false;
    watcher.join();
    if (notice.isValid())
        save (notice, "07-move-notice");
    if (otherVolume != juce::File())
    {
        EXPECT_TRUE (noticeSeen) << "no move notice";
    }
    EXPECT_TRUE (waitForShot (*app, "07-moved", [&] (const juce::Image& shot) { return changedPixels (beforeMove, shot, familyNames) < 50; }, 15000))
        << "the move notice stays";

    // Every file in the new folder, nothing left in the old one, and the family's settings name the new folder.
    EXPECT_TRUE (AppDriver::waitUntil ([&]
    {
        for (const auto& file : expected)
            if (! hasCatalogueContent (installedFile (newLibrary, file), file))
                return false;
        return true;
    }, 30000)) << "not every file arrived in " << newLibrary.getFullPathName() << "\n" << listing (elsewhere).getLastCharacters (2000);
    EXPECT_FALSE (oldLibrary.exists() && ! oldLibrary.findChildFiles (juce::File::findFilesAndDirectories, true).isEmpty())
        << "left behind:\n" << listing (oldLibrary);
    const auto familySettings = juce::JSON::parse (app->folder ("shared").getChildFile ("Kest/morva/settings.json"));
    EXPECT_TRUE (familySettings["library_folder"].toString().startsWith (newLibrary.getFullPathName()))
        << "the family's folder setting: " << familySettings["library_folder"].toString();
    app->screenshot ("07-moved");

    // The products verified in their new place: back in MORVA, once the queue is empty again,
    // only the two expansions that are not installed offer their download.
    const juce::Rectangle<int> queueButton (frame + familyButtonX, app->windowBounds().getHeight() - queueFromBottom, familyButtonWidth, queueHeight);
    EXPECT_TRUE (waitForShot (*app, "07-queue-empty", [&] (const juce::Image& shot) { return changedPixels (beforeMove, shot, queueButton) < 25; }, 60000))
        << "the queue did not empty after the move";
    app->click (familyButtonArea (3).getCentre());
    parkMouse (*app);
    const auto order = alphabetical (catalogue);
    EXPECT_TRUE (waitForShot (*app, "07-morva", [&] (const juce::Image& shot)
    {
        const int shown = cardsShown (*app, shot);
        for (int i = 0; i < shown; ++i)
        {
            const bool offersDownload = order[(size_t) i] == driftPads || order[(size_t) i] == Demo::morvaInDevelopment;
            if ((labelWidth (shot, cardSlot (*app, i)) > 0) != offersDownload)
                return false;
        }
        return shown == 10;
    }, 20000)) << "the cards of MORVA do not show what is installed after the move";
}
