/*
 * Pixel operations on juce::Image bitmaps: an in-place stack blur that runs over rows and then
 * columns, a blurred rounded rectangle kept as a smaller RepeatingPicture whose straight middle
 * column and row are repeated when it is expanded or drawn, a fill of one colour through a mask,
 * box averaging down with edge-copy margins, bilinear resizing, and colour adjustments applied to
 * unpremultiplied channels. blurRoundedRectangle paints a shortened rectangle, blurs it with
 * applyStackBlur, and records where the repeats go. Every applyStackBlur call adds its pixel count
 * to a shared atomic counter, which getStackBlurPixelCount reads.
 */
#include "modules/widgets/ImageEffects.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

namespace Kest
{
namespace
{
/** One row or column of `count` pixels, `stride` bytes apart, all `channels` bytes of a pixel
    at once (so a column is walked once, not once per channel). `stack` holds 2 x radius + 1
    pixels. */
template <int channels>
void blurLine (juce::uint8* data, int count, int stride, int radius, juce::uint32* stack)
{
    // The window weights rise 1, 2, … radius + 1 and fall back to 1, so they total (radius + 1)²;
    // for radius 2 that is 1 + 2 + 3 + 2 + 1 = 9 = 3².
    const int span = 2 * radius + 1;
    const juce::uint32 divisor = (juce::uint32) ((radius + 1) * (radius + 1));
    // Indices past either end are clamped, so the window repeats the edge pixel instead of reading
    // outside the line.
    auto pixel = [&] (int index) { return data + (size_t) juce::jlimit (0, count - 1, index) * (size_t) stride; };

    juce::uint32 sum[channels] = {}, sumIn[channels] = {}, sumOut[channels] = {}, last[channels] = {};

    // The left half of the first window, centre included, is the first pixel repeated; slot i gets
    // weight i + 1, and sumOut holds this outgoing side.
    const auto* first = pixel (0);
    for (int i = 0; i <= radius; ++i)
        for (int c = 0; c < channels; ++c)
        {
            const juce::uint32 v = first[c];
            stack[i * channels + c] = v;
            sum[c] += v * (juce::uint32) (i + 1);
            sumOut[c] += v;
        }
    // The right half holds pixels 1 … radius with weights radius … 1, and sumIn holds this
    // incoming side; on lines shorter than the radius, the clamp repeats the last pixel.
    for (int i = 1; i <= radius; ++i)
    {
        const auto* p = pixel (i);
        for (int c = 0; c < channels; ++c)
        {
            const juce::uint32 v = p[c];
            stack[(i + radius) * channels + c] = v;
            sum[c] += v * (juce::uint32) (radius + 1 - i);
            sumIn[c] += v;
        }
    }

    const auto* end = pixel (count - 1); // read before the line overwrites it
    for (int c = 0; c < channels; ++c)
        last[c] = end[c];

    // top and oldest cycle through the span slots as a ring: oldest holds the pixel that drops out
    // as the window slides, and that slot is reused for the pixel coming in.
    int top = radius; // the stack slot of the pixel being written
    int oldest = 0;   // the slot that leaves the window next
    for (int x = 0; x < count; ++x)
    {
        auto* out = data + (size_t) x * (size_t) stride;
        // Once the window's leading edge passes the end, `in` is null and the saved last pixel is
        // fed in, which matches the clamping used for the initial window.
        const auto* in = x + radius + 1 < count ? data + (size_t) (x + radius + 1) * (size_t) stride : nullptr;
        if (++top == span)
            top = 0;

        for (int c = 0; c < channels; ++c)
        {
            out[c] = (juce::uint8) (sum[c] / divisor);

            // Sliding by one pixel lowers every weight on the outgoing side by one (subtract
            // sumOut) and raises every weight on the incoming side by one (add sumIn); then the
            // new centre moves from the incoming sum to the outgoing sum.
            sum[c] -= sumOut[c];
            sumOut[c] -= stack[oldest * channels + c];

            const juce::uint32 incoming = in != nullptr ? in[c] : last[c];
            stack[oldest * channels + c] = incoming;
            sumIn[c] += incoming;
            sum[c] += sumIn[c];

            const juce::uint32 centre = stack[top * channels + c];
            sumOut[c] += centre;
            sumIn[c] -= centre;
        }

        if (++oldest == span)
            oldest = 0;
    }
}

template <int channels>
void blurImage (juce::Image::BitmapData& bitmap, int radius)
{
    // One scratch stack serves every line, because blurLine refills it before each use.
    std::vector<juce::uint32> stack ((size_t) ((2 * radius + 1) * channels));
    for (int y = 0; y < bitmap.height; ++y)
        blurLine<channels> (bitmap.getLinePointer (y), bitmap.width, bitmap.pixelStride, radius, stack.data());
    for (int x = 0; x < bitmap.width; ++x)
        blurLine<channels> (bitmap.getPixelPointer (x, 0), bitmap.height, bitmap.lineStride, radius, stack.data());
}

juce::uint8 toByte (float value)
{
    // The value is clamped before rounding: 300.7 becomes 255 and -3 becomes 0.
    return (juce::uint8) juce::roundToInt (juce::jlimit (0.0f, 255.0f, value));
}

bool isUsable (const juce::Image& image)
{
    return image.isValid() && image.getWidth() > 0 && image.getHeight() > 0;
}

/** Calls fn (r, g, b) with unpremultiplied channels of every pixel and stores what it leaves. */
template <typename Fn>
void forEachColour (juce::Image& image, Fn&& fn)
{
    // Single-channel images carry no colour, so they are left unchanged.
    if (! isUsable (image) || image.getFormat() == juce::Image::SingleChannel)
        return;

    juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < bitmap.height; ++y)
        for (int x = 0; x < bitmap.width; ++x)
        {
            auto* p = bitmap.getPixelPointer (x, y);
            if (image.getFormat() == juce::Image::ARGB)
            {
                auto& argb = *reinterpret_cast<juce::PixelARGB*> (p);
                // Fully transparent pixels are skipped; premultiplying any colour by alpha 0 would
                // store zeros anyway.
                if (argb.getAlpha() == 0)
                    continue;
                // fn sees the pixel's true colour; the result is premultiplied again before it is
                // stored, so low-alpha pixels lose precision.
                argb.unpremultiply();
                float r = argb.getRed(), g = argb.getGreen(), b = argb.getBlue();
                fn (r, g, b);
                argb.setARGB (argb.getAlpha(), toByte (r), toByte (g), toByte (b));
                argb.premultiply();
            }
            else
            {
                auto& rgb = *reinterpret_cast<juce::PixelRGB*> (p);
                float r = rgb.getRed(), g = rgb.getGreen(), b = rgb.getBlue();
                fn (r, g, b);
                rgb.setARGB (255, toByte (r), toByte (g), toByte (b));
            }
        }
}
} // namespace

namespace
{
// Totals the pixels passed to applyStackBlur across all calls; because it is atomic, additions
// from several threads are not lost.
std::atomic<juce::int64> stackBlurPixels { 0 };
} // namespace

void applyStackBlur (juce::Image& image, int radius)
{
    if (! isUsable (image))
        return;

    stackBlurPixels += (juce::int64) image.getWidth() * image.getHeight();
    // Capping the radius at 254 keeps a blur sum at or below 255 × 255², well inside 32 bits.
    radius = juce::jlimit (2, 254, radius);
    juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::readWrite);
    // Blurs all bytes of each pixel, so in ARGB images the alpha channel is blurred too.
    switch (bitmap.pixelStride) // 4 (ARGB), 3 (RGB) or 1 (single channel)
    {
        case 4: blurImage<4> (bitmap, radius); break;
        case 3: blurImage<3> (bitmap, radius); break;
        default: blurImage<1> (bitmap, radius); break;
    }
}

namespace
{
/** Along one axis of a blurred rounded rectangle: the outputs `first` .. `first` + `count` are
    all alike. Their blur windows hold only the rectangle's straight part: past the reach of its
    corners, and off the image's first and last pixels (where the rasteriser may leave a path that
    runs on beyond the image one level short of full). */
struct Repeat
{
    int first = 0, count = 0;
};

Repeat repeatedSpan (int start, int end, int length, int cornerReach, int radius)
{
    // For example, with length 100, the rectangle spanning 10 to 90, reach 9 and radius 10:
    // straight part 19 to 81, lo 29, hi 71, so column 29 stands for 42 identical columns and 41 of
    // them are dropped.
    const int straightStart = juce::jmax (start + cornerReach, 1);
    const int straightEnd = juce::jmin (end - cornerReach, length - 1);
    const int lo = straightStart + radius, hi = straightEnd - radius;
    if (hi - lo < 2)
        return {};
    return { lo, hi - lo - 1 };
}

} // namespace

juce::Image RepeatingPicture::expanded() const
{
    // When there is nothing to repeat, the stored image is returned as it is.
    if (! image.isValid() || (extraColumns == 0 && extraRows == 0))
        return image;

    juce::Image full (image.getFormat(), getWidth(), getHeight(), false);
    const juce::Image::BitmapData from (image, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData to (full, juce::Image::BitmapData::writeOnly);
    const int stride = from.pixelStride;
    const size_t head = (size_t) (column + 1) * (size_t) stride;
    const size_t tail = (size_t) (image.getWidth() - column - 1) * (size_t) stride;
    for (int y = 0; y < full.getHeight(); ++y)
    {
        // For example, with row 29 and extraRows 41, output rows 0 to 29 copy the same rows, rows
        // 30 to 70 copy row 29, and row 71 copies row 30.
        const int sourceRow = y <= row ? y : (y <= row + extraRows ? row : y - extraRows);
        const auto* source = from.getLinePointer (sourceRow);
        auto* line = to.getLinePointer (y);
        // Each line is the head (columns up to and including the repeated one), then extraColumns
        // copies of that column, then the tail.
        std::memcpy (line, source, head);
        for (int i = 0; i < extraColumns; ++i)
            std::memcpy (line + head + (size_t) (i * stride), source + (size_t) (column * stride), (size_t) stride);
        std::memcpy (line + head + (size_t) (extraColumns * stride), source + head, tail);
    }
    return full;
}

void RepeatingPicture::drawAt (juce::Graphics& g, int x, int y) const
{
    if (! image.isValid())
        return;
    // The pieces are drawn separately only at a physical scale of 1; at any other scale the
    // expanded image is drawn in one call.
    if (g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f)
    {
        g.drawImageAt (expanded(), x, y);
        return;
    }

    // Three spans across and down: up to the repeated column (row), its repeats, the rest.
    struct Span
    {
        int source, length, target, targetLength;
    };
    // Each span gives a source start and length and a target start and length; only the middle one
    // stretches, drawing one source column over extraColumns pixels.
    const Span across[] = { { 0, column + 1, 0, column + 1 },
                            { column, 1, column + 1, extraColumns },
                            { column + 1, image.getWidth() - column - 1, column + 1 + extraColumns, image.getWidth() - column - 1 } };
    const Span down[] = { { 0, row + 1, 0, row + 1 },
                          { row, 1, row + 1, extraRows },
                          { row + 1, image.getHeight() - row - 1, row + 1 + extraRows, image.getHeight() - row - 1 } };

    const juce::Graphics::ScopedSaveState state (g);
    // A repeated pixel is stretched as it is, not mixed with its neighbours.
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    for (const auto& d : down)
        for (const auto& a : across)
            if (d.length > 0 && a.length > 0 && d.targetLength > 0 && a.targetLength > 0)
                g.drawImage (image, x + a.target, y + d.target, a.targetLength, d.targetLength,
                             a.source, d.source, a.length, d.length);
}

RepeatingPicture blurRoundedRectangle (int width, int height, juce::Rectangle<int> rectangle,
                                       float cornerSize, int radius)
{
    if (width <= 0 || height <= 0)
        return {};

    radius = juce::jlimit (2, 254, radius);
    // The path of a rounded rectangle limits its corner to half of each side, across and down
    // apart; the arcs touch no column (row) further in than this from the edges. The shortened
    // rectangle keeps more than twice the reach, so its corners come out the same.
    auto reach = [cornerSize] (int side) { return (int) std::ceil (juce::jlimit (0.0f, (float) side * 0.5f, cornerSize)) + 1; };
    const auto across = repeatedSpan (rectangle.getX(), rectangle.getRight(), width, reach (rectangle.getWidth()), radius);
    const auto down = repeatedSpan (rectangle.getY(), rectangle.getBottom(), height, reach (rectangle.getHeight()), radius);

    RepeatingPicture picture;
    // The image and the rectangle are both shortened by the repeat counts, so the blur runs over
    // fewer pixels while the corners keep the same shape.
    picture.image = juce::Image (juce::Image::SingleChannel, width - across.count, height - down.count, true);
    {
        juce::Graphics g (picture.image);
        g.setColour (juce::Colours::white);
        g.fillRoundedRectangle (rectangle.withTrimmedRight (across.count).withTrimmedBottom (down.count).toFloat(), cornerSize);
    }
    // applyStackBlur repeats this radius clamp, so the blur matches the spans computed above.
    applyStackBlur (picture.image, radius);
    picture.column = across.first;
    picture.extraColumns = across.count;
    picture.row = down.first;
    picture.extraRows = down.count;
    return picture;
}

juce::Image fillThroughMask (const juce::Image& mask, juce::Colour colour)
{
    if (! isUsable (mask))
        return {};

    juce::Image result (juce::Image::ARGB, mask.getWidth(), mask.getHeight(), false);
    const juce::Image::BitmapData levels (mask, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData pixels (result, juce::Image::BitmapData::writeOnly);
    // The colour is held premultiplied, and multiplyAlpha scales all four channels by the mask
    // level: 255 keeps the colour and 0 gives full transparency.
    const auto full = colour.getPixelARGB();
    for (int y = 0; y < mask.getHeight(); ++y)
    {
        const auto* level = levels.getLinePointer (y);
        auto* pixel = reinterpret_cast<juce::PixelARGB*> (pixels.getLinePointer (y));
        for (int x = 0; x < mask.getWidth(); ++x, level += levels.pixelStride)
        {
            auto p = full;
            // The mask's level is the alpha channel of whatever format it has.
            const int a = levels.pixelStride == 4 ? level[juce::PixelARGB::indexA] : *level;
            p.multiplyAlpha (a);
            pixel[x] = p;
        }
    }
    return result;
}

namespace
{
template <int channels>
void averageBlocks (const juce::Image::BitmapData& from, juce::Image::BitmapData& to, int factor, int margin)
{
    // The source span [first, end) of each output column (row); the margins take the outermost one.
    struct Span
    {
        int first, end;
    };
    // For example, length 10, factor 4 and margin 1 give 5 outputs: {0,1}, {0,4}, {4,8}, {8,10} (a
    // partial block of two) and {9,10}.
    auto spans = [factor, margin] (int length, int count)
    {
        const int inner = count - 2 * margin;
        std::vector<Span> result ((size_t) count);
        for (int i = 0; i < count; ++i)
        {
            const int block = i - margin;
            if (block < 0)
                result[(size_t) i] = { 0, 1 };
            else if (block >= inner)
                result[(size_t) i] = { length - 1, length };
            else
                result[(size_t) i] = { block * factor, juce::jmin (length, block * factor + factor) };
        }
        return result;
    };
    const auto columns = spans (from.width, to.width);
    const auto rows = spans (from.height, to.height);

    for (int y = 0; y < to.height; ++y)
    {
        const auto& row = rows[(size_t) y];
        auto* out = to.getLinePointer (y);
        // Blocks of 2 x 2, most of them when halving: summed straight from the two rows.
        const bool pairs = factor == 2 && row.end - row.first == 2;
        const auto* upper = from.getLinePointer (row.first);
        const auto* lower = pairs ? from.getLinePointer (row.first + 1) : upper;
        for (const auto& column : columns)
        {
            if (pairs && column.end - column.first == 2)
            {
                const auto* a = upper + column.first * channels;
                const auto* b = lower + column.first * channels;
                for (int k = 0; k < channels; ++k)
                    out[k] = (juce::uint8) ((a[k] + a[k + channels] + b[k] + b[k + channels] + 2u) / 4u);
                out += channels;
                continue;
            }
            juce::uint32 sums[channels] = {};
            for (int sy = row.first; sy < row.end; ++sy)
            {
                const auto* pixel = from.getLinePointer (sy) + column.first * channels;
                for (int sx = column.first; sx < column.end; ++sx, pixel += channels)
                    for (int k = 0; k < channels; ++k)
                        sums[k] += pixel[k];
            }
            const auto count = (juce::uint32) ((row.end - row.first) * (column.end - column.first));
            // Adding half the count rounds the average of partial and margin blocks to the nearest
            // value.
            for (int k = 0; k < channels; ++k)
                out[k] = (juce::uint8) ((sums[k] + count / 2) / count);
            out += channels;
        }
    }
}

template <int channels>
void resizeLines (const juce::Image::BitmapData& from, juce::Image::BitmapData& to)
{
    // For each output column (row): the two source columns (rows) and the weight of the second
    // in 256ths, the output pixel's centre mapped onto the source's.
    struct Tap
    {
        int first, second, weight;
    };
    auto taps = [] (int outLength, int inLength)
    {
        std::vector<Tap> result ((size_t) outLength);
        for (int i = 0; i < outLength; ++i)
        {
            // The centre of output pixel i falls at (i + 0.5) × in / out − 0.5 source pixels,
            // counted in 256ths; for 4 to 2 pixels this gives 128 (between 0 and 1 at half weight)
            // and 640 (between 2 and 3 at half weight).
            const auto position = ((2 * (juce::int64) i + 1) * inLength * 256) / (2 * (juce::int64) outLength) - 128;
            auto& tap = result[(size_t) i];
            if (position <= 0)
                tap = { 0, 0, 0 };
            else if (position >= (juce::int64) (inLength - 1) * 256)
                tap = { inLength - 1, inLength - 1, 0 };
            else
                tap = { (int) (position >> 8), (int) (position >> 8) + 1, (int) (position & 255) };
        }
        return result;
    };
    const auto columns = taps (to.width, from.width);
    const auto rows = taps (to.height, from.height);

    for (int y = 0; y < to.height; ++y)
    {
        const auto& row = rows[(size_t) y];
        const auto* upper = from.getLinePointer (row.first);
        const auto* lower = from.getLinePointer (row.second);
        const int wy = row.weight;
        auto* out = to.getLinePointer (y);
        for (const auto& column : columns)
        {
            const auto* a = upper + column.first * channels;
            const auto* b = upper + column.second * channels;
            const auto* c = lower + column.first * channels;
            const auto* d = lower + column.second * channels;
            const int wx = column.weight;
            for (int k = 0; k < channels; ++k)
            {
                const int top = a[k] * (256 - wx) + b[k] * wx;
                const int bottom = c[k] * (256 - wx) + d[k] * wx;
                // Two weights in 256ths multiply to a scale of 65536; adding 32768 rounds, and
                // shifting by 16 returns a byte.
                out[k] = (juce::uint8) ((top * (256 - wy) + bottom * wy + 32768) >> 16);
            }
            out += channels;
        }
    }
}
} // namespace

juce::Rectangle<int> averageDownBounds (int width, int height, int factor, int margin) noexcept
{
    factor = juce::jmax (1, factor);
    margin = juce::jmax (0, margin);
    // Each side is the number of blocks, rounded up, plus a margin on each side: width 10, factor
    // 4 and margin 1 give 3 + 2 = 5.
    return { (width + factor - 1) / factor + 2 * margin, (height + factor - 1) / factor + 2 * margin };
}

juce::Image averageDown (const juce::Image& image, int factor, int margin)
{
    if (! isUsable (image))
        return {};
    const auto bounds = averageDownBounds (image.getWidth(), image.getHeight(), factor, margin);
    juce::Image result (image.getFormat(), bounds.getWidth(), bounds.getHeight(), false);
    averageDownInto (image, result, factor, margin);
    return result;
}

void averageDownInto (const juce::Image& image, juce::Image& destination, int factor, int margin)
{
    // Nothing is written unless the destination has the same format and exactly the size
    // averageDownBounds gives.
    if (! isUsable (image) || ! isUsable (destination) || destination.getFormat() != image.getFormat()
        || destination.getBounds() != averageDownBounds (image.getWidth(), image.getHeight(), factor, margin))
        return;
    factor = juce::jmax (1, factor);
    margin = juce::jmax (0, margin);

    const juce::Image::BitmapData from (image, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData to (destination, juce::Image::BitmapData::writeOnly);
    jassert (to.pixelStride == from.pixelStride);
    switch (from.pixelStride)
    {
        case 4: averageBlocks<4> (from, to, factor, margin); break;
        case 3: averageBlocks<3> (from, to, factor, margin); break;
        default: averageBlocks<1> (from, to, factor, margin); break;
    }
}

void resizeBilinear (const juce::Image& source, juce::Image& destination)
{
    if (! isUsable (source) || ! isUsable (destination))
        return;

    const juce::Image::BitmapData from (source, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData to (destination, juce::Image::BitmapData::writeOnly);
    jassert (to.pixelStride == from.pixelStride);
    // The loop runs with the smaller of the two strides.
    switch (juce::jmin (from.pixelStride, to.pixelStride))
    {
        case 4: resizeLines<4> (from, to); break;
        case 3: resizeLines<3> (from, to); break;
        default: resizeLines<1> (from, to); break;
    }
}

juce::int64 getStackBlurPixelCount() noexcept
{
    return stackBlurPixels.load();
}

void applyContrast (juce::Image& image, float amount)
{
    // amount 0 gives k 1 (no change), 50 gives 2.25, and -100 gives 0, which turns every channel
    // into mid grey 127.5.
    const float k = juce::square ((100.0f + amount) / 100.0f);
    forEachColour (image, [k] (float& r, float& g, float& b)
    {
        for (auto* c : { &r, &g, &b })
            *c = ((*c / 255.0f - 0.5f) * k + 0.5f) * 255.0f;
    });
}

void applyBrightnessContrast (juce::Image& image, float brightness, float contrast)
{
    contrast = juce::jlimit (-100.0f, 100.0f, contrast);
    // A positive contrast divides: 50 gives k 2, and 100 gives a very large k that pushes each
    // channel to 0 or 255 around 127.5. A negative contrast scales down: -50 gives 0.5. A
    // brightness of 100 adds 255.
    const float k = contrast > 0.0f ? (contrast >= 100.0f ? 1.0e6f : 100.0f / (100.0f - contrast))
                                    : (100.0f + contrast) / 100.0f;
    const float shift = 2.55f * juce::jlimit (-100.0f, 100.0f, brightness);
    forEachColour (image, [k, shift] (float& r, float& g, float& b)
    {
        for (auto* c : { &r, &g, &b })
            *c = (*c - 127.5f) * k + 127.5f + shift;
    });
}

void applyGreyScale (juce::Image& image)
{
    forEachColour (image, [] (float& r, float& g, float& b)
    {
        // Rec. 601 luma weights, which sum to 1, so white stays white.
        r = g = b = 0.299f * r + 0.587f * g + 0.114f * b;
    });
}

void applyBlend (juce::Image& image, BlendMode mode, juce::Colour colour)
{
    jassert (mode == BlendMode::multiply);
    const float a = colour.getFloatAlpha();
    const float cr = colour.getRed(), cg = colour.getGreen(), cb = colour.getBlue();
    forEachColour (image, [=] (float& r, float& g, float& b)
    {
        // Each channel moves from its value toward value × colour / 255 by the colour's alpha:
        // with alpha 0.5, r 200 and cr 128, it gives 200 + (100.4 − 200) × 0.5 = 150.2.
        r += (r * cr / 255.0f - r) * a;
        g += (g * cg / 255.0f - g) * a;
        b += (b * cb / 255.0f - b) * a;
    });
}
} // namespace Kest
