#include "tests/widgets/WidgetTestSupport.h"

#include "modules/widgets/ImageEffects.h"

using namespace Kest::Test;

namespace
{
juce::Image filledImage (juce::Image::PixelFormat format, int w, int h, juce::Colour colour)
{
    juce::Image image (format, w, h, true);
    image.clear (image.getBounds(), colour);
    return image;
}

int sumOfAlpha (const juce::Image& image)
{
    int sum = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            sum += image.getPixelAt (x, y).getAlpha();
    return sum;
}
} // namespace

TEST (StackBlur, SpreadsAPointEvenlyAndKeepsItsMass)
{
    for (auto format : { juce::Image::ARGB, juce::Image::SingleChannel })
    {
        juce::Image image (format, 21, 21, true);
        image.setPixelAt (10, 10, juce::Colours::white);
        Kest::applyStackBlur (image, 3);

        const int centre = image.getPixelAt (10, 10).getAlpha();
        EXPECT_GT (centre, 0);
        EXPECT_LT (centre, 255);
        for (int d = 1; d <= 3; ++d)
        {
            EXPECT_EQ (image.getPixelAt (10 - d, 10).getAlpha(), image.getPixelAt (10 + d, 10).getAlpha()) << d;
            EXPECT_EQ (image.getPixelAt (10, 10 - d).getAlpha(), image.getPixelAt (10, 10 + d).getAlpha()) << d;
            EXPECT_LE (image.getPixelAt (10 + d, 10).getAlpha(), image.getPixelAt (10 + d - 1, 10).getAlpha()) << "falls off";
        }
        EXPECT_EQ (image.getPixelAt (10 + 4, 10).getAlpha(), 0) << "nothing beyond the radius";
        EXPECT_GT (sumOfAlpha (image), 180) << "the blur keeps the total, up to rounding down";
        EXPECT_LE (sumOfAlpha (image), 255);
    }
}

TEST (StackBlur, LeavesAFlatImageAndAnEmptyOneAlone)
{
    for (auto format : { juce::Image::ARGB, juce::Image::RGB, juce::Image::SingleChannel })
    {
        auto flat = filledImage (format, 9, 7, juce::Colour (0xff336699));
        const auto before = flat.createCopy();
        Kest::applyStackBlur (flat, 5);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 9; ++x)
                ASSERT_EQ (argbAt (flat, x, y), argbAt (before, x, y)) << x << "," << y;
    }

    juce::Image null;
    Kest::applyStackBlur (null, 10);
    EXPECT_FALSE (null.isValid());
}

TEST (StackBlur, RadiusIsClampedToTwoAndTwoHundredFiftyFour)
{
    auto blurred = [] (int radius)
    {
        juce::Image image (juce::Image::SingleChannel, 600, 1, true);
        image.setPixelAt (300, 0, juce::Colours::white);
        Kest::applyStackBlur (image, radius);
        return image;
    };
    const auto zero = blurred (0), two = blurred (2), huge = blurred (1000), max = blurred (254);
    for (int x = 290; x < 310; ++x)
        EXPECT_EQ (argbAt (zero, x, 0), argbAt (two, x, 0)) << x;
    for (int x = 0; x < 600; x += 7)
        EXPECT_EQ (argbAt (huge, x, 0), argbAt (max, x, 0)) << x;
}

TEST (ImageEffects, ColourEffectsOnKnownPixels)
{
    struct Case
    {
        const char* name;
        std::function<void (juce::Image&)> effect;
        juce::uint32 in, out;
    };
    const Case cases[] = {
        { "contrast 0 changes nothing", [] (juce::Image& i) { Kest::applyContrast (i, 0); }, 0xff406080, 0xff406080 },
        { "contrast spreads from middle grey", [] (juce::Image& i) { Kest::applyContrast (i, 100); }, 0xff60a080, 0xff02ff82 },
        { "contrast -100 is flat grey", [] (juce::Image& i) { Kest::applyContrast (i, -100); }, 0xff20e040, 0xff808080 },
        { "brightness adds its share of full scale", [] (juce::Image& i) { Kest::applyBrightnessContrast (i, 10, 0); }, 0xff102030, 0xff2a3a4a },
        { "brightness-contrast combined", [] (juce::Image& i) { Kest::applyBrightnessContrast (i, 0, 50); }, 0xff9f6080, 0xffbf4181 },
        { "grey scale by luma", [] (juce::Image& i) { Kest::applyGreyScale (i); }, 0xffff0000, 0xff4c4c4c },
        { "multiply with white keeps the colour", [] (juce::Image& i) { Kest::applyBlend (i, Kest::BlendMode::multiply, juce::Colours::white); }, 0xff8040c0, 0xff8040c0 },
        { "multiply with a colour", [] (juce::Image& i) { Kest::applyBlend (i, Kest::BlendMode::multiply, juce::Colour (0xff808080)); }, 0xffff8040, 0xff804020 },
        { "multiply at half strength", [] (juce::Image& i) { Kest::applyBlend (i, Kest::BlendMode::multiply, juce::Colour (0x80000000)); }, 0xffff8040, 0xff804020 },
        { "alpha is kept", [] (juce::Image& i) { Kest::applyGreyScale (i); }, 0x80ff0000, 0x804c4c4c },
    };
    for (const auto& c : cases)
        for (auto format : { juce::Image::ARGB, juce::Image::RGB })
        {
            if (format == juce::Image::RGB && juce::Colour (c.in).getAlpha() != 255)
                continue;
            auto image = filledImage (format, 3, 2, juce::Colour (c.in));
            c.effect (image);
            EXPECT_TRUE (near (image.getPixelAt (2, 1), juce::Colour (c.out), 3))
                << c.name << (format == juce::Image::RGB ? " (RGB)" : " (ARGB)") << ": got " << std::hex
                << argbAt (image, 2, 1);
        }

    juce::Image transparent (juce::Image::ARGB, 2, 2, true);
    Kest::applyContrast (transparent, 50);
    EXPECT_EQ (argbAt (transparent, 0, 0), 0u) << "transparent pixels stay transparent";
}
