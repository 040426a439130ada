#include "tests/widgets/WidgetTestSupport.h"

#include "modules/widgets/ImageLoading.h"
#include "tests/support/ChildTest.h"
#include "modules/platform/TextInput.h"
#include "tests/support/ScratchFolder.h"

#include <webp/encode.h>

#include <malloc.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <tuple>
#include <vector>

using namespace Kest::Test;

namespace
{
/** A 4 x 3 picture with a distinct colour per pixel; the last column half transparent. */
juce::Image testPicture (bool withAlpha)
{
    juce::Image image (juce::Image::ARGB, 4, 3, true);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) (x * 60), (juce::uint8) (y * 100), (juce::uint8) (200 - x * 40),
                                                  (juce::uint8) (withAlpha && x == 3 ? 128 : 255)));
    return image;
}

juce::MemoryBlock encodeLosslessWebP (const juce::Image& picture)
{
    std::vector<uint8_t> bgra;
    for (int y = 0; y < picture.getHeight(); ++y)
        for (int x = 0; x < picture.getWidth(); ++x)
        {
            const auto c = picture.getPixelAt (x, y);
            bgra.insert (bgra.end(), { c.getBlue(), c.getGreen(), c.getRed(), c.getAlpha() });
        }
    uint8_t* output = nullptr;
    const size_t size = WebPEncodeLosslessBGRA (bgra.data(), picture.getWidth(), picture.getHeight(), picture.getWidth() * 4, &output);
    juce::MemoryBlock block (output, size);
    WebPFree (output);
    return block;
}

juce::MemoryBlock encodePng (const juce::Image& picture)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (picture, out);
    return out.getMemoryBlock();
}

void expectSamePixels (const juce::Image& decoded, const juce::Image& expected, int tolerance, const char* what)
{
    ASSERT_TRUE (decoded.isValid()) << what;
    ASSERT_EQ (decoded.getBounds(), expected.getBounds()) << what;
    for (int y = 0; y < expected.getHeight(); ++y)
        for (int x = 0; x < expected.getWidth(); ++x)
            EXPECT_TRUE (near (decoded.getPixelAt (x, y), expected.getPixelAt (x, y), tolerance))
                << what << " at " << x << "," << y << ": " << std::hex << argbAt (decoded, x, y) << " vs " << argbAt (expected, x, y);
}
} // namespace

TEST (ImageLoading, DecodesWebPWithAndWithoutAlpha)
{
    for (bool alpha : { false, true })
    {
        const auto picture = testPicture (alpha);
        const auto webp = encodeLosslessWebP (picture);
        ASSERT_GT (webp.getSize(), 0u);
        EXPECT_TRUE (Kest::isWebP (webp.getData(), webp.getSize()));

        const auto decoded = Kest::loadImage (webp);
        EXPECT_EQ (decoded.getFormat(), alpha ? juce::Image::ARGB : juce::Image::RGB);
        expectSamePixels (decoded, picture, alpha ? 2 : 0, alpha ? "webp with alpha" : "opaque webp");
    }
}

TEST (ImageLoading, FallsBackToTheFrameworksFormatsAndRejectsTheRest)
{
    const auto picture = testPicture (true);
    expectSamePixels (Kest::loadImage (encodePng (picture)), picture, 3, "png");

    const char garbage[] = "RIFF\x10\0\0\0WEBPVP8 not really";
    EXPECT_FALSE (Kest::loadImage (garbage, sizeof (garbage)).isValid());
    EXPECT_FALSE (Kest::decodeWebP (garbage, sizeof (garbage)).isValid());
    EXPECT_FALSE (Kest::loadImage (nullptr, 0).isValid());

    auto webp = encodeLosslessWebP (picture);
    webp.setSize (webp.getSize() / 2); // cut short
    EXPECT_FALSE (Kest::loadImage (webp).isValid());
}

// A damaged PNG (here: a changed byte in its image data, which fails the block's checksum) makes
// libpng call the framework's error handler, which returns into a finished stack frame.
TEST (ImageLoading, DamagedPngIsNoPicture)
{
    const auto picture = testPicture (true);
    const auto png = encodePng (picture);
    const auto* bytes = static_cast<const char*> (png.getData());
    const auto data = std::search (bytes, bytes + png.getSize(), "IDAT", "IDAT" + 4);
    ASSERT_NE (data, bytes + png.getSize());

    for (const int offset : { 4, 6, 8 })
    {
        auto damaged = png;
        static_cast<char*> (damaged.getData())[(data - bytes) + offset] ^= 0x55;
        EXPECT_FALSE (Kest::loadImage (damaged).isValid()) << "byte " << offset << " of the image data";
    }
    auto cut = png;
    cut.setSize ((size_t) (data - bytes) + 6);
    EXPECT_FALSE (Kest::loadImage (cut).isValid()) << "cut short";

    expectSamePixels (Kest::loadImage (png), picture, 3, "the undamaged picture still decodes");
}

// libjpeg's error handler in the framework's loader returns, and libjpeg goes on with what it
// could not read: a JPEG with a second header inside a Huffman table ends the process reading its
// header.
TEST (ImageLoading, DamagedJpegIsNoPicture)
{
    const auto picture = testPicture (false);
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat format;
    format.setQuality (1.0f);
    ASSERT_TRUE (format.writeImageToStream (picture, out));
    const auto jpeg = out.getMemoryBlock();
    expectSamePixels (Kest::loadImage (jpeg), juce::ImageFileFormat::loadFrom (jpeg.getData(), jpeg.getSize()), 0,
                      "the undamaged picture decodes as the framework decoded it");

    const auto* bytes = static_cast<const juce::uint8*> (jpeg.getData());
    const auto find = [&] (juce::uint8 marker)
    {
        for (size_t i = 0; i + 1 < jpeg.getSize(); ++i)
            if (bytes[i] == 0xff && bytes[i + 1] == marker)
                return i;
        return jpeg.getSize();
    };
    const auto frame = find (0xc0), scan = find (0xda);
    ASSERT_LT (scan, jpeg.getSize());

    auto cutBeforeScan = jpeg;
    cutBeforeScan.setSize (scan);
    EXPECT_FALSE (Kest::loadImage (cutBeforeScan).isValid()) << "cut short before its picture";
    auto noPrecision = jpeg;
    static_cast<juce::uint8*> (noPrecision.getData())[frame + 4] = 3;
    EXPECT_FALSE (Kest::loadImage (noPrecision).isValid()) << "a sample precision libjpeg refuses";

    const auto regression = juce::File (KEST_SOURCE_DIR).getChildFile ("fuzz/regressions/picture-jpeg-damaged.jpg");
    juce::MemoryBlock found;
    ASSERT_TRUE (regression.loadFileAsData (found));
    EXPECT_FALSE (Kest::loadImage (found).isValid());
}

TEST (ImageLoading, PicturesEmbeddedInAnSvgAreDecodedSafelyAndNothingIsReadFromTheDisk)
{
    const auto picture = testPicture (false);
    const auto png = encodePng (picture);
    const auto* bytes = static_cast<const char*> (png.getData());
    const auto data = std::search (bytes, bytes + png.getSize(), "IDAT", "IDAT" + 4);
    ASSERT_NE (data, bytes + png.getSize());
    auto damaged = png;
    static_cast<char*> (damaged.getData())[(data - bytes) + 6] ^= 0x55;

    ScratchFolder folder;
    const auto onDisk = folder / "secret.png";
    ASSERT_TRUE (onDisk.replaceWithData (png.getData(), png.getSize()));

    auto svgWith = [] (const juce::String& link)
    {
        return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"16\" height=\"16\">"
               "<g><image width=\"16\" height=\"16\" xlink:href=\"" + link + "\"/></g></svg>";
    };
    auto embedded = [] (const juce::MemoryBlock& b) { return "data:image/png;base64," + juce::Base64::toBase64 (b.getData(), b.getSize()); };
    std::function<bool (const juce::Component*)> hasPicture = [&] (const juce::Component* drawable)
    {
        if (drawable == nullptr)
            return false;
        if (auto* image = dynamic_cast<const juce::DrawableImage*> (drawable); image != nullptr && image->getImage().isValid())
            return true;
        for (auto* child : drawable->getChildren())
            if (hasPicture (child))
                return true;
        return false;
    };

    EXPECT_TRUE (hasPicture (Kest::parseSvg (svgWith (embedded (png))).get())) << "a sound embedded picture stays";
    EXPECT_FALSE (hasPicture (Kest::parseSvg (svgWith (embedded (damaged))).get())) << "a damaged one is dropped, not decoded by the framework";
    EXPECT_FALSE (hasPicture (Kest::parseSvg (svgWith (onDisk.getFullPathName())).get())) << "no picture from the local disk";

    // An element may name its link twice, and the reader takes the first: no picture of such an
    // element reaches it.
    struct TwoLinks
    {
        const char* what;
        juce::String first, second;
    };
    const std::vector<TwoLinks> twoLinks {
        { "two damaged pictures", embedded (damaged), embedded (damaged) },
        { "a damaged picture, then a sound one", embedded (damaged), embedded (png) },
        { "a damaged picture, then one on the disk", embedded (damaged), onDisk.getFullPathName() },
        { "a sound picture, then a damaged one", embedded (png), embedded (damaged) },
    };
    for (const auto& c : twoLinks)
    {
        const auto svg = svgWith (c.first).replace ("/></g>", " xlink:href=\"" + c.second + "\"/></g>");
        ASSERT_EQ (juce::parseXML (svg)->getChildElement (0)->getChildElement (0)->getNumAttributes(), 4) << c.what;
        EXPECT_EQ (Kest::parseSvg (svg), nullptr) << c.what << ": the document is refused";
    }

    for (const auto* name : { "picture-svg-damaged-embedded-png.svg", "picture-svg-image-naming-its-link-twice.svg" })
    {
        const auto regression = juce::File (KEST_SOURCE_DIR).getChildFile ("fuzz/regressions").getChildFile (name);
        ASSERT_TRUE (regression.existsAsFile()) << name;
        Kest::parseSvg (regression.loadFileAsString()); // must come back
    }
}

namespace
{
/** A GIF whose screen and single picture are `width` x `height`, with the codes of one pixel. */
juce::MemoryBlock gifOfSize (int width, int height, int frameWidth = 0, int frameHeight = 0)
{
    juce::MemoryOutputStream out;
    const auto side = [&out] (int value) { out.writeShort ((short) value); };
    out.write ("GIF89a", 6);
    side (width);
    side (height);
    out.write ("\x80\x00\x00\xff\xff\xff\x00\x00\x00\x2c\x00\x00\x00\x00", 14);
    side (frameWidth > 0 ? frameWidth : width);
    side (frameHeight > 0 ? frameHeight : height);
    out.write ("\x00\x02\x02\x44\x01\x00\x3b", 7);
    return out.getMemoryBlock();
}
} // namespace

// Every decoder takes pictures up to the longest side any view shows, and refuses a longer one
// before allocating anything for it, whether the bytes come from a file or are embedded in an
// SVG (where a GIF of a few bytes declaring 16000 x 16000 took 24 s and 1.7 GB to decode).
TEST (ImageLoading, PicturesLongerThanTheBoundAreNeverDecodedWhereverTheyComeFrom)
{
    const int longest = Kest::maxImageSide;
    const auto jpeg = [] (int width, int height)
    {
        juce::MemoryOutputStream out;
        juce::JPEGImageFormat().writeImageToStream (juce::Image (juce::Image::RGB, width, height, true), out);
        return out.getMemoryBlock();
    };
    const auto webp = [] (int width, int height) { return encodeLosslessWebP (juce::Image (juce::Image::ARGB, width, height, true)); };
    const auto png = [] (int width, int height) { return encodePng (juce::Image (juce::Image::ARGB, width, height, true)); };
    struct Case
    {
        const char* format;
        std::function<juce::MemoryBlock (int, int)> make;
    };
    const Case cases[] { { "GIF", [] (int width, int height) { return gifOfSize (width, height); } }, { "PNG", png }, { "JPEG", jpeg }, { "WebP", webp } };

    std::function<int (const juce::Component*)> pictures = [&] (const juce::Component* drawable)
    {
        int found = dynamic_cast<const juce::DrawableImage*> (drawable) != nullptr ? 1 : 0;
        for (auto* child : drawable->getChildren())
            found += pictures (child);
        return found;
    };

    ScratchFolder folder;
    const auto svgFile = folder / "picture.svg";
    for (const auto& c : cases)
    {
        for (const auto& [width, height, decoded] : { std::tuple { longest, 1, true }, { 1, longest, true },
                                                      { longest + 1, 1, false }, { 1, longest + 1, false } })
        {
            SCOPED_TRACE (juce::String (c.format) + " of " + juce::String (width) + " x " + juce::String (height));
            const auto bytes = c.make (width, height);
            ASSERT_EQ (Kest::readImageSize (bytes.getData(), bytes.getSize()), juce::Point<int> (width, height));
            EXPECT_EQ (Kest::loadImage (bytes).isValid(), decoded);

            const auto file = folder / (juce::String ("picture.") + c.format);
            ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
            EXPECT_EQ (Kest::loadImage (file).isValid(), decoded);

            const auto svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"16\" height=\"16\">"
                             "<image width=\"16\" height=\"16\" xlink:href=\"data:image/" + juce::String (c.format).toLowerCase() + ";base64,"
                             + juce::Base64::toBase64 (bytes.getData(), bytes.getSize()) + "\"/></svg>";
            const auto drawable = Kest::parseSvg (svg);
            ASSERT_NE (drawable, nullptr);
            EXPECT_EQ (pictures (drawable.get()), decoded ? 1 : 0);
        }
    }

    const auto regression = juce::File (KEST_SOURCE_DIR).getChildFile ("fuzz/regressions/picture-svg-embedded-gif-declared-huge.svg");
    ASSERT_TRUE (regression.existsAsFile());
    ASSERT_TRUE (regression.copyFileTo (svgFile));
    const auto drawn = Kest::rasteriseSvg (svgFile, 16, 16);
    ASSERT_TRUE (drawn.isValid());
    EXPECT_EQ (argbAt (drawn, 8, 8), 0u) << "the declared 16000 x 16000 picture is dropped, nothing drawn";
}

TEST (ImageLoading, AGifWhoseCodeSizeTheDecoderCannotHoldIsNoPicture)
{
    // A 1 x 1 GIF as it should be, then with its LZW code size raised past what the decoder's
    // tables and shifts can hold (255 would shift an int by 255).
    juce::MemoryBlock gif ("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x21\xf9\x04\x01\x00\x00\x00\x00"
                           "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b", 43);
    ASSERT_TRUE (Kest::loadImage (gif).isValid());
    const auto codeSize = gif.getSize() - 6;
    ASSERT_EQ (static_cast<const juce::uint8*> (gif.getData())[codeSize], 2);
    for (const juce::uint8 size : { 12, 31, 32, 255 })
    {
        auto bad = gif;
        static_cast<juce::uint8*> (bad.getData())[codeSize] = size;
        EXPECT_FALSE (Kest::loadImage (bad).isValid()) << (int) size;
    }

    const auto regression = juce::File (KEST_SOURCE_DIR).getChildFile ("fuzz/regressions/picture-gif-code-size.bin");
    juce::MemoryBlock found;
    ASSERT_TRUE (regression.loadFileAsData (found));
    EXPECT_FALSE (Kest::loadImage (found).isValid());
}

namespace
{
/** A GIF of four colours whose pixels are the indices given, row by row; its codes never grow
    past three bits (a clear code before every second pixel). */
juce::MemoryBlock fourColourGif (int width, int height, const std::vector<int>& indices, bool interlaced, int transparent)
{
    juce::MemoryOutputStream out;
    out.write ("GIF89a", 6);
    out.writeShort ((short) width);
    out.writeShort ((short) height);
    out << (char) 0x81 << (char) 0 << (char) 0; // a palette of four colours
    for (const juce::uint32 rgb : { 0xff0000u, 0x00ff00u, 0x0000ffu, 0xffffffu })
        out << (char) (rgb >> 16) << (char) (rgb >> 8) << (char) rgb;
    if (transparent >= 0)
        out << (char) 0x21 << (char) 0xf9 << (char) 4 << (char) 1 << (char) 0 << (char) 0 << (char) transparent << (char) 0;
    out << ',';
    out.writeShort (0);
    out.writeShort (0);
    out.writeShort ((short) width);
    out.writeShort ((short) height);
    out << (char) (interlaced ? 0x40 : 0);

    std::vector<juce::uint8> codes;
    int bit = 0;
    auto put = [&] (int code)
    {
        for (int i = 0; i < 3; ++i, ++bit)
        {
            if (bit % 8 == 0)
                codes.push_back (0);
            codes.back() |= (juce::uint8) (((code >> i) & 1) << (bit % 8));
        }
    };
    for (size_t i = 0; i < indices.size(); ++i)
    {
        if (i % 2 == 0)
            put (4);
        put (indices[i]);
    }
    put (5);
    out << (char) 2; // the code size
    for (size_t i = 0; i < codes.size(); i += 255)
    {
        const auto length = std::min<size_t> (255, codes.size() - i);
        out << (char) length;
        out.write (codes.data() + i, length);
    }
    out << (char) 0 << ';';
    return out.getMemoryBlock();
}
} // namespace

// GIF pictures are decoded by our own reader, as the framework's decoder does them (which writes
// past its buffers on some): the file's palette, a transparent colour, interlaced rows.
TEST (ImageLoading, GifPicturesDecodeAsTheFrameworkDecodedThem)
{
    const std::vector<int> indices { 0, 1, 2, 3, 3, 2, 1, 0, 1, 1, 2, 2, 0, 3, 0, 3, 2, 0, 1, 3 };
    for (const bool interlaced : { false, true })
        for (const int transparent : { -1, 1 })
        {
            const auto gif = fourColourGif (4, 5, indices, interlaced, transparent);
            const auto decoded = Kest::loadImage (gif);
            const auto expected = juce::ImageFileFormat::loadFrom (gif.getData(), gif.getSize());
            const auto what = juce::String (interlaced ? "interlaced" : "in order") + (transparent >= 0 ? ", transparent" : "");
            ASSERT_TRUE (expected.isValid()) << what;
            EXPECT_EQ (decoded.getFormat(), expected.getFormat()) << what;
            expectSamePixels (decoded, expected, 0, what.toRawUTF8());
        }

    const auto plain = Kest::loadImage (fourColourGif (4, 5, indices, false, -1));
    ASSERT_TRUE (plain.isValid());
    EXPECT_EQ (argbAt (plain, 1, 0), 0xff00ff00u) << "the second colour";
    EXPECT_EQ (argbAt (plain, 3, 4), 0xffffffffu) << "the last pixel";
}

// A GIF of codes whose chains grow longer than the framework decoder's stack, which it writes
// past (as a plug-in header's screenshot may be). Its code size of 0 leaves the codes no room to
// grow (no picture); with a code size of 2 the same codes give a picture, read within bounds.
TEST (ImageLoading, AGifOfCodesNamingEndlessChainsIsReadWithinBounds)
{
    const auto regression = juce::File (KEST_SOURCE_DIR).getChildFile ("fuzz/regressions/pluginheader-gif-lzw-chain.gif");
    juce::MemoryBlock found;
    ASSERT_TRUE (regression.loadFileAsData (found));
    EXPECT_FALSE (Kest::loadImage (found).isValid());

    const size_t codeSize = 0x24;
    ASSERT_EQ (static_cast<const juce::uint8*> (found.getData())[codeSize], 0);
    static_cast<juce::uint8*> (found.getData())[codeSize] = 2;
    EXPECT_EQ (Kest::loadImage (found).getBounds(), juce::Rectangle<int> (2, 111));
}

TEST (ImageLoading, AGifWhosePictureHasNoWidthOrNoHeightIsNoPicture)
{
    // A 2 x 2 GIF whose picture is then given no width or no height. The framework's decoder
    // makes an image of that size, which every drawing (even scaling it down) divides by, and
    // writes the pixels of a row of no width past its buffer: a picture of no width but 512 rows
    // is scaled down with a scale that is not a number.
    juce::MemoryBlock gif ("GIF89a\x02\x00\x02\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00\x21\xf9\x04\x01\x00\x00\x00\x00"
                           "\x2c\x00\x00\x00\x00\x02\x00\x02\x00\x00\x02\x02\x44\x01\x00\x3b", 43);
    ScratchFolder folder;
    const auto file = folder / "picture.gif";
    ASSERT_TRUE (file.replaceWithData (gif.getData(), gif.getSize()));
    ASSERT_EQ (Kest::loadImage (gif).getBounds(), juce::Rectangle<int> (2, 2));
    ASSERT_EQ (Kest::loadImageWithin (file, 4096, 256).getBounds(), juce::Rectangle<int> (2, 2));

    const auto frameSize = 13 + 6 + 8 + 1 + 4;
    struct Case { const char* name; juce::uint16 width, height; };
    for (const auto& c : { Case { "no width", 0, 512 }, Case { "no height", 512, 0 }, Case { "neither", 0, 0 } })
    {
        auto bad = gif;
        auto* size = static_cast<juce::uint8*> (bad.getData()) + frameSize;
        ASSERT_EQ (size[0], 2) << "the picture's width";
        size[0] = (juce::uint8) (c.width & 0xff);
        size[1] = (juce::uint8) (c.width >> 8);
        size[2] = (juce::uint8) (c.height & 0xff);
        size[3] = (juce::uint8) (c.height >> 8);
        EXPECT_FALSE (Kest::loadImage (bad).isValid()) << c.name;
        ASSERT_TRUE (file.replaceWithData (bad.getData(), bad.getSize()));
        EXPECT_FALSE (Kest::loadImageWithin (file, 4096, 256).isValid()) << c.name << ", scaled down";
    }

    const auto regression = juce::File (KEST_SOURCE_DIR).getChildFile ("fuzz/regressions/picture-gif-nan-scale.gif");
    ASSERT_TRUE (regression.existsAsFile());
    EXPECT_FALSE (Kest::loadImage (regression).isValid());
    EXPECT_FALSE (Kest::loadImageWithin (regression, 4096, 256).isValid());
}

TEST (ImageLoading, ReadsFiles)
{
    ScratchFolder folder;
    const auto picture = testPicture (false);
    const auto file = folder / "icon.webp";
    ASSERT_TRUE (file.replaceWithData (encodeLosslessWebP (picture).getData(), encodeLosslessWebP (picture).getSize()));
    expectSamePixels (Kest::loadImage (file), picture, 0, "webp file");
    EXPECT_FALSE (Kest::loadImage (folder / "missing.png").isValid());
}

TEST (ImageLoading, RasterisesSvgFittedAndCentred)
{
    const juce::String svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\">"
                             "<rect x=\"0\" y=\"0\" width=\"10\" height=\"10\" fill=\"#ff0000\"/></svg>";
    const auto image = Kest::rasteriseSvg (svg, 40, 20);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getFormat(), juce::Image::ARGB);
    EXPECT_EQ (inkBounds (image, 128), juce::Rectangle<int> (10, 0, 20, 20)) << "square picture centred in a wide image";
    EXPECT_EQ (argbAt (image, 20, 10), 0xffff0000u);
    EXPECT_EQ (argbAt (image, 2, 10), 0u);

    EXPECT_FALSE (Kest::rasteriseSvg ("not svg", 10, 10).isValid());
    EXPECT_FALSE (Kest::rasteriseSvg (svg, 0, 10).isValid());
}

namespace
{
/** An SVG document whose red square lies `depth` groups deep, with what real artwork holds
    around it: a declaration with an internal subset, a comment and CDATA that look like tags,
    attributes with "/" and ">" in their values. */
juce::String nestedSvg (int depth)
{
    juce::String open, close;
    for (int i = 0; i < depth; ++i)
    {
        open << (i % 3 == 0 ? "<g transform=\"translate(0 0)\" data-a='a/b>c'>" : "<g>");
        close << "</g>";
    }
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE svg [ <!ENTITY ns \"http://www.w3.org/2000/svg\"> ]>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\"><!-- <g><g><g> -->"
           "<style><![CDATA[ <g><g> ]]></style>"
           + open + "<rect x=\"0\" y=\"0\" width=\"10\" height=\"10\" fill=\"#ff0000\"/>" + close + "</svg>";
}

bool withinLimits (const juce::String& text)
{
    return Kest::isSvgWithinLimits (text.toRawUTF8(), text.getNumBytesAsUTF8());
}
} // namespace

TEST (SvgLimits, DocumentsNestedOrSizedBeyondRealArtworkAreRefusedBeforeAnyParserSeesThem)
{
    // The svg element and its groups: the rectangle is the deepest element.
    const int deepestAllowed = Kest::maxSvgDepth - 2;
    juce::String huge = nestedSvg (1);
    huge = huge.replace ("</svg>", juce::String::repeatedString ("<rect/>", (int) Kest::maxSvgBytes / 7) + "</svg>");
    struct Case
    {
        const char* what;
        juce::String text;
        bool accepted;
    };
    const Case cases[] {
        { "flat artwork", nestedSvg (0), true },
        { "nested as deep as allowed", nestedSvg (deepestAllowed), true },
        { "one level deeper", nestedSvg (deepestAllowed + 1), false },
        { "twenty thousand groups", nestedSvg (20000), false },
        { "twenty thousand groups never closed", "<svg>" + juce::String::repeatedString ("<g>", 20000), false },
        { "twenty thousand comments, declarations and empty elements", "<svg>" + juce::String::repeatedString ("<!-- <g> --><?pi <g> ?><g/>", 20000) + "</svg>", true },
        { "larger than any picture", huge, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (withinLimits (c.text), c.accepted);
        // Every way in refuses what the guard refuses, without the recursion that would end the
        // process on a text like this, and draws what it accepts.
        EXPECT_EQ (Kest::parseSvg (c.text) != nullptr, c.accepted);
        const auto image = Kest::rasteriseSvg (c.text, 10, 10);
        EXPECT_EQ (image.isValid(), c.accepted);
        if (c.accepted && c.text.contains ("#ff0000"))
        {
            EXPECT_EQ (argbAt (image, 5, 5), 0xffff0000u);
        }
    }
}

// The framework's XML reader, finding text after a processing instruction inside an element,
// steps back to before the instruction and reads it again, forever (with instructions where the
// reader sees them and in attribute values, in icons as in the plug-in header's logo). The reader
// is shown no instruction after the first element.
TEST (SvgFiles, ProcessingInstructionsInsideTheDocumentAreDroppedBeforeTheXmlReaderSeesThem)
{
    const juce::String rect = "<rect x=\"0\" y=\"0\" width=\"10\" height=\"10\" fill=\"#ff0000\"/>";
    auto svg = [] (const juce::String& body)
    {
        return "<?xml version=\"1.0\"?>\n<?xml-stylesheet href=\"a.css\"?><!-- <?pi?> -->\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\">" + body + "</svg>";
    };
    const std::pair<const char*, juce::String> cases[] {
        { "instructions between elements", svg ("<?pi a?>\n  " + rect + "<g><?pi b?></g>") },
        { "an instruction followed by text", svg (rect + "<?pi?>text") },
        { "followed by white space and text", svg ("<g><?pi?>\n  a</g>" + rect) },
        { "followed by a comment and text", svg ("<?pi?><!-- c -->&amp;" + rect) },
        { "followed by another instruction and text", svg ("<?pi?><?pi?> x" + rect) },
        { "in an attribute value", svg ("<g id=\"a<?pi?>b\">c</g>" + rect) },
        { "never ended", svg (rect + "<g>x<?pi</g>") },
    };
    for (const auto& [what, text] : cases)
    {
        SCOPED_TRACE (what);
        const auto image = Kest::rasteriseSvg (text, 10, 10);
        if (! juce::String (what).startsWith ("never"))
        {
            EXPECT_EQ (argbAt (image, 5, 5), 0xffff0000u);
        }
    }

    for (const auto* name : { "pluginheader-svg-instruction-then-text.svg", "picture-svg-instruction-in-attribute.svg" })
    {
        const auto regression = juce::File (KEST_SOURCE_DIR).getChildFile ("fuzz/regressions").getChildFile (name);
        ASSERT_TRUE (regression.existsAsFile()) << name;
        Kest::parseSvg (regression.loadFileAsString()); // must come back
    }
}

// The framework sizes each drawn shape's component from its bounds in whole numbers, which a
// shape past their range overflows (an icon's rectangle 2.2e17 high).
TEST (SvgLimits, NumbersBeyondAnyArtworkAreRefused)
{
    auto svg = [] (const juce::String& attributes, const juce::String& group = {})
    {
        return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\"><g " + group + ">"
               "<rect x=\"0\" y=\"0\" width=\"10\" fill=\"#ff0000\" " + attributes + "/></g></svg>";
    };
    struct Case
    {
        const char* what;
        juce::String text;
        bool accepted;
    };
    const Case cases[] {
        { "as real artwork", svg ("height=\"10\" stroke=\"#1e9999\" id=\"n1e99\" class=\"c2e40\"", "transform=\"scale(1)\""), true },
        { "as large as allowed", svg ("height=\"10\" stroke-width=\"1000000\""), true },
        { "digits beyond", svg ("height=\"225555555555555555\""), false },
        { "an exponent beyond", svg ("height=\"10\" stroke-width=\"2e17\""), false },
        { "no finite number", svg ("height=\"1e999\""), false },
        { "in path data", "<svg xmlns=\"http://www.w3.org/2000/svg\"><path d=\"M0 0L1e20 5Z\"/></svg>", false },
        { "in a transform", svg ("height=\"10\"", "transform=\"scale(1e7)\""), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (Kest::parseSvg (c.text) != nullptr, c.accepted);
        if (c.accepted)
        {
            EXPECT_EQ (argbAt (Kest::rasteriseSvg (c.text, 10, 10), 5, 5), 0xffff0000u);
        }
    }

    const auto regression = juce::File (KEST_SOURCE_DIR).getChildFile ("fuzz/regressions/picture-svg-huge-coordinate.svg");
    ASSERT_TRUE (regression.existsAsFile());
    EXPECT_EQ (Kest::parseSvg (Kest::Platform::textFromUtf8 (regression.loadFileAsString().toRawUTF8(),
                                                             regression.loadFileAsString().getNumBytesAsUTF8())),
               nullptr);
}

TEST (SvgLimits, ARefusedFileIsEmptiedKeepingItsTimeAndAnAcceptedOneKept)
{
    ScratchFolder scratch ("kest-svg-limits");
    const auto deep = scratch / "deep.svg";
    const auto fine = scratch / "fine.svg";
    const juce::Time written (2024, 4, 6, 7, 8, 9);
    ASSERT_TRUE (deep.replaceWithText (nestedSvg (20000)));
    ASSERT_TRUE (deep.setLastModificationTime (written));
    ASSERT_TRUE (fine.replaceWithText (nestedSvg (3)));

    // Empty, the copy is never parsed again; its time tells the cache that it holds the
    // server's current copy, so it is not fetched again at every start.
    EXPECT_EQ (Kest::loadSvgFile (deep), nullptr);
    EXPECT_TRUE (deep.existsAsFile());
    EXPECT_EQ (deep.getSize(), 0);
    EXPECT_EQ (deep.getLastModificationTime().toMilliseconds() / 1000, written.toMilliseconds() / 1000);
    EXPECT_EQ (Kest::loadSvgFile (deep), nullptr);
    ASSERT_TRUE (deep.replaceWithText (nestedSvg (20000)));
    EXPECT_FALSE (Kest::rasteriseSvg (deep, 10, 10).isValid());
    EXPECT_EQ (deep.getSize(), 0);

    // A link in the cache is left as it is, and so is what it points to.
    const auto target = scratch / "target.svg";
    const auto link = scratch / "link.svg";
    ASSERT_TRUE (target.replaceWithText (nestedSvg (20000)));
    const auto targetSize = target.getSize();
    ASSERT_TRUE (target.createSymbolicLink (link, true));
    EXPECT_EQ (Kest::loadSvgFile (link), nullptr);
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_EQ (target.getSize(), targetSize);

    EXPECT_NE (Kest::loadSvgFile (fine), nullptr);
    EXPECT_EQ (argbAt (Kest::rasteriseSvg (fine, 10, 10), 5, 5), 0xffff0000u);
    EXPECT_TRUE (fine.existsAsFile());
    EXPECT_EQ (Kest::loadSvgFile (scratch / "missing.svg"), nullptr);
}

// The framework's strings trust their bytes to be UTF-8: a stray lead byte swallows the bytes
// after it, whatever they are (here the end of the title), and at the end of the text reads past
// it. Such a byte is a replacement character, and the rest of the document stays as it is.
TEST (SvgFiles, BytesThatAreNotUtf8AreReadAsReplacementCharactersAndTheRestStays)
{
    ScratchFolder scratch ("kest-svg-utf8");
    const auto file = scratch / "logo.svg";
    static const char text[] = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\"><title>Morva \xf0</title>"
                               "<rect x=\"0\" y=\"0\" width=\"10\" height=\"10\" fill=\"#ff0000\"/></svg>\xff";
    const juce::MemoryBlock svg (text, sizeof (text) - 1);
    ASSERT_EQ (static_cast<const char*> (svg.getData())[svg.getSize() - 1], '\xff');
    ASSERT_TRUE (file.replaceWithData (svg.getData(), svg.getSize()));

    EXPECT_NE (Kest::loadSvgFile (file), nullptr);
    EXPECT_EQ (argbAt (Kest::rasteriseSvg (file, 10, 10), 5, 5), 0xffff0000u);

    const auto regression = juce::File (KEST_SOURCE_DIR).getChildFile ("fuzz/regressions/pluginheader-svg-not-utf8.svg");
    ASSERT_TRUE (regression.existsAsFile());
    const auto copy = scratch / "header.svg";
    ASSERT_TRUE (regression.copyFileTo (copy));
    EXPECT_NE (Kest::loadSvgFile (copy), nullptr) << "the logo with a stray byte in a circle's radius";
}

// An "H" or "V" command without its number at the end of a path's text (or reached there after
// characters the parser skips) ends the path at its text's end. Each text here is followed,
// beyond its terminator, by bytes that read as more path, which a parser stepping past the end
// would draw; the inputs kept for the fuzz targets are drawn as cached pictures are (the
// AddressSanitizer build sees any read past their texts).
TEST (SvgPaths, ACommandWithoutItsNumberAtTheEndEndsThePathWithItsText)
{
    for (const juce::String path : { "M1 1 L8 1 h", "M1 1 L8 1 V ,", "M1 1 L8 1 v\t", "M1 1 L8 1 Z<clipPath " })
    {
        SCOPED_TRACE (path.quoted());
        juce::String text = path + "#L1 9 L9 9 Z";
        const_cast<char*> (text.toRawUTF8())[path.getNumBytesAsUTF8()] = 0;
        ASSERT_EQ (text, path);
        const auto bounds = juce::Drawable::parseSVGPath (text).getBounds();
        EXPECT_EQ (bounds, juce::Rectangle<float> (1.0f, 1.0f, 7.0f, 0.0f));
    }

    for (const auto* name : { "picture-svg-path-ends-in-a-command-without-its-number.svg",
                              "pluginheader-svg-path-ends-in-a-command-without-its-number.svg" })
    {
        SCOPED_TRACE (name);
        const auto regression = juce::File (KEST_SOURCE_DIR).getChildFile ("fuzz/regressions").getChildFile (name);
        ASSERT_TRUE (regression.existsAsFile());
        ScratchFolder scratch ("kest-svg-path");
        const auto cached = scratch / name;
        ASSERT_TRUE (regression.copyFileTo (cached));
        EXPECT_TRUE (Kest::rasteriseSvg (cached, 64, 64).isValid());
    }
}

namespace
{
/** A 10 x 10 document around `body`, with the namespaces real artwork declares. */
juce::String svgAround (const juce::String& body)
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" viewBox=\"0 0 10 10\">"
           + body + "</svg>";
}

struct UseCase
{
    const char* what;
    juce::String svg;
};

/** Documents whose `use` elements refer to themselves or to what contains them, directly or
    through others: the framework's reader follows such references without end. */
std::vector<UseCase> circularUses()
{
    juce::String longChain;
    for (int i = 0; i < 3000; ++i)
        longChain << "<use id=\"u" << i << "\" xlink:href=\"#u" << (i + 1) << "\"/>";
    longChain << "<rect id=\"u3000\" width=\"10\" height=\"10\"/>";

    return {
        { "a use naming itself", svgAround ("<use id=\"a\" xlink:href=\"#a\"/>") },
        { "a use naming itself by href", svgAround ("<use id=\"a\" href=\"#a\"/>") },
        { "a use naming its group", svgAround ("<g id=\"a\"><use xlink:href=\"#a\"/></g>") },
        { "a use naming its group by href", svgAround ("<g id=\"a\"><use href=\"#a\"/></g>") },
        { "a use naming the document", "<svg id=\"top\" xmlns=\"http://www.w3.org/2000/svg\"><g><use href=\"#top\"/></g></svg>" },
        { "two uses naming each other", svgAround ("<use id=\"a\" xlink:href=\"#b\"/><use id=\"b\" xlink:href=\"#a\"/>") },
        { "two uses naming each other by href", svgAround ("<use id=\"a\" href=\"#b\"/><use id=\"b\" href=\"#a\"/>") },
        { "a -> b -> a through groups", svgAround ("<g id=\"a\"><use xlink:href=\"#b\"/></g><g id=\"b\"><use href=\"#a\"/></g>") },
        { "a chain in defs, drawn through a use",
          svgAround ("<defs><g id=\"d\"><use xlink:href=\"#e\"/></g><use id=\"e\" xlink:href=\"#d\"/></defs><use xlink:href=\"#d\"/>") },
        { "the link written with character references", svgAround ("<use id=\"a\" xlink:href=\"&#35;&#x61;\"/>") },
        { "a prefixed use element", svgAround ("<svg:use id=\"a\" xlink:href=\"#a\"/>") },
        { "a second element with the id", svgAround ("<rect id=\"a\" width=\"1\" height=\"1\"/><g id=\"a\"><use xlink:href=\"#a\"/></g>") },
        { "a link hidden behind an entity of the document",
          "<!DOCTYPE svg [ <!ENTITY self \"#a\"> ]>" + svgAround ("<use id=\"a\" xlink:href=\"&self;\"/>") },
        { "a chain of three thousand uses", svgAround (longChain) },
        // The reader ends an element at a value without quotes and reads on from there as its
        // content; the quote that follows must not hide the use from the check.
        { "a use after a value without quotes",
          svgAround ("<rect width=\"16\" height=www\" x=\"1\"/><use id=\"a\" xlink:href=\"#a\"/>") },
        // The cycle as the reader reads the text, however an element, an attribute or a reference
        // hides behind what the reader takes for a tag, a comment, a space or an entity.
        { "a quote in a closing tag, which the reader ends at its first \">\"",
          svgAround (R"(<g></g x="><use id="a" xlink:href="#a"/>)") },
        { "a comment inside a tag", svgAround (R"(<g <!-- a --> id="a"><use xlink:href="#a"/></g>)") },
        { "a space before the element's name", svgAround (R"(<g id="a">< use xlink:href="#a"/></g>)") },
        { "a form feed between name and attribute", svgAround ("<g id=\"a\"><use\fxlink:href=\"#a\"/></g>") },
        { "white space around an attribute's \"=\"", svgAround ("<g id\f=\n\"a\"><use xlink:href =\"#a\"/></g>") },
        { "an element's second id, which the reader passes over",
          svgAround (R"(<g id="a" id="b"><use xlink:href="#a"/></g>)") },
        { "an entity name running over a closing tag to the next semicolon",
          svgAround (R"(<g id="a">&x</g>;<use xlink:href="#a"/></g>)") },
        { "an entity name running over a closing quote", svgAround (R"(<g id="a" x="&q"></g>;"><use xlink:href="#a"/></g>)") },
        { "a character reference taking the closing quote",
          svgAround (R"(<g id="a"><rect x="&#x"/></g><rect y="/><use xlink:href="#a"/></g>)") },
        { "an entity whose name the reader reads as elements", svgAround (R"(<g id="a">&<use xlink:href="#a"/>;</g>)") },
        { "a document type whose brackets do not balance",
          "<!DOCTYPE svg [ <!ENTITY x \"[\"> ]>" + svgAround (R"(<use id="a" xlink:href="#a"/>)") },
        { "a processing instruction blanked out of two values", svgAround (R"(<g id="a" x='<?' y="?>'><use xlink:href="#a"/></g>)") },
    };
}

/** Documents whose references end: drawn, red where the rectangle is used. */
std::vector<UseCase> soundUses()
{
    return {
        { "a use of a rectangle in defs",
          svgAround ("<defs><rect id=\"r\" width=\"10\" height=\"10\"/></defs><use xlink:href=\"#r\" fill=\"#ff0000\"/>") },
        { "a use of a use",
          svgAround ("<defs><rect id=\"r\" width=\"10\" height=\"10\"/><use id=\"u\" xlink:href=\"#r\"/></defs>"
                     "<use xlink:href=\"#u\" fill=\"#ff0000\"/>") },
        { "uses of a sibling group's shape, and a link to nothing",
          svgAround ("<g id=\"a\"><rect id=\"r\" width=\"10\" height=\"10\" fill=\"#ff0000\"/></g>"
                     "<g id=\"b\"><use href=\"#r\"/><use xlink:href=\"#r\" fill=\"#ff0000\"/><use xlink:href=\"#none\"/></g>") },
        // What the reader allows besides plain markup.
        { "comments and spaces inside tags, single quotes, references and a closing tag of its own",
          svgAround ("<defs >< rect <!-- c --> id='r'\fwidth = \"1&#48;\" height=\"&#x31;0\"/></defs junk=\"\">"
                     "<title>&amp;&LT;&#65;<!-- &x; --><![CDATA[ <g> & ]]></title><use xlink:href=\"#r\" fill=\"#ff0000\"/>") },
        { "a document type whose entities name the namespaces, and a cycle after the document's end",
          "<?xml version=\"1.0\"?><!-- made by hand -->\n<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" [\n"
          "  <!ENTITY ns_svg \"http://www.w3.org/2000/svg\"> <!ENTITY ns_xlink \"http://www.w3.org/1999/xlink\">\n]>\n"
          "<svg xmlns=\"&ns_svg;\" xmlns:xlink=\"&ns_xlink;\" viewBox=\"0 0 10 10\">"
          "<defs><rect id=\"r\" width=\"10\" height=\"10\"/></defs><use xlink:href=\"#r\" fill=\"#ff0000\"/></svg>"
          "<use id=\"a\" xlink:href=\"#a\"/>" },
    };
}
} // namespace

namespace
{
/** A copy of the input kept for the fuzz targets in fuzz/regressions, in `scratch` as a cached
    picture lies in the cache; a file that does not exist when the input is missing. */
juce::File cachedRegression (const ScratchFolder& scratch, const char* name)
{
    const auto regression = juce::File (KEST_SOURCE_DIR).getChildFile ("fuzz/regressions").getChildFile (name);
    const auto cached = scratch / name;
    if (! regression.copyFileTo (cached))
        return scratch / "missing";
    return cached;
}

/** Every refused document is refused by the guard and by every way in; every sound one is
    accepted and drawn, red in its middle. */
void expectRefusedAndDrawn (const std::vector<UseCase>& refused, const std::vector<UseCase>& sound)
{
    for (const auto& c : refused)
    {
        SCOPED_TRACE (c.what);
        EXPECT_FALSE (withinLimits (c.svg));
        EXPECT_EQ (Kest::parseSvg (c.svg), nullptr);
        EXPECT_FALSE (Kest::rasteriseSvg (c.svg, 10, 10).isValid());
    }

    for (const auto& c : sound)
    {
        SCOPED_TRACE (c.what);
        EXPECT_TRUE (withinLimits (c.svg));
        EXPECT_EQ (argbAt (Kest::rasteriseSvg (c.svg, 10, 10), 5, 5), 0xffff0000u);
    }
}

/** Runs `test` (a disabled test of this program) in a process of its own, so that a reader
    that recurses without end or loops takes only that process with it, and expects it to pass.
    The bound is far above the normal run of well under a second: only a reader or a drawing
    that never ends reaches it. */
void expectPassesInAChild (const char* test)
{
    auto child = startTestInChild (test);
    ASSERT_NE (child, nullptr);
    const bool ended = child->waitForProcessToFinish (120000);
    if (! ended)
        child->kill();
    const auto output = child->readAllProcessOutput();
    ASSERT_TRUE (ended) << "still drawing after two minutes\n" << output;
    EXPECT_EQ (child->getExitCode(), 0u) << output;
    EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
}
} // namespace

// Run by the next test in a process of its own, so that a reader that recurses without end or
// loops takes only this process with it.
TEST (SvgUseReferences, DISABLED_CircularReferencesAreRefusedAndSoundOnesDrawn)
{
    expectRefusedAndDrawn (circularUses(), soundUses());

    // The inputs kept for the picture fuzz target, loaded as a cached picture is.
    for (const auto* name : { "picture-svg-use-self.svg", "picture-svg-use-cycle.svg", "picture-svg-use-self-unquoted.svg",
                              "picture-svg-use-cycle-behind-closing-tag.svg" })
    {
        SCOPED_TRACE (name);
        ScratchFolder scratch ("kest-svg-use");
        const auto cached = cachedRegression (scratch, name);
        ASSERT_TRUE (cached.existsAsFile());
        EXPECT_FALSE (Kest::rasteriseSvg (cached, 16, 16).isValid());
    }
}

TEST (SvgUseReferences, ADocumentWhoseUsesReferToThemselvesNeitherHangsNorCrashes)
{
    expectPassesInAChild ("SvgUseReferences.DISABLED_CircularReferencesAreRefusedAndSoundOnesDrawn");
}

namespace
{
/** Documents whose clip paths' content can take the clip path it lies in again, directly or
    through other clip paths: the framework's reader draws such content without end. */
std::vector<UseCase> circularClipPaths()
{
    const juce::String red = "<rect width=\"10\" height=\"10\" fill=\"#ff0000\"";
    juce::String longChain;
    for (int i = 0; i < 3000; ++i)
        longChain << "<clipPath id=\"c" << i << "\"><g><rect width=\"10\" height=\"10\" clip-path=\"url(#c" << (i + 1) << ")\"/></g></clipPath>";
    longChain << "<clipPath id=\"c3000\"><rect width=\"10\" height=\"10\"/></clipPath>" << red << " clip-path=\"url(#c0)\"/>";

    return {
        { "a shape in a clip path's group naming the clip path",
          svgAround ("<clipPath id=\"c\"><g><rect width=\"10\" height=\"10\" clip-path=\"url(#c)\"/></g></clipPath>" + red + " clip-path=\"url(#c)\"/>") },
        { "the clip path naming itself, taken over by its content",
          svgAround ("<clipPath id=\"c\" clip-path=\"url(#c)\"><g><rect width=\"10\" height=\"10\"/></g></clipPath>" + red + " clip-path=\"url(#c)\"/>") },
        { "a clip path inside the group that takes it",
          svgAround ("<g clip-path=\"url(#c)\"><clipPath id=\"c\"><g><rect width=\"10\" height=\"10\"/></g></clipPath>" + red + "/></g>") },
        { "named in a style attribute",
          svgAround ("<clipPath id=\"c\"><g style=\"fill:#00f; clip-path: url( #c )\"><rect width=\"10\" height=\"10\"/></g></clipPath>"
                     + red + " style=\"clip-path:url(#c)\"/>") },
        { "named by a style sheet's class",
          svgAround ("<style><![CDATA[ .k { fill: #00f; clip-path: url(#c) } ]]></style>"
                     "<clipPath id=\"c\"><g class=\"k\"><rect width=\"10\" height=\"10\"/></g></clipPath>" + red + " class=\"k\"/>") },
        { "two clip paths naming each other",
          svgAround ("<clipPath id=\"a\"><g><rect width=\"10\" height=\"10\" clip-path=\"url(#b)\"/></g></clipPath>"
                     "<clipPath id=\"b\"><g><rect width=\"10\" height=\"10\" clip-path=\"url(#a)\"/></g></clipPath>" + red + " clip-path=\"url(#a)\"/>") },
        { "the name written with character references",
          svgAround ("<clipPath id=\"c\"><g><rect width=\"10\" height=\"10\" clip-path=\"url(&#35;&#x63;)\"/></g></clipPath>" + red + " clip-path=\"url(#c)\"/>") },
        { "a prefixed clip path", svgAround ("<svg:clipPath id=\"c\"><g><rect width=\"10\" height=\"10\" clip-path=\"url(#c)\"/></g></svg:clipPath>"
                                             + red + " clip-path=\"url(#c)\"/>") },
        { "a chain of three thousand clip paths", svgAround (longChain) },
    };
}

/** Documents whose clip paths and gradients end: drawn, red in the middle. Gradients that name
    each other or themselves count among them: the framework's reader takes the stops of the
    gradient a gradient names once, without following that one's own link. */
std::vector<UseCase> soundClipPathsAndGradients()
{
    const juce::String red = "<rect width=\"10\" height=\"10\" fill=\"#ff0000\"";
    const juce::String clip = "<clipPath id=\"c\"><rect x=\"2\" y=\"2\" width=\"6\" height=\"6\"/></clipPath>";
    return {
        { "a group taking a clip path from defs", svgAround ("<defs>" + clip + "</defs><g clip-path=\"url(#c)\">" + red + "/></g>") },
        { "a class taking one from a style sheet",
          svgAround ("<style>.k{clip-path:url(#c)}</style><defs>" + clip + "</defs>" + red + " class=\"k\"/>") },
        { "a clip path in the group that takes it, its shape drawn without",
          svgAround ("<g clip-path=\"url(#c)\"><clipPath id=\"c\"><rect x=\"2\" y=\"2\" width=\"6\" height=\"6\"/></clipPath>" + red + "/></g>") },
        { "a clip path whose content takes another",
          svgAround ("<clipPath id=\"a\"><g><rect width=\"10\" height=\"10\" clip-path=\"url(#b)\"/></g></clipPath>"
                     "<clipPath id=\"b\"><rect x=\"2\" y=\"2\" width=\"6\" height=\"6\"/></clipPath>" + red + " clip-path=\"url(#a)\"/>") },
        { "gradients naming each other",
          svgAround ("<linearGradient id=\"g\" xlink:href=\"#h\"><stop offset=\"0\" stop-color=\"#ff0000\"/></linearGradient>"
                     "<linearGradient id=\"h\" xlink:href=\"#g\"><stop offset=\"1\" stop-color=\"#ff0000\"/></linearGradient>"
                     "<rect width=\"10\" height=\"10\" fill=\"url(#g)\"/><rect width=\"1\" height=\"1\" fill=\"url(#h)\"/>") },
        { "a gradient naming itself",
          svgAround ("<radialGradient id=\"g\" href=\"#g\" xlink:href=\"#g\"><stop offset=\"0\" stop-color=\"#ff0000\"/></radialGradient>"
                     "<rect width=\"10\" height=\"10\" fill=\"url(#g)\" stroke=\"url(#g)\"/>") },
    };
}
} // namespace

// Run by the next test in a process of its own, as above.
TEST (SvgClipPaths, DISABLED_CircularClipPathsAreRefusedAndSoundOnesDrawn)
{
    expectRefusedAndDrawn (circularClipPaths(), soundClipPathsAndGradients());

    // The input kept for the picture fuzz target, loaded as a cached picture is.
    const auto regression = juce::File (KEST_SOURCE_DIR).getChildFile ("fuzz/regressions/picture-svg-clip-path-cycle.svg");
    ASSERT_TRUE (regression.existsAsFile());
    ScratchFolder scratch ("kest-svg-clip");
    const auto cached = scratch / "cycle.svg";
    ASSERT_TRUE (regression.copyFileTo (cached));
    EXPECT_FALSE (Kest::rasteriseSvg (cached, 16, 16).isValid());
}

TEST (SvgClipPaths, ADocumentWhoseClipPathsTakeThemselvesNeitherHangsNorCrashes)
{
    expectPassesInAChild ("SvgClipPaths.DISABLED_CircularClipPathsAreRefusedAndSoundOnesDrawn");
}

namespace
{
struct SizeCase
{
    const char* name;
    juce::MemoryBlock bytes;
    juce::Point<int> size;
};

void PrintTo (const SizeCase& c, std::ostream* os) { *os << c.name; }

template <size_t n>
juce::MemoryBlock literalBlock (const char (&text)[n])
{
    return juce::MemoryBlock (text, n - 1);
}

juce::MemoryBlock encodeJpeg (int width, int height)
{
    juce::Image picture (juce::Image::RGB, width, height, true);
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat().writeImageToStream (picture, out);
    return out.getMemoryBlock();
}

juce::MemoryBlock cut (juce::MemoryBlock block, size_t size)
{
    block.setSize (size);
    return block;
}

std::vector<SizeCase> sizeCases()
{
    juce::Image wide (juce::Image::ARGB, 300, 7, true);
    return {
        { "Png", encodePng (wide), { 300, 7 } },
        { "PngCutInsideItsHeader", cut (encodePng (wide), 20), {} },
        { "PngDeclaringAnEnormousPicture",
          literalBlock ("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\x7f\xff\xff\xff\0\0\x4e\x20\x08\x06\0\0\0"),
          { 0x7fffffff, 20000 } },
        { "Jpeg", encodeJpeg (33, 21), { 33, 21 } },
        { "JpegWithoutFrame", literalBlock ("\xff\xd8\xff\xe0\0\x04" "ab\xff\xd9"), {} },
        { "WebP", encodeLosslessWebP (testPicture (true)), { 4, 3 } },
        { "Gif", literalBlock ("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x21\xf9\x04\x01\x00\x00\x00\x00"
                               "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b"),
          { 1, 1 } },
        // The framework makes the frame at the frame's own size, whatever the screen says.
        { "GifFrameLargerThanItsScreen", literalBlock ("GIF89a\x01\x00\x01\x00\x00\x00\x00\x2c\x00\x00\x00\x00\x88\x13\xa0\x0f\x00\x02\x02\x44\x01\x00\x3b"),
          { 5000, 4000 } },
        { "GifCutInsideItsFrameDescriptor", literalBlock ("GIF89a\x10\x00\x10\x00\x00\x00\x00\x2c\x00\x00\x00\x00\x88"), {} },
        { "GifWithoutAFrame", literalBlock ("GIF89a\x10\x00\x0c\x00\x00\x00\x00\x3b"), { 16, 12 } },
        { "Text", literalBlock ("<svg/>"), {} },
        { "Empty", {}, {} },
    };
}

class ImageSizes : public ::testing::TestWithParam<SizeCase>
{
};
} // namespace

TEST_P (ImageSizes, ComeFromTheHeaderAlone)
{
    const auto& c = GetParam();
    EXPECT_EQ (Kest::readImageSize (c.bytes.getData(), c.bytes.getSize()), c.size);
}

INSTANTIATE_TEST_SUITE_P (Formats, ImageSizes, ::testing::ValuesIn (sizeCases()),
                          [] (const auto& info) { return std::string (info.param.name); });

namespace
{
/** `inner` inside `count` groups, each opened by `open`. */
juce::String nested (int count, const juce::String& open, const juce::String& inner, const juce::String& close = "</g>")
{
    return juce::String::repeatedString (open, count) + inner + juce::String::repeatedString (close, count);
}

/** Documents whose numbers are each within range but whose transforms, viewports or relative
    steps multiply or add them up past what the framework's reader holds. */
std::vector<UseCase> enlargedBeyondReach()
{
    const juce::String rect = "<rect width=\"10\" height=\"10\" fill=\"#ff0000\"/>";
    juce::String clipChain;
    for (int i = 0; i < 30; ++i)
        clipChain << "<clipPath id=\"c" << i << "\"><g transform=\"scale(900)\"><rect width=\"10\" height=\"10\" clip-path=\"url(#c"
                  << (i + 1) << ")\"/></g></clipPath>";
    clipChain << "<clipPath id=\"c30\"><rect width=\"10\" height=\"10\"/></clipPath><rect width=\"10\" height=\"10\" clip-path=\"url(#c0)\"/>";
    return {
        { "thirty groups each scaling nine hundred times", svgAround (nested (30, "<g transform=\"scale(900)\">", rect)) },
        { "scaled on one axis", svgAround (nested (30, "<g transform=\"translate(1 1) scale(1 900)\">", rect)) },
        { "by matrices", svgAround (nested (30, "<g transform=\"matrix(0 900 -900 0 5 5)\">", rect)) },
        { "by skews near a right angle", svgAround (nested (8, "<g transform=\"skewX(89.9999)\">", rect)) },
        { "by a shape's own transform", svgAround (nested (20, "<g transform=\"scale(1000)\">", "<rect width=\"10\" height=\"10\" transform=\"scale(1000000)\"/>")) },
        { "a million times a million", svgAround ("<g transform=\"scale(1000000)\"><rect width=\"1000000\" height=\"1\" stroke=\"#000\"/></g>") },
        { "by viewports in viewports",
          svgAround (nested (3, "<svg width=\"1000000\" height=\"1000000\" viewBox=\"0 0 0.000001 0.000001\">", rect, "</svg>")) },
        { "by percentages of percentages",
          svgAround (nested (6, "<svg width=\"1000000%\" height=\"1000000%\">", "<rect width=\"100%\" height=\"100%\"/>", "</svg>")) },
        { "by lengths in inches in a large view box",
          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1000000\" height=\"1000000\" viewBox=\"0 0 1 1\"><rect width=\"1000000in\" height=\"1in\"/></svg>" },
        { "a relative path walking away", svgAround ("<path d=\"m0 0" + juce::String::repeatedString (" l1000000 0", 3000) + "\" stroke=\"#000\"/>") },
        { "a chain of smooth curves reflecting ever farther",
          svgAround ("<path d=\"M0 0Q1000000 0 1000000 0" + juce::String::repeatedString (" T-1000000 0 1000000 0", 2000) + "\"/>") },
        { "through a chain of clip paths, each scaling once", svgAround (clipChain) },
        { "a stroke a style sheet widens",
          svgAround ("<style>.w { stroke-width: 1000000in }</style>" + nested (3, "<g transform=\"scale(100)\">", "<rect class=\"w\" width=\"1\" height=\"1\" stroke=\"#000\"/>")) },
        { "a length in inches written apart", svgAround (nested (2, "<g transform=\"scale(100)\">", "<rect width=\"1000000 in\" height=\"1\"/>")) },
        { "a text of a million characters a million high",
          svgAround ("<text x=\"0\" y=\"5\" font-size=\"1000000\">" + juce::String::repeatedString ("W", 1000000) + "</text>") },
    };
}

/** Documents that enlarge, move and turn what they hold as real artwork does: drawn. */
std::vector<UseCase> enlargedWithinReach()
{
    const juce::String rect = "<rect width=\"10\" height=\"10\" fill=\"#ff0000\"/>";
    return {
        { "forty nested rotations about the middle", svgAround (nested (40, "<g transform=\"rotate(9 5 5)\">", "<circle cx=\"5\" cy=\"5\" r=\"3\" fill=\"#ff0000\"/>")) },
        { "ten groups doubling a small square", svgAround (nested (10, "<g transform=\"scale(2)\">", "<rect width=\"0.01\" height=\"0.01\" fill=\"#ff0000\"/>")) },
        { "scaled down and up again", svgAround (nested (20, "<g transform=\"scale(0.001) matrix(1000 0 0 1000 0 0)\">", rect)) },
        { "a viewport in a viewport", svgAround ("<svg width=\"10\" height=\"10\" viewBox=\"0 0 1 1\"><svg width=\"100%\" height=\"100%\" viewBox=\"0 0 0.1 0.1\">"
                                                 "<rect width=\"0.1\" height=\"0.1\" fill=\"#ff0000\"/></svg></svg>") },
        { "a line of text", svgAround (nested (1, "<g transform=\"scale(0.1)\">", "<rect width=\"100\" height=\"100\" fill=\"#ff0000\"/>"
                                                                                     "<text x=\"0\" y=\"20\" font-size=\"12\" fill=\"#00f\">A line of text</text>")) },
        { "as an illustration program writes it",
          "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\" ["
          " <!ENTITY ns_extend \"http://ns.adobe.example/Extensibility/1.0/\"> <!ENTITY ns_svg \"http://www.w3.org/2000/svg\">"
          " <!ENTITY ns_xlink \"http://www.w3.org/1999/xlink\"> ]>\n"
          "<svg version=\"1.1\" xmlns:x=\"&ns_extend;\" xmlns=\"&ns_svg;\" xmlns:xlink=\"&ns_xlink;\" x=\"0px\" y=\"0px\" width=\"100px\""
          " height=\"100px\" viewBox=\"0 0 100 100\" enable-background=\"new 0 0 100 100\" xml:space=\"preserve\">"
          "<style type=\"text/css\"><![CDATA[ .st0{fill:#FF0000;} .st1{clip-path:url(#SVGID_2_);} ]]></style>"
          "<switch><foreignObject requiredExtensions=\"&ns_extend;\" x=\"0\" y=\"0\" width=\"1\" height=\"1\"></foreignObject>"
          "<g x:extraneous=\"self\"><defs><rect id=\"SVGID_1_\" x=\"10\" y=\"10\" width=\"80\" height=\"80\"/></defs>"
          "<clipPath id=\"SVGID_2_\"><use xlink:href=\"#SVGID_1_\" overflow=\"visible\"/></clipPath>"
          "<g class=\"st1\"><g transform=\"matrix(1.3333 0 0 -1.3333 -16.667 116.667)\"><path class=\"st0\" d=\"M12.5 12.5h75v75h-75z\"/></g></g>"
          "</g></switch></svg>" },
        { "a long path of relative steps", svgAround ("<path d=\"M0 5" + juce::String::repeatedString (" l0.001 0", 10000) + "\" stroke=\"#ff0000\" stroke-width=\"20\"/>") },
        { "groups scaling down and up in turn",
          svgAround (nested (20, "<g transform=\"scale(0.001)\"><g transform=\"scale(1000)\">", rect, "</g></g>")) },
    };
}
} // namespace

// Run by the next test in a process of its own: drawing what the framework's reader accumulated
// past its floats and whole numbers is undefined, and so is a picture scaled past what can be
// allocated.
TEST (SvgExtent, DISABLED_ChainsEnlargingBeyondReachAreRefusedAndRealOnesDrawn)
{
    for (const auto& c : enlargedBeyondReach())
    {
        SCOPED_TRACE (c.what);
        EXPECT_FALSE (withinLimits (c.svg));
        EXPECT_EQ (Kest::parseSvg (c.svg), nullptr);
        EXPECT_FALSE (Kest::rasteriseSvg (c.svg, 10, 10).isValid());
    }

    for (const auto& c : enlargedWithinReach())
    {
        SCOPED_TRACE (c.what);
        EXPECT_TRUE (withinLimits (c.svg));
        EXPECT_EQ (argbAt (Kest::rasteriseSvg (c.svg, 10, 10), 5, 5), 0xffff0000u);
    }

    // The reader scales an embedded picture to a bitmap of the size its element names, in
    // pixels: one it cannot allocate is dropped (it would write through the failed allocation), the
    // rest of the document drawn.
    const auto png = encodePng (testPicture (false));
    std::function<int (const juce::Component*)> pictures = [&] (const juce::Component* drawable)
    {
        int found = dynamic_cast<const juce::DrawableImage*> (drawable) != nullptr ? 1 : 0;
        for (auto* child : drawable->getChildren())
            found += pictures (child);
        return found;
    };
    const std::pair<const char*, int> sizes[] { { "width=\"16\" height=\"16\"", 1 },
                                                { "width=\"4096\" height=\"4096\"", 1 },
                                                { "width=\"1000000\" height=\"1000000\"", 0 },
                                                { "width=\"100000\" height=\"1000\"", 0 },
                                                { "width=\"0.5\" height=\"16\"", 0 } };
    for (const auto& [size, kept] : sizes)
    {
        SCOPED_TRACE (size);
        const auto svg = svgAround ("<rect width=\"10\" height=\"10\" fill=\"#ff0000\"/><image " + juce::String (size)
                                    + " xlink:href=\"data:image/png;base64," + juce::Base64::toBase64 (png.getData(), png.getSize()) + "\"/>");
        const auto drawable = Kest::parseSvg (svg);
        ASSERT_NE (drawable, nullptr);
        EXPECT_EQ (pictures (drawable.get()), kept);
        EXPECT_TRUE (Kest::rasteriseSvg (svg, 10, 10).isValid());
    }

    const auto regression = juce::File (KEST_SOURCE_DIR).getChildFile ("fuzz/regressions/picture-svg-nested-scale.svg");
    ASSERT_TRUE (regression.existsAsFile());
    ScratchFolder scratch ("kest-svg-extent");
    const auto cached = scratch / "scaled.svg";
    ASSERT_TRUE (regression.copyFileTo (cached));
    EXPECT_FALSE (Kest::rasteriseSvg (cached, 16, 16).isValid());
    const auto oversized = juce::File (KEST_SOURCE_DIR).getChildFile ("fuzz/regressions/picture-svg-embedded-picture-oversized.svg");
    ASSERT_TRUE (oversized.existsAsFile());
    Kest::rasteriseSvg (oversized, 16, 16); // must come back
}

TEST (SvgExtent, ADocumentEnlargingBeyondReachNeitherHangsNorCrashes)
{
    expectPassesInAChild ("SvgExtent.DISABLED_ChainsEnlargingBeyondReachAreRefusedAndRealOnesDrawn");
}

namespace
{
struct CostCase
{
    const char* what;
    int count;
    std::function<juce::String (int)> svg; // a document with `count` shapes, each drawing 0..10 red
};

/** Documents whose every number, depth and reference is sound but whose look-ups the framework's
    reader repeats over the whole document or style sheet for each shape: as many shapes as
    real artwork has are drawn, thousands are refused. */
std::vector<CostCase> costlyReadings()
{
    const juce::String square = "width=\"10\" height=\"10\"";
    const juce::String gradient = "<linearGradient id=\"red\"><stop offset=\"0\" stop-color=\"#ff0000\"/><stop offset=\"1\" stop-color=\"#ff0000\"/></linearGradient>";
    return {
        { "shapes filled with a gradient the document names last", 8000, [=] (int n)
          { return svgAround (juce::String::repeatedString ("<rect " + square + " fill=\"url(#red)\"/>", n) + gradient); } },
        { "shapes filled and stroked with a gradient that links another", 2000, [=] (int n)
          { return svgAround (juce::String::repeatedString ("<rect " + square + " fill=\"url(#red)\" stroke=\"url(#red)\"/>", n)
                              + "<linearGradient id=\"stops\"><stop offset=\"0\" stop-color=\"#ff0000\"/><stop offset=\"1\" stop-color=\"#ff0000\"/>"
                                "</linearGradient><linearGradient id=\"red\" xlink:href=\"#stops\"/>"); } },
        { "shapes inheriting a gradient fill and stroke from their group", 3000, [=] (int n)
          { return svgAround ("<g fill=\"url(#red)\" stroke=\"url(#red)\">" + juce::String::repeatedString ("<rect " + square + "/>", n) + "</g>" + gradient); } },
        { "uses of a path the document names last", 3000, [=] (int n)
          { return svgAround (juce::String::repeatedString ("<use xlink:href=\"#red\"/>", n) + "<path id=\"red\" d=\"M0 0h10v10h-10z\" fill=\"#ff0000\"/>"); } },
        { "classed shapes over a style sheet of as many rules", 2000, [=] (int n)
          {
              juce::String rules;
              for (int i = 0; i < n; ++i)
                  rules << ".c" << i << "{fill:#00ff00}";
              return svgAround ("<style>" + rules + ".red{fill:#ff0000}</style>" + juce::String::repeatedString ("<rect class=\"red\" " + square + "/>", n));
          } },
        { "classed shapes with an empty style over a style sheet of as many rules", 2000, [=] (int n)
          {
              juce::String rules;
              for (int i = 0; i < n; ++i)
                  rules << ".c" << i << "{fill:#00ff00}";
              return svgAround ("<style>" + rules + ".red{fill:#ff0000}</style>"
                                + juce::String::repeatedString ("<rect class=\"red\" style=\"\" " + square + "/>", n));
          } },
        { "shapes under groups with long styles", 2000, [=] (int n)
          {
              const auto style = "<g style=\"" + juce::String::repeatedString ("a:b;", n / 10) + "fill:#ff0000\">";
              return svgAround (nested (50, style, juce::String::repeatedString ("<rect " + square + "/>", n)));
          } },
        { "shapes each drawing a clip path of twenty shapes", 2000, [=] (int n)
          {
              return svgAround ("<clipPath id=\"c\">" + juce::String::repeatedString ("<rect " + square + "/>", 20) + "</clipPath>"
                                + juce::String::repeatedString ("<rect " + square + " fill=\"#ff0000\" clip-path=\"url(#c)\"/>", n));
          } },
    };
}
} // namespace

TEST (SvgReadingCost, DocumentsWhoseLookUpsTheReaderRepeatsOverTheWholeDocumentAreRefusedAndRealSizesDrawn)
{
    for (const auto& c : costlyReadings())
    {
        SCOPED_TRACE (c.what);
        const auto costly = c.svg (c.count);
        const bool refused = ! withinLimits (costly);
        EXPECT_TRUE (refused);
        if (refused) // the reader would take seconds to minutes over it
        {
            EXPECT_EQ (Kest::parseSvg (costly), nullptr);
        }

        const auto real = c.svg (200);
        EXPECT_TRUE (withinLimits (real));
        EXPECT_EQ (argbAt (Kest::rasteriseSvg (real, 10, 10), 5, 5), 0xffff0000u);
    }
}

namespace
{
/** Documents naming entities of their own that the framework's XML reader would expand without
    end (an entity naming itself or another that names it back), or to more than any picture
    holds (a long entity named over and over), or look up over and over in a long document type:
    in any attribute, whether the guard reads it for drawing or not. */
std::vector<UseCase> entitiesBeyondFollowing()
{
    const juce::String recursive = "<!DOCTYPE svg [<!ENTITY a \"x&a;\">]>";
    const juce::String square = "<rect width=\"10\" height=\"10\" fill=\"#ff0000\"";
    const auto withRecursive = [&] (const juce::String& attribute)
    {
        return recursive + svgAround (square + " " + attribute + "=\"&a;\"/>");
    };
    // Built as standard strings: the framework's string grows by copying itself whole at every
    // append, which takes minutes at this length under the sanitizers.
    std::string declarationText, referenceText;
    for (int i = 0; i < 20000; ++i)
        declarationText += "<!ENTITY e" + std::to_string (i) + " \"x\">";
    for (int i = 0; i < 2000; ++i)
        referenceText += "&e" + std::to_string (i) + ";";
    const auto declarations = juce::String (declarationText);
    const auto references = juce::String (referenceText);

    std::vector<UseCase> cases {
        { "an entity naming itself in the document element's class",
          recursive + "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"&a;\"><rect width=\"1\" height=\"1\"/></svg>" },
        { "in a namespace declaration", withRecursive ("xmlns:k") },
        { "in the default namespace", recursive + "<svg xmlns=\"&a;\" viewBox=\"0 0 10 10\">" + square + "/></svg>" },
        { "in a prefixed attribute", withRecursive ("k:title") },
        { "in a link of no use element", withRecursive ("xlink:href") },
        { "in an href of no use element", withRecursive ("href") },
        { "in a picture's link", recursive + svgAround ("<image width=\"10\" height=\"10\" xlink:href=\"&a;\"/>") },
        { "in requiredFeatures", withRecursive ("requiredFeatures") },
        { "in requiredExtensions", withRecursive ("requiredExtensions") },
        { "in systemLanguage", withRecursive ("systemLanguage") },
        { "in a style", withRecursive ("style") },
        { "in a clip path", withRecursive ("clip-path") },
        { "in an attribute the reader does not know", withRecursive ("data-x") },
        { "two entities naming each other",
          "<!DOCTYPE svg [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]>" + svgAround (square + " class=\"&a;\"/>") },
        { "an entity whose text names a predefined one", "<!DOCTYPE svg [<!ENTITY a \"x&amp;y\">]>" + svgAround (square + " class=\"&a;\"/>") },
        { "a parameter entity declaring the entity",
          "<!DOCTYPE svg [<!ENTITY % p \"<!ENTITY a 'red'>\"> %p;]>" + svgAround (square + " class=\"&a;\"/>") },
        { "an entity declared outside ASCII", juce::String::fromUTF8 ("<!DOCTYPE svg [<!ENTITY a \"r\xc3\xa9\">]>") + svgAround (square + " class=\"&a;\"/>") },
        { "a long entity named over and over in a class",
          "<!DOCTYPE svg [<!ENTITY a \"" + juce::String::repeatedString ("x", 4000) + "\">]>"
              + svgAround (square + " class=\"" + juce::String::repeatedString ("&a;", 50000) + "\"/>") },
        { "entities looked up in a long document type", "<!DOCTYPE svg [" + declarations + "]>" + svgAround (square + " class=\"" + references + "\"/>") },
        // The reader copies the whole value for every reference in it: the square of its length.
        { "a long entity named over a thousand times in a class, within what a document may expand to",
          "<!DOCTYPE svg [<!ENTITY a \"" + juce::String::repeatedString ("x", 3000) + "\">]>"
              + svgAround (square + " class=\"" + juce::String::repeatedString ("&a;", 1300) + "\"/>") },
        { "a predefined entity named a hundred thousand times in a class",
          svgAround (square + " class=\"" + juce::String::repeatedString ("&amp;", 100000) + "\"/>") },
        { "character references named a hundred thousand times in a class",
          svgAround (square + " class=\"" + juce::String::repeatedString ("&#65;", 100000) + "\"/>") },
    };
    for (const auto* name : { "picture-svg-entity-copied-over-and-over.svg" })
        cases.push_back ({ name, juce::File (KEST_SOURCE_DIR).getChildFile ("fuzz/regressions").getChildFile (name).loadFileAsString() });
    return cases;
}

/** Documents whose entities the reader takes once, each to a plain text: drawn, red where the
    square lies. */
std::vector<UseCase> entitiesFollowed()
{
    const juce::String square = "<rect width=\"10\" height=\"10\" class=\"";
    const juce::String sheet = "<style>.red{fill:#ff0000}</style>";
    return {
        { "a class named by an entity of the document type",
          "<!DOCTYPE svg [ <!ENTITY cls \"red\"> ]>" + svgAround (sheet + square + "&cls;\"/>") },
        { "an entity declared in single quotes and any case of ENTITY",
          "<!DOCTYPE svg [ <!entity cls 'red'> ]>" + svgAround (sheet + square + "&cls;\"/>") },
        { "a name the document type does not declare, which stands for itself",
          "<!DOCTYPE svg [ <!ENTITY other \"x\"> ]>" + svgAround (sheet + square + "&red;\"/>") },
        { "a name without a document type", svgAround (sheet + square + "&red;\"/>") },
        { "namespaces named by entities, as drawing programs write them",
          "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\" [\n"
          "  <!ENTITY ns_svg \"http://www.w3.org/2000/svg\">\n  <!ENTITY ns_xlink \"http://www.w3.org/1999/xlink\">\n]>\n"
          "<svg xmlns=\"&ns_svg;\" xmlns:xlink=\"&ns_xlink;\" viewBox=\"0 0 10 10\"><rect width=\"10\" height=\"10\" fill=\"#ff0000\"/></svg>" },
    };
}
} // namespace

// Run by the next test in a process of its own: before, the first document ended the process
// (the reader's expansion recursed through the stack) and the long one grew without end.
TEST (SvgEntities, DISABLED_EntitiesTheGuardCannotFollowAreRefusedWhereverTheyStand)
{
    expectRefusedAndDrawn (entitiesBeyondFollowing(), entitiesFollowed());

    // The inputs kept for the picture fuzz target, loaded as a cached icon or header logo is.
    for (const auto* name : { "picture-svg-entity-in-class.svg", "picture-svg-entity-in-namespace.svg",
                              "picture-svg-entity-repeated-in-class.svg" })
    {
        SCOPED_TRACE (name);
        ScratchFolder scratch ("kest-svg-entity");
        const auto cached = cachedRegression (scratch, name);
        ASSERT_TRUE (cached.existsAsFile());
        EXPECT_EQ (Kest::loadSvgFile (cached), nullptr);
        EXPECT_FALSE (Kest::rasteriseSvg (cached, 16, 16).isValid());
    }
}

TEST (SvgEntities, ADocumentWhoseEntitiesNeverEndNeitherHangsNorCrashes)
{
    expectPassesInAChild ("SvgEntities.DISABLED_EntitiesTheGuardCannotFollowAreRefusedWhereverTheyStand");
}

namespace
{
/** The bytes this process holds from the allocator (the main arena and every mapped block). */
double heldBytes()
{
    const auto info = mallinfo2();
    return (double) info.uordblks + (double) info.hblkhd;
}

/** The pixels of every picture in the drawable (clip paths aside). */
double picturePixels (const juce::Component& drawable)
{
    double pixels = 0;
    if (auto* image = dynamic_cast<const juce::DrawableImage*> (&drawable))
        pixels += (double) image->getImage().getWidth() * image->getImage().getHeight();
    for (auto* child : drawable.getChildren())
        pixels += picturePixels (*child);
    return pixels;
}

int pictureCount (const juce::Component& drawable)
{
    int count = dynamic_cast<const juce::DrawableImage*> (&drawable) != nullptr ? 1 : 0;
    for (auto* child : drawable.getChildren())
        count += pictureCount (*child);
    return count;
}

juce::String embeddedGif (int side)
{
    const auto gif = gifOfSize (side, side);
    return "data:image/gif;base64," + juce::Base64::toBase64 (gif.getData(), gif.getSize());
}

struct PictureCase
{
    const char* what;
    juce::String svg;
    int pictures; // drawn, when the document stays within its pixels; -1 for any number
};

/** Documents whose embedded pictures the framework's reader decodes again wherever it draws
    them: through `use` elements, clip paths and copies of the picture. */
std::vector<PictureCase> picturesDrawnOverAndOver()
{
    const auto image = [] (int side, const juce::String& id)
    {
        return "<image id=\"" + id + "\" width=\"" + juce::String (side) + "\" height=\"" + juce::String (side) + "\" xlink:href=\""
             + embeddedGif (side) + "\"/>";
    };
    const auto uses = [] (int count, const juce::String& id) { return juce::String::repeatedString ("<use xlink:href=\"#" + id + "\"/>", count); };
    juce::String copies;
    for (int i = 0; i < 100; ++i)
        copies << image (1024, "p" + juce::String (i));
    return {
        { "a hundred uses of a picture", svgAround ("<defs>" + image (1024, "p") + "</defs>" + uses (100, "p")), -1 },
        { "uses of a use of a picture", svgAround ("<defs>" + image (1024, "p") + "<use id=\"u\" xlink:href=\"#p\"/></defs>" + uses (100, "u")), -1 },
        { "a hundred shapes clipped by a clip path holding a picture",
          svgAround ("<clipPath id=\"c\">" + image (1024, "p") + "</clipPath>"
                     + juce::String::repeatedString ("<rect width=\"10\" height=\"10\" clip-path=\"url(#c)\"/>", 100)), -1 },
        { "a hundred pictures", svgAround (copies), -1 },
        { "four uses of a small picture", svgAround ("<defs>" + image (256, "p") + "</defs>" + uses (4, "p")), 4 },
        { "a picture drawn once", svgAround (image (1024, "p")), 1 },
    };
}
} // namespace

// Each `use` of a picture embedded at 4096 x 4096 decoded it again: 98 KB of SVG took 1.48 GB.
TEST (SvgPictures, ThePicturesOfOneDocumentStayWithinItsDecodedPixelsHoweverOftenTheyAreDrawn)
{
    for (const auto& c : picturesDrawnOverAndOver())
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (withinLimits (c.svg));
        const auto before = heldBytes();
        const auto drawable = Kest::parseSvg (c.svg);
        ASSERT_NE (drawable, nullptr);
        EXPECT_LE (picturePixels (*drawable), Kest::maxSvgDecodedPixels);
        // Four bytes a pixel at most, with room for the document itself.
        EXPECT_LE (heldBytes() - before, 4 * Kest::maxSvgDecodedPixels + 32.0e6);
        if (c.pictures >= 0)
        {
            EXPECT_EQ (pictureCount (*drawable), c.pictures);
        }
    }

    ScratchFolder scratch ("kest-svg-pictures");
    const auto cached = cachedRegression (scratch, "picture-svg-uses-of-an-embedded-picture.svg");
    ASSERT_TRUE (cached.existsAsFile());
    const auto drawable = Kest::loadSvgFile (cached);
    ASSERT_NE (drawable, nullptr);
    EXPECT_LE (picturePixels (*drawable), Kest::maxSvgDecodedPixels);
    EXPECT_EQ (argbAt (Kest::rasteriseSvg (cached, 16, 16), 8, 8), 0xff4488aau) << "the picture is dropped, the rest drawn";
}

namespace
{
/** A figure of this process's memory from /proc/self/status ("VmRSS", "VmHWM"), in bytes. */
double memoryFigure (const char* name)
{
    const auto lines = juce::StringArray::fromLines (juce::File ("/proc/self/status").loadFileAsString());
    for (const auto& line : lines)
        if (line.startsWith (juce::String (name) + ":"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue() * 1024.0;
    return -1;
}

/** How far the resident memory of this process rose above where it stood while `work` ran. */
double peakRiseDuring (const std::function<void()>& work)
{
    // Writing 5 sets the process's high-water mark back to its resident memory.
    std::ofstream ("/proc/self/clear_refs") << "5";
    const auto before = memoryFigure ("VmRSS");
    EXPECT_LT (memoryFigure ("VmHWM") - before, 1.0e6) << "the high-water mark was not set back";
    work();
    return memoryFigure ("VmHWM") - before;
}
} // namespace

// A picture embedded at 4096 x 4096 and used over and over was decoded whole (64 MB, seconds under
// the sanitizers) before its drawn pixels dropped it: what its element and its header declare is
// enough to drop it.
TEST (SvgPictures, APictureItsDrawnPixelsDropIsNeverDecoded)
{
    ScratchFolder scratch ("kest-svg-pictures");
    const auto regression = cachedRegression (scratch, "picture-svg-uses-of-an-embedded-picture.svg");
    ASSERT_TRUE (regression.existsAsFile());
    const auto text = regression.loadFileAsString();
    const auto link = text.fromFirstOccurrenceOf ("xlink:href=\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
    ASSERT_TRUE (link.startsWith ("data:image/png;base64,"));
    const auto uses = [] (int count) { return juce::String::repeatedString ("<use xlink:href=\"#p\"/>", count); };
    const auto pictureOf = [] (const juce::String& size, const juce::String& bytes)
    { return "<defs><image id=\"p\"" + size + " xlink:href=\"" + bytes + "\"/></defs>"; };
    const auto picture = [&] (const juce::String& size) { return pictureOf (size, link); };
    // A GIF whose first frame is smaller than the screen it declares.
    const auto gif = [] (int frameSide)
    {
        const auto bytes = gifOfSize (4096, 4096, frameSide, frameSide);
        return "data:image/gif;base64," + juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
    };
    constexpr double decodedBytes = 4096.0 * 4096.0 * 4; // the picture, decoded

    struct Case
    {
        const char* what;
        juce::String svg;
        bool decoded;
        int pictures;
    };
    const std::vector<Case> cases {
        { "named at its own size, used four times", svgAround (picture (" width=\"4096\" height=\"4096\"") + uses (4)), false, 0 },
        { "named at half its size, used eight times", svgAround (picture (" width=\"2048\" height=\"2048\"") + uses (8)), false, 0 },
        { "its size its own, used four times", svgAround (picture ("") + uses (4)), false, 0 },
        { "its width named and its height its own, used four times", svgAround (picture (" width=\"4096\"") + uses (4)), false, 0 },
        { "the kept input", text, false, 0 },
        { "a GIF whose 16 x 16 frame lies on a larger screen, its size its own, used four times",
          svgAround (pictureOf ("", gif (16)) + uses (4)), false, 4 },
        { "drawn once at its own size", svgAround ("<image width=\"4096\" height=\"4096\" xlink:href=\"" + link + "\"/>"), true, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::unique_ptr<juce::Drawable> drawable;
        const auto rise = peakRiseDuring ([&] { drawable = Kest::parseSvg (c.svg); });
        ASSERT_NE (drawable, nullptr);
        EXPECT_EQ (pictureCount (*drawable), c.pictures);
        if (c.decoded)
        {
            EXPECT_GE (rise, decodedBytes / 2) << "the measure sees a decoded picture";
        }
        else
        {
            EXPECT_LT (rise, decodedBytes / 4) << "nothing of the picture is decoded";
        }
    }
}

namespace
{
/** Documents with an element naming one attribute twice, of which the reader takes the first
    while every check reads them all: a view box that scales by a million where the last one
    scales by one, two widths taken for a width and a height (the height then is the parent's). */
std::vector<UseCase> attributesNamedTwice()
{
    const juce::String red = "<rect width=\"10\" height=\"10\" fill=\"#ff0000\"/>";
    return {
        { "two view boxes", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1000\" height=\"1000\" viewBox=\"0 0 0.001 0.001\" "
                            "viewBox=\"0 0 1000 1000\"><svg width=\"1000\" height=\"1000\" viewBox=\"0 0 0.001 0.001\" "
                            "viewBox=\"0 0 1000 1000\">" + red + "</svg></svg>" },
        { "two widths and no height", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1000000\" height=\"1000000\">"
                                      "<svg width=\"1\" width=\"1\" viewBox=\"0 0 1 1\" preserveAspectRatio=\"none\">"
                                      "<svg width=\"1\" width=\"1\" viewBox=\"0 0 1 1\" preserveAspectRatio=\"none\">"
                                      "<rect width=\"1\" height=\"1\"/></svg></svg></svg>" },
        { "two fills", svgAround ("<rect width=\"10\" height=\"10\" fill=\"#ff0000\" fill=\"#00ff00\"/>") },
        { "two links of a use", svgAround ("<defs>" + red.replace ("<rect", "<rect id=\"r\"") + "</defs><use xlink:href=\"#r\" xlink:href=\"#r\"/>") },
    };
}

std::vector<UseCase> attributesNamedOnce()
{
    return {
        { "a name in two namespaces",
          svgAround ("<rect xmlns:k=\"urn:k\" width=\"10\" height=\"10\" fill=\"#ff0000\" k:fill=\"#00ff00\"/>") },
        { "a fill and a style naming a fill", svgAround ("<rect width=\"10\" height=\"10\" fill=\"#ff0000\" style=\"fill:#ff0000\"/>") },
    };
}
} // namespace

// The framework's XML reader keeps every attribute of a name; its SVG reader takes the first,
// where the guard took the largest or the last.
TEST (SvgLimits, AnElementNamingAnAttributeTwiceIsRefused)
{
    expectRefusedAndDrawn (attributesNamedTwice(), attributesNamedOnce());
}
