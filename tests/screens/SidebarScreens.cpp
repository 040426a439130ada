// Screens of the sidebar and the account menu in the real main window: the selected family, a
// family under the mouse, the queue button's badge at 3 and at 1000, the open account menu, the
// program's version history and the "Quit" question.
#include "tests/screens/Screens.h"

#include "app/MainComponent.h"
#include "app/MainWindow.h"
#include "app/VersionHistory.h"
#include "modules/core/JsonFile.h"
#include "views/LookAndFeel.h"

using namespace Kest::Test;

namespace
{
/** The main window with families whose library folders exist ("Brambler", "Morva" and "Quill"
    unless others are given), "Morva" selected. */
struct SidebarWindow
{
    // `height` becomes the last number of the stored "windowPos", so the window opens at x 100, y
    // 40 and 1121 wide. The family folders and settings are written only after the window exists,
    // and then main() and sidebar() are told that the products changed.
    explicit SidebarWindow (Kest::Screens::Context& context,
                            const std::vector<juce::String>& families = { "Brambler", "Morva", "Quill" },
                            int height = 900)
        : screen (context)
    {
        // The settings are written before the window is constructed; they hold the window's
        // position and size and "Morva" as the selected family.
        dataFolder.getChildFile ("settings.json")
            .replaceWithText (R"({"windowPos": "100 40 1121 )" + juce::String (height) + R"(", "ui": {"selectedFamily": "Morva"}})");
        screen.setLookAndFeel (std::make_unique<GUI_LookAndFeel>());
        window = std::make_unique<ZubitApplication::MainWindow> ("Kest Zubit 3.1.1", screen.lookAndFeel());
        window->toFront (true);
        screen.wait (300);

        auto& manager = main().productManager;
        for (const auto& family : families)
        {
            // Each family gets a folder "<name> library" under "screens-library" in the data
            // folder, and its path variable is the lower-case name between dollar signs, so
            // "Morva" gets "$morva$".
            const auto folder = dataFolder.getChildFile ("screens-library").getChildFile (family + " library");
            folder.createDirectory();
            manager.pathVariables["$" + family.toLowerCase() + "$"] = folder;
            // The family's own settings file stores the folder's full path and an empty volume.
            Kest::JsonFile familySettings (ProductManager::getFamilySettingsFile (family));
            familySettings.setString ("/library_folder", folder.getFullPathName());
            familySettings.setString ("/library_volume", "");
            familySettings.save();
        }
        // The list is assigned only after every family's settings file has been saved, and the two
        // productsChanged calls then pick it up.
        manager.families = families;
        main().productsChanged();
        sidebar().productsChanged();
        screen.wait (300);
        // The mouse is parked at (600, 700) in the main component so that no sidebar button shows
        // its hover look.
        Mouse::move (main(), { 600.0f, 700.0f });
    }

    ~SidebarWindow() { window = nullptr; }

    MainComponent& main() { return *window->getMainComponent(); }
    GUI_Sidebar& sidebar() { return main().sidebar; }

    /** The queue button showing that many queued products, half of the batch done. */
    void setQueue (int count, const juce::String& downloaded, const juce::String& percent)
    {
        // The formatter's fields are set directly and the progress is fixed at 0.5 whatever the
        // count. Calling the queue button's entry in `views` then redraws that button from these
        // fields.
        auto& formatter = main().progressFormatter;
        formatter.queueSize = count;
        formatter.progress = 0.5;
        formatter.texts[ProgressFormatter::downloaded] = downloaded;
        formatter.texts[ProgressFormatter::percent] = percent;
        formatter.views[&sidebar().queueButton]();
    }

    // The 300 ms wait before every grab lets a repaint from the last change reach the screen.
    juce::Image grab (juce::Rectangle<int> screenArea)
    {
        screen.wait (300);
        return screen.grabScreen (screenArea);
    }

    juce::Image grabSidebar() { return grab (sidebar().getScreenBounds()); }
    juce::Image grabWindow() { return grab (window->getScreenBounds()); }

    Kest::Screens::Context& screen;
    std::unique_ptr<ZubitApplication::MainWindow> window;
};
} // namespace

KEST_SCREEN (shell_sidebar)
{
    SidebarWindow shell (screen);
    Kest::Screens::Gallery gallery ("Sidebar");
    gallery.row ("The stored family selected; the queue's count badge and bar");

    shell.setQueue (3, "1.25 GB", "50.0%");
    gallery.add ("\"Morva\" selected, 3 queued", shell.grabSidebar());

    // Index 0 is "Brambler", the first of the default families.
    auto& brambler = *shell.sidebar().familyButtons[0];
    Mouse::move (brambler, Mouse::centre (brambler));
    gallery.add ("\"Brambler\" under the mouse", shell.grabSidebar());

    // The mouse moves off before the next state so that the hover on "Brambler" is not in the next
    // capture.
    Mouse::move (shell.main(), { 600.0f, 700.0f });
    shell.setQueue (1000, "812.40 GB", "50.0%");
    gallery.add ("1000 queued: the badge grows to the left", shell.grabSidebar());

    // After the click the mouse leaves the button, so the capture shows the selected look and not
    // the hover.
    Mouse::click (shell.sidebar().queueButton, Mouse::centre (shell.sidebar().queueButton));
    Mouse::move (shell.main(), { 600.0f, 700.0f });
    gallery.add ("the queue selected", shell.grabSidebar());

    Mouse::move (shell.sidebar().settingsButton, Mouse::centre (shell.sidebar().settingsButton));
    gallery.add ("the settings under the mouse", shell.grabSidebar());
    return gallery.render (screen.lookAndFeel());
}

KEST_SCREEN (shell_sidebar_many_families)
{
    // Nine families in the smallest window: the column scrolls above the queue button.
    SidebarWindow shell (screen, { "Amber", "Brambler", "Cobalt", "Dune", "Ember", "Fjord", "Morva", "Quill", "Tundra" }, 1);
    Kest::Screens::Gallery gallery ("Sidebar with nine families at the smallest window height");
    gallery.row ("The family column ends above the queue button and scrolls");
    shell.setQueue (3, "1.25 GB", "50.0%");
    gallery.add ("\"Morva\" selected, scrolled into view", shell.grabSidebar());

    auto& first = *shell.sidebar().familyButtons[0];
    // Ten steps of +1 bring the column to the top, and the ten steps of -1 below bring it to the
    // bottom. After each run of steps the mouse moves to (600, 500) so that no family button is
    // hovered.
    for (int i = 0; i < 10; ++i)
        Mouse::wheel (first, Mouse::centre (first), 1.0f);
    Mouse::move (shell.main(), { 600.0f, 500.0f });
    gallery.add ("scrolled to the top", shell.grabSidebar());

    for (int i = 0; i < 10; ++i)
        Mouse::wheel (first, Mouse::centre (first), -1.0f);
    Mouse::move (shell.main(), { 600.0f, 500.0f });
    gallery.add ("scrolled to the bottom", shell.grabSidebar());
    return gallery.render (screen.lookAndFeel());
}

KEST_SCREEN (shell_account_menu)
{
    SidebarWindow shell (screen);
    auto& avatar = shell.main().avatar;
    Mouse::click (avatar, Mouse::centre (avatar));
    screen.wait (300);
    const auto bounds = avatar.getScreenBounds();
    // The area starts 300 px left of and 15 px above the avatar and is 600 x 260, so that the menu
    // opening at the avatar fits inside it. An avatar at (400, 60) gives a capture from (100, 45)
    // to (700, 305).
    const juce::Rectangle<int> area (bounds.getX() - 300, bounds.getY() - 15, 600, 260);
    auto image = shell.grab (area);
    // The menu is closed before the window is destroyed at the end of the scope.
    juce::PopupMenu::dismissAllActiveMenus();
    screen.wait (100);
    return image;
}

KEST_SCREEN (shell_version_history)
{
    SidebarWindow shell (screen);
    // Each version is a "#" heading, followed by a "##" heading and "###" sections with "-" items.
    // The last version has only a bare item.
    const juce::String history = "# Kest Zubit 3.1.1\n\n"
                                 "## December 2026\n\n"
                                 "### New\n\n"
                                 "- The sidebar remembers the family you looked at last.\n"
                                 "- Content drives that are not connected are reported at start.\n\n"
                                 "### Fixed\n\n"
                                 "- Quitting while downloads run asks first and waits for the running task.\n\n"
                                 "# Kest Zubit 3.1.0\n\n"
                                 "- Downloads over HTTP/2.\n";
    auto& main = shell.main();
    // The dialog is built from the text, a style taken from the main component and the window, and
    // it is shown as owned by the main component. grabWindow does the waiting itself.
    MainComponent::showOwnedDialogFor (&main, makeVersionHistoryDialog (history, versionHistoryStyle (main), *shell.window));
    auto image = shell.grabWindow();
    return image;
}

KEST_SCREEN (shell_quit_question)
{
    SidebarWindow shell (screen);
    shell.main().askUserToQuit();
    screen.wait (300);
    auto image = shell.grabWindow();
    // The question is dismissed only after the capture, so it is in the image.
    shell.main().dialog.dismiss();
    return image;
}
