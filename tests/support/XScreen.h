#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>

namespace Kest::Test
{
/** Looks at the X server's screen as a user does: finds top-level windows by their title and
    reads their pixels. Windows come and go while we look, so a request about one that is gone
    is no error. */
class XScreen
{
public:
    XScreen();
    ~XScreen();
    XScreen (const XScreen&) = delete;
    XScreen& operator= (const XScreen&) = delete;

    bool isOpen() const { return display != nullptr; }

    struct Window
    {
        unsigned long id = 0;
        juce::Rectangle<int> bounds; // on the screen
    };

    /** The viewable top-level window whose title starts with `titlePrefix`, if there is one. */
    std::optional<Window> findWindow (const juce::String& titlePrefix);

    /** The colour of one screen pixel. */
    juce::Colour pixel (juce::Point<int> position);

    /** What the screen shows in `area`. */
    juce::Image grab (juce::Rectangle<int> area);

private:
    void* display = nullptr;
};
} // namespace Kest::Test
