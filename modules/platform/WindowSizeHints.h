#pragma once

namespace juce
{
class ComponentPeer;
}

// What the window manager is told about a top-level window's size.
namespace Kest::Platform
{
/** Tells the window manager the smallest size of the window (without any frame the window
    manager draws around it), in the window's logical pixels, so that a resize the window manager
    makes itself (tiling, keyboard, snapping to a screen edge) keeps the window at least that
    big. The framework writes the window's size hints anew whenever it moves or sizes the window
    and leaves the smallest size out: call this again after each such change. Keeps the other
    hints the window has. Message thread only; does nothing without a display. */
void setMinimumWindowSize (juce::ComponentPeer& peer, int minimumWidth, int minimumHeight);
} // namespace Kest::Platform
