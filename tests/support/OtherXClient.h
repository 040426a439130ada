#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>

namespace Kest::Test
{
/** Another program on the X server: a connection of its own with one plain window, which can
    take the keyboard focus as a program the user switches to does. Through the same connection
    it reads what the server holds about any window (the focus, size hints), as a window manager
    would. */
class OtherXClient
{
public:
    /** Opens the connection and maps a small window at `bounds`; isOpen() tells whether it worked. */
    explicit OtherXClient (juce::Rectangle<int> bounds = { 1500, 900, 200, 100 });
    ~OtherXClient();
    OtherXClient (const OtherXClient&) = delete;
    OtherXClient& operator= (const OtherXClient&) = delete;

    bool isOpen() const { return window != 0; }
    unsigned long windowId() const { return window; }

    /** Gives the keyboard focus to this client's window, the way a user's switch does. */
    void takeFocus();

    /** Gives the keyboard focus to any window (a window manager activating it). */
    void focusWindow (unsigned long id);

    /** The window that holds the keyboard focus (0 for none or the pointer root). */
    unsigned long focusedWindow();

    /** True when the focus lies in `id` or one of its child windows. */
    bool focusIsIn (unsigned long id);

    /** The smallest size in the window's size hints (WM_NORMAL_HINTS), if it gives one. */
    std::optional<juce::Point<int>> minimumSizeHint (unsigned long id);

private:
    void* display = nullptr;
    unsigned long window = 0;
};
} // namespace Kest::Test
