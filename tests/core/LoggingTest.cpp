/*
 * Tests the Kest::Logging singleton. It covers line and file-name formatting under fixed time
 * zones, entries kept in memory and mirrored into one file per run once a log folder is set, and
 * rotation of older files in that folder. It also covers the support report built from a system
 * header, earlier runs and this run, delivery to listeners on the message thread, and logging
 * while the instance is deleted. The fixture deletes the instance before and after each test, so
 * every test starts with a fresh logger and its own scratch folder. The shutdown test reruns a
 * disabled test in a child process, so deleting every DeletedAtShutdown object there leaves this
 * process's other tests untouched.
 */
#include <gtest/gtest.h>

#include "modules/core/Logging.h"
#include "tests/support/ChildTest.h"
#include "tests/support/PostedMessages.h"
#include "tests/support/ScratchFolder.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <ctime>
#include <optional>
#include <regex>
#include <thread>
#include <unistd.h>
#include <vector>

using Kest::Logging;
using Kest::Test::ScopedEnvironment;
using Kest::Test::ScratchFolder;

namespace
{
// The separator of 78 dashes that, as the report expectations show, follows the header and each
// earlier run.
const juce::String rule = juce::String::repeatedString ("-", 78);

/** Sets the local time zone for its scope. */
class ScopedTimeZone
{
public:
    // Keeps any previous TZ for the destructor. tzset makes the C library re-read TZ, so local
    // time follows the new zone at once.
    explicit ScopedTimeZone (const char* zone)
    {
        if (const char* old = std::getenv ("TZ"))
            previous = old;
        ::setenv ("TZ", zone, 1);
        ::tzset();
    }

    // Restores the previous zone, or unsets TZ if it was unset, then calls tzset again so later
    // tests see the original local time.
    ~ScopedTimeZone()
    {
        if (previous.has_value())
            ::setenv ("TZ", previous->c_str(), 1);
        else
            ::unsetenv ("TZ");
        ::tzset();
    }

private:
    // Empty means TZ was not set at all, which differs from TZ set to an empty string.
    std::optional<std::string> previous;
};

/** File stamps advance with the kernel's clock tick: waiting past one orders creations. */
void waitForNextFileStamp()
{
    // Thirty milliseconds is taken to be enough for the next tick, so each created file gets a
    // strictly later time.
    std::this_thread::sleep_for (std::chrono::milliseconds (30));
}

juce::StringArray linesOf (const juce::String& text)
{
    juce::StringArray lines;
    // Splitting on CR and LF leaves an empty token between the two characters of each pair; the
    // next line drops those.
    lines.addTokens (text, "\r\n", {});
    lines.removeEmptyStrings (false); // log lines are never empty
    return lines;
}

juce::Array<juce::File> filesIn (const juce::File& folder, bool recursive)
{
    // Symbolic links are not followed, so the file in the linked outside folder is never counted.
    return folder.findChildFiles (juce::File::findFiles, recursive, "*", juce::File::FollowSymlinks::no);
}

void pumpMessagesUntil (const std::function<bool()>& done)
{
    // Up to 500 rounds of 10 ms, about five seconds, then the caller's expectations report what is
    // still missing.
    for (int i = 0; i < 500 && ! done(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}

class LoggingTest : public ::testing::Test
{
protected:
    // Deleting in both places keeps entries, folder and listeners from carrying over between
    // tests.
    void SetUp() override { Logging::deleteInstance(); }
    void TearDown() override { Logging::deleteInstance(); }

    // After deleteInstance, getInstance hands out a new logger, as the fresh-logger test shows.
    Logging& logger() { return *Logging::getInstance(); }

    ScratchFolder scratch;
    // Not created here: setLogFolder makes it, as the first file test finds a file in it
    // afterwards.
    juce::File logFolder = scratch / "log";
};
} // namespace

TEST (LoggingFormat, LinesCarryTheLocalTimeTheTagAndTheText)
{
    // POSIX zone text with the sign inverted: "CET-1" is one hour east of UTC, so 13:03:27 UTC
    // reads as 14:03:27.
    const ScopedTimeZone zone ("CET-1");
    const juce::int64 time = 1738328607; // 2025-01-31 13:03:27 UTC

    struct Case { int level; const char* tag; };
    // Levels 0 to 4 get four-character tags padded with a blank; any other level, above or below,
    // gets three blanks.
    const Case cases[] = {
        { 0, "DLOG" }, { 1, "LOG " }, { 2, "INFO" }, { 3, "WARN" }, { 4, "ERR " }, { 7, "   " }, { -1, "   " },
    };
    for (auto& c : cases)
        EXPECT_EQ (Logging::formatLogLine ({ time, "Download finished", c.level }),
                   juce::String ("14:03:27: ") + c.tag + " - Download finished")
            << c.level;

    // Fourteen hours earlier is 23:03:27 UTC, which is 00:03:27 an hour east, so the hour keeps
    // its leading zero.
    EXPECT_EQ (Logging::formatLogLine ({ time - 14 * 3600, "early", 2 }), "00:03:27: INFO - early") << "hours have two digits";
}

TEST (LoggingFormat, LogFileNamesShowTheLocalStartTimeAndItsOffset)
{
    // The milliseconds appear in the name, keeping names of runs started within one second apart.
    const auto start = juce::Time (1738328607512); // 2025-01-31 13:03:27.512 UTC

    struct Case { const char* zone; const char* name; };
    // With inverted signs, "NST+3:30" is 3:30 west, so 13:03:27 becomes 09:33:27 with suffix
    // -0330. UTC gets "Z" rather than +0000, and "DEF-14" moves past midnight into the next day.
    const Case cases[] = {
        { "UTC0", "20250131T130327.512Z.txt" },
        { "CET-1", "20250131T140327.512+0100.txt" },
        { "NST+3:30", "20250131T093327.512-0330.txt" },
        { "NPT-5:45", "20250131T184827.512+0545.txt" },
        { "XXX+0:30", "20250131T123327.512-0030.txt" },
        { "ABC+11", "20250131T020327.512-1100.txt" },
        { "DEF-14", "20250201T030327.512+1400.txt" },
    };
    for (auto& c : cases)
    {
        const ScopedTimeZone zone (c.zone);
        EXPECT_EQ (Logging::getLogFileName (start), c.name) << c.zone;
    }
}

TEST_F (LoggingTest, MessagesReachTheListAndTheRunsFile)
{
    // Listed in memory, but never written to a file, since no folder is set yet.
    Logging::logMessage ("before the folder was set", Kest::LogLevel::info);
    // Whole-second bounds taken around the logging, because entry times are whole seconds.
    const auto before = juce::Time::getCurrentTime().toMilliseconds() / 1000;
    logger().setLogFolder (logFolder);

    // The non-ASCII text checks that the file is written as UTF-8.
    const juce::String texts[] = { "debug line", "log line", juce::String::fromUTF8 ("Grüße ✓ info"), "warn line", "error line", "odd level" };
    const int levels[] = { 0, 1, 2, 3, 4, 7 };
    for (int i = 0; i < 6; ++i)
        Logging::logMessage (texts[i], levels[i]);
    // The one-argument overload from JUCE's Logger interface; its entry is checked below to carry
    // level 2.
    logger().logMessage ("through the framework's logger interface");
    const auto after = juce::Time::getCurrentTime().toMilliseconds() / 1000;

    const auto entries = logger().getEntries();
    // One entry from before the folder, six from the loop, and one through the framework
    // interface.
    ASSERT_EQ (entries.size(), 8);
    EXPECT_EQ (entries[0].text, "before the folder was set");
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ (entries[i + 1].text, texts[i]);
        EXPECT_EQ (entries[i + 1].level, levels[i]);
        EXPECT_GE (entries[i + 1].time, before);
        EXPECT_LE (entries[i + 1].time, after);
    }
    EXPECT_EQ (entries[7].level, 2);

    const auto files = filesIn (logFolder, false);
    ASSERT_EQ (files.size(), 1);
    // Eight digits, "T", six digits, milliseconds, then "Z" or a signed four-digit offset, as
    // getLogFileName produced above.
    EXPECT_TRUE (std::regex_match (files[0].getFileName().toStdString(), std::regex (R"(\d{8}T\d{6}\.\d{3}([+-]\d{4}|Z)\.txt)")))
        << files[0].getFileName();

    juce::MemoryBlock bytes;
    ASSERT_TRUE (files[0].loadFileAsData (bytes));
    juce::String expected;
    // Starts at 1 because entry 0 was logged before the folder existed and never reached the file.
    for (int i = 1; i < entries.size(); ++i)
        expected << Logging::formatLogLine (entries[i]) << "\r\n";
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) bytes.getData(), (int) bytes.getSize()), expected)
        << "UTF-8 without a byte-order mark, CR LF endings, nothing logged before the folder was set";
    EXPECT_NE ((juce::uint8) bytes[0], 0xef) << "no byte-order mark";
}

TEST_F (LoggingTest, SettingTheFolderKeepsTheThreeNewestOlderFiles)
{
    // This folder is reachable only through a link inside the log folder, to check that rotation
    // does not follow it.
    const auto outside = scratch / "outside";
    ASSERT_TRUE (outside.createDirectory());
    ASSERT_TRUE (outside.getChildFile ("not a log.txt").replaceWithText ("keep me"));
    ASSERT_TRUE (logFolder.createDirectory());
    ASSERT_TRUE (outside.createSymbolicLink (logFolder.getChildFile ("linked"), true));

    // Created oldest first; their names do not sort in that order.
    const char* const created[] = { "e.txt", "d.txt", "c.txt", "sub/b.txt", "a.txt" };
    // Each creation waits for the next stamp, so the files are ordered by time: e oldest, a
    // newest.
    for (auto* name : created)
    {
        waitForNextFileStamp();
        const auto file = logFolder.getChildFile (name);
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithText (name));
    }
    // One more wait, so this run's file is newer than every file made here.
    waitForNextFileStamp();

    // Of the five older files, the three newest are kept, with the one in a subfolder counted: e
    // and d are deleted. Then a new file is started.
    logger().setLogFolder (logFolder);

    juce::StringArray older, started;
    for (auto& f : filesIn (logFolder, true))
        (f.getFileName().containsChar ('T') ? started : older).add (f.getRelativePathFrom (logFolder));
    older.sort (false);
    EXPECT_EQ (older.joinIntoString (","), "a.txt,c.txt,sub/b.txt") << "the two oldest went, the one in a subfolder took part";
    EXPECT_EQ (started.size(), 1) << "and this run's file was started";
    EXPECT_TRUE (outside.getChildFile ("not a log.txt").existsAsFile()) << "rotation stays inside the log folder";

    // Each call starts another file and rotates again.
    logger().setLogFolder (logFolder);
    // Worked count: before this call the older files are the first run's file, a, sub/b and c.
    // Keeping the three newest drops c, and the new file makes four.
    EXPECT_EQ (filesIn (logFolder, true).size(), 4);
}

TEST_F (LoggingTest, TheSupportReportHoldsTheHeaderEarlierRunsAndThisRun)
{
    // The oldest file and in a subfolder: the earlier-runs text below leaves it out, although
    // rotation counts such files.
    ASSERT_TRUE (logFolder.getChildFile ("sub/ignored.txt").create());
    ASSERT_TRUE (logFolder.getChildFile ("sub/ignored.txt").replaceWithText ("in a subfolder\r\n"));
    waitForNextFileStamp();
    ASSERT_TRUE (logFolder.getChildFile ("run-1.txt").replaceWithText ("first run\r\n"));
    waitForNextFileStamp();
    ASSERT_TRUE (logFolder.getChildFile ("run-2.txt").replaceWithText ("second run\r\n"));
    waitForNextFileStamp();

    // Logged before the folder is set, yet part of this run's text below: the report takes this
    // run from the entries in memory.
    Logging::logMessage ("before the folder", 1);
    logger().setLogFolder (logFolder);
    Logging::logMessage ("after the folder", 3);

    const auto entries = logger().getEntries();
    ASSERT_EQ (entries.size(), 2);
    const auto thisRun = Logging::formatLogLine (entries[0]) + "\r\n" + Logging::formatLogLine (entries[1]) + "\r\n";

    // Earlier runs are read from files directly in the folder, oldest first, each followed by the
    // rule and a blank line. This run's own file is not among them.
    EXPECT_EQ (logger().getPreviousLogs(), "first run\r\n" + rule + "\r\n\r\n" + "second run\r\n" + rule + "\r\n\r\n");

    const auto report = logger().getSupportInfo();
    const auto header = logger().getSystemInfo();
    // Compared only up to the timestamp label, since the time differs between the two calls.
    EXPECT_TRUE (report.startsWith (header.upToFirstOccurrenceOf ("Timestamp: ", true, false)));
    // After the header's closing rule and blank line come the earlier runs, then this run's lines.
    EXPECT_EQ (report.fromFirstOccurrenceOf (rule + "\r\n\r\n", false, false),
               "first run\r\n" + rule + "\r\n\r\n" + "second run\r\n" + rule + "\r\n\r\n" + thisRun);

    // Without a log file the report leaves out earlier runs, and lines reach no file.
    logger().setLogFolder ({});
    Logging::logMessage ("no file now", 2);
    EXPECT_FALSE (logger().getSupportInfo().contains ("first run"));
    EXPECT_TRUE (logger().getSupportInfo().endsWith ("INFO - no file now\r\n"));
    for (auto& f : filesIn (logFolder, true))
        EXPECT_FALSE (f.loadFileAsString().contains ("no file now")) << f.getFullPathName();
}

TEST_F (LoggingTest, TheSystemInformationHeaderListsTheMachine)
{
    // Without a creator, the header opens with the location line.
    const auto withoutCreator = logger().getSystemInfo();
    EXPECT_TRUE (withoutCreator.startsWith ("Location:  ")) << withoutCreator;

    logger().creator = "Kest Zubit 3.1.1";
    // The callback's text is placed at the end of the header, just before the closing rule.
    logger().extraSystemInfo = [] { return juce::String ("Extra:     from the application\r\n"); };
    const auto header = logger().getSystemInfo();
    EXPECT_TRUE (header.endsWith ("Extra:     from the application\r\n" + rule + "\r\n\r\n")) << header;

    juce::StringArray lines;
    // Drops the final "\r\n\r\n", so the rule is the last line.
    lines.addTokens (header.dropLastCharacters (4), "\r\n", {}); // without the final blank line
    lines.removeEmptyStrings (false);

    const auto displays = juce::Desktop::getInstance().getDisplays().displays.size();
    ASSERT_GT (displays, 0);

    struct Expected { const char* label; const char* value; };
    // Every label is 11 characters wide, so the value starts at index 11. A null value means the
    // location must equal the running executable's full path. The administrator line follows the
    // effective user id.
    std::vector<Expected> expected = {
        { "Creator:   ", "Kest Zubit 3.1.1" },
        { "Location:  ", nullptr },
        { "Timestamp: ", R"(\d{1,2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d{1,2}:\d{2}:\d{2})" },
        { "Computer:  ", ".*" },
        { "OS:        ", "Linux" },
        { "Device:    ", "(\\S.*\\S|\\S)?" },
        { "Admin:     ", ::geteuid() == 0 ? "Yes" : "No" },
        { "CPU:       ", R"(.* -?\d+ MHz)" },
        { "Cores:     ", R"([1-9]\d* / [1-9]\d*)" },
        { "Memory:    ", R"(\d+ GB)" },
    };
    // One display line per connected display, in order, after the memory line.
    for (int i = 0; i < displays; ++i)
        expected.push_back ({ "Display:   ", R"([1-9]\d* x [1-9]\d* @ [1-9]\d*%)" });
    expected.push_back ({ "Extra:     ", "from the application" });

    // One line per expected label, plus the closing rule.
    ASSERT_EQ (lines.size(), (int) expected.size() + 1) << header;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& line = lines[(int) i];
        ASSERT_TRUE (line.startsWith (expected[i].label)) << line;
        const auto value = line.substring (11).toStdString();
        if (expected[i].value == nullptr)
            EXPECT_EQ (value, juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString());
        else
            EXPECT_TRUE (std::regex_match (value, std::regex (expected[i].value))) << line;
    }
    EXPECT_EQ (lines[lines.size() - 1], rule);

    // Blank lines follow the timestamp and the administrator line.
    EXPECT_TRUE (header.contains ("\r\n\r\nComputer:  "));
    EXPECT_TRUE (header.contains ("\r\n\r\nCPU:       "));
}

TEST_F (LoggingTest, LinesFromManyThreadsStayWholeAndInOrder)
{
    logger().setLogFolder (logFolder);
    // 2,000 lines from 8 threads, enough to interleave and expose torn or reordered lines.
    constexpr int threads = 8, perThread = 250;

    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back ([t] {
            for (int n = 0; n < perThread; ++n)
                Logging::logMessage ("worker " + juce::String (t) + " message " + juce::String (n), n % 5);
        });
    for (auto& w : workers)
        w.join();

    const auto entries = logger().getEntries();
    ASSERT_EQ (entries.size(), threads * perThread);
    // The file must hold the same lines in the same order as the list, so both take each entry in
    // one order.
    const auto fileLines = linesOf (filesIn (logFolder, false)[0].loadFileAsString());
    ASSERT_EQ (fileLines.size(), entries.size());

    std::vector<int> next (threads, 0);
    for (int i = 0; i < entries.size(); ++i)
    {
        ASSERT_EQ (fileLines[i], Logging::formatLogLine (entries[i])) << "line " << i;
        const auto t = entries[i].text.fromFirstOccurrenceOf ("worker ", false, false).getIntValue();
        const auto n = entries[i].text.fromFirstOccurrenceOf ("message ", false, false).getIntValue();
        // Threads interleave freely, but each thread's message numbers must appear as 0, 1, 2 and
        // onwards without gaps.
        ASSERT_EQ (n, next[(size_t) t]++) << "each thread's messages keep their order";
    }
}

TEST_F (LoggingTest, ListenersHearEveryEntryOnTheMessageThread)
{
    struct Recorder : Logging::Listener
    {
        juce::StringArray texts;
        bool onMessageThread = true;
        void newLogEntry (const Logging::Entry& entry) override
        {
            // Stays true only while every call arrives on the message thread.
            onMessageThread = onMessageThread && juce::MessageManager::existsAndIsCurrentThread();
            texts.add (entry.text);
        }
    } recorder;

    logger().addListener (&recorder);
    // Lines from a worker reach the listener later, through the message loop; the loop below waits
    // for them.
    std::thread worker ([] {
        for (int i = 0; i < 3; ++i)
            Logging::logMessage ("from a worker " + juce::String (i), 1);
    });
    worker.join();
    Logging::logMessage ("from the message thread", 2);

    pumpMessagesUntil ([&] { return recorder.texts.size() >= 4; });
    // The worker's three lines come before the message thread's own, in logging order.
    EXPECT_EQ (recorder.texts.joinIntoString ("|"), "from a worker 0|from a worker 1|from a worker 2|from the message thread");
    EXPECT_TRUE (recorder.onMessageThread);

    logger().removeListener (&recorder);
    Logging::logMessage ("after removal", 2);
    // A line logged after removal must not reach the listener, even once posted messages have run.
    ASSERT_TRUE (Kest::Test::runPostedMessages());
    EXPECT_EQ (recorder.texts.size(), 4);

    logger().addListener (&recorder);
    // Delivery of this line is still pending when the logger goes. It must be dropped, and the
    // logger made by the next call starts without the listener.
    Logging::logMessage ("posted, then the logger goes", 2);
    Logging::deleteInstance();
    Logging::logMessage ("new logger", 2);
    ASSERT_TRUE (Kest::Test::runPostedMessages());
    EXPECT_EQ (recorder.texts.size(), 4) << recorder.texts.joinIntoString ("|");
}

TEST_F (LoggingTest, DeletingTheLoggerStartsAFreshOne)
{
    logger().setLogFolder (logFolder);
    logger().creator = "Kest Zubit 3.1.1";
    Logging::logMessage ("first logger", 2);

    Logging::deleteInstance();
    Logging::logMessage ("second logger", 2);

    // The fresh logger has its own entries, no creator, display level 0 and no log folder.
    const auto entries = logger().getEntries();
    ASSERT_EQ (entries.size(), 1);
    EXPECT_EQ (entries[0].text, "second logger");
    EXPECT_TRUE (logger().creator.isEmpty());
    EXPECT_EQ (logger().displayLevel, 0);
    EXPECT_TRUE (logger().getSupportInfo().endsWith (rule + "\r\n\r\n" + Logging::formatLogLine (entries[0]) + "\r\n"))
        << "no log file, so no earlier runs";
    // The first logger's file does not receive the second logger's lines.
    EXPECT_FALSE (filesIn (logFolder, false)[0].loadFileAsString().contains ("second logger"));
}

TEST_F (LoggingTest, AnUnusableLogFolderLosesOnlyTheFile)
{
    const auto blocker = scratch / "plain-file";
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    // A folder below a regular file cannot be made, so no file is written; the list and the report
    // still work.
    logger().setLogFolder (blocker.getChildFile ("log"));
    Logging::logMessage ("still listed", 4);

    EXPECT_EQ (logger().getEntries().getLast().text, "still listed");
    EXPECT_TRUE (logger().getSupportInfo().endsWith ("ERR  - still listed\r\n"));
}

TEST_F (LoggingTest, LoggingWhileTheLoggerIsDeletedIsSafe)
{
    logger().setLogFolder (logFolder);
    std::atomic<bool> stop { false };
    std::atomic<int> logged { 0 };

    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back ([&] {
            while (! stop)
            {
                Logging::logMessage ("busy worker", 0);
                ++logged;
            }
        });

    // Deletions go on until the workers have been logging for a while, however late a loaded
    // machine starts them.
    for (int round = 0; round < 100 || logged.load() < 1000; ++round)
    {
        Logging::deleteInstance();
        // getInstance is checked before use, and the fresh logger's entries are read while workers
        // are still logging.
        if (auto* fresh = Logging::getInstance())
            fresh->getEntries();
        std::this_thread::yield();
    }
    stop = true;
    for (auto& w : workers)
        w.join();

    EXPECT_GT (logged.load(), 0);
    // After the churn, getInstance still hands out a logger, holding only the workers' lines.
    ASSERT_NE (Logging::getInstance(), nullptr);
    for (auto& entry : logger().getEntries())
        EXPECT_EQ (entry.text, "busy worker");
}

// Child: workers keep logging while the framework shuts down.
TEST (LoggingChild, DISABLED_LogsSafelyThroughTheFrameworksShutdown)
{
    // The parent passes the folder to the child through this variable.
    const juce::File folder (juce::SystemStats::getEnvironmentVariable ("KEST_TEST_FOLDER", {}));
    Logging::getInstance()->setLogFolder (folder);

    std::atomic<bool> stop { false };
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back ([&stop] {
            while (! stop)
                Logging::logMessage ("pool job still running", 1);
        });

    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    // Deletes every DeletedAtShutdown object, the logger among them as the next check expects,
    // while the workers keep logging.
    juce::DeletedAtShutdown::deleteAll();
    EXPECT_EQ (Logging::getInstance(), nullptr) << "no logger once the framework has shut down";
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    stop = true;
    for (auto& w : workers)
        w.join();

    // Logged with no logger left; the parent finds it in the child's output, not in the file.
    Logging::logMessage ("logged after shutdown", 2);
}

TEST (LoggingShutdown, LateMessagesReachOnlyTheDebuggerOutput)
{
    ScratchFolder scratch;
    ScopedEnvironment env ("KEST_TEST_FOLDER", scratch.file().getFullPathName());
    // Runs the disabled test by its full name in a child process; the DISABLED_ prefix keeps it
    // out of ordinary runs.
    const auto child = Kest::Test::runTestInChild ("LoggingChild.DISABLED_LogsSafelyThroughTheFrameworksShutdown");
    EXPECT_TRUE (child.passed()) << child.output.getLastCharacters (2000);
    EXPECT_TRUE (std::regex_search (child.output.toStdString(), std::regex (R"(\d\d:\d\d:\d\d: INFO - logged after shutdown)")));

    const auto files = filesIn (scratch.file(), false);
    ASSERT_EQ (files.size(), 1);
    const auto text = files[0].loadFileAsString();
    // Workers were writing while the logger went, yet the file ends on a complete line.
    EXPECT_TRUE (text.endsWith ("LOG  - pool job still running\r\n")) << "the file ends with a whole line";
    EXPECT_FALSE (text.contains ("logged after shutdown"));
}
