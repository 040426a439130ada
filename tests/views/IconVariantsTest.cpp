// The six images the icon loader makes from the demo's PNG, WebP and SVG icons, and what it makes
// of icon files that are missing, broken, refused or too large.
#include "tests/views/IconLoaderTestSupport.h"

#include "tests/support/ImageCompare.h"
#include "views/Palette.h"

namespace Kest::Test
{
namespace
{
/** Sums of the premultiplied channels over the whole image. */
struct Totals
{
    // Each sum runs over every pixel: a adds the 0 to 255 alpha, and r, g and b add the channel
    // times the 0 to 1 alpha. So 255 * r / a is the coverage-weighted mean red.
    double a = 0, r = 0, g = 0, b = 0;
};

// getPixelColour gives straight (unpremultiplied) colour, so the float alpha multiplies it back.
// For example, a pixel of red 200 at alpha 128 adds 128 to a and about 100.4 to r.
Totals totals (const juce::Image& image)
{
    Totals t;
    const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < bitmap.height; ++y)
        for (int x = 0; x < bitmap.width; ++x)
        {
            const auto c = bitmap.getPixelColour (x, y);
            const auto alpha = c.getFloatAlpha();
            t.a += c.getAlpha();
            t.r += c.getRed() * alpha;
            t.g += c.getGreen() * alpha;
            t.b += c.getBlue() * alpha;
        }
    return t;
}

// Averages the three premultiplied sums over every pixel of the area, transparent ones included.
// An opaque white image gives 255 and a fully transparent one gives 0.
double brightness (const juce::Image& image)
{
    const auto t = totals (image);
    return (t.r + t.g + t.b) / (3.0 * image.getWidth() * image.getHeight());
}

// This is a relative tolerance. An expected 1000 with share 0.05 accepts 950 to 1050, and an
// expected 0 accepts only 0.
bool closeTo (double value, double expected, double share)
{
    return std::abs (value - expected) <= std::abs (expected) * share;
}

// name labels the test instance. extension picks the first catalogue product whose logo URL ends
// with it.
struct Format
{
    const char* name;
    const char* extension;
};

// Lets gtest print a parameter as its name rather than as raw bytes.
void PrintTo (const Format& f, std::ostream* os) { *os << f.name; }

class IconVariants : public DemoCatalogueFixture, public ::testing::WithParamInterface<Format>
{
};

TEST_P (IconVariants, SixImagesFromTheDemoIcon)
{
    const int id = productWithIcon (GetParam().extension);
    // The served icon goes into the cache, stamped current, before the loader is made. The wait
    // below then needs exactly one notice for the product.
    cacheIcon (id);
    auto& loader = makeLoader();
    IconRecorder told (loader);
    loader.loadIconAsync (id);
    ASSERT_TRUE (pumpUntil ([&] { return told.count (id) == 1; }));

    const auto& icons = manager->getProduct (id).icons;
    for (const auto& image : icons)
        ASSERT_TRUE (image.isValid());

    const auto& plain = icons[GUI_IconLoader::plain];
    const auto& hover = icons[GUI_IconLoader::hover];
    const auto& grey = icons[GUI_IconLoader::grey];
    const auto& greyHover = icons[GUI_IconLoader::greyHover];
    // The four pictures are 216 square. The shadows are 336, which is 216 plus 120, or 60 on each
    // side.
    const juce::Rectangle<int> iconArea (216, 216), shadowArea (336, 336);
    EXPECT_EQ (plain.getBounds(), iconArea);
    EXPECT_EQ (hover.getBounds(), iconArea);
    EXPECT_EQ (grey.getBounds(), iconArea);
    EXPECT_EQ (greyHover.getBounds(), iconArea);
    EXPECT_EQ (icons[GUI_IconLoader::plainShadow].getBounds(), shadowArea) << "120 pixels wider and higher";
    EXPECT_EQ (icons[GUI_IconLoader::greyShadow].getBounds(), shadowArea);

    // Samples the centre of each 8 x 8 cell, 27 x 27 = 729 points from 4 to 212. Only points where
    // the plain picture is fully opaque are checked, so blended edges never enter the per-pixel
    // rules.
    int opaque = 0, spread = 0;
    for (int y = 4; y < 216; y += 8)
        for (int x = 4; x < 216; x += 8)
        {
            const auto p = plain.getPixelAt (x, y);
            if (p.getAlpha() != 255)
                continue;
            ++opaque;
            const auto h = hover.getPixelAt (x, y);
            const auto g = grey.getPixelAt (x, y);
            SCOPED_TRACE (testing::Message() << "at " << x << "," << y);

            // Hover: the same picture with its colours spread away from the middle grey.
            EXPECT_EQ (h.getAlpha(), 255);
            // Each channel must end at least as far from 127.5 as it began, less one for rounding.
            // A red of 200 (72.5 away) allows a hover red of 199 or more, or 56 or less.
            const std::pair<int, int> channels[] = { { p.getRed(), h.getRed() }, { p.getGreen(), h.getGreen() }, { p.getBlue(), h.getBlue() } };
            for (auto [before, after] : channels)
                EXPECT_GE (std::abs (after - 127.5) + 1, std::abs (before - 127.5));
            // Counts the samples hover changed at all; more than half must differ.
            spread += h != p;

            // Grey: the luma of the picture tinted with the text colour, at two thirds of its alpha.
            EXPECT_NEAR (g.getAlpha(), 168, 1);
            // The luma weights the channels 0.299, 0.587 and 0.114. A white sample (luma 255)
            // should come out as the text colour itself, within 4 levels per channel.
            const auto luma = 0.299 * p.getRed() + 0.587 * p.getGreen() + 0.114 * p.getBlue();
            EXPECT_NEAR (g.getRed(), luma * Palette::text.getRed() / 255.0, 4);
            EXPECT_NEAR (g.getGreen(), luma * Palette::text.getGreen() / 255.0, 4);
            EXPECT_NEAR (g.getBlue(), luma * Palette::text.getBlue() / 255.0, 4);
            // Grey and greyHover differ only in colour, so their alpha must match. The brightness
            // check after the loop compares them as whole images.
            EXPECT_EQ (greyHover.getPixelAt (x, y).getAlpha(), g.getAlpha());
        }
    // At least 200 of the 729 samples must be opaque, so the checks above cover enough of the
    // picture.
    EXPECT_GT (opaque, 200);
    EXPECT_GT (spread, opaque / 2);
    EXPECT_GT (brightness (greyHover), brightness (grey)) << "brightened";

    // Shadows: blurred, enlarged copies that keep the picture's colours and coverage.
    const std::pair<GUI_IconLoader::Variant, GUI_IconLoader::Variant> shadows[] = {
        { GUI_IconLoader::plain, GUI_IconLoader::plainShadow }, { GUI_IconLoader::grey, GUI_IconLoader::greyShadow }
    };
    // Compares each shadow with its source: total coverage within 5 % and the coverage-weighted
    // mean colour within 3 levels. The blur may spread the picture but not change its overall
    // colour.
    for (auto [picture, shadow] : shadows)
    {
        SCOPED_TRACE (testing::Message() << "shadow " << (int) shadow);
        const auto& image = icons[shadow];
        EXPECT_EQ (image.getFormat(), juce::Image::ARGB);
        // The blur's rounding loses a little of the coverage; the mean colour stays.
        const auto from = totals (icons[picture]), to = totals (image);
        EXPECT_TRUE (closeTo (to.a, from.a, 0.05)) << to.a << " vs " << from.a;
        EXPECT_NEAR (255 * to.r / to.a, 255 * from.r / from.a, 3);
        EXPECT_NEAR (255 * to.g / to.a, 255 * from.g / from.a, 3);
        EXPECT_NEAR (255 * to.b / to.a, 255 * from.b / from.a, 3);
        // A 336 canvas leaves 60 pixels around a centred 216 picture, so x 20 lies outside the
        // picture and is coloured only if the blur spreads that far.
        EXPECT_GT (image.getPixelAt (20, 168).getAlpha(), 0) << "spread past the picture";
        EXPECT_LT (image.getPixelAt (0, 0).getAlpha(), 8);
        // The shadow's centre may be no more opaque than the picture's centre. The + 1 allows for
        // rounding.
        EXPECT_LT (image.getPixelAt (168, 168).getAlpha(), icons[picture].getPixelAt (108, 108).getAlpha() + 1);
    }
}

// Names each instance after Format::name, as in Formats/IconVariants.SixImagesFromTheDemoIcon/Svg.
INSTANTIATE_TEST_SUITE_P (Formats, IconVariants,
                          ::testing::Values (Format { "Png", ".png" }, Format { "WebP", ".webp" }, Format { "Svg", ".svg" }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
juce::MemoryBlock encode (juce::ImageFileFormat&& format, int width, int height)
{
    // Fills the whole picture with one opaque colour, so the IconFiles cases can check a loaded
    // middle pixel against 0x30, 0x80 and 0xc0. The format is taken by rvalue so a temporary like
    // juce::PNGImageFormat() can be passed.
    juce::Image picture (juce::Image::ARGB, width, height, true);
    picture.clear (picture.getBounds(), juce::Colour (0xff3080c0));
    juce::MemoryOutputStream out;
    format.writeImageToStream (picture, out);
    return out.getMemoryBlock();
}

// One cache situation: a logo URL, the bytes to put where that URL's cache name points, and the
// plain image's expected bounds.
struct FileCase
{
    const char* name;
    const char* logoUrl;
    std::function<juce::MemoryBlock()> bytes; // empty: no file in the cache
    juce::Rectangle<int> icon;                // empty: no images at all
};

void PrintTo (const FileCase& c, std::ostream* os) { *os << c.name; }

// Same colour as encode's pictures, with a 10 x 10 viewBox the loader must not keep as the size.
const juce::String tinySvg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\"><rect width=\"10\" height=\"10\" fill=\"#3080c0\"/></svg>";

// The sizes keep proportion under a cap of 256 on the longer side. 1000 x 500 gives 256 x 128, 300
// x 1200 gives 64 x 256, and 4096 x 2 gives 256 x 1. A declared width of 4097 gives no images, and
// the SVG comes out at 216 whatever its viewBox.
const FileCase fileCases[] = {
    { "MissingFile", "/images/1_missing_1700000000.png", {}, {} },
    { "Undecodable", "/images/1_broken_1700000000.png", [] { return juce::MemoryBlock ("not a picture", 13); }, {} },
    { "NameWithoutUnderscore", "/images/plain.png", {}, {} },
    { "NameLeavingTheCache", "/images/1_._17.", {}, {} },
    { "DeclaresMoreThanTheLimit", "/images/1_huge_1700000000.png", [] { return encode (juce::PNGImageFormat(), 4097, 4); }, {} },
    { "SmallStaysAsItIs", "/images/1_small_1700000000.png", [] { return encode (juce::PNGImageFormat(), 40, 30); }, { 40, 30 } },
    { "WideIsScaledDown", "/images/1_wide_1700000000.png", [] { return encode (juce::PNGImageFormat(), 1000, 500); }, { 256, 128 } },
    { "TallJpegIsScaledDown", "/images/1_tall_1700000000.jpg", [] { return encode (juce::JPEGImageFormat(), 300, 1200); }, { 64, 256 } },
    { "AtTheLimitIsScaledDown", "/images/1_limit_1700000000.png", [] { return encode (juce::PNGImageFormat(), 4096, 2); }, { 256, 1 } },
    { "SvgIsDrawnAt216", "/images/tiny_1700000000.svg", [] { return juce::MemoryBlock (tinySvg.toRawUTF8(), tinySvg.getNumBytesAsUTF8()); }, { 216, 216 } },
};

class IconFiles : public DemoCatalogueFixture, public ::testing::WithParamInterface<FileCase>
{
};

TEST_P (IconFiles, GiveCappedImagesOrNone)
{
    const auto& c = GetParam();
    // Reuses the catalogue's first product with its logo URL swapped, so every case goes through
    // the same record.
    const int id = manager->getProductIds().front();
    auto& record = manager->getProduct (id);
    record.logoUrl = c.logoUrl;

    if (c.bytes)
    {
        // Writes the bytes at the file name getIconCacheName gives for the case's URL. Cases
        // without bytes leave that spot empty.
        const auto file = Metadata::getImageCacheFolder().getChildFile (Metadata::getIconCacheName (c.logoUrl).fileName);
        file.getParentDirectory().createDirectory();
        const auto bytes = c.bytes();
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    }

    auto& loader = makeLoader();
    IconRecorder told (loader);
    loader.loadIconAsync (id);
    ASSERT_TRUE (pumpUntil ([&] { return told.count (id) == 1; }));
    EXPECT_TRUE (record.iconsReady) << "an empty result counts as loaded";

    // An empty expected rectangle means every variant must be invalid. iconsReady is still
    // expected to be set.
    if (c.icon.isEmpty())
    {
        for (const auto& image : record.icons)
            EXPECT_FALSE (image.isValid());
        return;
    }

    EXPECT_EQ (record.icons[GUI_IconLoader::plain].getBounds(), c.icon);
    EXPECT_EQ (record.icons[GUI_IconLoader::grey].getBounds(), c.icon);
    // The shadow is the icon grown by 60 on each side and moved to the origin, so 40 x 30 gives a
    // 160 x 150 shadow.
    EXPECT_EQ (record.icons[GUI_IconLoader::plainShadow].getBounds(), c.icon.expanded (60).withPosition (0, 0));
    // The tolerance of 6 leaves room for JPEG loss and scaling.
    const auto middle = record.icons[GUI_IconLoader::plain].getPixelAt (c.icon.getWidth() / 2, c.icon.getHeight() / 2);
    EXPECT_NEAR (middle.getRed(), 0x30, 6) << "the picture's own colour";
    EXPECT_NEAR (middle.getGreen(), 0x80, 6);
    EXPECT_NEAR (middle.getBlue(), 0xc0, 6);
}

INSTANTIATE_TEST_SUITE_P (Cases, IconFiles, ::testing::ValuesIn (fileCases), [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST (IconVariantSteps, AStopRequestLeavesTheRestUnmade)
{
    juce::Image icon (juce::Image::ARGB, 20, 20, true);
    icon.clear (icon.getBounds(), juce::Colours::orange);

    int asked = 0;
    // The stop check returns false on its first call and true from its second. The expectations
    // below therefore fix where the checks fall: three variants made, three not.
    const auto images = GUI_IconLoader::makeVariants (icon, [&] { return ++asked >= 2; });
    EXPECT_TRUE (images[GUI_IconLoader::plain].isValid());
    EXPECT_TRUE (images[GUI_IconLoader::hover].isValid());
    EXPECT_TRUE (images[GUI_IconLoader::grey].isValid());
    EXPECT_FALSE (images[GUI_IconLoader::greyHover].isValid());
    EXPECT_FALSE (images[GUI_IconLoader::plainShadow].isValid());
    EXPECT_FALSE (images[GUI_IconLoader::greyShadow].isValid());

    // A default, invalid picture gives six invalid images.
    for (const auto& image : GUI_IconLoader::makeVariants ({}))
        EXPECT_FALSE (image.isValid());
}
} // namespace
} // namespace Kest::Test

namespace Kest::Test
{
namespace
{
/** A picture of `side` x `side` with a coloured disc on transparency, `tint` varying its colour. */
juce::Image discPicture (int side, juce::uint32 tint)
{
    // For 216 the disc is inset by 27, and the white bar is (54, 108, 108 x 21). The bar makes the
    // picture more than a plain disc, so the blur has edges to work on.
    juce::Image picture (juce::Image::ARGB, side, side, true);
    juce::Graphics g (picture);
    g.setColour (juce::Colour (tint));
    g.fillEllipse (picture.getBounds().toFloat().reduced (side / 8.0f));
    g.setColour (juce::Colours::white);
    g.fillRect (side / 4, side / 2, side / 2, side / 10);
    return picture;
}

/** The shadow drawn as a card at rest draws it: fitted into its box at half opacity. */
juce::Image drawnAsOnACard (const juce::Image& shadow)
{
    // Fits the shadow centred into a 125 x 125 box at half opacity with high-quality resampling.
    // Two shadows that differ in pixels should then also differ as drawn.
    juce::Image canvas (juce::Image::ARGB, 137, 137, true);
    juce::Graphics g (canvas);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.setOpacity (0.5f);
    g.drawImage (shadow, { 6.0f, 18.5f, 125.0f, 125.0f }, juce::RectanglePlacement::centred, false);
    return canvas;
}
} // namespace

TEST (IconShadows, PicturesOfOneSizeAndPixelsShareOneShadowThatLooksAsItsOwnWould)
{
    // Other tests may already hold shared shadows, so counts are checked relative to this.
    const int before = GUI_IconLoader::getNumSharedShadows();
    {
        // Two products whose pictures are the same, decoded each on its own.
        const auto first = GUI_IconLoader::makeVariants (discPicture (216, 0xff3080c0));
        const auto second = GUI_IconLoader::makeVariants (discPicture (216, 0xff3080c0));
        // The two pictures are decoded separately, so their plain images must not share pixel
        // memory.
        ASSERT_NE (first[GUI_IconLoader::plain].getPixelData(), second[GUI_IconLoader::plain].getPixelData());
        for (const auto shadow : { GUI_IconLoader::plainShadow, GUI_IconLoader::greyShadow })
        {
            SCOPED_TRACE ((int) shadow);
            // The same pixel-data pointer means both products hold one shared image.
            EXPECT_EQ (first[(size_t) shadow].getPixelData(), second[(size_t) shadow].getPixelData()) << "one image for both";

            // The same pixels as a shadow made for the product alone, and so the same card.
            const auto own = GUI_IconLoader::makeShadow (second[shadow == GUI_IconLoader::plainShadow ? GUI_IconLoader::plain : GUI_IconLoader::grey]);
            EXPECT_TRUE (samePixels (second[(size_t) shadow], own));
            EXPECT_TRUE (samePixels (drawnAsOnACard (second[(size_t) shadow]), drawnAsOnACard (own)));
        }
        // Two: the shared plain shadow and the shared grey shadow.
        EXPECT_EQ (GUI_IconLoader::getNumSharedShadows(), before + 2);

        // Other pixels, or the same drawing at another size, make shadows of their own.
        const auto otherColour = GUI_IconLoader::makeVariants (discPicture (216, 0xffc08030));
        const auto otherSize = GUI_IconLoader::makeVariants (discPicture (200, 0xff3080c0));
        for (const auto& other : { otherColour, otherSize })
            EXPECT_NE (other[GUI_IconLoader::plainShadow].getPixelData(), first[GUI_IconLoader::plainShadow].getPixelData());
        // The other colour and the other size each add a plain and a grey shadow of their own,
        // giving 2 + 4 = 6.
        EXPECT_EQ (GUI_IconLoader::getNumSharedShadows(), before + 6);
    }

    // Once no product holds them, they go.
    GUI_IconLoader::letGoOfUnheldShadows();
    EXPECT_EQ (GUI_IconLoader::getNumSharedShadows(), before);
}
} // namespace Kest::Test
