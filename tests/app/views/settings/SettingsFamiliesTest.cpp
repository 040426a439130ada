// The "Content Locations" page on a machine with two faked volumes: rows and bars, the folder
// texts, the ways "Move" goes by the keys held at the click, the checks of a new folder, and
// answers that arrive after the rows were rebuilt. The family names are unusual on purpose: a
// plug-in's answer (another test's peer on this machine) reaches every test.
#include "tests/app/views/settings/SettingsTestSupport.h"

#include "tests/products/CatalogueTestSupport.h"

#include "modules/platform/Folders.h"
#include "tests/support/FileSizeLimit.h"
#include "views/Palette.h"

using namespace Kest::Test;

namespace
{
class SettingsFamiliesTest : public SettingsFixture
{
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        setFamilies ({ { "Aubade", volume1().getChildFile ("Aubade library") },
                       { "Brisure", volume2().getChildFile ("Brisure library") },
                       { "Cadenza", volume1().getChildFile ("Cadenza library") } });
    }

    GUI_SettingsFamilies::GUI_Family& row (const juce::String& family)
    {
        auto* found = families().findRow (family);
        EXPECT_NE (found, nullptr) << family;
        return *found;
    }

    juce::File library (const juce::String& family) { return juce::File (manager().getPathVariable (family)); }
};
} // namespace

TEST_F (SettingsFamiliesTest, ARowPerFamilyAndABarPerVolumeInTheOrderTheFamiliesReachThem)
{
    auto& page = families();
    ASSERT_EQ (page.familyRows.size(), 3);
    ASSERT_EQ (page.driveRows.size(), 2);
    EXPECT_EQ (page.driveRows[0]->families, juce::StringArray ({ "Aubade", "Cadenza" }));
    EXPECT_EQ (page.driveRows[1]->families, juce::StringArray ({ "Brisure" }));
    EXPECT_EQ (page.driveRows[0]->space.root, volume1().getChildFile ("Aubade library"));
    EXPECT_EQ (page.getHeight(), 99 + 3 * 50 + 2 * 55);

    EXPECT_EQ (page.familyRows[0]->titleLabel.getText(), "Aubade Content Folder");
    EXPECT_EQ (page.familyRows[0]->getBounds(), juce::Rectangle<int> (30, 54, page.getWidth() - 60, 35));
    EXPECT_EQ (page.familyRows[2]->getY(), 154);
    EXPECT_EQ (page.driveRows[0]->getBounds(), juce::Rectangle<int> (30, 54 + 150 + 30, page.getWidth() - 60, 40));
    EXPECT_EQ (page.driveRows[1]->getY(), 54 + 150 + 30 + 55);
    EXPECT_EQ (page.driveRows[0]->space.getBounds(), page.driveRows[0]->getLocalBounds());

    // Folders outside every volume share one bar.
    machine.list.clearQuick();
    page.rebuild();
    EXPECT_EQ (page.driveRows.size(), 1);
}

// A catalogue load adds every family and stores the new ones' folders, each with its own
// notifications: the page is built once after the load, reading the volumes once, at ten times
// the families as at a few; each new family's row names its folder beside Aubade's library.
TEST_F (SettingsFamiliesTest, ACatalogueLoadBuildsThePageOnceAndReadsTheVolumesOnce)
{
    int rows = 3; // the fixture's families
    const auto load = [&] (int count)
    {
        const auto catalogue = catalogueOfFamilies ("Loaded" + std::to_string (count) + "x", count, 900001 + count);
        const auto rebuildsBefore = families().getNumRebuilds();
        const auto readsBefore = machine.volumeReads;
        ProductManagerTestAccess::parseCatalogue (manager(), catalogue.dump());
        EXPECT_TRUE (runPostedMessages());
        rows += count;

        auto& page = families();
        EXPECT_EQ (page.familyRows.size(), rows);
        for (int i = 0; i < count; ++i)
        {
            const auto name = "Loaded" + juce::String (count) + "x" + juce::String (i);
            if (auto* loaded = page.findRow (name))
                EXPECT_EQ (loaded->pathLabel.getText(), volume1().getChildFile (name + " library").getFullPathName() + "/") << name;
            else
                ADD_FAILURE() << "no row for " << name;
        }
        EXPECT_EQ (page.driveRows.size(), 2);
        EXPECT_EQ (page.getNumRebuilds() - rebuildsBefore, 1) << count << " families";
        return machine.volumeReads - readsBefore;
    };

    const auto few = load (6);
    const auto many = load (60);
    EXPECT_LE (many, few) << "volume reads: " << few << " for 6 families, " << many << " for 60";
}

// Probing a folder makes and removes files in it and its subfolders. A catalogue loaded while
// the settings are hidden (as at every start) builds the page without probing its rows' folders
// (the load probed each once already); they are probed when the settings show, and the texts
// say what was found then.
TEST_F (SettingsFamiliesTest, APageBuiltWhileTheSettingsAreHiddenProbesItsFoldersWhenTheyShow)
{
    // The automatic updates after the load's first runs would probe the folders once more.
    manager().setAutoUpdate (false);
    main().selectSection (MainComponent::queueSection);
    ASSERT_TRUE (runPostedMessages());
    ASSERT_FALSE (families().isShowing());

    constexpr int count = 5;
    const auto rebuildsBefore = families().getNumRebuilds();
    ProductManagerTestAccess::parseCatalogue (manager(), catalogueOfFamilies ("Unseen", count, 920001).dump());
    ASSERT_TRUE (runPostedMessages());
    ASSERT_EQ (families().getNumRebuilds() - rebuildsBefore, 1);

    const auto libraryOf = [this] (int i) { return volume1().getChildFile ("Unseen" + juce::String (i) + " library"); };
    for (int i = 0; i < count; ++i)
    {
        EXPECT_TRUE (libraryOf (i).isDirectory()) << i;
        EXPECT_EQ (machine.accessesOf (libraryOf (i).getChildFile ("Skins")), 1) << "Unseen" << i << ": probed by the load only";
    }

    // Locked after the load: only a probe made when the settings show can tell.
    machine.lockedPaths.add (libraryOf (2).getFullPathName());
    main().selectSection (MainComponent::settingsSection);
    ASSERT_TRUE (runPostedMessages());
    for (int i = 0; i < count; ++i)
    {
        const auto text = juce::File::addTrailingSeparator (libraryOf (i).getFullPathName());
        auto& label = row ("Unseen" + juce::String (i)).pathLabel;
        EXPECT_EQ (label.getText(), i == 2 ? "No write access: " + text : text) << i;
        EXPECT_EQ (label.findColour (juce::Label::textColourId),
                   i == 2 ? juce::Colour (0xffff0000).withAlpha (0.7f) : Palette::text.withAlpha (0.4f)) << i;
    }
}

TEST_F (SettingsFamiliesTest, ALongFolderTextStaysLeftOfTheButtons)
{
    const auto deep = volume2().getChildFile (juce::String::repeatedString ("a rather long folder name/", 6) + "Cadenza library");
    manager().setLibraryFolder ("Cadenza", deep, false); // missing: its text says so, in red
    auto& cadenza = row ("Cadenza");
    cadenza.refreshPath();
    ASSERT_TRUE (cadenza.pathLabel.getText().startsWith ("Folder does not exist: "));

    const auto right = rightmostDrawnColumn (labelsOfRow (cadenza, cadenza.defaultButton, cadenza.moveButton));
    EXPECT_GT (right, 0);
    EXPECT_LT (right, cadenza.defaultButton.getX()) << "the folder text runs under the buttons";
    EXPECT_TRUE (cadenza.pathLabel.getProperties()["altText"].toString().endsWith ("Cadenza library/"));
}

TEST_F (SettingsFamiliesTest, FolderTextsSayInRedWhatIsWrong)
{
    (volume2().getChildFile ("Brisure library")).deleteRecursively();
    machine.lockedPaths.add (volume1().getChildFile ("Cadenza library").getFullPathName());
    families().rebuild();

    struct Case
    {
        const char* family;
        juce::String text;
        bool red;
    };
    const Case cases[] = {
        { "Aubade", (volume1().getChildFile ("Aubade library")).getFullPathName() + "/", false },
        { "Brisure", "Folder does not exist: " + (volume2().getChildFile ("Brisure library")).getFullPathName() + "/", true },
        { "Cadenza", "No write access: " + (volume1().getChildFile ("Cadenza library")).getFullPathName() + "/", true },
    };
    for (const auto& c : cases)
    {
        auto& label = row (c.family).pathLabel;
        EXPECT_EQ (label.getText(), c.text) << c.family;
        EXPECT_EQ (label.findColour (juce::Label::textColourId),
                   c.red ? juce::Colour (0xffff0000).withAlpha (0.7f) : Palette::text.withAlpha (0.4f)) << c.family;
    }
}

TEST_F (SettingsFamiliesTest, FolderTextsAreReadAgainWhenTheSettingsShowAgain)
{
    // A family's folder that was missing when the page was built, then made by a download.
    const auto folder = volume2().getChildFile ("Brisure library");
    folder.deleteRecursively();
    families().rebuild();
    ASSERT_TRUE (row ("Brisure").pathLabel.getText().startsWith ("Folder does not exist: "));

    folder.createDirectory();
    main().selectSection (MainComponent::queueSection);
    main().selectSection (MainComponent::settingsSection);
    EXPECT_EQ (row ("Brisure").pathLabel.getText(), folder.getFullPathName() + "/");
    EXPECT_EQ (row ("Brisure").pathLabel.findColour (juce::Label::textColourId), Palette::text.withAlpha (0.4f));
}

TEST_F (SettingsFamiliesTest, TheKeysHeldAtTheClickChooseTheWay)
{
    struct Case
    {
        const char* what;
        juce::ModifierKeys mods;
        const char* chooserTitle; // nullptr: the drive dialog
    };
    const Case cases[] = {
        { "no key: the drive dialog", {}, nullptr },
        { "Shift: set without moving", juce::ModifierKeys::shiftModifier, "Set library folder for Aubade" },
        { "Shift and Ctrl: still without moving", juce::ModifierKeys::shiftModifier | juce::ModifierKeys::ctrlModifier,
          "Set library folder for Aubade" },
        { "Ctrl: choose and move", juce::ModifierKeys::ctrlModifier, "Move library folder for Aubade" },
        { "Alt: choose and move", juce::ModifierKeys::altModifier, "Move library folder for Aubade" },
    };
    for (const auto& c : cases)
    {
        choosers.clear();
        click (row ("Aubade").moveButton, c.mods); // the keys are let go before the plug-ins answer
        if (c.chooserTitle == nullptr)
        {
            ASSERT_TRUE (pumpUntil ([this] { return driveDialog() != nullptr; }, 10000)) << c.what;
            EXPECT_TRUE (choosers.empty());
            driveDialog()->dismiss();
            pumpMessages (20);
            continue;
        }
        ASSERT_TRUE (waitForChooser()) << c.what;
        EXPECT_EQ (choosers.back().title, c.chooserTitle) << c.what;
        EXPECT_EQ (choosers.back().start, volume1()) << c.what;
        EXPECT_EQ (driveDialog(), nullptr);
    }
}

TEST_F (SettingsFamiliesTest, OneDriveOnlyIsAnError)
{
    machine.list.removeLast();
    click (row ("Aubade").moveButton);
    EXPECT_EQ (takeError(), "Error: Content can not be moved to another drive, no additional drives detected.");
}

TEST_F (SettingsFamiliesTest, ARunningPluginStopsTheMove)
{
    // A family of its own, so that the running plug-in concerns this test alone.
    setFamilies ({ { "Quillon", volume1().getChildFile ("Quillon library") } });
    RunningPlugin quillon ("quillon");
    juce::String error;
    // The peer's answer can come too late on a busy machine; such an attempt opens the drive dialog.
    for (int attempt = 0; attempt < 3 && error.isEmpty(); ++attempt)
    {
        if (auto* late = driveDialog())
            late->dismiss();
        click (row ("Quillon").moveButton);
        error = takeError();
    }
    EXPECT_EQ (error, "Error: Quillon is currently running. Please exit your DAW before moving content.");
    EXPECT_EQ (driveDialog(), nullptr);
}

TEST_F (SettingsFamiliesTest, TheChecksOfANewFolder)
{
    (volume1().getChildFile ("Aubade library/content.bin")).replaceWithText (juce::String::repeatedString ("x", 4000));
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    const auto desktop = Kest::Platform::desktopFolder();
    const auto uncreatable = scratch / "blocker.txt/Aubade library";
    (scratch / "blocker.txt").replaceWithText ("a file");

    struct Case
    {
        const char* what;
        bool move;
        juce::File target;
        juce::int64 freeOnVolume2;
        juce::String error; // empty: accepted (or silently refused, see `stays`)
        bool stays = false; // the folder setting does not change
    };
    const Case cases[] = {
        { "onto itself", true, volume1().getChildFile ("Aubade library"), 900 * GB, "Content folder is already in this location.", true },
        { "into itself", true, volume1().getChildFile ("Aubade library/Sub"), 900 * GB, "Destination folder can not be inside source folder.", true },
        { "too little room on the other volume", true, volume2().getChildFile ("Aubade library"), 10,
          "The destination drive does not have enough free space for the content folder.", true },
        { "an empty target is refused without a word", true, juce::File(), 10, {}, true },
        { "a volume's root", false, volume2(), 900 * GB, "Unable to set library to: '" + volume2().getFullPathName() + "'. Not a suitable location for content. Content needs a folder of its own inside " + volume2().getFullPathName() + ".", true },
        { "the documents folder itself", false, documents, 900 * GB, "Unable to set library to: '" + documents.getFullPathName() + "'. Not a suitable location for content. Content needs a folder of its own inside " + documents.getFullPathName() + ".", true },
        { "inside the desktop", false, desktop.getChildFile ("Aubade library"), 900 * GB, "Unable to set library to: '" + (desktop.getChildFile ("Aubade library")).getFullPathName() + "'. Not a suitable location for content. Content can not be kept in " + desktop.getFullPathName() + ".", true },
        { "a folder that cannot be written", false, uncreatable, 900 * GB, "Unable to set library to: '" + uncreatable.getFullPathName() + "'. Unable to write to folder.", true },
        { "setting without moving", false, volume2().getChildFile ("Set Aubade library"), 900 * GB, {} },
    };

    for (const auto& c : cases)
    {
        machine.sizes[volume2().getFullPathName()].free = c.freeOnVolume2;
        if (c.target.isAChildOf (scratch.file()))
            c.target.createDirectory();
        const auto before = library ("Aubade");

        row ("Aubade").applyFamilyFolder (c.move, c.target);
        EXPECT_EQ (takeError(), c.error.isEmpty() ? juce::String() : "Error: " + c.error) << c.what;
        EXPECT_EQ (library ("Aubade"), c.stays ? before : c.target) << c.what;
    }
}

TEST_F (SettingsFamiliesTest, NoFolderWhoseContentARestartRemovesTakesContent)
{
    // Stand-ins for "/tmp" and "/run"; the second is named as "/var/run" names it, through a link.
    const auto temporary = scratch / "tmp";
    const auto run = scratch / "run";
    const auto varRun = scratch / "var-run";
    const auto linkToTemporary = scratch / "Link to tmp";
    for (const auto& folder : { temporary, run })
        ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (run.createSymbolicLink (varRun, true));
    ASSERT_TRUE (temporary.createSymbolicLink (linkToTemporary, true));
    const ScopedEnvironment volatileFolders ("KEST_VOLATILE_DIRS", temporary.getFullPathName() + ":" + varRun.getFullPathName());

    struct Case
    {
        const char* what;
        bool move;
        juce::File target;
        juce::File emptied; // the folder the message names; none: accepted
        bool exists = true; // false: the target and the folders above it are not made yet
    };
    const Case cases[] = {
        { "inside a temporary folder", false, temporary.getChildFile ("Aubade library"), temporary },
        { "deep inside one, moving the content", true, temporary.getChildFile ("a/b/Aubade library"), temporary },
        { "the temporary folder itself", false, temporary, temporary },
        { "reached through a link to one", false, linkToTemporary.getChildFile ("Aubade library"), temporary },
        { "in a folder the list names through a link", false, run.getChildFile ("Aubade library"), varRun },
        { "beside one, with a name that begins like it", false, scratch / "tmp-kept/Aubade library", {} },
        { "deep through a link, nothing made yet", false, linkToTemporary.getChildFile ("x/y/Aubade library"), temporary, false },
        { "not made yet, beside one", false, scratch / "tmp-later/Aubade library", {}, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        machine.sizes[volume2().getFullPathName()].free = 900 * GB;
        if (c.exists)
            c.target.createDirectory();
        const auto before = library ("Aubade");

        row ("Aubade").applyFamilyFolder (c.move, c.target);
        const bool refused = c.emptied != juce::File();
        if (! c.exists)
        {
            EXPECT_EQ (c.target.getParentDirectory().exists(), ! refused);
        }
        EXPECT_EQ (takeError(), refused ? "Error: Unable to set library to: '" + c.target.getFullPathName()
                                              + "'. Not a suitable location for content. The system empties "
                                              + c.emptied.getFullPathName() + " when it restarts."
                                        : juce::String());
        EXPECT_EQ (library ("Aubade"), refused ? before : c.target);
    }
}

TEST_F (SettingsFamiliesTest, AChooserAnsweredAfterARebuildFindsTheRowAgain)
{
    click (row ("Cadenza").moveButton, juce::ModifierKeys::shiftModifier);
    ASSERT_TRUE (waitForChooser());
    families().rebuild(); // as a foldersChanged would: every row is new

    choosers.back().result (volume2().getChildFile ("Elsewhere"));
    ASSERT_TRUE (runPostedMessages());
    EXPECT_EQ (takeError(), "");
    EXPECT_EQ (library ("Cadenza"), volume2().getChildFile ("Elsewhere/Cadenza library")) << "a child named for the family, set without moving";

    // A chooser whose family has gone does nothing.
    click (row ("Cadenza").moveButton, juce::ModifierKeys::shiftModifier);
    ASSERT_TRUE (waitForChooser (2));
    manager().families = { "Aubade", "Brisure" };
    families().rebuild();
    choosers.back().result (volume2().getChildFile ("Later"));
    EXPECT_FALSE ((volume2().getChildFile ("Later")).exists());
}

TEST_F (SettingsFamiliesTest, TheDriveDialogMovesToTheChosenDriveAfterARebuild)
{
    click (row ("Aubade").moveButton);
    ASSERT_TRUE (pumpUntil ([this] { return driveDialog() != nullptr; }, 10000));
    auto* dialog = driveDialog();
    auto* drives = dialog->getComboBox ("drives");
    ASSERT_NE (drives, nullptr);
    ASSERT_EQ (drives->getNumItems(), 2);
    EXPECT_EQ (drives->getItemText (0), "Data (" + volume1().getFullPathName() + ") - 200 GB free");
    EXPECT_EQ (drives->getItemText (1), "Samples (" + volume2().getFullPathName() + ") - 900 GB free");
    EXPECT_EQ (drives->getSelectedItemIndex(), 0) << "the drive of the current folder";
    EXPECT_EQ (dialog->message, "Select new drive for content:");

    families().rebuild();
    // The drives the dialog showed count, not a list read later: a drive plugged in meanwhile
    // comes first in that list.
    machine.add (volume1().getSiblingFile ("vol0"), "Backup", 100 * GB, 50 * GB);
    machine.list.move (machine.list.size() - 1, 0);
    drives->setSelectedItemIndex (1, juce::dontSendNotification);
    Mouse::click (dialog->dialogButtons[1], Mouse::centre (dialog->dialogButtons[1]));
    // The move runs on a worker, its notice showing while it does (longer on a loaded machine).
    const auto moved = volume2().getChildFile ("Kest/Aubade library");
    EXPECT_TRUE (pumpUntil ([&] { return library ("Aubade") == moved && ! this->dialog().isShowing(); }, 10000));
    EXPECT_EQ (takeError(), "");
    EXPECT_TRUE (moved.isDirectory());
}

// A new folder that cannot be saved (the drive of the shared documents is full) is not taken: a
// move to it fails and says why, as a folder set without moving does, and the row still shows
// the folder in use, whose content stays whole, as the next start finds it too.
TEST_F (SettingsFamiliesTest, AFolderThatCannotBeSavedIsNotTaken)
{
    const auto before = library ("Aubade");
    const auto sample = before.getChildFile ("Samples/a.wav");
    ASSERT_TRUE (sample.getParentDirectory().createDirectory());
    ASSERT_TRUE (sample.replaceWithText ("tiny"));
    const auto cause = "Cannot save " + ProductManager::getFamilySettingsFile ("Aubade").getFullPathName();
    // The families' first runs, queued with their folders, have ended.
    ASSERT_TRUE (pumpUntil ([this] { return manager().taskPool.getNumJobs() == 0; }, 20000));

    struct Case
    {
        const char* what;
        bool move;
        juce::String error;
    };
    const Case cases[] = {
        { "moved to the other drive", true, "Error: Failed to move content folder\n\n" + cause },
        { "set without moving", false, "Error: Failed to set content folder\n\n" + cause },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        {
            // The family's settings are larger than any file the drive still takes.
            const FileSizeLimit full (64);
            if (c.move)
            {
                click (row ("Aubade").moveButton);
                ASSERT_TRUE (pumpUntil ([this] { return driveDialog() != nullptr; }, 10000));
                auto* dialog = driveDialog();
                dialog->getComboBox ("drives")->setSelectedItemIndex (1, juce::dontSendNotification);
                Mouse::click (dialog->dialogButtons[1], Mouse::centre (dialog->dialogButtons[1]));
            }
            else
            {
                const auto asked = choosers.size();
                click (row ("Aubade").moveButton, juce::ModifierKeys::shiftModifier);
                ASSERT_TRUE (waitForChooser (asked + 1));
                choosers.back().result (volume2().getChildFile ("Elsewhere"));
            }
            ASSERT_TRUE (pumpUntil ([this] { return manager().taskPool.getNumJobs() == 0; }, 20000));
            settle();
        }

        EXPECT_EQ (takeError(), c.error);
        EXPECT_EQ (library ("Aubade"), before);
        EXPECT_EQ (row ("Aubade").pathLabel.getText(), before.getFullPathName() + "/");
        EXPECT_EQ (sample.loadFileAsString(), "tiny");
        EXPECT_EQ (manager().getLibraryFolder ("Aubade"), before) << "the next start finds the same folder";
    }
}

TEST_F (SettingsFamiliesTest, TheDriveDialogWithoutAChosenDriveDoesNothing)
{
    const auto before = library ("Aubade");
    click (row ("Aubade").moveButton);
    ASSERT_TRUE (pumpUntil ([this] { return driveDialog() != nullptr; }, 10000));
    auto* dialog = driveDialog();
    dialog->getComboBox ("drives")->setSelectedId (0, juce::dontSendNotification);
    Mouse::click (dialog->dialogButtons[1], Mouse::centre (dialog->dialogButtons[1]));
    EXPECT_EQ (takeError(), "");
    // A move would have been queued on the task pool: once the pool has nothing left, it would
    // have made its folder.
    ASSERT_TRUE (pumpUntil ([this] { return manager().taskPool.getNumJobs() == 0; }, 20000));
    EXPECT_EQ (library ("Aubade"), before);
    EXPECT_FALSE (volume1().getChildFile ("Kest").exists());
}

TEST_F (SettingsFamiliesTest, DefaultSetsTheDefaultFolderAndShiftKeepsTheContent)
{
    click (row ("Brisure").defaultButton, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ (takeError(), "");
    EXPECT_EQ (library ("Brisure").getFullPathName(), manager().getDefaultLibraryFolder ("Brisure", false).getFullPathName());
    EXPECT_TRUE (library ("Brisure").isDirectory());
    EXPECT_TRUE ((volume2().getChildFile ("Brisure library")).isDirectory()) << "the old folder stays where it was";
}

TEST_F (SettingsFamiliesTest, ProductEventsRefreshTheSizeOfTheTouchedFamilyOncePerLoopTurn)
{
    auto& page = families();
    std::map<juce::String, int> walks;
    page.familySize = [&] (const juce::String& family)
    {
        ++walks[family];
        return manager().getFamilySize (family);
    };

    std::vector<int> ids;
    for (int i = 0; i < 300; ++i)
    {
        product::Instance record;
        record.id = 910000 + i;
        record.family = "Aubade";
        record.totalLength = 1000;
        ids.push_back (manager().addProduct (record).id);
    }
    ASSERT_TRUE (runPostedMessages());
    walks.clear();

    // A burst of events, as a batch of verifications gives: each one is cheap, and the sizes are
    // worked out once the loop turns, for the family they touched only.
    for (const int id : ids)
    {
        manager().getProduct (id).completion = 1.0;
        page.progressChanged (id);
        page.productStateChanged (id);
        page.fileListUpdated (id);
    }
    EXPECT_TRUE (walks.empty()) << "no walk over the records per event";

    ASSERT_TRUE (runPostedMessages());
    EXPECT_EQ (walks["Aubade"], 1);
    EXPECT_EQ (walks.count ("Brisure") + walks.count ("Cadenza"), 0u);
    EXPECT_EQ (page.driveRows[0]->space.familySizes["Aubade"], 300 * 1000);

    // Events of a product the catalogue does not hold touch nothing.
    page.progressChanged (-5);
    ASSERT_TRUE (runPostedMessages());
    EXPECT_EQ (walks["Aubade"], 1);
}

// A library folder never is, holds or lies inside another folder the program keeps: another
// family's library, a user folder, a family's settings folder, the program's data folder. The
// page refuses such a folder, naming the folder it overlaps, before anything is made or moved.
TEST_F (SettingsFamiliesTest, AFolderThatOverlapsAnotherKeptFolderIsRefused)
{
    const auto pack = volume1().getChildFile ("Pack");
    manager().setLibraryFolder ("Cadenza", pack.getChildFile ("Cadenza library"), false);
    const auto brisure = library ("Brisure");
    const auto cadenza = library ("Cadenza");
    const auto userFolder = manager().userFolder.getChildFile ("aubade");
    const auto settingsFolder = ProductManager::getFamilySettingsFile ("Aubade").getParentDirectory();
    const auto data = Kest::Platform::dataFolder();
    struct Case
    {
        const char* what;
        juce::File target;
        juce::String overlap;
    };
    const Case cases[] = {
        { "inside another family's library", brisure.getChildFile ("Aubade library"),
          "It lies inside the library folder of Brisure, " + brisure.getFullPathName() + "." },
        { "holding another family's library", pack, "It holds the library folder of Cadenza, " + cadenza.getFullPathName() + "." },
        { "the family's user folder", userFolder, "It is the user folder of Aubade, " + userFolder.getFullPathName() + "." },
        { "the family's settings folder", settingsFolder, "It is the settings folder of Aubade, " + settingsFolder.getFullPathName() + "." },
        { "inside the program's data folder", data.getChildFile ("Aubade library"),
          "It lies inside the program's data folder, " + data.getFullPathName() + "." },
    };
    machine.sizes[volume2().getFullPathName()].free = 900 * GB;
    const auto before = library ("Aubade");
    ASSERT_TRUE (before.getChildFile ("Samples/a.wav").getParentDirectory().createDirectory());
    ASSERT_TRUE (before.getChildFile ("Samples/a.wav").replaceWithText ("aubade's"));

    for (const auto& c : cases)
        for (const bool move : { true, false })
        {
            SCOPED_TRACE (juce::String (c.what) + (move ? ", moving" : ", setting"));
            const bool there = c.target.exists();
            row ("Aubade").applyFamilyFolder (move, c.target);
            EXPECT_EQ (takeError(), "Error: Unable to set library to: '" + c.target.getFullPathName()
                                        + "'. Not a suitable location for content. " + c.overlap);
            ASSERT_TRUE (pumpUntil ([this] { return manager().taskPool.getNumJobs() == 0; }, 20000));
            EXPECT_EQ (library ("Aubade"), before);
            EXPECT_EQ (manager().getLibraryFolder ("Aubade"), before);
            EXPECT_EQ (row ("Aubade").pathLabel.getText(), before.getFullPathName() + "/");
            EXPECT_EQ (c.target.exists(), there) << "nothing is made";
            EXPECT_EQ (before.getChildFile ("Samples/a.wav").loadFileAsString(), "aubade's");
        }
}

// The ways the user lost a library to another folder the program keeps: moved into another
// family's library that moved on, moved into the family's user folder before the user folder
// moved, moved into the family's settings folder before it moved on. The first step is refused
// now, so the second leaves the library whole and in use, and the next start finds it.
TEST_F (SettingsFamiliesTest, ALibraryIsNeverLostToAnotherKeptFolderThatMoves)
{
    ASSERT_TRUE (pumpUntil ([this] { return manager().taskPool.getNumJobs() == 0; }, 20000));
    machine.sizes[volume2().getFullPathName()].free = 900 * GB;
    const auto sample = [this] { return library ("Aubade").getChildFile ("Samples/a.wav"); };
    const auto waitForWork = [this]
    {
        EXPECT_TRUE (pumpUntil ([this] { return manager().taskPool.getNumJobs() == 0; }, 20000));
        settle();
    };
    struct Case
    {
        const char* what;
        std::function<juce::File()> into; // where Aubade's library is moved first
        std::function<void()> then;       // what moves next
        juce::String refusal;             // the overlap the first move is refused for
    };
    const auto brisure = volume2().getChildFile ("Brisure library");
    const Case cases[] = {
        { "into another family's library, which moves on", [&] { return brisure.getChildFile ("Aubade library"); },
          [&] { row ("Brisure").applyFamilyFolder (true, volume1().getChildFile ("Kest/Brisure library")); },
          "It lies inside the library folder of Brisure, " + brisure.getFullPathName() + "." },
        { "into its user folder, before the user folder moves", [this] { return manager().userFolder.getChildFile ("aubade"); },
          [this]
          {
              click (paths().userFolderRow.moveButton);
              ASSERT_TRUE (waitForChooser (choosers.size() + 1));
              choosers.back().result (scratch / "Audio");
          },
          "It is the user folder of Aubade, " },
        { "into its settings folder, then on to another drive",
          [] { return ProductManager::getFamilySettingsFile ("Aubade").getParentDirectory(); },
          [this] { row ("Aubade").applyFamilyFolder (true, volume2().getChildFile ("Kest/Aubade library")); },
          "It is the settings folder of Aubade, " },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (sample().getParentDirectory().createDirectory());
        ASSERT_TRUE (sample().replaceWithText ("aubade's"));

        const auto first = c.into();
        first.getParentDirectory().createDirectory();
        row ("Aubade").applyFamilyFolder (true, first);
        waitForWork();
        EXPECT_TRUE (takeError().startsWith ("Error: Unable to set library to: '" + first.getFullPathName()
                                             + "'. Not a suitable location for content. " + c.refusal));
        c.then();
        waitForWork();
        EXPECT_EQ (takeError(), "");

        EXPECT_EQ (sample().loadFileAsString(), "aubade's") << "the library in use is whole";
        EXPECT_EQ (manager().getLibraryFolder ("Aubade"), library ("Aubade")) << "the next start finds the same folder";
        EXPECT_EQ (row ("Aubade").pathLabel.getText(), library ("Aubade").getFullPathName() + "/");
        EXPECT_TRUE (ProductManager::getFamilySettingsFile ("Aubade").existsAsFile());
    }
}
