#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Every picture the program shows is decoded here: WebP through libwebp, PNG through libpng,
// JPEG through libjpeg and GIF by our own decoder; none reaches the framework's decoders. SVG
// pictures are rasterised separately. Any thread.

namespace Kest
{
/** The longest side of a picture that is decoded, wherever its bytes come from (a file, a
    reply, a picture embedded in an SVG): every decoder refuses a picture whose header declares a
    longer side before it allocates anything for it. As long as the longest side any view takes;
    far beyond the pictures of any card or header. */
inline constexpr int maxImageSide = 8192;

/** The most pixels a picture that is decoded may have, wherever its bytes come from: every
    decoder refuses a picture whose header declares more before it allocates anything for it, as
    it refuses a side longer than maxImageSide. A few bytes of PNG can declare 8192 x 8192 pixels,
    which take 256 MB once decoded; this bound holds a decode to 64 MB, and still takes any
    picture a card or a header shows, at several times the size it is shown at. */
inline constexpr juce::int64 maxImagePixels = juce::int64 (4096) * 4096;

/** The picture in the bytes: WebP first, then PNG, JPEG or GIF. A null image when the bytes are
    none of these, cannot be decoded, hold a picture of no width or no height, or declare a side
    longer than maxImageSide or more pixels than maxImagePixels. */
juce::Image loadImage (const void* data, size_t size);
juce::Image loadImage (const juce::MemoryBlock& data);

/** The picture in a file, as above; a null image for a missing or unreadable file. */
juce::Image loadImage (const juce::File& file);

/** The picture in a file, kept small: a null image when the file is missing or unreadable or
    its header declares a side longer than `maxDeclaredSide` or more pixels than
    `maxDeclaredPixels` or maxImagePixels (such a picture is never decoded);
    otherwise the decoded picture, scaled down to fit a square of `maxSide` with its proportions
    kept. */
juce::Image loadImageWithin (const juce::File& file, int maxDeclaredSide, int maxSide, juce::int64 maxDeclaredPixels = maxImagePixels);

/** The picture scaled down to fit a square of `maxSide`, keeping its proportions (halving first
    while it is more than twice too large, so that every pixel still counts); a picture that
    fits is returned as it is. */
juce::Image fitImageWithin (juce::Image image, int maxSide);

/** The width and height that the picture's header declares (WebP, PNG, GIF or JPEG), read
    without decoding it, so that a caller can refuse a picture too large to decode. For a GIF
    the larger of the screen and the first frame counts, as the framework allocates the frame.
    { 0, 0 } when the bytes are none of these or their header is cut short. */
juce::Point<int> readImageSize (const void* data, size_t size);

/** True when the bytes start like a WebP file. */
bool isWebP (const void* data, size_t size);

/** Decodes WebP bytes: an ARGB image when the picture has an alpha channel, else RGB. A null
    image for anything else, and for a picture with a side longer than maxImageSide or more
    pixels than maxImagePixels. */
juce::Image decodeWebP (const void* data, size_t size);

/** The largest SVG document that is parsed, and the deepest nesting of its elements: far beyond
    any real artwork, and well within what the framework's recursive XML and SVG parsers can
    take on any thread's stack. */
inline constexpr size_t maxSvgBytes = 4 * 1024 * 1024;
inline constexpr int maxSvgDepth = 256;

/** How far from the origin anything an SVG draws may reach once its transforms and viewports
    are applied, strokes included: far beyond real artwork, and within the whole numbers the
    framework places drawn shapes with (with room for their sums and differences). */
inline constexpr double maxSvgExtent = 5.0e8;

/** How much searching and style reading drawing an SVG may cost the framework's reader, which
    looks each referred id up by searching the document from its start and reads each style
    property through the element's and its ancestors' attributes and, for those with a class,
    the whole style sheet: in elements and attributes searched (the references an element's
    fill, stroke and clip path name, times the document's elements and attributes, summed over
    every element as often as it is drawn), and in bytes of tags and style sheet read (per
    element, its own and its ancestors' tags and a style sheet per ancestor with a class). Far
    above any real artwork; the most costly document within them is read in a fraction of a
    second. */
inline constexpr double maxSvgSearchWork = 2.0e7;
inline constexpr double maxSvgStyleWork = 1.0e7;

/** How many bytes the framework's XML reader may copy while it builds the values of attributes
    that name entities: it grows a value by a copy of all it holds for each reference and each
    run of text between them, so that a value of many references costs the square of its length. */
inline constexpr double maxSvgValueCopying = 2.0e8;

/** How many elements an SVG may have drawn again beyond its own: each element with a clip path
    draws the clip path's content anew. */
inline constexpr double maxSvgRedrawnElements = 20000;

/** True when the SVG (or any XML) text is no larger than maxSvgBytes, no element lies deeper
    than maxSvgDepth, no `use` element refers to itself or to an element that contains it,
    directly or through other `use` elements, and no clip path's content can name that clip path
    again, directly or through other clip paths (the framework's SVG reader would follow such a
    chain without end), nor do these references send that reader deeper than maxSvgDepth, and
    nothing drawn can reach farther than maxSvgExtent however its transforms, viewports and
    lengths multiply and add up along nested elements and references (bounded from above). The
    text is read as the framework's XML reader reads it, after parseSvg has dropped the processing
    instructions inside it, and refused where what that reader makes of it depends on something
    this reading does not follow: among them a reference to an entity of the document's own,
    in content or in any attribute's value, that the document type does not let this reading
    follow to a text without further entities (the framework's reader would expand it without
    end), and references whose texts and look-ups would cost more than a document may. Read
    without recursion, in time linear in the text; comments, CDATA sections, processing
    instructions and declarations do not count. Every SVG the program parses passes here first. */
bool isSvgWithinLimits (const char* text, size_t size);

/** The largest number an SVG's attributes may hold: far beyond the coordinates of any real
    artwork, well within the whole numbers the framework places drawn shapes with. */
inline constexpr double maxSvgNumber = 1.0e6;

/** The most pixels a picture embedded in an SVG may be scaled to by the width and height its
    element names: far beyond any real artwork's, well within what one bitmap can hold. */
inline constexpr int maxSvgPicturePixels = 4096 * 4096;

/** The most pixels decoded for the pictures embedded in one SVG together: each picture's own
    pixels, decoded once, and its drawn pixels as often as its element can be drawn (the
    framework's SVG reader decodes it anew for every `use` and clip path that draws it). Room for
    one picture of maxSvgPicturePixels drawn once at its own size. */
inline constexpr double maxSvgDecodedPixels = 2.0 * maxSvgPicturePixels;

/** The drawable of an SVG text; null when the text is refused by isSvgWithinLimits, holds a
    number in an attribute (a link aside) beyond maxSvgNumber, or is no SVG. Processing
    instructions after the start of the first element are dropped unread, and so is an embedded
    picture that does not decode or that its element scales to more than maxSvgPicturePixels (or
    to no pixel at all), and, in document order, each one that would take the document's decoded
    pixels past maxSvgDecodedPixels. */
std::unique_ptr<juce::Drawable> parseSvg (const juce::String& svgText);

/** The drawable of an SVG file; null when it is missing, unreadable or no SVG. A file that
    isSvgWithinLimits refuses (or that is larger than maxSvgBytes) is emptied where it lies,
    keeping its modification time: it can never be drawn, and the picture cache, which takes a
    file as current by that time, then fetches it again only once the server's copy is newer. */
std::unique_ptr<juce::Drawable> loadSvgFile (const juce::File& file);

/** The SVG text drawn into a transparent ARGB image of the given size, fitted and centred,
    keeping its proportions. A null image when the text is no SVG or the size is empty. */
juce::Image rasteriseSvg (const juce::String& svgText, int width, int height);

/** The same for an SVG file, loaded as by loadSvgFile. */
juce::Image rasteriseSvg (const juce::File& file, int width, int height);
} // namespace Kest
