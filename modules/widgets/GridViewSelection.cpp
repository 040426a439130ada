// The grid's selection, its keys and the search for the item a key moves to.
#include "modules/widgets/GridView.h"

#include <cmath>
#include <limits>

namespace Kest
{
namespace
{
// Page Up and Page Down step by item numbers, not by rows.
constexpr int itemsPerPage = 10;

enum Direction
{
    // These values match the direction codes that findNeighbourItem takes from callers.
    up = 0,
    down = 1,
    left = 2,
    right = 3
};

juce::Point<int> centreOf (const juce::Component& holder)
{
    // Halving uses integer division: a holder at x 10 with width 5 has its centre at x 12.
    return { holder.getX() + holder.getWidth() / 2, holder.getY() + holder.getHeight() / 2 };
}
} // namespace

void GridView::selectionChanged()
{
    // The model hears of the change first, with the new anchor; then accessibility clients are
    // told that the row selection changed.
    if (model != nullptr)
        model->selectedItemsChanged (lastItemSelected);

    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::rowSelectionChanged);
}

void GridView::selectItemInternal (int itemNumber, bool dontScroll, bool deselectOthersFirst)
{
    checkModelIsAlive();

    // Without multiple selection, every selection replaces the previous one.
    if (! multipleSelection)
        deselectOthersFirst = true;

    // Returns early when the item is already selected and nothing else needs clearing. Example:
    // with {3,5} selected, selecting 3 alone goes on and leaves {3}.
    if (isItemSelected (itemNumber) && ! (deselectOthersFirst && selected.size() > 1))
        return;

    // An out-of-range item leaves the anchor as it is and, when others would be deselected, clears
    // the selection.
    if (! juce::isPositiveAndBelow (itemNumber, totalItems))
    {
        if (deselectOthersFirst)
            deselectAllItems();
        return;
    }

    if (deselectOthersFirst)
        selected.clear();

    selected.addRange ({ itemNumber, itemNumber + 1 });
    // Refreshes every holder from item 0, so each one picks up its new selection flag.
    viewport->updateContents();

    if (! dontScroll && getWidth() > 0 && getHeight() > 0)
        scrollToEnsureItemIsOnscreen (itemNumber);

    // The anchor is set before the notification so the model receives the new value.
    lastItemSelected = itemNumber;
    selectionChanged();
}

void GridView::deselectItem (int itemNumber)
{
    checkModelIsAlive();

    if (! selected.contains (itemNumber))
        return;

    selected.removeRange ({ itemNumber, itemNumber + 1 });
    if (itemNumber == lastItemSelected)
        lastItemSelected = selected.isEmpty() ? -1 : selected[0];

    viewport->updateContents();
    selectionChanged();
}

void GridView::deselectAllItems()
{
    checkModelIsAlive();

    if (selected.isEmpty())
        return;

    selected.clear();
    lastItemSelected = -1;
    viewport->updateContents();
    selectionChanged();
}

void GridView::selectRangeOfItems (int first, int last, bool dontScroll)
{
    if (multipleSelection && first != last)
    {
        // With no items the highest item is 0, so the range shrinks to item 0 and
        // selectItemInternal then rejects it as out of range.
        const int highest = juce::jmax (0, totalItems - 1);
        first = juce::jlimit (0, highest, first);
        last = juce::jlimit (0, highest, last);

        selected.addRange ({ juce::jmin (first, last), juce::jmax (first, last) + 1 });
        // The end item is removed so that selectItemInternal does not return early for it: it
        // selects the item again, makes it the anchor and notifies. Example: from 2 to 6, [2,7) is
        // added, 6 is removed and then selected again.
        selected.removeRange ({ last, last + 1 });
    }

    // `last` is limited to the items here: selecting the unlimited number (Ctrl+A asks for the
    // largest int) would be out of range and leave the final item out of the selection.
    selectItemInternal (last, dontScroll, false);
}

void GridView::flipItemSelection (int itemNumber)
{
    if (isItemSelected (itemNumber))
        deselectItem (itemNumber);
    else
        selectItemInternal (itemNumber, false, false);
}

void GridView::selectItemsBasedOnModifierKeys (int itemNumber, juce::ModifierKeys mods, bool isMouseUpEvent)
{
    // Order of rules: flip first, then Shift range from the anchor, then plain selection. A popup
    // click on an item that is already selected changes nothing.
    if (multipleSelection && (mods.isCommandDown() || alwaysFlipSelection))
        flipItemSelection (itemNumber);
    else if (multipleSelection && mods.isShiftDown() && lastItemSelected >= 0)
        selectRangeOfItems (lastItemSelected, itemNumber, false);
    else if (! mods.isPopupMenu() || ! isItemSelected (itemNumber))
        selectItemInternal (itemNumber, false, ! (multipleSelection && ! isMouseUpEvent && isItemSelected (itemNumber)));
}

void GridView::scrollToEnsureItemIsOnscreen (int itemNumber)
{
    viewport->scrollToEnsureItemIsOnscreen (itemNumber);
}

int GridView::findNeighbourItem (int itemNumber, int direction) const
{
    auto* origin = getHolder (itemNumber);
    if (origin == nullptr)
        return -1;

    // Left and Right only accept the neighbouring item number when it lies wholly beside the
    // origin. At the start of a wrapped row, the previous item ends to the right of the origin's
    // x, so the result is -1.
    if (direction == left)
    {
        auto* previous = getHolder (itemNumber - 1);
        return previous != nullptr && previous->getRight() <= origin->getX() ? itemNumber - 1 : -1;
    }

    if (direction == right)
    {
        auto* next = getHolder (itemNumber + 1);
        return next != nullptr && next->getX() >= origin->getRight() ? itemNumber + 1 : -1;
    }

    if (direction != up && direction != down)
        return -1;

    // Every holder shares the content as its parent, so centres and distances compare the same in
    // content coordinates as in the view's.
    const auto from = centreOf (*origin);
    int best = -1;
    juce::int64 bestDistance = 0;

    auto& items = viewport->items;
    for (int i = 0; i < (int) items.size(); ++i)
    {
        auto& candidate = *items[(size_t) i];
        // Skips the origin and any holder with no area.
        if (i == itemNumber || candidate.getWidth() <= 0 || candidate.getHeight() <= 0)
            continue;
        if (model != nullptr && ! model->isItemSelectable (i))
            continue;

        const auto to = centreOf (candidate);
        // Only centres strictly above (Up) or below (Down) count; items whose centre is level with
        // the origin's are never chosen.
        if (direction == up ? to.y >= from.y : to.y <= from.y)
            continue;

        const auto dx = (double) (to.x - from.x), dy = (double) (to.y - from.y);
        // Distances are truncated to whole numbers, and only a strictly smaller distance replaces
        // the best, so ties go to the lower item number. Example: from (50,50), centres (20,10)
        // and (80,10) both measure 50, and the first of them wins.
        const auto distance = (juce::int64) std::sqrt (dx * dx + dy * dy);
        if (best < 0 || distance < bestDistance)
        {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

bool GridView::keyPressed (const juce::KeyPress& key)
{
    checkModelIsAlive();

    const int last = lastItemSelected;
    // Shift extends the selection only when there is an anchor to extend from.
    const bool extend = multipleSelection && last >= 0 && key.getModifiers().isShiftDown();

    // A plain move selects target alone; extending uses rangeEnd, which may be out of range
    // because selectRangeOfItems limits it. Example: Shift+Page Up from anchor 3 asks for -7,
    // which becomes 0.
    const auto moveTo = [this, last, extend] (int target, int rangeEnd)
    {
        if (extend)
            selectRangeOfItems (last, rangeEnd, false);
        else
            selectItemInternal (target, false, true);
    };
    const auto moveToNeighbour = [this, last, &moveTo] (int direction)
    {
        const int target = findNeighbourItem (last, direction);
        if (target >= 0)
            moveTo (target, target);
    };

    if (key.isKeyCode (juce::KeyPress::upKey))
        moveToNeighbour (up);
    else if (key.isKeyCode (juce::KeyPress::downKey))
        moveToNeighbour (down);
    else if (key.isKeyCode (juce::KeyPress::leftKey))
        moveToNeighbour (left);
    else if (key.isKeyCode (juce::KeyPress::rightKey))
        moveToNeighbour (right);
    else if (key.isKeyCode (juce::KeyPress::pageUpKey))
        moveTo (juce::jmax (0, last - itemsPerPage), last - itemsPerPage);
    else if (key.isKeyCode (juce::KeyPress::pageDownKey))
        moveTo (juce::jmin (juce::jmax (last, 0) + itemsPerPage, totalItems - 1), last + itemsPerPage);
    else if (key.isKeyCode (juce::KeyPress::homeKey))
        moveTo (0, 0);
    else if (key.isKeyCode (juce::KeyPress::endKey))
        moveTo (totalItems - 1, totalItems - 1);
    else if (key.isKeyCode (juce::KeyPress::returnKey) && isItemSelected (last))
    {
        if (model != nullptr)
            model->returnKeyPressed (last);
    }
    else if ((key.isKeyCode (juce::KeyPress::deleteKey) || key.isKeyCode (juce::KeyPress::backspaceKey)) && isItemSelected (last))
    {
        if (model != nullptr)
            model->deleteKeyPressed (last);
    }
    else if (multipleSelection && key == juce::KeyPress ('a', juce::ModifierKeys::commandModifier, 0))
        selectRangeOfItems (0, std::numeric_limits<int>::max(), false);
    else
        return false;

    return true;
}

bool GridView::keyStateChanged (bool isKeyDown)
{
    using K = juce::KeyPress;
    // Reports the key state as handled while a key is down and any navigation key or Return is
    // held.
    return isKeyDown
        && (K::isKeyCurrentlyDown (K::upKey) || K::isKeyCurrentlyDown (K::pageUpKey) || K::isKeyCurrentlyDown (K::downKey)
            || K::isKeyCurrentlyDown (K::pageDownKey) || K::isKeyCurrentlyDown (K::leftKey) || K::isKeyCurrentlyDown (K::rightKey)
            || K::isKeyCurrentlyDown (K::homeKey) || K::isKeyCurrentlyDown (K::endKey) || K::isKeyCurrentlyDown (K::returnKey));
}
} // namespace Kest
