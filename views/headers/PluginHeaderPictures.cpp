// The plug-in header's pictures: their cache files, their decoding on the header's decoder pool,
// and the arrival of what was decoded.
#include "views/headers/PluginHeader.h"

#include "modules/widgets/ImageLoading.h"
#include "products/Metadata.h"
#include "views/Palette.h"

namespace
{
std::atomic<int> pictureLoads { 0 }, pictureLoadsOnMessageThread { 0 };
} // namespace

//==============================================================================
/** Reads and decodes one picture file, and posts the drawable to the header. The token travels
    with the result: the header sees it expire once nothing of this decode is on its way any more
    (delivered, or the job removed from the pool before it ran). */
class GUI_PluginHeader::DecodeJob final : public juce::ThreadPoolJob
{
public:
    DecodeJob (juce::Component::SafePointer<GUI_PluginHeader> headerToTell, PictureKind kindToDecode, juce::File fileToRead,
               int generationToReport, std::shared_ptr<void> onItsWayToken)
        : juce::ThreadPoolJob ("Header picture"), owner (headerToTell.getComponent()), header (std::move (headerToTell)), kind (kindToDecode),
          file (std::move (fileToRead)), generation (generationToReport), token (std::move (onItsWayToken))
    {
    }

    JobStatus runJob() override
    {
        if (shouldExit())
            return jobHasFinished;

        auto picture = decodedPicture (kind, file);
        if (shouldExit())
            return jobHasFinished;

        // Posted messages must be copyable: the drawable rides in a shared holder.
        auto result = std::make_shared<std::unique_ptr<juce::Drawable>> (std::move (picture));
        juce::MessageManager::callAsync (
            [h = header, k = kind, g = generation, result, t = std::move (token)]
            {
                if (auto* target = h.getComponent())
                    target->pictureDecoded (k, g, std::move (*result));
            });
        return jobHasFinished;
    }

    /** The header that asked, for telling its jobs from others on a shared pool; never read
        through. */
    const GUI_PluginHeader* const owner;

private:
    const juce::Component::SafePointer<GUI_PluginHeader> header;
    const PictureKind kind;
    const juce::File file;
    const int generation;
    std::shared_ptr<void> token;
};

//==============================================================================
juce::File GUI_PluginHeader::pictureFile (const std::string& url)
{
    const auto name = Metadata::getIconCacheName (juce::String::fromUTF8 (url.c_str())).fileName;
    return Metadata::getImageCacheFile (name);
}

std::unique_ptr<juce::Drawable> GUI_PluginHeader::loadPicture (const juce::File& file)
{
    ++pictureLoads;
    if (juce::MessageManager::existsAndIsCurrentThread())
        ++pictureLoadsOnMessageThread;

    if (file == juce::File() || ! file.existsAsFile())
        return nullptr;

    if (file.getFileName().endsWithIgnoreCase (".svg"))
        return Kest::loadSvgFile (file);

    // Pictures in the cache come from the server: a bitmap whose header declares more is not
    // decoded, a decoded one is scaled down (SVG documents are checked where they are loaded).
    const auto image = Kest::loadImageWithin (file, maxDeclaredSide, maxPictureSide);
    if (! image.isValid())
        return nullptr;
    auto drawable = std::make_unique<juce::DrawableImage>();
    drawable->setImage (image);
    return drawable;
}

std::unique_ptr<juce::Drawable> GUI_PluginHeader::decodedPicture (PictureKind kind, const juce::File& file)
{
    auto picture = loadPicture (file);
    if (picture != nullptr && kind == PictureKind::logo)
        picture->replaceColour (juce::Colour (0xffe0e0e8), Palette::text);
    return picture;
}

int GUI_PluginHeader::getNumPictureLoads()
{
    return pictureLoads.load();
}

int GUI_PluginHeader::getNumPictureLoadsOnMessageThread()
{
    return pictureLoadsOnMessageThread.load();
}

void GUI_PluginHeader::removeDecodes()
{
    // The decoder is shared with other headers and the cards' icons: only this header's go.
    struct Own final : juce::ThreadPool::JobSelector
    {
        explicit Own (const GUI_PluginHeader* h) : header (h) {}
        bool isJobSuitable (juce::ThreadPoolJob* job) override
        {
            const auto* decode = dynamic_cast<DecodeJob*> (job);
            return decode != nullptr && decode->owner == header;
        }
        const GUI_PluginHeader* const header;
    } own { this };
    decoder.removeAllJobs (true, 0, &own);
}

void GUI_PluginHeader::setPicturesWanted (bool wanted)
{
    if (wanted == picturesWanted)
        return;
    picturesWanted = wanted;

    if (wanted)
    {
        for (const auto kind : { PictureKind::logo, PictureKind::screenshot })
            if (! picture (kind).decoded && picture (kind).onItsWay.expired())
                decodePicture (kind);
        return;
    }

    // A hidden family's header neither waits on the shared decoder nor holds its pictures; what
    // a decode still running posts is older than anything asked for later and is dropped.
    removeDecodes();
    for (const auto kind : { PictureKind::logo, PictureKind::screenshot })
    {
        auto& p = picture (kind);
        ++p.generation;
        p.decoded = false;
        p.onItsWay.reset();
        drawable (kind) = nullptr;
    }
    repaint();
}

void GUI_PluginHeader::showPicture (PictureKind kind, const std::string& url)
{
    auto& p = picture (kind);
    const auto file = pictureFile (url);
    if (file != p.file)
    {
        // Another picture: the old one goes at once.
        p.file = file;
        drawable (kind) = nullptr;
        decodePicture (kind);
        return;
    }

    // The same file: decoded (or found unreadable) already, or on its way. A decode that its pool
    // dropped before it ran is asked for again.
    if (! p.decoded && p.onItsWay.expired())
        decodePicture (kind);
}

void GUI_PluginHeader::decodePicture (PictureKind kind)
{
    auto& p = picture (kind);
    ++p.generation;
    p.decoded = false;
    if (p.file == juce::File())
    {
        // No file to read: nothing to decode, and nothing shown.
        pictureDecoded (kind, p.generation, nullptr);
        return;
    }

    if (! picturesWanted)
        return; // decoded once its area shows

    auto token = std::make_shared<int> (0);
    p.onItsWay = token;
    decoder.addJob (new DecodeJob (this, kind, p.file, p.generation, std::move (token)), true);
}

void GUI_PluginHeader::pictureDecoded (PictureKind kind, int generation, std::unique_ptr<juce::Drawable> result)
{
    auto& p = picture (kind);
    if (generation != p.generation)
        return; // a newer decode is on its way

    p.decoded = true;
    drawable (kind) = std::move (result);
    repaint();
}

void GUI_PluginHeader::handleAsyncUpdate()
{
    // Each picture of which a newer copy was written is decoded again; the one shown stays until
    // the new one arrives.
    for (const auto kind : { PictureKind::logo, PictureKind::screenshot })
        if (picture (kind).newerCopy.exchange (false))
            decodePicture (kind);
}
