#include <gtest/gtest.h>

#include "modules/platform/AtomicFile.h"
#include "tests/support/ChildTest.h"
#include "tests/support/FileMode.h"
#include "tests/support/FlushWatch.h"
#include "tests/support/ScratchFolder.h"

#include <atomic>
#include <csignal>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using Kest::Platform::writeFileAtomically;
using Kest::Test::ScratchFolder;
using Kest::Test::fileMode;

namespace
{
struct stat statOf (const juce::File& f)
{
    struct stat st {};
    ::lstat (f.getFullPathName().toRawUTF8(), &st);
    return st;
}

/** Files whose name shows they are left-over temporary files. */
juce::StringArray temporaryFilesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (auto& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
        if (f.getFileName().contains (".tmp-"))
            names.add (f.getFileName());
    return names;
}

class ScopedUmask
{
public:
    explicit ScopedUmask (mode_t mask) : previous (::umask (mask)) {}
    ~ScopedUmask() { ::umask (previous); }

private:
    mode_t previous;
};
} // namespace

TEST (AtomicFile, WritesNewFilesWithTheGivenModeLessTheUmask)
{
    ScratchFolder scratch;
    ScopedUmask mask (022);

    struct Case { const char* name; int mode; int expected; };
    const Case cases[] = {
        { "plain.json", 0666, 0644 },
        { "private.json", 0600, 0600 },
    };
    for (auto& c : cases)
    {
        const auto file = scratch / c.name;
        ASSERT_TRUE (writeFileAtomically (file, juce::String::fromUTF8 ("{ \"a\": \"Grüße\" }\r\n"), c.mode)) << c.name;
        EXPECT_EQ (file.loadFileAsString(), juce::String::fromUTF8 ("{ \"a\": \"Grüße\" }\r\n")) << c.name;
        EXPECT_EQ (fileMode (file), c.expected) << c.name;
    }

    juce::MemoryBlock noBytes;
    ASSERT_TRUE (writeFileAtomically (scratch / "empty", noBytes.getData(), 0));
    EXPECT_EQ ((scratch / "empty").getSize(), 0);
    EXPECT_TRUE (temporaryFilesIn (scratch.file()).isEmpty());
}

TEST (AtomicFile, ReplacesAnExistingFileWholeAndKeepsItsPermissionsAndOwner)
{
    ScratchFolder scratch;
    const auto file = scratch / "settings.json";
    ASSERT_TRUE (file.replaceWithText (juce::String::repeatedString ("old content ", 1000)));
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0640), 0);
    const bool root = ::geteuid() == 0;
    if (root)
        ASSERT_EQ (::chown (file.getFullPathName().toRawUTF8(), 65534, 65534), 0);
    const auto inodeBefore = statOf (file).st_ino;

    ASSERT_TRUE (writeFileAtomically (file, juce::String ("short")));

    EXPECT_EQ (file.loadFileAsString(), "short") << "no stale bytes of the longer old content";
    EXPECT_EQ (fileMode (file), 0640);
    if (root)
    {
        EXPECT_EQ (statOf (file).st_uid, 65534u);
        EXPECT_EQ (statOf (file).st_gid, 65534u);
    }
    EXPECT_NE (statOf (file).st_ino, inodeBefore) << "a new file was renamed over the old one";
    EXPECT_TRUE (temporaryFilesIn (scratch.file()).isEmpty());
}

TEST (AtomicFile, WritesThroughASymbolicLinkAndKeepsTheLink)
{
    ScratchFolder scratch;
    const auto real = scratch / "real/settings.json";
    ASSERT_TRUE (real.getParentDirectory().createDirectory());
    ASSERT_TRUE (real.replaceWithText ("old"));
    const auto link = scratch / "link.json";
    ASSERT_TRUE (real.createSymbolicLink (link, true));

    ASSERT_TRUE (writeFileAtomically (link, juce::String ("new")));

    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_EQ (real.loadFileAsString(), "new");
    EXPECT_TRUE (temporaryFilesIn (scratch.file()).isEmpty());
    EXPECT_TRUE (temporaryFilesIn (real.getParentDirectory()).isEmpty());
}

TEST (AtomicFile, FailsWithoutTouchingAnything)
{
    ScratchFolder scratch;
    ASSERT_TRUE ((scratch / "folder").createDirectory());

    struct Case { const char* what; juce::File target; int cause; };
    const Case cases[] = {
        { "no file", juce::File(), EINVAL },
        { "target is a folder", scratch / "folder", EISDIR },
        { "folder is missing", scratch / "missing/settings.json", ENOENT },
    };
    for (auto& c : cases)
    {
        errno = 0;
        EXPECT_FALSE (writeFileAtomically (c.target, juce::String ("text"))) << c.what;
        EXPECT_EQ (errno, c.cause) << c.what << ": errno tells why";
    }

    EXPECT_TRUE ((scratch / "folder").isDirectory());
    EXPECT_FALSE ((scratch / "missing").exists());
    EXPECT_TRUE (temporaryFilesIn (scratch.file()).isEmpty());
}

// A cache is replaced as a whole for every reader, like any other file, but its bytes are not
// forced to the disk; a file that must outlast a power cut is flushed, and its folder with it.
TEST (AtomicFile, CacheIsReplacedWholeForEveryReaderWithoutAFlush)
{
    ScratchFolder scratch;
    const auto file = scratch / "cache.json";
    // Two contents of different lengths: a reader that met a mixture or a cut would see it.
    const std::string shorter (300 * 1024, 'a'), longer (700 * 1024, 'b');
    ASSERT_TRUE (writeFileAtomically (file, shorter.data(), shorter.size(), 0666, Kest::Platform::Durability::cache));

    Kest::Test::FlushWatch flushes;
    std::atomic<bool> writing { true };
    std::atomic<int> reads { 0 }, broken { 0 };
    std::thread reader ([&]
    {
        // At least a few reads, however the writer is scheduled.
        while (writing || reads < 20)
        {
            // Read to its end through one descriptor, as another program would.
            std::string text;
            const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
            char buffer[65536];
            for (ssize_t n; fd >= 0 && (n = ::read (fd, buffer, sizeof (buffer))) > 0;)
                text.append (buffer, (size_t) n);
            if (fd >= 0)
                ::close (fd);
            if (text != shorter && text != longer)
                ++broken;
            ++reads;
        }
    });
    for (int i = 0; i < 200; ++i)
    {
        const auto& content = i % 2 == 0 ? longer : shorter;
        ASSERT_TRUE (writeFileAtomically (file, content.data(), content.size(), 0666, Kest::Platform::Durability::cache));
    }
    writing = false;
    reader.join();

    EXPECT_EQ (broken, 0) << "of " << reads << " reads";
    EXPECT_TRUE (flushes.paths().empty()) << flushes.paths().front();
    EXPECT_TRUE (temporaryFilesIn (scratch.file()).isEmpty());

    ASSERT_TRUE (writeFileAtomically (file, juce::String ("settings")));
    const auto flushed = flushes.pathsIn (scratch.file());
    ASSERT_EQ (flushed.size(), 2u) << "the new file, then its folder";
    EXPECT_NE (flushed[0].find (".cache.json.tmp-"), std::string::npos) << flushed[0];
    EXPECT_EQ (juce::File (juce::String (flushed[0])).getParentDirectory(), juce::File (juce::String (flushed[1])));
}

// Child: killed while it replaces the file named by KEST_TEST_FILE, once the new bytes are
// written and before they take the file's name (a kill -9, a crash).
TEST (AtomicFileChild, DISABLED_KilledHalfWayThroughAWrite)
{
    const juce::File file (juce::SystemStats::getEnvironmentVariable ("KEST_TEST_FILE", {}));
    Kest::Test::FlushWatch flushes;
    flushes.killBeforeFlushing (".tmp-");
    writeFileAtomically (file, juce::String ("new"));
    FAIL() << "not killed";
}

// A write killed half-way leaves the old file whole and its temporary file beside it. The next
// process that writes that file removes such leftovers of writers that are gone, so they never
// pile up; one whose writer may still be at work stays. The folder may be the user's (a library,
// a family's folder): every other file there stays, also one named like another file's leftover.
TEST (AtomicFile, WhatAKilledWriteLeftGoesWithTheNextProcessWritingThere)
{
    ScratchFolder scratch;
    // A folder this process has never written in (a scratch folder's name comes back).
    const auto folder = scratch / ("data-" + juce::Uuid().toString());
    ASSERT_TRUE (folder.createDirectory());
    const auto file = folder.getChildFile ("settings.json");
    ASSERT_TRUE (file.replaceWithText ("old"));

    Kest::Test::ScopedEnvironment env ("KEST_TEST_FILE", file.getFullPathName());
    for (int round = 0; round < 3; ++round)
    {
        const auto child = Kest::Test::runKilledTestInChild ("AtomicFileChild.DISABLED_KilledHalfWayThroughAWrite");
        EXPECT_EQ (child.exitCode, 128 + SIGKILL) << child.output;
        EXPECT_EQ (file.loadFileAsString(), "old") << "round " << round;
        EXPECT_EQ (temporaryFilesIn (folder).size(), 1) << "round " << round << ": only what the last killed write left";
    }
    const auto killedWritersLeftover = temporaryFilesIn (folder)[0];

    // A process that has ended, for names that say whose they are.
    const auto ended = ::fork();
    if (ended == 0)
        ::_exit (0);
    ASSERT_GT (ended, 0);
    ASSERT_EQ (::waitpid (ended, nullptr, 0), ended);
    const auto gone = juce::String ((int) ended);
    const auto self = juce::String ((int) ::getpid());

    const auto hours = [] (int n) { return (juce::int64) n * 3600 * 1000; };
    struct Entry { juce::String name; juce::int64 ageMs; const char* goesWith; };
    const Entry entries[] = {
        { ".settings.json.tmp-" + gone + "-1f2e", 0, "settings.json" },       // an ended process's, just now
        { ".settings.json.tmp-1-1f2e", hours (2), nullptr },                   // a running process's (the first one's)
        { ".settings.json.tmp-" + self + "-1f2e", 0, nullptr },                 // this process's own, being written
        { ".settings.json.tmp-5e0f1a2b3c4d", hours (2), "settings.json" },      // an earlier version's, long ago
        { ".settings.json.tmp-5e0f1a2b3c4e", 0, nullptr },                      // an earlier version's, just now
        { ".cache.json.tmp-" + gone + "-1f2e", 0, "cache.json" },              // another file's: goes with that file's write
        { ".cache.json.tmp-5e0f1a2b3c4d", hours (2), "cache.json" },
        { "settings.json.tmp-" + gone + "-1f2e", 0, nullptr },                  // not named as a temporary file
        { ".settings.json.tmp-" + gone + "-1f2e.wav", 0, nullptr },
        { ".settings.json.bak.tmp-" + gone + "-1f2e", 0, nullptr },             // the user's, named like leftovers
        { ".xsettings.json.tmp-" + gone + "-1f2e", 0, nullptr },
        { ".notes.tmp-1", hours (2), nullptr },
        { ".mix.tmp-" + gone + "-abc", 0, nullptr },
        { ".mix.tmp-2024-abc", hours (2), nullptr },
    };
    for (const auto& entry : entries)
    {
        const auto made = folder.getChildFile (entry.name);
        ASSERT_TRUE (made.replaceWithText ("partial"));
        if (entry.ageMs > 0)
            ASSERT_TRUE (made.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::milliseconds (entry.ageMs)));
    }
    ASSERT_TRUE (folder.getChildFile (".settings.json.tmp-" + gone + "-1").createDirectory());

    const auto namesIn = [&folder]
    {
        juce::StringArray names;
        for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            names.add (entry.getFileName());
        names.sort (false);
        return names.joinIntoString ("\n");
    };
    const auto expectedAfter = [&] (const juce::StringArray& written)
    {
        juce::StringArray names { "settings.json", ".settings.json.tmp-" + gone + "-1" };
        names.addArray (written);
        if (! written.contains ("settings.json"))
            names.add (killedWritersLeftover);
        for (const auto& entry : entries)
            if (entry.goesWith == nullptr || ! written.contains (entry.goesWith))
                names.add (entry.name);
        names.removeDuplicates (false);
        names.sort (false);
        return names.joinIntoString ("\n");
    };

    // Whatever this process writes first in the folder, the others' leftovers stay.
    ASSERT_TRUE (writeFileAtomically (folder.getChildFile ("other.json"), juce::String ("first write here")));
    EXPECT_EQ (namesIn(), expectedAfter ({ "other.json" }));

    ASSERT_TRUE (writeFileAtomically (file, juce::String ("new")));
    EXPECT_EQ (namesIn(), expectedAfter ({ "other.json", "settings.json" }));
    EXPECT_EQ (file.loadFileAsString(), "new");

    ASSERT_TRUE (writeFileAtomically (folder.getChildFile ("cache.json"), juce::String ("cache")));
    EXPECT_EQ (namesIn(), expectedAfter ({ "other.json", "settings.json", "cache.json" }));
}

// Runs as nobody: a folder it may not write keeps its file as it was.
TEST (AtomicFileChild, DISABLED_FailsInAReadOnlyFolder)
{
    const juce::File folder (juce::SystemStats::getEnvironmentVariable ("KEST_TEST_FOLDER", {}));
    ASSERT_TRUE (folder.isDirectory());
    const auto file = folder.getChildFile ("settings.json");
    ASSERT_TRUE (file.hasWriteAccess()) << "the file itself is writable; only the folder is not";

    EXPECT_FALSE (writeFileAtomically (file, juce::String ("new")));
    EXPECT_EQ (file.loadFileAsString(), "old");
}

TEST (AtomicFile, FailsInAFolderTheUserMayNotWrite)
{
    ScratchFolder scratch;
    const auto folder = scratch / "locked";
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (folder.getChildFile ("settings.json").replaceWithText ("old"));
    ASSERT_EQ (::chmod (scratch.file().getFullPathName().toRawUTF8(), 0755), 0);
    ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0555), 0);
    ASSERT_EQ (::chmod (folder.getChildFile ("settings.json").getFullPathName().toRawUTF8(), 0666), 0);

    Kest::Test::ScopedEnvironment env ("KEST_TEST_FOLDER", folder.getFullPathName());
    const auto child = Kest::Test::runTestInChild ("AtomicFileChild.DISABLED_FailsInAReadOnlyFolder", ::geteuid() == 0);
    EXPECT_TRUE (child.passed()) << child.output;

    EXPECT_EQ (folder.getChildFile ("settings.json").loadFileAsString(), "old");
    EXPECT_TRUE (temporaryFilesIn (folder).isEmpty());
    ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
}

// Runs as nobody: a file it may not write keeps its content although its folder is writable.
TEST (AtomicFileChild, DISABLED_LeavesAFileTheUserMayNotWrite)
{
    const juce::File folder (juce::SystemStats::getEnvironmentVariable ("KEST_TEST_FOLDER", {}));
    ASSERT_TRUE (folder.isDirectory());
    ASSERT_EQ (::access (folder.getFullPathName().toRawUTF8(), W_OK), 0) << "the folder is writable; only the file is not";
    const auto file = folder.getChildFile ("settings.json");

    EXPECT_FALSE (writeFileAtomically (file, juce::String ("new")));
    EXPECT_EQ (file.loadFileAsString(), "old");
}

TEST (AtomicFile, LeavesAFileTheUserMayNotWrite)
{
    ScratchFolder scratch;
    const auto folder = scratch / "open";
    const auto file = folder.getChildFile ("settings.json");
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (file.replaceWithText ("old"));
    ASSERT_EQ (::chmod (scratch.file().getFullPathName().toRawUTF8(), 0755), 0);
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0444), 0);
    const bool root = ::geteuid() == 0;
    if (root)
    {
        ASSERT_EQ (::chown (folder.getFullPathName().toRawUTF8(), 65534, 65534), 0);
        ASSERT_EQ (::chown (file.getFullPathName().toRawUTF8(), 65534, 65534), 0);
    }

    Kest::Test::ScopedEnvironment env ("KEST_TEST_FOLDER", folder.getFullPathName());
    const auto child = Kest::Test::runTestInChild ("AtomicFileChild.DISABLED_LeavesAFileTheUserMayNotWrite", root);
    EXPECT_TRUE (child.passed()) << child.output;

    EXPECT_EQ (file.loadFileAsString(), "old");
    EXPECT_EQ (fileMode (file), 0444);
    EXPECT_TRUE (temporaryFilesIn (folder).isEmpty());
}

TEST (OverwriteInPlace, CreatesOrOverwritesTheSameFileAndCutsItToLength)
{
    ScratchFolder scratch;
    const auto file = scratch / "cache.json";
    ASSERT_TRUE (Kest::Platform::overwriteFileInPlace (file, "a longer first text", 19));
    const auto before = statOf (file);
    ASSERT_TRUE (Kest::Platform::overwriteFileInPlace (file, "short", 5));
    EXPECT_EQ (file.loadFileAsString(), "short");
    EXPECT_EQ (statOf (file).st_ino, before.st_ino) << "the file was replaced, not overwritten";
    EXPECT_TRUE (temporaryFilesIn (scratch.file()).isEmpty());

    EXPECT_FALSE (Kest::Platform::overwriteFileInPlace (scratch.file(), "x", 1)) << "a folder is no file";
    EXPECT_FALSE (Kest::Platform::overwriteFileInPlace ((scratch / "missing").getChildFile ("file"), "x", 1));
}
