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
    big. The framework writes the window's size hints anew, without a smallest size, whenever it
    places the window (on each move and size of its own, and on a first paint); from this call
    on, every such rewrite is followed by the smallest size again, for as long as the window
    exists. Keeps the other hints the window has. Message thread only; does nothing without a
    display. */
void setMinimumWindowSize (juce::ComponentPeer& peer, int minimumWidth, int minimumHeight);
} // namespace Kest::Platform
