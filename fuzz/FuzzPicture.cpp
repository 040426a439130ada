// Pictures as the program decodes them: product icons from the image cache (SVG drawn at icon
// size, WebP, PNG, JPEG or GIF decoded and scaled down) and the account picture. SVG pictures may
// nest groups and embed bitmaps of their own.
#include "fuzz/FuzzSupport.h"

#include "app/Avatar.h"
#include "views/IconLoader.h"

namespace
{
juce::File svgFile, bitmapFile;
GUI_Avatar* avatar = nullptr;

bool looksLikeSvg (const uint8_t* data, size_t size)
{
    size_t i = 0;
    while (i < size && juce::CharacterFunctions::isWhitespace ((char) data[i]))
        ++i;
    return i < size && data[i] == '<';
}

/** How deep the elements of the text nest, counted roughly by their tags. */
int nestingDepth (const uint8_t* data, size_t size)
{
    int depth = 0, deepest = 0;
    for (size_t i = 0; i + 1 < size; ++i)
    {
        if (data[i] == '<')
            depth += data[i + 1] == '/' ? -1 : (data[i + 1] == '!' || data[i + 1] == '?') ? 0 : 1;
        else if (data[i] == '/' && data[i + 1] == '>')
            --depth;
        deepest = std::max (deepest, depth);
    }
    return deepest;
}

// The framework's XML and SVG readers recurse once per nested element, and deep enough texts
// overflow the stack (fuzz/regressions/picture-deep-nesting.svg). Until the program guards its
// SVG loads against them, such inputs are left out here, so that the fuzzing reaches the rest;
// KEST_FUZZ_ALL_NESTING=1 keeps them in.
constexpr int maxNesting = 200;
const bool allNesting = std::getenv ("KEST_FUZZ_ALL_NESTING") != nullptr;

void decode (const juce::File& file)
{
    (void) GUI_IconLoader::decodeIcon (file);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    Kest::Fuzz::prepare();
    svgFile = dataFolder.getChildFile ("picture.svg");
    bitmapFile = dataFolder.getChildFile ("avatar.png");
    avatar = new GUI_Avatar();

    // A JPEG seed, made with the framework's own writer.
    if (const auto seeds = Kest::Fuzz::seedFolder(); seeds != juce::File())
    {
        juce::Image image (juce::Image::RGB, 24, 16, true);
        juce::Graphics g (image);
        g.setGradientFill ({ juce::Colours::orange, 0.0f, 0.0f, juce::Colours::navy, 24.0f, 16.0f, false });
        g.fillAll();
        juce::MemoryOutputStream jpeg;
        juce::JPEGImageFormat().writeImageToStream (image, jpeg);
        seeds.getChildFile ("picture.jpg").replaceWithData (jpeg.getData(), jpeg.getDataSize());
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (looksLikeSvg (data, size))
    {
        if (! allNesting && nestingDepth (data, size) > maxNesting)
            return 0;
        svgFile.replaceWithData (data, size);
        decode (svgFile);
    }
    else
    {
        bitmapFile.replaceWithData (data, size);
        decode (bitmapFile);
        // The account picture, as the account button loads it after a sign-in.
        avatar->loadAvatar();
    }
    Kest::Fuzz::endRun();
    return 0;
}
