#pragma once

// Real user input for interface tests and screen renders: windows on the (virtual) display and
// mouse and key events sent through their peers, as the windowing system would send them.

#include "tests/support/PostedMessages.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Kest::Test
{
/** Runs the message loop for `ms` milliseconds. */
void pumpMessages (int ms);

/** Runs the message loop until `done` or the time-out; the last answer of `done`. */
bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 20000);

/** A plain top-level window on the desktop holding the components a test adds to it. */
class TestWindow : public juce::Component
{
public:
    explicit TestWindow (juce::Rectangle<int> screenBounds = { 100, 100, 640, 480 });
    ~TestWindow() override;

    /** Shows the window, brings it to the front, and lets the display settle and give it the
        keyboard focus. True when it has the focus. */
    bool show();

    void paint (juce::Graphics& g) override;

    juce::Colour background { 0xff212a30 };
};

/** Mouse input through the peer of the component's window, at a point in the component's own
    coordinates. A click is a press and a release; a double click two clicks in quick
    succession. Events reach the component under the point, global mouse listeners and the
    focus-on-click logic, as real input does; the display's pointer is moved along. */
namespace Mouse
{
    void move (juce::Component& c, juce::Point<float> local);
    void down (juce::Component& c, juce::Point<float> local, juce::ModifierKeys mods = {});
    void up (juce::Component& c, juce::Point<float> local, juce::ModifierKeys mods = {});
    void click (juce::Component& c, juce::Point<float> local, juce::ModifierKeys mods = {});
    void doubleClick (juce::Component& c, juce::Point<float> local);
    void wheel (juce::Component& c, juce::Point<float> local, float deltaY);

    /** The centre of the component. */
    inline juce::Point<float> centre (const juce::Component& c) { return c.getLocalBounds().toFloat().getCentre(); }
} // namespace Mouse

/** A key press through the peer of the component's window (it goes to the focused component). */
bool pressKey (juce::Component& anyInWindow, const juce::KeyPress& key);

/** Types the text one character at a time. */
void typeText (juce::Component& anyInWindow, const juce::String& text);

/** The component drawn into an image of its size (with its children). */
juce::Image render (juce::Component& c);
} // namespace Kest::Test
