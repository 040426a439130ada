#pragma once

#include <juce_graphics/juce_graphics.h>

// The toolkit's picture effects, applied in place to a juce::Image of any pixel format (ARGB,
// RGB or single channel). A null or empty image is left alone. The colour effects leave alpha
// untouched and work on the unpremultiplied colour of each pixel. Any thread, one image at a
// time.

namespace Kest
{
/** Blurs the image with a stack blur: each pixel becomes the triangle-weighted mean of the
    pixels within `radius` along its row, then along its column (pixels beyond the edge repeat
    the edge). The radius is clamped to 2..254. */
void applyStackBlur (juce::Image& image, int radius);

/** Spreads (positive) or flattens (negative) the colours around the middle grey: each channel
    c in 0..1 becomes (c - 0.5) x k + 0.5 with k = ((100 + amount) / 100) squared. Amounts
    run from -100 (flat grey) upwards; 0 changes nothing. */
void applyContrast (juce::Image& image, float amount);

/** Brightness (-100..100, a shift of that percentage of full scale) and contrast (-100..100;
    100 divides the colours at the middle) in one step: each channel c in 0..255 becomes
    (c - 127.5) x k + 127.5 + 2.55 x brightness, with k = 100 / (100 - contrast) for a positive
    contrast and (100 + contrast) / 100 otherwise. */
void applyBrightnessContrast (juce::Image& image, float brightness, float contrast);

/** Replaces every colour by its grey of equal luma (0.299 R + 0.587 G + 0.114 B). */
void applyGreyScale (juce::Image& image);

/** How applyBlend combines a colour with the picture. */
enum class BlendMode
{
    multiply // each channel times the colour's channel / 255
};

/** Blends the colour over every pixel in the given mode, weighted by the colour's alpha; the
    picture's own alpha stays. */
void applyBlend (juce::Image& image, BlendMode mode, juce::Colour colour);
} // namespace Kest
