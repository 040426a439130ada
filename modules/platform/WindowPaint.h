#pragma once

namespace juce
{
class Component;
}

// Drawing a window at once, ahead of the message loop.
namespace Kest::Platform
{
/** Draws the window that holds `component` again, whole, and hands the pixels to the window
    system before returning. Normally a window redraws what another window uncovered once the
    message loop reads the window system's request for it; a call that then keeps the message
    thread busy (a blocking request, a long job) would leave whatever was uncovered on the screen
    meanwhile: a closed menu, for one, would still show over the window. Message thread only; does
    nothing for a component without a window. */
void repaintWindowNow (juce::Component& component);
} // namespace Kest::Platform
