/*
 * Tests copying a tree into a folder that may already hold files, taking the copy away again,
 * stopping a copy part way, and cleaning up leftover partial copies. A TreeCopy is passed into
 * copyTree and carries the results out. Its created list and conflict path are read afterwards,
 * and removeCopied takes the same TreeCopy to undo what was created. Its onBytes and shouldStop
 * callbacks let a test watch and end a copy while it runs. The tests that use the partial-copy
 * record set it with setPartialCopyRecord before copying and reset it with an empty File at the
 * end. contentsOf takes snapshots of a folder so the state before and after can be compared.
 */
#include <gtest/gtest.h>

#include "modules/platform/FileTree.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/ReportedLines.h"
#include "tests/support/ScratchFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <unistd.h>

using Kest::Test::ScratchFolder;
using Kest::Platform::TreeCopy;

namespace
{
/** Every file, folder and link below `folder` by its relative path: a file's text, a link's
    target, "<folder>" for a folder. */
std::map<juce::String, juce::String> contentsOf (const juce::File& folder)
{
    std::map<juce::String, juce::String> contents;
    // FollowSymlinks::no records a link as itself; its target is never entered, so a link to a
    // folder is not listed twice.
    for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
    {
        auto& value = contents[entry.getRelativePathFrom (folder)];
        // The "-> " prefix keeps a link's target apart from a file whose text happens to be the
        // same.
        if (entry.isSymbolicLink())
            value = "-> " + entry.getNativeLinkedTarget();
        else
            value = entry.isDirectory() ? juce::String ("<folder>") : entry.loadFileAsString();
    }
    return contents;
}

void makeLink (const juce::String& target, const juce::File& link)
{
    // ::symlink does not make missing parents, so the parent folder is made first. A failed ASSERT
    // here only leaves this helper, not the calling test.
    ASSERT_TRUE (link.getParentDirectory().createDirectory());
    ASSERT_EQ (::symlink (target.toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
}
} // namespace

// A copy into a folder that may hold the user's own files: whatever it finds there stays as it
// was, an equal file included, and taking the copy away again restores the folder.
TEST (FileTree, CopyTreeNeverReplacesWhatIsThere)
{
    ScratchFolder scratch ("kest-file-tree");
    const auto source = scratch / "source";
    // create() also makes the missing parent folders, which is why it comes before the text is
    // written.
    ASSERT_TRUE (source.getChildFile ("file.txt").create().wasOk());
    ASSERT_TRUE (source.getChildFile ("file.txt").replaceWithText ("new content"));
    ASSERT_TRUE (source.getChildFile ("folder/inner.txt").create().wasOk());
    ASSERT_TRUE (source.getChildFile ("folder/inner.txt").replaceWithText ("inner"));
    // "target-a" does not exist, so the link leads nowhere; links are compared only by the target
    // text they hold.
    makeLink ("target-a", source.getChildFile ("link"));

    struct Case
    {
        const char* what;
        const char* entry; // what is copied: "file.txt", "folder" or "link"
        std::function<void (const juce::File& destination)> prepare;
        bool copies; // false: something different is in the way
        // How many entries this copy adds. For example, copying "folder" into an existing folder
        // that holds mine.txt adds only inner.txt, so the count is 1; an equal file already there
        // adds nothing, so the count is 0.
        size_t created;
    };
    // Builds a prepare step that puts a file with the given text where the copy will go.
    const auto text = [] (const char* content)
    {
        return [content] (const juce::File& destination) { ASSERT_TRUE (destination.replaceWithText (content)); };
    };
    // "new content" and "old content" are both 11 characters, so that case is different content
    // that a size check alone would not catch.
    const Case cases[] = {
        { "a file where nothing is", "file.txt", [] (const juce::File&) {}, true, 1 },
        { "the same file is there", "file.txt", text ("new content"), true, 0 },
        { "another file of the same size", "file.txt", text ("old content"), false, 0 },
        { "another file of another size", "file.txt", text ("old"), false, 0 },
        { "a folder where a file comes", "file.txt", [] (const juce::File& d) { ASSERT_TRUE (d.createDirectory().wasOk()); }, false, 0 },
        { "a folder into one that holds the user's file", "folder",
          [] (const juce::File& d) { ASSERT_TRUE (d.getChildFile ("mine.txt").create().wasOk() && d.getChildFile ("mine.txt").replaceWithText ("mine")); }, true, 1 },
        { "a folder into one that holds another inner file", "folder",
          [] (const juce::File& d) { ASSERT_TRUE (d.getChildFile ("inner.txt").create().wasOk() && d.getChildFile ("inner.txt").replaceWithText ("other")); }, false, 0 },
        { "a file where a folder comes", "folder", text ("a file"), false, 0 },
        { "the same link is there", "link", [] (const juce::File& d) { makeLink ("target-a", d); }, true, 0 },
        { "a link to elsewhere", "link", [] (const juce::File& d) { makeLink ("target-b", d); }, false, 0 },
        { "a file where a link comes", "link", text ("a file"), false, 0 },
    };

    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case gets its own folder (target0, target1, …), so nothing one case leaves behind
        // affects the next.
        const auto target = scratch / ("target" + juce::String (n++));
        ASSERT_TRUE (target.createDirectory().wasOk());
        const auto destination = target.getChildFile (c.entry);
        c.prepare (destination);
        const auto before = contentsOf (target);

        TreeCopy copy;
        juce::StringArray errors;
        const bool copied = Kest::Platform::copyTree (source.getChildFile (c.entry).getFullPathName().toStdString(),
                                                      destination.getFullPathName().toStdString(), copy, errors);
        EXPECT_EQ (copied, c.copies) << errors.joinIntoString ("\n");
        EXPECT_EQ (copy.created.size(), c.created);
        if (c.copies)
        {
            EXPECT_TRUE (copy.conflict.empty());
            auto copiedContents = contentsOf (target);
            // Only source entries under the copied entry are checked: for "folder" that means
            // "folder" and "folder/inner.txt". Their paths match because the destination is
            // target/entry.
            for (const auto& [path, content] : contentsOf (source))
            {
                if (path.startsWith (c.entry))
                {
                    EXPECT_EQ (copiedContents[path], content) << path;
                }
            }
        }
        else
        {
            EXPECT_FALSE (copy.conflict.empty());
            // The conflict can be deeper than the destination itself, e.g. destination/inner.txt,
            // so only its start is checked.
            EXPECT_TRUE (juce::String (copy.conflict).startsWith (destination.getFullPathName())) << copy.conflict;
            EXPECT_EQ (contentsOf (target), before) << "what was there stays as it was";
        }

        // removeCopied runs after failed copies too. When the copy only added to an existing
        // folder, it must take away just what was added: for the mine.txt case, inner.txt goes
        // while the folder and mine.txt stay.
        EXPECT_TRUE (Kest::Platform::removeCopied (copy, errors)) << errors.joinIntoString ("\n");
        EXPECT_EQ (contentsOf (target), before) << "taking the copy away leaves the folder as it was";
    }
}

TEST (FileTree, AStopBetweenChunksEndsTheCopyOfAFileAndLeavesNothingOfIt)
{
    ScratchFolder scratch ("kest-file-tree");
    const auto big = scratch / "source/big.bin";
    ASSERT_TRUE (big.getParentDirectory().createDirectory().wasOk());
    // 8 << 20 bytes is 8 MiB of zeros.
    constexpr size_t size = 8 << 20;
    juce::MemoryBlock data (size, true);
    ASSERT_TRUE (big.replaceWithData (data.getData(), data.getSize()));
    const auto target = scratch / "target";
    ASSERT_TRUE (target.createDirectory().wasOk());

    // Stopped once the first chunk is written.
    juce::int64 written = 0;
    TreeCopy copy;
    copy.onBytes = [&written] (juce::int64 bytes) { written += bytes; };
    // The stop is asked for once any bytes have been reported, so the copy should end after its
    // first chunk.
    copy.shouldStop = [&written] { return written > 0; };
    juce::StringArray errors;
    EXPECT_FALSE (Kest::Platform::copyTree (big.getFullPathName().toStdString(),
                                            target.getChildFile ("big.bin").getFullPathName().toStdString(), copy, errors));

    EXPECT_GT (written, 0);
    // The limit of a quarter of the file (2 MiB) allows the single chunk written before the stop,
    // but not the whole file.
    EXPECT_LE (written, (juce::int64) size / 4) << "nothing is written after the stop";
    EXPECT_TRUE (copy.created.empty());
    EXPECT_TRUE (contentsOf (target).empty()) << "neither the file nor a partial copy of it";
}

TEST (FileTree, FoldersMadeForAStepGoAgainOnlyWhileEmpty)
{
    ScratchFolder scratch;
    const auto path = [&] (const char* relative) { return (scratch / relative).getFullPathName().toStdString(); };

    // The result is the highest folder on the path that does not exist: here "made", which covers
    // "deeper" and "target" as well.
    EXPECT_EQ (Kest::Platform::outermostMissingFolder (path ("made/deeper/target")), path ("made"));
    // An existing path has no missing folder, and the result is an empty string.
    EXPECT_EQ (Kest::Platform::outermostMissingFolder (scratch.file().getFullPathName().toStdString()), "");
    // A link in the way, even one that leads nowhere, is something there.
    ASSERT_TRUE ((scratch / "nowhere").createSymbolicLink (scratch / "dangling", true));
    EXPECT_EQ (Kest::Platform::outermostMissingFolder (path ("dangling/target")), path ("dangling/target"));

    ASSERT_TRUE ((scratch / "made/empty/emptier").createDirectory());
    ASSERT_TRUE ((scratch / "made/kept/file.txt").create());
    ASSERT_TRUE ((scratch / "elsewhere/empty").createDirectory());
    ASSERT_TRUE ((scratch / "elsewhere").createSymbolicLink (scratch / "made/link", true));

    // The result is false because a file and a link remain under "made", but the empty folders are
    // still removed.
    EXPECT_FALSE (Kest::Platform::removeEmptyFolders (path ("made")));
    EXPECT_FALSE ((scratch / "made/empty").exists());
    EXPECT_TRUE ((scratch / "made/kept/file.txt").existsAsFile());
    EXPECT_TRUE ((scratch / "made/link").isSymbolicLink());
    EXPECT_TRUE ((scratch / "elsewhere/empty").isDirectory()) << "a link is never entered";

    ASSERT_TRUE ((scratch / "made/kept").deleteRecursively());
    ASSERT_TRUE ((scratch / "made/link").deleteFile());
    // With only empty folders left, "made" itself goes too and the result is true.
    EXPECT_TRUE (Kest::Platform::removeEmptyFolders (path ("made")));
    EXPECT_FALSE ((scratch / "made").exists());
    EXPECT_TRUE (Kest::Platform::removeEmptyFolders (path ("made"))) << "nothing there is nothing left";
}

// Each copy's new file is noted in the record before it is made, and its note goes once the file
// has its name: however many files a copy writes, the record holds no more than the copy running
// and ends empty. What an ended process left, as the record names it, goes with the next clean-up
// of its folder; a file of the user's of such a name, which the record does not name, stays.
TEST (FileTree, TheRecordOfPartialCopiesNamesWhatIsBeingMadeAndStaysSmall)
{
    ScratchFolder scratch { "kest-partial-record" };
    const auto record = (scratch / "data").getChildFile ("partialCopies.list");
    ASSERT_TRUE (record.getParentDirectory().createDirectory());
    Kest::Platform::setPartialCopyRecord (record);
    // The record is read as raw bytes because each of its entries ends in '\0'.
    const auto recordText = [&]
    {
        juce::MemoryBlock bytes;
        record.loadFileAsData (bytes);
        return std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
    };

    const auto source = scratch / "source";
    const auto destination = scratch / "destination";
    // Two file counts, ten times apart, must meet the same size bound: the record must not grow
    // with the number of files.
    for (const int files : { 10, 100 })
    {
        SCOPED_TRACE (files);
        ASSERT_TRUE (source.deleteRecursively() && destination.deleteRecursively());
        ASSERT_TRUE (source.createDirectory());
        for (int i = 0; i < files; ++i)
            ASSERT_TRUE (source.getChildFile ("file " + juce::String (i)).replaceWithText ("bytes of " + juce::String (i)));

        TreeCopy copy;
        size_t largestRecord = 0;
        int namedWhileMade = 0;
        // Runs while the copy writes. Each temporary ".kest-copy-*" file in the destination is
        // counted if the record names it as "+" followed by its full path and '\0'.
        copy.onBytes = [&] (juce::int64)
        {
            const auto text = recordText();
            largestRecord = std::max (largestRecord, text.size());
            for (const auto& made : destination.findChildFiles (juce::File::findFiles, false, ".kest-copy-*"))
                namedWhileMade += text.find ("+" + made.getFullPathName().toStdString() + '\0') != std::string::npos ? 1 : 0;
        };
        juce::StringArray errors;
        ASSERT_TRUE (Kest::Platform::copyTree (source.getFullPathName().toStdString(), destination.getFullPathName().toStdString(), copy, errors))
            << errors.joinIntoString ("\n");

        // Summed over all the callbacks, one named temporary file must be seen per source file.
        EXPECT_EQ (namedWhileMade, files) << "each file being written is in the record";
        // The bound allows two entries of the destination path plus 20 bytes each ("+", "/", a
        // 17-character ".kest-copy-" name and '\0'). It is the same for 10 files and for 100.
        EXPECT_LE (largestRecord, (size_t) (2 * (destination.getFullPathName().length() + 20))) << "one copy running, one ended";
        EXPECT_EQ (recordText(), "") << "nothing runs";
        EXPECT_EQ (contentsOf (destination), contentsOf (source));
    }

    // What an ended process left: one of its files still there, one gone, and the user's own.
    const auto left = destination.getChildFile (".kest-copy-Zz99Zz");
    const auto gone = destination.getChildFile (".kest-copy-Gone00");
    const auto usersOwn = destination.getChildFile (".kest-copy-abc123");
    ASSERT_TRUE (left.replaceWithText ("part of a file") && usersOwn.replaceWithText ("the user's"));
    {
        // The record is empty at this point, so these two entries become its whole content.
        juce::FileOutputStream out (record);
        for (const auto& file : { left, gone })
        {
            const auto entry = "+" + file.getFullPathName().toStdString() + '\0';
            ASSERT_TRUE (out.write (entry.data(), entry.size()));
        }
    }

    // The clean-up must delete only the named file that exists, and drop both entries from the
    // record.
    Kest::Platform::removePartialCopies (destination.getFullPathName().toStdString());

    EXPECT_FALSE (left.exists());
    EXPECT_EQ (usersOwn.loadFileAsString(), "the user's");
    EXPECT_EQ (recordText(), "");
    // Resetting the record keeps later tests from writing to this scratch file.
    Kest::Platform::setPartialCopyRecord ({});
}

// A record that cannot be written anew (a full disk) stays whole as it was, and the failure is
// logged: what it still names goes with a later clean-up all the same.
TEST (FileTree, ARecordOfPartialCopiesThatCannotBeWrittenAnewStaysWholeAndIsLogged)
{
    ScratchFolder scratch { "kest-partial-record" };
    const auto record = (scratch / "data").getChildFile ("partialCopies.list");
    ASSERT_TRUE (record.getParentDirectory().createDirectory());
    Kest::Platform::setPartialCopyRecord (record);

    // What an ended process left in two folders.
    const auto first = scratch.file().getChildFile ("one/.kest-copy-Aa11Aa");
    const auto second = scratch.file().getChildFile ("two/.kest-copy-Bb22Bb");
    std::string entries;
    for (const auto& left : { first, second })
    {
        ASSERT_TRUE (left.getParentDirectory().createDirectory() && left.replaceWithText ("part of a file"));
        entries += "+" + left.getFullPathName().toStdString() + '\0';
    }
    // The record starts out naming files in two different folders.
    ASSERT_TRUE (record.replaceWithData (entries.data(), entries.size()));
    const auto recordText = [&]
    {
        juce::MemoryBlock bytes;
        record.loadFileAsData (bytes);
        return std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
    };

    {
        Kest::Test::ReportedLines reported;
        // While this block runs, the record cannot be written in full; the expected log line gives
        // EFBIG's text as the cause.
        const Kest::Test::FileSizeLimit full (16);
        // Cleaning folder "one" still deletes its file, but the record keeps both entries because
        // the shorter version could not be saved.
        Kest::Platform::removePartialCopies (first.getParentDirectory().getFullPathName().toStdString());
        EXPECT_FALSE (first.exists());
        EXPECT_EQ (recordText(), entries);
        const auto cause = juce::String::fromUTF8 (std::strerror (EFBIG));
        EXPECT_EQ (reported.lines.joinIntoString ("\n"), "Could not save " + record.getFullPathName() + ": " + cause);
    }

    // With the limit gone, cleaning "two" deletes its file, and the record written anew is empty.
    // It no longer names the file already deleted from "one" either.
    Kest::Platform::removePartialCopies (second.getParentDirectory().getFullPathName().toStdString());
    EXPECT_FALSE (second.exists());
    EXPECT_EQ (recordText(), "");
    Kest::Platform::setPartialCopyRecord ({});
}
