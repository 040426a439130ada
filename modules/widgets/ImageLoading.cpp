#include "modules/widgets/ImageLoading.h"

#include "modules/platform/BoundedRead.h"
#include "modules/platform/TextInput.h"

#include <fcntl.h>
#include <cstdio>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webp/decode.h>
// After <cstdio>, which it needs.
#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Kest
{
namespace
{
// Far above any picture the program shows; what is larger is not taken into memory.
constexpr size_t maxImageFileSize = 64 * 1024 * 1024;

int bigEndian16 (const uint8_t* p) { return (p[0] << 8) | p[1]; }
int littleEndian16 (const uint8_t* p) { return p[0] | (p[1] << 8); }

int bigEndian32 (const uint8_t* p)
{
    const auto value = ((juce::uint32) p[0] << 24) | ((juce::uint32) p[1] << 16) | ((juce::uint32) p[2] << 8) | p[3];
    return (int) std::min<juce::uint32> (value, (juce::uint32) std::numeric_limits<int>::max());
}

juce::Point<int> readPngSize (const uint8_t* bytes, size_t size)
{
    static const uint8_t signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    if (size < 24 || std::memcmp (bytes, signature, sizeof (signature)) != 0 || std::memcmp (bytes + 12, "IHDR", 4) != 0)
        return {};
    return { bigEndian32 (bytes + 16), bigEndian32 (bytes + 20) };
}

/** The size of a GIF's first frame, found by walking the blocks as the framework's decoder
    (and ours) does: { 0, 0 } when there is none, nothing when the file is no GIF or is cut short
    inside the frame's descriptor. */
std::optional<juce::Point<int>> readGifFrameSize (const uint8_t* bytes, size_t size)
{
    if (size < 13 || (std::memcmp (bytes, "GIF87a", 6) != 0 && std::memcmp (bytes, "GIF89a", 6) != 0))
        return std::nullopt;

    size_t pos = 13;
    if ((bytes[10] & 0x80) != 0)
        pos += 3u * (2u << (bytes[10] & 7));

    while (pos < size)
    {
        const auto block = bytes[pos++];
        if (block == ';')
            break;

        if (block == '!')
        {
            ++pos; // the extension's label, then its sub-blocks up to an empty one
            while (pos < size && bytes[pos] != 0)
                pos += 1u + bytes[pos];
            ++pos;
            continue;
        }

        if (block != ',')
            continue;

        if (pos + 9 > size)
            return std::nullopt;
        return juce::Point<int> { littleEndian16 (bytes + pos + 4), littleEndian16 (bytes + pos + 6) };
    }
    return juce::Point<int>();
}

/** The screen size, and the size of the first frame: the larger of each. */
juce::Point<int> readGifSize (const uint8_t* bytes, size_t size)
{
    const auto frame = readGifFrameSize (bytes, size);
    if (! frame.has_value())
        return {};
    const juce::Point<int> screen { littleEndian16 (bytes + 6), littleEndian16 (bytes + 8) };
    return { std::max (screen.x, frame->x), std::max (screen.y, frame->y) };
}

/** The size in the first start-of-frame segment. */
juce::Point<int> readJpegSize (const uint8_t* bytes, size_t size)
{
    if (size < 4 || bytes[0] != 0xff || bytes[1] != 0xd8)
        return {};

    size_t pos = 2;
    while (pos + 4 <= size)
    {
        if (bytes[pos] != 0xff)
            return {};
        const auto marker = bytes[pos + 1];
        if (marker == 0xff)
        {
            ++pos; // fill byte
            continue;
        }
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7))
        {
            pos += 2; // markers without a segment
            continue;
        }

        const auto length = (size_t) bigEndian16 (bytes + pos + 2);
        const bool startOfFrame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (startOfFrame)
        {
            if (pos + 9 > size || length < 7)
                return {};
            return { bigEndian16 (bytes + pos + 7), bigEndian16 (bytes + pos + 5) };
        }
        if (length < 2)
            return {};
        pos += 2 + length;
    }
    return {};
}
} // namespace

juce::Point<int> readImageSize (const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return {};

    const auto* bytes = static_cast<const uint8_t*> (data);
    int width = 0, height = 0;
    if (WebPGetInfo (bytes, size, &width, &height) != 0)
        return { width, height };

    for (auto* reader : { readPngSize, readGifSize, readJpegSize })
        if (const auto found = reader (bytes, size); found.x > 0 && found.y > 0)
            return found;
    return {};
}

namespace
{
/** True for a picture of at least one pixel whose sides are no longer than maxImageSide and
    whose pixels are no more than maxImagePixels. */
bool isDecodableSize (juce::int64 width, juce::int64 height)
{
    return width >= 1 && height >= 1 && width <= maxImageSide && height <= maxImageSide && width * height <= maxImagePixels;
}
} // namespace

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
    if (! isDecodableSize (width, height))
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

namespace
{
bool isPng (const void* data, size_t size)
{
    static const uint8_t signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    return size >= sizeof (signature) && std::memcmp (data, signature, sizeof (signature)) == 0;
}

/** PNG through libpng's own reader, which reports a damaged picture by its result. (The
    framework's loader, built on the system's libpng, returns from libpng's error handler, and
    libpng then jumps into a stack frame that has ended.) */
juce::Image decodePng (const void* data, size_t size)
{
    png_image png;
    std::memset (&png, 0, sizeof (png));
    png.version = PNG_IMAGE_VERSION;
    if (! png_image_begin_read_from_memory (&png, data, size))
        return {};
    const juce::ScopeGuard freePng { [&png] { png_image_free (&png); } };
    if (! isDecodableSize (png.width, png.height))
        return {};

    // Straight alpha in the framework's byte order; the framework's images hold it multiplied in.
    png.format = PNG_FORMAT_BGRA;
    juce::Image image (juce::Image::ARGB, (int) png.width, (int) png.height, false);
    juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::readWrite);
    if (! png_image_finish_read (&png, nullptr, bitmap.data, bitmap.lineStride, nullptr))
        return {};
    for (int y = 0; y < bitmap.height; ++y)
        for (int x = 0; x < bitmap.width; ++x)
            reinterpret_cast<juce::PixelARGB*> (bitmap.getPixelPointer (x, y))->premultiply();
    return image;
}
bool isJpeg (const void* data, size_t size)
{
    const auto* d = static_cast<const uint8_t*> (data);
    return size >= 3 && d[0] == 0xff && d[1] == 0xd8 && d[2] == 0xff;
}

/** libjpeg's error manager, which leaves the failed call by a jump instead of returning into
    it. */
struct JpegErrors
{
    jpeg_error_mgr manager;
    std::jmp_buf failed;
};

/** Runs the libjpeg call: false when libjpeg reported an error in it. The call holds no object
    with a destructor, as the jump out of it runs none. */
template <typename Call>
bool jpegCall (JpegErrors& errors, const Call& call)
{
    if (setjmp (errors.failed) != 0)
        return false;
    call();
    return true;
}

/** JPEG through libjpeg's own reader, which reports a damaged picture by its result. (The
    framework's loader, built on the system's libjpeg, returns from libjpeg's error handler, and
    libjpeg then goes on with what it could not read.) */
juce::Image decodeJpeg (const void* data, size_t size)
{
    jpeg_decompress_struct jpeg;
    std::memset (&jpeg, 0, sizeof (jpeg));
    JpegErrors errors;
    jpeg.err = jpeg_std_error (&errors.manager);
    errors.manager.error_exit = [] (j_common_ptr info) { std::longjmp (reinterpret_cast<JpegErrors*> (info->err)->failed, 1); };
    errors.manager.output_message = [] (j_common_ptr) {};

    if (! jpegCall (errors, [&jpeg] { jpeg_create_decompress (&jpeg); }))
        return {};
    const juce::ScopeGuard destroy { [&jpeg] { jpeg_destroy_decompress (&jpeg); } };
    jpeg_mem_src (&jpeg, static_cast<const unsigned char*> (data), (unsigned long) size);

    // libjpeg's buffers for a progressive picture grow with the whole picture.
    if (! jpegCall (errors, [&jpeg] { jpeg_read_header (&jpeg, TRUE); }) || ! isDecodableSize (jpeg.image_width, jpeg.image_height))
        return {};
    jpeg.out_color_space = JCS_RGB;
    if (! jpegCall (errors, [&jpeg] { jpeg_start_decompress (&jpeg); }))
        return {};
    if (! isDecodableSize (jpeg.output_width, jpeg.output_height) || jpeg.output_components != 3)
        return {};

    juce::Image image (juce::Image::RGB, (int) jpeg.output_width, (int) jpeg.output_height, false);
    {
        juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::writeOnly);
        std::vector<JSAMPLE> row ((size_t) jpeg.output_width * 3);
        JSAMPROW rows[] = { row.data() };
        for (int y = 0; y < bitmap.height; ++y)
        {
            JDIMENSION read = 0;
            if (! jpegCall (errors, [&jpeg, &rows, &read] { read = jpeg_read_scanlines (&jpeg, rows, 1); }) || read != 1)
                return {};
            const auto* from = row.data();
            for (int x = 0; x < bitmap.width; ++x, from += 3)
                reinterpret_cast<juce::PixelRGB*> (bitmap.getPixelPointer (x, y))->setARGB (0xff, from[0], from[1], from[2]);
        }
    }
    if (! jpegCall (errors, [&jpeg] { jpeg_finish_decompress (&jpeg); }))
        return {};
    return image;
}

bool isGif (const void* data, size_t size)
{
    return size >= 6 && (std::memcmp (data, "GIF87a", 6) == 0 || std::memcmp (data, "GIF89a", 6) == 0);
}

/** The first picture of a GIF, read as the framework's decoder reads it: the blocks up to the
    first picture, its palette (its own, else the file's), the transparent colour of a graphic
    control block before it, and its pixels, rows interlaced where it says so; its position on
    the screen is not used. An ARGB image when a colour is transparent, else RGB; pixels the
    data does not reach stay transparent or black. Our own, as the framework's decoder wrote
    past its buffers (a picture of no width, a chain of codes longer than its stack) and read
    before them; every table here is indexed within its bounds. */
juce::Image decodeGif (const void* data, size_t size)
{
    const auto* d = static_cast<const uint8_t*> (data);
    if (! isGif (data, size) || size < 13 || littleEndian16 (d + 6) == 0 || littleEndian16 (d + 8) == 0)
        return {};

    std::array<juce::PixelARGB, 256> palette {};
    size_t p = 13;
    const auto readPalette = [&] (uint8_t flags)
    {
        const size_t colours = 2u << (flags & 7);
        if (p + 3 * colours > size)
            return false;
        for (size_t i = 0; i < colours; ++i, p += 3)
            palette[i] = juce::PixelARGB (0xff, d[p], d[p + 1], d[p + 2]);
        return true;
    };
    if ((d[10] & 0x80) != 0 && ! readPalette (d[10]))
        return {};

    int transparent = -1;
    for (;;)
    {
        if (p >= size)
            return {};
        const auto block = d[p++];
        if (block == ';')
            return {};
        if (block == '!')
        {
            if (p >= size)
                return {};
            const auto label = d[p++];
            if (label == 0xf9 && p + 4 < size && d[p] >= 4 && (d[p + 1] & 1) != 0)
                transparent = d[p + 4];
            while (p < size && d[p] != 0) // the sub-blocks, up to an empty one
                p += 1u + d[p];
            if (p >= size)
                return {};
            ++p;
            continue;
        }
        if (block == ',')
            break;
    }

    if (p + 9 > size)
        return {};
    const int width = littleEndian16 (d + p + 4), height = littleEndian16 (d + p + 6);
    const auto flags = d[p + 8];
    p += 9;
    if (! isDecodableSize (width, height))
        return {};
    if ((flags & 0x80) != 0 && ! readPalette (flags))
        return {};
    if (transparent >= 0)
        palette[(size_t) transparent] = juce::PixelARGB (0, 0, 0, 0);
    const bool interlaced = (flags & 0x40) != 0;

    // The code size, then the codes in sub-blocks up to an empty one (or the end of the file).
    if (p >= size)
        return {};
    const int minimumCodeSize = d[p++];
    if (minimumCodeSize < 1 || minimumCodeSize > 11)
        return {};
    std::vector<uint8_t> codes;
    while (p < size && d[p] != 0)
    {
        const size_t length = std::min<size_t> (d[p], size - p - 1);
        codes.insert (codes.end(), d + p + 1, d + p + 1 + length);
        p += 1 + length;
    }

    juce::Image image (transparent >= 0 ? juce::Image::ARGB : juce::Image::RGB, width, height, true);
    juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::writeOnly);
    int x = 0, y = 0, pass = 0;
    const auto put = [&] (int index)
    {
        if (y >= height)
            return;
        const auto colour = palette[(size_t) index & 0xff];
        if (transparent >= 0)
            reinterpret_cast<juce::PixelARGB*> (bitmap.getPixelPointer (x, y))->set (colour);
        else
            reinterpret_cast<juce::PixelRGB*> (bitmap.getPixelPointer (x, y))->set (colour);
        if (++x < width)
            return;
        x = 0;
        if (! interlaced)
        {
            ++y;
            return;
        }
        static constexpr int starts[] = { 0, 4, 2, 1 }, steps[] = { 8, 8, 4, 2 };
        y += steps[pass];
        while (y >= height && ++pass < 4)
            y = starts[pass];
    };

    // LZW: every entry of the table is an earlier entry (its prefix, always a smaller code) and
    // one more pixel, so that a code's pixels come out in at most maxCodes steps.
    constexpr int maxCodes = 4096;
    std::array<uint16_t, maxCodes> prefix {};
    std::array<uint8_t, maxCodes> suffix {};
    std::array<uint8_t, maxCodes + 1> stack {};
    const int clearCode = 1 << minimumCodeSize, endCode = clearCode + 1;
    for (int i = 0; i < clearCode; ++i)
        suffix[(size_t) i] = (uint8_t) i;
    int codeSize = minimumCodeSize + 1, next = clearCode + 2, previous = -1;
    uint8_t first = 0;
    size_t bit = 0;
    const size_t bits = codes.size() * 8;
    const juce::int64 pixels = (juce::int64) width * height;

    for (juce::int64 done = 0; done < pixels && bit + (size_t) codeSize <= bits;)
    {
        int code = 0;
        for (int i = 0; i < codeSize; ++i, ++bit)
            code |= ((codes[bit >> 3] >> (bit & 7)) & 1) << i;

        if (code == clearCode)
        {
            codeSize = minimumCodeSize + 1;
            next = clearCode + 2;
            previous = -1;
            continue;
        }
        if (code == endCode)
            break;
        if (previous < 0)
        {
            if (code >= clearCode)
                break;
            first = (uint8_t) code;
            previous = code;
            put (code);
            ++done;
            continue;
        }
        if (code > next || (code == next && next >= maxCodes))
            break;

        size_t depth = 0;
        int walk = code;
        if (code == next)
        {
            stack[depth++] = first;
            walk = previous;
        }
        while (walk >= clearCode)
        {
            stack[depth++] = suffix[(size_t) walk];
            walk = prefix[(size_t) walk];
        }
        first = (uint8_t) walk;
        stack[depth++] = first;

        if (next < maxCodes)
        {
            prefix[(size_t) next] = (uint16_t) previous;
            suffix[(size_t) next] = first;
            if (++next == (1 << codeSize) && codeSize < 12)
                ++codeSize;
        }
        previous = code;
        while (depth > 0 && done < pixels)
        {
            put (stack[--depth]);
            ++done;
        }
    }
    return image;
}
} // namespace

juce::Image loadImage (const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return {};
    if (isWebP (data, size))
        return decodeWebP (data, size);
    if (isPng (data, size))
        return decodePng (data, size);
    if (isJpeg (data, size))
        return decodeJpeg (data, size);
    if (isGif (data, size))
        return decodeGif (data, size);
    return {};
}

juce::Image loadImage (const juce::MemoryBlock& data)
{
    return loadImage (data.getData(), data.getSize());
}

juce::Image loadImage (const juce::File& file)
{
    const auto read = Platform::readBoundedFile (file, maxImageFileSize);
    if (! read.wasRead())
        return {};
    return loadImage (read.bytes);
}

juce::Image loadImageWithin (const juce::File& file, int maxDeclaredSide, int maxSide, juce::int64 maxDeclaredPixels)
{
    const auto read = Platform::readBoundedFile (file, maxImageFileSize);
    if (! read.wasRead())
        return {};
    const auto& data = read.bytes;

    const auto declared = readImageSize (data.getData(), data.getSize());
    if (declared.x > maxDeclaredSide || declared.y > maxDeclaredSide || (juce::int64) declared.x * declared.y > maxDeclaredPixels
        || ! isDecodableSize (declared.x, declared.y))
        return {};

    const auto image = loadImage (data);
    if (! image.isValid())
        return {};
    return fitImageWithin (image, maxSide);
}

juce::Image fitImageWithin (juce::Image image, int maxSide)
{
    const int longest = std::max (image.getWidth(), image.getHeight());
    if (! image.isValid() || longest <= maxSide)
        return image;

    const double scale = (double) maxSide / longest;
    const int width = std::max (1, juce::roundToInt (image.getWidth() * scale));
    const int height = std::max (1, juce::roundToInt (image.getHeight() * scale));

    while (image.getWidth() >= 2 * width && image.getHeight() >= 2 * height)
        image = image.rescaled (image.getWidth() / 2, image.getHeight() / 2, juce::Graphics::highResamplingQuality);

    return image.rescaled (width, height, juce::Graphics::highResamplingQuality);
}

namespace
{
/** The position just past `end` at or after `from`, or `size` when it is not there. */
size_t skipPast (const char* text, size_t size, size_t from, const char* end)
{
    const auto length = std::strlen (end);
    for (size_t i = from; i + length <= size; ++i)
        if (std::memcmp (text + i, end, length) == 0)
            return i + length;
    return size;
}

bool startsWithAt (const char* text, size_t size, size_t at, const char* start)
{
    const auto length = std::strlen (start);
    return at + length <= size && std::memcmp (text + at, start, length) == 0;
}

juce::Image drawWithin (const juce::Drawable* drawable, int width, int height)
{
    if (drawable == nullptr || width <= 0 || height <= 0)
        return {};
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    drawable->drawWithin (g, image.getBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
    return image;
}
} // namespace

namespace
{
/** One attribute of an element tag as the framework's XML reader reads it: its name, and its value
    as it stands between its quotes (entities not replaced). */
struct TagAttribute
{
    std::string_view name, value;
};

/** One element tag of an XML text: from its "<" to its ">". */
struct Tag
{
    size_t begin = 0, end = 0;
    size_t expanded = 0;  // the bytes its entities of the document's own stand for in its values
    bool closing = false; // "</name>"
    bool empty = false;   // "<name/>"
    std::string_view name;                                  // an opening tag's
    const std::vector<TagAttribute>* attributes = nullptr; // an opening tag's, in order
};

/** The entities a document type declares, as the framework's XML reader looks them up. It splits
    the declaration (without the ">" at its end) into words at spaces, tabs and line ends, keeping
    what stands between double quotes together, and keeps the words between the first "[" (not
    the first character) and the last "]"; none when the declaration ends in "SYSTEM" and a quoted
    name (a file it cannot read here). A reference stands for the word after the first word equal
    to its name that follows a word "<!ENTITY" (any case), without the ">" at its end, the white
    space around it and a quote at either end; a name it does not find stands for itself. The
    reader expands a value that names entities again in a loop that need not end (nor stop at the
    stack's end), and a declaration with parameter entities has its words replaced by theirs: such
    values and declarations, and a declaration outside ASCII, are not followed. */
class DocumentEntities
{
public:
    explicit DocumentEntities (std::string_view declaration)
    {
        followed = declaration.find ('%') == std::string_view::npos
                && std::all_of (declaration.begin(), declaration.end(), [] (char c) { return (unsigned char) c < 0x80; });
        auto text = trimmed (declaration);
        while (! text.empty() && text.back() == '>')
            text.remove_suffix (1);
        words = split (text);
        const auto n = words.size();
        const bool systemFile = n >= 2 && equalsIgnoringCase (words[n - 2], "system") && isQuoted (trimmed (words[n - 1]));
        words.clear();
        const auto open = text.find ('[');
        if (! systemFile && open != std::string_view::npos && open > 0)
            if (const auto close = text.rfind (']'); close != std::string_view::npos && close > open)
                words = split (text.substr (open + 1, close - open - 1));
    }

    /** How many bytes the reader puts in place of a reference to `name`; nothing when the
        reference cannot be followed. */
    std::optional<size_t> expansion (std::string_view name) const
    {
        if (! followed)
            return std::nullopt;
        for (size_t i = 1; i < words.size(); ++i)
        {
            if (words[i] != name || ! equalsIgnoringCase (words[i - 1], "<!entity"))
                continue;
            auto value = i + 1 < words.size() ? words[i + 1] : std::string_view();
            while (! value.empty() && value.back() == '>')
                value.remove_suffix (1);
            value = trimmed (value);
            if (! value.empty() && isQuote (value.front()))
            {
                value.remove_prefix (1);
                if (! value.empty() && isQuote (value.back()))
                    value.remove_suffix (1);
            }
            if (value.find ('&') != std::string_view::npos)
                return std::nullopt;
            return value.size();
        }
        return name.size();
    }

    /** How many words the reader compares a name with, at most, to look it up. */
    size_t lookUpCost() const { return words.size() + 1; }

private:
    bool followed = false;
    std::vector<std::string_view> words;

    static bool isQuote (char c) { return c == '"' || c == '\''; }
    static bool isSpace (char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
    static bool isQuoted (std::string_view word) { return ! word.empty() && isQuote (word.front()); }

    static std::string_view trimmed (std::string_view text)
    {
        while (! text.empty() && isSpace (text.front()))
            text.remove_prefix (1);
        while (! text.empty() && isSpace (text.back()))
            text.remove_suffix (1);
        return text;
    }

    static bool equalsIgnoringCase (std::string_view word, std::string_view lowerCase)
    {
        return word.size() == lowerCase.size()
            && std::equal (word.begin(), word.end(), lowerCase.begin(),
                           [] (char a, char b) { return std::tolower ((unsigned char) a) == b; });
    }

    /** The words as the reader splits them: an empty one between two breaks and after a break at
        the end; none in an empty text. */
    static std::vector<std::string_view> split (std::string_view text)
    {
        std::vector<std::string_view> found;
        if (text.empty())
            return found;
        for (size_t start = 0;;)
        {
            bool quoted = false;
            size_t end = start;
            for (; end < text.size(); ++end)
            {
                const char c = text[end];
                if (! quoted && (c == ' ' || c == '\n' || c == '\r' || c == '\t'))
                    break;
                quoted = c == '"' ? ! quoted : quoted;
            }
            found.push_back (text.substr (start, end - start));
            if (end >= text.size())
                return found;
            start = end + 1;
        }
    }
};

/** The XML text as the framework's XML reader reads it, in one pass without recursion. Its
    reader ends a closing tag at the first ">" (quotes and all), skips comments and processing
    instructions wherever it skips white space (inside a tag too, and between a "<" and its
    name), lets a character reference run over a quote and an entity's name run to the next ";"
    (over quotes and tags), ends a DOCTYPE where its "<" and ">" balance, and reads nothing after
    the document element; this reading follows every one of these. Where what the reader makes
    depends on what this reading does not follow, the text is refused: a value without quotes
    (which ends the element there), an entity in content that could stand for elements (one of
    the document's own, or one whose name starts with "<"), a malformed character reference, a
    processing instruction inside the document element, a character outside ASCII where the
    reader chooses between a name, white space and an error by the locale, text that is not
    well-formed UTF-8, and anything the reader makes no document of or only a document element
    without content. An entity of the document's own in an attribute value, whatever the
    attribute, is followed through the document type as the reader looks it up (see
    DocumentEntities); one that cannot be followed is refused, and so are references whose texts
    add up to more than maxSvgBytes or whose look-ups cost more than maxSvgSearchWork words. */
class XmlReading
{
public:
    XmlReading (const char* textToRead, size_t sizeToRead)
        : text (textToRead), size (::strnlen (textToRead, sizeToRead))
    {
    }

    /** Calls `visitTag` with every element tag in document order, and `visitText (begin, end,
        cdata)` with every run of content between them (text with its comments and entities as
        they stand, or the inside of a CDATA section). Answers false when the text is refused or
        as soon as a visitor answers false. */
    template <typename VisitTag, typename VisitText>
    bool read (VisitTag&& visitTag, VisitText&& visitText)
    {
        // The reader moves over a byte that begins no valid sequence differently from how it
        // counts it, and reads an overlong form as the ASCII character it encodes.
        if (! Platform::isWellFormedUtf8 (text, size))
            return false;
        size_t i = 0;
        if (! skipSpace (i, true))
            return false;
        if (startsWithAt (text, size, i, "<!DOCTYPE"))
        {
            // Ends where as many ">" as "<" have come, its own "<" counted.
            int open = 1;
            const auto declarationStart = i + 9;
            for (i += 9; open > 0; ++i)
            {
                if (i >= size)
                    return false;
                open += text[i] == '<' ? 1 : text[i] == '>' ? -1 : 0;
            }
            doctype = true;
            entities.emplace (std::string_view (text + declarationStart, i - 1 - declarationStart));
        }
        if (! skipSpace (i, true) || text[i] != '<')
            return false;

        int depth = 0;
        for (;;)
        {
            // An element's tag: the reader is at its "<".
            Tag tag;
            if (! readOpeningTag (i, tag))
                return false;
            if (! visitTag (tag))
                return false;
            if (! tag.empty)
                ++depth;

            // Its content, up to the closing tag that ends the innermost open element.
            for (;;)
            {
                if (depth == 0)
                    return true;
                const size_t before = i;
                if (! skipSpace (i, false))
                    return false;
                if (text[i] == '<' && i + 1 < size && text[i + 1] == '/')
                {
                    Tag closing;
                    closing.begin = i;
                    closing.closing = true;
                    const auto end = find (i, ">");
                    if (end == npos)
                    {
                        // Without a ">" the reader takes the same "</" as the end of every open
                        // element.
                        closing.end = size;
                        for (; depth > 0; --depth)
                            if (! visitTag (closing))
                                return false;
                        return true;
                    }
                    closing.end = end;
                    if (! visitTag (closing))
                        return false;
                    --depth;
                    i = end + 1;
                }
                else if (startsWithAt (text, size, i, "<![CDATA["))
                {
                    const auto end = find (i + 9, "]]>");
                    if (end == npos || ! visitText (i + 9, end, true))
                        return false;
                    i = end + 3;
                }
                else if (text[i] == '<')
                {
                    break; // a child element
                }
                else
                {
                    // Text, with its comments and entities, up to the next "<" of no comment.
                    i = before;
                    for (;;)
                    {
                        if (i >= size)
                            return false;
                        if (startsWithAt (text, size, i, "<!--"))
                        {
                            if (! skipComment (i))
                                return false;
                        }
                        else if (text[i] == '<')
                        {
                            break;
                        }
                        else if (text[i] == '&')
                        {
                            bool named = false;
                            const auto end = entityEnd (i, named);
                            // The reader reads an entity of the document's own, or one standing for
                            // a text that starts with "<", as elements.
                            if (end == npos || (named && (doctype || text[i + 1] == '<')))
                                return false;
                            i = end;
                        }
                        else
                        {
                            ++i;
                        }
                    }
                    if (! visitText (before, i, false))
                        return false;
                }
            }
        }
    }

private:
    static constexpr size_t npos = std::string_view::npos;

    const char* text;
    size_t size;
    bool doctype = false;
    bool insideDocument = false;
    std::vector<TagAttribute> attributes;
    std::optional<DocumentEntities> entities;
    double expandedBytes = 0, entityLookUps = 0, valueCopying = 0;

    /** Follows the reference to an entity of the document's own whose name runs from `name` to
        `nameEnd` in an attribute value of `tag`: false when it cannot be followed, or when what the
        references stand for and the reader's look-ups of them together pass what a document may
        cost (a name repeated in a value stands for its text as often). Without a document type a
        name stands for itself. */
    bool followEntity (size_t name, size_t nameEnd, Tag& tag, double& valueExpanded)
    {
        const std::string_view entity (text + name, nameEnd - name);
        const auto expansion = entities.has_value() ? entities->expansion (entity) : std::optional<size_t> (entity.size());
        if (! expansion.has_value())
            return false;
        valueExpanded += (double) *expansion;
        tag.expanded += *expansion;
        expandedBytes += (double) *expansion;
        entityLookUps += entities.has_value() ? (double) entities->lookUpCost() : 0.0;
        return expandedBytes <= (double) maxSvgBytes && entityLookUps <= maxSvgSearchWork;
    }

    size_t find (size_t from, std::string_view what) const
    {
        return from > size ? npos : std::string_view (text, size).find (what, from);
    }

    /** Past the comment whose "<!--" is at `i`; false when it has no end. */
    bool skipComment (size_t& i) const
    {
        const auto end = find (i + 4, "-->");
        if (end == npos)
            return false;
        i = end + 3;
        return true;
    }

    static bool isSpace (char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

    static bool isNameCharacter (char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == ':'
            || c == '.';
    }

    /** Past white space, comments and processing instructions, as the reader skips them; false
        at the end of the text, at a comment or instruction without an end, and at an instruction
        inside the document element (after which the reader reads some texts again forever). */
    bool skipSpace (size_t& i, bool beforeDocument) const
    {
        for (;;)
        {
            while (i < size && isSpace (text[i]))
                ++i;
            if (i >= size)
                return false;
            if (startsWithAt (text, size, i, "<!--"))
            {
                if (! skipComment (i))
                    return false;
            }
            else if (startsWithAt (text, size, i, "<?"))
            {
                const auto end = find (i + 2, "?>");
                if (end == npos || ! beforeDocument)
                    return false;
                i = end + 2;
            }
            else
            {
                return true;
            }
        }
    }

    /** The end of a name at `i` (`i` itself when there is none); npos when a character outside
        ASCII follows, which the reader may take as part of the name. */
    size_t nameEnd (size_t i) const
    {
        while (i < size && isNameCharacter (text[i]))
            ++i;
        return i < size && (unsigned char) text[i] >= 0x80 ? npos : i;
    }

    /** Where the reader goes on after the entity whose "&" is at `i`; npos when it makes no sense
        of it. `named` tells an entity named by the document (or unknown) from a predefined one and
        a character reference. */
    size_t entityEnd (size_t i, bool& named) const
    {
        const auto startsWithIgnoringCase = [&] (size_t at, std::string_view start)
        {
            if (at + start.size() > size)
                return false;
            for (size_t k = 0; k < start.size(); ++k)
                if (std::tolower ((unsigned char) text[at + k]) != start[k])
                    return false;
            return true;
        };
        ++i;
        for (const std::string_view predefined : { "amp;", "quot;", "apos;", "lt;", "gt;" })
            if (startsWithIgnoringCase (i, predefined))
                return i + predefined.size();
        if (i < size && text[i] == '#')
        {
            // The reader takes any character up to the ";" as a digit, up to a bound; only
            // references of digits alone are read here.
            const bool hex = i + 1 < size && (text[i + 1] == 'x' || text[i + 1] == 'X');
            size_t digits = 0;
            for (i += hex ? 2 : 1; i < size && text[i] != ';'; ++i, ++digits)
                if (! (hex ? std::isxdigit ((unsigned char) text[i]) : std::isdigit ((unsigned char) text[i])))
                    return npos;
            if (i >= size || digits > (hex ? 8u : 12u) || (! hex && digits == 0))
                return npos;
            return i + 1;
        }
        named = true;
        const auto semicolon = find (i, ";");
        return semicolon == npos ? npos : semicolon + 1;
    }

    /** Reads the opening tag whose "<" is at `i` into `tag` and moves `i` past it. */
    bool readOpeningTag (size_t& i, Tag& tag)
    {
        tag.begin = i++;
        auto end = nameEnd (i);
        if (end == i)
        {
            // The reader allows white space (comments and instructions too) before the name.
            if (! skipSpace (i, ! insideDocument))
                return false;
            end = nameEnd (i);
        }
        if (end == npos || end == i)
            return false;
        insideDocument = true;
        tag.name = std::string_view (text + i, end - i);
        i = end;
        attributes.clear();
        tag.attributes = &attributes;

        for (;;)
        {
            if (! skipSpace (i, false))
                return false;
            if (text[i] == '>' || (text[i] == '/' && i + 1 < size && text[i + 1] == '>'))
            {
                tag.empty = text[i] == '/';
                i += tag.empty ? 1 : 0;
                tag.end = i++;
                return true;
            }
            const auto nameStart = i;
            i = nameEnd (i);
            if (i == npos || i == nameStart)
                return false;
            const std::string_view name (text + nameStart, i - nameStart);
            if (! skipSpace (i, false) || text[i] != '=')
                return false;
            ++i;
            // A value without quotes ends the element where it starts; the reader reads on from
            // there as the element's parent's content.
            if (! skipSpace (i, false) || (text[i] != '"' && text[i] != '\''))
                return false;
            const char quote = text[i++];
            const auto valueStart = i;
            double valueExpanded = 0; // what the value's entities stand for, so far
            while (i < size && text[i] != quote)
            {
                if (text[i] == '&')
                {
                    // The reader appends the text before the reference, then what it stands for,
                    // each time copying what the value holds.
                    valueCopying += 2.0 * ((double) (i - valueStart) + valueExpanded);
                    if (valueCopying > maxSvgValueCopying)
                        return false;
                    bool named = false;
                    const auto reference = i;
                    i = entityEnd (i, named);
                    if (i == npos || (named && ! followEntity (reference + 1, i - 1, tag, valueExpanded)))
                        return false;
                }
                else
                {
                    ++i;
                }
            }
            if (i >= size)
                return false;
            attributes.push_back ({ name, std::string_view (text + valueStart, i - valueStart) });
            ++i;
        }
    }
};

/** Calls `visit` with every element tag of the text as the framework's XML reader reads it (see
    XmlReading). */
template <typename Visit>
bool forEachTag (const char* text, size_t size, Visit&& visit)
{
    return XmlReading (text, size).read (visit, [] (size_t, size_t, bool) { return true; });
}

bool isXmlSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/** An attribute value with the XML entities replaced as the framework's reader replaces them;
    nothing when it names an entity of the document's own (which could stand for anything). */
std::optional<std::string> decodeAttribute (std::string_view value)
{
    std::string decoded;
    for (size_t i = 0; i < value.size(); ++i)
    {
        if (value[i] != '&')
        {
            decoded += value[i];
            continue;
        }
        const auto semicolon = value.find (';', i);
        if (semicolon == std::string_view::npos)
            return std::nullopt;
        const auto name = value.substr (i + 1, semicolon - i - 1);
        i = semicolon;
        if (name == "amp") decoded += '&';
        else if (name == "lt") decoded += '<';
        else if (name == "gt") decoded += '>';
        else if (name == "quot") decoded += '"';
        else if (name == "apos") decoded += '\'';
        else if (name.size() > 1 && name[0] == '#')
        {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const auto digits = name.substr (hex ? 2 : 1);
            if (digits.empty() || digits.size() > 8)
                return std::nullopt;
            juce::uint32 code = 0;
            for (const auto c : digits)
            {
                const int digit = (c >= '0' && c <= '9') ? c - '0'
                                : hex && (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                : hex && (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
                if (digit < 0)
                    return std::nullopt;
                code = code * (hex ? 16u : 10u) + (juce::uint32) digit;
            }
            decoded += juce::String::charToString ((juce::juce_wchar) code).toStdString();
        }
        else
            return std::nullopt;
    }
    return decoded;
}

bool isSvgSpace (char c)
{
    return isXmlSpace (c) || c == '\v' || c == '\f';
}

std::string_view trimmedSvg (std::string_view text)
{
    while (! text.empty() && isSvgSpace (text.front()))
        text.remove_prefix (1);
    while (! text.empty() && isSvgSpace (text.back()))
        text.remove_suffix (1);
    return text;
}

/** What an element's attributes contribute to the size of what the framework's SVG reader draws:
    how much its transform (and, for an `svg` element, its viewport) can enlarge distances in
    what lies in it, how far they can move it, and how far from the origin its own lengths reach
    on either axis. All bounds from above, in the element's own units; the reader accumulates
    them in floats and turns the results into whole numbers. */
struct ElementGeometry
{
    double scale = 1, offset = 0;  // |transform (p)| <= scale * |p| + offset
    int transforms = 0;
    double moved = 0;              // a `use` element's move, which the reader makes last
    double pathReach = 0;          // the farthest point or control point of its path data
    double lengthReach = 0;        // its largest other length (units aside)
    double unit = 1;               // the largest unit one of its lengths may carry
    bool percentages = false;
    // An `svg` element's viewport: the smallest and largest side and the origin of its view
    // box (none when the reader ignores it), and its largest width or height (none when it
    // takes its parent's).
    double viewMin = 0, viewMax = 0, viewOrigin = 0;
    bool viewport = false;
    double side = 0, sidePercent = 0;
    int sides = 0; // widths and heights given in lengths, not percentages
    bool unreadable = false;       // a length behind an entity of the document's own
};

/** The number at the start of a token as the framework's reader takes it; anything strtod
    reads more than it does (a hexadecimal or an infinite number) only counts as larger. */
double leadingNumber (std::string_view token)
{
    const std::string copy (token);
    char* end = nullptr;
    const double number = std::strtod (copy.c_str(), &end);
    return end == copy.c_str() ? 0.0 : std::abs (number);
}

/** How many pixels the reader takes a length to be per unit, by the last two characters of the
    length (with its unit): inches, centimetres, millimetres and picas; any other counts as one. */
double unitFactor (std::string_view length)
{
    if (length.size() < 2)
        return 1.0;
    const auto unit = length.substr (length.size() - 2);
    return unit == "in" ? 96.0 : unit == "cm" ? 96.0 / 2.54 : unit == "mm" ? 96.0 / 25.4 : unit == "pc" ? 15.0 : 1.0;
}

/** Calls `visit` with the magnitude of each number in the text, the factor of the unit the
    letters after it name and whether a "%" follows it, reading as svgNumbersAreWithinReach does. */
template <typename Visit>
void forEachNumberIn (std::string_view value, Visit&& visit)
{
    const std::string copy (value);
    for (size_t i = 0; i < copy.size();)
    {
        const char c = copy[i];
        if (c == '#') // a colour or a reference
        {
            for (++i; i < copy.size() && (std::isalnum ((unsigned char) copy[i]) || copy[i] == '-' || copy[i] == '_'); ++i)
            {
            }
            continue;
        }
        if (! ((c >= '0' && c <= '9') || c == '.'))
        {
            ++i;
            continue;
        }
        char* end = nullptr;
        const double number = std::strtod (copy.c_str() + i, &end);
        i += std::max<size_t> (1, (size_t) (end - (copy.c_str() + i)));
        auto letters = i;
        while (letters < copy.size() && std::isalpha ((unsigned char) copy[letters]))
            ++letters;
        visit (std::abs (number), unitFactor (std::string_view (copy).substr (i, letters - i)), i < copy.size() && copy[i] == '%');
    }
}

/** The reach of path data: absolute coordinates reach as far as they say, relative ones add to
    where the path stands, an arc's radii add twice, and a reflected control point lies at most
    twice as far as the point it is reflected through plus the one before. */
double pathDataReach (std::string_view data)
{
    double current = 0, control = 0, reach = 0;
    char command = 'M';
    const std::string copy (data);
    for (size_t i = 0; i < copy.size();)
    {
        const char c = copy[i];
        if (std::isalpha ((unsigned char) c) && c != 'e' && c != 'E')
        {
            command = c;
            ++i;
            continue;
        }
        if (! ((c >= '0' && c <= '9') || c == '.'))
        {
            ++i;
            continue;
        }
        char* end = nullptr;
        const double number = std::abs (std::strtod (copy.c_str() + i, &end));
        i += std::max<size_t> (1, (size_t) (end - (copy.c_str() + i)));
        const char upper = (char) std::toupper ((unsigned char) command);
        if (upper == 'A')
            current += 2 * number;
        else if (command >= 'a' && command <= 'z')
            current += number;
        else
            current = std::max (current, number);
        if (upper == 'S' || upper == 'T')
            control += 2 * current;
        control = std::max (control, current);
        reach = std::max (reach, control);
    }
    return reach;
}

/** Adds a transform list as the reader reads it: functions one after the other, each with up to
    six numbers between its parentheses, separated by spaces or commas. */
void addTransform (ElementGeometry& geometry, std::string_view list)
{
    double scale = 1, offset = 0;
    for (auto rest = trimmedSvg (list); ! rest.empty();)
    {
        const auto open = rest.find ('(');
        const auto close = rest.find (')');
        std::array<double, 6> n {};
        if (open != std::string_view::npos)
        {
            auto arguments = rest.substr (open + 1, close == std::string_view::npos || close < open ? std::string_view::npos : close - open - 1);
            size_t count = 0;
            for (size_t at = 0; at < arguments.size() && count < n.size();)
            {
                const auto next = arguments.find_first_of (" ,", at);
                const auto token = arguments.substr (at, next == std::string_view::npos ? std::string_view::npos : next - at);
                if (! token.empty())
                    n[count++] = leadingNumber (token);
                at = next == std::string_view::npos ? arguments.size() : next + 1;
            }
        }
        const auto startsWith = [&] (std::string_view name)
        {
            return rest.size() >= name.size()
                && std::equal (name.begin(), name.end(), rest.begin(),
                               [] (char a, char b) { return a == std::tolower ((unsigned char) b); });
        };
        double s = 1, o = 0;
        if (startsWith ("matrix"))
        {
            // The largest singular value of the linear part (a little over, for rounding).
            const double squares = n[0] * n[0] + n[1] * n[1] + n[2] * n[2] + n[3] * n[3];
            const double determinant = n[0] * n[3] - n[1] * n[2];
            s = std::sqrt ((squares + std::sqrt (std::max (0.0, squares * squares - 4 * determinant * determinant))) / 2) * (1 + 1.0e-9);
            o = n[4] + n[5];
        }
        else if (startsWith ("translate"))
            o = n[0] + n[1];
        else if (startsWith ("scale"))
            s = std::max (n[0], n[1]);
        else if (startsWith ("rotate"))
            o = 2 * (n[1] + n[2]);
        else if (startsWith ("skew"))
        {
            // The reader takes the tangent in floats, which near a right angle differs from
            // the exact one either way: the larger counts.
            const double degrees = n[0];
            s = 1 + std::max (std::abs (std::tan (degrees * juce::MathConstants<double>::pi / 180.0)),
                              (double) std::abs (std::tan (juce::degreesToRadians ((float) degrees))));
        }
        // Each function maps p to at most s |p| + o. The reader applies the later ones first,
        // so each one's offset is enlarged by the functions before it.
        offset += scale * o;
        scale *= s;
        if (close == std::string_view::npos)
            break;
        rest = trimmedSvg (rest.substr (close + 1));
    }
    // The reader takes an element's first transform; should there be more, the largest counts.
    geometry.scale = geometry.transforms++ == 0 ? scale : std::max (geometry.scale, scale);
    geometry.offset = std::max (geometry.offset, offset);
}

/** Adds the lengths in a text the reader may read lengths from: their largest, and whether one
    may carry a unit or be a percentage (the reader looks at the two characters after a number,
    or at the end of a whole value). */
void addLengths (ElementGeometry& geometry, std::string_view text)
{
    bool any = false;
    forEachNumberIn (text, [&] (double n, double unit, bool percent)
    {
        any = true;
        geometry.lengthReach = std::max (geometry.lengthReach, n);
        geometry.unit = std::max (geometry.unit, unit);
        geometry.percentages = geometry.percentages || percent;
    });
    if (any && ! text.empty())
    {
        geometry.unit = std::max (geometry.unit, unitFactor (text));
        geometry.percentages = geometry.percentages || text.back() == '%';
    }
}

void addGeometry (ElementGeometry& geometry, std::string_view localName, std::string_view attribute, std::string_view value)
{
    // The reader reads no attribute in a namespace but links, nor namespace declarations, ids,
    // classes, or the conditions of a `switch` (which it does not test).
    if (attribute == "id" || attribute == "class" || attribute.find (':') != std::string_view::npos || attribute == "xmlns"
        || attribute == "href" || attribute == "requiredExtensions" || attribute == "requiredFeatures" || attribute == "systemLanguage")
        return;
    const auto decoded = decodeAttribute (value);
    if (! decoded.has_value())
    {
        geometry.unreadable = true;
        return;
    }
    const std::string_view text (*decoded);
    if (attribute == "transform")
    {
        addTransform (geometry, text);
        return;
    }
    if (attribute == "d")
    {
        geometry.pathReach = std::max (geometry.pathReach, pathDataReach (text));
        return;
    }
    const bool svg = localName == "svg";
    if (svg && attribute == "viewBox")
    {
        // The reader takes the view box when its width and height are above zero; a unit only
        // enlarges a number, and a percentage (of a size it does not know yet) is refused.
        std::vector<double> numbers;
        // A hexadecimal number reads as one number here and as several there.
        bool percentage = text.find_first_of ("xX") != std::string_view::npos;
        double unit = 1;
        forEachNumberIn (text, [&] (double n, double factor, bool percent)
        {
            numbers.push_back (n);
            unit = std::max (unit, factor);
            percentage = percentage || percent;
        });
        if (percentage)
            geometry.unreadable = true;
        if (numbers.size() >= 4 && numbers[2] > 0 && numbers[3] > 0)
        {
            geometry.viewMin = std::min (numbers[2], numbers[3]);
            geometry.viewMax = std::max (numbers[2], numbers[3]) * unit;
            geometry.viewOrigin = (numbers[0] + numbers[1]) * unit;
        }
        return;
    }
    if (svg && (attribute == "width" || attribute == "height"))
    {
        // A length with a unit (the reader looks at the last two characters) or a percentage of
        // the parent's view box, whose largest possible size the caller knows.
        const double n = leadingNumber (text);
        if (! text.empty() && text.back() == '%')
        {
            geometry.sidePercent = std::max (geometry.sidePercent, n);
        }
        else
        {
            geometry.side = std::max (geometry.side, n * (text.size() > 2 ? unitFactor (text) : 1.0));
            ++geometry.sides;
        }
        return;
    }
    if (localName == "use" && (attribute == "x" || attribute == "y"))
        geometry.moved += leadingNumber (text);
    addLengths (geometry, text);
}

/** How many "url(" (in any case) the text holds. */
int urlsIn (std::string_view text)
{
    int urls = 0;
    for (size_t u = text.find ('('); u != std::string_view::npos; u = text.find ('(', u + 1))
        if (u >= 3 && std::tolower ((unsigned char) text[u - 3]) == 'u' && std::tolower ((unsigned char) text[u - 2]) == 'r'
            && std::tolower ((unsigned char) text[u - 1]) == 'l')
            ++urls;
    return urls;
}

/** The parts of an element tag that references and sizes need: its local name, its id and its
    links (an "href" in any namespace), its clip paths, style and class, its geometry, and whether
    an id, a link or a style names an entity of the document's own, which could stand for
    anything. */
struct ElementRefs
{
    std::string_view localName;
    std::optional<std::string> id;
    std::vector<std::string> links;
    std::vector<std::string> clipPaths, styles; // the "clip-path" and "style" attributes
    bool hasClass = false;
    bool idUnreadable = false, linkUnreadable = false, styleUnreadable = false;
    bool repeatsAnAttribute = false; // names one attribute twice, of which the reader takes the first
    int attributes = 0, urls = 0; // how many attributes, and "url(" in their values (any case)
    ElementGeometry geometry;
};

ElementRefs readElementRefs (const Tag& tag)
{
    ElementRefs refs;
    const auto colon = tag.name.rfind (':');
    refs.localName = tag.name.substr (colon == std::string_view::npos ? 0 : colon + 1);
    refs.geometry.viewport = refs.localName == "svg";

    for (const auto& [attribute, value] : *tag.attributes)
    {
        ++refs.attributes;
        refs.urls += urlsIn (value);
        addGeometry (refs.geometry, refs.localName, attribute, value);
        const bool isId = attribute == "id";
        const bool isLink = attribute == "href" || (attribute.size() > 5 && attribute.substr (attribute.size() - 5) == ":href");
        const bool isClipPath = attribute == "clip-path", isStyle = attribute == "style";
        refs.hasClass = refs.hasClass || attribute == "class";
        if (! isId && ! isLink && ! isClipPath && ! isStyle)
            continue;
        auto decoded = decodeAttribute (value);
        if (! decoded.has_value())
            (isId ? refs.idUnreadable : isLink ? refs.linkUnreadable : refs.styleUnreadable) = true;
        else if (isId)
        {
            if (! refs.id.has_value()) // the reader takes an element's first
                refs.id = std::move (decoded);
        }
        else if (isLink)
            refs.links.push_back (std::move (*decoded));
        else if (isClipPath)
            refs.clipPaths.push_back (std::move (*decoded));
        else
            refs.styles.push_back (std::move (*decoded));
    }
    // What is read here holds for every value of a name, but not what the reader makes of the
    // first of them (the first view box, one width taken for width and height, the first link).
    std::vector<std::string_view> names;
    names.reserve (tag.attributes->size());
    for (const auto& attribute : *tag.attributes)
        names.push_back (attribute.name);
    std::sort (names.begin(), names.end());
    refs.repeatsAnAttribute = std::adjacent_find (names.begin(), names.end()) != names.end();
    return refs;
}

/** True for the elements the framework's reader makes a drawing of (and so gives a clip path). */
bool isDrawnName (std::string_view localName)
{
    for (const char* drawn : { "path", "rect", "circle", "ellipse", "line", "polyline", "polygon", "use", "g", "svg", "text",
                               "image", "switch", "a" })
        if (localName == drawn)
            return true;
    return false;
}

bool isClipPathName (std::string_view localName)
{
    const std::string_view clipPath ("clippath");
    return localName.size() == clipPath.size()
        && std::equal (localName.begin(), localName.end(), clipPath.begin(),
                       [] (char a, char b) { return std::tolower ((unsigned char) a) == b; });
}


/** The id a paint or clip value names as the framework's SVG reader reads it: after "url" (in
    any case) at its start, from the first "#" to the last ")" (or the end), without the spaces
    around it. Nothing when the value names none. */
std::optional<std::string> urlIdIn (std::string_view value)
{
    value = trimmedSvg (value);
    if (value.size() < 3 || std::tolower ((unsigned char) value[0]) != 'u' || std::tolower ((unsigned char) value[1]) != 'r'
        || std::tolower ((unsigned char) value[2]) != 'l')
        return std::nullopt;
    const auto hash = value.find ('#');
    if (hash == std::string_view::npos)
        return std::nullopt;
    auto id = value.substr (hash + 1);
    if (const auto close = id.rfind (')'); close != std::string_view::npos)
        id = id.substr (0, close);
    id = trimmedSvg (id);
    if (id.empty())
        return std::nullopt;
    return std::string (id);
}

/** Every id that a "clip-path" in a list of style declarations could name: the reader takes
    the value after some ":" up to the next ";" (or, in a style sheet, "}"); each one counts. */
void addStyleUrlIds (std::string_view list, bool sheet, std::vector<std::string>& ids)
{
    for (size_t colon = list.find (':'); colon != std::string_view::npos; colon = list.find (':', colon + 1))
    {
        auto end = list.find_first_of (sheet ? ";}" : ";", colon + 1);
        if (end == std::string_view::npos)
            end = list.size();
        if (auto id = urlIdIn (list.substr (colon + 1, end - colon - 1)))
            ids.push_back (std::move (*id));
    }
}

/** A run of text content as the reader collects it: its comments left out and its entities
    replaced. Nothing when it names an entity of the document's own. */
std::optional<std::string> contentText (std::string_view run)
{
    std::string text;
    for (size_t comment = run.find ("<!--"); comment != std::string_view::npos; comment = run.find ("<!--"))
    {
        text.append (run.substr (0, comment));
        const auto end = run.find ("-->", comment + 4);
        run.remove_prefix (end == std::string_view::npos ? run.size() : end + 3);
    }
    text.append (run);
    return decodeAttribute (text);
}

/** False when drawing some element would draw itself again, when the framework's reader would
    go deeper than maxSvgDepth following references, or when what it draws could reach farther
    than maxSvgExtent from the origin: transforms and viewports that enlarge what they hold
    multiply along every chain of nested elements and references, which in-range numbers can
    take past what the reader's floats and whole numbers hold. The reader recurses once per nested
    element and, for each reference, once per level down to the element referred to; it follows
    two kinds of them without a bound of its own:
    - a `use` element draws what its link names, which may be itself or an element that
      contains it, directly or through other `use` elements;
    - an element with a clip path draws the `clipPath` element its "clip-path" names, whose
      content may have clip paths of its own. The reader looks a "clip-path" up in the element's
      attribute, its "style" attribute and the style sheets (for an element with a class), and
      failing those in the elements around it, so a clip path's content can name the clip path
      it lies in. Every id any of these could name counts (an attribute or a style sheet naming
      an entity of the document's own is refused); only the direct children of a clip path are
      drawn without their own.
    Every element with a referred id counts as the target (the framework takes the first it
    finds), and an id or a `use` link that cannot be read counts as circular, as does a length
    that cannot be read as too far. Without recursion, in time and memory linear in the text.
    When it answers true and `timesDrawn` is given, that holds for each element in document order
    how often the reader may draw it at most: once along every path of children, references and
    clip paths from the document element. */
bool isDrawingBounded (const char* text, size_t size, std::vector<double>* timesDrawn)
{
    // Nodes: the elements in document order; one "clip set" node per element whose own
    // attributes could name clip paths (it leads to those and to its parent's set, so that
    // elements inheriting a clip path share one); the style sheet's set; all clip paths; and one
    // node per id that something refers to. Drawing follows the edges: an element to its
    // children, to its id's node for a `use`, and to its clip set; a set to ids; an id to each
    // element carrying it. So a cycle is a drawing without end.
    struct ClipSet
    {
        std::vector<std::string> ids;
        int parent = -1;
        bool sheet = false, all = false;
    };
    std::vector<int> parents, depths, clipSets;
    std::vector<ElementGeometry> geometries;
    std::vector<char> clipPathElements, drawnElements;
    std::vector<int> open;
    std::vector<ClipSet> sets;
    std::unordered_map<std::string, std::vector<int>> elementsById;
    std::vector<std::pair<int, std::string>> uses;
    std::string sheet;
    bool sheetUnreadable = false;
    int styleElement = -1;
    std::string styleText;
    bool unreadable = false;
    std::vector<char> textElements;
    size_t afterTag = 0, longestText = 0;
    // What the reader's look-ups cost (see readingWork): per element, the text of its tag and
    // its ancestors' tags, how many of them take their style from the style sheet, how many
    // references to an id it and they name (at most three count: fill, stroke and clip path),
    // and whether it is a `use` element.
    std::vector<double> chainBytes;
    std::vector<int> chainClasses, chainUrls;
    std::vector<char> useElements;
    double searched = 0;
    bool linkedFills = false;

    const auto visitTag = [&] (const Tag& tag)
    {
        // The text a `text` or `tspan` element holds runs as wide as its characters at its font
        // size; what lies between its tags counts, comments and sections included.
        if (! open.empty() && textElements[(size_t) open.back()] != 0 && afterTag < tag.begin)
        {
            longestText = std::max (longestText, tag.begin - afterTag);
            // An entity of the document's own could stand for any length of text.
            unreadable = unreadable || ! decodeAttribute (std::string_view (text + afterTag, tag.begin - afterTag)).has_value();
        }
        afterTag = tag.end + 1;
        if (tag.closing)
        {
            if (! open.empty())
            {
                if (open.back() == styleElement)
                {
                    sheet += "\n" + styleText;
                    styleText.clear();
                    styleElement = -1;
                }
                open.pop_back();
            }
            return true;
        }
        const int index = (int) parents.size();
        const int parent = open.empty() ? -1 : open.back();
        parents.push_back (parent);
        depths.push_back (parent < 0 ? 1 : depths[(size_t) parent] + 1);
        auto refs = readElementRefs (tag);
        const bool isUse = refs.localName == "use";
        unreadable = unreadable || refs.idUnreadable || (isUse && refs.linkUnreadable)
                  || refs.geometry.unreadable || refs.repeatsAnAttribute;
        geometries.push_back (refs.geometry);
        searched += 1 + refs.attributes;
        chainBytes.push_back ((double) (tag.end + 1 - tag.begin + tag.expanded) + (parent < 0 ? 0.0 : chainBytes[(size_t) parent]));
        // The reader looks in the style sheet for a classed element whose style is missing or empty.
        const bool readsTheSheet = refs.hasClass && (refs.styles.empty() || refs.styles.front().empty());
        chainClasses.push_back ((readsTheSheet ? 1 : 0) + (parent < 0 ? 0 : chainClasses[(size_t) parent]));
        chainUrls.push_back (std::min (3, refs.urls + (parent < 0 ? 0 : chainUrls[(size_t) parent])));
        useElements.push_back (isUse ? 1 : 0);
        if (refs.id.has_value())
            elementsById[*refs.id].push_back (index);
        for (const auto& linkText : refs.links)
        {
            std::string_view link (linkText);
            while (! link.empty() && isXmlSpace (link.front()))
                link.remove_prefix (1);
            if (isUse && ! link.empty() && link.front() == '#')
                uses.emplace_back (index, std::string (link.substr (1)));
            // A gradient linking another is looked up again each time a fill names it.
            linkedFills = linkedFills || (! isUse && ! link.empty() && link.front() == '#');
        }
        clipPathElements.push_back (isClipPathName (refs.localName) ? 1 : 0);
        drawnElements.push_back (isDrawnName (refs.localName) ? 1 : 0);
        textElements.push_back (refs.localName == "text" || refs.localName == "tspan" ? 1 : 0);

        // The clip paths the element could take: named by its own "clip-path" (which ends the
        // search), or by its style or a style sheet, or else by what its parent could take.
        const int inherited = parent < 0 ? -1 : clipSets[(size_t) parent];
        int clipSet = inherited;
        if (! refs.clipPaths.empty() || ! refs.styles.empty() || refs.hasClass || refs.styleUnreadable)
        {
            ClipSet own;
            for (const auto& value : refs.clipPaths)
                if (auto id = urlIdIn (value))
                    own.ids.push_back (std::move (*id));
            for (const auto& style : refs.styles)
                addStyleUrlIds (style, false, own.ids);
            own.parent = refs.clipPaths.empty() ? inherited : -1;
            own.sheet = refs.hasClass;
            own.all = refs.styleUnreadable;
            clipSet = (int) sets.size();
            sets.push_back (std::move (own));
        }
        clipSets.push_back (clipSet);

        if (! tag.empty)
        {
            open.push_back (index);
            if (refs.localName == "style" && styleElement < 0)
                styleElement = index;
        }
        return ! unreadable;
    };
    // The style sheet is all the text an open `style` element holds, in its children too.
    const auto visitText = [&] (size_t begin, size_t end, bool cdata)
    {
        if (styleElement < 0)
            return true;
        const std::string_view run (text + begin, end - begin);
        if (cdata)
            styleText.append (run);
        else if (const auto read = contentText (run))
            styleText.append (*read);
        else
            sheetUnreadable = true;
        return true;
    };
    if (! XmlReading (text, size).read (visitTag, visitText) || unreadable)
        return false;
    // A style sheet that names an entity of the document's own could hold any length; one never
    // closed is no document.
    if (sheetUnreadable || styleElement >= 0)
        return false;

    const int elements = (int) parents.size();

    // How much each element can enlarge and move what lies in it. A view box's size (and so an
    // svg element's width and height) is at most the largest size any svg element names, or the
    // reader's default, times the percentages above 100 that widen svg elements on the way:
    // every element lies on a path at most once.
    double viewSize = 512, percentOfView = 1;
    for (const auto& g : geometries)
        if (g.viewport)
        {
            viewSize = std::max ({ viewSize, g.viewMax, g.side });
            percentOfView *= std::max (1.0, g.sidePercent / 100.0);
        }
    std::vector<double> scales ((size_t) elements), offsets ((size_t) elements);
    double unit = 1;
    bool percentages = false;
    double reach = 0, lengthReach = 0, useMoves = 0;
    {
        // A style sheet's lengths count as an element's.
        ElementGeometry sheetLengths;
        addLengths (sheetLengths, sheet);
        unit = sheetLengths.unit;
        percentages = sheetLengths.percentages;
        lengthReach = sheetLengths.lengthReach;
    }
    for (int e = 0; e < elements; ++e)
    {
        const auto& g = geometries[(size_t) e];
        double scale = g.scale, offset = g.offset;
        if (g.viewport)
        {
            const double side = g.sides == 2 && g.sidePercent == 0 ? g.side : std::max (g.side, viewSize * percentOfView);
            const double fit = g.viewMin > 0 ? std::max (1.0, side / g.viewMin) : 1.0;
            offset += g.scale * (g.viewMin > 0 ? fit * g.viewOrigin + 2 * side : 0.0);
            scale *= fit;
        }
        scales[(size_t) e] = scale;
        offsets[(size_t) e] = offset;
        unit = std::max (unit, g.unit);
        percentages = percentages || g.percentages;
        reach = std::max (reach, g.pathReach);
        lengthReach = std::max (lengthReach, g.lengthReach);
        useMoves += g.moved;
    }

    const int firstSet = elements;
    const int sheetNode = firstSet + (int) sets.size();
    const int allClipsNode = sheetNode + 1;
    const int firstId = allClipsNode + 1;
    std::unordered_map<std::string, int> idNodes;
    std::vector<std::pair<int, int>> edges;
    edges.reserve (parents.size() * 2 + uses.size() * 2);
    const auto referTo = [&] (int from, const std::string& id)
    {
        const auto found = elementsById.find (id);
        if (found == elementsById.end())
            return;
        const auto [idNode, added] = idNodes.try_emplace (id, firstId + (int) idNodes.size());
        edges.emplace_back (from, idNode->second);
        if (added)
            for (const int target : found->second)
                edges.emplace_back (idNode->second, target);
    };
    bool anyClipPath = false;
    for (int e = 0; e < elements; ++e)
    {
        const int parent = parents[(size_t) e];
        if (parent >= 0)
            edges.emplace_back (parent, e);
        if (clipPathElements[(size_t) e] != 0)
        {
            anyClipPath = true;
            edges.emplace_back (allClipsNode, e);
        }
        // Only what the reader draws takes a clip path; the document element and the direct
        // children of a clip path are drawn without theirs.
        if (parent >= 0 && clipPathElements[(size_t) parent] == 0 && drawnElements[(size_t) e] != 0 && clipSets[(size_t) e] >= 0)
            edges.emplace_back (e, firstSet + clipSets[(size_t) e]);
    }
    for (const auto& [use, id] : uses)
        referTo (use, id);
    if (anyClipPath)
    {
        for (int s = 0; s < (int) sets.size(); ++s)
        {
            const auto& set = sets[(size_t) s];
            for (const auto& id : set.ids)
                referTo (firstSet + s, id);
            if (set.parent >= 0)
                edges.emplace_back (firstSet + s, firstSet + set.parent);
            if (set.sheet)
                edges.emplace_back (firstSet + s, sheetNode);
            if (set.all)
                edges.emplace_back (firstSet + s, allClipsNode);
        }
        std::vector<std::string> sheetIds;
        addStyleUrlIds (sheet, true, sheetIds);
        for (const auto& id : sheetIds)
            referTo (sheetNode, id);
    }

    // The edges by their source.
    const int nodes = firstId + (int) idNodes.size();
    std::vector<int> firstEdge ((size_t) nodes + 1, 0);
    for (const auto& edge : edges)
        ++firstEdge[(size_t) edge.first + 1];
    for (size_t n = 1; n < firstEdge.size(); ++n)
        firstEdge[n] += firstEdge[n - 1];
    std::vector<int> targets (edges.size());
    {
        auto next = firstEdge;
        for (const auto& edge : edges)
            targets[(size_t) next[(size_t) edge.first]++] = edge.second;
    }

    // How deep the reader goes along an edge: one level from an element into a child or a
    // reference, from a referred id down to the element that carries it, and none from a clip set
    // to what it names.
    const auto weight = [&] (int from, int to)
    {
        if (from < elements)
            return 1;
        return to < elements ? depths[(size_t) to] : 0;
    };

    // Depth first: an edge back into the path is a cycle; a finished node knows the deepest
    // descent from it.
    enum : char { unseen, onPath, done };
    std::vector<char> state ((size_t) nodes, unseen);
    std::vector<int> deepest ((size_t) nodes, 0);
    // Along the same paths, what a node's maps do to a point at most: each element's map takes
    // p to at most scale |p| + offset, so from a node down any path a point p of the last
    // element reaches at most enlarging * |p| + moving, the largest of each taken apart.
    std::vector<double> enlarging ((size_t) nodes, 1.0), moving ((size_t) nodes, 0.0);
    double mostEnlarging = 1, mostMoving = 0;
    // And how much searching and style reading drawing a node costs the reader: an element its
    // own look-ups, its children's and its clip path's; a clip set or an id the most costly
    // element it could name (the reader takes one). A `use` element draws one shape of what it
    // names, counted in its own look-ups. Each look-up of an id searches the document from its
    // start, element by element and attribute by attribute; each style property read (a few
    // dozen per element) goes through the element's and its ancestors' attributes, and for those
    // with a class and no style through the whole style sheet.
    const int sheetUrls = urlsIn (sheet);
    std::vector<double> searching ((size_t) nodes, 0.0), styling ((size_t) nodes, 0.0), drawings ((size_t) nodes, 0.0);
    struct Step
    {
        int node, edge, depth; // the node, its next edge, how deep the path has gone to reach it
    };
    std::vector<Step> path;
    std::vector<int> finished; // every node after all it leads to
    for (int start = 0; start < nodes; ++start)
    {
        if (state[(size_t) start] != unseen)
            continue;
        state[(size_t) start] = onPath;
        path.push_back ({ start, firstEdge[(size_t) start], 0 });
        while (! path.empty())
        {
            const auto [node, edge, depth] = path.back();
            if (edge == firstEdge[(size_t) node + 1])
            {
                int descent = 0;
                double enlarges = 1, moves = 0, searches = 0, styles = 0, draws = 0;
                for (int e = firstEdge[(size_t) node]; e < edge; ++e)
                {
                    const int target = targets[(size_t) e];
                    descent = std::max (descent, weight (node, target) + deepest[(size_t) target]);
                    enlarges = std::max (enlarges, enlarging[(size_t) target]);
                    moves = std::max (moves, moving[(size_t) target]);
                    if (node >= elements)
                    {
                        searches = std::max (searches, searching[(size_t) target]);
                        styles = std::max (styles, styling[(size_t) target]);
                        draws = std::max (draws, drawings[(size_t) target]);
                    }
                    else if (target < firstId)
                    {
                        searches += searching[(size_t) target];
                        styles += styling[(size_t) target];
                        draws += drawings[(size_t) target];
                    }
                }
                if (node < elements)
                {
                    const auto n = (size_t) node;
                    const int urls = std::min (3, chainUrls[n] + (chainClasses[n] > 0 ? sheetUrls : 0));
                    const int lookUps = urls * (linkedFills ? 2 : 1) + (useElements[n] != 0 ? 3 : 0);
                    searches += lookUps * searched;
                    styles += chainBytes[n] + chainClasses[n] * (double) sheet.size();
                    draws += 1;
                }
                searching[(size_t) node] = searches;
                styling[(size_t) node] = styles;
                drawings[(size_t) node] = draws;
                if (descent > maxSvgDepth)
                    return false;
                deepest[(size_t) node] = descent;
                if (node < elements)
                {
                    enlarges *= scales[(size_t) node];
                    moves = moves * scales[(size_t) node] + offsets[(size_t) node];
                }
                enlarging[(size_t) node] = enlarges;
                moving[(size_t) node] = moves;
                mostEnlarging = std::max (mostEnlarging, enlarges);
                mostMoving = std::max (mostMoving, moves);
                state[(size_t) node] = done;
                finished.push_back (node);
                path.pop_back();
                continue;
            }
            ++path.back().edge;
            const int target = targets[(size_t) edge];
            if (state[(size_t) target] == onPath)
                return false;
            if (state[(size_t) target] == unseen)
            {
                const int reached = depth + weight (node, target);
                if (reached > maxSvgDepth)
                    return false;
                state[(size_t) target] = onPath;
                path.push_back ({ target, firstEdge[(size_t) target], reached });
            }
        }
    }

    // The farthest any drawn point, control point, stroke or text can lie from the origin: a
    // length's unit multiplies it by its pixels, a percentage by a hundredth of a view box's
    // size (path data has neither); a shape adds its position, size and stroke width, and an
    // inherited stroke width or font size counts wherever it is drawn.
    double searchWork = 0, styleWork = 0, drawn = 0;
    for (int e = 0; e < elements; ++e)
        if (parents[(size_t) e] < 0)
        {
            searchWork += searching[(size_t) e];
            styleWork += styling[(size_t) e];
            drawn += drawings[(size_t) e];
        }
    if (! (searchWork <= maxSvgSearchWork && styleWork <= maxSvgStyleWork && drawn - elements <= maxSvgRedrawnElements))
        return false;

    if (! std::isfinite (mostEnlarging) || mostEnlarging > maxSvgExtent)
        return false;
    const double lengthUnit = std::max (unit, percentages ? viewSize * percentOfView / 100.0 : 1.0);
    // Lengths bound each coordinate, enlargements the distance from the origin. A text runs at
    // most twice its font size (a length) per character. A `use` element moves what it draws
    // after every transform: all of them at most add up.
    const double textReach = 2.0 * (double) longestText * lengthReach;
    const double extent = mostEnlarging * std::sqrt (2.0) * (reach + (4 * lengthReach + textReach) * lengthUnit) + mostMoving + useMoves;
    if (! (std::isfinite (extent) && extent <= maxSvgExtent))
        return false;

    if (timesDrawn != nullptr)
    {
        // The paths from the document element, counted node by node with every node before what
        // it leads to.
        std::vector<double> paths ((size_t) nodes, 0.0);
        for (int e = 0; e < elements; ++e)
            if (parents[(size_t) e] < 0)
                paths[(size_t) e] = 1;
        for (auto node = finished.rbegin(); node != finished.rend(); ++node)
            for (int e = firstEdge[(size_t) *node]; e < firstEdge[(size_t) *node + 1]; ++e)
                paths[(size_t) targets[(size_t) e]] += paths[(size_t) *node];
        timesDrawn->assign (paths.begin(), paths.begin() + elements);
    }
    return true;
}
} // namespace

namespace
{
/** The text with every processing instruction after the start of its first element blanked out
    (up to its "?>", or to the end when it has none). The framework's XML reader, finding text
    after an instruction inside an element, steps back to before the instruction and reads it
    again, forever. Which "<?" it takes for an instruction depends on how it reads what stands
    around it, so every one is blanked, wherever it stands: in text, a comment or an attribute
    value it is nothing a drawing uses. Those before the first element stay; the reader takes
    them without stepping back. Empty when the text has none to blank. */
std::string withoutInstructionsInside (const char* text, size_t size)
{
    size_t root = 0;
    while (root < size)
    {
        if (text[root] != '<')
            ++root;
        else if (startsWithAt (text, size, root, "<!--"))
            root = skipPast (text, size, root + 4, "-->");
        else if (startsWithAt (text, size, root, "<?"))
            root = skipPast (text, size, root + 2, "?>");
        else if (startsWithAt (text, size, root, "<!"))
            root = skipPast (text, size, root + 2, ">");
        else
            break;
    }

    std::string blanked;
    for (size_t i = root; i + 1 < size; ++i)
    {
        if (text[i] != '<' || text[i + 1] != '?')
            continue;
        if (blanked.empty())
            blanked.assign (text, size);
        const auto end = skipPast (text, size, i + 2, "?>");
        std::fill (blanked.begin() + (std::ptrdiff_t) i, blanked.begin() + (std::ptrdiff_t) end, ' ');
        i = end - 1;
    }
    return blanked;
}

/** isSvgWithinLimits for the text as the framework's XML reader is given it. */
bool isReadingWithinLimits (const char* text, size_t size, std::vector<double>* timesDrawn = nullptr)
{
    int depth = 0;
    const bool shallowEnough = forEachTag (text, size, [&] (const Tag& tag)
    {
        if (tag.closing)
        {
            --depth;
            return true;
        }
        // An empty element lies one level down as well; only an open one stays there.
        if (depth + 1 > maxSvgDepth)
            return false;
        if (! tag.empty)
            ++depth;
        return true;
    });
    return shallowEnough && isDrawingBounded (text, size, timesDrawn);
}
} // namespace

bool isSvgWithinLimits (const char* text, size_t size)
{
    if (size > maxSvgBytes)
        return false;
    const auto blanked = withoutInstructionsInside (text, size);
    return blanked.empty() ? isReadingWithinLimits (text, size) : isReadingWithinLimits (blanked.data(), blanked.size());
}

namespace
{
/** The pixels of the bitmap the framework's SVG reader scales an embedded picture to: the width
    and height its element names (the picture's own, `own`, when it names none), in whole pixels,
    whatever size it is drawn at. Nothing when that is no pixel at all, or more than
    maxSvgPicturePixels: beyond that its bitmap cannot be allocated, and the reader wrote through
    what it failed to get. */
std::optional<juce::Point<int>> drawnSize (const juce::XmlElement& image, juce::Point<int> own)
{
    const auto side = [&] (const char* name, int ownSide)
    {
        const auto value = image.getStringAttribute (name, juce::String (ownSide)).getFloatValue();
        return std::isfinite (value) ? (double) value : 0.0;
    };
    const double width = side ("width", own.x), height = side ("height", own.y);
    if (! (width >= 1 && height >= 1 && width * height <= (double) maxSvgPicturePixels))
        return std::nullopt;
    return juce::Point<int> ((int) width, (int) height);
}

/** The framework's SVG reader decodes embedded pictures with its own PNG reader, which a damaged
    picture sends into a finished stack frame, reads a picture named by a path from the local
    disk, and decodes a picture anew each time it draws its element (through every `use` of it,
    and every clip path it lies in). Every embedded picture that fits is decoded here and handed
    on as a PNG of our own making, already of the size the reader scales it to; one that does not
    decode or that the reader would scale past what it can allocate, and every link that is no
    embedded picture, is dropped. So is, in document order, every picture whose decoding here
    (its declared pixels) and by the reader (its drawn pixels as often as `timesDrawn`, element by
    element in document order, says its element may be drawn) would take the pixels decoded for
    the document past maxSvgDecodedPixels. */
void makeEmbeddedPicturesSafe (juce::XmlElement& root, const std::vector<double>& timesDrawn)
{
    double pixelsLeft = (double) maxSvgDecodedPixels;
    std::vector<juce::XmlElement*> pending { &root };
    for (size_t index = 0; ! pending.empty(); ++index)
    {
        auto* element = pending.back();
        pending.pop_back();
        // Children in document order, the first on top.
        const auto before = pending.size();
        for (auto* child : element->getChildIterator())
            if (! child->isTextElement())
                pending.push_back (child);
        std::reverse (pending.begin() + (std::ptrdiff_t) before, pending.end());
        if (! element->getTagNameWithoutNamespace().equalsIgnoreCase ("image"))
            continue;

        // The reader takes the first link an element names; none of them is left to it.
        const auto link = element->getStringAttribute ("xlink:href");
        while (element->hasAttribute ("xlink:href"))
            element->removeAttribute ("xlink:href");
        const int comma = link.indexOfChar (',');
        if (! link.startsWith ("data:") || comma < 0 || ! link.substring (0, comma).endsWithIgnoreCase (";base64"))
            continue;
        // Should the elements differ from those the guard counted, no picture is drawn at all.
        const double drawn = index < timesDrawn.size() ? timesDrawn[index] : std::numeric_limits<double>::infinity();

        juce::MemoryOutputStream bytes;
        if (! juce::Base64::convertFromBase64 (bytes, link.substring (comma + 1).removeCharacters ("\t\n\r ")))
            continue;
        const auto declared = readImageSize (bytes.getData(), bytes.getDataSize());
        const double declaredPixels = (double) declared.x * declared.y;
        const auto fitsWhatIsLeft = [&] (std::optional<juce::Point<int>> size)
        { return size.has_value() && declaredPixels + drawn * size->x * size->y <= pixelsLeft; };
        // The picture decodes to the size its header declares; a GIF to its first frame's,
        // which may be smaller than the screen it declares. (Where neither can be read, a side
        // the element does not name counts as one pixel until the picture is decoded.) A
        // picture that cannot fit is never decoded.
        const auto* data = static_cast<const uint8_t*> (bytes.getData());
        const auto own = isGif (data, bytes.getDataSize()) ? readGifFrameSize (data, bytes.getDataSize()).value_or (juce::Point<int>()) : declared;
        if (! fitsWhatIsLeft (drawnSize (*element, own.x > 0 && own.y > 0 ? own : juce::Point<int> (1, 1))))
            continue;
        const auto picture = loadImage (bytes.getData(), bytes.getDataSize());
        if (! picture.isValid())
            continue;
        const auto size = drawnSize (*element, { picture.getWidth(), picture.getHeight() });
        if (! fitsWhatIsLeft (size))
            continue;
        const double pixels = declaredPixels + drawn * size->x * size->y;
        pixelsLeft -= pixels;
        // The reader's own scaling then keeps the picture as it is.
        juce::MemoryOutputStream png;
        if (juce::PNGImageFormat().writeImageToStream (picture.rescaled (size->x, size->y), png))
            element->setAttribute ("xlink:href", "data:image/png;base64," + juce::Base64::toBase64 (png.getData(), png.getDataSize()));
    }
}
} // namespace

namespace
{
/** True when every number in the elements' attributes (links aside) lies within
    maxSvgNumber. The framework sizes each drawn shape's component from the shape's bounds in
    whole numbers, and bounds past that range overflow them. Numbers are read as the SVG reader
    reads them: digits with a point and an exponent. */
bool svgNumbersAreWithinReach (const juce::XmlElement& root)
{
    juce::Array<const juce::XmlElement*> pending { &root };
    while (! pending.isEmpty())
    {
        const auto* element = pending.removeAndReturn (pending.size() - 1);
        for (const auto* child : element->getChildIterator())
            pending.add (child);
        for (int a = 0; a < element->getNumAttributes(); ++a)
        {
            const auto name = element->getAttributeName (a);
            if (name.endsWithIgnoreCase ("href") || name == "id" || name == "class")
                continue;
            bool withinRange = true;
            forEachNumberIn (element->getAttributeValue (a).toStdString(), [&] (double number, double, bool)
                             { withinRange = withinRange && std::isfinite (number) && number <= maxSvgNumber; });
            if (! withinRange)
                return false;
        }
    }
    return true;
}
} // namespace

std::unique_ptr<juce::Drawable> parseSvg (const juce::String& svgText)
{
    const auto* utf8 = svgText.toRawUTF8();
    const auto size = std::strlen (utf8);
    if (size > maxSvgBytes)
        return nullptr;
    // The limits are checked on exactly the text the reader is given.
    const auto blanked = withoutInstructionsInside (utf8, size);
    const char* read = blanked.empty() ? utf8 : blanked.data();
    std::vector<double> timesDrawn;
    if (! isReadingWithinLimits (read, size, &timesDrawn))
        return nullptr;
    if (const auto xml = juce::parseXML (juce::String::fromUTF8 (read, (int) size)))
    {
        if (! svgNumbersAreWithinReach (*xml))
            return nullptr;
        if (svgText.containsIgnoreCase ("image"))
            makeEmbeddedPicturesSafe (*xml, timesDrawn);
        return juce::Drawable::createFromSVG (*xml);
    }
    return nullptr;
}

namespace
{
/** Empties a refused picture where it lies, keeping its modification time: the cache that wrote
    it takes it as current from then on, so the refused copy is neither parsed nor fetched again
    until the server's copy is newer. A symbolic link is not followed; a file that cannot be
    emptied is deleted. */
void emptyRefusedFile (const juce::File& file)
{
    const auto path = file.getFullPathName();
    struct stat before {};
    if (::lstat (path.toRawUTF8(), &before) != 0 || ! S_ISREG (before.st_mode))
        return;

    const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
    {
        file.deleteFile();
        return;
    }
    const struct timespec times[2] { before.st_atim, before.st_mtim };
    ::futimens (fd, times);
    ::close (fd);
}
} // namespace

std::unique_ptr<juce::Drawable> loadSvgFile (const juce::File& file)
{
    // Only a regular file is read, and never more than an accepted picture can hold; one that is
    // larger or refused by the limits is emptied in the cache. Whatever else stands there stays.
    const bool regular = file.existsAsFile() && ! file.isSymbolicLink();
    const auto read = Platform::readBoundedFile (file, maxSvgBytes);
    // Bytes that are not UTF-8 become replacement characters: the framework's strings would read
    // past them.
    const auto svgText = read.wasRead() ? Platform::textFromUtf8 (read.bytes) : juce::String();
    if (! read.wasRead() || ! isSvgWithinLimits (svgText.toRawUTF8(), svgText.getNumBytesAsUTF8()))
    {
        if (regular && (read.wasRead() || file.getSize() > (juce::int64) maxSvgBytes))
            emptyRefusedFile (file);
        return nullptr;
    }
    return parseSvg (svgText);
}

juce::Image rasteriseSvg (const juce::String& svgText, int width, int height)
{
    if (width <= 0 || height <= 0)
        return {};
    return drawWithin (parseSvg (svgText).get(), width, height);
}

juce::Image rasteriseSvg (const juce::File& file, int width, int height)
{
    if (width <= 0 || height <= 0)
        return {};
    return drawWithin (loadSvgFile (file).get(), width, height);
}
} // namespace Kest
