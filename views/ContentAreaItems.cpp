// The content area as its grid's model: the item components, reused across refreshes, and
// their layout with the sticky header.
#include "views/ContentArea.h"

#include "views/ProductCard.h"
#include "views/headers/ExpHeader.h"
#include "views/headers/PluginHeader.h"
#include "views/headers/QueueHeader.h"

#include <cstdlib>

namespace
{
/** The existing component when it is a T, else a new one (the other one is deleted). */
template <typename T, typename Make>
T* reuseOrMake (juce::Component* existing, bool& isNew, Make&& make)
{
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
    return juce::isPositiveAndBelow (index, ids.size()) ? ids.getUnchecked (index) : 0;
}
} // namespace

int GUI_ContentArea::getNumItems()
{
    if (queueMode)
        return 1 + mainIds.size() + expansionIds.size();
    if (! mainIds.isEmpty())
        return hasExpansions ? 2 + expansionIds.size() : 1;
    return hasExpansions ? 1 + expansionIds.size() : 0;
}

juce::Component* GUI_ContentArea::refreshComponentForItem (int index, bool isSelected, juce::Component* existing)
{
    return queueMode ? refreshQueueItem (index, isSelected, existing) : refreshItem (index, isSelected, existing);
}

int GUI_ContentArea::availableWidth() const
{
    return grid.getViewport()->getWidth() - grid.getVerticalScrollBar().getWidth();
}

int GUI_ContentArea::headerWidth() const
{
    return availableWidth() - headerMargin;
}

juce::Component* GUI_ContentArea::makeCard (int productId, bool isSelected, bool iconView, juce::Component* existing)
{
    bool isNew = false;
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
    if (index == 0)
    {
        auto* header = reuseOrMake<GUI_PluginHeader> (existing, isNew, [this]
                                                      { return new GUI_PluginHeader (host, productManager, metadata); });
        header->update (mainIds, isSelected);
        header->setSize (headerWidth(), header->getHeight());
        header->setAlwaysOnTop (true);
        return header;
    }

    if (index == 1)
    {
        auto* header = reuseOrMake<GUI_ExpHeader> (existing, isNew, [this]
                                                   { return new GUI_ExpHeader (host, productManager, progressFormatter); });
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
        stickyHeader = header;
        header->setSize (headerWidth(), header->getHeight());
        header->setAlwaysOnTop (true);
        header->ids = expansionIds;
        return header;
    }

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

    const int id = index <= mainIds.size() ? idAt (mainIds, index - 1) : idAt (expansionIds, index - 1 - mainIds.size());
    return makeCard (id, isSelected, true, existing);
}

//==============================================================================
bool GUI_ContentArea::layoutItems()
{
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

        if (x + holder->getWidth() > right)
        {
            const int rowGap = afterCard ? (iconView ? grid.vGap - 20 : cardRowGapList) : grid.vGap;
            x = leftMargin;
            y = rowBottom + rowGap;
            rowBottom = 0;
        }

        if (item == stickyHeader.getComponent())
            stickyHeaderY = y;

        holder->setTopLeftPosition (x, y);
        x += holder->getWidth() + grid.hGap;
        rowBottom = juce::jmax (rowBottom, holder->getBottom());
        afterCard = dynamic_cast<GUI_ProductCard*> (item) != nullptr;
    }

    if (! refreshing)
        placeStickyHeader();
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
    releaseFarPictures (false);
}

void GUI_ContentArea::releaseFarPictures (bool always)
{
    const auto view = grid.getViewport()->getViewArea();
    if (! always && std::abs (view.getY() - lastPictureSweepY) < view.getHeight() / 4)
        return;
    lastPictureSweepY = view.getY();

    const auto near = view.expanded (0, view.getHeight() / 2);
    for (int i = 0; i < grid.getNumItems(); ++i)
    {
        auto* card = dynamic_cast<GUI_ProductCard*> (grid.getComponentForItem (i));
        auto* holder = card != nullptr ? card->getParentComponent() : nullptr;
        if (holder != nullptr && card->hasPicture() && ! near.intersects (holder->getBounds()))
            card->releasePicture();
    }
}

void GUI_ContentArea::placeStickyHeader()
{
    auto* header = stickyHeader.getComponent();
    auto* holder = header != nullptr ? header->getParentComponent() : nullptr;
    if (holder == nullptr)
        return;

    holder->setTopLeftPosition (holder->getX(), juce::jmax (grid.getViewport()->getViewPositionY(), stickyHeaderY));
    holder->setAlwaysOnTop (true);
}
