// The content area: what it shows, in which order, and its reaction to the product manager.
#include "views/ContentArea.h"

#include "modules/widgets/style/LookAndFeel.h"
#include "views/Palette.h"
#include "views/ProductCard.h"
#include "views/headers/ExpHeader.h"

#include <algorithm>

namespace
{
// The grid's scroll bar width, kept always shown.
constexpr int scrollBarThickness = 12;

// Used only when names are compared: that one character is replaced by an ordinary space before
// the natural comparison.
juce::String plainName (const juce::String& name)
{
    return name.replaceCharacter (juce::juce_wchar (0xa0), ' ');
}
} // namespace

// Registers as a listener to the product manager last, after the grid is fully set up with this
// area as its model.
GUI_ContentArea::GUI_ContentArea (ProductManager& manager, ProgressFormatter& formatter, ViewHost& hostToUse,
                                  Metadata& metadataToUse, const juce::String& familyName)
    : productManager (manager), progressFormatter (formatter), host (hostToUse), metadata (metadataToUse),
      family (familyName), iconLoader (manager, metadataToUse)
{
    setTitle ("content");
    setDescription ("content");
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);

    // The cards' icons are made for the rows near the view only (followView).
    iconLoader.setWanted ({});

    // The grid is not focusable itself; focus moves among the parts inside this focus container.
    grid.setWantsKeyboardFocus (false);
    grid.getVerticalScrollBar().setAutoHide (false);
    grid.getViewport()->setScrollBarThickness (scrollBarThickness);
    // Items wrap into rows; list rows reach under the scroll bar's column, which is no reason to
    // scroll sideways.
    grid.getViewport()->setScrollBarsShown (true, false);
    grid.setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    grid.hGap = gap;
    grid.vGap = gap;
    grid.setModel (this);
    addAndMakeVisible (grid);

    productManager.addListener (this);
}

// Steps in order: the pending async refresh is cancelled and the slice timer stopped, so neither
// calls back into a half-destroyed area. The icon loader's pending jobs are removed. Then the
// manager stops sending notifications.
GUI_ContentArea::~GUI_ContentArea()
{
    cancelPendingUpdate();
    sliceTimer.stopTimer();
    iconLoader.removePendingJobs (10);
    productManager.removeListener (this);
    stickyHeader = nullptr;
}

// The viewport's fade property is set only when queue mode is turned on; turning it off leaves the
// property as it was.
void GUI_ContentArea::setQueueMode (bool shouldBeQueue)
{
    queueMode = shouldBeQueue;
    if (queueMode)
        grid.getViewport()->getProperties().set ("fadeStart", queueFadeStart);
}

// Without an expansion header, the view counts as an icon view.
bool GUI_ContentArea::isIconView() const
{
    auto* header = dynamic_cast<GUI_ExpHeader*> (stickyHeader.getComponent());
    return header == nullptr || header->viewButton.iconViewButton.getToggleState();
}

//==============================================================================
juce::String GUI_ContentArea::searchText() const
{
    if (auto* header = dynamic_cast<GUI_ExpHeader*> (stickyHeader.getComponent()))
        return header->searchBox.editor.getText();
    return {};
}

// The full rebuild. It drops the changes waiting for refreshChanged, since this covers them. It
// lists the family's main and expansion products in catalogue order, sorts the expansions, and
// updates the grid from its first card.
void GUI_ContentArea::refresh()
{
    cancelPendingUpdate();
    changedIds.clear();
    queueChanged = false;
    listsRead = true;
    ++refreshCount;

    // Runs before the loop below reads each product's visible flag.
    productManager.applyFilter (searchText(), filter);

    mainIds.clearQuick();
    expansionIds.clearQuick();
    hasExpansions = false;
    catalogue.clear();

    const auto familyText = family.toStdString();
    const auto& ids = productManager.getProductIds();
    for (int index = 0; index < (int) ids.size(); ++index)
    {
        const int id = ids[(size_t) index];
        const auto& product = productManager.getProduct (id);
        // An empty family name takes products of every family.
        if (family.isNotEmpty() && product.family != familyText)
            continue;

        const bool isExpansion = product.category == "exp";
        if (! isExpansion && product.category != "main")
            continue;

        // A product the catalogue lists more than once (under two families, say) gets one card,
        // at the place of its first listing.
        const auto [found, isFirstListing] = catalogue.try_emplace (id, CatalogueEntry { index, false });
        if (! isFirstListing)
            continue;
        auto& entry = found->second;
        if (isExpansion)
        {
            hasExpansions = true;
            if (product.visible)
            {
                expansionIds.add (id);
                entry.listed = true;
            }
        }
        // A family area lists its main products whatever the filter and the search.
        else if (! queueMode || product.visible)
        {
            mainIds.add (id);
        }
    }

    sortExpansions (expansionIds);

    // Cards already held are the grid's items minus its header items, never below 0.
    limitNewCards (juce::jmax (0, grid.getNumItems() - headerItems()));
    // The refreshing flag keeps nested updates from following the grid; only the outermost call
    // runs followGrid, after the flag is restored.
    const bool wasRefreshing = refreshing;
    refreshing = true;
    grid.updateContent();
    grid.repaint();
    refreshing = wasRefreshing;
    if (! wasRefreshing)
        followGrid();
}

// For queue order, each id's first place in the queue is read into a map. An id not in the queue
// gets -1 and sorts before every queued one. With queue [7, 3], ids [3, 5, 7] become [5, 7, 3].
// stable_sort keeps the catalogue order among ties.
void GUI_ContentArea::sortExpansions (juce::Array<int>& ids) const
{
    if (sort == queuePosition)
    {
        // Each id's place in the queue read once, not once per comparison.
        std::unordered_map<int, int> places;
        const auto queue = productManager.getQueueIds();
        for (int i = 0; i < (int) queue.size(); ++i)
            places.try_emplace (queue[(size_t) i], i);
        const auto placeOf = [&places] (int id)
        {
            const auto found = places.find (id);
            return found != places.end() ? found->second : -1;
        };
        std::stable_sort (ids.begin(), ids.end(), [&] (int a, int b) { return placeOf (a) < placeOf (b); });
        return;
    }
    std::stable_sort (ids.begin(), ids.end(), [this] (int a, int b) { return comesBefore (a, b); });
}

// Date sorts put the newer date first and fall back to the name when the dates are equal. Names
// compare naturally and without regard to case.
bool GUI_ContentArea::comesBefore (int a, int b) const
{
    const auto& first = productManager.getProduct (a);
    const auto& second = productManager.getProduct (b);

    if (sort == queuePosition)
        return productManager.getQueuePosition (a) < productManager.getQueuePosition (b);

    if (sort == purchaseDate || sort == releaseDate)
    {
        const auto& dateA = sort == purchaseDate ? first.purchaseDate : first.releaseDate;
        const auto& dateB = sort == purchaseDate ? second.purchaseDate : second.releaseDate;
        if (dateA != dateB)
            return dateA > dateB;
    }

    return plainName (first.name).compareNatural (plainName (second.name), false) < 0;
}

// A total order: comesBefore in either direction, then the catalogue index. Ids missing from the
// catalogue go last. lower_bound relies on expansionIds already being in this order.
bool GUI_ContentArea::listedBefore (int a, int b) const
{
    if (comesBefore (a, b))
        return true;
    if (comesBefore (b, a))
        return false;
    const auto indexOf = [this] (int id)
    {
        const auto found = catalogue.find (id);
        return found != catalogue.end() ? found->second.index : std::numeric_limits<int>::max();
    };
    return indexOf (a) < indexOf (b);
}

//==============================================================================
bool GUI_ContentArea::waitsToBeShown() const
{
    // An area in a window, hidden, and never yet read, waits for visibilityChanged instead of
    // refreshing.
    return ! listsRead && getParentComponent() != nullptr && ! isVisible();
}

void GUI_ContentArea::refreshChanged()
{
    // Falls back to a full refresh when the lists were never read, or when more changes are
    // waiting than there are products, which can happen because an id is pushed once per
    // notification.
    if (! listsRead || changedIds.size() > productManager.getProductIds().size())
    {
        refresh();
        return;
    }

    ++refreshCount;
    std::vector<int> changed;
    // Swapping empties changedIds, so notifications that arrive during the relist collect for the
    // next update.
    changed.swap (changedIds);

    const int firstChangedCard = queueMode ? relistQueue (changed) : relistChangedExpansions (changed);
    queueChanged = false;
    if (firstChangedCard >= 0)
        updateGrid (firstChangedCard);
}

// Returns the lowest list position that changed, or -1 if none did. An expansion is inserted at
// its sorted place or removed only when the filter's verdict differs from its listed flag. A
// repeated id in changed is skipped the second time, because the flag already matches. Inserting
// at 2 and removing at 5 returns 2.
int GUI_ContentArea::relistChangedExpansions (const std::vector<int>& changed)
{
    const ProductManager::Filter test (searchText(), filter);
    int first = -1;
    for (const int id : changed)
    {
        // Only this family's expansions come and go; its main products are always listed.
        const auto found = catalogue.find (id);
        if (found == catalogue.end() || ! productManager.hasProduct (id))
            continue;
        auto& entry = found->second;
        const auto& product = productManager.getProduct (id);
        if (product.category != "exp")
            continue;

        const bool show = test.admits (product);
        if (show == entry.listed)
            continue;

        entry.listed = show;
        int changedAt = 0;
        if (show)
        {
            changedAt = (int) (std::lower_bound (expansionIds.begin(), expansionIds.end(), id,
                                                 [this] (int a, int b) { return listedBefore (a, b); })
                               - expansionIds.begin());
            expansionIds.insert (changedAt, id);
        }
        else
        {
            changedAt = expansionIds.indexOf (id);
            // An entry marked listed but not in the list changes nothing.
            if (changedAt < 0)
                continue;
            expansionIds.remove (changedAt);
        }
        first = first < 0 ? changedAt : juce::jmin (first, changedAt);
    }
    return first;
}

// Rebuilds the queue area's lists from every id that could appear. Unlike the family area, main
// products here also need the filter's approval. The return value is the first position where the
// old and new card sequences differ, or -1 when they match.
int GUI_ContentArea::relistQueue (const std::vector<int>& changed)
{
    // Whatever can be in the queue area now: the products changed, those shown and those queued.
    std::vector<int> candidates (changed);
    candidates.insert (candidates.end(), mainIds.begin(), mainIds.end());
    candidates.insert (candidates.end(), expansionIds.begin(), expansionIds.end());
    if (queueChanged)
    {
        const auto queued = productManager.getQueueIds();
        candidates.insert (candidates.end(), queued.begin(), queued.end());
    }

    // In catalogue order, each once, then listed as a whole refresh lists them.
    std::vector<std::pair<int, int>> ordered; // catalogue index, id
    for (const int id : candidates)
        if (const auto entry = catalogue.find (id); entry != catalogue.end())
            ordered.emplace_back (entry->second.index, id);
    std::sort (ordered.begin(), ordered.end());
    // Sorted pairs put a repeated id next to itself, because one id has one catalogue index, so
    // unique removes it.
    ordered.erase (std::unique (ordered.begin(), ordered.end()), ordered.end());

    const ProductManager::Filter test (searchText(), filter);
    juce::Array<int> mains, expansions;
    for (const auto& [index, id] : ordered)
    {
        if (! productManager.hasProduct (id))
            continue;
        const auto& product = productManager.getProduct (id);
        if (! test.admits (product))
            continue;
        (product.category == "exp" ? expansions : mains).add (id);
    }
    sortExpansions (expansions);

    // Walks mains then expansions as one sequence. Before [1, 2, 3] and now [1, 4, 3] give first =
    // 1.
    int first = 0;
    const auto cardAt = [] (const juce::Array<int>& m, const juce::Array<int>& e, int i)
    { return i < m.size() ? m.getUnchecked (i) : e.getUnchecked (i - m.size()); };
    const int before = mainIds.size() + expansionIds.size(), now = mains.size() + expansions.size();
    while (first < before && first < now && cardAt (mainIds, expansionIds, first) == cardAt (mains, expansions, first))
        ++first;
    // Only equal lengths with every card the same count as no change.
    if (first == before && first == now)
        return -1;

    mainIds.swapWith (mains);
    expansionIds.swapWith (expansions);
    return first;
}

// Returns early when the change lies past the cards made so far and slices are still to come,
// since those slices will read the current lists.
void GUI_ContentArea::updateGrid (int firstChangedCard)
{
    // The bulk actions act on what is listed, made into cards yet or not.
    if (auto* header = dynamic_cast<GUI_ExpHeader*> (stickyHeader.getComponent()))
        header->ids = expansionIds;

    // Cards not made yet are made by the slices to come, from the lists as they are then.
    const int held = juce::jmax (0, grid.getNumItems() - headerItems());
    if (firstChangedCard >= held && ! hasAllCards())
        return;

    limitNewCards (held);
    const bool wasRefreshing = refreshing;
    refreshing = true;
    grid.updateContentFrom (headerItems() + firstChangedCard);
    grid.repaint();
    refreshing = wasRefreshing;
    if (! wasRefreshing)
        followGrid();
}

void GUI_ContentArea::limitNewCards (int heldCards)
{
    // Caps the cards made to those held plus one slice, and lets a timer add later slices. When
    // the rest fits in one slice, the cap is lifted and the timer stopped.
    if (cardCount() > heldCards + cardSlice)
    {
        cardLimit = heldCards + cardSlice;
        if (! sliceTimer.isTimerRunning())
            sliceTimer.startTimer (1); // the next slice once the loop has run what waits
    }
    else
    {
        cardLimit = std::numeric_limits<int>::max();
        sliceTimer.stopTimer();
    }
}

// Extends the grid from the first card not yet made. Recomputing the limit first stops the timer
// once the remaining cards fit.
void GUI_ContentArea::makeNextSlice()
{
    const int held = juce::jmax (0, grid.getNumItems() - headerItems());
    limitNewCards (held);
    const bool wasRefreshing = refreshing;
    refreshing = true;
    grid.updateContentFrom (headerItems() + held);
    refreshing = wasRefreshing;
    if (! wasRefreshing)
        followGrid();
}

// The header is placed before the plugin header is covered, then the icons near the view are
// requested.
void GUI_ContentArea::followGrid()
{
    placeStickyHeader();
    coverPluginHeader();
    followView (true);
}

//==============================================================================
juce::String GUI_ContentArea::noMatchText() const
{
    // Only outside queue mode, for a family that has expansions with none listed. A search in the
    // box picks the search message over the filter message.
    if (queueMode || ! hasExpansions || ! expansionIds.isEmpty())
        return {};
    return searchText().isNotEmpty() ? noMatchingSearchText : noMatchingFilterText;
}

void GUI_ContentArea::paint (juce::Graphics& g)
{
    auto* lf = dynamic_cast<Kest::LookAndFeel*> (&getLookAndFeel());
    // Falls back to a plain 14-point font when the look and feel is not the program's own.
    g.setFont (lf != nullptr ? lf->getFont (500, 14.0f) : juce::Font (14.0f));
    g.setColour (Palette::text);

    if (queueMode)
    {
        // The empty-queue message is drawn only when the area reports exactly one item.
        if (getNumItems() == 1)
            g.drawText (emptyQueueText, getLocalBounds(), juce::Justification::centred, true);
        return;
    }

    // Expansions that the search or the filter all leave out: under their header, say so.
    const auto text = noMatchText();
    auto* header = stickyHeader.getComponent();
    if (text.isEmpty() || header == nullptr || ! isParentOf (header))
        return;
    // The message sits below the header's bottom edge, in a band at most 120 pixels tall.
    const auto below = getLocalBounds().withTop (getLocalArea (header, header->getLocalBounds()).getBottom());
    g.drawText (text, below.withHeight (juce::jmin (below.getHeight(), 120)), juce::Justification::centred, true);
}

void GUI_ContentArea::resized()
{
    // Every resize rebuilds the lists, unless the area is still waiting to be shown.
    grid.setBounds (getLocalBounds());
    if (! waitsToBeShown())
        refresh();
}

void GUI_ContentArea::visibilityChanged()
{
    // An area built hidden in the window reads its cards when it first shows.
    if (isVisible() && ! listsRead && getParentComponent() != nullptr)
        refresh();
    // A hidden area wants no icons; a shown one those near its view.
    followView (true);
}

//==============================================================================
void GUI_ContentArea::productStateChanged (int id)
{
    // Without a filter a state change cannot change what is shown.
    if (filter != owned)
    {
        changedIds.push_back (id);
        triggerAsyncUpdate();
    }
}

void GUI_ContentArea::queueSizeChanged (int)
{
    // Outside queue mode the queue size does not change what is shown. In queue mode the flag
    // makes relistQueue also consider every queued id.
    if (queueMode)
    {
        queueChanged = true;
        triggerAsyncUpdate();
    }
}

// Runs the incremental refresh once for all the changes collected since the last update.
void GUI_ContentArea::handleAsyncUpdate()
{
    refreshChanged();
}
