#pragma once

#include "modules/widgets/GridView.h"
#include "products/ProductManager.h"
#include "views/IconLoader.h"
#include "views/ProductListOrder.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <limits>
#include <unordered_map>
#include <vector>

class ViewHost;
class Metadata;
class ProgressFormatter;

/** The scrolling grid that shows one product family, or the download queue.

    A family area shows, from the top, the family's plug-in header for its main products, the
    expansions header (search, filter, sort, view, bulk actions) and one product card per shown
    expansion; the queue area shows the queue header and one card per queued product. The
    expansions header (family area) or the queue header (queue area) is the sticky header: it
    scrolls with the grid until it reaches the top of the visible part, then stays there above
    the cards, which fade out under it (the viewport's "fadeStart" and "fadeHeight").

    The area is its grid's model: it decides which products are shown and in which order, reuses
    the headers and cards the grid hands back, and places every item itself. It listens to the
    product manager and refreshes when states (under a filter) or the queue change: once per turn
    of the message loop, however many changes arrived in it, and then only for what changed: the
    products whose state changed (and, in the queue area, the queue's products) are tested again
    and moved into or out of the lists, and the grid updates the items from the first that
    changed. An event that moves nothing costs the same whatever the number of products.

    A family of thousands of products gets its cards in slices: the first cardSlice at once, the
    rest one slice per turn of the message loop (hasAllCards), so that no turn takes long. It owns
    the icon loader its cards share. Message thread only; the main component rebuilds every area
    on each catalogue load, and what an area still has to make goes with it. */
class GUI_ContentArea : public juce::Component,
                        private juce::AsyncUpdater,
                        public Kest::GridViewModel,
                        public ProductManager::Listener,
                        public ProductListOrder
{
public:
    // Layout figures.
    static constexpr int leftMargin = 56;
    static constexpr int rightMargin = 28;
    static constexpr int headerMargin = 84;
    static constexpr int gap = 35;
    static constexpr int cardRowGapIcon = 15;
    static constexpr int cardRowGapList = 5;
    static constexpr int minimumScrollExtra = 267;
    static constexpr int queueFadeStart = 40;

    GUI_ContentArea (ProductManager& productManager, ProgressFormatter& progressFormatter, ViewHost& host,
                     Metadata& metadata, const juce::String& family);
    ~GUI_ContentArea() override;

    /** The queue area: cards of queued products under the queue header, faded from y 40. */
    void setQueueMode (bool shouldBeQueue);

    /** The rows at the top of the area that something of the window floats over at its right
        (the account button); 0, the default, for none. The plug-in header's right-hand column
        fades out before it scrolls under them. */
    void setCoveredRows (int rows);
    int getCoveredRows() const noexcept { return coveredRows; }

    /** Recomputes what is shown from the whole catalogue and updates the grid, at once (a refresh
        the product manager's changes asked for and that is still pending is then no longer
        needed). */
    void refresh();

    /** New cards made in one turn of the message loop. */
    static constexpr int cardSlice = 1000;
    /** False while cards of the lists are still to be made in later turns of the message loop. */
    bool hasAllCards() const noexcept { return cardLimit >= cardCount(); }

    /** True when expansions are shown as tiles (no expansions header, or its icon view is on). */
    bool isIconView() const;

    /** The strict order of two expansion ids under `sort`. */
    bool comesBefore (int a, int b) const;

    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;

    int getNumItems() override;
    juce::Component* refreshComponentForItem (int index, bool isSelected, juce::Component* existing) override;
    void gridWasScrolled() override;
    bool layoutItems() override;
    std::optional<juce::Point<int>> getContentSize() override;

    void productStateChanged (int id) override;
    void queueSizeChanged (int count) override;

    juce::Component* refreshItem (int index, bool isSelected, juce::Component* existing);
    juce::Component* refreshQueueItem (int index, bool isSelected, juce::Component* existing);

    /** The text shown under the queue header while nothing is queued. */
    static constexpr const char* emptyQueueText = "The download queue is currently empty.";
    /** The texts shown under the expansions header when the search, or else the filter, leaves
        none of the family's expansions. */
    static constexpr const char* noMatchingSearchText = "No expansions match your search.";
    static constexpr const char* noMatchingFilterText = "No expansions match this filter.";
    /** The one of those that applies now; empty while expansions are listed (or in the queue area). */
    juce::String noMatchText() const;

    ProductManager& productManager;
    ProgressFormatter& progressFormatter;
    ViewHost& host;
    Metadata& metadata;
    juce::String family;
    int filter = owned;
    int sort = alphabetical;
    bool queueMode = false;
    juce::Array<int> mainIds;
    juce::Array<int> expansionIds;
    bool hasExpansions = false;
    GUI_IconLoader iconLoader;
    Kest::GridView grid;
    int stickyHeaderY = 0;
    bool refreshing = false;
    int refreshCount = 0; // the refreshes made so far, whole or of what changed (tests and benchmarks count them)
    int itemRequests = 0; // the item components the grid asked for so far (tests count them)
    juce::Component::SafePointer<juce::Component> stickyHeader;

private:
    /** The product manager's changes of one message-loop turn: one refresh of what changed. */
    void handleAsyncUpdate() override;
    /** Tests again the products whose state changed (and, in the queue area, those in the queue
        and those shown) and updates the grid from the first item that changed; nothing when
        nothing moved. A whole refresh when the lists were never read or the changes outnumber
        the catalogue. */
    void refreshChanged();
    /** True for an area placed in the window hidden that has not shown yet: it reads the
        catalogue and builds its header and cards when it first shows (a catalogue of many
        families builds one area for each). Its filter is the default one until then, which no
        product event changes the cards of. */
    bool waitsToBeShown() const;
    /** Moves the changed expansions of a family area into or out of `expansionIds`, each to its
        place in the order; the index of the first card that changed, or -1. */
    int relistChangedExpansions (const std::vector<int>& changed);
    /** Lists the queue area's products again from those that may be in it now; the index of the
        first card that changed, or -1. */
    int relistQueue (const std::vector<int>& changed);
    /** The grid shows the lists from card `firstChangedCard` on (headers and earlier cards keep
        theirs); the cards beyond what it held and a slice wait for later turns. */
    void updateGrid (int firstChangedCard);
    /** Lets the grid have the cards it holds and one slice more; the slice timer makes the rest. */
    void limitNewCards (int heldCards);
    /** One more slice of cards. */
    void makeNextSlice();
    /** After the grid changed: the sticky header, the plug-in header's covered rows, the icons. */
    void followGrid();
    /** Sorts ids given in catalogue order by `sort` (equal ones keep catalogue order). */
    void sortExpansions (juce::Array<int>& ids) const;
    /** `comesBefore`, then catalogue order: the order of `expansionIds`. */
    bool listedBefore (int a, int b) const;
    juce::String searchText() const;
    int headerItems() const;
    int cardCount() const noexcept { return queueMode ? mainIds.size() + expansionIds.size() : expansionIds.size(); }
    int shownCards() const noexcept { return juce::jmin (cardCount(), cardLimit); }

    /** What the product manager changed since the last refresh. */
    std::vector<int> changedIds; // products whose state changed, repeats and all
    bool queueChanged = false;
    bool listsRead = false; // a whole refresh has read the lists from the catalogue
    /** The area's products as the last whole refresh found them in the catalogue: the place of
        each one's first entry (a product listed more than once is shown once) and (family
        areas) whether it is in `expansionIds` now. */
    struct CatalogueEntry
    {
        int index = 0;
        bool listed = false;
    };
    std::unordered_map<int, CatalogueEntry> catalogue;
    int cardLimit = std::numeric_limits<int>::max(); // cards the grid is given while the others wait
    struct SliceTimer : juce::Timer
    {
        explicit SliceTimer (GUI_ContentArea& a) : area (a) {}
        void timerCallback() override { area.makeNextSlice(); }
        GUI_ContentArea& area;
    };
    SliceTimer sliceTimer { *this };
    /** Keeps the sticky header's holder at the top of the visible part once scrolled past it. */
    void placeStickyHeader();
    /** Tells the plug-in header which of its rows lie under the covered rows now. */
    void coverPluginHeader();
    int coveredRows = 0;
    /** Only cards near the view keep a picture of themselves and have their icons made: those
        within half a view's height of it on the side it last moved towards (or on both sides
        before it has moved), and within a quarter of its height on the side it moved away from.
        The others let go of their pictures, and the icon loader is told which products are near,
        those in view first. Unless `always`, only once the view has moved by a quarter of its
        height since the last time, or once it has come to rest (restDelayMs after the last move
        that did not sweep): so the cards kept are those near where the view stopped, not near
        where it was last swept. Walks the cards near the view (and, when `always`, every card). */
    void followView (bool always);
    /** What followView does once it has decided to: the cards near the view now. */
    void sweepView (bool everyCard);
    /** How long the view stays still before the cards near where it stopped are swept. */
    static constexpr int restDelayMs = 150;
    struct RestTimer : juce::Timer
    {
        explicit RestTimer (GUI_ContentArea& a) : area (a) {}
        void timerCallback() override;
        GUI_ContentArea& area;
    };
    RestTimer restTimer { *this };
    /** The first grid item that is a card, and the end of the cards near `area`. */
    std::pair<int, int> cardsWithin (juce::Rectangle<int> area) const;
    int firstCardItem() const;
    int lastViewSweepY = 0;
    int scrollDirection = 0; // the way the view last moved: 1 down, -1 up, 0 not yet
    std::pair<int, int> nearCards { 0, 0 };
    /** The width headers take. */
    int headerWidth() const;
    int availableWidth() const;
    juce::Component* makeCard (int productId, bool isSelected, bool iconView, juce::Component* existing);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_ContentArea)
};
