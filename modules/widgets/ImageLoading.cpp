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

/** The screen size, and the size of the first frame found by walking the blocks as the
    framework's decoder does. */
juce::Point<int> readGifSize (const uint8_t* bytes, size_t size)
{
    if (size < 13 || (std::memcmp (bytes, "GIF87a", 6) != 0 && std::memcmp (bytes, "GIF89a", 6) != 0))
        return {};

    juce::Point<int> screen { littleEndian16 (bytes + 6), littleEndian16 (bytes + 8) };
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
            return {};
        return { std::max (screen.x, littleEndian16 (bytes + pos + 4)), std::max (screen.y, littleEndian16 (bytes + pos + 6)) };
    }
    return screen;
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
    if (png.width == 0 || png.height == 0 || png.width > (png_uint_32) std::numeric_limits<int>::max() / 4
        || png.height > (png_uint_32) std::numeric_limits<int>::max())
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

    if (! jpegCall (errors, [&jpeg] { jpeg_read_header (&jpeg, TRUE); }))
        return {};
    jpeg.out_color_space = JCS_RGB;
    if (! jpegCall (errors, [&jpeg] { jpeg_start_decompress (&jpeg); }))
        return {};
    if (jpeg.output_width == 0 || jpeg.output_height == 0 || jpeg.output_components != 3
        || jpeg.output_width > (JDIMENSION) std::numeric_limits<int>::max() / 4
        || jpeg.output_height > (JDIMENSION) std::numeric_limits<int>::max())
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
    if (width == 0 || height == 0)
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

juce::Image loadImageWithin (const juce::File& file, int maxDeclaredSide, int maxSide)
{
    const auto read = Platform::readBoundedFile (file, maxImageFileSize);
    if (! read.wasRead())
        return {};
    const auto& data = read.bytes;

    const auto declared = readImageSize (data.getData(), data.getSize());
    if (declared.x <= 0 || declared.y <= 0 || declared.x > maxDeclaredSide || declared.y > maxDeclaredSide)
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
/** One element tag of an XML text: from its "<" to its ">" (or the end of the text). */
struct Tag
{
    size_t begin = 0, end = 0;
    bool closing = false; // "</name>"
    bool empty = false;   // "<name/>"
};

/** Calls `visit` with every element tag of the text in order, in one pass without recursion;
    comments, CDATA sections, processing instructions and declarations are skipped. Stops and
    answers false as soon as `visit` does. */
template <typename Visit>
bool forEachTag (const char* text, size_t size, Visit&& visit)
{
    for (size_t i = 0; i < size;)
    {
        if (text[i] != '<')
        {
            ++i;
            continue;
        }

        if (startsWithAt (text, size, i, "<!--"))
        {
            i = skipPast (text, size, i + 4, "-->");
        }
        else if (startsWithAt (text, size, i, "<![CDATA["))
        {
            i = skipPast (text, size, i + 9, "]]>");
        }
        else if (startsWithAt (text, size, i, "<?"))
        {
            i = skipPast (text, size, i + 2, "?>");
        }
        else if (startsWithAt (text, size, i, "<!"))
        {
            // A declaration, perhaps with an internal subset between brackets.
            int brackets = 0;
            for (++i; i < size; ++i)
            {
                if (text[i] == '[')
                    ++brackets;
                else if (text[i] == ']')
                    --brackets;
                else if (text[i] == '>' && brackets <= 0)
                    break;
            }
            ++i;
        }
        else
        {
            Tag tag;
            tag.begin = i;
            tag.closing = startsWithAt (text, size, i, "</");
            char quote = 0;
            size_t end = i + 1;
            for (; end < size; ++end)
            {
                if (quote != 0)
                {
                    if (text[end] == quote)
                        quote = 0;
                }
                else if (text[end] == '"' || text[end] == '\'')
                {
                    quote = text[end];
                }
                else if (text[end] == '>')
                {
                    break;
                }
            }
            tag.end = end;
            tag.empty = ! tag.closing && end < size && text[end - 1] == '/';
            if (! visit (tag))
                return false;
            i = end + 1;
        }
    }
    return true;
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

/** The parts of an element tag that `use` references need: its local name, its id and its links
    (an "href" in any namespace), and whether an id or a link names an entity of the document's
    own, which could stand for anything. */
struct ElementRefs
{
    std::string_view localName;
    std::optional<std::string> id;
    std::vector<std::string> links;
    bool idUnreadable = false, linkUnreadable = false;
};

ElementRefs readElementRefs (const char* text, const Tag& tag)
{
    ElementRefs refs;
    size_t i = tag.begin + 1;
    const size_t end = tag.empty ? tag.end - 1 : tag.end;
    const auto nameStart = i;
    while (i < end && ! isXmlSpace (text[i]) && text[i] != '/' && text[i] != '>')
        ++i;
    std::string_view name (text + nameStart, i - nameStart);
    refs.localName = name.substr (name.rfind (':') == std::string_view::npos ? 0 : name.rfind (':') + 1);

    while (i < end)
    {
        while (i < end && (isXmlSpace (text[i]) || text[i] == '/'))
            ++i;
        const auto attributeStart = i;
        while (i < end && ! isXmlSpace (text[i]) && text[i] != '=' && text[i] != '/')
            ++i;
        const std::string_view attribute (text + attributeStart, i - attributeStart);
        while (i < end && isXmlSpace (text[i]))
            ++i;
        if (i >= end || text[i] != '=')
        {
            if (i == attributeStart)
                ++i;
            continue;
        }
        ++i;
        while (i < end && isXmlSpace (text[i]))
            ++i;
        if (i >= end || (text[i] != '"' && text[i] != '\''))
            continue;
        const char quote = text[i++];
        const auto valueStart = i;
        while (i < end && text[i] != quote)
            ++i;
        const std::string_view value (text + valueStart, i - valueStart);
        ++i;

        const bool isId = attribute == "id";
        const bool isLink = attribute == "href" || (attribute.size() > 5 && attribute.substr (attribute.size() - 5) == ":href");
        if (! isId && ! isLink)
            continue;
        auto decoded = decodeAttribute (value);
        if (! decoded.has_value())
            (isId ? refs.idUnreadable : refs.linkUnreadable) = true;
        else if (isId)
            refs.id = std::move (decoded);
        else
            refs.links.push_back (std::move (*decoded));
    }
    return refs;
}

bool isUseTag (const char* text, const Tag& tag)
{
    if (tag.closing)
        return false;
    size_t i = tag.begin + 1;
    const auto nameStart = i;
    while (i < tag.end && ! isXmlSpace (text[i]) && text[i] != '/' && text[i] != '>')
        ++i;
    const std::string_view name (text + nameStart, i - nameStart);
    return name == "use" || (name.size() > 4 && name.substr (name.size() - 4) == ":use");
}

/** False when drawing some `use` element would draw itself again: it refers to itself or to an
    element that contains it, directly or through other `use` elements. False as well when the
    framework's reader would go deeper than maxSvgDepth following the references: it recurses
    once per nested element and, for each reference, once per level down to the element referred
    to. Every element with a referred id counts as the target (the framework takes the first it
    finds), and an id or a link that cannot be read counts as circular. Without recursion, in
    time and memory linear in the number of elements. */
bool areUseReferencesSafe (const char* text, size_t size)
{
    // Nodes: the elements in document order, then one node per id that some `use` refers to.
    // Edges: an element to its children, a `use` to its id's node, an id's node to each element
    // carrying the id. Drawing follows these edges, so a cycle is a drawing without end.
    std::vector<int> parents, depths;
    std::vector<int> open;
    std::unordered_map<std::string, std::vector<int>> elementsById;
    std::vector<std::pair<int, std::string>> uses;
    bool unreadable = false;

    forEachTag (text, size, [&] (const Tag& tag)
    {
        if (tag.closing)
        {
            if (! open.empty())
                open.pop_back();
            return true;
        }
        const int index = (int) parents.size();
        parents.push_back (open.empty() ? -1 : open.back());
        depths.push_back (open.empty() ? 1 : depths[(size_t) open.back()] + 1);
        const auto refs = readElementRefs (text, tag);
        const bool isUse = refs.localName == "use";
        unreadable = unreadable || refs.idUnreadable || (isUse && refs.linkUnreadable);
        if (refs.id.has_value())
            elementsById[*refs.id].push_back (index);
        for (const auto& linkText : refs.links)
        {
            std::string_view link (linkText);
            while (! link.empty() && isXmlSpace (link.front()))
                link.remove_prefix (1);
            if (isUse && ! link.empty() && link.front() == '#')
                uses.emplace_back (index, std::string (link.substr (1)));
        }
        if (! tag.empty)
            open.push_back (index);
        return ! unreadable;
    });
    if (unreadable)
        return false;

    const int elements = (int) parents.size();
    std::unordered_map<std::string, int> idNodes;
    std::vector<std::pair<int, int>> edges;
    edges.reserve (parents.size() + uses.size() * 2);
    for (int e = 0; e < elements; ++e)
        if (parents[(size_t) e] >= 0)
            edges.emplace_back (parents[(size_t) e], e);
    for (const auto& [use, id] : uses)
    {
        const auto found = elementsById.find (id);
        if (found == elementsById.end())
            continue;
        const auto [idNode, added] = idNodes.try_emplace (id, elements + (int) idNodes.size());
        edges.emplace_back (use, idNode->second);
        if (added)
            for (const int target : found->second)
                edges.emplace_back (idNode->second, target);
    }

    // The edges by their source.
    const int nodes = elements + (int) idNodes.size();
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

    // How deep the reader goes along an edge: one level into a child or a reference, and from a
    // referred id down to the element that carries it.
    const auto weight = [&] (int from, int to) { return from >= elements ? depths[(size_t) to] : 1; };

    // Depth first: an edge back into the path is a cycle; a finished node knows the deepest
    // descent from it.
    enum : char { unseen, onPath, done };
    std::vector<char> state ((size_t) nodes, unseen);
    std::vector<int> deepest ((size_t) nodes, 0);
    std::vector<std::pair<int, int>> path; // node, its next edge
    for (int start = 0; start < nodes; ++start)
    {
        if (state[(size_t) start] != unseen)
            continue;
        state[(size_t) start] = onPath;
        path.emplace_back (start, firstEdge[(size_t) start]);
        while (! path.empty())
        {
            const int node = path.back().first;
            const int edge = path.back().second;
            if (edge == firstEdge[(size_t) node + 1])
            {
                int descent = 0;
                for (int e = firstEdge[(size_t) node]; e < edge; ++e)
                    descent = std::max (descent, weight (node, targets[(size_t) e]) + deepest[(size_t) targets[(size_t) e]]);
                if (descent > maxSvgDepth)
                    return false;
                deepest[(size_t) node] = descent;
                state[(size_t) node] = done;
                path.pop_back();
                continue;
            }
            ++path.back().second;
            const int target = targets[(size_t) edge];
            if (state[(size_t) target] == onPath)
                return false;
            if (state[(size_t) target] == unseen)
            {
                // Every edge takes the reader at least one level down.
                if ((int) path.size() > maxSvgDepth)
                    return false;
                state[(size_t) target] = onPath;
                path.emplace_back (target, firstEdge[(size_t) target]);
            }
        }
    }
    return true;
}
} // namespace

bool isSvgWithinLimits (const char* text, size_t size)
{
    if (size > maxSvgBytes)
        return false;

    int depth = 0;
    bool hasUse = false;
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
        hasUse = hasUse || isUseTag (text, tag);
        return true;
    });
    return shallowEnough && (! hasUse || areUseReferencesSafe (text, size));
}

namespace
{
/** The framework's SVG reader decodes embedded pictures with its own PNG reader, which a damaged
    picture sends into a finished stack frame, and reads a picture named by a path from the local
    disk. Every embedded picture is decoded here first and handed on as a PNG of our own making;
    one that does not decode, and every link that is no embedded picture, is dropped. */
void makeEmbeddedPicturesSafe (juce::XmlElement& root)
{
    juce::Array<juce::XmlElement*> pending { &root };
    while (! pending.isEmpty())
    {
        auto* element = pending.removeAndReturn (pending.size() - 1);
        for (auto* child : element->getChildIterator())
            pending.add (child);
        if (! element->getTagNameWithoutNamespace().equalsIgnoreCase ("image"))
            continue;

        const auto link = element->getStringAttribute ("xlink:href");
        element->removeAttribute ("xlink:href");
        const int comma = link.indexOfChar (',');
        if (! link.startsWith ("data:") || comma < 0 || ! link.substring (0, comma).endsWithIgnoreCase (";base64"))
            continue;

        juce::MemoryOutputStream bytes;
        if (! juce::Base64::convertFromBase64 (bytes, link.substring (comma + 1).removeCharacters ("\t\n\r ")))
            continue;
        const auto picture = loadImage (bytes.getData(), bytes.getDataSize());
        juce::MemoryOutputStream png;
        if (picture.isValid() && juce::PNGImageFormat().writeImageToStream (picture, png))
            element->setAttribute ("xlink:href", "data:image/png;base64," + juce::Base64::toBase64 (png.getData(), png.getDataSize()));
    }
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
    them without stepping back. */
juce::String withoutInstructionsInside (const char* text, size_t size)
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
    return blanked.empty() ? juce::String::fromUTF8 (text, (int) size) : juce::String::fromUTF8 (blanked.data(), (int) blanked.size());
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
            const auto value = element->getAttributeValue (a).toStdString();
            for (size_t i = 0; i < value.size();)
            {
                const char c = value[i];
                if (c == '#') // a colour or a reference, such as #1e9999 or url(#a1)
                {
                    for (++i; i < value.size() && (std::isalnum ((unsigned char) value[i]) || value[i] == '-' || value[i] == '_'); ++i)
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
                const double number = std::strtod (value.c_str() + i, &end);
                const auto length = (size_t) (end - (value.c_str() + i));
                if (! std::isfinite (number) || std::abs (number) > maxSvgNumber)
                    return false;
                i += std::max<size_t> (1, length);
            }
        }
    }
    return true;
}
} // namespace

std::unique_ptr<juce::Drawable> parseSvg (const juce::String& svgText)
{
    const auto* utf8 = svgText.toRawUTF8();
    const auto size = std::strlen (utf8);
    if (! isSvgWithinLimits (utf8, size))
        return nullptr;
    if (const auto xml = juce::parseXML (withoutInstructionsInside (utf8, size)))
    {
        if (! svgNumbersAreWithinReach (*xml))
            return nullptr;
        if (svgText.containsIgnoreCase ("image"))
            makeEmbeddedPicturesSafe (*xml);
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
    const auto& data = read.bytes;
    if (! read.wasRead() || ! isSvgWithinLimits (static_cast<const char*> (data.getData()), data.getSize()))
    {
        if (regular && (read.wasRead() || file.getSize() > (juce::int64) maxSvgBytes))
            emptyRefusedFile (file);
        return nullptr;
    }
    // Bytes that are not UTF-8 become replacement characters: the framework's strings would read
    // past them.
    return parseSvg (Platform::textFromUtf8 (data));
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
