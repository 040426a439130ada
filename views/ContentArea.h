#pragma once

#include "modules/widgets/GridView.h"
#include "products/ProductManager.h"
#include "views/IconLoader.h"
#include "views/ProductListOrder.h"

#include <juce_gui_basics/juce_gui_basics.h>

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
    of the message loop, however many changes arrived in it (a burst of events costs one pass over
    the products, not one each). It owns the icon loader its cards share. Message thread only;
    the main component rebuilds every area on each catalogue load. */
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

    /** Recomputes what is shown and updates the grid, at once (a refresh the product manager's
        changes asked for and that is still pending is then no longer needed). */
    void refresh();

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
    int refreshCount = 0; // the refreshes made so far (tests and benchmarks count them)
    juce::Component::SafePointer<juce::Component> stickyHeader;

private:
    /** The product manager's changes of one message-loop turn: one refresh. */
    void handleAsyncUpdate() override;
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
