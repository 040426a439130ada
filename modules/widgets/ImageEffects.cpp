#include "modules/widgets/ImageEffects.h"

#include <vector>

namespace Kest
{
namespace
{
/** One row or column of `count` pixels, `stride` bytes apart, `channels` bytes each. */
void blurLine (juce::uint8* data, int count, int stride, int channels, int radius, std::vector<juce::uint32>& stack)
{
    const int span = 2 * radius + 1;
    const juce::uint32 divisor = (juce::uint32) ((radius + 1) * (radius + 1));
    auto pixel = [&] (int index) { return data + (size_t) juce::jlimit (0, count - 1, index) * (size_t) stride; };

    for (int c = 0; c < channels; ++c)
    {
        juce::uint32 sum = 0, sumIn = 0, sumOut = 0;
        for (int i = 0; i <= radius; ++i)
        {
            const juce::uint32 v = pixel (0)[c];
            stack[(size_t) i] = v;
            sum += v * (juce::uint32) (i + 1);
            sumOut += v;
        }
        for (int i = 1; i <= radius; ++i)
        {
            const juce::uint32 v = pixel (i)[c];
            stack[(size_t) (i + radius)] = v;
            sum += v * (juce::uint32) (radius + 1 - i);
            sumIn += v;
        }

        const juce::uint32 last = pixel (count - 1)[c]; // read before the row overwrites it
        int top = radius; // the stack slot of the pixel being written
        for (int x = 0; x < count; ++x)
        {
            data[(size_t) x * (size_t) stride + (size_t) c] = (juce::uint8) (sum / divisor);

            sum -= sumOut;
            const int oldest = (top + span - radius) % span;
            sumOut -= stack[(size_t) oldest];

            const juce::uint32 incoming = x + radius + 1 < count ? pixel (x + radius + 1)[c] : last;
            stack[(size_t) oldest] = incoming;
            sumIn += incoming;
            sum += sumIn;

            top = (top + 1) % span;
            const juce::uint32 centre = stack[(size_t) top];
            sumOut += centre;
            sumIn -= centre;
        }
    }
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
    const int channels = bitmap.pixelStride; // 4 (ARGB), 3 (RGB) or 1 (single channel)
    std::vector<juce::uint32> stack ((size_t) (2 * radius + 1));

    for (int y = 0; y < bitmap.height; ++y)
        blurLine (bitmap.getLinePointer (y), bitmap.width, bitmap.pixelStride, channels, radius, stack);
    for (int x = 0; x < bitmap.width; ++x)
        blurLine (bitmap.getPixelPointer (x, 0), bitmap.height, bitmap.lineStride, channels, radius, stack);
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
