/*
 * Tests readBoundedFile against a table of things that can stand at a path: regular files under,
 * at and one byte past a 16-byte bound, nothing, links, a folder, a pipe and an endless device.
 * For each, it checks the outcome, the bytes read and what gets reported. Each case makes a fresh
 * ScratchFolder and a ReportedLines before the read and inspects both afterwards. The permission
 * test runs in a child process by naming a disabled test. The last test checks that
 * keepUnusableFileAside puts a private regular file at the ".bad" name whatever stood there.
 */
#include <gtest/gtest.h>

#include "modules/platform/BoundedRead.h"
#include "tests/support/ChildTest.h"
#include "tests/support/ReportedLines.h"
#include "tests/support/ScratchFolder.h"

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using Kest::Platform::BoundedRead;
using Kest::Platform::readBoundedFile;
using Kest::Test::ReportedLines;
using Kest::Test::ScratchFolder;

namespace
{
// One thing to place at the path, and what reading it with a bound of 16 must give.
struct Case
{
    // Label streamed with every failed expectation, so a failure names its case.
    const char* what;
    std::function<void (const juce::File&)> make; // puts something at the path
    BoundedRead::Outcome outcome;
    const char* bytes; // what is read, when read
};

// With a bound of 16, the 16-character text is read whole, while the 17-character one is
// unreadable rather than cut short. A dangling link counts as missing, but a link to a file is
// followed. The pipe case would hang the test if the read opened the pipe and waited for a writer,
// and /dev/zero never ends, so it is over any bound.
const Case cases[] = {
    { "a file within the bound", [] (const juce::File& f) { f.replaceWithText ("0123456789"); }, BoundedRead::Outcome::read, "0123456789" },
    { "a file exactly at the bound", [] (const juce::File& f) { f.replaceWithText ("0123456789abcdef"); }, BoundedRead::Outcome::read, "0123456789abcdef" },
    { "an empty file", [] (const juce::File& f) { f.replaceWithText (""); }, BoundedRead::Outcome::read, "" },
    { "a file one byte past the bound", [] (const juce::File& f) { f.replaceWithText ("0123456789abcdefX"); }, BoundedRead::Outcome::unreadable, "" },
    { "nothing", [] (const juce::File&) {}, BoundedRead::Outcome::missing, "" },
    { "a dangling link", [] (const juce::File& f) { ::symlink ((f.getFullPathName() + ".gone").toRawUTF8(), f.getFullPathName().toRawUTF8()); },
      BoundedRead::Outcome::missing, "" },
    { "a link to a file", [] (const juce::File& f)
      {
          // The target sits beside data.json inside the same scratch folder, so it is removed with
          // it.
          f.getSiblingFile ("target").replaceWithText ("linked");
          ::symlink (f.getSiblingFile ("target").getFullPathName().toRawUTF8(), f.getFullPathName().toRawUTF8());
      },
      BoundedRead::Outcome::read, "linked" },
    { "a folder", [] (const juce::File& f) { f.createDirectory(); }, BoundedRead::Outcome::unreadable, "" },
    { "a pipe without a writer", [] (const juce::File& f) { ::mkfifo (f.getFullPathName().toRawUTF8(), 0600); }, BoundedRead::Outcome::unreadable, "" },
    { "a link to an endless device", [] (const juce::File& f) { ::symlink ("/dev/zero", f.getFullPathName().toRawUTF8()); },
      BoundedRead::Outcome::unreadable, "" },
};
} // namespace

TEST (BoundedRead, ReadsOnlyRegularFilesUpToTheBound)
{
    // A new scratch folder per case means no link, folder or pipe from an earlier case is left at
    // data.json.
    for (const auto& c : cases)
    {
        ScratchFolder scratch { "kest-bounded-read" };
        const auto file = scratch / "data.json";
        c.make (file);

        ReportedLines reported;
        // 16 is the bound the table's lengths are chosen around.
        const auto result = readBoundedFile (file, 16);
        EXPECT_EQ (result.outcome, c.outcome) << c.what;
        if (c.outcome == BoundedRead::Outcome::read)
        {
            // Only a successful read may carry bytes, and it must report nothing.
            EXPECT_EQ (result.text(), juce::String (c.bytes)) << c.what;
            EXPECT_TRUE (reported.lines.isEmpty()) << c.what;
        }
        else
        {
            // Missing and unreadable results hold no bytes at all, not even the first 16 of an
            // oversized file.
            EXPECT_EQ (result.bytes.getSize(), 0u) << c.what;
            EXPECT_TRUE (result.text().isEmpty()) << c.what;
        }

        if (c.outcome == BoundedRead::Outcome::unreadable)
        {
            // An unreadable path is reported exactly once, and the line must name the full path
            // and carry the same problem text the result holds.
            ASSERT_EQ (reported.lines.size(), 1) << c.what;
            EXPECT_TRUE (reported.lines[0].contains (file.getFullPathName())) << c.what << ": " << reported.lines[0];
            EXPECT_TRUE (reported.lines[0].contains (result.problem)) << c.what;
            EXPECT_TRUE (result.problem.isNotEmpty()) << c.what;
        }
        // A missing file is an ordinary case and is not reported.
        if (c.outcome == BoundedRead::Outcome::missing)
            EXPECT_TRUE (reported.lines.isEmpty()) << c.what;
    }
}

// The DISABLED_ prefix keeps gtest from running this on its own; it only runs when the test below
// names it for a child process.
TEST (BoundedReadChild, DISABLED_AFileWithoutReadPermissionIsUnreadable)
{
    ScratchFolder scratch { "kest-bounded-read" };
    const auto file = scratch / "settings.json";
    ASSERT_TRUE (file.replaceWithText ("{\"a\":1}"));
    // Mode 0200 leaves the owner write permission only, so opening the file for reading is
    // refused.
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0200), 0);

    ReportedLines reported;
    const auto result = readBoundedFile (file, 1024);
    EXPECT_TRUE (result.isUnreadable());
    ASSERT_EQ (reported.lines.size(), 1);
    EXPECT_TRUE (reported.lines[0].contains ("settings.json")) << reported.lines[0];
}

TEST (BoundedRead, AFileWithoutReadPermissionIsUnreadable)
{
    // Passes only if the named test passed in the child; the child's output is shown on failure.
    const auto result = Kest::Test::runTestInChild ("BoundedReadChild.DISABLED_AFileWithoutReadPermissionIsUnreadable", true);
    EXPECT_TRUE (result.passed()) << result.output;
}

// Whatever stands at a kept copy's name already is replaced by the copy itself: a link there is
// never written through (the file it names, anywhere on the machine, stays as it was), and the
// copy is the user's alone whatever the mode of a former copy.
TEST (BoundedRead, AKeptCopyReplacesWhatHasItsNameAndNeverWritesThroughALink)
{
    ScratchFolder scratch { "kest-kept-aside" };
    const auto file = scratch / "settings.json";
    const auto copy = scratch / "settings.json.bad";
    // Both files lie in a subfolder apart from the copy; nowhere is never created, so a link to it
    // can only be followed by creating it.
    const auto elsewhere = (scratch / "elsewhere").getChildFile ("someone's.txt");
    const auto nowhere = (scratch / "elsewhere").getChildFile ("nothing yet");
    // Malformed JSON with a doubled comma; these are the bytes the copy must hold exactly.
    const std::string unusable = "{\"username\": \"ann\",, }";
    juce::MemoryBlock bytes (unusable.data(), unusable.size());

    struct FormerCopy
    {
        const char* what;
        std::function<void()> make;
    };
    // Three entries that may already occupy the copy's name: a link to an existing file, a
    // dangling link, and a world-writable former copy.
    const FormerCopy formerCopies[] = {
        { "a link to a file elsewhere", [&] { ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(), copy.getFullPathName().toRawUTF8()), 0); } },
        { "a link to nothing", [&] { ASSERT_EQ (::symlink (nowhere.getFullPathName().toRawUTF8(), copy.getFullPathName().toRawUTF8()), 0); } },
        { "a former copy that others may read", [&]
          {
              ASSERT_TRUE (copy.replaceWithText ("older"));
              ASSERT_EQ (::chmod (copy.getFullPathName().toRawUTF8(), 0666), 0);
          } },
    };

    for (const auto& former : formerCopies)
    {
        SCOPED_TRACE (former.what);
        // elsewhere is rewritten with known text and mode each round so any write through a link
        // shows as changed content. The old entry at the copy's name is then unlinked so each
        // round starts from an empty name.
        ASSERT_TRUE (elsewhere.getParentDirectory().createDirectory());
        ASSERT_TRUE (elsewhere.replaceWithText ("someone else's"));
        ASSERT_EQ (::chmod (elsewhere.getFullPathName().toRawUTF8(), 0644), 0);
        ::unlink (copy.getFullPathName().toRawUTF8());
        former.make();
        ReportedLines reported;

        // settings.json itself is never created; only the given bytes are kept.
        EXPECT_TRUE (Kest::Platform::keepUnusableFileAside (file, bytes, "no JSON", "settings file"));

        EXPECT_EQ (elsewhere.loadFileAsString(), "someone else's");
        EXPECT_FALSE (nowhere.exists());
        struct stat kept {};
        // lstat rather than stat, so a link left at the name is seen as a link and not as the file
        // it points to.
        ASSERT_EQ (::lstat (copy.getFullPathName().toRawUTF8(), &kept), 0);
        EXPECT_TRUE (S_ISREG (kept.st_mode)) << "the copy stands in the former entry's place";
        // Masking with 07777 keeps the permission and special bits, which must be exactly 0600
        // even after the 0666 former copy.
        EXPECT_EQ (kept.st_mode & 07777, 0600u);
        EXPECT_EQ (copy.loadFileAsString().toStdString(), unusable);
        // Exactly one report line is expected, naming the full path, the reason and the short copy
        // name.
        EXPECT_EQ (reported.lines, juce::StringArray ("Unusable settings file " + file.getFullPathName()
                                                      + " (no JSON): kept a copy as settings.json.bad and starting empty"));
    }
}
