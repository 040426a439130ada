#include "modules/widgets/ImageEffects.h"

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
    const int span = 2 * radius + 1;
    const juce::uint32 divisor = (juce::uint32) ((radius + 1) * (radius + 1));
    auto pixel = [&] (int index) { return data + (size_t) juce::jlimit (0, count - 1, index) * (size_t) stride; };

    juce::uint32 sum[channels] = {}, sumIn[channels] = {}, sumOut[channels] = {}, last[channels] = {};

    const auto* first = pixel (0);
    for (int i = 0; i <= radius; ++i)
        for (int c = 0; c < channels; ++c)
        {
            const juce::uint32 v = first[c];
            stack[i * channels + c] = v;
            sum[c] += v * (juce::uint32) (i + 1);
            sumOut[c] += v;
        }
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

    int top = radius; // the stack slot of the pixel being written
    int oldest = 0;   // the slot that leaves the window next
    for (int x = 0; x < count; ++x)
    {
        auto* out = data + (size_t) x * (size_t) stride;
        const auto* in = x + radius + 1 < count ? data + (size_t) (x + radius + 1) * (size_t) stride : nullptr;
        if (++top == span)
            top = 0;

        for (int c = 0; c < channels; ++c)
        {
            out[c] = (juce::uint8) (sum[c] / divisor);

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
    std::vector<juce::uint32> stack ((size_t) ((2 * radius + 1) * channels));
    for (int y = 0; y < bitmap.height; ++y)
        blurLine<channels> (bitmap.getLinePointer (y), bitmap.width, bitmap.pixelStride, radius, stack.data());
    for (int x = 0; x < bitmap.width; ++x)
        blurLine<channels> (bitmap.getPixelPointer (x, 0), bitmap.height, bitmap.lineStride, radius, stack.data());
}

juce::uint8 toByte (float value)
{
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
                if (argb.getAlpha() == 0)
                    continue;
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

void applyStackBlur (juce::Image& image, int radius)
{
    if (! isUsable (image))
        return;

    radius = juce::jlimit (2, 254, radius);
    juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::readWrite);
    switch (bitmap.pixelStride) // 4 (ARGB), 3 (RGB) or 1 (single channel)
    {
        case 4: blurImage<4> (bitmap, radius); break;
        case 3: blurImage<3> (bitmap, radius); break;
        default: blurImage<1> (bitmap, radius); break;
    }
}

void applyContrast (juce::Image& image, float amount)
{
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
        r += (r * cr / 255.0f - r) * a;
        g += (g * cg / 255.0f - g) * a;
        b += (b * cb / 255.0f - b) * a;
    });
}
} // namespace Kest
