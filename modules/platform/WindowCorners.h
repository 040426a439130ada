#pragma once

namespace juce
{
class ComponentPeer;
}

// The shape of a top-level window's corners.
namespace Kest::Platform
{
/** Asks the system to round the window's corners (with the program's own title bar) or to
    leave them square (with the system's title bar). Here the window manager decides how frames
    look and offers no such request, so this does nothing; the window's own painting is what the
    user sees. */
void applyWindowCornerPreference (juce::ComponentPeer& peer, bool usingNativeTitleBar);
} // namespace Kest::Platform
