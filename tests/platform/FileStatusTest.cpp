/*
 * Tests the platform file-status helpers against real files, folders and symbolic links made in a
 * scratch folder. The first test checks that namesOfFilesIn judges each entry by what a link leads
 * to, and that it gives an empty list for a missing path or a file. The second compares a
 * FileStatusReader, which lives across many calls, with the one-off fileStatus on the same paths,
 * then checks that a reader sees a folder made after it was asked about.
 */
#include <gtest/gtest.h>

#include "modules/platform/FileStatus.h"
#include "tests/support/ScratchFolder.h"

#include <unistd.h>

using Kest::Test::ScratchFolder;

// What a folder listing counts as a file decides what a product's clean-up may delete, so links
// are judged by what they lead to, like every other file operation here.
TEST (FileStatus, FolderListingNamesEverythingButFolders)
{
    ScratchFolder scratch;
    const auto folder = scratch / "listing";
    ASSERT_TRUE (folder.getChildFile ("sub").createDirectory().wasOk());
    ASSERT_TRUE (folder.getChildFile ("plain.mvs").replaceWithText ("x"));
    ASSERT_TRUE (folder.getChildFile (".hidden").replaceWithText ("x"));
    ASSERT_TRUE (folder.getChildFile ("file.mvs.kestpart").replaceWithText ("x"));
    // A relative link target resolves against the link's own folder, so "plain.mvs" names the
    // sibling file.
    ASSERT_EQ (::symlink ("plain.mvs", folder.getChildFile ("to-file").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("sub", folder.getChildFile ("to-folder").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("nowhere", folder.getChildFile ("dangling").getFullPathName().toRawUTF8()), 0);

    auto names = Kest::Platform::namesOfFilesIn (folder.getFullPathName());
    // sort (false) is case-sensitive, so the order is by character and ".hidden" comes before any
    // lowercase name.
    names.sort (false);
    // "sub" and "to-folder" are left out because both lead to a folder; "dangling" stays although
    // it leads to nothing.
    EXPECT_EQ (names.joinIntoString (","), ".hidden,dangling,file.mvs.kestpart,plain.mvs,to-file");

    // Neither a missing path nor a path naming a file is an error; both list nothing.
    EXPECT_TRUE (Kest::Platform::namesOfFilesIn ((scratch / "missing").getFullPathName()).isEmpty());
    EXPECT_TRUE (Kest::Platform::namesOfFilesIn (folder.getChildFile ("plain.mvs").getFullPathName()).isEmpty());
}

// A scan reads entries relative to the folder it has open; whatever the entry is, the answer
// must be the one the full path gives.
TEST (FileStatus, ReaderGivesWhatTheFullPathGives)
{
    ScratchFolder scratch;
    const auto a = scratch / "a";
    const auto b = scratch / "b";
    ASSERT_TRUE (a.getChildFile ("sub").createDirectory().wasOk());
    ASSERT_TRUE (b.createDirectory().wasOk());
    ASSERT_TRUE (a.getChildFile ("one.mvs").replaceWithText ("1"));
    ASSERT_TRUE (a.getChildFile ("two.mvs").replaceWithText ("22"));
    ASSERT_TRUE (b.getChildFile ("three.mvs").replaceWithText ("333"));
    ASSERT_TRUE (a.getChildFile ("file").replaceWithText ("x"));
    ASSERT_EQ (::symlink ("one.mvs", a.getChildFile ("link").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("nowhere", a.getChildFile ("dangling").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink (a.getFullPathName().toRawUTF8(), (scratch / "linked").getFullPathName().toRawUTF8()), 0);

    // Paths alternate between folders a and b and repeat some entries, so the reader must move
    // between folders and come back. They also cover a folder, a missing entry, links, a path
    // through a linked folder, a path through a file, a missing parent, a trailing slash, the root
    // and the empty string.
    const juce::String paths[] = {
        a.getFullPathName() + "/one.mvs",     a.getFullPathName() + "/two.mvs",      b.getFullPathName() + "/three.mvs",
        a.getFullPathName() + "/one.mvs",     a.getFullPathName() + "/sub",          a.getFullPathName() + "/missing",
        a.getFullPathName() + "/link",        a.getFullPathName() + "/dangling",     (scratch / "linked").getFullPathName() + "/two.mvs",
        a.getFullPathName() + "/file/inside", (scratch / "none").getFullPathName() + "/x", b.getFullPathName() + "/three.mvs",
        a.getFullPathName() + "/",            "/",                                   "",
    };
    Kest::Platform::FileStatusReader reader;
    // The second round starts with whatever the reader kept from the first, so the answers must
    // not change because of it.
    for (int round = 0; round < 2; ++round)
        for (const auto& path : paths)
        {
            const auto expected = Kest::Platform::fileStatus (path);
            const auto got = reader.status (path);
            EXPECT_EQ (got.exists, expected.exists) << path;
            EXPECT_EQ (got.isFile, expected.isFile) << path;
            EXPECT_EQ (got.isFolder, expected.isFolder) << path;
            EXPECT_EQ (got.size, expected.size) << path;
            EXPECT_EQ (got.modifiedMs, expected.modifiedMs) << path;
        }

    // A folder that appears after it was asked for is seen.
    Kest::Platform::FileStatusReader later;
    // The parent "fresh" does not exist yet when the reader is first asked.
    const auto fresh = (scratch / "fresh").getFullPathName() + "/f";
    EXPECT_FALSE (later.status (fresh).exists);
    ASSERT_TRUE ((scratch / "fresh").createDirectory().wasOk());
    ASSERT_TRUE (juce::File (fresh).replaceWithText ("x"));
    EXPECT_TRUE (later.status (fresh).isFile);
}
