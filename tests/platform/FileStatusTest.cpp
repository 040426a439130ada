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
    ASSERT_EQ (::symlink ("plain.mvs", folder.getChildFile ("to-file").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("sub", folder.getChildFile ("to-folder").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("nowhere", folder.getChildFile ("dangling").getFullPathName().toRawUTF8()), 0);

    auto names = Kest::Platform::namesOfFilesIn (folder.getFullPathName());
    names.sort (false);
    EXPECT_EQ (names.joinIntoString (","), ".hidden,dangling,file.mvs.kestpart,plain.mvs,to-file");

    EXPECT_TRUE (Kest::Platform::namesOfFilesIn ((scratch / "missing").getFullPathName()).isEmpty());
    EXPECT_TRUE (Kest::Platform::namesOfFilesIn (folder.getChildFile ("plain.mvs").getFullPathName()).isEmpty());
}
