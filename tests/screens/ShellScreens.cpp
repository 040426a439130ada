// Screens of the application shell: the main window as the program opens it (its own title bar,
// normal and with the close button under the mouse), a question over the main component, and
// the notice of a content move with its bar at 30 %.
#include "tests/screens/Screens.h"

#include "app/MainComponent.h"
#include "app/MainWindow.h"
#include "views/LookAndFeel.h"

namespace
{
/** The real main window on the screens' display, with the application's look and feel. */
struct ShellWindow
{
    explicit ShellWindow (Kest::Screens::Context& context) : screen (context)
    {
        dataFolder.getChildFile ("settings.json").replaceWithText (R"({"windowPos": "100 40 1121 900"})");
        screen.setLookAndFeel (std::make_unique<GUI_LookAndFeel>());
        // The window alone: no update check and no sign-in.
        const juce::ScopedValueSetter<bool> alone (MainComponent::startsSignInChain, false);
        window = std::make_unique<ZubitApplication::MainWindow> ("Kest Zubit 3.1.1", screen.lookAndFeel());
        window->toFront (true);
        screen.wait (500);
        Kest::Test::Mouse::move (main(), { 600.0f, 700.0f }); // away from the window buttons
    }

    ~ShellWindow() { window = nullptr; }

    MainComponent& main() { return *window->getMainComponent(); }

    /** What the user sees of the window. */
    juce::Image grab()
    {
        screen.wait (300);
        return screen.grabScreen (window->getScreenBounds());
    }

    Kest::Screens::Context& screen;
    std::unique_ptr<ZubitApplication::MainWindow> window;
};
} // namespace

KEST_SCREEN (shell_main_window)
{
    ShellWindow shell (screen);
    return shell.grab();
}

KEST_SCREEN (shell_main_window_close_hovered)
{
    ShellWindow shell (screen);
    auto* close = shell.window->getCloseButton();
    Kest::Test::Mouse::move (*close, Kest::Test::Mouse::centre (*close));
    return shell.grab();
}

namespace
{
/** The main window with a question of the dialog service over it. */
juce::Image questionScreen (Kest::Screens::Context& screen, const juce::String& title, const juce::String& text,
                            const juce::String& buttons)
{
    ShellWindow shell (screen);
    shell.main().showDialog (title, text, buttons, [] (int) {});
    screen.wait (400);
    auto image = shell.grab();
    shell.main().dialog.dismiss();
    return image;
}
} // namespace

KEST_SCREEN (shell_question)
{
    return questionScreen (screen, "Uninstall", "Are you sure you want to uninstall \"Morva Umbra Basses\"?",
                           " Keep | Uninstall ");
}

KEST_SCREEN (shell_move_content)
{
    ShellWindow shell (screen);
    using Task = ProductManager::Task;
    using State = ProductManager::State;
    shell.main().taskStateChanged (Task::MoveContentFolder, State::Started, 0.0f);
    shell.main().taskStateChanged (Task::MoveContentFolder, State::Progress, 0.3f);
    screen.wait (400);
    auto image = shell.grab();
    shell.main().taskStateChanged (Task::MoveContentFolder, State::Finished, 0.0f);
    return image;
}

KEST_SCREEN (shell_error_long_path)
{
    // A folder path of 185 characters without a blank, in the message the families page gives.
    const juce::String path = "/home/someone/Music/Kest-Libraries/Orchestral-Collection-2024/Strings_and_Brass_Ensembles"
                              "/Legato-Articulations/Long-Release-Tails/Multi-Microphone-Mixes/Close-Room-Surround/Take-3-final";
    jassert (path.length() == 185);
    return questionScreen (screen, "Error", "Unable to set library to: '" + path + "'. Not a suitable location for content.",
                           "OK");
}

KEST_SCREEN (shell_error_refused_folder)
{
    // A folder the families page refuses, with the reason it knows.
    return questionScreen (screen, "Error",
                           "Unable to set library to: '/tmp/usb-stick/Kest/Morva library'. Not a suitable location for "
                           "content. The system empties /tmp when it restarts.",
                           "OK");
}

KEST_SCREEN (shell_error_move_conflict)
{
    // A move that stopped at a file of the user's in the new folder.
    return questionScreen (screen, "Error",
                           "Failed to move content folder\n\nThe new folder already holds a different file of the same "
                           "name: /media/data/Kest/Morva library/Samples/Strings/Legato/violins-long.mvs",
                           "OK");
}

KEST_SCREEN (shell_sign_in_error)
{
    // A failed sign-in over the main window, with the log file saved.
    ShellWindow shell (screen);
    auto& login = shell.main().loginDialog;
    login.email.editor.setText ("someone@example.com", false);
    login.show (shell.main());
    login.setError ("The e-mail address or the password is not correct. Check both and try again, or reset your "
                    "password on the website.");
    screen.wait (400);
    auto image = shell.grab();
    login.dismiss();
    return image;
}
