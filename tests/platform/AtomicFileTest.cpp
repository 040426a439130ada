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
// process that writes in that folder removes such leftovers of writers that are gone, so they
// never pile up; one whose writer may still be at work stays.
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

    // A process that has ended, for names that say whose they are.
    const auto gone = ::fork();
    if (gone == 0)
        ::_exit (0);
    ASSERT_GT (gone, 0);
    ASSERT_EQ (::waitpid (gone, nullptr, 0), gone);

    const auto write = [&folder] (const juce::String& name, juce::int64 ageMs = 0)
    {
        const auto made = folder.getChildFile (name);
        EXPECT_TRUE (made.replaceWithText ("partial"));
        if (ageMs > 0)
            EXPECT_TRUE (made.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::milliseconds (ageMs)));
    };
    const auto hours = [] (int n) { return (juce::int64) n * 3600 * 1000; };
    write (".cache.json.tmp-" + juce::String ((int) gone) + "-1f2e");                // an ended process's, just now
    write (".cache.json.tmp-1-1f2e", hours (2));                                    // a running process's (the first one's)
    write (".cache.json.tmp-" + juce::String ((int) ::getpid()) + "-1f2e");          // this process's own, being written
    write (".settings.json.tmp-5e0f1a2b3c4d", hours (2));                          // an earlier version's, long ago
    write (".settings.json.tmp-5e0f1a2b3c4e");                                     // an earlier version's, just now
    write ("notes.json.tmp-" + juce::String ((int) gone) + "-1f2e");                // not named as a temporary file
    ASSERT_TRUE (folder.getChildFile (".list.tmp-" + juce::String ((int) gone) + "-1").createDirectory());

    ASSERT_TRUE (writeFileAtomically (folder.getChildFile ("other.json"), juce::String ("first write here")));

    juce::StringArray left;
    for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        left.add (entry.getFileName());
    left.sort (false);
    juce::StringArray expected { ".cache.json.tmp-1-1f2e", ".cache.json.tmp-" + juce::String ((int) ::getpid()) + "-1f2e",
                                 ".settings.json.tmp-5e0f1a2b3c4e", "notes.json.tmp-" + juce::String ((int) gone) + "-1f2e",
                                 ".list.tmp-" + juce::String ((int) gone) + "-1", "other.json", "settings.json" };
    expected.sort (false);
    EXPECT_EQ (left.joinIntoString ("\n"), expected.joinIntoString ("\n"));
    EXPECT_EQ (file.loadFileAsString(), "old");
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
