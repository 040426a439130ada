#pragma once

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include "products/Metadata.h"
#include "products/ProductManager.h"

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

/** Turns a product's icon picture into the six images that product cards draw, off the message
    thread. Each content area owns one loader, shared by all of its cards.

    A card asks for its product's icon with `loadIconAsync`. The loader makes sure the icon file is
    in the image cache and the product's data file is current (both through Metadata), decodes the
    cached file on the program's picture threads (shared by every loader and header), derives five
    variants from it and posts the six images
    back to the message thread, where they are stored in the product's record (`icons`,
    `iconsReady`) and the listeners are told.

    The pool's jobs get only the cache file and the product id: they read no record and no part of
    the loader. What they post carries a weak reference to the loader and the catalogue it was
    asked for, and is dropped on arrival when the loader is gone, the catalogue changed or the
    product left it. Record fields are written on the message thread only (or by Metadata's
    completions, which hold the message-manager lock).

    A loader whose owner tells it which products are near the view (setWanted) decodes only
    those, nearest first, and lets go of the images of products that no loader wants any more:
    the memory of the pictures follows what is on screen, not what the account owns. */
class GUI_IconLoader : private ProductManager::Listener,
                       private juce::Timer
{
public:
    /** Told on the message thread when a product's images have been stored. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void iconLoaded (int productId) = 0;
    };

    /** Hears one product only: its images stored, its state or its progress changed. The cards
        register for the product each shows, so that an event costs the same whatever the number
        of cards: it reaches the cards of its product and no other. Message thread. */
    class ProductListener
    {
    public:
        virtual ~ProductListener() = default;
        virtual void iconLoaded (int productId) = 0;
        virtual void productStateChanged (int productId) = 0;
        virtual void progressChanged (int productId) = 0;
    };

    /** The six images, by their index in `product::Instance::icons`. */
    enum Variant
    {
        plain = 0,            // the icon as decoded
        hover = 1,            // plain with contrast 20
        grey = 2,             // plain made grey, tinted with Palette::text, alpha x 0.66
        greyHover = 3,        // grey with brightness 10 and contrast 20
        plainShadow = 4,      // the shadow of plain
        greyShadow = 5        // the shadow of grey
    };

    using Images = std::array<juce::Image, 6>;

    /** The longest side of a decoded icon: larger pictures are scaled down to it. */
    static constexpr int maxIconSize = 256;
    /** Pictures whose header declares a longer side, or more pixels, are not decoded at all: an
        icon is shown at maxIconSize at most, and a picture of 2048 x 2048 is eight times that. */
    static constexpr int maxDeclaredSize = 4096;
    static constexpr juce::int64 maxDeclaredPixels = juce::int64 (2048) * 2048;
    /** SVG icons are drawn at this size. */
    static constexpr int svgIconSize = 216;
    /** A shadow is this much larger than its picture on every side, and blurred by it. */
    static constexpr int shadowMargin = 60;

    /** Registers with the product manager, which must outlive the loader. */
    GUI_IconLoader (ProductManager& productManager, Metadata& metadata);

    /** Removes the pool's jobs (running ones are asked to stop; waits at most 10 ms for them),
        so that every outstanding callback, job and posted result finds the loader gone. */
    ~GUI_IconLoader() override;

    GUI_IconLoader (const GUI_IconLoader&) = delete;
    GUI_IconLoader& operator= (const GUI_IconLoader&) = delete;

    /** Asks for the product's icon and data file, and marks the record's imageRequestPending.
        Each loader keeps its own list of what it asked for: later calls for the same product in
        the same catalogue, and calls for an id the catalogue does not hold, do nothing. So a card
        may ask its area's loader whenever its product has no icons ready, whatever another
        area's loader did. Message thread. */
    void loadIconAsync (int productId);

    /** What a card calls when it is given its product: `loadIconAsync` now when the product is
        near the view (or the loader does not follow the view), else a little later
        (deferredDelayMs after the first such call), once what is near the view has been shown.
        The deferred products are asked for in slices, one per pass of the message loop, each of
        at most deferredSliceSize products and about deferredSliceMs, so that the window keeps
        answering however many products the family has; the fetches of all the slices go out
        together, on one request thread per kind. So every product is still asked for (its data
        file and its quick verification with it), without holding up the first cards of a large
        family. Message thread. */
    void loadIconSoon (int productId);

    /** Products given to loadIconSoon that have not been asked for yet. */
    int getNumDeferred() const;

    /** How long deferred products wait before they are asked for. */
    static constexpr int deferredDelayMs = 300;
    /** The most deferred products asked for in one pass of the message loop. */
    static constexpr int deferredSliceSize = 128;
    /** A slice ends early once it has taken this long. */
    static constexpr double deferredSliceMs = 8.0;

    /** True when this loader has asked for the product's icon in the current catalogue. */
    bool isRequested (int productId) const;

    /** Removes this loader's jobs that have not started and asks a running one to stop, waiting
        at most `timeoutMs` for it; the other loaders' and the headers' jobs stay. Message thread. */
    void removePendingJobs (int timeoutMs = 10);

    /** The products whose cards are near the view, in the order their icons are wanted (those in
        view first). From the first call on, only wanted products are decoded, in this order, and
        the images of a product that leaves the list are let go of once no loader wants it. An
        empty list (a hidden area) wants nothing: the icon fetches the loader asked for that have
        not been answered stop then, and none is asked for until a product is wanted again, when
        its fetch is asked for anew. Message thread. */
    void setWanted (const std::vector<int>& idsNearestFirst);

    /** Registers a listener for the product's events (a listener may hear several products, and
        a product have several listeners); adding one twice does nothing. Message thread. */
    void addProductListener (int productId, ProductListener* listener);
    /** Unregisters it; safe while the product's listeners are being told. Message thread. */
    void removeProductListener (int productId, ProductListener* listener);
    /** How many listeners hear the product. */
    int getNumProductListeners (int productId) const;

    /** True when this loader has been told what is near the view and wants the product now. */
    bool isWanted (int productId) const;

    /** The products whose decode is waiting, in the order it will run. Any thread. */
    std::vector<int> getQueuedIds() const;

    //==============================================================================
    // The pictures, as the pool's jobs make them. Any thread.

    /** The image cache file of a logo URL, by the rule Metadata stores it with; a file that
        does not exist when the URL gives no usable name. */
    static juce::File getCacheFile (const std::string& logoUrl);

    /** The icon in the file: an SVG drawn at svgIconSize x svgIconSize, any other picture
        decoded and scaled down to fit maxIconSize. A null image when the file is missing, cannot
        be decoded or declares a side longer than maxDeclaredSize or more pixels than
        maxDeclaredPixels. */
    static juce::Image decodeIcon (const juce::File& file);

    /** The six images made from a decoded icon; all null when the icon is. `shouldStop` is
        asked between the steps: once it answers true, what is not made yet stays null. */
    static Images makeVariants (const juce::Image& icon, const std::function<bool()>& shouldStop = {});

    /** A transparent ARGB image shadowMargin larger than the picture on every side, the picture
        drawn in its middle, all of it blurred with a radius of shadowMargin. */
    static juce::Image makeShadow (const juce::Image& picture);

    /** The shadow of the picture as makeShadow makes it, made once for all pictures of the same
        size and pixels: while any product holds the shadow of such a picture, every other one
        is given that same image (its pixel data shared), and it is made again only once none
        holds it any more. makeVariants makes its two shadows with it. Any thread. */
    static juce::Image sharedShadow (const juce::Image& picture);

    /** The longest the loaders keep the pages of pictures they let go of (or of the work of
        making them) before they hand them back to the system, in ms. */
    static constexpr int trimIntervalMs = 1000;
    /** How many times the loaders have handed freed pages back to the system. */
    static int getNumTrims();

    /** How many shadows are held for sharing now that some product holds. */
    static int getNumSharedShadows();
    /** Lets go of the shared shadows that no product holds any more (each call of sharedShadow,
        and a loader that let go of images, does it). */
    static void letGoOfUnheldShadows();

    //==============================================================================
    /** The threads every picture of the program is decoded on: the cards' icons of every loader
        and the headers' pictures. One thread, made with the first loader and ended with the last,
        however many families there are: one picture is decoded at a time, so that the memory
        decoding takes is that of one picture of at most maxImagePixels. A loader's own decodes
        run one at a time, in order. */
    struct PictureThreads
    {
        static constexpr int numThreads = 1;
        juce::ThreadPool pool { numThreads, 0, juce::Thread::Priority::low };
    };

    ProductManager& productManager;
    Metadata& metadata;

private:
    juce::SharedResourcePointer<PictureThreads> pictureThreads;

public:
    juce::ThreadPool& pool = pictureThreads->pool; // the picture threads
    juce::ListenerList<Listener> listeners;                         // cards add and remove themselves

private:
    class LoadJob;
    struct Queued
    {
        int productId = 0;
        int catalogue = 0;
        juce::File file;
    };

    /** Queues a decode of the product's cached icon file, resolved now from its record, unless
        the loader follows the view and the product is not near it. */
    void addJob (int productId);
    /** Makes sure a job works through the queue. */
    void startWorker();
    /** Lets go of the product's images unless some loader still wants them; true when it held
        some. */
    bool releaseIfUnwanted (int productId);
    /** A job's images have arrived on the message thread. */
    void storeImages (int productId, int catalogue, Images& images);

    /** A new catalogue (or none): earlier requests and results no longer count. */
    void productsChanged() override;
    /** Passed on to the product's listeners. */
    void productStateChanged (int productId) override;
    void progressChanged (int productId) override;
    /** Calls `call (listener)` for each listener of the product that is still registered. */
    template <typename Call>
    void tellProductListeners (int productId, Call&& call);

    std::unordered_map<int, std::vector<ProductListener*>> productListeners;

    /** Asks for the next slice of the deferred products; the timer stops when none is left. */
    void timerCallback() override;
    /** Stops asking for the deferred products and sends what their slices asked so far. */
    void stopDeferredPass();
    std::deque<int> deferred;        // products far from the view, to be asked for soon
    Metadata::Batch deferredFetches; // what the deferred slices asked so far, fetched once all have run

    std::unordered_set<int> requested; // products asked for in the current catalogue

    /** Asks Metadata for the product's icon with the current stop flag, or, while the loader
        follows a view that wants nothing (its area hidden), keeps it for later. */
    void fetchIcon (int productId);
    /** Stops this loader's icon fetches that have not been answered; each is asked for again
        once its product is wanted. */
    void stopIconFetches();
    std::shared_ptr<std::atomic<bool>> fetchStop = std::make_shared<std::atomic<bool>> (false); // goes with every icon fetch asked for
    std::unordered_set<int> iconFetches; // icons asked for with fetchStop whose fetch has not been reported written
    std::unordered_set<int> fetchAgain;  // icons whose fetch was stopped, or not asked for while hidden
    int catalogue = 0;                 // counts the catalogues seen; results of older ones are dropped

    bool followsView = false;          // set by the first setWanted
    juce::uint32 lastTrimMs = 0;       // when freed pages were last handed back to the system
    /** Hands the pages of freed pictures back to the system: now when it was not done for
        trimIntervalMs, else once the loader has let go of and made none for that long. */
    void handBackFreedMemory();
    static void trimFreedMemory();
    static std::atomic<int>& trimCount();
    /** Runs the trailing hand-back. */
    struct Trimmer : juce::Timer
    {
        explicit Trimmer (GUI_IconLoader& l) : owner (l) {}
        void timerCallback() override;
        GUI_IconLoader& owner;
    };
    Trimmer trimmer { *this };
    std::vector<int> wanted;           // as last given to setWanted
    std::unordered_set<int> wantedSet;

    /** The decodes to run, shared with the worker job, which may outlive the loader briefly. */
    struct WorkQueue
    {
        juce::CriticalSection lock;
        std::deque<Queued> items;
        int inFlight = 0;          // the product being decoded now, 0 for none
        bool workerActive = false; // a worker job is queued or running
    };
    const std::shared_ptr<WorkQueue> work = std::make_shared<WorkQueue>();

    /** How many loaders of a product manager want each of its products now: images go once
        none does. Message thread. */
    static std::map<std::pair<const ProductManager*, int>, int>& wantedByLoaders();

    JUCE_DECLARE_WEAK_REFERENCEABLE (GUI_IconLoader)
};
