#include "views/IconLoader.h"

#include "modules/widgets/ImageEffects.h"
#include "modules/widgets/ImageLoading.h"
#include "products/Metadata.h"
#include "views/Palette.h"

#include <algorithm>
#include <unordered_map>
#include <cstring>
#include <malloc.h>
#include <utility>

//==============================================================================
/** Works through the loader's queue, one icon at a time, nearest first: each cached icon file is
    decoded and its six images posted. It holds the queue (shared with the loader) and a weak
    reference to hand back with each result; the reference is only read on the message thread. */
class GUI_IconLoader::LoadJob final : public juce::ThreadPoolJob
{
public:
    LoadJob (std::shared_ptr<WorkQueue> queue, juce::WeakReference<GUI_IconLoader> owner)
        : juce::ThreadPoolJob ("Icons"), work (std::move (queue)), loader (std::move (owner))
    {
    }

    JobStatus runJob() override
    {
        Queued next;
        while (takeNext (next))
        {
            const auto icon = decodeIcon (next.file);
            if (shouldExit())
                return stopped();

            auto images = makeVariants (icon, [this] { return shouldExit(); });
            if (shouldExit())
                return stopped();

            juce::MessageManager::callAsync (
                [owner = loader, id = next.productId, number = next.catalogue, images = std::move (images)]() mutable
                {
                    if (auto* l = owner.get())
                        l->storeImages (id, number, images);
                });
        }
        return jobHasFinished;
    }

private:
    /** The next decode, or false when there is none: then the job ends, and says so in the same
        hold of the lock in which it found the queue empty. An item queued once the lock is
        let go of finds no worker active and starts one. */
    bool takeNext (Queued& next)
    {
        const juce::ScopedLock lock (work->lock);
        work->inFlight = 0;
        if (shouldExit() || work->items.empty())
        {
            work->workerActive = false;
            return false;
        }
        next = std::move (work->items.front());
        work->items.pop_front();
        work->inFlight = next.productId;
        return true;
    }

    /** Asked to stop mid-decode: the job ends with what it had. */
    JobStatus stopped()
    {
        const juce::ScopedLock lock (work->lock);
        work->inFlight = 0;
        work->workerActive = false;
        return jobHasFinished;
    }

public:
    const std::shared_ptr<WorkQueue> work;

private:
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
    stopDeferredPass();
    removePendingJobs (10);
    masterReference.clear();
    // What was asked for is still fetched into the cache (an area is made anew with each
    // catalogue): only a hidden area stops its fetches.
    iconFetches.clear();
    setWanted ({});
    productManager.removeListener (this);
}

std::map<std::pair<const ProductManager*, int>, int>& GUI_IconLoader::wantedByLoaders()
{
    static std::map<std::pair<const ProductManager*, int>, int> counts;
    return counts;
}

void GUI_IconLoader::loadIconAsync (int productId)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // An id the catalogue does not know would only reach the shared empty record.
    if (! productManager.hasProduct (productId) || ! requested.insert (productId).second)
        return;

    auto& product = productManager.getProduct (productId);
    const int askedIn = catalogue;

    fetchIcon (productId);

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

void GUI_IconLoader::fetchIcon (int productId)
{
    if (followsView && wanted.empty())
    {
        fetchAgain.insert (productId);
        return;
    }

    const juce::WeakReference<GUI_IconLoader> self (this);
    const int askedIn = catalogue;
    // Only a fetch that went out is remembered (and asked for again when it was stopped): one
    // the cache already holds, a refused name or a failed download is not fetched at every
    // return of its family.
    const auto stop = fetchStop;
    const auto queued = metadata.requestIcon (productManager.getProduct (productId).logoUrl,
                          [self, productId, askedIn]
                          {
                              // A newer icon has been written into the cache. This runs on the
                              // request thread while it holds the message-manager lock.
                              auto* loader = self.get();
                              if (loader == nullptr || loader->catalogue != askedIn || ! loader->productManager.hasProduct (productId))
                                  return;

                              loader->iconFetches.erase (productId);
                              loader->productManager.getProduct (productId).imageRequestPending = false;
                              loader->addJob (productId);
                          },
                          fetchStop,
                          [self, productId, askedIn, stop]
                          {
                              // A stopped fetch is asked for again later; a failed one is not.
                              auto* loader = self.get();
                              if (loader != nullptr && loader->catalogue == askedIn && ! stop->load())
                                  loader->iconFetches.erase (productId);
                          });
    if (queued)
        iconFetches.insert (productId);
}

void GUI_IconLoader::stopIconFetches()
{
    if (iconFetches.empty())
        return;
    metadata.stopIconFetches (fetchStop);
    fetchStop = std::make_shared<std::atomic<bool>> (false);
    fetchAgain.insert (iconFetches.begin(), iconFetches.end());
    iconFetches.clear();
}

void GUI_IconLoader::loadIconSoon (int productId)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! followsView || wantedSet.count (productId) != 0)
    {
        loadIconAsync (productId);
        return;
    }

    if (requested.count (productId) != 0 || ! productManager.hasProduct (productId))
        return;

    deferred.push_back (productId);
    if (! isTimerRunning())
        startTimer (deferredDelayMs);
}

void GUI_IconLoader::timerCallback()
{
    // One slice per pass of the message loop: a bounded number of products, ended early when it
    // takes long (a loaded machine, a slow disk). Their fetches wait in one batch for the rest.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    {
        const Metadata::ScopedCollect collect (metadata, deferredFetches);
        for (int taken = 0; taken < deferredSliceSize && ! deferred.empty(); ++taken)
        {
            const int id = deferred.front();
            deferred.pop_front();
            if (requested.count (id) == 0 && productManager.hasProduct (id) && ! productManager.getProduct (id).iconsReady)
                loadIconAsync (id);
            if (juce::Time::getMillisecondCounterHiRes() - started >= deferredSliceMs)
                break;
        }
    }

    if (deferred.empty())
        stopDeferredPass();
    else if (getTimerInterval() != 1)
        startTimer (1); // the next slice once the loop has run what waits
}

void GUI_IconLoader::stopDeferredPass()
{
    stopTimer();
    deferred.clear();
    metadata.submit (deferredFetches);
}

int GUI_IconLoader::getNumDeferred() const
{
    // A deferred product that came near the view has been asked for since: it no longer counts.
    return (int) std::count_if (deferred.begin(), deferred.end(), [this] (int id) { return requested.count (id) == 0; });
}

bool GUI_IconLoader::isRequested (int productId) const
{
    return requested.count (productId) != 0;
}

bool GUI_IconLoader::isWanted (int productId) const
{
    return followsView && wantedSet.count (productId) != 0;
}

void GUI_IconLoader::removePendingJobs (int timeoutMs)
{
    {
        const juce::ScopedLock lock (work->lock);
        work->items.clear();
    }
    // The picture threads are shared: only this loader's worker goes.
    struct Own final : juce::ThreadPool::JobSelector
    {
        explicit Own (const WorkQueue* q) : queue (q) {}
        bool isJobSuitable (juce::ThreadPoolJob* job) override
        {
            const auto* load = dynamic_cast<LoadJob*> (job);
            return load != nullptr && load->work.get() == queue;
        }
        const WorkQueue* const queue;
    } own { work.get() };
    pool.removeAllJobs (true, timeoutMs, &own);
    const juce::ScopedLock lock (work->lock);
    work->workerActive = false;
}

std::vector<int> GUI_IconLoader::getQueuedIds() const
{
    const juce::ScopedLock lock (work->lock);
    std::vector<int> ids;
    for (const auto& item : work->items)
        ids.push_back (item.productId);
    return ids;
}

void GUI_IconLoader::addJob (int productId)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (followsView && wantedSet.count (productId) == 0)
    {
        // Decoded once it comes near the view again; what the record holds may be stale now.
        releaseIfUnwanted (productId);
        return;
    }

    Queued item { productId, catalogue, getCacheFile (productManager.getProduct (productId).logoUrl) };
    {
        const juce::ScopedLock lock (work->lock);
        work->items.push_back (std::move (item));
    }
    startWorker();
}

void GUI_IconLoader::startWorker()
{
    {
        const juce::ScopedLock lock (work->lock);
        if (work->workerActive || work->items.empty())
            return;
        work->workerActive = true;
    }
    pool.addJob (new LoadJob (work, this), true);
}

void GUI_IconLoader::setWanted (const std::vector<int>& idsNearestFirst)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto& counts = wantedByLoaders();
    const std::unordered_set<int> now (idsNearestFirst.begin(), idsNearestFirst.end());

    for (const int id : now)
        if (wantedSet.count (id) == 0)
            ++counts[{ &productManager, id }];

    const auto before = std::move (wanted);
    wanted = idsNearestFirst;
    wantedSet = now;
    followsView = true;

    // Nothing wanted (the area hidden): the fetches still under way stop.
    if (wanted.empty())
        stopIconFetches();

    bool released = false;
    for (const int id : before)
    {
        if (now.count (id) != 0)
            continue;
        const auto key = std::make_pair (&productManager, id);
        if (const auto found = counts.find (key); found != counts.end() && --found->second <= 0)
            counts.erase (found);
        released = releaseIfUnwanted (id) || released;
    }

    // The shadows of the pictures let go of, unless another product still shows them.
    if (released)
        letGoOfUnheldShadows();

    if (released)
        handBackFreedMemory();

    // The queue now holds what is wanted and not made yet, and what was waiting and is still
    // wanted (a fetched icon replacing the one a product holds), nearest first; the icon being
    // decoded stays where it is.
    std::deque<Queued> items;
    {
        const juce::ScopedLock lock (work->lock);
        std::unordered_set<int> waiting;
        for (const auto& item : work->items)
            waiting.insert (item.productId);
        for (const int id : wanted)
        {
            if (! productManager.hasProduct (id))
                continue;
            const auto& product = productManager.getProduct (id);
            if (waiting.count (id) == 0 && (id == work->inFlight || product.iconsReady || requested.count (id) == 0))
                continue;
            items.push_back ({ id, catalogue, getCacheFile (product.logoUrl) });
        }
        work->items = std::move (items);
    }
    startWorker();

    // Cards ask when they are given their product; one that has not yet asks now, and the icons
    // whose fetch was stopped are asked for again.
    for (const int id : wanted)
    {
        if (requested.count (id) == 0 && productManager.hasProduct (id) && ! productManager.getProduct (id).iconsReady)
            loadIconAsync (id);
        else if (fetchAgain.erase (id) != 0 && productManager.hasProduct (id))
            fetchIcon (id);
    }
}

void GUI_IconLoader::handBackFreedMemory()
{
    // The allocator keeps freed pictures' pages for itself unless asked: scrolling through a
    // large family would otherwise leave the process as large as the most it ever held. While
    // pictures come and go the pages are handed back at most once a second, and once more when
    // the loader has been still for a moment, so that what the last of them freed goes too.
    const auto now = juce::Time::getMillisecondCounter();
    if (now - lastTrimMs > trimIntervalMs)
    {
        lastTrimMs = now;
        trimmer.stopTimer();
        trimFreedMemory();
        return;
    }
    trimmer.startTimer (trimIntervalMs);
}

void GUI_IconLoader::Trimmer::timerCallback()
{
    stopTimer();
    owner.lastTrimMs = juce::Time::getMillisecondCounter();
    trimFreedMemory();
}

std::atomic<int>& GUI_IconLoader::trimCount()
{
    static std::atomic<int> count { 0 };
    return count;
}

int GUI_IconLoader::getNumTrims()
{
    return trimCount().load();
}

void GUI_IconLoader::trimFreedMemory()
{
    ++trimCount();
    malloc_trim (0);
}

bool GUI_IconLoader::releaseIfUnwanted (int productId)
{
    if (wantedByLoaders().count ({ &productManager, productId }) != 0 || ! productManager.hasProduct (productId))
        return false;

    auto& product = productManager.getProduct (productId);
    const bool held = product.iconsReady;
    product.icons = {};
    product.iconsReady = false;
    return held;
}

void GUI_IconLoader::storeImages (int productId, int askedIn, Images& images)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (askedIn != catalogue || ! productManager.hasProduct (productId))
        return;

    // Scrolled away while it was being made: it is made again when it comes back.
    if (followsView && wantedSet.count (productId) == 0)
        return;

    auto& product = productManager.getProduct (productId);
    for (size_t i = 0; i < images.size(); ++i)
        product.icons[i] = std::move (images[i]);
    product.iconsReady = true;

    // The decode's working memory was freed on the pool's thread.
    handBackFreedMemory();

    tellProductListeners (productId, [productId] (ProductListener& l) { l.iconLoaded (productId); });
    listeners.call ([productId] (Listener& l) { l.iconLoaded (productId); });
}

void GUI_IconLoader::addProductListener (int productId, ProductListener* listener)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (listener == nullptr)
        return;
    auto& list = productListeners[productId];
    if (std::find (list.begin(), list.end(), listener) == list.end())
        list.push_back (listener);
}

void GUI_IconLoader::removeProductListener (int productId, ProductListener* listener)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto found = productListeners.find (productId);
    if (found == productListeners.end())
        return;
    auto& list = found->second;
    list.erase (std::remove (list.begin(), list.end(), listener), list.end());
    if (list.empty())
        productListeners.erase (found);
}

int GUI_IconLoader::getNumProductListeners (int productId) const
{
    const auto found = productListeners.find (productId);
    return found == productListeners.end() ? 0 : (int) found->second.size();
}

template <typename Call>
void GUI_IconLoader::tellProductListeners (int productId, Call&& call)
{
    const auto found = productListeners.find (productId);
    if (found == productListeners.end())
        return;

    // A listener may remove itself or another one while it is told: each is looked up again
    // before its turn.
    const auto listenersNow = found->second;
    for (auto* listener : listenersNow)
    {
        const auto still = productListeners.find (productId);
        if (still == productListeners.end())
            return;
        if (std::find (still->second.begin(), still->second.end(), listener) != still->second.end())
            call (*listener);
    }
}

void GUI_IconLoader::productStateChanged (int productId)
{
    tellProductListeners (productId, [productId] (ProductListener& l) { l.productStateChanged (productId); });
}

void GUI_IconLoader::progressChanged (int productId)
{
    tellProductListeners (productId, [productId] (ProductListener& l) { l.progressChanged (productId); });
}

void GUI_IconLoader::productsChanged()
{
    // The records are new: what was asked for, and what is still being decoded, belonged to the
    // old ones.
    ++catalogue;
    requested.clear();
    iconFetches.clear();
    fetchAgain.clear();
    stopDeferredPass();
    removePendingJobs (0);
}

//==============================================================================
juce::File GUI_IconLoader::getCacheFile (const std::string& logoUrl)
{
    const auto name = Metadata::getIconCacheName (juce::String::fromUTF8 (logoUrl.data(), (int) logoUrl.size())).fileName;
    return Metadata::getImageCacheFile (name);
}

juce::Image GUI_IconLoader::decodeIcon (const juce::File& file)
{
    if (file == juce::File() || ! file.existsAsFile())
        return {};

    if (file.getFileName().endsWithIgnoreCase (".svg"))
        return Kest::rasteriseSvg (file, svgIconSize, svgIconSize);

    return Kest::loadImageWithin (file, maxDeclaredSize, maxIconSize, maxDeclaredPixels);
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

    images[plainShadow] = sharedShadow (images[plain]);
    if (stop())
        return images;

    images[greyShadow] = sharedShadow (images[grey]);
    return images;
}

namespace
{
/** The shadows held for sharing, each with the picture it was made from. */
struct SharedShadows
{
    struct Entry
    {
        juce::Image picture, shadow;
    };

    juce::CriticalSection lock;
    std::unordered_multimap<juce::uint64, Entry> entries; // by the picture's size, format and pixels
};

SharedShadows& sharedShadows()
{
    static SharedShadows shadows;
    return shadows;
}

/** A hash of the picture's format, size and pixels (the padding at the end of its rows left out). */
juce::uint64 pictureHash (const juce::Image& picture)
{
    juce::uint64 hash = 14695981039346656037ull;
    const auto add = [&hash] (const juce::uint8* bytes, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            hash = (hash ^ bytes[i]) * 1099511628211ull;
    };
    const int header[] = { (int) picture.getFormat(), picture.getWidth(), picture.getHeight() };
    add (reinterpret_cast<const juce::uint8*> (header), sizeof (header));

    const juce::Image::BitmapData bitmap (picture, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < bitmap.height; ++y)
        add (bitmap.getLinePointer (y), (size_t) (bitmap.width * bitmap.pixelStride));
    return hash;
}

bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getFormat() != b.getFormat() || a.getBounds() != b.getBounds())
        return false;
    const juce::Image::BitmapData first (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData second (b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < first.height; ++y)
        if (std::memcmp (first.getLinePointer (y), second.getLinePointer (y), (size_t) (first.width * first.pixelStride)) != 0)
            return false;
    return true;
}

/** Only the table holds it: nobody draws it any more. */
bool heldByTheTableOnly (const SharedShadows::Entry& entry)
{
    return entry.shadow.getPixelData()->getReferenceCount() <= 1;
}

/** Lets go of the shadows nobody holds any more, with their pictures. The caller holds the lock. */
void dropUnheldShadows (SharedShadows& shared)
{
    for (auto it = shared.entries.begin(); it != shared.entries.end();)
        it = heldByTheTableOnly (it->second) ? shared.entries.erase (it) : std::next (it);
}
} // namespace

juce::Image GUI_IconLoader::sharedShadow (const juce::Image& picture)
{
    if (! picture.isValid())
        return {};

    const auto hash = pictureHash (picture);
    auto& shared = sharedShadows();
    {
        const juce::ScopedLock lock (shared.lock);
        dropUnheldShadows (shared);

        const auto [first, last] = shared.entries.equal_range (hash);
        for (auto it = first; it != last; ++it)
            if (samePixels (it->second.picture, picture))
                return it->second.shadow;
    }

    // Made outside the lock: another pool thread may make the same one meanwhile, and the first
    // stored is the one shared from then on.
    auto shadow = makeShadow (picture);
    const juce::ScopedLock lock (shared.lock);
    const auto [first, last] = shared.entries.equal_range (hash);
    for (auto it = first; it != last; ++it)
        if (samePixels (it->second.picture, picture))
            return it->second.shadow;
    // The table keeps its own copy of the picture's pixels only by reference: the picture is one
    // of the product's images and lives as long as the shadow does.
    shared.entries.emplace (hash, SharedShadows::Entry { picture, shadow });
    return shadow;
}

void GUI_IconLoader::letGoOfUnheldShadows()
{
    auto& shared = sharedShadows();
    const juce::ScopedLock lock (shared.lock);
    dropUnheldShadows (shared);
}

int GUI_IconLoader::getNumSharedShadows()
{
    auto& shared = sharedShadows();
    const juce::ScopedLock lock (shared.lock);
    return (int) std::count_if (shared.entries.begin(), shared.entries.end(),
                                [] (const auto& entry) { return ! heldByTheTableOnly (entry.second); });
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
