#pragma once

#include "modules/platform/Process.h"
#include "tests/e2e/NotificationServer.h"
#include "tests/support/StandinServer.h"
#include "tests/support/XScreen.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <memory>

namespace Kest::Test
{
/** Runs the real program against a stand-in server and drives it as a user does: real X input
    through xdotool, and only what a user or a support engineer can see in between (the window's
    pixels, the log, settings.json, the files on disk).

    The program's folders (data, shared documents, application data, desktop, plug-in root,
    runtime) live under `root` and stay there between starts, so a restart finds what the last
    run left. Its session bus is a private one under `root` whose notification server records
    the desktop notifications it is sent: nothing reaches the desktop's own bus. */
class AppDriver
{
public:
    AppDriver (const juce::File& root, const StandinServer& server);
    /** Ends a program still running (SIGTERM, then SIGKILL). */
    ~AppDriver();

    /** Starts the program (again, once an earlier run has ended); false when it could not be
        started or still runs. */
    bool start();
    /** Waits until its main window shows; false when it did not within `timeoutMs`. */
    bool waitForWindow (int timeoutMs = 30000);
    bool isRunning() { return process->isRunning(); }
    /** The running program's process id (its threads are under /proc/<pid>/task). */
    int pid() const { return (int) process->getPid(); }
    /** Sends a signal (SIGKILL ends it at once, as a crash or a power cut would). */
    void signal (int number) { process->kill (number); }
    /** Waits for the program to end; its exit code, or nothing when it still runs. */
    std::optional<int> waitForExit (int timeoutMs) { return process->waitForExit (timeoutMs); }

    //==============================================================================
    // Input, at positions relative to the main window's top-left corner.
    void moveTo (juce::Point<int> position);
    void click (juce::Point<int> position, int button = 1);
    /** Two clicks quick enough to make a double click. */
    void doubleClick (juce::Point<int> position);
    /** Clicks at `position` to open a menu there and waits until one shows near it (up to
        `timeoutMs`), so that keys sent next reach the menu; false when none showed. */
    bool openMenu (juce::Point<int> position, int button = 1, int timeoutMs = 15000);
    /** Clicks with modifier keys held ("shift", "ctrl", "alt"). */
    void clickWith (const juce::String& modifiers, juce::Point<int> position);
    void scroll (juce::Point<int> position, int steps); // positive: down
    /** Presses the left button at `from`, moves to `to` in small steps and lets go there. */
    void drag (juce::Point<int> from, juce::Point<int> to);
    void type (const juce::String& text);
    /** A key by its X name ("Return", "Tab", "ctrl+a"). */
    void key (const juce::String& name);

    //==============================================================================
    // What can be seen.
    /** The main window's bounds on the screen (empty when it does not show). */
    juce::Rectangle<int> windowBounds();
    /** The window as it is now, saved as build/screens/e2e-<step>.png. */
    juce::Image screenshot (const juce::String& step);
    /** A pixel of the window. */
    juce::Colour pixel (juce::Point<int> position);
    /** Everything the program logged this run and before (every log file, oldest first). */
    juce::String log() const;
    /** True once the log holds `text`, waiting up to `timeoutMs`. */
    bool waitForLog (const juce::String& text, int timeoutMs = 30000) const;
    /** settings.json as it is on disk. */
    juce::var settings() const;
    /** The desktop notifications the program sent, on every start so far. */
    const NotificationServer& notifications() const { return desktop; }

    /** Polls `condition` until it holds or `timeoutMs` passes. */
    static bool waitUntil (const std::function<bool()>& condition, int timeoutMs);

    juce::File dataFolder() const { return root.getChildFile ("data"); }
    juce::File folder (const juce::String& name) const { return root.getChildFile (name); }

private:
    /** Runs xdotool with these arguments and waits for it. */
    bool xdotool (const juce::StringArray& arguments);
    juce::Point<int> onScreen (juce::Point<int> position);

    juce::File root;
    const StandinServer& server;
    NotificationServer desktop;
    // One per run: a child process object starts one program.
    std::unique_ptr<Kest::Platform::ChildProcess> process = std::make_unique<Kest::Platform::ChildProcess>();
    XScreen screen;
    std::optional<XScreen::Window> window;
};
} // namespace Kest::Test
