/*
 * Tests the pixel effects: the stack blur on ARGB, RGB and single-channel images, contrast,
 * brightness, grey scale, multiply blends and bilinear resizing. It also tests the blurred rounded
 * rectangle, which must match, pixel for pixel, filling the shape at full size and blurring it,
 * both when expanded and when drawn with drawAt. Most checks build small images of known pixels
 * and compare them with exact values or with a reference built the plain way.
 */
#include "tests/widgets/WidgetTestSupport.h"

#include "modules/widgets/ImageEffects.h"

using namespace Kest::Test;

namespace
{
// An ARGB image stores this colour premultiplied, so expected pixels are built through this helper
// rather than written as literals.
juce::Image filledImage (juce::Image::PixelFormat format, int w, int h, juce::Colour colour)
{
    juce::Image image (format, w, h, true);
    image.clear (image.getBounds(), colour);
    return image;
}

// The largest sum here is 21 x 21 x 255, well inside an int.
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
        // One opaque pixel carries 255 units of alpha, which the blur should only spread out.
        image.setPixelAt (10, 10, juce::Colours::white);
        Kest::applyStackBlur (image, 3);

        const int centre = image.getPixelAt (10, 10).getAlpha();
        EXPECT_GT (centre, 0);
        EXPECT_LT (centre, 255);
        // Alpha is equal at the same distance on each side and never rises moving away from the
        // centre, out to the radius of 3.
        for (int d = 1; d <= 3; ++d)
        {
            EXPECT_EQ (image.getPixelAt (10 - d, 10).getAlpha(), image.getPixelAt (10 + d, 10).getAlpha()) << d;
            EXPECT_EQ (image.getPixelAt (10, 10 - d).getAlpha(), image.getPixelAt (10, 10 + d).getAlpha()) << d;
            EXPECT_LE (image.getPixelAt (10 + d, 10).getAlpha(), image.getPixelAt (10 + d - 1, 10).getAlpha()) << "falls off";
        }
        EXPECT_EQ (image.getPixelAt (10 + 4, 10).getAlpha(), 0) << "nothing beyond the radius";
        // The lower bound leaves room for alpha lost to integer rounding; the upper bound forbids
        // gaining any.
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
        // Blurring equal values averages equal values, so every pixel must come back unchanged,
        // edges included, even though the radius of 5 exceeds the image's height of 7.
        Kest::applyStackBlur (flat, 5);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 9; ++x)
                ASSERT_EQ (argbAt (flat, x, y), argbAt (before, x, y)) << x << "," << y;
    }

    // A null image must be accepted and left invalid.
    juce::Image null;
    Kest::applyStackBlur (null, 10);
    EXPECT_FALSE (null.isValid());
}

TEST (StackBlur, RadiusIsClampedToTwoAndTwoHundredFiftyFour)
{
    auto blurred = [] (int radius)
    {
        // The row is 600 wide so that a radius of 254 around x 300 stays inside it, reaching from
        // 46 to 554.
        juce::Image image (juce::Image::SingleChannel, 600, 1, true);
        image.setPixelAt (300, 0, juce::Colours::white);
        Kest::applyStackBlur (image, radius);
        return image;
    };
    // Radius 0 must act as 2 and 1000 as 254; the wide pair is sampled at every 7th pixel to keep
    // the loop short.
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
    // Worked numbers: brightness 10 adds 26 (0x1a, a tenth of 255) to each channel. Multiplying by
    // the 0x80 grey halves each channel, 0xff to 0x80 and 0x80 to 0x40, and black at half alpha
    // halves them the same way. Red's luma, 0.299 x 255, is 76 (0x4c).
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
            // RGB images hold no alpha, so cases with a translucent input run on ARGB only.
            if (format == juce::Image::RGB && juce::Colour (c.in).getAlpha() != 255)
                continue;
            auto image = filledImage (format, 3, 2, juce::Colour (c.in));
            c.effect (image);
            // The tolerance of 3 leaves room for rounding in the effects and in premultiplication.
            EXPECT_TRUE (near (image.getPixelAt (2, 1), juce::Colour (c.out), 3))
                << c.name << (format == juce::Image::RGB ? " (RGB)" : " (ARGB)") << ": got " << std::hex
                << argbAt (image, 2, 1);
        }

    // Contrast must not pull a fully transparent pixel towards grey: it stays zero.
    juce::Image transparent (juce::Image::ARGB, 2, 2, true);
    Kest::applyContrast (transparent, 50);
    EXPECT_EQ (argbAt (transparent, 0, 0), 0u) << "transparent pixels stay transparent";
}

TEST (BlurredRoundedRectangle, HasTheVeryPixelsOfBlurringItAtFullSize)
{
    struct Case
    {
        const char* name;
        int width, height;
        juce::Rectangle<int> rectangle;
        float corner;
        int radius;
    };
    // The cases cover shapes cut by each image edge, shapes beyond every edge or off the image, a
    // corner larger than half a side, and radius 0, which the blur takes as 2.
    const Case cases[] = {
        { "a panel's shadow", 560, 420, { 60, 70, 440, 300 }, 6.0f, 30 },
        { "wide and low", 900, 140, { 40, 40, 820, 60 }, 6.0f, 20 },
        { "too small to repeat anything", 90, 90, { 30, 30, 30, 30 }, 6.0f, 30 },
        { "a corner larger than half the side", 300, 200, { 40, 40, 220, 50 }, 40.0f, 12 },
        { "cut by the left and top edges", 400, 300, { -200, -100, 500, 300 }, 6.0f, 30 },
        { "beyond every edge", 300, 200, { -50, -50, 400, 300 }, 6.0f, 30 },
        { "cut by the right and bottom edges", 400, 300, { 100, 80, 600, 400 }, 8.0f, 16 },
        { "off the image", 200, 100, { 300, 20, 100, 40 }, 6.0f, 10 },
        { "square corners, smallest radius", 200, 150, { 20, 20, 160, 110 }, 0.0f, 0 },
    };
    for (const auto& c : cases)
    {
        // The reference is the shape filled in white on a cleared single-channel image, then
        // blurred at full size.
        juce::Image expected (juce::Image::SingleChannel, c.width, c.height, true);
        {
            juce::Graphics g (expected);
            g.setColour (juce::Colours::white);
            g.fillRoundedRectangle (c.rectangle.toFloat(), c.corner);
        }
        Kest::applyStackBlur (expected, c.radius);

        // expanded() gives the full-size picture, so the two can be compared pixel by pixel.
        const auto made = Kest::blurRoundedRectangle (c.width, c.height, c.rectangle, c.corner, c.radius).expanded();
        ASSERT_EQ (made.getBounds(), expected.getBounds()) << c.name;
        ASSERT_EQ (made.getFormat(), juce::Image::SingleChannel) << c.name;
        int differing = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                differing += made.getPixelAt (x, y).getAlpha() != expected.getPixelAt (x, y).getAlpha() ? 1 : 0;
        EXPECT_EQ (differing, 0) << c.name;
    }
    // A request with no width gives an invalid image.
    EXPECT_FALSE (Kest::blurRoundedRectangle (0, 10, { 0, 0, 5, 5 }, 2.0f, 5).image.isValid());
}

TEST (ResizeBilinear, MatchesPixelCentresAndMixesBetweenThem)
{
    // Two columns, black and white: enlarged four times across, the outer quarter-pixels repeat
    // the edge and the ones between ramp evenly.
    juce::Image pair (juce::Image::RGB, 2, 1, true);
    // Column 0 stays black and column 1 is white.
    pair.setPixelAt (1, 0, juce::Colours::white);
    juce::Image wide (juce::Image::RGB, 8, 2, false);
    Kest::resizeBilinear (pair, wide);
    ASSERT_EQ (wide.getBounds(), juce::Rectangle<int> (0, 0, 8, 2));
    // These are halves of the expected red, doubled and capped at 255 below. They fit sampling
    // source position (x + 0.5) / 4 - 0.5: x = 2 gives 0.125, and 0.125 x 255 is about 32; x = 4
    // gives 0.625, about 160. Positions outside 0 to 1 take the edge pixel.
    const int expected[] = { 0, 0, 16, 48, 80, 112, 128, 128 };
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 2; ++y)
            EXPECT_NEAR (wide.getPixelAt (x, y).getRed(), juce::jmin (255, expected[x] * 2), 1) << x;

    // A flat picture stays flat in every format, premultiplied alpha included.
    for (auto format : { juce::Image::ARGB, juce::Image::RGB, juce::Image::SingleChannel })
    {
        // The image is not cleared, so every pixel must be written by the resize.
        juce::Image flat (format, 11, 7, false);
        Kest::resizeBilinear (filledImage (format, 5, 3, juce::Colour (0x80336699)), flat);
        // The expected pixel passes through the same format, so premultiplied or dropped alpha
        // compares like for like; mixing equal values must give them back exactly.
        const auto original = filledImage (format, 1, 1, juce::Colour (0x80336699)).getPixelAt (0, 0);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 11; ++x)
                ASSERT_EQ (flat.getPixelAt (x, y).getARGB(), original.getARGB()) << x << "," << y;
    }
}

TEST (BlurredRoundedRectangle, IsDrawnAsItsFullPictureWouldBe)
{
    // A panel's shadow in a translucent colour, drawn over a picture with something in it, at
    // the origin and shifted: piece by piece it lands exactly as the full image would.
    auto shadow = Kest::blurRoundedRectangle (500, 380, { 60, 70, 380, 240 }, 6.0f, 30);
    // Both must be positive, so that drawAt below draws the shadow in pieces rather than as one
    // image.
    ASSERT_GT (shadow.extraColumns, 0);
    ASSERT_GT (shadow.extraRows, 0);
    // This turns the blurred mask into a translucent colour, so the comparison also covers
    // blending over what lies below.
    shadow.image = Kest::fillThroughMask (shadow.image, juce::Colour (0xc0102030));
    const auto full = shadow.expanded();
    ASSERT_EQ (full.getBounds(), juce::Rectangle<int> (0, 0, 500, 380));

    // The shifted origin puts part of the shadow off the canvas's left edge.
    for (const auto origin : { juce::Point<int> (0, 0), juce::Point<int> (-40, 25) })
    {
        auto canvas = [] {
            auto image = filledImage (juce::Image::ARGB, 520, 400, juce::Colour (0xff446688));
            juce::Graphics g (image);
            g.setColour (juce::Colours::white);
            // A white ellipse on a coloured ground gives the blend varied pixels beneath it.
            g.fillEllipse (100.0f, 50.0f, 300.0f, 200.0f);
            return image;
        };
        auto pieces = canvas(), whole = canvas();
        {
            juce::Graphics g (pieces);
            shadow.drawAt (g, origin.x, origin.y);
        }
        {
            juce::Graphics g (whole);
            g.drawImageAt (full, origin.x, origin.y);
        }
        int differing = 0;
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 520; ++x)
                differing += argbAt (pieces, x, y) != argbAt (whole, x, y) ? 1 : 0;
        // Drawing in pieces must give exactly what drawing the expanded image gives.
        EXPECT_EQ (differing, 0) << origin.toString();
    }
}
