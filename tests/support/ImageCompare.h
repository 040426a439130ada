#pragma once

// Comparing pictures that tests make (a component painted, an image computed twice) pixel for
// pixel.

#include <juce_graphics/juce_graphics.h>

namespace Kest::Test
{
/** Whether the two images have the same format and size and every pixel alike. */
inline bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getFormat() != b.getFormat() || a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}
} // namespace Kest::Test
