#pragma once

#include <juce_events/juce_events.h>

#include "products/Product.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

class ProductManager;

namespace Kest
{
class ServerLogin;
} // namespace Kest

/** Fetches what the product views show beside the catalogue: the product images (card icons,
    header logos, header pictures) and each product's data file, which carries its file list.

    Requests are answered from the caches in the data folder when the cached copy is current and
    queued otherwise. All requests made in one pass of the message loop (or gathered in a Batch
    over several) go to one request thread per kind, which fetches them as one multiplexed HTTP/2
    batch and writes each reply into the cache as it arrives, without holding the message thread
    off. What follows a reply (callbacks, loading a product's list) then runs on the request thread
    while it holds the message-manager lock, so it is serialised with everything the message
    thread does.

    One exists per application: created after the product manager and destroyed before it.
    Everything but the request threads runs on the message thread. */
class Metadata : public juce::AsyncUpdater
{
public:
    /** One queued fetch. */
    struct Request
    {
        int productId = 0;               // the product whose data is fetched; 0 for an image
        juce::URL url;                   // what to fetch
        juce::File target;               // where the reply is written
        std::function<void()> callback;  // given by the requester; may be empty
        std::shared_ptr<std::atomic<bool>> stop; // images: set once the requester no longer wants it; may be null
        std::function<void()> failed;      // images: called instead of `callback` when the download failed; may be empty
    };

    /** The longest reply taken for an image (card icons and header pictures alike): several times
        the largest real one, far below what the transfer layer takes for a reply. A longer reply
        is refused as a damaged one is: nothing is written, and the failure is logged. */
    static constexpr juce::int64 maxImageReplyBytes = juce::int64 (8) << 20;
    /** The longest reply taken for a product's data: the transfer layer's own limit for a reply. */
    static constexpr juce::int64 maxDataReplyBytes = juce::int64 (64) << 20;

    /** Fetches one batch of images, all of one requester (the same stop flag); thread name
        "IconRequestThread". Each reply streams into a file beside its target, which takes its
        place once the reply is whole: no reply is held in memory, whatever its length. */
    class IconRequestThread;
    /** Fetches one batch of product data files, each streamed into a file beside its target as
        the images are; thread name "JsonRequestThread". */
    class JsonRequestThread;

    /** Stores both; no request and no thread yet. */
    Metadata (ProductManager& productManager, Kest::ServerLogin& serverLogin);

    /** Stops and deletes the request threads, last created first, waiting as long as each one
        takes; then drops the queued requests without calling their callbacks. */
    ~Metadata() override;

    Metadata (const Metadata&) = delete;
    Metadata& operator= (const Metadata&) = delete;

    /** Queues a fetch of the image unless its cached copy is current; true when it queued one.
        After a fetched image has been written into the cache (or writing it failed), `callback`
        is called on the request thread while the message thread is locked; when the download
        failed, `failed` is called the same way instead. Neither is called when nothing was
        queued (the cached copy was current, the name or address is refused) or while the
        application quits. Message thread. */
    bool requestIcon (const std::string& url, std::function<void()> callback, std::shared_ptr<std::atomic<bool>> stop = {},
                      std::function<void()> failed = {});

    /** Sets `stop`, and drops the image fetches requested with it: the queued ones go, and the
        batch that fetches them ends within moments, its unanswered fetches without their
        callbacks. The requester asks again, with another flag, for what it wants later. Message
        thread. */
    void stopIconFetches (const std::shared_ptr<std::atomic<bool>>& stop);

    /** True when the cached product data is current: nothing is queued and `callback` is
        dropped; the caller loads the cached list and starts the quick verification itself.
        Otherwise counts a pending task, queues a fetch and returns false; once the reply is in,
        the completion loads the list and starts the verification (the callback stays with the
        request and is not called). Message thread. */
    bool requestProductJson (product::Instance& product, std::function<void()> callback);

    /** Hands the queued requests to new request threads, one per kind. */
    void handleAsyncUpdate() override;

    /** Requests gathered over several passes of the message loop, to be fetched together. Every
        batch that holds requests must be handed to `submit` (its product-data requests count
        pending tasks of the manager). */
    struct Batch
    {
        juce::Array<Request> icons;
        juce::Array<Request> json;
    };

    /** While it lives, the requests made go into the batch instead of the request threads of the
        next pass of the message loop. Message thread. */
    class ScopedCollect
    {
    public:
        ScopedCollect (Metadata& m, Batch& batch) : metadata (m), previous (std::exchange (m.collecting, &batch)) {}
        ~ScopedCollect() { metadata.collecting = previous; }
        ScopedCollect (const ScopedCollect&) = delete;
        ScopedCollect& operator= (const ScopedCollect&) = delete;

    private:
        Metadata& metadata;
        Batch* const previous;
    };

    /** Queues the batch's requests for the next pass's request threads (shared with whatever else
        that pass asks for) and empties the batch. Message thread. */
    void submit (Batch& batch);

    //==============================================================================
    // The caches' rules, used by the requests above and by the views that read the cache.

    /** Where an image URL is cached and the time stamp it carries. */
    struct IconCacheName
    {
        juce::String fileName; // base + extension; may be empty or unusable (see isSafeCacheFileName)
        juce::int64 stamp = 0; // seconds since 1970; 0 when the name carries none
    };

    /** The part after the last "/"; unless it ends with ".svg", only what follows its first "_";
        then the part before its last "_" followed by the extension from its last "." on, and the
        number between that last "_" and the last "." as the stamp. */
    static IconCacheName getIconCacheName (const juce::String& url);

    /** False for a name that would not stay a plain file of the cache folder: empty, "." or
        "..", starting with "~" (the framework reads that as a home folder), or holding a path
        separator ("/", "\\", ":") or a control character. */
    static bool isSafeCacheFileName (const juce::String& name);

    /** The image cache's file of that name: every name taken from the server joins the cache
        folder here, and only a plain file of it (isSafeCacheFileName) is given; any other name
        gives an empty file. */
    static juce::File getImageCacheFile (const juce::String& fileName);

    /** True when the file is a whole JSON document whose top-level "last_modification" is a text
        equal to `lastModification`, byte for byte. A copy that does not parse is never current. */
    static bool isProductDataCurrent (const juce::File& file, const std::string& lastModification);

    /** "cache/images" in the data folder. */
    static juce::File getImageCacheFolder();

    //==============================================================================
    ProductManager& productManager;
    Kest::ServerLogin& serverLogin;
    juce::Array<Request> iconRequests;         // queued image fetches
    juce::Array<Request> jsonRequests;         // queued product-data fetches
    juce::OwnedArray<juce::Thread> requestThreads; // every request thread started so far

private:
    Batch* collecting = nullptr; // where requests go while a ScopedCollect lives
    JUCE_LEAK_DETECTOR (Metadata)
};
