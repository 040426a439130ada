// The "Content Locations" page built alone, on two faked volumes: what its rows ask of the host
// for a new folder (one error, or the move or the set) and the drive dialog they hand over.
#include <gtest/gtest.h>

#include "modules/Network/ServerLogin.h"
#include "modules/core/Globals.h"
#include "modules/core/JsonFile.h"
#include "products/ProductManager.h"
#include "tests/support/PeerEvents.h"
#include "tests/support/ScratchFolder.h"
#include "tests/views/RecordingViewHost.h"
#include "tests/views/settings/FakeVolumes.h"
#include "views/LookAndFeel.h"
#include "views/settings/SettingsFamilies.h"

using namespace Kest::Test;

namespace
{
// Decimal gigabytes, as the drive dialog prints them: 60 * GB shows as 60 GB.
constexpr juce::int64 GB = 1000000000;

// Two fake volumes, vol1 (500 GB, 200 GB free) and vol2 (1000 GB, 900 GB free), each holding one
// family's library folder. Aubade lives on vol1, so moving it to vol2 is the cross-volume case the
// tests use. Members are built in declaration order: the fake machine is installed before the
// manager and page, and the page is built last from the host and manager.
class FamiliesPageCommands : public ::testing::Test
{
protected:
    FamiliesPageCommands()
    {
        machine.add (volume1(), "Data", 500 * GB, 200 * GB);
        machine.add (volume2(), "Samples", 1000 * GB, 900 * GB);
        manager.families = { "Aubade", "Brisure" };
        for (const auto& [name, folder] : { std::pair { "Aubade", volume1().getChildFile ("Aubade library") },
                                            std::pair { "Brisure", volume2().getChildFile ("Brisure library") } })
        {
            // Each folder exists on disk before it is registered, so both families start at real
            // folders.
            folder.createDirectory();
            manager.setLibraryFolder (name, folder, false);
        }
        page.setLookAndFeel (&lookAndFeel);
        page.setSize (600, 100);
        // Rows are built once here; later code finds its row again through aubade() after any
        // further rebuild.
        page.rebuild();
    }

    // Detaches the look and feel before the page and the look and feel are destroyed.
    ~FamiliesPageCommands() override { page.setLookAndFeel (nullptr); }

    juce::File volume1() const { return scratch / "vol1"; }
    juce::File volume2() const { return scratch / "vol2"; }

    // Looks the row up by family name on every call, since rebuild() makes new rows and an earlier
    // reference would not follow them.
    GUI_SettingsFamilies::GUI_Family& aubade()
    {
        auto* row = page.findRow ("Aubade");
        EXPECT_NE (row, nullptr);
        return *row;
    }

    ScratchFolder scratch { "kest-families-page" };
    FakeVolumes machine;
    // Declared right after machine, so every member built below sees the fake volumes.
    Kest::Platform::ScopedSystem scopedMachine { machine };
    Kest::ServerLogin login { scratch / "login", "zubit", serverBase };
    Kest::JsonFile settings { scratch / "settings.json" };
    ProductManager manager { login, settings };
    RecordingViewHost host;
    GUI_LookAndFeel lookAndFeel;
    GUI_SettingsFamilies page { host, manager };
};
} // namespace

TEST_F (FamiliesPageCommands, ANewFolderEndsInOneErrorOrInTheMoveOrTheSet)
{
    (volume1().getChildFile ("Aubade library/content.bin")).replaceWithText (juce::String::repeatedString ("x", 4000));
    // The 4000 bytes written just above give Aubade's folder a size that 10 free bytes cannot
    // hold. This path lies beneath an ordinary file, so no folder can be made there.
    const auto uncreatable = scratch / "blocker.txt/Aubade library";
    (scratch / "blocker.txt").replaceWithText ("a file");
    const auto current = volume1().getChildFile ("Aubade library");

    struct Case
    {
        const char* what;
        bool move;
        juce::File target;
        juce::int64 freeOnVolume2;
        // Holds the one host call expected, written as the call's name and its arguments.
        juce::String call; // empty: nothing asked
    };
    // Each refused target ends in exactly one showError and no other call; an empty File asks
    // nothing at all, even with 10 bytes free, and a volume's root is refused for setting although
    // it exists and has room.
    const Case cases[] = {
        { "onto itself", true, current, 900 * GB, "showError Content folder is already in this location." },
        { "into itself", true, current.getChildFile ("Sub"), 900 * GB, "showError Destination folder can not be inside source folder." },
        { "too little room on the other volume", true, volume2().getChildFile ("Aubade library"), 10,
          "showError The destination drive does not have enough free space for the content folder." },
        { "an empty target", true, juce::File(), 10, {} },
        { "a volume's root", false, volume2(), 900 * GB,
          "showError Unable to set library to: '" + volume2().getFullPathName()
              + "'. Not a suitable location for content. Content needs a folder of its own inside " + volume2().getFullPathName()
              + "." },
        { "a folder that cannot be written", false, uncreatable, 900 * GB,
          "showError Unable to set library to: '" + uncreatable.getFullPathName() + "'. Unable to write to folder." },
        { "moving to room elsewhere", true, volume2().getChildFile ("Moved Aubade library"), 900 * GB,
          "moveContentFolder Aubade " + volume2().getChildFile ("Moved Aubade library").getFullPathName() },
        { "setting without moving", false, volume2().getChildFile ("Set Aubade library"), 900 * GB,
          "setContentFolder Aubade " + volume2().getChildFile ("Set Aubade library").getFullPathName() },
    };

    for (const auto& c : cases)
    {
        host.calls.clear();
        // Keyed by the mount point's full path, the key FakeVolumes::add stored, so this sets
        // vol2's free figure for every folder on it.
        machine.sizes[volume2().getFullPathName()].free = c.freeOnVolume2;
        // Targets on vol2 are made beforehand; the uncreatable path and the targets on vol1 are
        // left as they are.
        if (c.target.isAChildOf (volume2()))
            c.target.createDirectory();

        // true moves the content and false only sets the folder, matching moveContentFolder and
        // setContentFolder in the expected calls.
        aubade().applyFamilyFolder (c.move, c.target);
        EXPECT_EQ (host.calls, c.call.isEmpty() ? juce::StringArray() : juce::StringArray { c.call }) << c.what;
        // Aubade's path stays at its vol1 folder after every case, moves included, since the page
        // only records a request with the host.
        EXPECT_EQ (juce::File (manager.getPathVariable ("Aubade")), current) << c.what << ": the host acts, not the page";
    }
}

TEST_F (FamiliesPageCommands, TheDriveDialogGoesToTheHostAndItsAnswerMovesToTheChosenDrive)
{
    // The page hands the dialog and a callback to the host; the callback is later called with the
    // button pressed, 1 for Move and 0 for Cancel.
    aubade().changeFamilyPathSimple();
    ASSERT_EQ (host.calls, juce::StringArray { "showOwnedDialog Move Content" });
    ASSERT_EQ (host.ownedDialogs.size(), 1u);
    auto& [dialog, callback] = host.ownedDialogs.front();
    EXPECT_EQ (dialog->message, "Select new drive for content:");
    auto* drives = dialog->getComboBox ("drives");
    ASSERT_NE (drives, nullptr);
    // One item per fake volume: index 0 is vol1, preselected as the drive of Aubade's folder, and
    // index 1 is vol2.
    ASSERT_EQ (drives->getNumItems(), 2);
    EXPECT_EQ (drives->getSelectedItemIndex(), 0) << "the drive of the current folder";

    // The rows are built anew before the answer: it finds the family's row again.
    page.rebuild();
    // The answer reads the combo's selection when the callback runs, so selecting vol2 without a
    // notification is enough.
    drives->setSelectedItemIndex (1, juce::dontSendNotification);
    host.calls.clear();
    callback (1);
    // The move target is a Kest folder on the chosen drive, with the library's folder name inside
    // it.
    const auto target = volume2().getChildFile ("Kest/Aubade library");
    EXPECT_EQ (host.calls, juce::StringArray { "moveContentFolder Aubade " + target.getFullPathName() });
    // The page makes the target before asking the host to move into it.
    EXPECT_TRUE (target.isDirectory());
    EXPECT_EQ (host.madeFolders, juce::Array<juce::File> { volume2().getChildFile ("Kest") })
        << "the move takes away what was made for it when it does not complete";

    // A folder that was there already is none the move made.
    host.madeFolders.clear();
    callback (1);
    // vol2/Kest and the target are still there from the first answer, so no folder is made and
    // madeFolders holds a default File.
    EXPECT_EQ (host.madeFolders, juce::Array<juce::File> { juce::File() });

    // "Cancel" asks nothing.
    host.calls.clear();
    callback (0);
    EXPECT_TRUE (host.calls.isEmpty());
}

// The drive chosen in the dialog can go (unplugged, or its mount dropped, or another drive in
// its place) before Move is pressed: its mount point is then a bare folder of the system's drive.
// Move says so and makes and moves nothing.
TEST_F (FamiliesPageCommands, ADriveGoneBeforeMoveIsPressedMovesNothing)
{
    struct Case
    {
        const char* what;
        juce::String labelThen; // the label of the volume at the drive's mount point, none: no volume
    };
    const Case cases[] = { { "unplugged", {} }, { "another drive mounted there", "Other" }, { "still there", "Samples" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case starts with no Kest folder on vol2 and both volumes listed again, since the
        // previous case may have dropped vol2 or made the folder.
        removeFolder (volume2().getChildFile ("Kest"));
        machine.list.clearQuick();
        machine.add (volume1(), "Data", 500 * GB, 200 * GB);
        machine.add (volume2(), "Samples", 1000 * GB, 900 * GB);

        host.ownedDialogs.clear();
        aubade().changeFamilyPathSimple();
        ASSERT_EQ (host.ownedDialogs.size(), 1u);
        auto& [dialog, callback] = host.ownedDialogs.front();
        // vol2, item 1, is chosen while it is still listed.
        dialog->getComboBox ("drives")->setSelectedItemIndex (1, juce::dontSendNotification);

        // vol2 was added last, so this drops it from the mount list while its sizes stay; a
        // different label at the same mount point stands for another drive.
        machine.list.removeLast();
        if (c.labelThen.isNotEmpty())
            machine.list.add ({ volume2().getFullPathName(), c.labelThen });
        host.calls.clear();
        // The choice is checked against the mount list as it is now: only the same mount point
        // with the same label lets the move go ahead. Otherwise the error names the drive by the
        // label and path it had when chosen.
        callback (1);

        const auto target = volume2().getChildFile ("Kest/Aubade library");
        if (c.labelThen == "Samples")
        {
            EXPECT_EQ (host.calls, juce::StringArray { "moveContentFolder Aubade " + target.getFullPathName() });
            continue;
        }
        EXPECT_EQ (host.calls, juce::StringArray { "showError The drive Samples (" + volume2().getFullPathName()
                                                   + ") is no longer there. Nothing was moved." });
        EXPECT_FALSE (volume2().getChildFile ("Kest").exists()) << "nothing is made on the mount point";
        // Aubade still points at its vol1 folder.
        EXPECT_EQ (juce::File (manager.getPathVariable ("Aubade")), volume1().getChildFile ("Aubade library"));
    }
}

TEST_F (FamiliesPageCommands, ADriveThatIsRefusedKeepsNoFolder)
{
    (volume1().getChildFile ("Aubade library/content.bin")).replaceWithText (juce::String::repeatedString ("x", 4000));
    // Every case targets the same folder, vol2/Kest/Aubade library.
    const auto target = volume2().getChildFile ("Kest/Aubade library");
    const auto prefix = "showError Unable to set library to: '" + target.getFullPathName() + "'. ";

    struct Case
    {
        const char* what;
        juce::int64 freeOnVolume2;
        bool emptiedOnRestart, locked;
        juce::String call;
    };
    // The accepted case comes last: nothing here removes the folder it makes, and each earlier
    // case checks that vol2/Kest is absent.
    const Case cases[] = {
        { "too little room", 10, false, false,
          "showError The destination drive does not have enough free space for the content folder." },
        { "a folder the system empties on restart", 900 * GB, true, false,
          prefix + "Not a suitable location for content. The system empties " + volume2().getFullPathName() + " when it restarts." },
        { "a folder that cannot be written", 900 * GB, false, true, prefix + "Unable to write to folder." },
        { "accepted", 900 * GB, false, false, "moveContentFolder Aubade " + target.getFullPathName() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        machine.sizes[volume2().getFullPathName()].free = c.freeOnVolume2;
        // The variable lists the folders the system empties on restart: vol2 for that case and an
        // empty string for the others.
        const ScopedEnvironment volatileFolders ("KEST_VOLATILE_DIRS", c.emptiedOnRestart ? volume2().getFullPathName() : "");
        // FakeVolumes reports writing refused for paths in lockedPaths; the list is reassigned
        // every case so a lock does not carry over.
        machine.lockedPaths = c.locked ? juce::StringArray { target.getFullPathName() } : juce::StringArray();

        host.ownedDialogs.clear();
        aubade().changeFamilyPathSimple();
        ASSERT_EQ (host.ownedDialogs.size(), 1u);
        auto& [dialog, callback] = host.ownedDialogs.front();
        dialog->getComboBox ("drives")->setSelectedItemIndex (1, juce::dontSendNotification);
        host.calls.clear();
        callback (1);

        EXPECT_EQ (host.calls, juce::StringArray { c.call });
        // The target exists only when the move was asked; a refused drive leaves neither it nor
        // its Kest parent.
        EXPECT_EQ (target.isDirectory(), c.call.startsWith ("moveContentFolder"));
        if (! c.call.startsWith ("moveContentFolder"))
        {
            EXPECT_FALSE (volume2().getChildFile ("Kest").exists()) << "nothing is left of a refused folder";
        }
    }
}

// A drive the desktop mounts inside its run-time folder, which the system empties on restart:
// the drive's own file system keeps what it holds, so content may move to it.
TEST_F (FamiliesPageCommands, ARemovableDriveMountedInsideAFolderEmptiedOnRestartTakesContent)
{
    const auto run = scratch / "run";
    const auto stick = run.getChildFile ("media/dana/USB STICK");
    // The stick's mount point lies inside run, which is listed below as a folder emptied on
    // restart.
    machine.add (stick, "USB STICK", 64 * GB, 60 * GB);
    // add() takes no removable flag, so it is set on the entry just appended.
    machine.list.getReference (machine.list.size() - 1).removable = true;
    const ScopedEnvironment volatileFolders ("KEST_VOLATILE_DIRS", run.getFullPathName());

    aubade().changeFamilyPathSimple();
    ASSERT_EQ (host.ownedDialogs.size(), 1u);
    auto& [dialog, callback] = host.ownedDialogs.front();
    auto* drives = dialog->getComboBox ("drives");
    ASSERT_EQ (drives->getNumItems(), 3);
    // An item shows the label, the mount point in parentheses and the free space in decimal units.
    EXPECT_EQ (drives->getItemText (2), "USB STICK (" + stick.getFullPathName() + ") - 60 GB free");

    drives->setSelectedItemIndex (2, juce::dontSendNotification);
    host.calls.clear();
    callback (1);
    // Accepted, because the stick's own file system is not the one emptied on restart.
    EXPECT_EQ (host.calls, juce::StringArray { "moveContentFolder Aubade " + stick.getFullPathName() + "/Kest/Aubade library" });

    // The folder beside it, on the run-time folder's own file system, takes none.
    host.calls.clear();
    // This folder sits under run but on no listed volume's mount point, so it is refused with the
    // restart message naming run.
    aubade().applyFamilyFolder (true, run.getChildFile ("media/Aubade library"));
    ASSERT_EQ (host.calls.size(), 1);
    EXPECT_TRUE (host.calls[0].endsWith ("The system empties " + run.getFullPathName() + " when it restarts.")) << host.calls[0];
}
