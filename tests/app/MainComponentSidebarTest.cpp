// The sidebar inside the main window: its strip, the avatar beside it, clicks that switch the
// section, a selection the main component refuses and a section change it makes itself.
#include "tests/app/ShellTestSupport.h"

#include "modules/core/JsonFile.h"
#include "tests/support/ScratchFolder.h"

using namespace Kest::Test;

namespace
{
// Opens the main window before each test; setFamilies gives the tests families whose library
// folders exist, so choosing one is accepted, and waits for the sidebar's later rebuild.
class ShellSidebar : public ShellFixture
{
protected:
    void SetUp() override { openWindow(); }

    GUI_Sidebar& sidebar() { return main().sidebar; }

    /** Families with usable library folders, the sections and the sidebar rebuilt for them. */
    void setFamilies (std::vector<juce::String> names)
    {
        // Each name gets a folder "<name> library" and a path variable of its lowercased name in
        // dollar signs: "Morva" maps "$morva$" to ".../Morva library".
        for (const auto& name : names)
        {
            const auto folder = library.file().getChildFile (name + " library");
            folder.createDirectory();
            manager().pathVariables["$" + name.toLowerCase() + "$"] = folder;
            // The family's own settings name the folder, so its drive counts as present.
            Kest::JsonFile familySettings (ProductManager::getFamilySettingsFile (name));
            familySettings.setString ("/library_folder", folder.getFullPathName());
            familySettings.setString ("/library_volume", "");
            familySettings.save();
        }
        // Set only after every folder and settings file exists, so the rebuilds below find each
        // library usable.
        manager().families = std::move (names);
        main().productsChanged();
        sidebar().productsChanged();
        // The sidebar rebuilds on the message loop; messages run until it has no update pending,
        // for at most 10000 ms.
        pumpUntil ([this] { return ! sidebar().isUpdatePending(); }, 10000);
    }

    juce::String storedFamily() { return main().settings.get<juce::String> ("/ui/selectedFamily", juce::String ("<none>")); }

    void click (juce::Component& button) { Mouse::click (button, Mouse::centre (button)); }

    ScratchFolder library { "kest-sidebar-library" };
};
} // namespace

// The 49-pixel avatar sits at x = width - 105, so its right edge is width - 105 + 49 = width - 56.
TEST_F (ShellSidebar, TakesTheLeftStripWithTheAvatarTopRight)
{
    EXPECT_EQ (sidebar().getBounds(), juce::Rectangle<int> (0, 0, 168, main().getHeight()));
    EXPECT_TRUE (sidebar().isVisible());
    EXPECT_EQ (main().avatar.getBounds(), juce::Rectangle<int> (main().getWidth() - 105, 21, 49, 49));
    EXPECT_TRUE (main().avatar.isVisible());
    EXPECT_EQ (main().getIndexOfChildComponent (&main().avatar), main().getNumChildComponents() - 1)
        << "the avatar stays in front of the sections";

    // After a resize the strip takes the new height and the settings button keeps to the bottom:
    // 843 + 39 = 882, 18 above 900.
    main().setSize (1400, 900);
    EXPECT_EQ (sidebar().getHeight(), 900);
    EXPECT_EQ (sidebar().settingsButton.getBounds(), juce::Rectangle<int> (11, 843, 146, 39));
    EXPECT_EQ (main().avatar.getRight(), 1400 - 56);
}

// Buttons follow the family order, so "Morva", stored before the rebuild, is section 1.
TEST_F (ShellSidebar, ClicksShowTheSectionAndTheRebuildShowsTheStoredFamily)
{
    main().settings.setString ("/ui/selectedFamily", "Morva");
    setFamilies ({ "Brambler", "Morva" });
    EXPECT_EQ (main().getSelectedSection(), 1) << "the stored family is shown after the rebuild";
    EXPECT_EQ (sidebar().getHighlightedSection(), 1);

    click (*sidebar().familyButtons[0]);
    EXPECT_EQ (main().getSelectedSection(), 0);
    EXPECT_TRUE (main().contentAreas[0]->isVisible());
    EXPECT_EQ (storedFamily(), "Brambler");

    // The queue is section -1 and the settings -2; neither changes the stored family.
    click (sidebar().queueButton);
    EXPECT_EQ (main().getSelectedSection(), -1);
    EXPECT_TRUE (main().queueArea->isVisible());

    click (sidebar().settingsButton);
    EXPECT_EQ (main().getSelectedSection(), -2);
    EXPECT_TRUE (main().settingsFrame.isVisible());
    EXPECT_EQ (storedFamily(), "Brambler");
}

TEST_F (ShellSidebar, RefusedSelectionKeepsTheSettingsHighlightedAndTheStoredFamily)
{
    setFamilies ({ "Brambler", "Morva" });
    click (sidebar().settingsButton);
    ASSERT_EQ (main().getSelectedSection(), -2);
    // Morva's variable now names a folder never created, so leaving the settings is refused even
    // towards Brambler, whose folder is fine; the message names Morva.
    manager().pathVariables["$morva$"] = library.file().getChildFile ("gone");

    click (*sidebar().familyButtons[0]);
    EXPECT_EQ (main().getSelectedSection(), -2);
    EXPECT_EQ (sidebar().getHighlightedSection(), -2);
    EXPECT_FALSE (sidebar().familyButtons[0]->getToggleState());
    EXPECT_EQ (storedFamily(), "Brambler") << "stored by the rebuild, not changed by the refused click";
    ASSERT_TRUE (dialogShown());
    EXPECT_EQ (dialog().message, "Please set a valid library folder for Morva");
}

// selectSection from the main component, not a click, moves the highlight; section 1 is Morva, yet
// the stored entry still names Brambler.
TEST_F (ShellSidebar, SectionChangesOfTheMainComponentMoveTheHighlight)
{
    setFamilies ({ "Brambler", "Morva" });
    main().selectSection (-1);
    EXPECT_EQ (sidebar().getHighlightedSection(), -1);
    main().selectSection (1);
    EXPECT_EQ (sidebar().getHighlightedSection(), 1);
    EXPECT_EQ (storedFamily(), "Brambler") << "only the user's selection is remembered";
}

// Morva, the fourth family, is stored; while the settings show, its folder moves and the manager
// resets, and after the catalogue returns Morva is section 3 again.
TEST_F (ShellSidebar, TheStoredFamilySurvivesAMoveOfItsContentAndASignOut)
{
    const std::vector<juce::String> families { "Brambler", "Crates", "Dune", "Morva" };
    setFamilies (families);
    click (*sidebar().familyButtons[3]);
    ASSERT_EQ (storedFamily(), "Morva");
    click (sidebar().settingsButton);
    ASSERT_EQ (main().getSelectedSection(), -2);

    // The content moves to another folder while the settings show.
    const auto moved = library.file().getChildFile ("Elsewhere").getChildFile ("Morva library");
    moved.createDirectory();
    // The variable and the settings file both name the new folder, so Morva's library is usable
    // once the families return.
    manager().pathVariables["$morva$"] = moved;
    Kest::JsonFile familySettings (ProductManager::getFamilySettingsFile ("Morva"));
    familySettings.setString ("/library_folder", moved.getFullPathName());
    familySettings.save();

    // Signing out and in again: the product manager starts over and the catalogue comes back.
    manager().reset();
    // After the reset the sidebar rebuilds for an empty product list; it is waited for so the
    // check sees the settled state.
    pumpUntil ([this] { return ! sidebar().isUpdatePending(); }, 10000);
    EXPECT_EQ (storedFamily(), "Morva") << "an empty product list stores nothing";
    setFamilies (families);
    EXPECT_EQ (storedFamily(), "Morva");
    EXPECT_EQ (main().getSelectedSection(), 3);
}
