#include "tests/products/CatalogueTestSupport.h"

#include "modules/core/SystemUtilities.h"
#include "tests/products/FileCallCounter.h"
#include "tests/support/ChildTest.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/RawFiles.h"
#include "tests/support/ScopedMemoryFileSystem.h"

#include <map>
#include <optional>
#include <string>

namespace
{
using Kest::Test::LogWatch;

class FamilySettings : public Kest::Test::FamilyFixture
{
protected:
    Kest::JsonFile settingsOf (const juce::String& family) const
    {
        return Kest::JsonFile (shared().getChildFile ("Kest/" + family.toLowerCase() + "/settings.json"));
    }

    void writeSetting (const juce::String& family, const char* key, const juce::String& value)
    {
        auto file = settingsOf (family);
        file.setString (key, value);
        ASSERT_TRUE (file.save());
    }

    /** The names a move's record gives the entries it had still to rename. */
    void writeNames (const juce::String& family, const juce::Array<juce::var>& names)
    {
        auto file = settingsOf (family);
        ASSERT_TRUE (setValueAtPointer (file.root, "/library_move/names", names));
        ASSERT_TRUE (file.save());
    }

    static void write (const juce::File& file, const char* text)
    {
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithText (text));
    }

    /** Two families with plug-ins, their VST2 folder set to oldFolder without moving anything. */
    void twoFamiliesInTheOldVst2Folder()
    {
        manager->addFamily ("MORVA");
        manager->addFamily ("Brambler");
        manager->setVst2Folder (oldFolder, false);
    }

    const juce::File oldFolder = scratch / "vst-old";
    const juce::File newFolder = scratch / "vst-new";
};

TEST_F (FamilySettings, AddFamilyFollowsTheUserRootAndAdoptsTheStoredLibrary)
{
    const auto library = scratch / "libs/Brambler library";
    library.createDirectory();
    writeSetting ("Brambler", "/user_folder", (scratch / "elsewhere").getFullPathName());
    writeSetting ("Brambler", "/library_folder", library.getFullPathName());
    writeSetting ("Brambler", "/version", "1.0.0");

    LogWatch log;
    manager->addFamily ("Brambler");

    const auto stored = settingsOf ("Brambler");
    EXPECT_EQ (stored.get ("/user_folder", juce::String()), (scratch / "user/brambler").getFullPathName());
    EXPECT_TRUE ((scratch / "user/brambler").isDirectory());
    EXPECT_EQ (stored.get ("/version", juce::String()), "1.0.0"); // keys it does not own stay
    EXPECT_EQ (manager->getPathVariable ("Brambler"), library.getFullPathName());
    EXPECT_EQ (manager->getPathVariable ("brambler"), library.getFullPathName());
    EXPECT_EQ (manager->getFamilies(), (std::vector<juce::String> { "Brambler" }));
    EXPECT_TRUE (log.contains ("Family: Brambler @ \"" + library.getFullPathName() + "\" : normal", Kest::LogLevel::info));
    EXPECT_EQ (recorder.events, (std::vector<juce::String> { "familyAdded:Brambler" }));
}

TEST_F (FamilySettings, MorvaWithoutALibraryTakesTheRegistryPath)
{
    const auto library = scratch / "registry/Morva library";
    setRegistryString ("Kest", "Morva", "ContentPath", library.getFullPathName().toStdString());

    manager->addFamily ("Morva");

    EXPECT_EQ (settingsOf ("Morva").get ("/library_folder", juce::String()), library.getFullPathName());
    EXPECT_EQ (manager->getPathVariable ("morva"), library.getFullPathName());
    EXPECT_EQ (recorder.count ("foldersChanged"), 0); // no default was proposed
}

TEST_F (FamilySettings, AFamilyWithoutALibraryGetsTheDefaultProposal)
{
    LogWatch log;
    manager->addFamily ("Morva");

    const auto proposed = drive().getChildFile ("Kest/Morva library").getFullPathName();
    EXPECT_EQ (settingsOf ("Morva").get ("/library_folder", juce::String()), proposed);
    EXPECT_EQ (machine.morvaContentPath(), proposed);
    EXPECT_EQ (manager->getPathVariable ("Morva"), proposed);
    // This call logs the family with the empty folder it started from.
    EXPECT_TRUE (log.contains ("Family: Morva @ \"\" : no access at all", Kest::LogLevel::info));
    EXPECT_EQ (recorder.events, (std::vector<juce::String> { "foldersChanged", "familyAdded:Morva" }));
}

TEST_F (FamilySettings, TheDefaultPrefersASiblingOfAnotherFamilysLibrary)
{
    const auto morvaLibrary = scratch / "content/Morva library";
    morvaLibrary.createDirectory();
    writeSetting ("Morva", "/library_folder", morvaLibrary.getFullPathName());
    manager->addFamily ("Morva");
    manager->addFamily ("Brambler");

    EXPECT_EQ (manager->getDefaultLibraryFolder ("Brambler", true), scratch / "content/Brambler library");
    EXPECT_EQ (manager->getDefaultLibraryFolder ("Brambler", false), drive().getChildFile ("Kest/Brambler library"));
    EXPECT_EQ (manager->getPathVariable ("Brambler"), (scratch / "content/Brambler library").getFullPathName());

    machine.volumeList.clear();
    EXPECT_EQ (manager->getDefaultLibraryFolder ("Brambler", false), juce::File());
    EXPECT_TRUE (manager->getDefaultFolderCandidates().empty());
}

// A catalogue of families new to this machine: each gets the folder beside another family's
// library (one that sorts after them all), as with a few, and the work per family stays the same at ten times the families
// (every other family's settings and folder looked at once per load, the volumes read once),
// where each family looked at all the others before.
TEST_F (FamilySettings, ACatalogueOfManyNewFamiliesCostsTheSamePerFamilyAtTenTimesTheFamilies)
{
    const auto content = scratch / "content";
    content.getChildFile ("Zzyzx library").createDirectory();
    writeSetting ("Zzyzx", "/library_folder", content.getChildFile ("Zzyzx library").getFullPathName());

    struct Load
    {
        int lookups, volumeReads;
    };
    const auto load = [&] (int count)
    {
        manager->reset();
        auto catalogue = Kest::Test::catalogueOfFamilies ("Fam" + std::to_string (count) + "x", count, 900001 + count);
        catalogue["families"].insert (catalogue["families"].begin(), "zzyzx"); // read first, sorted last
        catalogue["familyNames"]["zzyzx"] = "Zzyzx";
        const auto readsBefore = machine.volumeReads;
        Load result {};
        {
            const Kest::Test::FileCallCounter calls;
            ProductManagerTestAccess::parseCatalogue (*manager, catalogue.dump());
            result.lookups = calls.lookups;
        }
        result.volumeReads = machine.volumeReads - readsBefore;

        EXPECT_EQ ((int) manager->getFamilies().size(), count + 1);
        for (int i = 0; i < count; ++i)
        {
            const auto name = "Fam" + juce::String (count) + "x" + juce::String (i);
            const auto expected = content.getChildFile (name + " library");
            EXPECT_EQ (manager->getPathVariable (name), expected.getFullPathName()) << name;
            EXPECT_EQ (settingsOf (name).get ("/library_folder", juce::String()), expected.getFullPathName()) << name;
        }
        return result;
    };

    const auto few = load (15);
    const auto many = load (150);
    EXPECT_LE (many.volumeReads, few.volumeReads) << "the volumes are read once per load";
    EXPECT_LE (many.volumeReads, 2);
    EXPECT_LT (many.lookups, 14 * few.lookups) << "file lookups: " << few.lookups << " for 15 families, " << many.lookups << " for 150";
}

// A start with stored libraries: each family's library is checked against every folder the
// program keeps, those of the families read after it too, and the work per family stays the
// same at ten times the families (each settings file read and each folder resolved once per
// load), where each family read the settings of all those added before it.
TEST_F (FamilySettings, AStartWithManyStoredLibrariesChecksEachAgainstAllAtTheSameCostPerFamily)
{
    const auto content = scratch / "stored";
    const auto load = [&] (int count)
    {
        manager->reset();
        const auto prefix = "Kept" + std::to_string (count) + "x";
        const auto nameOf = [&prefix] (int i) { return juce::String (prefix) + juce::String (i); };
        const auto libraryOf = [&content, &nameOf] (int i) { return content.getChildFile (nameOf (i) + " library"); };
        for (int i = 0; i < count; ++i)
        {
            libraryOf (i).createDirectory();
            writeSetting (nameOf (i), "/library_folder", libraryOf (i).getFullPathName());
        }
        // The first family read keeps its library inside that of the last one read: neither is used.
        const auto inside = libraryOf (count - 1).getChildFile (nameOf (0) + " library");
        inside.createDirectory();
        writeSetting (nameOf (0), "/library_folder", inside.getFullPathName());

        const auto catalogue = Kest::Test::catalogueOfFamilies (prefix, count, 910001 + count);
        LogWatch log;
        int lookups = 0;
        {
            const Kest::Test::FileCallCounter calls;
            ProductManagerTestAccess::parseCatalogue (*manager, catalogue.dump());
            lookups = calls.lookups;
        }

        EXPECT_EQ ((int) manager->getFamilies().size(), count);
        EXPECT_EQ (manager->getPathVariable (nameOf (0)), "") << "a library inside another family's is not used";
        EXPECT_TRUE (log.contains ("Refused library folder " + inside.getFullPathName() + " of " + nameOf (0) + ": The library folder of "
                                       + nameOf (0) + ", " + inside.getFullPathName() + ", lies inside the library folder of "
                                       + nameOf (count - 1) + ", " + libraryOf (count - 1).getFullPathName() + ".",
                                   Kest::LogLevel::error));
        EXPECT_EQ (manager->getPathVariable (nameOf (count - 1)), "") << "nor one holding another family's";
        for (int i = 1; i < count - 1; ++i)
            EXPECT_EQ (manager->getPathVariable (nameOf (i)), libraryOf (i).getFullPathName()) << nameOf (i);
        return lookups;
    };

    const auto few = load (15);
    const auto many = load (150);
    EXPECT_LT (many, 14 * few) << "file lookups: " << few << " for 15 families, " << many << " for 150";
}

TEST_F (FamilySettings, CandidatesAreTheDrivesKestFolders)
{
    machine.volumeList.add ({ (scratch / "drive").getFullPathName(), "Again" });
    const auto candidates = manager->getDefaultFolderCandidates();
    ASSERT_EQ (candidates.size(), 2u);
    EXPECT_EQ (candidates[0].first, drive().getChildFile ("Kest").getFullPathName());
    EXPECT_GT (candidates[0].second, 0);
}

TEST_F (FamilySettings, CandidatesArePlacesTheUserCanWriteOnFixedDrives)
{
    // The system volume holds the home folder; a data disk is open to the user, another is
    // not; a USB stick is removable.
    const auto system = scratch / "sys", data = scratch / "data", locked = scratch / "locked", stick = scratch / "stick";
    for (const auto& folder : { system, data, locked, stick })
        folder.createDirectory();
    machine.home = system.getChildFile ("home/kim").getFullPathName();
    machine.lockedPaths.add (locked.getFullPathName());
    machine.setVolumes ({ { system.getFullPathName(), "" },
                           { data.getFullPathName(), "Data" },
                           { locked.getFullPathName(), "Other" },
                           { stick.getFullPathName(), "Stick", true } });

    juce::StringArray folders;
    for (const auto& [folder, free] : manager->getDefaultFolderCandidates())
        folders.add (folder);
    folders.sort (false);
    EXPECT_EQ (folders.joinIntoString ("|"), data.getChildFile ("Kest").getFullPathName() + "|"
                                                 + system.getChildFile ("home/kim/Kest").getFullPathName());

    // A fresh account with only the system volume: the default lies in the home folder, and
    // the user can make it without administrator rights.
    machine.setVolumes ({ { system.getFullPathName(), "" } });
    const auto proposed = manager->getDefaultLibraryFolder ("Morva", false);
    EXPECT_EQ (proposed, system.getChildFile ("home/kim/Kest/Morva library"));
    EXPECT_TRUE (proposed.createDirectory());
}

TEST_F (FamilySettings, SetLibraryFolderStoresAndAppliesIt)
{
    manager->addFamily ("Morva");
    recorder.events.clear();
    const auto target = scratch / "moved/Morva library";

    manager->setLibraryFolder ("Morva", target, false);

    EXPECT_EQ (manager->getLibraryFolder ("Morva"), target);
    EXPECT_EQ (machine.morvaContentPath(), target.getFullPathName());
    EXPECT_EQ (manager->expandPath ("$morva$/Presets/a.mvp"), target.getFullPathName() + "/Presets/a.mvp");
    EXPECT_EQ (recorder.events, (std::vector<juce::String> { "foldersChanged" }));

    // An empty folder takes the variable away instead of pointing it at the root.
    manager->setLibraryFolder ("Morva", juce::File(), false);
    EXPECT_EQ (manager->getPathVariable ("Morva"), "");
    EXPECT_EQ (manager->expandPath ("$morva$/Presets/a.mvp"), "");
}

// A library folder that cannot be stored where the next start reads it is not taken either: the
// caller learns why, the family keeps the folder it has, and the Morva registry value stays as it
// was. At a family's first start the proposed folder still serves the run when it cannot be
// stored, as it is proposed again at every start.
TEST_F (FamilySettings, ALibraryFolderThatCannotBeStoredIsNotTaken)
{
    const auto before = scratch / "before/Morva library";
    const auto wanted = scratch / "wanted/Morva library";
    struct Case
    {
        const char* what;
        bool driveFull; // the drive of the shared documents takes no file as large as the settings
        bool registryRefuses;
        juce::String cause;
    };
    const Case cases[] = {
        { "the settings cannot be saved", true, false, "Cannot save " + settingsOf ("Morva").getFile().getFullPathName() },
        { "the registry takes no value", false, true, "Cannot save the content path of Morva in the registry" },
    };

    manager->addFamily ("Morva");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        manager->setLibraryFolder ("Morva", before, false);
        ASSERT_EQ (machine.morvaContentPath(), before.getFullPathName());
        recorder.events.clear();
        LogWatch log;
        {
            std::optional<Kest::Test::FileSizeLimit> full;
            if (c.driveFull)
                full.emplace (64);
            machine.refusesRegistryWrites = c.registryRefuses;
            const auto stored = manager->setLibraryFolder ("Morva", wanted, false);
            machine.refusesRegistryWrites = false;
            EXPECT_TRUE (stored.failed());
            EXPECT_EQ (stored.getErrorMessage(), c.cause);
        }

        EXPECT_TRUE (log.contains ("Failed to store the library folder of Morva: " + c.cause, Kest::LogLevel::error));
        EXPECT_EQ (manager->getPathVariable ("Morva"), before.getFullPathName());
        EXPECT_EQ (settingsOf ("Morva").get ("/library_folder", juce::String()), before.getFullPathName());
        EXPECT_EQ (machine.morvaContentPath(), before.getFullPathName());
        EXPECT_TRUE (recorder.events.empty()) << recorder.events.front();
    }

    const auto proposed = manager->getDefaultLibraryFolder ("Brambler", true);
    {
        const Kest::Test::FileSizeLimit full (64);
        LogWatch log;
        manager->addFamily ("Brambler");
        EXPECT_TRUE (log.containsStart ("Failed to store the library folder of Brambler: Cannot save ", Kest::LogLevel::error));
    }
    EXPECT_EQ (manager->getPathVariable ("Brambler"), proposed.getFullPathName());
}

// A move of the library ended among the renames that close it left the new folder stored as
// the library, with the old folder named as the place its remaining entries come from. A start
// renames into the library what it lacks of the old folder; what both hold (copied entries) stays
// in both, and nothing is deleted. A start that cannot finish the move (the drive is not there)
// leaves it to a later one; a record whose folder is no longer the library's moves nothing.
TEST_F (FamilySettings, AStartFinishesAMoveEndedAmongItsRenames)
{
    const auto disk = scratch / "disk";
    const auto old = disk.getChildFile ("Old library");
    const auto library = disk.getChildFile ("New library");
    const auto contentsOf = [] (const juce::File& folder)
    {
        juce::StringArray paths;
        for (const auto& entry : folder.findChildFiles (juce::File::findFiles, true, "*"))
            paths.add (entry.getRelativePathFrom (folder) + "=" + entry.loadFileAsString());
        paths.sort (false);
        return paths.joinIntoString (" ");
    };
    const auto start = [&]
    {
        makeManager().addFamily ("Morva");
        return manager->getPathVariable ("Morva");
    };

    // "A" was copied, "B" renamed; "C" and "readme.txt" were not renamed yet.
    for (const auto* path : { "A/a.mvs", "C/c.mvs", "readme.txt" })
        write (old.getChildFile (path), path);
    for (const auto* path : { "A/a.mvs", "B/b.mvs" })
        write (library.getChildFile (path), path);
    writeSetting ("Morva", "/library_folder", library.getFullPathName());
    writeSetting ("Morva", "/library_move/from", old.getFullPathName());
    writeSetting ("Morva", "/library_move/into", library.getFullPathName());
    writeNames ("Morva", { "B", "C", "readme.txt" });

    {
        // The drive is not there at this start.
        const auto away = scratch / "away";
        ASSERT_TRUE (disk.moveFileTo (away));
        LogWatch log;
        EXPECT_EQ (start(), library.getFullPathName());
        EXPECT_TRUE (log.contains ("Failed to finish moving the library of Morva from " + old.getFullPathName() + " to "
                                       + library.getFullPathName() + "; the next start tries again\nCannot find "
                                       + library.getFullPathName(),
                                   Kest::LogLevel::error));
        ASSERT_TRUE (away.moveFileTo (disk));
    }

    LogWatch log;
    EXPECT_EQ (start(), library.getFullPathName());
    EXPECT_TRUE (log.contains ("Finished moving the library of Morva from " + old.getFullPathName() + " to " + library.getFullPathName(),
                               Kest::LogLevel::info));
    EXPECT_EQ (contentsOf (library), "A/a.mvs=A/a.mvs B/b.mvs=B/b.mvs C/c.mvs=C/c.mvs readme.txt=readme.txt");
    EXPECT_EQ (contentsOf (old), "A/a.mvs=A/a.mvs") << "what both held stays";

    // The move is finished: a later start moves nothing more.
    write (old.getChildFile ("later.txt"), "later");
    start();
    EXPECT_TRUE (old.getChildFile ("later.txt").existsAsFile());

    // Nor does one whose library is another folder than the record's (an earlier version chose it).
    const auto other = disk.getChildFile ("Other library");
    writeSetting ("Morva", "/library_folder", other.getFullPathName());
    writeSetting ("Morva", "/library_move/from", old.getFullPathName());
    writeSetting ("Morva", "/library_move/into", library.getFullPathName());
    writeNames ("Morva", { "later.txt" });
    EXPECT_EQ (start(), other.getFullPathName());
    EXPECT_TRUE (old.getChildFile ("later.txt").existsAsFile());
    EXPECT_FALSE (other.exists());
    EXPECT_FALSE (library.getChildFile ("later.txt").exists());
}

// A start takes no library folder that is, holds or lies inside another folder the program keeps
// (as an earlier version let the user set): the family has no folder for this run, so nothing is
// downloaded, verified, renamed or moved there; the user is told which folder it overlaps, and
// the setting stays for the user to change.
TEST_F (FamilySettings, AStartDoesNotUseALibraryThatOverlapsAnotherKeptFolder)
{
    struct Errors : ProductManager::Listener
    {
        void errorOccurred (const juce::String& message) override { texts.add (message); }
        juce::StringArray texts;
    };
    const auto brambler = scratch / "libs/Brambler library";
    const auto settingsFolder = shared().getChildFile ("Kest/crates");
    struct Case
    {
        const char* what;
        juce::File library;
        juce::String overlap;
    };
    const Case cases[] = {
        { "inside another family's library", brambler.getChildFile ("Crates library"),
          "lies inside the library folder of Brambler, " + brambler.getFullPathName() },
        { "holding another family's library", scratch / "libs", "holds the library folder of Brambler, " + brambler.getFullPathName() },
        { "the family's user folder", scratch / "user/crates", "is the user folder of Crates, " + (scratch / "user/crates").getFullPathName() },
        { "the family's settings folder", settingsFolder, "is the settings folder of Crates, " + settingsFolder.getFullPathName() },
    };

    write (brambler.getChildFile ("Samples/b.wav"), "brambler's");
    writeSetting ("Brambler", "/library_folder", brambler.getFullPathName());
    writeSetting ("Brambler", "/user_folder", (scratch / "user/brambler").getFullPathName());
    writeSetting ("Crates", "/user_folder", (scratch / "user/crates").getFullPathName());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        write (c.library.getChildFile ("Samples/c.wav"), "crates'");
        writeSetting ("Crates", "/library_folder", c.library.getFullPathName());

        makeManager();
        manager->setUserFolder (scratch / "user", false);
        Errors errors;
        manager->addListener (&errors);
        manager->addFamily ("Brambler");
        LogWatch log;
        manager->addFamily ("Crates");
        manager->removeListener (&errors);

        const auto cause = "The library folder of Crates, " + c.library.getFullPathName() + ", " + c.overlap + ".";
        EXPECT_EQ (errors.texts, juce::StringArray ("Please set a valid library folder for Crates\n\n" + cause));
        EXPECT_TRUE (log.contains ("Refused library folder " + c.library.getFullPathName() + " of Crates: " + cause, Kest::LogLevel::error));
        EXPECT_EQ (manager->getPathVariable ("Crates"), "");
        EXPECT_EQ (manager->expandPath ("$crates$/Samples/c.wav"), "");
        EXPECT_EQ (manager->getPathVariable ("Brambler"), brambler.getFullPathName());
        EXPECT_EQ (settingsOf ("Crates").get ("/library_folder", juce::String()), c.library.getFullPathName()) << "the setting stays";
        EXPECT_EQ (c.library.getChildFile ("Samples/c.wav").loadFileAsString(), "crates'");
        EXPECT_EQ (brambler.getChildFile ("Samples/b.wav").loadFileAsString(), "brambler's");
        c.library.getChildFile ("Samples/c.wav").deleteFile();
    }
}

// The record of an unfinished move is read from a file anyone may have written (a restored
// backup, a documents folder synced from another computer, a hand edit). A start renames only
// the entries the record names, and only from a folder that a move of this family's library
// could have left into the library in use; any other record is dropped with a log line naming
// it, and nothing is renamed.
TEST_F (FamilySettings, AStartRenamesOnlyWhatItsOwnMoveLeft)
{
    const auto libs = scratch / "libs";
    const auto brambler = libs.getChildFile ("Brambler library");
    const auto ferrite = libs.getChildFile ("Ferrite library");
    const auto crates = libs.getChildFile ("Crates library");
    const auto old = scratch / "old/Crates library";
    const auto home = scratch / "home-of-kim";
    const auto elsewhere = libs.getChildFile ("Other Crates library");
    machine.home = home.getFullPathName();

    using Names = juce::Array<juce::var>;
    struct Case
    {
        const char* what;
        juce::String from, into;
        std::optional<Names> names; // none: a record without names, as an earlier version wrote it
        juce::String reason;        // empty: the move is finished
        bool readFirst = false;     // Crates is read first at a start from a catalogue
    };
    const auto path = [] (const juce::File& f) { return f.getFullPathName(); };
    const Case cases[] = {
        { "from the home folder", path (home), path (crates), Names { ".config", "Documents", "Music", "notes.txt" },
          "its old folder takes no content: Content needs a folder of its own inside " + path (home) + "." },
        { "from \"~\"", "~", path (crates), Names { "Documents" }, "its old folder \"~\" is no full path" },
        { "from the folder of every family's library", path (libs), path (crates), Names { "Brambler library", "Ferrite library" },
          "its old folder holds the library folder in use" },
        { "from another family's library", path (brambler), path (crates), Names { "Samples" },
          "its old folder is the library folder of Brambler, " + path (brambler) + "." },
        { "from another family's library, read after this one", path (brambler), path (crates), Names { "Samples" },
          "its old folder is the library folder of Brambler, " + path (brambler) + ".", true },
        { "into another folder than the library in use", path (old), path (elsewhere), Names { "Mine.txt" },
          "its new folder " + path (elsewhere).quoted() + " is not the library folder in use" },
        { "a name that leads out of the old folder", path (old), path (crates), Names { "../../libs/Brambler library" },
          "it names \"../../libs/Brambler library\", which is no entry of a folder" },
        { "the old folder's parent by name", path (old), path (crates), Names { "Samples 2", ".." },
          "it names \"..\", which is no entry of a folder" },
        { "a name that is no text", path (old), path (crates), Names { 5 }, "it names 5, which is no entry of a folder" },
        { "no names (an earlier version)", path (old), path (crates), std::nullopt,
          "it names no entries to move (an earlier version wrote it); what is left stays in " + path (old) },
        { "its own move's record", path (old), path (crates), Names { "Samples 2", "Gone" }, {} },
    };

    const auto snapshot = [&]
    {
        std::map<juce::String, juce::String> files;
        for (const auto& root : { libs, home, old.getParentDirectory() })
            for (const auto& entry : root.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
                files[entry.getFullPathName()] = entry.existsAsFile() ? entry.loadFileAsString() : "<folder>";
        return files;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        for (const auto& root : { libs, home, old.getParentDirectory() })
            root.deleteRecursively();
        write (brambler.getChildFile ("Samples/b.wav"), "brambler's");
        write (ferrite.getChildFile ("Samples/f.wav"), "ferrite's");
        write (crates.getChildFile ("Samples/c.wav"), "crates'");
        for (const auto* name : { ".config/app.conf", "Documents/letter.txt", "Music/song.wav", "notes.txt" })
            write (home.getChildFile (name), name);
        write (old.getChildFile ("Samples 2/x.wav"), "moved last");
        write (old.getChildFile ("Mine.txt"), "the user's, put here since");
        writeSetting ("Brambler", "/library_folder", path (brambler));
        writeSetting ("Ferrite", "/library_folder", path (ferrite));
        writeSetting ("Crates", "/library_folder", path (crates));
        writeSetting ("Crates", "/library_move/from", c.from);
        writeSetting ("Crates", "/library_move/into", c.into);
        if (c.names.has_value())
            writeNames ("Crates", *c.names);
        auto expected = snapshot();

        makeManager();
        std::optional<LogWatch> watch;
        if (c.readFirst)
        {
            watch.emplace();
            const nlohmann::json catalogue { { "families", { "crates", "brambler", "ferrite" } },
                                             { "familyNames", { { "crates", "Crates" }, { "brambler", "Brambler" }, { "ferrite", "Ferrite" } } } };
            ProductManagerTestAccess::parseCatalogue (*manager, catalogue.dump());
            ASSERT_EQ (manager->getFamilies(), (std::vector<juce::String> { "Brambler", "Crates", "Ferrite" }));
        }
        else
        {
            manager->addFamily ("Brambler");
            manager->addFamily ("Ferrite");
            watch.emplace();
            manager->addFamily ("Crates");
        }
        auto& log = *watch;

        EXPECT_EQ (manager->getPathVariable ("Crates"), path (crates));
        EXPECT_TRUE (getValueAtPointer (settingsOf ("Crates").root, "/library_move", {}).isVoid()) << "the record goes";
        if (c.reason.isNotEmpty())
        {
            EXPECT_TRUE (log.contains ("Dropped the record of a move of the library of Crates from " + c.from.quoted() + " to "
                                           + c.into.quoted() + ", renaming nothing: " + c.reason,
                                       Kest::LogLevel::warn))
                << (log.lines().empty() ? juce::String() : log.lines().back().first);
        }
        else
        {
            EXPECT_TRUE (log.contains ("Finished moving the library of Crates from " + c.from + " to " + c.into, Kest::LogLevel::info));
            expected.erase (path (old.getChildFile ("Samples 2")));
            expected.erase (path (old.getChildFile ("Samples 2/x.wav")));
            expected[path (crates.getChildFile ("Samples 2"))] = "<folder>";
            expected[path (crates.getChildFile ("Samples 2/x.wav"))] = "moved last";
        }
        EXPECT_EQ (snapshot(), expected);
    }
}

TEST_F (FamilySettings, ExpandPathReplacesKnownVariablesOnly)
{
    manager->setLibraryFolder ("Morva", scratch / "lib", false);
    const auto lib = (scratch / "lib").getFullPathName();

    EXPECT_EQ (manager->expandPath ("plain/path"), "plain/path");
    EXPECT_EQ (manager->expandPath ("$morva$/x"), lib + "/x");
    EXPECT_EQ (manager->expandPath ("$MORVA$/x"), "");
    EXPECT_EQ (manager->expandPath ("$brambler$/x"), "");
    EXPECT_EQ (manager->expandPath ("$morva$/x $ y"), "");
    EXPECT_EQ (manager->getPathVariable ("MORVA"), lib);

    // A folder's own name is never read as a variable, whatever "$" it holds.
    for (const auto* name : { "Samples $5 pack", "$tmp$ and $morva$", "$" })
    {
        const auto folder = (scratch / name).getChildFile ("Morva library");
        manager->setLibraryFolder ("Morva", folder, false);
        EXPECT_EQ (manager->expandPath ("$morva$/x"), folder.getFullPathName() + "/x") << name;
        EXPECT_EQ (manager->expandPath ("$morva$"), folder.getFullPathName()) << name;
    }
}

TEST_F (FamilySettings, FamilyFolderAvailability)
{
    EXPECT_FALSE (manager->isFamilyFolderAvailable ("Morva"));
    manager->setLibraryFolder ("Morva", scratch / "lib", false);
    EXPECT_FALSE (manager->isFamilyFolderAvailable ("Morva")); // not there yet
    (scratch / "lib").createDirectory();
    EXPECT_TRUE (manager->isFamilyFolderAvailable ("Morva"));
    EXPECT_FALSE ((scratch / "lib/Presets").exists()); // the probe leaves nothing behind
}

TEST_F (FamilySettings, DeepVerifiedFlagSurvivesAFailedSave)
{
    EXPECT_FALSE (manager->isDeepVerified ("Morva"));

    // A file where the family's folder should be: the settings cannot be saved, even as root.
    write (shared().getChildFile ("Kest/brambler"), "not a folder");
    LogWatch log;
    manager->setDeepVerified ("Brambler");
    EXPECT_TRUE (log.contains ("Failed to save: " + shared().getChildFile ("Kest/brambler/settings.json").getFullPathName(),
                               Kest::LogLevel::error));
    EXPECT_TRUE (manager->isDeepVerified ("Brambler"));

    manager->setDeepVerified ("Morva");
    EXPECT_TRUE (settingsOf ("Morva").get ("/deep_verified", false));

    // A new run reads the stored flag; the failed one is forgotten.
    makeManager();
    EXPECT_TRUE (manager->isDeepVerified ("Morva"));
    EXPECT_FALSE (manager->isDeepVerified ("Brambler"));
}

TEST_F (FamilySettings, SetDeepVerifiedFromAPoolJobTakesTheMessageThreadsLock)
{
    struct Job : juce::ThreadPoolJob
    {
        explicit Job (ProductManager& m) : juce::ThreadPoolJob ("FirstRun"), manager (m) {}
        JobStatus runJob() override
        {
            manager.setDeepVerified ("Morva");
            done = true;
            return jobHasFinished;
        }
        ProductManager& manager;
        std::atomic<bool> done { false };
    };

    Job job (*manager);
    manager->taskPool.addJob (&job, false);
    for (int i = 0; i < 500 && ! job.done; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    manager->taskPool.waitForJobToFinish (&job, -1);

    EXPECT_TRUE (job.done);
    EXPECT_TRUE (settingsOf ("Morva").get ("/deep_verified", false));
}

TEST_F (FamilySettings, SetUserFolderMovesFilesBesideDifferentOnes)
{
    manager->addFamily ("Morva");
    const auto oldFolder = scratch / "user/morva";
    write (oldFolder.getChildFile ("Presets/same.mvp"), "same");
    write (oldFolder.getChildFile ("Presets/differs.mvp"), "old text");
    write (oldFolder.getChildFile ("Presets/only.mvp"), "only");
    write (oldFolder.getChildFile ("Presets/.DS_Store"), "x");
    (oldFolder.getChildFile ("Empty/Deeper")).createDirectory();
    write (scratch / "user/unrelated/keep.txt", "keep");
    (scratch / "user/emptySibling").createDirectory();

    const auto newFolder = scratch / "newroot/morva";
    write (newFolder.getChildFile ("Presets/same.mvp"), "same");
    write (newFolder.getChildFile ("Presets/differs.mvp"), "new text");
    write (newFolder.getChildFile ("Presets/differs (2).mvp"), "taken");

    LogWatch log;
    manager->setUserFolder (scratch / "newroot", true);

    EXPECT_TRUE (log.contains ("User folder: " + (scratch / "newroot").getFullPathName(), Kest::LogLevel::info));
    EXPECT_EQ (newFolder.getChildFile ("Presets/same.mvp").loadFileAsString(), "same");
    EXPECT_FALSE (newFolder.getChildFile ("Presets/same (2).mvp").exists());
    EXPECT_EQ (newFolder.getChildFile ("Presets/differs.mvp").loadFileAsString(), "new text");
    EXPECT_EQ (newFolder.getChildFile ("Presets/differs (2).mvp").loadFileAsString(), "taken");
    EXPECT_EQ (newFolder.getChildFile ("Presets/differs (3).mvp").loadFileAsString(), "old text");
    EXPECT_EQ (newFolder.getChildFile ("Presets/only.mvp").loadFileAsString(), "only");

    EXPECT_FALSE (oldFolder.exists()); // emptied and removed, litter included
    EXPECT_TRUE ((scratch / "user/unrelated/keep.txt").existsAsFile());
    EXPECT_TRUE ((scratch / "user/emptySibling").isDirectory()); // outside the old folder: left alone
    EXPECT_TRUE ((scratch / "user").isDirectory());
    EXPECT_EQ (settingsOf ("Morva").get ("/user_folder", juce::String()), newFolder.getFullPathName());
}

// Runs in a child process with a mount namespace of its own: the second new folder lies on
// another file system, so that everything is copied.
TEST_F (FamilySettings, DISABLED_SetUserFolderMovesNamesThatAreNoValidTextByteForByte)
{
    // Names of an older system's encoding, and bytes from 0x80 up after two that a loose reading
    // takes for "/" (0xc0 0xaf).
    const std::string resume = "R\xe9sum\xe9s", peach = "P\xea" "che";
    const std::map<std::string, std::string> files {
        { resume + "/notes.txt", "notes" },
        { resume + "/Sub\xff/deep.mvp", "deep" },
        { "x\xc0\xaf\x80\xff.mvp", "loose" },
        { peach + ".mvp", "mine" },
    };
    // Beside the different file already at the first new folder, the old one gets a number.
    auto arrived = files;
    arrived[peach + ".mvp"] = "theirs";
    arrived[peach + " (2).mvp"] = "mine";

    const auto otherDrive = scratch / "other drive";
    ASSERT_TRUE (otherDrive.createDirectory());
    const Kest::Test::ScopedMemoryFileSystem otherFileSystem (otherDrive, "size=4m");
    ASSERT_TRUE (otherFileSystem.mounted) << otherFileSystem.error;

    manager->addFamily ("Morva");
    const auto path = [] (const juce::File& folder) { return folder.getFullPathName().toStdString(); };
    for (const auto& [name, content] : files)
        Kest::Test::writeRawFile (path (scratch / "user/morva") + "/" + name, content);
    Kest::Test::writeRawFile (path (scratch / "newroot/morva") + "/" + peach + ".mvp", "theirs");

    struct Case
    {
        const char* what;
        juce::File oldFolder, newRoot;
    };
    const Case cases[] = { { "within one file system", scratch / "user/morva", scratch / "newroot" },
                           { "onto another file system", scratch / "newroot/morva", otherDrive.getChildFile ("root") } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        manager->setUserFolder (c.newRoot, true);

        EXPECT_EQ (Kest::Test::rawTree (path (c.newRoot.getChildFile ("morva"))), arrived);
        EXPECT_FALSE (c.oldFolder.exists()) << "emptied and removed, names that are no text too";
    }
}

TEST (FamilySettingsMove, SetUserFolderMovesNamesThatAreNoValidTextByteForByte)
{
    const auto result = Kest::Test::runTestInOwnMountNamespace ("FamilySettings.DISABLED_SetUserFolderMovesNamesThatAreNoValidTextByteForByte");
    EXPECT_TRUE (result.passed()) << result.output;
}

TEST_F (FamilySettings, SetUserFolderComparesWhereFoldersReallyAre)
{
    manager->addFamily ("Morva");
    const auto oldFolder = scratch / "user/morva";
    write (oldFolder.getChildFile ("Presets/mine.mvp"), "mine");
    write (oldFolder.getChildFile ("Samples/kept.mvs"), "kept");

    // A new root that reaches the old folder through a link: every file is already there.
    const auto linkedRoot = scratch / "linked";
    ASSERT_TRUE ((scratch / "user").createSymbolicLink (linkedRoot, true));
    manager->setUserFolder (linkedRoot, true);
    EXPECT_EQ (oldFolder.getChildFile ("Presets/mine.mvp").loadFileAsString(), "mine");
    EXPECT_EQ (oldFolder.getChildFile ("Samples/kept.mvs").loadFileAsString(), "kept");
    EXPECT_EQ (manager->getUserFolder ("Morva"), linkedRoot.getChildFile ("morva"));

    // A new root inside the old folder, reached through a link from elsewhere: what already lies
    // in it stays, the rest moves in, and the folder holding it is not removed.
    const auto innerRoot = oldFolder.getChildFile ("Samples");
    ASSERT_TRUE (innerRoot.createSymbolicLink (scratch / "inner", true));
    write (innerRoot.getChildFile ("morva/already.mvs"), "already");
    manager->setUserFolder (scratch / "inner", true);
    EXPECT_EQ (innerRoot.getChildFile ("morva/already.mvs").loadFileAsString(), "already");
    EXPECT_EQ (innerRoot.getChildFile ("morva/Presets/mine.mvp").loadFileAsString(), "mine");
    EXPECT_EQ (innerRoot.getChildFile ("morva/Samples/kept.mvs").loadFileAsString(), "kept");
    EXPECT_TRUE (innerRoot.isDirectory());
}

TEST_F (FamilySettings, SetUserFolderWithoutMoveOnlyRecordsTheNewFolder)
{
    manager->addFamily ("Morva");
    write (scratch / "user/morva/a.txt", "a");
    manager->setUserFolder (scratch / "other", false);

    EXPECT_TRUE ((scratch / "user/morva/a.txt").existsAsFile());
    EXPECT_TRUE ((scratch / "other/morva").isDirectory());
    EXPECT_EQ (manager->getUserFolder ("Morva"), scratch / "other/morva");
}

TEST_F (FamilySettings, SetVst2FolderMovesTheFamiliesPlugins)
{
    twoFamiliesInTheOldVst2Folder();
    write (oldFolder.getChildFile ("Morva.dll"), "morva");
    write (oldFolder.getChildFile ("Brambler.dll"), "old brambler");
    write (newFolder.getChildFile ("Brambler.dll"), "new brambler");
    recorder.events.clear();

    LogWatch log;
    manager->setVst2Folder (newFolder, true);

    EXPECT_EQ (newFolder.getChildFile ("Morva.dll").loadFileAsString(), "morva");
    EXPECT_FALSE (oldFolder.getChildFile ("Morva.dll").exists());
    EXPECT_EQ (newFolder.getChildFile ("Brambler.dll").loadFileAsString(), "new brambler");
    EXPECT_TRUE (oldFolder.getChildFile ("Brambler.dll").existsAsFile());
    EXPECT_EQ (manager->vst2Folder, newFolder);
    EXPECT_TRUE (log.contains ("Requesting admin access to move vst2 plugin", Kest::LogLevel::warn));
    EXPECT_TRUE (log.contains ("VST2 path: " + newFolder.getFullPathName(), Kest::LogLevel::info));
    EXPECT_EQ (recorder.events, (std::vector<juce::String> { "foldersChanged", "foldersChanged" }));
}

TEST_F (FamilySettings, SetVst2FolderTakesNoNameThatIsNoValidTextForAPlugin)
{
    // Bytes that a loose reading takes for "l" (0xc1 0xac): "Morva.dl\xc1\xac" reads as
    // "Morva.dll" but is another file, in the old folder as in the new one.
    twoFamiliesInTheOldVst2Folder();
    const auto oldPath = oldFolder.getFullPathName().toStdString(), newPath = newFolder.getFullPathName().toStdString();
    Kest::Test::writeRawFile (oldPath + "/Morva.dl\xc1\xac", "not the plug-in");
    Kest::Test::writeRawFile (oldPath + "/Brambler.dll", "brambler");
    Kest::Test::writeRawFile (newPath + "/brambler.dl\xc1\xac", "not the plug-in either");

    manager->setVst2Folder (newFolder, true);

    using Files = std::map<std::string, std::string>;
    EXPECT_EQ (Kest::Test::rawTree (oldPath), (Files { { "Morva.dl\xc1\xac", "not the plug-in" } }));
    EXPECT_EQ (Kest::Test::rawTree (newPath),
               (Files { { "Brambler.dll", "brambler" }, { "brambler.dl\xc1\xac", "not the plug-in either" } }));
}
} // namespace
