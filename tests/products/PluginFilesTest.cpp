/*
 * Tests how a family's plug-in files are found, versioned and removed. The fixture points
 * KEST_PLUGIN_ROOT at a scratch folder, so every system folder from
 * Kest::Platform::environmentFolder lies below it. It also sets the machine's legacy VST2 value
 * through LinuxSystem's override, so each test chooses whether a legacy folder exists. Candidate
 * paths come in a fixed order: the family's own VST2 folder, then any legacy folder, then the
 * system folders. Names are matched whatever their case, but only when they are valid text. Names
 * made of raw bytes are written and read with std::filesystem.
 */
#include "products/PluginFiles.h"

#include "modules/core/Logging.h"
#include "modules/platform/Folders.h"
#include "modules/platform/System.h"
#include "tests/support/PeImage.h"
#include "tests/support/RawFiles.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

using Kest::Platform::LinuxSystem;
using Kest::Test::PeImage;
using Kest::Test::ScopedEnvironment;
using Kest::Test::ScratchFolder;

namespace
{
/** Plug-in folders of their own below a scratch folder, and no legacy VST2 value. */
class PluginFiles : public ::testing::Test
{
protected:
    PluginFiles()
    {
        // An empty string rather than no value. With no value, the lookup falls back to the system
        // VST2 folder (see LegacyFolderNeedsTheLegacyPlugin), which would add a candidate whenever
        // that folder held the plug-in.
        setLegacyValue (juce::var (""));
    }

    // Back to no value on teardown.
    ~PluginFiles() override { setLegacyValue ({}); }

    static void setLegacyValue (const juce::var& value)
    {
        LinuxSystem::setLocalMachineOverride ("Software\\VST", "VSTPluginsPath", value);
    }

    // Writes a PE image carrying the given version words, making its parent folder first; each
    // word holds two 16-bit parts, as worked through in VersionsComeFromTheFormatFiles.
    static juce::File writeVersioned (const juce::File& file, juce::uint32 ms, juce::uint32 ls)
    {
        file.getParentDirectory().createDirectory();
        PeImage image;
        image.versionMs = ms;
        image.versionLs = ls;
        return image.writeTo (file);
    }

    // Relative to the scratch folder, so expected lists need no absolute prefix.
    juce::String relative (const juce::File& file) const { return file.getRelativePathFrom (scratch.file()); }

    // Declared first, so it exists before root and vst2 use it and is destroyed only after the
    // environment variable is restored.
    ScratchFolder scratch { "kest-plugins" };
    // While this lives, folders such as ProgramFiles and CommonProgramFiles resolve below
    // scratch/system.
    ScopedEnvironment root { "KEST_PLUGIN_ROOT", (scratch / "system").getFullPathName() };
    // The family's own VST2 folder; it is not created unless a test does so.
    juce::File vst2 = scratch / "VST";
};
} // namespace

TEST (PluginFileName, FirstLetterUpperRestLower)
{
    // Only the first character becomes upper case; digits and spaces pass unchanged, and an empty
    // name stays empty.
    const std::pair<const char*, const char*> cases[] = {
        { "MORVA", "Morva" }, { "bRAMBLER", "Brambler" }, { "x", "X" }, { "", "" }, { "ferrite 2", "Ferrite 2" },
    };
    for (const auto& [family, expected] : cases)
        EXPECT_EQ (pluginFileName (family), expected) << family;

    // Family and product name are kept as given; fileName comes out as pluginFileName of "MORVA".
    const PluginInfo info ("MORVA", "MORVA", juce::File ("/vst"));
    EXPECT_EQ (info.family, "MORVA");
    EXPECT_EQ (info.productName, "MORVA");
    EXPECT_EQ (info.fileName, "Morva");
    EXPECT_EQ (info.vst2Folder, juce::File ("/vst"));
}

TEST_F (PluginFiles, EveryCandidateInItsFixedOrder)
{
    // No legacy value and nothing on disk, yet seven paths come back: candidates are listed
    // whether or not they exist.
    const auto candidates = installedPluginFiles (PluginInfo ("MORVA", "MORVA", vst2));

    juce::StringArray paths;
    for (const auto& file : candidates)
        paths.add (relative (file));

    // Both .dpm and .dpm.rsr come from the x86 common folder, and .aaxplugin appears under both
    // common folders.
    EXPECT_EQ (paths, juce::StringArray ({ "VST/Morva.dll",
                                           "system/ProgramFiles/VstPlugins/Morva.dll",
                                           "system/CommonProgramFiles(x86)/Digidesign/DAE/Plug-Ins/Morva.dpm",
                                           "system/CommonProgramFiles(x86)/Digidesign/DAE/Plug-Ins/Morva.dpm.rsr",
                                           "system/CommonProgramFiles(x86)/Avid/Audio/Plug-Ins/Morva.aaxplugin",
                                           "system/CommonProgramFiles/VST3/Morva.vst3",
                                           "system/CommonProgramFiles/Avid/Audio/Plug-Ins/Morva.aaxplugin" }));
}

TEST_F (PluginFiles, LegacyFolderIsListedEvenWhenItIsTheCurrentOne)
{
    vst2.createDirectory();
    vst2.getChildFile ("morva.dll").replaceWithText ("legacy");
    // The legacy value names the same folder as the family's vst2 folder, and the file on disk is
    // lower case.
    setLegacyValue (vst2.getFullPathName());

    const auto candidates = installedPluginFiles (PluginInfo ("MORVA", "MORVA", vst2));
    // Eight: the seven fixed paths plus the legacy folder's plug-in, even though it repeats the
    // first.
    ASSERT_EQ (candidates.size(), 8);
    // "Morva.dll" and "morva.dll" name one file, as on the system these names come from.
    EXPECT_EQ (candidates[0], vst2.getChildFile ("morva.dll"));
    EXPECT_EQ (candidates[1], vst2.getChildFile ("morva.dll"));
}

TEST_F (PluginFiles, NamesAreFoundWhateverTheirCase)
{
    struct Case
    {
        const char* onDisk; // the legacy plug-in's name as the installer left it
        const char* format; // and the VST3 bundle's folder
    };
    // Each case varies the case of both the legacy file name and the VST3 folder name.
    const Case cases[] = { { "morva.dll", "vst3" }, { "MORVA.DLL", "VST3" }, { "Morva.dll", "Vst3" } };

    const auto legacy = scratch / "OldVst";
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.onDisk);
        // Both folders are cleared so that each case starts with neither plug-in present.
        legacy.deleteRecursively();
        (scratch / "system").deleteRecursively();
        legacy.createDirectory();
        legacy.getChildFile (c.onDisk).replaceWithText ("legacy");
        setLegacyValue (legacy.getFullPathName());
        // Found even though its name differs in case from "Morva.dll".
        EXPECT_EQ (getLegacyVst2Folder(), legacy);

        const PluginInfo info ("MORVA", "MORVA", vst2);
        EXPECT_TRUE (isPluginInstalled (info)) << "the legacy plug-in counts";
        EXPECT_TRUE (installedPluginFiles (info).contains (legacy.getChildFile (c.onDisk)));

        legacy.getChildFile (c.onDisk).deleteFile();
        setLegacyValue (juce::var (""));
        // The folder and the bundle name both differ in case from the fixed VST3/Morva.vst3
        // candidate.
        const auto bundle = Kest::Platform::environmentFolder ("CommonProgramFiles").getChildFile (c.format).getChildFile ("morva.VST3");
        ASSERT_TRUE (bundle.createDirectory());
        EXPECT_TRUE (isPluginInstalled (info)) << "a bundle whose folder names differ in case";
        uninstallPluginFiles (info);
        // Uninstall found the bundle under its own case and removed it.
        EXPECT_FALSE (bundle.exists());
    }
}

TEST_F (PluginFiles, ProgramsFolderPathIsNeverListedTwice)
{
    // The same path as the fixed ProgramFiles/VstPlugins candidate.
    const auto programsVst = Kest::Platform::environmentFolder ("ProgramFiles").getChildFile ("VstPlugins");
    const auto candidates = installedPluginFiles (PluginInfo ("MORVA", "MORVA", programsVst));

    // Six, not seven: the repeated path is listed once, at index 0, and index 1 is the next system
    // path.
    ASSERT_EQ (candidates.size(), 6);
    EXPECT_EQ (candidates[0], programsVst.getChildFile ("Morva.dll"));
    EXPECT_NE (candidates[1], programsVst.getChildFile ("Morva.dll"));
}

TEST_F (PluginFiles, EmptyVst2FolderGivesNoCandidateAtTheRoot)
{
    // An empty File would put a Morva.dll at the filesystem root; no candidate is made for it,
    // which leaves six, all below scratch.
    const auto candidates = installedPluginFiles (PluginInfo ("MORVA", "MORVA", juce::File()));
    ASSERT_EQ (candidates.size(), 6);
    for (const auto& file : candidates)
        EXPECT_TRUE (file.isAChildOf (scratch.file())) << file.getFullPathName();
}

TEST_F (PluginFiles, LegacyFolderNeedsTheLegacyPlugin)
{
    const auto folder = scratch / "OldVst";
    folder.createDirectory();

    struct Case
    {
        const char* what;
        juce::var value;
        bool withPlugin;
        bool expectFolder;
    };

    // Only a string naming an existing folder that holds morva.dll yields that folder. No value,
    // an empty string, a number or a missing folder each give an empty File.
    const Case cases[] = {
        { "missing value", juce::var(), false, false },
        { "empty value", juce::var (""), true, false },
        { "a folder without the plug-in", folder.getFullPathName(), false, false },
        { "a folder with the plug-in", folder.getFullPathName(), true, true },
        { "a number", juce::var (42), true, false },
        { "a folder that does not exist", (scratch / "gone").getFullPathName(), true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Deleted every time, so withPlugin alone decides whether the plug-in is present.
        folder.getChildFile ("morva.dll").deleteFile();
        if (c.withPlugin)
            folder.getChildFile ("morva.dll").replaceWithText ("dll");
        setLegacyValue (c.value);
        EXPECT_EQ (getLegacyVst2Folder(), c.expectFolder ? folder : juce::File());
    }

    // Where the machine keeps no value, the system's VST2 folder stands in for it.
    setLegacyValue ({});
    const auto system = Kest::Platform::systemVst2Folder();
    system.createDirectory();
    EXPECT_EQ (getLegacyVst2Folder(), juce::File());
    system.getChildFile ("morva.dll").replaceWithText ("dll");
    EXPECT_EQ (getLegacyVst2Folder(), system);
}

TEST_F (PluginFiles, ExpectedFormatsDependOnTheProductName)
{
    // "MORVA2" and "morva2" give the same formats, so the case of the product name does not matter
    // here; family and folder are the same in every row.
    const std::pair<const char*, juce::StringArray> cases[] = {
        { "MORVA", { "AAX", "VST", "VST3" } },
        { "Brambler", { "AAX", "VST", "VST3" } },
        { "MORVA2", { "AAX", "VST" } },
        { "morva2", { "AAX", "VST" } },
        { "Brambler Editor", { "VST", "VST3" } },
        { "CRATES", { "AAX", "VST3" } },
    };

    for (const auto& [name, expected] : cases)
    {
        juce::StringArray formats;
        for (const auto& format : pluginFormats (PluginInfo ("MORVA", name, vst2)))
        {
            formats.add (format.format);
            // Nothing is installed, so every format reports no file and no version.
            EXPECT_FALSE (format.exists);
            EXPECT_TRUE (format.version.isEmpty());
        }
        EXPECT_EQ (formats, expected) << name;
    }
}

TEST_F (PluginFiles, VersionsComeFromTheFormatFiles)
{
    const PluginInfo info ("MORVA", "MORVA", vst2);
    const auto common = Kest::Platform::environmentFolder ("CommonProgramFiles");

    // With nothing installed, the version is an empty string.
    EXPECT_FALSE (isPluginInstalled (info));
    EXPECT_EQ (getInstalledPluginVersion (info), "");

    // A file in a place that counts only as installed: installed, but no version.
    Kest::Platform::environmentFolder ("CommonProgramFiles(x86)").getChildFile ("Digidesign/DAE/Plug-Ins").createDirectory();
    // A .dpm makes the plug-in count as installed but gives no version, and isPluginUpToDate is
    // then false for the version asked.
    Kest::Platform::environmentFolder ("CommonProgramFiles(x86)").getChildFile ("Digidesign/DAE/Plug-Ins/Morva.dpm").replaceWithText ("x");
    EXPECT_TRUE (isPluginInstalled (info));
    EXPECT_EQ (getInstalledPluginVersion (info), "");
    EXPECT_FALSE (isPluginUpToDate (info, "1.2.3"));

    // Single-file VST3 gives its own version.
    writeVersioned (common.getChildFile ("VST3/Morva.vst3"), 0x00020005, 0x00070000);
    // 0x00020005 gives 2 and 5, and the upper half of 0x00070000 gives 7, hence "2.5.7".
    EXPECT_EQ (getInstalledPluginVersion (info), "2.5.7");

    // A VST3 bundle gives the version of the plug-in inside it.
    common.getChildFile ("VST3/Morva.vst3").deleteFile();
    // A folder of the same name replaces the single file; its version is read from
    // Contents/x86_64-win/Morva.vst3 inside it.
    writeVersioned (common.getChildFile ("VST3/Morva.vst3/Contents/x86_64-win/Morva.vst3"), 0x00030001, 0x00020000);
    auto formats = pluginFormats (info);
    // Three formats, in the order AAX, VST, VST3.
    ASSERT_EQ (formats.size(), 3);
    EXPECT_EQ (formats[2].format, "VST3");
    EXPECT_TRUE (formats[2].exists);
    EXPECT_EQ (formats[2].version, "3.1.2");

    // The first existing format wins, in the order AAX, VST, VST3.
    writeVersioned (vst2.getChildFile ("Morva.dll"), 0x00010000, 0x00000000);
    // VST now exists and comes before VST3, so its 1.0.0 is reported instead of 3.1.2.
    EXPECT_EQ (getInstalledPluginVersion (info), "1.0.0");
    writeVersioned (common.getChildFile ("Avid/Audio/Plug-Ins/Morva.aaxplugin/Contents/x64/Morva.aaxplugin"), 0x00030001, 0x00020000);
    // AAX comes before both.
    EXPECT_EQ (getInstalledPluginVersion (info), "3.1.2");

    // AAX and VST3 have 3.1.2 but VST has 1.0.0, so every format with a version must match. The
    // .dpm has no version, yet it does not stop the true result below.
    EXPECT_FALSE (isPluginUpToDate (info, "3.1.2")) << "the VST2 file has another version";
    writeVersioned (vst2.getChildFile ("Morva.dll"), 0x00030001, 0x00020000);
    EXPECT_TRUE (isPluginUpToDate (info, "3.1.2"));
}

TEST_F (PluginFiles, UninstallDeletesEveryExistingCandidate)
{
    vst2.createDirectory();
    // A legacy folder whose morva.dll differs in case from the fileName "Morva".
    setLegacyValue ((scratch / "Legacy").getFullPathName());
    (scratch / "Legacy").createDirectory();
    (scratch / "Legacy/morva.dll").replaceWithText ("legacy plug-in");

    const PluginInfo info ("MORVA", "MORVA", vst2);
    const auto candidates = installedPluginFiles (info);
    // Only every second candidate is created, so uninstall meets both present and missing files.
    for (int i = 0; i < candidates.size(); i += 2)
    {
        candidates[i].getParentDirectory().createDirectory();
        candidates[i].replaceWithText ("plug-in");
    }
    // The last candidate, the AAX path under CommonProgramFiles, becomes a bundle folder with a
    // file inside, so removal must take folders with contents.
    const auto bundle = candidates.getLast();
    bundle.deleteFile();
    bundle.getChildFile ("Contents/x64").createDirectory();
    bundle.getChildFile ("Contents/x64/Morva.aaxplugin").replaceWithText ("aax");

    // Only log entries added after this point are searched below.
    const auto mark = Kest::Logging::getInstance()->getEntries().size();
    uninstallPluginFiles (info);

    for (const auto& file : candidates)
        EXPECT_FALSE (file.exists()) << file.getFullPathName();
    EXPECT_FALSE (isPluginInstalled (info));
    EXPECT_FALSE ((scratch / "Legacy/morva.dll").exists()) << "the legacy file is this family's plug-in whatever its case";
    // Only the plug-in file goes; the legacy folder itself stays.
    EXPECT_TRUE ((scratch / "Legacy").isDirectory());

    const auto entries = Kest::Logging::getInstance()->getEntries();
    bool logged = false;
    for (int i = mark; i < entries.size(); ++i)
        logged = logged || (entries[i].text == "Requesting admin access to uninstall plugin" && entries[i].level == 3);
    EXPECT_TRUE (logged);
}

TEST_F (PluginFiles, NamesThatAreNoValidTextAreNeverTakenForThePlugin)
{
    // Bytes that a loose reading takes for "l" (0xc1 0xac) and for "/" (0xc0 0xaf): such a name
    // reads as "Morva.dll" but is another file, and stays; the plug-in found whatever its case goes.
    using Files = std::map<std::string, std::string>; // name in the VST2 folder -> content
    struct Case
    {
        const char* what;
        Files files;
        bool installed;
        Files left;
    };
    // Only a name that is valid text and reads "Morva.dll" in some case counts as installed and is
    // removed; the other names are left byte for byte.
    const Case cases[] = {
        { "a last letter that is no text", { { "Morva.dl\xc1\xac", "other" } }, false, { { "Morva.dl\xc1\xac", "other" } } },
        { "a folder part that is no text", { { "x\xc0\xafMorva.dll", "other" } }, false, { { "x\xc0\xafMorva.dll", "other" } } },
        { "beside the plug-in in another case",
          { { "Morva.dl\xc1\xac", "other" }, { "x\xc0\xafmorva.DLL", "other too" }, { "MORVA.DLL", "plug-in" } },
          true,
          { { "Morva.dl\xc1\xac", "other" }, { "x\xc0\xafmorva.DLL", "other too" } } },
    };

    const auto folder = vst2.getFullPathName().toStdString();
    const PluginInfo info ("MORVA", "MORVA", vst2);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::filesystem::remove_all (folder); // by bytes: the framework cannot reach these names
        for (const auto& [name, content] : c.files)
            Kest::Test::writeRawFile (folder + "/" + name, content);

        EXPECT_EQ (isPluginInstalled (info), c.installed);
        uninstallPluginFiles (info);
        EXPECT_EQ (Kest::Test::rawTree (folder), c.left);
    }

    // The plug-in's own bundle goes whole, names inside it that are no text too.
    const auto bundle = Kest::Platform::environmentFolder ("CommonProgramFiles").getChildFile ("VST3/Morva.vst3");
    // Names inside the bundle that are no valid text.
    Kest::Test::writeRawFile (bundle.getFullPathName().toStdString() + "/Contents/R\xe9sum\xe9/x\xc0\xaf\x80\xff", "inside");
    uninstallPluginFiles (info);
    // The whole bundle is gone, such names included.
    EXPECT_FALSE (bundle.exists());
}

TEST (PluginChildFile, RelativePathsSplitOnBothSeparatorsAndStayInside)
{
    const juce::File base ("/base");
    // Both "\\" and "/" split the relative path.
    EXPECT_EQ (pluginChildFile (base, "Avid\\Audio/Plug-Ins\\X.aaxplugin"), juce::File ("/base/Avid/Audio/Plug-Ins/X.aaxplugin"));
    // ".." parts are dropped, so the result stays below base.
    EXPECT_EQ (pluginChildFile (base, "..\\..\\etc/passwd"), juce::File ("/base/etc/passwd"));
    // A name that starts with "~" is a name, not somebody's home folder.
    EXPECT_EQ (pluginChildFile (base, "~root.dll"), juce::File ("/base/~root.dll"));
    EXPECT_EQ (pluginChildFile (base, "~\\X.dll"), juce::File ("/base/~/X.dll"));
    // An empty base gives an empty File, not a path from the root.
    EXPECT_EQ (pluginChildFile (juce::File(), "VST3\\X.vst3"), juce::File());
}
