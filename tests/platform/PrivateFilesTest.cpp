/*
 * Checks overwritePrivateFile. A write replaces the file's whole content and leaves it readable
 * and writable by its owner only. A symbolic link at the target path is refused and the file it
 * points to is left unchanged. A path that cannot be written returns false.
 */
#include <gtest/gtest.h>

#include "modules/platform/PrivateFiles.h"
#include "tests/support/ScratchFolder.h"

#include <sys/stat.h>
#include <unistd.h>

using Kest::Test::ScratchFolder;

namespace
{
// Uses lstat rather than stat, so a link reports its own mode and not its target's. Masking with
// 07777 keeps the permission, setuid, setgid and sticky bits, so results compare directly with
// 0600. Returns -1 when the path cannot be examined.
int modeOf (const juce::File& f)
{
    struct stat st {};
    if (::lstat (f.getFullPathName().toRawUTF8(), &st) != 0)
        return -1;
    return (int) (st.st_mode & 07777);
}
} // namespace

TEST (PrivateFiles, OverwritesInPlaceWithOwnerOnlyMode)
{
    ScratchFolder scratch;
    const auto file = scratch / "cookies.json";

    // The first content is longer than the next one, so any bytes a shorter write left after its
    // end would show in the comparison below.
    ASSERT_TRUE (Kest::Platform::overwritePrivateFile (file, juce::String ("a much longer first content\r\n")));
    EXPECT_EQ (modeOf (file), 0600) << "a new file is created for its owner only";

    ASSERT_TRUE (Kest::Platform::overwritePrivateFile (file, juce::String ("short\n")));
    EXPECT_EQ (file.loadFileAsString(), "short\n") << "no stale bytes stay behind, line ends are kept";

    ::chmod (file.getFullPathName().toRawUTF8(), 0644);
    // The 0644 set just before must come back as 0600. A null pointer with a length of zero is the
    // empty write.
    ASSERT_TRUE (Kest::Platform::overwritePrivateFile (file, nullptr, 0));
    EXPECT_EQ (file.getSize(), 0) << "zero bytes are a successful write";
    EXPECT_EQ (modeOf (file), 0600) << "an existing file is narrowed to its owner";
}

TEST (PrivateFiles, NeverWritesThroughASymbolicLink)
{
    ScratchFolder scratch;
    const auto outside = scratch / "outside.txt";
    ASSERT_TRUE (outside.replaceWithText ("keep"));
    const auto link = scratch / "avatar.png";
    ASSERT_EQ (::symlink (outside.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

    EXPECT_FALSE (Kest::Platform::overwritePrivateFile (link, juce::String ("replaced")));
    EXPECT_EQ (outside.loadFileAsString(), "keep");
}

TEST (PrivateFiles, ReportsAFolderThatCannotBeWritten)
{
    ScratchFolder scratch;
    // Both a parent folder that does not exist and a default juce::File with no path make the call
    // return false.
    EXPECT_FALSE (Kest::Platform::overwritePrivateFile (scratch / "missing/file.json", juce::String ("x")));
    EXPECT_FALSE (Kest::Platform::overwritePrivateFile (juce::File(), juce::String ("x")));
}
