/*
 * Tests where the platform folder functions point. Each test sets environment variables for its
 * own scope through ScopedEnvironment. KEST_DATA_DIR, KEST_SHARED_DIR, KEST_PLUGIN_ROOT and
 * KEST_DESKTOP_DIR move the folders; set to empty, they give way to defaults taken from HOME and
 * the user's folder settings. The data folder and the private temp folder must be made owner-only,
 * which modeOf checks through stat. desktopFolder only reports a path, while desktopFolderToSaveIn
 * also makes sure a folder exists, falling back to the home folder.
 */
#include <gtest/gtest.h>

#include "modules/platform/Folders.h"
#include "tests/support/ScratchFolder.h"

#include <optional>
#include <sys/stat.h>

using Kest::Test::ScopedEnvironment;
using Kest::Test::ScratchFolder;

namespace
{
int modeOf (const juce::File& f)
{
    struct stat st {};
    // -1 stands for a failed stat, so a missing folder can never match a mode such as 0700.
    if (::stat (f.getFullPathName().toRawUTF8(), &st) != 0)
        return -1;
    // The mask keeps the permission bits plus the setuid, setgid and sticky bits, and drops the
    // file-type bits.
    return (int) (st.st_mode & 07777);
}
} // namespace

TEST (Folders, EnvironmentOverridesMoveEveryFolder)
{
    ScratchFolder scratch;
    // The override names the data folder itself, down to its last part, unlike the default under
    // .config/Kest.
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
    // With the plugin root overridden, each known name maps to a folder of the same name under it.
    const Case cases[] = {
        { "ProgramFiles", "system/ProgramFiles" },
        { "CommonProgramFiles", "system/CommonProgramFiles" },
        { "CommonProgramFiles(x86)", "system/CommonProgramFiles(x86)" },
        { "ProgramData", "system/ProgramData" },
    };
    for (auto& c : cases)
        EXPECT_EQ (Kest::Platform::environmentFolder (c.name), scratch / c.expected) << c.name;

    EXPECT_EQ (Kest::Platform::environmentFolder ("windir"), juce::File()) << "unknown names give no folder";
    // The VST2 system folder also follows the plugin root override.
    EXPECT_TRUE (Kest::Platform::systemVst2Folder().isAChildOf (scratch.file()));
}

TEST (Folders, DefaultsFollowTheUsersFolders)
{
    ScratchFolder home;
    // HOME points at scratch and the XDG variables are removed, so every default can only come
    // from HOME.
    ScopedEnvironment homeVar ("HOME", home.file().getFullPathName());
    ::unsetenv ("XDG_CONFIG_HOME");
    ::unsetenv ("XDG_DOCUMENTS_DIR");
    // The test main points these at scratch folders; drop them for the defaults.
    ScopedEnvironment data ("KEST_DATA_DIR", "");
    // An empty value must count as unset, since the defaults are expected below.
    ScopedEnvironment shared ("KEST_SHARED_DIR", "");
    ScopedEnvironment plugins ("KEST_PLUGIN_ROOT", "");

    EXPECT_EQ (Kest::Platform::dataFolder(), home / ".config/Kest/zubit");
    EXPECT_EQ (modeOf (home / ".config/Kest/zubit"), 0700);
    EXPECT_TRUE (Kest::Platform::sharedDocumentsFolder().isAChildOf (home.file()));
    EXPECT_TRUE (Kest::Platform::pluginRoot().isAChildOf (home.file()));
}

TEST (Folders, TheDesktopIsWhereTheUsersFolderSettingsSay)
{
    ScratchFolder scratch;
    const auto home = scratch / "home";
    ScopedEnvironment homeVariable ("HOME", home.getFullPathName());
    ScopedEnvironment noOverride ("KEST_DESKTOP_DIR", "");

    struct Case
    {
        const char* name;
        const char* configHome;  // $XDG_CONFIG_HOME below the scratch folder; null: unset
        const char* settingsAt;  // where user-dirs.dirs lies, below the scratch folder; null: nowhere
        const char* settings;
        juce::String desktop;    // the desktop folder, below the scratch folder
        juce::String savedIn;    // where a file for the desktop goes
        bool made;               // the desktop folder is made for it
    };
    // For example, in "$XDG_CONFIG_HOME wins over ~/.config" the settings file lies only in
    // home/.config, but XDG_CONFIG_HOME points at "config", where there is none. The setting is
    // ignored and the default home/Desktop applies. In the outside-home and file-in-the-way cases,
    // the path is still reported, but saving falls back to home.
    const Case cases[] = {
        { "no settings", nullptr, nullptr, "", "home/Desktop", "home/Desktop", true },
        { "settings in ~/.config", nullptr, "home/.config", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n", "home/Bureau", "home/Bureau", true },
        { "settings in $XDG_CONFIG_HOME", "config", "config",
          "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n  XDG_DESKTOP_DIR=\"$HOME/My \\\"Desk\\\"\"\n",
          "home/My \"Desk\"", "home/My \"Desk\"", true },
        { "$XDG_CONFIG_HOME wins over ~/.config", "config", "home/.config", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n",
          "home/Desktop", "home/Desktop", true },
        { "the last assignment wins", nullptr, "home/.config", "XDG_DESKTOP_DIR=\"$HOME/A\"\nXDG_DESKTOP_DIR=\"$HOME/B\"\n",
          "home/B", "home/B", true },
        { "the home folder itself", nullptr, "home/.config", "XDG_DESKTOP_DIR=\"$HOME\"\n", "home", "home", false },
        { "an absolute path outside the home folder: not made", nullptr, "home/.config",
          "XDG_DESKTOP_DIR=\"SCRATCH/elsewhere/Desktop\"\n", "elsewhere/Desktop", "home", false },
        { "a relative path is no setting", nullptr, "home/.config", "XDG_DESKTOP_DIR=\"Desk\"\n", "home/Desktop", "home/Desktop", true },
        { "a file where the desktop should be", nullptr, "home/.config", "XDG_DESKTOP_DIR=\"$HOME/Taken\"\n", "home/Taken", "home", false },
    };
    for (const auto& c : cases)
    {
        // Each case starts from an empty home and no config folder, so one case's settings file
        // cannot reach the next.
        home.deleteRecursively();
        (scratch / "config").deleteRecursively();
        ASSERT_TRUE (home.createDirectory());
        // Holding the variable in an optional restores it at the end of each pass through the
        // loop.
        std::optional<ScopedEnvironment> configHome;
        if (c.configHome != nullptr)
            configHome.emplace ("XDG_CONFIG_HOME", (scratch / c.configHome).getFullPathName());
        else
            ::unsetenv ("XDG_CONFIG_HOME");
        if (c.settingsAt != nullptr)
        {
            // The absolute path depends on where the scratch folder lies, so it is filled in here.
            const juce::String text = juce::String (c.settings).replace ("SCRATCH", scratch.file().getFullPathName());
            ASSERT_TRUE ((scratch / c.settingsAt).createDirectory());
            ASSERT_TRUE ((scratch / c.settingsAt).getChildFile ("user-dirs.dirs").replaceWithText (text));
        }
        if (juce::String (c.name).startsWith ("a file"))
        {
            ASSERT_TRUE (home.getChildFile ("Taken").replaceWithText ("not a folder"));
        }

        EXPECT_EQ (Kest::Platform::desktopFolder(), scratch / c.desktop) << c.name;
        // When the case expects the folder to be made, it must not exist yet: only
        // desktopFolderToSaveIn may make it.
        EXPECT_FALSE ((scratch / c.desktop).isDirectory() && c.made) << c.name << ": looking makes nothing";
        EXPECT_EQ (Kest::Platform::desktopFolderToSaveIn(), scratch / c.savedIn) << c.name;
        // Whatever desktopFolderToSaveIn returns must exist, whether it made the desktop folder or
        // fell back to home.
        EXPECT_TRUE ((scratch / c.savedIn).isDirectory()) << c.name;
    }
    EXPECT_FALSE ((scratch / "elsewhere").exists()) << "a desktop outside the home folder is never made";
}

TEST (Folders, TheDesktopOverrideStaysFirst)
{
    ScratchFolder scratch;
    ScopedEnvironment desktop ("KEST_DESKTOP_DIR", (scratch / "desk").getFullPathName());
    EXPECT_EQ (Kest::Platform::desktopFolder(), scratch / "desk");
}

TEST (Folders, PrivateTempFolderIsOwnersOnly)
{
    const auto temp = Kest::Platform::privateTempFolder();
    ASSERT_TRUE (temp.isDirectory());
    EXPECT_EQ (modeOf (temp), 0700);
    // A second call gives the same folder instead of making another.
    EXPECT_EQ (temp, Kest::Platform::privateTempFolder()) << "one folder per run";
}
