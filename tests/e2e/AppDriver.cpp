/*
 * Launches the program as a child process with every folder it uses redirected under a test root,
 * drives it with xdotool and reads its window back through the screen grabber. Input positions are
 * relative to the window: onScreen adds the window's position, looked up again by its title on
 * each call. Waits are polling loops built on waitUntil, which checks every 50 ms; waitForWindow
 * and openMenu use it, openMenu comparing one grab with the next. start must run before any input,
 * and the destructor stops a run that is still alive.
 */
#include "tests/e2e/AppDriver.h"
#include "tests/e2e/Screen.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <csignal>
#include <thread>

namespace Kest::Test
{
namespace
{
const char* const windowTitle = "Kest Zubit";
// Each pair maps an environment variable to a child folder of root. The constructor creates these
// folders and start passes their full paths, so a restart finds the same folders.
const char* const folders[][2] = { { "KEST_DATA_DIR", "data" },         { "KEST_SHARED_DIR", "shared" },
                                   { "KEST_APPDATA_DIR", "appdata" },   { "KEST_DESKTOP_DIR", "desktop" },
                                   { "KEST_PLUGIN_ROOT", "system" },    { "XDG_RUNTIME_DIR", "runtime" },
                                   { "HOME", "home" } };
} // namespace

// The notification server's private bus lives under root's "bus" folder, apart from the folders
// the program is given.
AppDriver::AppDriver (const juce::File& r, const StandinServer& s) : root (r), server (s), desktop (r.getChildFile ("bus"))
{
    for (const auto& [variable, name] : folders)
        root.getChildFile (name).createDirectory();
    // The per-user runtime folder is private to its user, as the system makes it.
    root.getChildFile ("runtime").setExecutePermission (true);
    ::chmod (root.getChildFile ("runtime").getFullPathName().toRawUTF8(), 0700);
}

AppDriver::~AppDriver()
{
    if (process->isRunning())
    {
        // SIGTERM first, so the program can shut down by itself; SIGKILL only if it is still
        // running after 10 s, then a last wait for the process to end.
        process->kill (SIGTERM);
        if (! process->waitForExit (10000))
            process->kill (SIGKILL);
        process->waitForExit (5000);
    }
}

bool AppDriver::start()
{
    if (process->isRunning())
        return false;
    // A new child process object for each run, since one object starts one program; the previous
    // run's window is dropped with it.
    process = std::make_unique<Kest::Platform::ChildProcess>();
    window.reset();
    Kest::Platform::ChildProcess::Options options;
    options.discardOutput = true;
    for (const auto& [variable, name] : folders)
        options.environment.add (juce::String (variable) + "=" + root.getChildFile (name).getFullPathName());
    options.environment.add ("KEST_SERVER_BASE=" + juce::String (server.baseUrl()));
    options.environment.add ("KEST_CA_FILE=" + juce::String (server.caFile()));
    // Only the private bus, never the desktop's (without one the variable is removed, and the
    // runtime folder above holds no bus).
    options.environment.add (desktop.address().isNotEmpty() ? "DBUS_SESSION_BUS_ADDRESS=" + desktop.address()
                                                            : juce::String ("DBUS_SESSION_BUS_ADDRESS"));
    return process->start ({ KEST_PROGRAM }, options);
}

bool AppDriver::waitForWindow (int timeoutMs)
{
    return waitUntil ([this]
    {
        window = screen.findWindow (windowTitle);
        // Asks for more than 100 pixels of width, so a window found before it has its full size
        // does not count as shown.
        return window.has_value() && window->bounds.getWidth() > 100;
    }, timeoutMs);
}

juce::Rectangle<int> AppDriver::windowBounds()
{
    window = screen.findWindow (windowTitle);
    // Empty when no window has that title, so onScreen then adds nothing and positions fall back
    // to screen coordinates.
    return window ? window->bounds : juce::Rectangle<int>();
}

juce::Point<int> AppDriver::onScreen (juce::Point<int> position)
{
    return windowBounds().getPosition() + position;
}

bool AppDriver::xdotool (const juce::StringArray& arguments)
{
    Kest::Platform::ChildProcess tool;
    Kest::Platform::ChildProcess::Options options;
    options.discardOutput = true;
    auto argv = arguments;
    argv.insert (0, "xdotool");
    if (! tool.start (argv, options))
        return false;
    // Gives nothing when xdotool is still running after 10 s, and that counts as a failure.
    const auto code = tool.waitForExit (10000);
    // Let the program take the event from its queue before the next look.
    std::this_thread::sleep_for (std::chrono::milliseconds (60));
    return code.has_value() && *code == 0;
}

void AppDriver::moveTo (juce::Point<int> position)
{
    const auto p = onScreen (position);
    xdotool ({ "mousemove", "--sync", juce::String (p.x), juce::String (p.y) });
}

void AppDriver::click (juce::Point<int> position, int button)
{
    moveTo (position);
    xdotool ({ "click", juce::String (button) });
}

bool AppDriver::openMenu (juce::Point<int> position, int button, int timeoutMs)
{
    // The pointer's arrival may repaint what lies under it: the picture to compare with is taken
    // once that has settled.
    moveTo (position);
    juce::Image before = screen.grab (windowBounds());
    waitUntil ([&]
    {
        auto now = screen.grab (windowBounds());
        // Each pass compares the new grab with the one before it, so the loop ends only when two
        // grabs in a row are identical. After 5 s the click happens anyway, because the result is
        // ignored.
        const bool settled = now.isValid() && before.isValid() && E2E::changedPixels (before, now, now.getBounds()) == 0;
        before = now;
        return settled;
    }, 5000);

    xdotool ({ "click", juce::String (button) });
    // A 600 by 600 area centred on the click, in window coordinates. More than 1000 changed pixels
    // there counts as a menu shown.
    const juce::Rectangle<int> near (position.x - 300, position.y - 300, 600, 600);
    // The framework makes a menu modal before it is painted, and hands every key to the modal menu:
    // once it shows on the screen, keys sent next reach it.
    return waitUntil ([&] { return E2E::changedPixels (before, screen.grab (windowBounds()), near) > 1000; }, timeoutMs);
}

void AppDriver::doubleClick (juce::Point<int> position)
{
    moveTo (position);
    xdotool ({ "click", "--repeat", "2", "--delay", "80", "1" });
}

void AppDriver::clickWith (const juce::String& modifiers, juce::Point<int> position)
{
    moveTo (position);
    xdotool ({ "keydown", modifiers });
    xdotool ({ "click", "1" });
    xdotool ({ "keyup", modifiers });
}

void AppDriver::scroll (juce::Point<int> position, int steps)
{
    moveTo (position);
    // In X, button 5 scrolls down and button 4 scrolls up: steps = -3 sends three clicks of button
    // 4.
    xdotool ({ "click", "--repeat", juce::String (std::abs (steps)), "--delay", "30", steps > 0 ? "5" : "4" });
}

void AppDriver::drag (juce::Point<int> from, juce::Point<int> to)
{
    // Screen positions are taken once: the window may follow the mouse.
    const auto start = onScreen (from);
    // Both ends come from a single window look-up. For example, from (0,0) to (80,40) each of the
    // 8 steps moves (10,5), and step 8 lands exactly on the end.
    const auto end = start + (to - from);
    xdotool ({ "mousemove", "--sync", juce::String (start.x), juce::String (start.y) });
    xdotool ({ "mousedown", "1" });
    constexpr int steps = 8;
    for (int i = 1; i <= steps; ++i)
    {
        const auto p = start + (end - start) * i / steps;
        xdotool ({ "mousemove", "--sync", juce::String (p.x), juce::String (p.y) });
    }
    xdotool ({ "mouseup", "1" });
}

void AppDriver::type (const juce::String& text)
{
    // The "--" keeps text that starts with a dash from being read as an option.
    xdotool ({ "type", "--delay", "20", "--", text });
}

void AppDriver::key (const juce::String& name)
{
    // --clearmodifiers releases any modifier keys still held, so a key such as "Return" arrives
    // without them.
    xdotool ({ "key", "--clearmodifiers", name });
}

juce::Image AppDriver::screenshot (const juce::String& step)
{
    auto image = screen.grab (windowBounds());
    const juce::File folder (KEST_SCREENS_DIR);
    folder.createDirectory();
    const auto file = folder.getChildFile ("e2e-" + step + ".png");
    // Deleted first, so a failed grab leaves no stale picture from an earlier run.
    file.deleteFile();
    if (image.isValid())
        if (juce::FileOutputStream out (file); out.openedOk())
            juce::PNGImageFormat().writeImageToStream (image, out);
    return image;
}

juce::Colour AppDriver::pixel (juce::Point<int> position)
{
    return screen.pixel (onScreen (position));
}

juce::String AppDriver::log() const
{
    auto files = dataFolder().getChildFile ("log").findChildFiles (juce::File::findFiles, false, "*.txt");
    // Sorted by path, so the files are joined in the same order on every call.
    files.sort();
    juce::String text;
    for (const auto& file : files)
        text << file.loadFileAsString();
    return text;
}

bool AppDriver::waitForLog (const juce::String& text, int timeoutMs) const
{
    return waitUntil ([&] { return log().contains (text); }, timeoutMs);
}

juce::var AppDriver::settings() const
{
    return juce::JSON::parse (dataFolder().getChildFile ("settings.json"));
}

bool AppDriver::waitUntil (const std::function<bool()>& condition, int timeoutMs)
{
    // The condition is checked before the deadline, so a condition that already holds returns true
    // even when timeoutMs is 0.
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    return true;
}
} // namespace Kest::Test
