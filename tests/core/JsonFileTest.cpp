/*
 * Tests JsonFile, a settings document read from its file when constructed and written back only by
 * save(). Tests write files by hand or through setters, then read values back through slash
 * pointers such as "/ui/view" and compare them, often as compact JSON text. Some checks need a
 * killed process or an unprivileged user, so a disabled test is run in a child process and the
 * parent inspects the file it leaves. What loads and saves reported is checked by scanning the
 * shared log. Each test gets its own scratch folder, so files and kept copies never cross between
 * tests.
 */
#include <gtest/gtest.h>

#include "modules/core/JsonFile.h"
#include "modules/core/Logging.h"
#include "tests/support/ChildTest.h"
#include "tests/support/FileMode.h"
#include "tests/support/ScratchFolder.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <type_traits>

using Kest::JsonFile;
using Kest::Test::ScratchFolder;
using Kest::Test::fileMode;

namespace
{
// The `true` asks for the one-line form, so a whole document compares as one short string such as
// "{}" or "[1, \"two\"]".
juce::String compact (const juce::var& v)
{
    return juce::JSON::toString (v, true);
}

// Scans every entry logged in this run, not only the calling test's, so a match proves the text
// was logged at some point in the process.
bool logContains (const juce::String& text)
{
    for (auto& entry : Kest::Logging::getInstance()->getEntries())
        if (entry.text.contains (text))
            return true;
    return false;
}

class JsonFileTest : public ::testing::Test
{
protected:
    ScratchFolder scratch;
    // Not created here: tests that need it on disk write it first, and others rely on it being
    // absent.
    juce::File settingsFile = scratch / "settings.json";
};
} // namespace

TEST_F (JsonFileTest, LoadsAFileWithComments)
{
    ASSERT_TRUE (settingsFile.replaceWithText (
        "// written by hand\n"
        "{\n"
        "  \"server\": \"https://zubit.example//path\", /* the next one\n matters */ \"confirmDestructive\": false,\n"
        "  \"pattern\": \"a/*b\",\n"
        "  \"folder\": \"C:\\\\\" // trailing backslash\n"
        "}\n"));

    JsonFile settings (settingsFile);
    EXPECT_EQ (settings.get ("/server", juce::String()), "https://zubit.example//path");
    EXPECT_FALSE (settings.get ("/confirmDestructive", true));
    EXPECT_EQ (settings.get ("/pattern", ""), "a/*b");
    EXPECT_EQ (settings.get ("/folder", ""), "C:\\");
}

TEST_F (JsonFileTest, GettersConvertAndFallBackToTheirDefaults)
{
    // "t" holds a number as text, "n" a present null, and "big" a value past the 32-bit range; the
    // getters below are checked against each.
    ASSERT_TRUE (settingsFile.replaceWithText (R"({"b": true, "i": 5, "big": 5000000000, "s": "text", "n": null, "t": "12"})"));
    JsonFile settings (settingsFile.getFullPathName());

    // Checked at compile time: a string literal default must pick the String overload and not
    // decay into a bool.
    static_assert (std::is_same_v<decltype (settings.get ("/s", "fallback")), juce::String>,
                   "a string literal default reads a text, never a boolean");
    EXPECT_EQ (settings.get ("/s", "fallback"), "text");
    EXPECT_EQ (settings.get ("/missing", "fallback"), "fallback");
    EXPECT_EQ (settings.get<juce::String> ("/s", ""), "text");
    EXPECT_EQ (settings.get (juce::String ("/missing"), juce::String ("d")), "d");

    EXPECT_TRUE (settings.get ("/b", false));
    EXPECT_TRUE (settings.get ("/missing", true));
    EXPECT_FALSE (settings.get<bool> ("/missing", false));

    EXPECT_EQ (settings.getInt ("/i", 0), 5);
    EXPECT_EQ (settings.getInt ("/missing", 7), 7);
    // A numeric string converts, so "12" reads as 12.
    EXPECT_EQ (settings.getInt ("/t", 0), 12);
    EXPECT_EQ (settings.getInt64 ("/big", 0), 5000000000LL);
    EXPECT_EQ (settings.getInt64 ("/missing", -1), -1);
    EXPECT_DOUBLE_EQ (settings.get ("/i", 0.5), 5.0);

    EXPECT_EQ (settings.getString ("/s", "x"), "text");
    EXPECT_EQ (settings.getString ("/missing", "x"), "x");

    // A present null is a value: the default does not apply.
    EXPECT_EQ (settings.get ("/n", "fallback"), "");

    // Without the leading "/" the value is void whatever the default.
    EXPECT_FALSE (settings.get ("b", true));
    // The void result converts to 0 or an empty string, so these read like stored zeros, not like
    // the defaults.
    EXPECT_EQ (settings.getInt ("i", 7), 0);
    EXPECT_EQ (settings.getInt64 ("big", 7), 0);
    EXPECT_EQ (settings.get ("s", "fallback"), "");
    // The empty pointer gives the default, not the document.
    EXPECT_EQ (settings.getInt ("", 7), 7);
}

TEST_F (JsonFileTest, WholeNumbersOutsideTheirTypeGiveTheDefault)
{
    // Values sit around the edges: 3000000000 fits int64 but not int, 9.9 truncates to 9,
    // -2147483648 is exactly int's minimum as a number and as text, and twenty nines and 1e19 both
    // pass int64's maximum of about 9.22e18.
    ASSERT_TRUE (settingsFile.replaceWithText (R"({"huge": 1e300, "low": -1e300, "over": 3000000000, "cut": 9.9,
        "min": -2147483648, "minText": "-2147483648", "longText": "99999999999999999999", "past": 1e19})"));
    JsonFile settings (settingsFile.getFullPathName());

    struct Case { const char* pointer; int asInt; juce::int64 asInt64; };
    const Case cases[] = {
        { "/huge", 7, 7 },
        { "/low", 7, 7 },
        { "/over", 7, 3000000000LL },
        { "/cut", 9, 9 },
        { "/min", std::numeric_limits<int>::min(), std::numeric_limits<int>::min() },
        { "/minText", std::numeric_limits<int>::min(), std::numeric_limits<int>::min() },
        { "/longText", 7, 7 },
        { "/past", 7, 7 },
    };
    // Each case is read at both widths with default 7, so a 7 in the table means the value was
    // refused.
    for (const auto& c : cases)
    {
        EXPECT_EQ (settings.getInt (c.pointer, 7), c.asInt) << c.pointer;
        EXPECT_EQ (settings.getInt64 (c.pointer, 7), c.asInt64) << c.pointer;
    }
}

TEST_F (JsonFileTest, SaveAndLoadRoundTrip)
{
    {
        // Kept in its own scope so this object is gone before the file is reloaded.
        JsonFile settings (settingsFile);
        settings.setString ("/ui/selectedFamily", juce::String::fromUTF8 ("Morva Grüße"));
        settings.setString ("/windowPos", std::string ("10 20 900 700"));
        // Writes straight into the public root for values the setters used here do not take: an
        // int64 past int range, a double and an array.
        setValueAtPointer (settings.root, "/lastCrashUpload", juce::var ((juce::int64) 1738328607512));
        setValueAtPointer (settings.root, "/ratio", 0.125);
        setValueAtPointer (settings.root, "/list", juce::var (juce::Array<juce::var> { 1, "two" }));
        setValueAtPointer (settings.root, "/confirmDestructive", false);
        EXPECT_FALSE (settingsFile.exists()) << "nothing reaches the disk before save()";
        ASSERT_TRUE (settings.save());
    }

    JsonFile reloaded (settingsFile);
    EXPECT_EQ (reloaded.get ("/ui/selectedFamily", ""), juce::String::fromUTF8 ("Morva Grüße"));
    EXPECT_EQ (reloaded.getString ("/windowPos", ""), "10 20 900 700");
    EXPECT_EQ (reloaded.getInt64 ("/lastCrashUpload", 0), 1738328607512LL);
    EXPECT_DOUBLE_EQ (reloaded.get ("/ratio", 0.0), 0.125);
    EXPECT_EQ (compact (getValueAtPointer (reloaded.root, "/list", {})), "[1, \"two\"]");
    EXPECT_FALSE (reloaded.get ("/confirmDestructive", true));

    const auto bytes = settingsFile.loadFileAsString();
    // Checks that the three UTF-8 byte-order-mark bytes are absent.
    EXPECT_FALSE (bytes.startsWith ("\xef\xbb\xbf")) << "no byte-order mark";
    EXPECT_TRUE (bytes.contains ("\n")) << "the multi-line form";
}

TEST_F (JsonFileTest, SavingReplacesTheFileWholeKeepingItsPermissions)
{
    // The 5000 x's plus the 12 bytes of {"long": ""} make the 5012 bytes checked after clear().
    ASSERT_TRUE (settingsFile.replaceWithText ("{\"long\": \"" + juce::String::repeatedString ("x", 5000) + "\"}"));
    ASSERT_EQ (::chmod (settingsFile.getFullPathName().toRawUTF8(), 0640), 0);

    JsonFile settings (settingsFile);
    settings.clear();
    EXPECT_EQ (settingsFile.getSize(), 5012) << "clear() leaves the file alone";
    settings.setString ("/short", "y");
    ASSERT_TRUE (settings.save());

    // The new document parses whole, so no bytes of the longer old content follow it.
    EXPECT_EQ (compact (juce::JSON::parse (settingsFile)), "{\"short\": \"y\"}") << "no stale bytes at the end";
    EXPECT_EQ (fileMode (settingsFile), 0640);
    // Only settings.json remains in the scratch folder.
    EXPECT_EQ (scratch.file().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "no temporary file left";
}

TEST_F (JsonFileTest, SaveCreatesMissingFoldersAndRefusesWithoutAFile)
{
    // Neither folder on this path exists yet; the save must make both.
    JsonFile nested (scratch / "Kest/morva/settings.json");
    nested.setString ("/library_folder", "/data/Morva");
    ASSERT_TRUE (nested.save());
    EXPECT_EQ (JsonFile (scratch / "Kest/morva/settings.json").get ("/library_folder", ""), "/data/Morva");

    // An empty path binds no file, so save() returns false.
    JsonFile unbound (juce::String {});
    unbound.setString ("/a", "b");
    EXPECT_FALSE (unbound.save());

    JsonFile notAnObject (settingsFile);
    // A number as root: save() refuses anything but an object, and no file appears.
    notAnObject.root = juce::var (5);
    EXPECT_FALSE (notAnObject.save());
    EXPECT_FALSE (settingsFile.exists());
}

TEST_F (JsonFileTest, AnUnusableFileIsKeptBesideItAndLogged)
{
    struct Case { const char* what; std::string content; bool keptCopy; };
    // Whitespace alone loads as empty with no kept copy, while every other unusable content is
    // copied byte for byte to settings.json.bad. The two inputs nested 150,000 deep must come out
    // like any other bad file.
    const Case cases[] = {
        { "an array", "[1, 2, 3]", true },
        { "a parse error", "{\"a\": 1,, }", true },
        { "a number", "42", true },
        { "an empty file", "  \n", false },
        { "150,000 nested arrays", std::string (150000, '['), true },
        { "150,000 nested objects", "{" + [] { std::string s; for (int i = 0; i < 150000; ++i) s += "\"a\":{"; return s; }(), true },
    };

    for (auto& c : cases)
    {
        // Deleted first so each case sees only the copy its own load made.
        const auto badCopy = scratch / "settings.json.bad";
        badCopy.deleteFile();
        ASSERT_TRUE (settingsFile.replaceWithData (c.content.data(), c.content.size()));

        JsonFile settings (settingsFile);
        EXPECT_EQ (compact (settings.root), "{}") << c.what;
        EXPECT_EQ (badCopy.existsAsFile(), c.keptCopy) << c.what;
        if (c.keptCopy)
        {
            EXPECT_EQ (badCopy.loadFileAsString().toStdString(), c.content) << c.what;
            // The kept copy gets mode 0600, readable and writable by its owner alone.
            EXPECT_EQ (fileMode (badCopy), 0600) << c.what;
        }

        // The next save replaces the file; the copy stays.
        settings.setString ("/fresh", "1");
        ASSERT_TRUE (settings.save());
        EXPECT_EQ (badCopy.existsAsFile(), c.keptCopy) << c.what;
    }
    EXPECT_TRUE (logContains ("settings.json.bad"));

    // A missing file loads as an empty object quietly.
    JsonFile missing (scratch / "missing.json");
    EXPECT_EQ (compact (missing.root), "{}");
    EXPECT_FALSE ((scratch / "missing.json.bad").exists());
}

// A save that fails says so in the log, naming the file and the cause. A disk that keeps failing
// does not fill the log with a line per change; a file that was saved again and then fails once
// more is told again.
TEST_F (JsonFileTest, AFailedSaveIsLoggedOnceUntilTheFileIsSavedAgain)
{
    // Read before a file took the place of their folder: as root as for anybody, nothing can be
    // made there.
    JsonFile settings (scratch / "Kest/settings.json");
    JsonFile other (scratch / "Kest/other.json");
    const auto blocker = scratch / "Kest";
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));

    // Entries logged before this point belong to earlier work and are not counted.
    const auto firstEntry = Kest::Logging::getInstance()->getEntries().size();
    const auto linesFor = [firstEntry] (const JsonFile& file)
    {
        int lines = 0;
        const auto entries = Kest::Logging::getInstance()->getEntries();
        for (int i = firstEntry; i < entries.size(); ++i)
            if (entries[i].text.contains (file.getFile().getFullPathName()))
            {
                // A regular file stands where the folder should be, so the cause logged must be
                // strerror(ENOTDIR).
                EXPECT_EQ (entries[i].text, "Could not save " + file.getFile().getFullPathName() + ": " + std::strerror (ENOTDIR));
                EXPECT_EQ (entries[i].level, Kest::LogLevel::error);
                ++lines;
            }
        return lines;
    };

    // A hundred failed saves, each with new content, must still leave one log line.
    for (int change = 0; change < 100; ++change)
    {
        settings.setString ("/change", juce::String (change));
        EXPECT_FALSE (settings.save());
    }
    EXPECT_EQ (linesFor (settings), 1);
    EXPECT_FALSE (other.save());
    EXPECT_EQ (linesFor (other), 1) << "another file's failure is its own";

    // With the blocker gone the save succeeds, which resets the once-only logging; the reload
    // shows the last change, "99", was written.
    ASSERT_TRUE (blocker.deleteFile());
    ASSERT_TRUE (settings.save());
    EXPECT_EQ (JsonFile (settings.getFile()).get ("/change", ""), "99");
    // The successful save made a real folder there, so it is removed before a file blocks the path
    // again.
    Kest::Test::removeFolder (blocker);
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));
    EXPECT_FALSE (settings.save());
    EXPECT_EQ (linesFor (settings), 2) << "failing again after a save is told again";
}

// Child: saves two different documents in turn until it is killed.
TEST (JsonFileChild, DISABLED_SavesInALoop)
{
    // The parent passes the target path through KEST_TEST_FILE.
    JsonFile settings (juce::File (juce::SystemStats::getEnvironmentVariable ("KEST_TEST_FILE", {})));
    const auto longText = juce::String::repeatedString ("long document ", 20000);
    // Runs until killed, alternating a 280,000-byte text with "short", so the kill can land during
    // a long or a short write.
    for (int i = 0;; ++i)
    {
        settings.clear();
        if (i % 2 == 0)
            settings.setString ("/text", longText);
        else
            settings.setString ("/text", "short");
        settings.setString ("/round", juce::String (i));
        if (! settings.save())
            FAIL() << "save failed";
        // The marker tells the parent one save has finished, so a whole file exists before any
        // kill.
        if (i == 0)
            (settings.getFile().getSiblingFile ("started")).create();
    }
}

TEST_F (JsonFileTest, AKilledSaveLeavesTheOldOrTheNewFileWhole)
{
    Kest::Test::ScopedEnvironment env ("KEST_TEST_FILE", settingsFile.getFullPathName());
    const auto longText = juce::String::repeatedString ("long document ", 20000);
    // A fixed seed makes the kill delays the same on every run.
    juce::Random random (1234);

    int rounds = 0;
    for (; rounds < 6; ++rounds)
    {
        (scratch / "started").deleteFile();
        auto child = Kest::Test::startTestInChild ("JsonFileChild.DISABLED_SavesInALoop");
        ASSERT_NE (child, nullptr);
        const auto killAtEnd = juce::ScopeGuard { [&child] { child->kill(); } };
        while (! (scratch / "started").exists() && child->isRunning())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        ASSERT_TRUE (child->isRunning()) << child->readAllProcessOutput();

        // The kill lands 20 to 79 ms after the first save finished.
        std::this_thread::sleep_for (std::chrono::milliseconds (20 + random.nextInt (60)));
        ASSERT_TRUE (child->kill());
        child->waitForProcessToFinish (10000);

        const auto saved = juce::JSON::parse (settingsFile);
        // A torn file either fails to parse or parses as something other than an object.
        ASSERT_NE (saved.getDynamicObject(), nullptr) << "round " << rounds << ": the file is torn";
        const auto text = getValueAtPointer (saved, "/text", {}).toString();
        EXPECT_TRUE (text == longText || text == "short") << "round " << rounds;
    }
}

// Child, as an unprivileged user: a settings file that may be written but not read.
TEST (JsonFileChild, DISABLED_AFileThatCannotBeReadIsNeverSavedOver)
{
    ScratchFolder scratch;
    const auto file = scratch / "settings.json";
    const juce::String content = "{\"acceptedLicence\": true, \"ui\": {\"view\": \"list\"}}";
    ASSERT_TRUE (file.replaceWithText (content));
    // Mode 0200 is write-only for the owner, so the load cannot read it; root ignores mode bits,
    // hence an unprivileged child.
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0200), 0);
    struct stat before {};
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &before), 0);

    JsonFile settings (file);
    // The unreadable file loads as an empty object.
    EXPECT_EQ (compact (settings.root), "{}");
    settings.setString ("/windowPos", "10 10 800 600");
    EXPECT_FALSE (settings.save()) << "the run's few values do not replace the file";

    struct stat after {};
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &after), 0);
    // The same inode and size show the file was neither replaced nor written into.
    EXPECT_EQ (after.st_ino, before.st_ino) << "not replaced";
    EXPECT_EQ (after.st_size, before.st_size) << "not written";
    EXPECT_EQ (after.st_mode & 07777, 0200u);
    EXPECT_TRUE (logContains (file.getFullPathName())) << "the log names it";

    // Once it can be read again, it loads with everything it held.
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0600), 0);
    // load() reads the file again, now that it is readable.
    settings.load();
    EXPECT_TRUE (settings.get ("/acceptedLicence", false));
    EXPECT_EQ (settings.get ("/ui/view", "icons"), "list");
    EXPECT_TRUE (settings.save());
}

TEST (JsonFileUnreadable, AFileThatCannotBeReadIsNeverSavedOver)
{
    // The child's pass or fail and its output come back in result.
    const auto result = Kest::Test::runTestInChild ("JsonFileChild.DISABLED_AFileThatCannotBeReadIsNeverSavedOver", true);
    EXPECT_TRUE (result.passed()) << result.output;
}
