// Screens of the settings section: the whole section on a machine with two volumes (three
// families, one of them without its folder, so its text is red), the same with folders longer
// than their rows and in a wide window, and the "Move Content" dialog that lets the user pick a
// drive.
#include "tests/screens/Screens.h"

#include "app/MainComponent.h"
#include "app/MainWindow.h"
#include "modules/platform/System.h"
#include "views/LookAndFeel.h"
#include "views/settings/SettingsFamilies.h"
#include "views/settings/SettingsPaths.h"

#include <map>

namespace
{
constexpr juce::int64 GB = 1000000000;

/** Two volumes in scratch folders with fixed sizes. */
struct TwoVolumes : Kest::Platform::LinuxSystem
{
    explicit TwoVolumes (const juce::File& base) : first (base.getChildFile ("Data")), second (base.getChildFile ("Samples"))
    {
        first.createDirectory();
        second.createDirectory();
    }

    juce::Array<Kest::Platform::Volume> volumes() override
    {
        juce::Array<Kest::Platform::Volume> list;
        list.add ({ first.getFullPathName(), "Data" });
        list.add ({ second.getFullPathName(), "Samples" });
        return list;
    }

    bool onSecond (const juce::String& path) { return Kest::Platform::volumeOf (juce::File (path)) == second.getFullPathName(); }
    juce::int64 volumeTotalBytes (const juce::String& root) override { return onSecond (root) ? 2000 * GB : 500 * GB; }
    juce::int64 volumeFreeBytes (const juce::String& path) override { return onSecond (path) ? 1400 * GB : 180 * GB; }

    juce::File first, second;
};

struct SettingsWindow
{
    /** The main window at `position` ("x y width height") showing the settings. */
    explicit SettingsWindow (Kest::Screens::Context& context, const juce::String& position = "100 10 1121 1060")
        : screen (context)
    {
        base.deleteRecursively();
        dataFolder.getChildFile ("settings.json").replaceWithText (R"({"windowPos": ")" + position + R"("})");
        screen.setLookAndFeel (std::make_unique<GUI_LookAndFeel>());
        window = std::make_unique<ZubitApplication::MainWindow> ("Kest Zubit 3.1.1", screen.lookAndFeel());

        auto& manager = main().productManager;
        manager.families = { "Alpha", "Brambler", "Cobalt" };
        const std::pair<const char*, juce::File> folders[] = {
            { "Alpha", machine.first.getChildFile ("Alpha library") },
            { "Brambler", machine.second.getChildFile ("Brambler library") },
            { "Cobalt", machine.first.getChildFile ("Cobalt library") },
        };
        for (const auto& [family, folder] : folders)
        {
            folder.createDirectory();
            manager.setLibraryFolder (family, folder, false);
        }
        machine.second.getChildFile ("Brambler library").deleteRecursively(); // its text turns red

        const std::pair<const char*, juce::int64> sizes[] = { { "Alpha", 120 * GB }, { "Brambler", 300 * GB }, { "Cobalt", 45 * GB } };
        int id = 9001;
        for (const auto& [family, bytes] : sizes)
        {
            auto& record = manager.products[id++];
            record.family = family;
            record.totalLength = bytes;
            record.completion = 1.0;
        }

        families().rebuild(); // as the next foldersChanged would
        main().settingsFrame.productsChanged();
        main().selectSection (MainComponent::settingsSection);
        window->toFront (true);
        screen.wait (500);
        Kest::Test::Mouse::move (main(), { 900.0f, 20.0f });
    }

    ~SettingsWindow()
    {
        window = nullptr;
        base.deleteRecursively();
    }

    MainComponent& main() { return *window->getMainComponent(); }

    GUI_SettingsFamilies& families()
    {
        return *dynamic_cast<GUI_SettingsFamilies*> (main().settingsFrame.grid.getComponentForItem (2));
    }

    juce::Image grab()
    {
        screen.wait (300);
        return screen.grabScreen (window->getScreenBounds());
    }

    Kest::Screens::Context& screen;
    juce::File base = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("kest-" + juce::String (juce::Time::currentTimeMillis() % 100000));
    TwoVolumes machine { base };
    Kest::Platform::ScopedSystem scoped { machine };
    std::unique_ptr<ZubitApplication::MainWindow> window;
};
} // namespace

KEST_SCREEN (settings_section)
{
    SettingsWindow settings (screen);
    return settings.grab();
}

KEST_SCREEN (settings_section_long_paths)
{
    // Folders far longer than their rows: shortened in the middle, left of the buttons.
    SettingsWindow settings (screen);
    auto& paths = *dynamic_cast<GUI_SettingsPaths*> (settings.main().settingsFrame.grid.getComponentForItem (1));
    const auto deep = settings.base.getChildFile (juce::String::repeatedString ("Audio Production/", 6) + "VST2 Plug-ins");
    paths.vst2FolderRow.showFolder (deep);
    auto& manager = settings.main().productManager;
    manager.setLibraryFolder ("Cobalt", deep.getSiblingFile ("Cobalt library"), false);
    settings.families().rebuild();
    return settings.grab();
}

KEST_SCREEN (settings_section_wide)
{
    // A window wider than the column: the pages stay in the middle of the section.
    SettingsWindow settings (screen, "10 10 1880 900");
    return settings.grab();
}

KEST_SCREEN (settings_move_content)
{
    SettingsWindow settings (screen);
    auto& move = settings.families().findRow ("Alpha")->moveButton;
    Kest::Test::Mouse::click (move, Kest::Test::Mouse::centre (move));
    Kest::Test::pumpUntil ([&settings] { return settings.main().getNumOwnedDialogs() > 0; }, 3000);
    screen.wait (400);
    return settings.grab();
}
