// The "File Locations" page: the stored folders at start, the folder choices through the chooser
// seam, their refusals, "Default", and the refusal while a plug-in runs.
#include "tests/app/views/settings/SettingsTestSupport.h"

#include "modules/core/JsonFile.h"
#include "modules/platform/Folders.h"

using namespace Kest::Test;

namespace
{
// A fixture over the settings window with faked volumes. Each test starts with the settings
// section shown, and every chooser request is recorded in choosers instead of opening a window.
class SettingsPathsTest : public SettingsFixture
{
protected:
    /** The value stored under the key in settings.json on disk. */
    juce::String stored (const char* key) { return Kest::JsonFile (settingsFile()).get (key, juce::String ("<none>")); }

    // The labels show a folder's full path with a trailing separator, so the expected label text
    // is built the same way.
    static juce::String shown (const juce::File& folder) { return juce::File::addTrailingSeparator (folder.getFullPathName()); }

    /** Presses the row's Move and answers the chooser with the folder. */
    void chooseFor (GUI_SettingsPaths::GUI_Path& row, const juce::File& folder)
    {
        // Chooser requests pile up across calls, so the wait is for one more than were there
        // before the click, not for the first one.
        const auto before = choosers.size();
        click (row.moveButton);
        ASSERT_TRUE (waitForChooser (before + 1));
        // The recorded callback is the page's own answer path. An empty juce::File stands for a
        // cancelled chooser in the cases below.
        choosers.back().result (folder);
        // Lets the work the answer posted run before the test reads the label, the manager or the
        // file.
        pumpMessages (20);
    }
};
} // namespace

TEST_F (SettingsPathsTest, WithoutStoredFoldersTheDefaultsAreShownAndHandedOverUnmoved)
{
    // Nothing is stored, because the fixture opens with "{}", so both rows fall back to these
    // platform folders.
    const auto user = Kest::Platform::sharedDocumentsFolder().getChildFile ("Kest/User Content");
    const auto vst2 = Kest::Platform::environmentFolder ("ProgramFiles").getChildFile (Kest::Platform::vst2FolderName);
    EXPECT_EQ (paths().userFolderRow.pathLabel.getText(), shown (user));
    EXPECT_EQ (paths().vst2FolderRow.pathLabel.getText(), shown (vst2));
    EXPECT_TRUE (paths().userFolderRow.pathLabel.getText().endsWith ("/"));
    // The manager receives the same default folders, unchanged.
    EXPECT_EQ (manager().userFolder, user);
    EXPECT_EQ (manager().vst2Folder, vst2);
    // The layout is pinned: the second row's top at 104 sits 50 below the first row's top at 54,
    // and the first row is 35 high.
    EXPECT_EQ (paths().getHeight(), 169);
    // withWidth (0) drops the width, so only position and height are compared.
    EXPECT_EQ (paths().userFolderRow.getBounds().withWidth (0), juce::Rectangle<int> (30, 54, 0, 35));
    EXPECT_EQ (paths().vst2FolderRow.getY(), 104);
    EXPECT_EQ (paths().userFolderRow.moveButton.getBounds(),
               juce::Rectangle<int> (paths().userFolderRow.getWidth() - 87, 5, 87, 26));
    // Default sits to the left of Move, with its left edge 102 pixels before Move's.
    EXPECT_EQ (paths().userFolderRow.defaultButton.getX(), paths().userFolderRow.moveButton.getX() - 102);
}

TEST_F (SettingsPathsTest, ALongFolderStaysLeftOfTheButtonsAndKeepsItsEnds)
{
    // Eight repeats of a 26-character segment give over 200 characters below the scratch folder,
    // far wider than the row. The last folder name is checked below.
    const auto deep = scratch / (juce::String::repeatedString ("a rather long folder name/", 8) + "Plugins of mine");
    for (auto* row : { &paths().userFolderRow, &paths().vst2FolderRow })
    {
        SCOPED_TRACE (row->title);
        const auto whole = shown (deep);
        // showFolder sets the row directly, without the chooser and without storing anything.
        row->showFolder (deep);
        EXPECT_EQ (row->pathLabel.getText(), whole) << "the label keeps the whole folder";

        // The buttons are hidden for the snapshot so that only the labels' pixels count. The
        // rightmost painted column must then fall left of the Default button.
        const auto right = rightmostDrawnColumn (labelsOfRow (*row, row->defaultButton, row->moveButton));
        EXPECT_GT (right, 0);
        EXPECT_LT (right, row->defaultButton.getX()) << "the folder text runs under the buttons";

        // Shortened in its middle: the start of the path and the folder's own name show.
        const auto drawn = row->pathLabel.getProperties()["altText"].toString();
        // The label's text keeps the whole path, while the shortened form it draws is held in its
        // "altText" property.
        EXPECT_TRUE (drawn.startsWith (whole.substring (0, 8))) << drawn;
        EXPECT_TRUE (drawn.endsWith ("Plugins of mine/")) << drawn;
        // The shortened form carries this marker where the middle was cut out.
        EXPECT_TRUE (drawn.contains (juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6")))) << drawn;

        // A folder that fits is drawn as it is.
        row->showFolder (scratch / "vst");
        // A short path leaves "altText" empty, so the label draws its own text.
        EXPECT_TRUE (row->pathLabel.getProperties()["altText"].toString().isEmpty());
    }
}

TEST_F (SettingsPathsTest, StoredFoldersAreHandedOverAtStart)
{
    // The fixture opened the window with empty settings. It is closed and opened again with both
    // folders in the settings text.
    closeWindow();
    const auto user = scratch / "mine/User Content";
    const auto vst2 = scratch / "vst";
    openSettings (juce::String ("{\"userpath\": \"") + user.getFullPathName() + "\", \"vst2path\": \"" + vst2.getFullPathName() + "\"}");
    EXPECT_EQ (manager().userFolder, user);
    EXPECT_EQ (manager().vst2Folder, vst2);
    // Only the VST2 row's label is checked here; the manager checks above cover both folders.
    EXPECT_EQ (paths().vst2FolderRow.pathLabel.getText(), shown (vst2));
}

TEST_F (SettingsPathsTest, UserFolderChoices)
{
    // A plain file where a folder is expected, so no child folder can be made below it.
    const auto blocker = scratch / "blocker.txt";
    blocker.replaceWithText ("a file, not a folder");

    struct Case
    {
        const char* what;
        juce::File chosen;
        juce::File used;    // empty: nothing is stored
        const char* error;  // nullptr: none
    };
    // The cases run in order on one page, and each one compares against what the previous case
    // left behind.
    const Case cases[] = {
        { "a folder of another name gets a child", scratch / "Audio", scratch / "Audio/Kest User Content", nullptr },
        { "a folder named for user content is used itself", scratch / "my user content", scratch / "my user content", nullptr },
        { "a folder that cannot be made stores nothing", blocker, {}, "Error: Can not create folder " },
        { "cancelled", juce::File(), {}, nullptr },
    };

    for (const auto& c : cases)
    {
        // Read again for each case, because an accepted case changes both the stored value and the
        // manager's folder.
        const auto before = stored ("/userpath");
        const auto rootBefore = manager().userFolder;
        // Only the "my user content" folder is made beforehand. "Audio" is left missing, and the
        // isDirectory check below shows that the page makes the child folder it uses.
        if (c.chosen.getFileName().startsWith ("my"))
            c.chosen.createDirectory();

        chooseFor (paths().userFolderRow, c.chosen);
        EXPECT_EQ (choosers.back().title, "Set user data folder") << c.what;
        const auto error = takeError();

        if (c.error != nullptr)
        {
            // The message names the "Kest User Content" child of the blocker file. A chosen item
            // whose name is not about user content gets that child, even when the item is a file.
            EXPECT_EQ (error, juce::String (c.error) + blocker.getChildFile ("Kest User Content").getFullPathName() + ".") << c.what;
        }
        else
        {
            EXPECT_EQ (error, "") << c.what;
        }

        // A default juce::File marks both the cancelled case and the refused case. Both keep the
        // earlier stored value and the manager's folder.
        if (c.used == juce::File())
        {
            EXPECT_EQ (stored ("/userpath"), before) << c.what;
            EXPECT_EQ (manager().userFolder, rootBefore) << c.what;
            continue;
        }
        EXPECT_TRUE (c.used.isDirectory()) << c.what;
        EXPECT_EQ (stored ("/userpath"), c.used.getFullPathName()) << c.what;
        EXPECT_EQ (manager().userFolder, c.used) << c.what;
        EXPECT_EQ (paths().userFolderRow.pathLabel.getText(), shown (c.used)) << c.what;
    }
}

TEST_F (SettingsPathsTest, Vst2FolderChoicesStayOutOfTheLibraries)
{
    // One family, whose library folder is created under the first fake volume.
    setFamilies ({ { "Alpha", volume1().getChildFile ("Alpha library") } });
    const auto library = volume1().getChildFile ("Alpha library");

    struct Case
    {
        const char* what;
        juce::File chosen;
        bool accepted;
    };
    // The third case begins with the library's whole name but lies beside it, so the refusal
    // compares folders, not leading letters.
    const Case cases[] = {
        { "the library folder", library, false },
        { "a folder inside it", library.getChildFile ("VST"), false },
        { "a folder beginning with the same letters", volume1().getChildFile ("Alpha library plugins"), true },
        { "cancelled", juce::File(), false },
    };
    for (const auto& c : cases)
    {
        // Accepted cases change the stored value, so each case compares with the value just before
        // it.
        const auto before = stored ("/vst2path");
        chooseFor (paths().vst2FolderRow, c.chosen);
        EXPECT_EQ (choosers.back().title, "Set VST2 folder");
        const auto error = takeError();
        if (c.accepted)
        {
            EXPECT_EQ (error, "") << c.what;
            EXPECT_EQ (stored ("/vst2path"), c.chosen.getFullPathName()) << c.what;
            EXPECT_EQ (manager().vst2Folder, c.chosen) << c.what;
            continue;
        }
        EXPECT_EQ (stored ("/vst2path"), before) << c.what;
        // Cancelling shows no error, while each refused folder shows the same message.
        EXPECT_EQ (error, c.chosen == juce::File() ? "" : "Error: VST2 plugins can not be installed into the library folder") << c.what;
    }
}

TEST_F (SettingsPathsTest, DefaultPutsBothFoldersBackAtOnce)
{
    // A first choice stores a non-default VST2 folder, so that Default has something to put back.
    chooseFor (paths().vst2FolderRow, scratch / "vst");
    click (paths().vst2FolderRow.defaultButton);
    click (paths().userFolderRow.defaultButton);
    // The only chooser is the one from the first choice, so neither Default click asked anything.
    EXPECT_TRUE (choosers.size() == 1) << "no chooser, no question";
    EXPECT_EQ (stored ("/vst2path"), Kest::Platform::defaultVst2Folder().getFullPathName());
    EXPECT_EQ (stored ("/userpath"), Kest::Platform::defaultUserContentFolder().getFullPathName());
    EXPECT_EQ (manager().vst2Folder, Kest::Platform::defaultVst2Folder());
    EXPECT_EQ (takeError(), "");
}

TEST_F (SettingsPathsTest, ARunningPluginStopsTheUserFolderMove)
{
    // Families of their own: the plug-in's answer reaches every test that runs at the same time.
    setFamilies ({ { "Ravelin", volume1().getChildFile ("Ravelin library") }, { "Sorrel", volume1().getChildFile ("Sorrel library") } });
    // The Sorrel plug-in keeps running for the whole test, so the page has to learn of it before a
    // move starts.
    RunningPlugin sorrel ("sorrel");

    juce::String error;
    // The peer's answer can come too late on a busy machine; such an attempt opens the chooser.
    for (int attempt = 0; attempt < 3 && error.isEmpty(); ++attempt)
    {
        // Cleared on each attempt, so the check after the loop concerns only the attempt that
        // produced the error.
        choosers.clear();
        click (paths().userFolderRow.moveButton);
        error = takeError();
    }
    EXPECT_EQ (error, "Error: Sorrel is currently running. Please exit your DAW before moving content.");
    // The refused attempt opened no chooser.
    EXPECT_TRUE (choosers.empty());
}

TEST_F (SettingsPathsTest, AnswersAfterThePageIsGoneDoNothing)
{
    click (paths().vst2FolderRow.moveButton);
    ASSERT_TRUE (waitForChooser());
    // Keeps a copy of the page's answer callback so it can be called after the window is closed.
    auto pending = choosers.back().result;
    closeWindow();
    pending (scratch / "late"); // the page is gone: nothing to do, nothing to crash
    // The late answer made nothing: the folder it named does not exist.
    EXPECT_FALSE ((scratch / "late").exists());
}

// A user folder never is, holds or lies inside a library (nor another folder the program keeps),
// and no user folder that does is moved: the move would take the library's files and delete its
// folder. The choice is refused before anything moves, and the page keeps the folder in use.
TEST_F (SettingsPathsTest, AUserFolderThatOverlapsALibraryIsRefused)
{
    // Alpha's library is on the first volume, while Beta's lies inside the holding folder.
    // Choosing the holding folder therefore puts a library under the user folder.
    const auto alpha = volume1().getChildFile ("Alpha library");
    const auto holding = scratch / "Holding User Content";
    const auto beta = holding.getChildFile ("Beta library");
    setFamilies ({ { "Alpha", alpha }, { "Beta", beta } });
    // A file in Alpha's library lets the test see that no refused move took or changed its
    // content.
    ASSERT_TRUE (alpha.getChildFile ("Samples/a.wav").getParentDirectory().createDirectory());
    ASSERT_TRUE (alpha.getChildFile ("Samples/a.wav").replaceWithText ("alpha's"));

    struct Case
    {
        const char* what;
        juce::File chosen, used;
        juce::String cause;
        bool oldUserFolderInLibrary = false; // Alpha's user folder is its library (an earlier version let it be)
    };
    const auto inside = alpha.getChildFile ("my user content");
    // The second case's folder already exists, because setFamilies created Beta's library inside
    // it.
    const Case cases[] = {
        { "inside a library", inside, inside, "The user folder " + inside.getFullPathName() + " lies inside the library folder of Alpha, " + alpha.getFullPathName() + "." },
        { "holding a library", holding, holding, "The user folder " + holding.getFullPathName() + " holds the library folder of Beta, " + beta.getFullPathName() + "." },
        { "an old user folder that is a library", scratch / "Audio", scratch / "Audio/Kest User Content",
          "The user folder of Alpha, " + alpha.getFullPathName() + ", is the library folder of Alpha, " + alpha.getFullPathName() + ".", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Only the third case writes Alpha's own settings, and it is last, so the earlier cases
        // run without that stored user folder.
        if (c.oldUserFolderInLibrary)
        {
            Kest::JsonFile alphaSettings (ProductManager::getFamilySettingsFile ("Alpha"));
            alphaSettings.setString ("/user_folder", alpha.getFullPathName());
            ASSERT_TRUE (alphaSettings.save());
        }
        const auto storedBefore = stored ("/userpath");
        const auto rootBefore = manager().userFolder;
        // Records whether the folder the page would use existed beforehand, since a refusal must
        // leave that unchanged.
        const bool there = c.used.exists();

        chooseFor (paths().userFolderRow, c.chosen);
        // Each refusal names the folder that would have been used, not the one chosen; for "Audio"
        // that is its "Kest User Content" child.
        EXPECT_EQ (takeError(), "Error: Unable to set user folder to: '" + c.used.getFullPathName() + "'. " + c.cause);
        EXPECT_EQ (stored ("/userpath"), storedBefore);
        EXPECT_EQ (manager().userFolder, rootBefore);
        // The row still shows the folder in use before the choice.
        EXPECT_EQ (paths().userFolderRow.pathLabel.getText(), shown (rootBefore));
        EXPECT_EQ (c.used.exists(), there) << "nothing is left made";
        EXPECT_EQ (alpha.getChildFile ("Samples/a.wav").loadFileAsString(), "alpha's");
        // Beta's library survives too.
        EXPECT_TRUE (beta.isDirectory());
    }
}
