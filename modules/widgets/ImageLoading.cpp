#include "modules/widgets/ImageLoading.h"

#include <webp/decode.h>

namespace Kest
{
bool isWebP (const void* data, size_t size)
{
    int width = 0, height = 0;
    return data != nullptr && size > 0 && WebPGetInfo (static_cast<const uint8_t*> (data), size, &width, &height) != 0;
}

juce::Image decodeWebP (const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return {};

    WebPDecoderConfig config;
    if (WebPInitDecoderConfig (&config) == 0)
        return {};

    const auto* bytes = static_cast<const uint8_t*> (data);
    if (WebPGetFeatures (bytes, size, &config.input) != VP8_STATUS_OK)
        return {};

    const int width = config.input.width, height = config.input.height;
    if (width <= 0 || height <= 0)
        return {};

    // Premultiplied BGRA and BGR are the framework's in-memory pixel layouts on this platform.
    static_assert (JUCE_LITTLE_ENDIAN);
    const bool alpha = config.input.has_alpha != 0;
    juce::Image image (alpha ? juce::Image::ARGB : juce::Image::RGB, width, height, true);
    {
        juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::writeOnly);
        config.output.colorspace = alpha ? MODE_bgrA : MODE_BGR;
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = bitmap.data;
        config.output.u.RGBA.stride = bitmap.lineStride;
        config.output.u.RGBA.size = (size_t) bitmap.lineStride * (size_t) bitmap.height;

        const auto status = WebPDecode (bytes, size, &config);
        WebPFreeDecBuffer (&config.output);
        if (status != VP8_STATUS_OK)
            return {};
    }
    return image;
}

juce::Image loadImage (const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return {};
    if (isWebP (data, size))
        return decodeWebP (data, size);
    return juce::ImageFileFormat::loadFrom (data, size);
}

juce::Image loadImage (const juce::MemoryBlock& data)
{
    return loadImage (data.getData(), data.getSize());
}

juce::Image loadImage (const juce::File& file)
{
    juce::MemoryBlock data;
    if (! file.existsAsFile() || ! file.loadFileAsData (data))
        return {};
    return loadImage (data);
}

juce::Image rasteriseSvg (const juce::String& svgText, int width, int height)
{
    if (width <= 0 || height <= 0)
        return {};

    auto xml = juce::parseXML (svgText);
    if (xml == nullptr)
        return {};
    auto drawable = juce::Drawable::createFromSVG (*xml);
    if (drawable == nullptr)
        return {};

    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    drawable->drawWithin (g, image.getBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
    return image;
}
} // namespace Kest
