#pragma once

#include <juce_graphics/juce_graphics.h>

// The look and feel's three small glyphs, decoded from their built-in bytes on each call, in a
// 512 x 512 design box (y down): a chevron pointing down (x 1.4 to 446.6, y 142.8 to 398.4),
// a check mark (x 26.2 to 485.8, y 78.8 to 433.2) and a chevron pointing right (x 0.2 to
// 255.8, y 33.4 to 478.6). Drawn filled.

namespace Kest::Glyphs
{
juce::Path getDropDownArrow();
juce::Path getTick();
juce::Path getSubMenuArrow();
} // namespace Kest::Glyphs
