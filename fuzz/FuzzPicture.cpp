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
