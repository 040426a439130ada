#include <gtest/gtest.h>

#include "modules/platform/Folders.h"
#include "tests/support/ScratchFolder.h"

#include <sys/stat.h>

using Kest::Test::ScopedEnvironment;
using Kest::Test::ScratchFolder;

namespace
{
int modeOf (const juce::File& f)
{
    struct stat st {};
    if (::stat (f.getFullPathName().toRawUTF8(), &st) != 0)
        return -1;
    return (int) (st.st_mode & 07777);
}
} // namespace

TEST (Folders, EnvironmentOverridesMoveEveryFolder)
{
    ScratchFolder scratch;
    ScopedEnvironment data ("KEST_DATA_DIR", (scratch / "data/zubit").getFullPathName());
    ScopedEnvironment shared ("KEST_SHARED_DIR", (scratch / "shared").getFullPathName());
    ScopedEnvironment plugins ("KEST_PLUGIN_ROOT", (scratch / "system").getFullPathName());

    const auto dataDir = Kest::Platform::dataFolder();
    EXPECT_EQ (dataDir, scratch / "data/zubit");
    EXPECT_TRUE (dataDir.isDirectory()) << "the data folder is created on first use";
    EXPECT_EQ (modeOf (dataDir), 0700);

    EXPECT_EQ (Kest::Platform::sharedDocumentsFolder(), scratch / "shared");
    EXPECT_EQ (Kest::Platform::pluginRoot(), scratch / "system");

    struct Case { const char* name; const char* expected; };
    const Case cases[] = {
        { "ProgramFiles", "system/ProgramFiles" },
        { "CommonProgramFiles", "system/CommonProgramFiles" },
        { "CommonProgramFiles(x86)", "system/CommonProgramFiles(x86)" },
        { "ProgramData", "system/ProgramData" },
    };
    for (auto& c : cases)
        EXPECT_EQ (Kest::Platform::environmentFolder (c.name), scratch / c.expected) << c.name;

    EXPECT_EQ (Kest::Platform::environmentFolder ("windir"), juce::File()) << "unknown names give no folder";
    EXPECT_TRUE (Kest::Platform::systemVst2Folder().isAChildOf (scratch.file()));
}

TEST (Folders, DefaultsFollowTheUsersFolders)
{
    ScratchFolder home;
    ScopedEnvironment homeVar ("HOME", home.file().getFullPathName());
    ::unsetenv ("XDG_CONFIG_HOME");
    ::unsetenv ("XDG_DOCUMENTS_DIR");
    // The test main points these at scratch folders; drop them for the defaults.
    ScopedEnvironment data ("KEST_DATA_DIR", "");
    ScopedEnvironment shared ("KEST_SHARED_DIR", "");
    ScopedEnvironment plugins ("KEST_PLUGIN_ROOT", "");

    EXPECT_EQ (Kest::Platform::dataFolder(), home / ".config/Kest/zubit");
    EXPECT_EQ (modeOf (home / ".config/Kest/zubit"), 0700);
    EXPECT_TRUE (Kest::Platform::sharedDocumentsFolder().isAChildOf (home.file()));
    EXPECT_TRUE (Kest::Platform::pluginRoot().isAChildOf (home.file()));
}

TEST (Folders, PrivateTempFolderIsOwnersOnly)
{
    const auto temp = Kest::Platform::privateTempFolder();
    ASSERT_TRUE (temp.isDirectory());
    EXPECT_EQ (modeOf (temp), 0700);
    EXPECT_EQ (temp, Kest::Platform::privateTempFolder()) << "one folder per run";
}
