/*
 * Pixel-scanning helpers for rendered images; both count a pixel as ink only when its alpha is
 * above the threshold.
 */
#include "tests/widgets/WidgetTestSupport.h"

namespace Kest::Test
{
juce::Rectangle<int> inkBounds (const juce::Image& image, int threshold)
{
    // The bounds start inverted, so the first ink pixel sets all four. If right stays at -1, no
    // pixel was ink. One ink pixel at (3, 5) gives (3, 5, 1, 1).
    int left = image.getWidth(), top = image.getHeight(), right = -1, bottom = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > threshold)
            {
                left = juce::jmin (left, x);
                top = juce::jmin (top, y);
                right = juce::jmax (right, x);
                bottom = juce::jmax (bottom, y);
            }
    if (right < 0)
        return {};
    return { left, top, right - left + 1, bottom - top + 1 };
}

int inkCount (const juce::Image& image, int threshold)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            count += image.getPixelAt (x, y).getAlpha() > threshold ? 1 : 0;
    return count;
}
} // namespace Kest::Test
