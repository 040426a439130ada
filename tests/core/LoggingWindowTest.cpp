/*
 * Tests the window the logger hands out through getWindow. It covers which entries the window
 * lists at the saved display level, how rows are painted and wrapped, Clear, saving the support
 * report to a desktop folder, and a JSON state file that keeps position and level between windows.
 * KEST_APPDATA_DIR and KEST_DESKTOP_DIR point the state file and the desktop into each test's
 * scratch folder. The window refreshes asynchronously on the message thread, so most tests pump
 * the message loop until the list changes. A hidden window takes no entries and catches up once
 * shown. State is read as the window is made and written as the logger is deleted, if the window
 * was ever shown.
 */
#include <gtest/gtest.h>

#include "modules/core/LoggingWindow.h"
#include "tests/support/CountingTypeface.h"
#include "tests/support/ScratchFolder.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstring>
#include <thread>

using Kest::Logging;
using Kest::LoggingWindow;
using Kest::Test::ScopedEnvironment;
using Kest::Test::ScratchFolder;

namespace
{
// Up to 500 rounds of 10 ms each; the caller's expectations report whatever did not arrive.
void pumpMessagesUntil (const std::function<bool()>& done)
{
    for (int i = 0; i < 500 && ! done(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}

juce::StringArray textsOf (const juce::Array<Logging::Entry>& entries)
{
    juce::StringArray texts;
    for (auto& e : entries)
        texts.add (e.text);
    return texts;
}

/** Whole seconds since 1970, the logger's clock. */
juce::int64 nowInSeconds()
{
    using namespace std::chrono;
    // Truncated to whole seconds, matching entry times, so the Clear test can tell when the second
    // has turned.
    return (juce::int64) duration_cast<seconds> (system_clock::now().time_since_epoch()).count();
}

/** Returns once the logger's clock has moved past `second`. */
void waitForSecondAfter (juce::int64 second)
{
    while (nowInSeconds() <= second)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
}

class LoggingWindowTest : public ::testing::Test
{
protected:
    void SetUp() override { Logging::deleteInstance(); }
    void TearDown() override { Logging::deleteInstance(); }

    Logging& logger() { return *Logging::getInstance(); }
    // Default options. The first call makes the window, and later calls return the same one.
    LoggingWindow& window() { return *logger().getWindow ({}); }

    /** The window, shown: a hidden window lists nothing. */
    LoggingWindow& shownWindow()
    {
        auto& w = window();
        w.setVisible (true);
        return w;
    }

    void writeState (const juce::String& json)
    {
        // Makes the folder the state file lives in. A failed ASSERT here leaves only this helper,
        // not the calling test.
        stateFile.getParentDirectory().createDirectory();
        ASSERT_TRUE (stateFile.replaceWithText (json));
    }

    ScratchFolder scratch;
    // Members are initialised in declaration order, so both variables are set before getStateFile
    // runs below and the state file lands in the scratch folder.
    ScopedEnvironment appData { "KEST_APPDATA_DIR", (scratch / "appdata").getFullPathName() };
    ScopedEnvironment desktop { "KEST_DESKTOP_DIR", (scratch / "desktop").getFullPathName() };
    juce::File stateFile = LoggingWindow::getStateFile();
};
} // namespace

TEST_F (LoggingWindowTest, StateFileIsNamedAfterTheExecutable)
{
    // The expected name assumes this test binary's name, placed under a "Kest" folder in the
    // application data folder.
    EXPECT_EQ (stateFile, (scratch / "appdata").getChildFile ("Kest/logging_window_test_core.json"));
}

TEST_F (LoggingWindowTest, ListsEntriesAtOrAboveTheSavedLevel)
{
    struct Case { const char* state; int displayLevel; juce::StringArray listed; };
    // "/log_level" is a literal member name. A malformed file or a value out of range leaves level
    // 0. The text "4" is read as 4. Level 5 lists nothing, since no message here is above 4.
    const Case cases[] = {
        { nullptr, 0, { "debug", "log", "info", "warn", "error" } },
        { "{ \"/log_level\": 3 }", 3, { "warn", "error" } },
        { "{ \"/log_level\": 5 }", 5, {} },
        { "{ \"/log_level\": 3", 0, { "debug", "log", "info", "warn", "error" } }, // malformed
        { "{ \"/log_level\": 1e300 }", 0, { "debug", "log", "info", "warn", "error" } }, // out of range
        { "{ \"/log_level\": \"4\" }", 4, { "error" } },
    };
    for (auto& c : cases)
    {
        // A fresh logger per case, so the window and its state are read anew.
        Logging::deleteInstance();
        stateFile.deleteFile();
        if (c.state != nullptr)
            writeState (c.state);

        const char* texts[] = { "debug", "log", "info", "warn", "error" };
        for (int level = 0; level < 5; ++level)
            Logging::logMessage (texts[level], level);

        EXPECT_EQ (textsOf (shownWindow().getVisibleEntries()), c.listed) << (c.state ? c.state : "no file");
        EXPECT_EQ (logger().displayLevel, c.displayLevel);
        EXPECT_EQ (window().getContent().getNumRows(), c.listed.size());
        EXPECT_EQ (logger().getEntries().size(), 5) << "the level filters the window only";
    }
}

TEST_F (LoggingWindowTest, RowsAreHighlightedPerLevel)
{
    // The expected pixel values per level: highlight at the row's left edge, and text colour
    // somewhere to the right; level 1 expects no highlight at all.
    const juce::uint32 highlights[] = { 0xffebfd5a, 0x00000000, 0xff43a047, 0xffecbf54, 0xfffc5454 };
    const juce::uint32 textColours[] = { 0xff000000, 0xffffffff, 0xffffffff, 0xff000000, 0xff000000 };
    for (int level = 0; level < 5; ++level)
        Logging::logMessage ("MMMM IIII level " + juce::String (level), level);

    auto& content = shownWindow().getContent();
    ASSERT_EQ (content.getNumRows(), 5);
    for (int row = 0; row < 5; ++row)
    {
        const int width = 600, height = 22;
        juce::Image image (juce::Image::ARGB, width, height, true);
        {
            juce::Graphics g (image);
            // Paints one row into a transparent image, so unpainted pixels read as alpha 0.
            content.paintListBoxItem (row, g, width, height, false);
        }

        // A pixel at x 2, half-way down, falls inside the highlight.
        EXPECT_EQ (image.getPixelAt (2, height / 2).getARGB(), highlights[row]) << "row " << row;
        EXPECT_EQ (image.getPixelAt (2, 0).getAlpha(), 0) << "the highlight leaves the row's top edge free";

        bool textDrawn = false;
        // Looks right of x 4 for any pixel in exactly the text colour.
        for (int x = 4; x < width && ! textDrawn; ++x)
            for (int y = 0; y < height && ! textDrawn; ++y)
                textDrawn = image.getPixelAt (x, y).getARGB() == textColours[row];
        EXPECT_TRUE (textDrawn) << "row " << row;

        // Each message fits on one row here, so the row's name is the entry's whole row text.
        EXPECT_EQ (content.getNameForRow (row), LoggingWindow::getRowText (window().getVisibleEntries()[row]));
        EXPECT_TRUE (content.getNameForRow (row).endsWith (" - MMMM IIII level " + juce::String (row)));
    }
    // A row past the end has an empty name.
    EXPECT_EQ (content.getNameForRow (5), "");
}

TEST_F (LoggingWindowTest, NewEntriesAppearAfterTheUpdateAndTheListFollowsThem)
{
    auto& w = shownWindow();
    for (int i = 0; i < 200; ++i)
        Logging::logMessage ("line " + juce::String (i), Kest::LogLevel::info);
    // Logging does not touch the window directly; the list changes only after the message loop has
    // run.
    EXPECT_EQ (w.getVisibleEntries().size(), 0) << "the window refreshes asynchronously";

    // A line from another thread reaches the window through the same update.
    std::thread ([] { Logging::logMessage ("from a worker", Kest::LogLevel::warn); }).join();
    pumpMessagesUntil ([&w] { return w.getVisibleEntries().size() == 201; });
    ASSERT_EQ (w.getVisibleEntries().size(), 201);
    EXPECT_EQ (w.getVisibleEntries().getLast().text, "from a worker");

    auto& list = w.getContent().list;
    auto* viewport = list.getViewport();
    ASSERT_GT (list.getHeight(), 0);
    // Scrolled to the top, a new line must still bring the view down to the last row.
    viewport->setViewPosition (0, 0); // the user scrolled up
    Logging::logMessage ("newest", Kest::LogLevel::info);
    pumpMessagesUntil ([&w] { return w.getVisibleEntries().size() == 202; });
    EXPECT_EQ (viewport->getViewPositionY() + viewport->getViewHeight(), viewport->getViewedComponent()->getHeight())
        << "scrolled to the newest row";
}

TEST_F (LoggingWindowTest, ClearHidesWhatWasLoggedSoFarButKeepsNewEntries)
{
    auto& w = shownWindow();
    Logging::logMessage ("old", Kest::LogLevel::info);
    // Makes sure "old" falls in an earlier second than the click, since Clear hides only entries
    // from seconds before it.
    waitForSecondAfter (logger().getEntries().getLast().time);

    auto& content = w.getContent();
    // triggerClick posts the click, so the loop is pumped before looking.
    content.clearButton.triggerClick();
    pumpMessagesUntil ([&w] { return w.getVisibleEntries().isEmpty(); });
    EXPECT_TRUE (w.getVisibleEntries().isEmpty());

    Logging::logMessage ("new", Kest::LogLevel::info);
    pumpMessagesUntil ([&w] { return ! w.getVisibleEntries().isEmpty(); });
    EXPECT_EQ (textsOf (w.getVisibleEntries()), juce::StringArray { "new" });
    EXPECT_TRUE (logger().getSupportInfo().contains (" - old")) << "Clear only hides entries";

    // An entry logged in the same second as the click stays listed. The click runs at once here;
    // should the clock cross into the next second in between, try again.
    bool sameSecond = false;
    for (int attempt = 0; attempt < 5 && ! sameSecond; ++attempt)
    {
        Logging::logMessage ("same second", Kest::LogLevel::info);
        const auto logged = logger().getEntries().getLast().time;
        // Calling onClick directly runs Clear at once, without the message loop.
        content.clearButton.onClick();
        // If the clock turned between logging and clicking, this attempt proves nothing and is
        // repeated, up to five times.
        sameSecond = nowInSeconds() == logged;
        if (sameSecond)
        {
            EXPECT_EQ (w.getVisibleEntries().getLast().text, "same second");
            EXPECT_FALSE (textsOf (w.getVisibleEntries()).contains ("old"));
        }
    }
    EXPECT_TRUE (sameSecond);
}

TEST_F (LoggingWindowTest, SaveToDesktopWritesTheSupportReport)
{
    Logging::logMessage ("first line", Kest::LogLevel::info);
    Logging::logMessage ("second line", Kest::LogLevel::error);
    const auto desktopFolder = scratch / "desktop";
    desktopFolder.createDirectory();

    struct Case { const char* title; const char* fileName; };
    // Without a title the default name is used. A title ending in " logging window" gives that
    // beginning plus " Support Info". Any other title is used as it stands, plus ".txt".
    const Case cases[] = {
        { nullptr, "Kest Support Info.txt" },
        { "Kest Zubit logging window", "Kest Zubit Support Info.txt" },
        { "Diagnostics", "Diagnostics.txt" },
    };
    for (auto& c : cases)
    {
        auto& w = window();
        if (c.title != nullptr)
            w.setName (c.title);
        const auto target = desktopFolder.getChildFile (c.fileName);
        // A report already there must be replaced, not kept beside.
        ASSERT_TRUE (target.replaceWithText ("an older report\n"));

        w.getContent().saveButton.triggerClick();
        // The save runs after the click's message, so wait until the old text is gone.
        pumpMessagesUntil ([&target] { return ! target.loadFileAsString().startsWith ("an older"); });

        const auto text = target.loadFileAsString();
        EXPECT_FALSE (text.contains ("an older report")) << c.fileName;
        EXPECT_TRUE (text.contains (Logging::formatLogLine (logger().getEntries()[0]) + "\r\n")) << c.fileName;
        EXPECT_TRUE (text.contains (Logging::formatLogLine (logger().getEntries()[1]) + "\r\n")) << c.fileName;
        // Once every CR LF pair is removed, no lone CR or LF may remain.
        EXPECT_FALSE (text.replace ("\r\n", "").containsAnyOf ("\r\n")) << "every line ends with CR LF";
        EXPECT_TRUE (text.startsWith (logger().getSystemInfo().upToFirstOccurrenceOf ("\n", false, false)));
        // Each case adds exactly its own report file, so the count equals the cases done.
        EXPECT_EQ (desktopFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories),
                   (int) (&c - cases) + 1) << "no temporary file is left";
    }
}

TEST_F (LoggingWindowTest, SaveToDesktopMakesAMissingDesktopAndTellsWhereTheFileWent)
{
    const auto home = scratch / "home";
    ASSERT_TRUE (home.createDirectory());
    ScopedEnvironment homeVariable ("HOME", home.getFullPathName());
    ScopedEnvironment configVariable ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName());
    // An empty override lets the desktop come from HOME and the desktop settings instead.
    ScopedEnvironment noOverride ("KEST_DESKTOP_DIR", "");
    auto& w = window();
    w.setName ("Kest Zubit logging window");

    // No desktop yet: it is made in the home folder.
    EXPECT_TRUE (w.saveSupportInfo());
    const auto made = home.getChildFile ("Desktop/Kest Zubit Support Info.txt");
    EXPECT_TRUE (made.existsAsFile());
    EXPECT_TRUE (logger().getEntries().getLast().text.endsWith (made.getFullPathName())) << logger().getEntries().getLast().text;

    // A desktop the settings place where it cannot be made: the home folder takes the file.
    ASSERT_TRUE (home.getChildFile (".config").createDirectory());
    // The settings name a desktop that cannot be made, so the file goes to the home folder itself.
    ASSERT_TRUE (home.getChildFile (".config/user-dirs.dirs").replaceWithText ("XDG_DESKTOP_DIR=\"/nowhere/Desktop\"\n"));
    EXPECT_TRUE (w.saveSupportInfo());
    const auto inHome = home.getChildFile ("Kest Zubit Support Info.txt");
    EXPECT_TRUE (inHome.existsAsFile());
    EXPECT_TRUE (logger().getEntries().getLast().text.endsWith (inHome.getFullPathName()));

    // Nowhere to write: said as an error.
    ScopedEnvironment noHome ("HOME", (scratch / "no such home").getFullPathName());
    EXPECT_FALSE (w.saveSupportInfo());
    EXPECT_EQ (logger().getEntries().getLast().level, (int) Kest::LogLevel::error);
}

TEST_F (LoggingWindowTest, AMessageWiderThanTheListIsShownWholeOnFurtherRows)
{
    // A desktop deep enough that the line telling where the report went is wider than the list.
    const auto deepDesktop = scratch / (juce::String::repeatedString ("a folder with a long name/", 4) + "Desktop");
    ScopedEnvironment desktopVariable ("KEST_DESKTOP_DIR", deepDesktop.getFullPathName());
    auto& w = shownWindow();
    w.setName ("Kest Zubit logging window");
    auto& content = w.getContent();
    const auto font = juce::Font(); // the options' default font

    // The rows a message takes: the last rows of the list whose texts make up its text.
    const auto rowsOfLast = [&]
    {
        const auto whole = LoggingWindow::getRowText (w.getVisibleEntries().getLast());
        juce::StringArray rows;
        juce::String joined;
        for (int row = content.getNumRows(); --row >= 0 && joined.length() < whole.length();)
        {
            rows.insert (0, content.getNameForRow (row));
            joined = rows.joinIntoString ("");
        }
        EXPECT_EQ (joined, whole) << "the message is shown whole";
        return rows;
    };

    content.saveButton.triggerClick();
    pumpMessagesUntil ([&w] { return ! w.getVisibleEntries().isEmpty() && w.getVisibleEntries().getLast().text.startsWith ("Support information"); });
    // The logged line ends with the report's path, so it is the long message whose rows are
    // measured.
    ASSERT_TRUE (w.getVisibleEntries().getLast().text.endsWith (w.getSupportInfoFile().getFullPathName()));

    const auto rows = rowsOfLast();
    EXPECT_GT (rows.size(), 1);
    const auto whole = rows.joinIntoString ("");
    // Continuation rows are indented by the width of the text up to and including " - ".
    const auto indent = font.getStringWidthFloat (whole.upToFirstOccurrenceOf (" - ", true, false));
    const auto room = (float) content.list.getVisibleRowWidth() - 8.0f; // the text's room in a row
    for (int i = 0; i < rows.size(); ++i)
        EXPECT_LE (font.getStringWidthFloat (rows[i].trimEnd()) + (i == 0 ? 0.0f : indent), room) << "row " << i << ": " << rows[i];
    for (int i = 0; i + 1 < rows.size(); ++i)
        EXPECT_TRUE (rows[i].endsWithChar (' ')) << "lines break after a blank: " << rows[i];

    // Earlier messages keep their rows as more arrive; a wider window takes the message on one row.
    Logging::logMessage ("after it", Kest::LogLevel::info);
    pumpMessagesUntil ([&w] { return w.getVisibleEntries().getLast().text == "after it"; });
    EXPECT_EQ (content.getNameForRow (content.getNumRows() - 1).substring (11), "after it");
    // The long message's last row is now one above the newest row: its layout did not change.
    EXPECT_EQ (content.getNameForRow (content.getNumRows() - 2), rows[rows.size() - 1]);

    w.setSize (2000, 800);
    // Twice the room is expected to fit every message on one row.
    EXPECT_EQ (content.getNumRows(), w.getVisibleEntries().size()) << "one row per message";
    EXPECT_EQ (content.getNameForRow (content.getNumRows() - 2), whole);
}

TEST_F (LoggingWindowTest, RestoresTheSavedPositionInsideTheDisplays)
{
    const auto* primary = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (primary, nullptr);
    // The in-range cases need a primary display large enough to hold them whole.
    ASSERT_TRUE (primary->userArea.contains (juce::Rectangle<int> (10, 20, 900, 900)));
    // Expected when the saved position lies off every display: 600 by 800, placed 100 in from the
    // user area's corner.
    const auto fallback = juce::Rectangle<int> (primary->userArea.getX() + 100, primary->userArea.getY() + 100, 600, 800);

    struct Case { const char* windowPos; juce::Rectangle<int> bounds; };
    // A leading "fs" and any whitespace between numbers are accepted. A width under 200, fewer
    // than four numbers, a non-number or a number past the int range all give 100, 100, 600 by
    // 800. A position off the displays gives the fallback.
    const Case cases[] = {
        { "\"fs 10 20 900 700\"", { 10, 20, 900, 700 } },
        { "\"10\\t20\\n 300  300\"", { 10, 20, 300, 300 } },
        { "\"10 20 199 700\"", { 100, 100, 600, 800 } },
        { "\"10 20 900\"", { 100, 100, 600, 800 } },
        { "\"10 20 x 700\"", { 100, 100, 600, 800 } },
        { "\"50000 50000 300 300\"", fallback },
        { "\"-2147483648 -2147483648 300 300\"", fallback },
        { "\"10 20 300 4294967796\"", { 100, 100, 600, 800 } }, // not 500: a number past the range is none
        { "null", { 100, 100, 600, 800 } },
    };
    for (auto& c : cases)
    {
        Logging::deleteInstance();
        // "/window_pos" is a literal member name, not a pointer.
        writeState (juce::String ("{ \"/window_pos\": ") + c.windowPos + " }");
        EXPECT_EQ (window().getBounds(), c.bounds) << c.windowPos;
        // Made hidden and not full screen, whatever the text said.
        EXPECT_FALSE (window().isVisible());
        EXPECT_FALSE (window().isFullScreen());
    }
}

TEST_F (LoggingWindowTest, StateFileKeepsThePositionAndLevelAcrossWindows)
{
    const juce::String original = "{ \"/window_pos\": \"60 70 400 300\", \"/log_level\": 3, \"other\": [1, 2] }";
    writeState (original);

    window();
    // The window was made but never shown, so deleting the logger must leave the file byte for
    // byte.
    Logging::deleteInstance();
    EXPECT_EQ (stateFile.loadFileAsString(), original) << "a window never shown leaves the file alone";

    auto& first = window();
    EXPECT_EQ (first.getBounds(), juce::Rectangle<int> (60, 70, 400, 300));
    first.setVisible (true);
    first.setBounds (30, 40, 320, 310);
    // Shown and moved, so deleting the logger writes the new bounds while keeping the level and
    // the unrelated member.
    Logging::deleteInstance();

    const auto text = stateFile.loadFileAsString();
    EXPECT_FALSE (text.replace ("\r\n", "").containsAnyOf ("\r\n")) << "every line ends with CR LF";
    const auto saved = juce::JSON::parse (text);
    EXPECT_EQ (saved.getProperty ("/window_pos", {}).toString(), "30 40 320 310");
    EXPECT_EQ ((int) saved.getProperty ("/log_level", {}), 3);
    EXPECT_EQ (juce::JSON::toString (saved.getProperty ("other", {}), true), "[1, 2]");

    Logging::logMessage ("info line", Kest::LogLevel::info);
    Logging::logMessage ("warn line", Kest::LogLevel::warn);
    auto& second = window();
    EXPECT_EQ (second.getBounds(), juce::Rectangle<int> (30, 40, 320, 310));
    // The level saved earlier is read back by the next window.
    EXPECT_EQ (logger().displayLevel, 3);
    second.setVisible (true);
    // Level 3 hides the info line.
    EXPECT_EQ (textsOf (second.getVisibleEntries()), juce::StringArray { "warn line" });
}

TEST_F (LoggingWindowTest, StateIsWrittenEvenWhenTheFileWasMissingOrMalformed)
{
    for (const char* state : { (const char*) nullptr, "not json" })
    {
        Logging::deleteInstance();
        stateFile.deleteFile();
        if (state != nullptr)
            writeState (state);
        window().setVisible (true);
        window().setBounds (15, 25, 500, 400);
        Logging::deleteInstance();
        // A missing or unparsable file is replaced by one holding the new position.
        EXPECT_EQ (juce::JSON::parse (stateFile).getProperty ("/window_pos", {}).toString(), "15 25 500 400")
            << (state ? state : "no file");
    }
}

// The window's state is saved as the logger closes, and a save that fails says so in the run's
// log file, naming the file and the cause.
TEST_F (LoggingWindowTest, AStateThatCannotBeSavedIsNamedInTheLogFile)
{
    // As root as for anybody, nothing can be made below a file.
    const auto blocker = stateFile.getParentDirectory();
    // Makes the folder above the state file's own folder; that folder is then made a plain file,
    // so the state file cannot be created below it.
    ASSERT_TRUE (blocker.getParentDirectory().createDirectory());
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));
    const auto logFolder = scratch / "logs";
    logger().setLogFolder (logFolder);

    window().setVisible (true);
    window().setBounds (15, 25, 500, 400);
    Logging::deleteInstance();

    const auto logs = logFolder.findChildFiles (juce::File::findFiles, false, "*.txt");
    ASSERT_EQ (logs.size(), 1);
    const auto text = logs[0].loadFileAsString();
    // The cause is the C library's text for ENOTDIR, as a path component that is not a folder
    // gives.
    const auto cause = juce::String::fromUTF8 (std::strerror (ENOTDIR));
    EXPECT_TRUE (text.contains (": ERR  - Could not save " + stateFile.getFullPathName() + ": " + cause + "\r\n")) << text;
    // The failed save leaves the blocking file untouched.
    EXPECT_EQ (blocker.loadFileAsString(), "not a folder");
}

// The window is made hidden at start and stays so for most runs: it costs nothing per logged line
// then. Once shown it lists every line, those logged while it was hidden too.
TEST_F (LoggingWindowTest, CloseHidesTheWindowWhichListsWhatItMissedOnceShownAgain)
{
    juce::ReferenceCountedObjectPtr<Kest::Test::CountingTypeface> counter;
    // counter is filled by fontOver; its measured count shows how much text the window measures
    // with this font.
    const auto font = Kest::Test::CountingTypeface::fontOver (juce::Font(), counter);
    // Scale 1, rows 30 high, the counting font and no look-and-feel factory.
    auto* w = logger().getWindow ({ 1.0f, 30, font, {} });
    EXPECT_EQ (w->getName(), "Kest logging window");
    EXPECT_EQ (w->getContent().list.getRowHeight(), 30);

    w->setVisible (true);
    EXPECT_TRUE (w->isVisible());
    Logging::logMessage ("while shown", Kest::LogLevel::info);
    pumpMessagesUntil ([w] { return w->getContent().getNumRows() == 1; });
    EXPECT_EQ (textsOf (w->getVisibleEntries()), juce::StringArray { "while shown" });

    w->closeButtonPressed();
    EXPECT_FALSE (w->isVisible());
    // Options given to a later call are ignored.
    EXPECT_EQ (logger().getWindow ({ 2.0f, 10, juce::Font(), {} }), w) << "later calls return the same window";
    EXPECT_EQ (w->getContent().list.getRowHeight(), 30) << "and ignore their options";

    // Lines logged while hidden, long ones among them: the logger's update for them runs (it comes
    // before the listeners hear the last line) and the window measures nothing.
    struct LastHeard : Logging::Listener
    {
        void newLogEntry (const Logging::Entry& entry) override { text = entry.text; }
        juce::String text;
    } heard;
    logger().addListener (&heard);
    juce::StringArray expected { "while shown" };
    for (int i = 0; i < 40; ++i)
    {
        // Line i holds i × 100 words, so later lines run to thousands of characters.
        expected.add ("while hidden " + juce::String (i) + " " + juce::String::repeatedString ("word ", i * 100));
        Logging::logMessage (expected[expected.size() - 1], Kest::LogLevel::info);
    }
    // Reset after logging, so only what the update measures is counted.
    counter->measured = 0;
    pumpMessagesUntil ([&heard, &expected] { return heard.text == expected[expected.size() - 1]; });
    ASSERT_EQ (heard.text, expected[expected.size() - 1]);
    EXPECT_EQ (counter->measured.load(), 0) << "nothing laid out";
    EXPECT_EQ (textsOf (w->getVisibleEntries()), juce::StringArray { "while shown" }) << "nothing taken";
    EXPECT_EQ (w->getContent().getNumRows(), 1);

    w->setVisible (true);
    // Showing the window catches up at once, without pumping the loop.
    EXPECT_EQ (textsOf (w->getVisibleEntries()), expected) << "shown: everything, at once";
    EXPECT_GT (w->getContent().getNumRows(), expected.size()) << "the long lines take several rows";
    // The last row holds the tail of the last message.
    EXPECT_TRUE (LoggingWindow::getRowText (w->getVisibleEntries().getLast())
                     .endsWith (w->getContent().getNameForRow (w->getContent().getNumRows() - 1)));
    logger().removeListener (&heard);
}

// A message of any length (a server's text may be long) is laid out in rows in time linear in
// its length: each glyph is measured a few times at most, where measuring the rest of the
// message for every row measured hundreds of millions of characters for 200,000.
TEST_F (LoggingWindowTest, AMessageOfAnyLengthIsLaidOutWholeInTimeLinearInItsLength)
{
    juce::ReferenceCountedObjectPtr<Kest::Test::CountingTypeface> counter;
    const auto countingFont = Kest::Test::CountingTypeface::fontOver (juce::Font(), counter);
    const auto font = juce::Font(); // measures as the window's font does
    auto* w = logger().getWindow ({ 1.0f, 22, countingFont, {} });
    w->setVisible (true);
    auto& content = w->getContent();

    // 3,000 copies of the code point the case name calls marks without width.
    const auto marks = juce::String::repeatedString (juce::String::charToString ((juce::juce_wchar) 0x301), 3000);
    struct Case
    {
        const char* name;
        juce::String message;
    };
    const Case cases[] = {
        { "20,000 characters of words", juce::String::repeatedString ("a few words of a message ", 800) },
        { "over 200,000 characters: words, a run without blanks, marks without width",
          juce::String::repeatedString ("words ", 10000) + juce::String::repeatedString ("x", 60000) + marks
              + juce::String::repeatedString ("M i ", 21750) + marks },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int firstRow = content.getNumRows();
        Logging::logMessage (c.message, Kest::LogLevel::info);
        counter->measured = 0;
        // Called directly, so the count covers only this layout.
        w->refresh(); // as the logger's update does
        const auto whole = LoggingWindow::getRowText (w->getVisibleEntries().getLast());
        ASSERT_EQ (w->getVisibleEntries().getLast().text, c.message);
        // At most ten measurements per character of the row text.
        ASSERT_LE (counter->measured.load(), 10 * (juce::int64) whole.length());

        juce::StringArray rows;
        for (int row = firstRow; row < content.getNumRows(); ++row)
            rows.add (content.getNameForRow (row));
        ASSERT_GT (rows.size(), 1);
        EXPECT_EQ (rows.joinIntoString (""), whole) << "shown whole";

        const auto indent = font.getStringWidthFloat (whole.upToFirstOccurrenceOf (" - ", true, false));
        const auto room = (float) content.getRowTextWidth();
        for (int i = 0; i < rows.size(); ++i)
        {
            const auto roomOfRow = room - (i == 0 ? 0.0f : indent);
            EXPECT_LE (font.getStringWidthFloat (rows[i]), roomOfRow) << "row " << i;
            // A row that does not end in a blank broke inside a run without blanks. It must then
            // hold no blank past its first character, and adding the next row's first character
            // must overflow it.
            if (i + 1 < rows.size() && ! rows[i].endsWithChar (' '))
            {
                EXPECT_FALSE (rows[i].substring (1).containsChar (' ')) << "row " << i << " breaks after a blank where it has one";
                EXPECT_GT (font.getStringWidthFloat (rows[i] + rows[i + 1].substring (0, 1)), roomOfRow) << "row " << i << " takes all that fits";
            }
        }
    }
}

TEST_F (LoggingWindowTest, OptionsSetTheScaleAndTheLookAndFeel)
{
    struct Marker : juce::LookAndFeel_V4 {};
    int made = 0;
    Kest::LogWindowOptions options;
    options.scale = 1.5f;
    // Counts the calls, to check the window asks the factory exactly once.
    options.lookAndFeel = [&made] { ++made; return std::make_unique<Marker>(); };

    auto* w = logger().getWindow (options);
    EXPECT_EQ (made, 1);
    EXPECT_NE (dynamic_cast<Marker*> (&w->getLookAndFeel()), nullptr);
    // The option's scale multiplies the desktop's global scale.
    EXPECT_FLOAT_EQ (w->getDesktopScaleFactor(), 1.5f * juce::Desktop::getInstance().getGlobalScaleFactor());

    Logging::deleteInstance();
    auto* plain = logger().getWindow ({});
    // Without a factory, the window uses the default look-and-feel.
    EXPECT_EQ (&plain->getLookAndFeel(), &juce::LookAndFeel::getDefaultLookAndFeel());
}
