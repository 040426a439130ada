/*
 * Accepts the corner request and ignores it, leaving frames to the window manager.
 */
#include "modules/platform/WindowCorners.h"

namespace Kest::Platform
{
void applyWindowCornerPreference (juce::ComponentPeer&, bool)
{
}
} // namespace Kest::Platform
