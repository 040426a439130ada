// The plug-in header's pictures as the program shows them: the family's screenshot and logo, read
// from the image cache by the header's own decode step (an SVG document, or a bitmap whose
// declared size is capped and which is scaled down; the logo's light grey in the text colour),
// and drawn by the header's paint with its "UPDATE" badge placed beside it.
#include "fuzz/FuzzManager.h"

#include "products/Metadata.h"
#include "views/LookAndFeel.h"
#include "views/ViewHost.h"
#include "views/headers/PluginHeader.h"

namespace
{
/** A host that does nothing: the header is only painted. */
struct NoHost : ViewHost
{
    void download (int) override {}
    void deleteProduct (int) override {}
    void deepVerify (int) override {}
    void cancelDownload (int) override {}
    void versionHistory (int) override {}
    void moveContentFolder (juce::String&, juce::String&, const juce::File&) override {}
    void setContentFolder (juce::String&, juce::String&) override {}
    void showDialog (const juce::String&, const juce::String&, const juce::String&, std::function<void (int)>, bool,
                     const Values&, std::function<void()>) override {}
    void showConfirmation (const juce::String&, const juce::String&, const juce::String&, std::function<void (int)>,
                           const char*, const Values&, std::function<void()>) override {}
    void showError (const juce::String&) override {}
    void showOwnedDialog (std::unique_ptr<Kest::ModalDialog>, std::function<void (int)>) override {}
    void selectSection (int) override {}
};

constexpr int productId = 410001;
// The addresses as the catalogue names them; the cache keeps them as "morva-header.svg" and
// "morva-screenshot.png".
constexpr const char* svgUrl = "/images/morva-header_1700000001.svg";
constexpr const char* bitmapUrl = "/images/410001_morva-screenshot_1700000002.png";

GUI_PluginHeader* header = nullptr;
product::Instance* record = nullptr;

bool looksLikeSvg (const uint8_t* data, size_t size)
{
    size_t i = 0;
    while (i < size && juce::CharacterFunctions::isWhitespace ((char) data[i]))
        ++i;
    return i < size && data[i] == '<';
}

/** Paints the header as the window would, at a quarter of its size: every picture, glyph and
    shape goes through the same drawing steps as at full size, scaled, so a sixteenth of the pixels is filled (filling the header's
    backgrounds was most of each run). */
void paint()
{
    constexpr float scale = 0.25f;
    juce::Image image (juce::Image::ARGB, juce::roundToInt (header->getWidth() * scale), juce::roundToInt (header->getHeight() * scale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    header->paint (g);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    Kest::Fuzz::prepare();
    // A bitmap declared at the largest side the header takes (8192) takes seconds to decode and
    // scale down with the sanitizers, and such inputs took most of the time: here the header takes
    // pictures of at most 512 on a side (the demo's screenshots are 400 wide) and scales them to
    // 128, through the same steps (refusal by the declared size, decoding, halving, the last
    // scaling).
    GUI_PluginHeader::maxDeclaredSide = 512;
    GUI_PluginHeader::maxPictureSide = 128;
    auto& manager = Kest::Fuzz::makeManager();
    static Kest::ServerLogin login (dataFolder.getChildFile ("login"), "zubit", serverBase);
    static Metadata metadata (manager, login);
    static NoHost host;
    static GUI_LookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    product::Instance product;
    product.id = productId;
    product.family = "Morva";
    product.category = "main";
    product.name = "Morva";
    product.version = "1.2.0";
    record = &manager.addProduct (product);
    record->installState = product::InstallState::UpdateAvailable; // the logo gets its badge
    Metadata::getImageCacheFolder().createDirectory();

    // Shown as the content area shows it, without the requests that update() sends to the server
    // (so its decoder is never asked: the pictures are decoded here, by the step its jobs run).
    static juce::ThreadPool decoder (1);
    header = new GUI_PluginHeader (host, manager, metadata, decoder);
    header->setSize (1000, header->getHeight());
    header->ids = { productId };
    paint(); // the fonts and caches the first paint fills stay for every run
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string url = looksLikeSvg (data, size) ? svgUrl : bitmapUrl;
    const auto file = GUI_PluginHeader::pictureFile (url);
    if (file == juce::File() || ! file.replaceWithData (data, size))
        __builtin_trap();

    record->screenshotUrl = url;
    record->headerLogoUrl = url;
    header->screenshot = GUI_PluginHeader::decodedPicture (GUI_PluginHeader::PictureKind::screenshot, file);
    header->logo = GUI_PluginHeader::decodedPicture (GUI_PluginHeader::PictureKind::logo, file);
    paint();

    header->screenshot = nullptr;
    header->logo = nullptr;
    file.deleteFile();
    Kest::Fuzz::endRun();
    return 0;
}
