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

/** The number of pixels applyStackBlur has blurred since the program started, on every thread:
    a measure of the work, for looking at what an operation costs. */
juce::int64 getStackBlurPixelCount() noexcept;

/** A picture whose middle repeats one column and one row, held without the repeats: column
    `column` of `image` stands for itself and the `extraColumns` columns after it in the full
    picture, and row `row` likewise. */
struct RepeatingPicture
{
    juce::Image image;
    int column = 0, extraColumns = 0;
    int row = 0, extraRows = 0;

    int getWidth() const noexcept { return image.isValid() ? image.getWidth() + extraColumns : 0; }
    int getHeight() const noexcept { return image.isValid() ? image.getHeight() + extraRows : 0; }

    /** The full picture (the same image when nothing repeats). */
    juce::Image expanded() const;

    /** Draws the full picture with its top-left at (x, y) as drawImageAt draws it, without making
        it: the repeated column and row are drawn stretched. Under a context that scales, where
        the pieces could leave seams, the full picture is made and drawn. */
    void drawAt (juce::Graphics& g, int x, int y) const;
};

/** The cleared single-channel picture of width x height with `rectangle` (which may reach beyond
    it) filled in full as a rounded rectangle of `cornerSize`, then blurred with applyStackBlur at
    `radius`: the very pixels of drawing and blurring it at that size. The blur only runs over the
    corners and the blurred edges, since the blurred middle repeats one row and one column. A
    width or height of 0 or less gives a null picture. */
RepeatingPicture blurRoundedRectangle (int width, int height, juce::Rectangle<int> rectangle,
                                       float cornerSize, int radius);

/** An ARGB image of the mask's size filled with `colour`, each pixel's alpha scaled by the
    mask's level there. */
juce::Image fillThroughMask (const juce::Image& mask, juce::Colour colour);

/** The image made `factor` times smaller in the same pixel format: each pixel is the mean of a
    block of factor x factor pixels (of what there is of it at the right and bottom edges, for a
    size that `factor` does not divide). `margin` more pixels on every side carry on the image's
    outermost row or column (averaged along the edge), as applyStackBlur carries on an edge: a blur
    of the smaller image then sees beyond the edge what a blur at full size would. */
juce::Image averageDown (const juce::Image& image, int factor, int margin = 0);

/** The size of what averageDown makes of a width x height image. */
juce::Rectangle<int> averageDownBounds (int width, int height, int factor, int margin = 0) noexcept;

/** averageDown into `destination`, of that size and the image's pixel format (else it is left
    alone): a caller that averages down pictures of one size again and again keeps its pixels. */
void averageDownInto (const juce::Image& image, juce::Image& destination, int factor, int margin = 0);

/** Fills `destination` (of the same pixel format, any size) with `source` enlarged or reduced to
    it: each pixel is the bilinear mix of the four source pixels round the point its centre maps
    to (the edge repeats). */
void resizeBilinear (const juce::Image& source, juce::Image& destination);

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
