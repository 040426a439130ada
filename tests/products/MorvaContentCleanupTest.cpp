// The synth's presets and skins of earlier releases brought into the current layout.
#include "tests/products/CatalogueTestSupport.h"

#include "products/MorvaContentCleanup.h"
#include "tests/support/RawFiles.h"

#include <map>
#include <string>

namespace
{
using Tree = std::map<juce::String, juce::String>; // relative path -> file content, "<folder>" or "-> link target"

// Makes the parent folders first, so that a path several folders deep can be written in one call;
// a failed write ends the test through ASSERT_TRUE.
void write (const juce::File& file, const juce::String& text)
{
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (file.replaceWithText (text));
}

/** Everything below a folder, links not followed. */
Tree treeOf (const juce::File& root)
{
    Tree tree;
    // Recursive over files and folders with FollowSymlinks::no, so a link appears as one entry and
    // nothing behind it is listed or read. Keys are relative to root, so trees under different
    // roots can be compared.
    for (const auto& item : root.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
    {
        const auto relative = item.getRelativePathFrom (root);
        // Checked before isDirectory, because a link to a folder would otherwise be recorded as
        // "<folder>" and its target lost.
        if (item.isSymbolicLink())
            tree[relative] = "-> " + item.getLinkedTarget().getFullPathName();
        else if (item.isDirectory())
            tree[relative] = "<folder>";
        else
            tree[relative] = item.loadFileAsString();
    }
    return tree;
}

// The inverse of treeOf for folders and files only; links are made separately with
// createSymbolicLink. Since write makes parent folders, the map's path order does not matter.
void writeTree (const juce::File& root, const Tree& tree)
{
    for (const auto& [path, content] : tree)
    {
        // A "<folder>" entry makes a folder that may stay empty; a folder holding files needs no
        // entry of its own.
        if (content == "<folder>")
            ASSERT_TRUE (root.getChildFile (path).createDirectory());
        else
            write (root.getChildFile (path), content);
    }
}

// FamilyFixture supplies scratch and manager.
class MorvaContentCleanup : public Kest::Test::FamilyFixture
{
protected:
    juce::File library() const { return scratch / "Morva library"; }
    // Handed to cleanupMorvaContent as a string with a trailing separator; the cleanup also
    // reaches the library's Skins folder beside it.
    juce::String presetsFolder() const { return library().getFullPathName() + "/Presets/"; }

    // Names relative to the presets folder, without extension. "Gone/Lost" and "Gone/Again" have
    // no files in any test, so a missing factory preset is passed over. "Group/Sketch*" is the
    // entry that brings Group/Sketch.fxp to "Factory Presets/Sketch SL.fxp" in the expected trees.
    const juce::StringArray factoryPresets { "Group/Sketch*", "Group/Plain", "Gone/Lost", "Pads/Warm", "Leads/Sharp",
                                             "Keys/Same",     "Ext/Tone",    "Gone/Again" };
    // Each skin's archive is its name with ".zip" in place of any extension, so "Older.skin"
    // removes Skins/Older.zip.
    const juce::StringArray skins { "Old", "Older.skin" };
};

TEST_F (MorvaContentCleanup, AnOldLayoutBecomesTheCurrentOneAndStaysSo)
{
    // The folder two links inside Presets point to; it must come through the cleanup unchanged.
    const auto outside = scratch / "elsewhere";
    // "Ext/Tone" is a factory preset, so moving it would mean following the Ext link. "Linked/kb
    // Out.fxp" carries an old code that would be renamed if the link were followed.
    writeTree (outside, { { "Ext/Tone.fxp", "outside tone" }, { "Linked/kb Out.fxp", "outside preset" } });

    // In Misc, "kb" and "syn" turn into "SY", "DRM" into "DR", and the XP Pack name is reordered
    // with brackets. The parentheses around "128 BPM" are dropped. "Sy Case" differs from an old
    // code only in case and "XPander" has no space after its start, so both stay. "fl Flute" stays
    // beside the existing "WW Flute", and "kb Notes.txt" stays because it is no .fxp.
    writeTree (library(),
               {
                   // factory presets in their category folders
                   { "Presets/Group/Sketch.fxp", "sketch" },
                   { "Presets/Group/Plain.fxp", "plain" },
                   { "Presets/Group/Mine.fxp", "mine" },
                   { "Presets/Pads/Warm.fxp", "warm" },
                   { "Presets/Leads/Sharp.fxp", "old sharp" },
                   { "Presets/Factory Presets/Sharp.fxp", "new sharp" },
                   { "Presets/Keys/Same.fxp", "same" },
                   { "Presets/Factory Presets/Same.fxp", "same" },
                   // volume numbers in folder names
                   { "Presets/Bass Vol.2/Sub.fxp", "sub" },
                   { "Presets/Strings Vol.1/Bow.fxp", "bow" },
                   { "Presets/Arps vol.3", "<folder>" },
                   { "Presets/Arps 3/Up.fxp", "up" },
                   { "Presets/.cache Vol.2/x.fxp", "hidden" },
                   // old codes in preset file names
                   { "Presets/Misc/kb Demo.fxp", "kb demo" },
                   { "Presets/Misc/syn Lead.fxp", "syn lead" },
                   { "Presets/Misc/DRM Kit.fxp", "drm kit" },
                   { "Presets/Misc/XP Pack LD Demo.fxp", "xp" },
                   { "Presets/Misc/AR Loop (128 BPM).fxp", "loop" },
                   { "Presets/Misc/Sy Case.fxp", "case only" },
                   { "Presets/Misc/XPander.fxp", "xpander" },
                   { "Presets/Misc/fl Flute.fxp", "old flute" },
                   { "Presets/Misc/WW Flute.fxp", "new flute" },
                   { "Presets/Misc/kb Notes.txt", "notes" },
                   // retired skins
                   { "Skins/Old.zip", "old skin" },
                   { "Skins/Older.zip", "older skin" },
                   { "Skins/Current.zip", "current skin" },
               });
    // createSymbolicLink is called on the target: this makes Presets/Ext inside the library point
    // at the outside Ext folder.
    ASSERT_TRUE (outside.getChildFile ("Ext").createSymbolicLink (library().getChildFile ("Presets/Ext"), true));
    // The link's own name carries a volume number, so "Linked Vol.2" left as it is shows that
    // links are not renamed.
    ASSERT_TRUE (outside.getChildFile ("Linked").createSymbolicLink (library().getChildFile ("Presets/Linked Vol.2"), true));

    // Taken before the cleanup, so the check below covers everything outside, not just the two
    // files written.
    const auto outsideBefore = treeOf (outside);
    cleanupMorvaContent (presetsFolder(), factoryPresets, skins);

    // Pads and Keys are gone because folders emptied by the moves are removed, while Group stays
    // since Mine.fxp is no factory preset. Keys/Same.fxp is gone because Factory Presets already
    // held the same content. "Strings Vol.1" becomes plain "Strings", but "Bass Vol.2" becomes
    // "Bass 2". The hidden ".cache Vol.2" is not renamed.
    const Tree expected {
        { "Presets", "<folder>" },
        { "Presets/Factory Presets", "<folder>" },
        { "Presets/Factory Presets/Sketch SL.fxp", "sketch" },
        { "Presets/Factory Presets/Plain.fxp", "plain" },
        { "Presets/Factory Presets/Warm.fxp", "warm" },
        { "Presets/Factory Presets/Same.fxp", "same" },
        // a different file of the same name is never replaced: the old one stays where it was
        { "Presets/Factory Presets/Sharp.fxp", "new sharp" },
        { "Presets/Leads", "<folder>" },
        { "Presets/Leads/Sharp.fxp", "old sharp" },
        { "Presets/Group", "<folder>" },
        { "Presets/Group/Mine.fxp", "mine" },
        { "Presets/Bass 2", "<folder>" },
        { "Presets/Bass 2/Sub.fxp", "sub" },
        { "Presets/Strings", "<folder>" },
        { "Presets/Strings/Bow.fxp", "bow" },
        // the place is taken: the folder keeps its name
        { "Presets/Arps vol.3", "<folder>" },
        { "Presets/Arps 3", "<folder>" },
        { "Presets/Arps 3/Up.fxp", "up" },
        { "Presets/.cache Vol.2", "<folder>" },
        { "Presets/.cache Vol.2/x.fxp", "hidden" },
        { "Presets/Misc", "<folder>" },
        { "Presets/Misc/SY Demo.fxp", "kb demo" },
        { "Presets/Misc/SY Lead.fxp", "syn lead" },
        { "Presets/Misc/DR Kit.fxp", "drm kit" },
        { "Presets/Misc/LD [Pack] Demo.fxp", "xp" },
        { "Presets/Misc/AR Loop 128 BPM.fxp", "loop" },
        { "Presets/Misc/Sy Case.fxp", "case only" },
        { "Presets/Misc/XPander.fxp", "xpander" },
        { "Presets/Misc/fl Flute.fxp", "old flute" },
        { "Presets/Misc/WW Flute.fxp", "new flute" },
        { "Presets/Misc/kb Notes.txt", "notes" },
        // links out of the library are neither followed nor renamed
        { "Presets/Ext", "-> " + outside.getChildFile ("Ext").getFullPathName() },
        { "Presets/Linked Vol.2", "-> " + outside.getChildFile ("Linked").getFullPathName() },
        { "Skins", "<folder>" },
        { "Skins/Current.zip", "current skin" },
    };
    EXPECT_EQ (treeOf (library()), expected);
    // Nothing behind the two links was moved, renamed or deleted.
    EXPECT_EQ (treeOf (outside), outsideBefore);

    // A second run finds nothing left to do.
    cleanupMorvaContent (presetsFolder(), factoryPresets, skins);
    // The result holds no old code, volume number, stray factory preset or listed skin, so a rerun
    // changes nothing.
    EXPECT_EQ (treeOf (library()), expected);
    EXPECT_EQ (treeOf (outside), outsideBefore);
}

TEST_F (MorvaContentCleanup, NamesThatAreNoValidTextAreRenamedByteForByte)
{
    // Names of an older system's encoding, and bytes from 0x80 up after two that a loose reading
    // takes for "/" (0xc0 0xaf): a rename changes what it is meant to and keeps every other byte.
    const std::string resume = "R\xe9sum\xe9s", loose = "x\xc0\xaf\x80\xff";
    // before is written as raw bytes and after is the name the file must end up with.
    struct Row
    {
        std::string before, content, after; // below the library folder
    };
    // Sketch still moves among such names. The .txt in Group keeps that folder from being removed.
    // "Vol.2" becomes "2" with the other bytes kept, and the folder's files follow it. The "kb "
    // preset inside is renamed too, keeping the loose bytes. A name with no old code stays, and a
    // .txt keeps its code.
    const Row rows[] = {
        { "Presets/Group/Sketch.fxp", "sketch", "Presets/Factory Presets/Sketch SL.fxp" },
        { "Presets/Group/" + resume + ".txt", "keeps the category folder", "Presets/Group/" + resume + ".txt" },
        { "Presets/" + resume + " Vol.2/notes.txt", "notes", "Presets/" + resume + " 2/notes.txt" },
        { "Presets/" + resume + " Vol.2/kb " + loose + ".fxp", "deep", "Presets/" + resume + " 2/SY " + loose + ".fxp" },
        { "Presets/Misc/kb P\xea" "che.fxp", "peach", "Presets/Misc/SY P\xea" "che.fxp" },
        { "Presets/Misc/" + loose + ".fxp", "a new case only", "Presets/Misc/" + loose + ".fxp" },
        { "Presets/Misc/kb " + resume + ".txt", "no preset", "Presets/Misc/kb " + resume + ".txt" },
    };
    // Paths stay std::string, since writeRawFile and rawTree work byte for byte on names
    // juce::String cannot carry.
    const auto root = library().getFullPathName().toStdString();
    std::map<std::string, std::string> expected;
    for (const auto& row : rows)
    {
        Kest::Test::writeRawFile (root + "/" + row.before, row.content);
        // Keyed by the final name, so the comparison requires every file under exactly that name
        // and no other file; the map holds files only.
        expected[row.after] = row.content;
    }

    cleanupMorvaContent (presetsFolder(), factoryPresets, skins);

    EXPECT_EQ (Kest::Test::rawTree (root), expected);
}

TEST_F (MorvaContentCleanup, NothingIsTouchedWithoutALibraryOrOutsideIt)
{
    // No presets folder: nothing is made, not even "Factory Presets".
    library().createDirectory();
    // The library exists but holds no Presets folder.
    cleanupMorvaContent (presetsFolder(), factoryPresets, skins);
    // Neither Skins nor Factory Presets is made.
    EXPECT_TRUE (treeOf (library()).empty());

    // A library that does not exist stays absent.
    const auto absent = scratch / "absent library";
    // Built the same way as presetsFolder, for a library folder that does not exist.
    cleanupMorvaContent (absent.getFullPathName() + "/Presets/", factoryPresets, skins);
    // Not the library, its Presets or its Skins may be created.
    EXPECT_FALSE (absent.exists());

    // Presets and skins that are links out of the library are somebody else's folders.
    const auto outside = scratch / "elsewhere";
    // Content the cleanup would move, rename or delete if it reached it through the links: a
    // factory preset, an old code, a volume-numbered folder and a listed skin's archive.
    writeTree (outside, { { "Presets/Group/Plain.fxp", "plain" },
                          { "Presets/Misc/kb Demo.fxp", "kb demo" },
                          { "Presets/Bass Vol.2", "<folder>" },
                          { "Skins/Old.zip", "old skin" } });
    // Presets and Skins of the library are now links, so the presets folder handed to the cleanup
    // lies wholly outside it.
    ASSERT_TRUE (outside.getChildFile ("Presets").createSymbolicLink (library().getChildFile ("Presets"), true));
    ASSERT_TRUE (outside.getChildFile ("Skins").createSymbolicLink (library().getChildFile ("Skins"), true));
    const auto before = treeOf (outside);

    cleanupMorvaContent (presetsFolder(), factoryPresets, skins);
    // before comes from the outside folder, so this covers the real content behind the links.
    EXPECT_EQ (treeOf (outside), before);
}

TEST_F (MorvaContentCleanup, RegisteringTheSynthQueuesTheCleanup)
{
    // One file that needs both a folder rename and a file rename.
    writeTree (library(), { { "Presets/Bass Vol.2/kb Demo.fxp", "kb demo" } });
    {
        Kest::JsonFile morva (ProductManager::getFamilySettingsFile ("Morva"));
        // Points the family's library_folder at the test library, which is where the queued
        // cleanup must act.
        morva.setString ("/library_folder", library().getFullPathName());
        ASSERT_TRUE (morva.save());
    }

    // Registration queues the cleanup on manager->taskPool instead of running it here, so the test
    // waits below.
    manager->addFamily ("Morva");
    // The job is the only one on the task pool; it has run when the pool is idle.
    for (int i = 0; i < 3000 && manager->taskPool.getNumJobs() > 0; ++i)
        juce::Thread::sleep (10);
    // Polls up to 3000 times with 10 ms sleeps, about 30 seconds; if jobs remain, ASSERT_EQ ends
    // the test before the tree is checked.
    ASSERT_EQ (manager->taskPool.getNumJobs(), 0);

    // Factory Presets is made although no factory preset is on disk, and "Bass Vol.2/kb Demo.fxp"
    // becomes "Bass 2/SY Demo.fxp".
    EXPECT_EQ (treeOf (library()), (Tree { { "Presets", "<folder>" },
                                           { "Presets/Factory Presets", "<folder>" },
                                           { "Presets/Bass 2", "<folder>" },
                                           { "Presets/Bass 2/SY Demo.fxp", "kb demo" } }));
}

TEST (MorvaSkinArchives, OnlyTheNamedArchiveGoes)
{
    // A scratch folder of its own and no family: deleteLegacySkinArchive takes the skins folder
    // directly.
    Kest::Test::ScratchFolder scratch ("kest-skins");
    const auto skins = scratch.file();
    // Each file holds its own name, so the expected tree shows which ones survived.
    for (const auto* name : { "Dark.zip", "Dark.png", "Light.skin.zip", "Light.zip" })
        write (skins.getChildFile (name), name);
    // A folder named like an archive, to show that only files are deleted.
    ASSERT_TRUE (skins.getChildFile ("Folder.zip").createDirectory());

    // Only Dark.zip goes; Dark.png shares the name and stays.
    deleteLegacySkinArchive (skins, "Dark");
    // Light.zip goes, while Light.skin.zip stays.
    deleteLegacySkinArchive (skins, "Light.skin"); // its own extension gives way to ".zip"
    // Folder.zip is a directory, so it stays.
    deleteLegacySkinArchive (skins, "Folder");
    deleteLegacySkinArchive (skins, "../Dark");

    // Of the six entries, only Dark.zip and Light.zip are gone.
    EXPECT_EQ (treeOf (skins), (Tree { { "Dark.png", "Dark.png" }, { "Light.skin.zip", "Light.skin.zip" }, { "Folder.zip", "<folder>" } }));
}
} // namespace
