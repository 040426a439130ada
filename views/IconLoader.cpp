#include "views/IconLoader.h"

#include "modules/widgets/ImageEffects.h"
#include "modules/platform/BoundedRead.h"
#include "modules/widgets/ImageLoading.h"
#include "products/Metadata.h"
#include "views/Palette.h"

#include <cstring>
#include <utility>

namespace
{
// An icon drawing is a few kilobytes; what is far larger is not taken into memory.
constexpr size_t maxSvgFileSize = 16 * 1024 * 1024;
} // namespace

//==============================================================================
/** Decodes one cached icon file and posts its six images. It holds nothing but the file, the
    product id, the catalogue it was asked for and a weak reference to hand back with the result;
    the reference is only read on the message thread. */
class GUI_IconLoader::LoadJob final : public juce::ThreadPoolJob
{
public:
    LoadJob (juce::File iconFile, int id, int catalogueNumber, juce::WeakReference<GUI_IconLoader> owner)
        : juce::ThreadPoolJob ("Icon " + juce::String (id)),
          file (std::move (iconFile)), productId (id), catalogue (catalogueNumber), loader (std::move (owner))
    {
    }

    JobStatus runJob() override
    {
        if (shouldExit())
            return jobHasFinished;

        const auto icon = decodeIcon (file);
        if (shouldExit())
            return jobHasFinished;

        auto images = makeVariants (icon, [this] { return shouldExit(); });
        if (shouldExit())
            return jobHasFinished;

        juce::MessageManager::callAsync (
            [owner = loader, id = productId, number = catalogue, images = std::move (images)]() mutable
            {
                if (auto* l = owner.get())
                    l->storeImages (id, number, images);
            });
        return jobHasFinished;
    }

private:
    const juce::File file;
    const int productId;
    const int catalogue;
    const juce::WeakReference<GUI_IconLoader> loader;
};

//==============================================================================
GUI_IconLoader::GUI_IconLoader (ProductManager& manager, Metadata& fetcher)
    : productManager (manager), metadata (fetcher)
{
    productManager.addListener (this);
}

GUI_IconLoader::~GUI_IconLoader()
{
    removePendingJobs (10);
    masterReference.clear();
    productManager.removeListener (this);
}

void GUI_IconLoader::loadIconAsync (int productId)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // An id the catalogue does not know would only reach the shared empty record.
    if (! productManager.hasProduct (productId) || ! requested.insert (productId).second)
        return;

    auto& product = productManager.getProduct (productId);
    const juce::WeakReference<GUI_IconLoader> self (this);
    const int askedIn = catalogue;

    metadata.requestIcon (product.logoUrl,
                          [self, productId, askedIn]
                          {
                              // A newer icon has been written into the cache. This runs on the
                              // request thread while it holds the message-manager lock.
                              auto* loader = self.get();
                              if (loader == nullptr || loader->catalogue != askedIn || ! loader->productManager.hasProduct (productId))
                                  return;

                              loader->productManager.getProduct (productId).imageRequestPending = false;
                              loader->addJob (productId);
                          });

    // A fetched data file is applied by the fetcher's own completion (file list, then a quick
    // verification); a current one is applied here.
    if (metadata.requestProductJson (product, {}))
    {
        productManager.loadCachedFileList (product);
        productManager.verifyProduct (productId, false, false);
    }

    if (catalogue != askedIn || ! productManager.hasProduct (productId))
        return;

    product.imageRequestPending = true;

    // The icon that is already cached is shown without waiting for the network.
    addJob (productId);
}

bool GUI_IconLoader::isRequested (int productId) const
{
    return requested.count (productId) != 0;
}

void GUI_IconLoader::removePendingJobs (int timeoutMs)
{
    pool.removeAllJobs (true, timeoutMs);
}

void GUI_IconLoader::addJob (int productId)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const auto file = getCacheFile (productManager.getProduct (productId).logoUrl);
    pool.addJob (new LoadJob (file, productId, catalogue, this), true);
}

void GUI_IconLoader::storeImages (int productId, int askedIn, Images& images)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (askedIn != catalogue || ! productManager.hasProduct (productId))
        return;

    auto& product = productManager.getProduct (productId);
    for (size_t i = 0; i < images.size(); ++i)
        product.icons[i] = std::move (images[i]);
    product.iconsReady = true;

    listeners.call ([productId] (Listener& l) { l.iconLoaded (productId); });
}

void GUI_IconLoader::productsChanged()
{
    // The records are new: what was asked for, and what is still being decoded, belonged to the
    // old ones.
    ++catalogue;
    requested.clear();
    pool.removeAllJobs (true, 0);
}

//==============================================================================
juce::File GUI_IconLoader::getCacheFile (const std::string& logoUrl)
{
    const auto name = Metadata::getIconCacheName (juce::String::fromUTF8 (logoUrl.data(), (int) logoUrl.size())).fileName;
    if (! Metadata::isSafeCacheFileName (name))
        return {};
    return Metadata::getImageCacheFolder().getChildFile (name);
}

juce::Image GUI_IconLoader::decodeIcon (const juce::File& file)
{
    if (file == juce::File() || ! file.existsAsFile())
        return {};

    if (file.getFileName().endsWithIgnoreCase (".svg"))
        return Kest::rasteriseSvg (Kest::Platform::readBoundedFile (file, maxSvgFileSize).text(), svgIconSize, svgIconSize);

    return Kest::loadImageWithin (file, maxDeclaredSize, maxIconSize);
}

GUI_IconLoader::Images GUI_IconLoader::makeVariants (const juce::Image& icon, const std::function<bool()>& shouldStop)
{
    Images images;
    if (! icon.isValid())
        return images;

    const auto stop = [&shouldStop] { return shouldStop && shouldStop(); };

    images[plain] = icon;

    auto hovered = icon.createCopy();
    Kest::applyContrast (hovered, 20.0f);
    images[hover] = hovered;
    if (stop())
        return images;

    auto greyed = icon.createCopy();
    Kest::applyGreyScale (greyed);
    Kest::applyBlend (greyed, Kest::BlendMode::multiply, Palette::text);
    if (greyed.hasAlphaChannel())
        greyed.multiplyAllAlphas (0.66f);
    images[grey] = greyed;
    if (stop())
        return images;

    auto greyHovered = greyed.createCopy();
    Kest::applyBrightnessContrast (greyHovered, 10.0f, 20.0f);
    images[greyHover] = greyHovered;
    if (stop())
        return images;

    images[plainShadow] = makeShadow (images[plain]);
    if (stop())
        return images;

    images[greyShadow] = makeShadow (images[grey]);
    return images;
}

juce::Image GUI_IconLoader::makeShadow (const juce::Image& picture)
{
    if (! picture.isValid())
        return {};

    juce::Image shadow (juce::Image::ARGB, picture.getWidth() + 2 * shadowMargin, picture.getHeight() + 2 * shadowMargin, true);
    {
        // The picture's pixels as they are, into the middle: what drawing it there at its own
        // size gives, without the renderer.
        const juce::Image::BitmapData from (picture, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData to (shadow, shadowMargin, shadowMargin, picture.getWidth(), picture.getHeight(),
                                          juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < from.height; ++y)
        {
            if (picture.getFormat() == juce::Image::ARGB)
            {
                std::memcpy (to.getLinePointer (y), from.getLinePointer (y), (size_t) from.width * sizeof (juce::PixelARGB));
                continue;
            }
            for (int x = 0; x < from.width; ++x)
                to.setPixelColour (x, y, from.getPixelColour (x, y));
        }
    }
    Kest::applyStackBlur (shadow, shadowMargin);
    return shadow;
}
