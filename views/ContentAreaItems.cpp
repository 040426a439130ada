// The content area as its grid's model: the item components, reused across refreshes, and
// their layout with the sticky header.
#include "views/ContentArea.h"

#include "views/ProductCard.h"
#include "views/headers/ExpHeader.h"
#include "views/headers/PluginHeader.h"
#include "views/headers/QueueHeader.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace
{
/** The component and every one it lies in are visible. */
bool shownWithParents (const juce::Component& component)
{
    // Walks up from the component through each parent and answers false at the first one that is
    // hidden; the area uses this to decide whether its plug-in header and cards should want
    // pictures at all.
    for (const juce::Component* c = &component; c != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return false;
    return true;
}

/** The existing component when it is a T, else a new one (the other one is deleted). */
template <typename T, typename Make>
T* reuseOrMake (juce::Component* existing, bool& isNew, Make&& make)
{
    // A null `existing` also fails the cast, and deleting null does nothing, so a missing
    // component simply gives a new one; `isNew` lets callers wire callbacks only on components
    // they have just made.
    if (auto* wanted = dynamic_cast<T*> (existing))
    {
        isNew = false;
        return wanted;
    }
    delete existing;
    isNew = true;
    return make();
}

int idAt (const juce::Array<int>& ids, int index)
{
    // Out-of-range indexes give id 0 rather than reading past the array.
    return juce::isPositiveAndBelow (index, ids.size()) ? ids.getUnchecked (index) : 0;
}
} // namespace

int GUI_ContentArea::headerItems() const
{
    if (queueMode)
        return 1;
    // The family area has one slot for the plug-in header, only when there are main products, and
    // one for the expansions header, only when there are expansions. With no main products but
    // some expansions, item 0 is the expansions header and the cards start at item 1.
    return (mainIds.isEmpty() ? 0 : 1) + (hasExpansions ? 1 : 0);
}

int GUI_ContentArea::getNumItems()
{
    // The cards are capped by `cardLimit`, so cards still waiting for a later slice are not
    // counted as items yet.
    return headerItems() + shownCards();
}

juce::Component* GUI_ContentArea::refreshComponentForItem (int index, bool isSelected, juce::Component* existing)
{
    ++itemRequests;
    return queueMode ? refreshQueueItem (index, isSelected, existing) : refreshItem (index, isSelected, existing);
}

int GUI_ContentArea::availableWidth() const
{
    // The viewport's width less the scroll bar's, so the layout does not run under the bar.
    return grid.getViewport()->getWidth() - grid.getVerticalScrollBar().getWidth();
}

int GUI_ContentArea::headerWidth() const
{
    return availableWidth() - headerMargin;
}

juce::Component* GUI_ContentArea::makeCard (int productId, bool isSelected, bool iconView, juce::Component* existing)
{
    bool isNew = false;
    // In icon view a card keeps the size it gives itself; only list-view cards are stretched to
    // the row's width less `rightMargin`, keeping their own height.
    auto* card = reuseOrMake<GUI_ProductCard> (existing, isNew, [this]
                                               { return new GUI_ProductCard (productManager, host, iconLoader); });
    card->setProduct (productId, isSelected, iconView);
    if (! iconView)
        card->setSize (availableWidth() - rightMargin, card->getHeight());
    return card;
}

juce::Component* GUI_ContentArea::refreshItem (int index, bool isSelected, juce::Component* existing)
{
    // Without main products the expansions header comes first.
    if (mainIds.isEmpty() && hasExpansions)
        ++index;

    bool isNew = false;
    // The plug-in header wants pictures only while the area and every parent are visible; staying
    // always-on-top keeps it above the cards that scroll past it.
    if (index == 0)
    {
        auto* header = reuseOrMake<GUI_PluginHeader> (existing, isNew, [this]
                                                      { return new GUI_PluginHeader (host, productManager, metadata, iconLoader.pool); });
        header->setPicturesWanted (shownWithParents (*this));
        header->update (mainIds, isSelected);
        header->setSize (headerWidth(), header->getHeight());
        header->setAlwaysOnTop (true);
        return header;
    }

    if (index == 1)
    {
        auto* header = reuseOrMake<GUI_ExpHeader> (existing, isNew, [this]
                                                   { return new GUI_ExpHeader (host, productManager, progressFormatter); });
        // The callbacks are wired only on a header made here. Each of them recomputes the whole
        // area; a filter change stores the new filter and sort first, so the refresh reads them.
        if (isNew)
        {
            // The header lives inside this area's grid, so it never outlives the area.
            header->searchBox.onTextChanged = [this] (const juce::String&) { refresh(); };
            header->viewButton.iconViewButton.onClick = [this] { refresh(); };
            header->viewButton.listViewButton.onClick = [this] { refresh(); };
            header->onFilterChanged = [this] (int newFilter, int newSort)
            {
                filter = newFilter;
                sort = newSort;
                refresh();
            };
        }
        // Remembered so that the layout records this header's laid-out y and scrolling can hold it
        // at the top; the header is also handed the current expansion list.
        stickyHeader = header;
        header->setSize (headerWidth(), header->getHeight());
        header->setAlwaysOnTop (true);
        header->ids = expansionIds;
        return header;
    }

    // Cards come after the two header slots, so item index 2 shows `expansionIds[0]`.
    return makeCard (idAt (expansionIds, index - 2), isSelected, isIconView(), existing);
}

juce::Component* GUI_ContentArea::refreshQueueItem (int index, bool isSelected, juce::Component* existing)
{
    if (index == 0)
    {
        bool isNew = false;
        auto* header = reuseOrMake<GUI_QueueHeader> (existing, isNew, [this]
                                                     { return new GUI_QueueHeader (host, productManager, progressFormatter); });
        stickyHeader = header;
        header->setSize (headerWidth(), header->getHeight());
        header->setAlwaysOnTop (true);
        return header;
    }

    // After the queue header, main products come first, then expansions; with 3 main products,
    // index 4 gives `expansionIds[0]`. Queue cards are always made in icon view.
    const int id = index <= mainIds.size() ? idAt (mainIds, index - 1) : idAt (expansionIds, index - 1 - mainIds.size());
    return makeCard (id, isSelected, true, existing);
}

//==============================================================================
bool GUI_ContentArea::layoutItems()
{
    // Flows the items left to right from `leftMargin` and wraps to a new row when the next one
    // would pass `right`. Items whose component or holder is missing are skipped.
    const bool iconView = isIconView();
    const int right = availableWidth() - rightMargin;
    int x = leftMargin, y = 0, rowBottom = 0;
    bool afterCard = false;

    for (int i = 0; i < getNumItems(); ++i)
    {
        auto* item = grid.getComponentForItem (i);
        auto* holder = item != nullptr ? item->getParentComponent() : nullptr;
        if (holder == nullptr)
            continue;

        // A header fits its row exactly: it starts at x 56 and is `availableWidth() - 84` wide,
        // which ends at `availableWidth() - 28`, that is `right`, so it does not wrap but pushes
        // whatever follows onto the next row.
        if (x + holder->getWidth() > right)
        {
            // Rows that follow a row of cards sit `vGap - 20` apart in icon view and 5 apart in
            // list view; rows that follow a header keep the grid's full `vGap`.
            const int rowGap = afterCard ? (iconView ? grid.vGap - 20 : cardRowGapList) : grid.vGap;
            x = leftMargin;
            y = rowBottom + rowGap;
            rowBottom = 0;
        }

        // This is the header's laid-out position, recorded before `placeStickyHeader` may pull it
        // down to the top of the view.
        if (item == stickyHeader.getComponent())
            stickyHeaderY = y;

        holder->setTopLeftPosition (x, y);
        x += holder->getWidth() + grid.hGap;
        rowBottom = juce::jmax (rowBottom, holder->getBottom());
        afterCard = dynamic_cast<GUI_ProductCard*> (item) != nullptr;
    }

    // While a refresh is under way the sticky header keeps its laid-out place; otherwise it is
    // pulled down to the top of the view.
    if (! refreshing)
        placeStickyHeader();
    coverPluginHeader();
    // Positions may all have changed, so every card is swept at once rather than waiting for the
    // view to move.
    followView (true);
    return true;
}

std::optional<juce::Point<int>> GUI_ContentArea::getContentSize()
{
    int right = 0, bottom = 0;
    for (int i = 0; i < grid.getNumItems(); ++i)
    {
        auto* item = grid.getComponentForItem (i);
        auto* holder = item != nullptr ? item->getParentComponent() : nullptr;
        if (holder == nullptr)
            continue;

        // The sticky header counts where the layout put it, not where scrolling holds it.
        const int top = item == stickyHeader.getComponent() ? stickyHeaderY : holder->getY();
        right = juce::jmax (right, holder->getRight());
        bottom = juce::jmax (bottom, top + holder->getHeight());
    }

    // The expansions header can always be scrolled up to the top.
    if (! queueMode && hasExpansions)
        bottom = juce::jmax (bottom, grid.getHeight() + minimumScrollExtra);

    return juce::Point<int> (right, bottom);
}

void GUI_ContentArea::gridWasScrolled()
{
    if (! refreshing)
        placeStickyHeader();
    coverPluginHeader();
    // Only a move of a quarter view or more, or a pause, leads to a sweep here.
    followView (false);
}

int GUI_ContentArea::firstCardItem() const
{
    // Clamped so that a grid holding fewer items than there are header slots gives an empty card
    // range.
    return juce::jmin (headerItems(), grid.getNumItems());
}

std::pair<int, int> GUI_ContentArea::cardsWithin (juce::Rectangle<int> area) const
{
    const auto holderAt = [this] (int item)
    {
        auto* component = grid.getComponentForItem (item);
        return component != nullptr ? component->getParentComponent() : nullptr;
    };

    // Cards follow each other in rows from the top: the first one reaching into the area is
    // found by halving.
    int first = firstCardItem(), end = grid.getNumItems();
    // An empty area gives the empty range `{end, end}`, so a hidden area treats no card as near.
    if (area.isEmpty())
        return { end, end };
    int low = first, high = end;
    while (low < high)
    {
        const int middle = low + (high - low) / 2;
        auto* holder = holderAt (middle);
        // The halving relies on the holders' bottoms never decreasing in item order; a missing
        // holder counts as not above the area.
        if (holder != nullptr && holder->getBottom() <= area.getY())
            low = middle + 1;
        else
            high = middle;
    }
    first = low;
    int last = first;
    while (last < end)
    {
        auto* holder = holderAt (last);
        if (holder != nullptr && holder->getY() >= area.getBottom())
            break;
        ++last;
    }
    return { first, last };
}

void GUI_ContentArea::followView (bool always)
{
    const auto view = grid.getViewport()->getViewArea();
    // With a view 800 high, a sweep needs a move of 200 or more since the last one; a smaller move
    // restarts the rest timer instead, and no move at all starts nothing.
    if (! always && std::abs (view.getY() - lastViewSweepY) < view.getHeight() / 4)
    {
        // Swept once the view rests where it is now: the last sweep may have kept rows that the
        // view has left since.
        if (view.getY() != lastViewSweepY)
            restTimer.startTimer (restDelayMs);
        return;
    }
    sweepView (always);
}

void GUI_ContentArea::sweepView (bool everyCard)
{
    // A sweep is happening now, so a pending rest sweep would only repeat it.
    restTimer.stopTimer();
    const auto view = grid.getViewport()->getViewArea();
    if (view.getY() != lastViewSweepY)
        scrollDirection = view.getY() > lastViewSweepY ? 1 : -1;
    lastViewSweepY = view.getY();

    const bool shown = shownWithParents (*this);
    // Only a family area's item 0 can be a plug-in header; when item 0 is the expansions header,
    // the cast gives null.
    if (auto* header = queueMode ? nullptr : dynamic_cast<GUI_PluginHeader*> (grid.getComponentForItem (0)))
        header->setPicturesWanted (shown);

    // Half a view ahead, where the rows come from; behind, where they went, a quarter.
    const int ahead = view.getHeight() / 2;
    const int behind = scrollDirection == 0 ? ahead : view.getHeight() / 4;
    // With the view at y 1000, 800 high and moving down: the near area runs from 800 (a quarter
    // behind) to 2200 (half ahead). Before any move, half a view is kept on each side.
    const auto near = shown ? view.withTop (view.getY() - (scrollDirection > 0 ? behind : ahead))
                                  .withBottom (view.getBottom() + (scrollDirection < 0 ? behind : ahead))
                            : juce::Rectangle<int>();
    const auto now = cardsWithin (near);

    // Cards that were near and are not any more let go of their pictures (after a layout, all
    // cards outside are looked at).
    const auto sweep = everyCard ? std::make_pair (firstCardItem(), grid.getNumItems()) : nearCards;
    for (int i = sweep.first; i < sweep.second; ++i)
    {
        if (i >= now.first && i < now.second)
            continue;
        if (auto* card = dynamic_cast<GUI_ProductCard*> (grid.getComponentForItem (i)); card != nullptr && card->hasPicture())
            card->releasePicture();
    }
    nearCards = now;

    // The icons of the cards in view first, row by row; then the others, nearest first.
    std::vector<std::pair<int, int>> byDistance; // distance from the view, product id
    for (int i = now.first; i < now.second; ++i)
    {
        auto* card = dynamic_cast<GUI_ProductCard*> (grid.getComponentForItem (i));
        auto* holder = card != nullptr ? card->getParentComponent() : nullptr;
        if (holder == nullptr)
            continue;
        const auto bounds = holder->getBounds();
        // A card overlapping the view gets distance 0; others get their gap plus 1, so a card that
        // only touches the view's edge still ranks after the visible ones.
        const int distance = bounds.getBottom() <= view.getY() ? view.getY() - bounds.getBottom() + 1
                             : bounds.getY() >= view.getBottom() ? bounds.getY() - view.getBottom() + 1
                                                                  : 0;
        byDistance.emplace_back (distance, card->getProductId());
    }
    // The sort is stable, so cards at equal distance, including every visible one, keep grid
    // order, which is row by row.
    std::stable_sort (byDistance.begin(), byDistance.end(), [] (auto& a, auto& b) { return a.first < b.first; });
    std::vector<int> wanted;
    wanted.reserve (byDistance.size());
    for (const auto& entry : byDistance)
        wanted.push_back (entry.second);
    iconLoader.setWanted (wanted);
}

void GUI_ContentArea::RestTimer::timerCallback()
{
    // A one-shot timer: it stops first, then sweeps once.
    stopTimer();
    area.sweepView (false);
}

void GUI_ContentArea::setCoveredRows (int rows)
{
    coveredRows = rows;
    coverPluginHeader();
}

void GUI_ContentArea::coverPluginHeader()
{
    // Only a family area with main products has a plug-in header at item 0.
    if (queueMode || mainIds.isEmpty())
        return;
    auto* header = dynamic_cast<GUI_PluginHeader*> (grid.getComponentForItem (0));
    auto* holder = header != nullptr ? header->getParentComponent() : nullptr;
    if (holder == nullptr)
        return;

    // The header's top in the viewport's rows: the covered rows, in the header's own.
    const int top = holder->getY() - grid.getViewport()->getViewPositionY();
    // With 60 covered rows and the header's top 20 below the view's top, its first 40 rows are
    // covered; after scrolling the top to -100, 160 are. With no covered rows the header gets no
    // value at all.
    header->setCoveredAbove (coveredRows > 0 ? std::optional<int> (coveredRows - top) : std::nullopt);
}

void GUI_ContentArea::placeStickyHeader()
{
    auto* header = stickyHeader.getComponent();
    auto* holder = header != nullptr ? header->getParentComponent() : nullptr;
    if (holder == nullptr)
        return;

    // With `stickyHeaderY` at 500, a view top of 300 leaves the header at 500, and a view top of
    // 700 holds it at 700.
    holder->setTopLeftPosition (holder->getX(), juce::jmax (grid.getViewport()->getViewPositionY(), stickyHeaderY));
    holder->setAlwaysOnTop (true);
}
