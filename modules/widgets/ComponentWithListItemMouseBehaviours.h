#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Kest
{
/** Whether dragging from this mouse source would scroll the viewport instead of starting a drag. */
inline bool viewportWouldScrollOnEvent (const juce::Viewport* viewport, const juce::MouseInputSource& source) noexcept
{
    if (viewport == nullptr)
        return false;

    switch (viewport->getScrollOnDragMode())
    {
        case juce::Viewport::ScrollOnDragMode::all:      return true;
        case juce::Viewport::ScrollOnDragMode::nonHover: return ! source.canHover();
        case juce::Viewport::ScrollOnDragMode::never:    return false;
    }
    return false;
}

/** The mouse rules of an item of a list-like view: select on mouse down or defer it to mouse up,
    start a drag of the selection, and leave the selection alone while the viewport scrolls by drag.

    ItemType derives from this class and has a member `owner` (the view) that offers:
    `selectOnMouseDown`, `getViewport()`, `getModel()`, `getSelectedItems()`, `isItemSelected (int)`,
    `selectItemsBasedOnModifierKeys (int, juce::ModifierKeys, bool)` and
    `startDragAndDrop (const juce::MouseEvent&, const juce::SparseSet<int>&, const juce::var&, bool)`;
    the model offers `itemClicked`, `getDragSourceDescription` and `mayDragToExternalWindows`.
    The item keeps `itemNumber` and `itemSelected` up to date. */
template <typename ItemType>
class ComponentWithListItemMouseBehaviours : public juce::Component
{
public:
    void mouseDown (const juce::MouseEvent& e) override
    {
        isDragging = false;
        isDraggingToScroll = false;
        selectItemOnMouseUp = false;

        if (! isEnabled())
            return;

        auto& owner = item().owner;
        if (owner.selectOnMouseDown && ! itemSelected && ! viewportWouldScrollOnEvent (owner.getViewport(), e.source))
            performSelection (e, false);
        else
            selectItemOnMouseUp = true;
    }

    void mouseUp (const juce::MouseEvent& e) override
    {
        if (isEnabled() && selectItemOnMouseUp && ! (isDragging || isDraggingToScroll))
            performSelection (e, true);
    }

    void mouseDrag (const juce::MouseEvent& e) override
    {
        auto& owner = item().owner;
        const juce::Component::SafePointer<juce::Component> self (this);

        if (auto* model = owner.getModel(); model != nullptr && isEnabled() && e.mouseWasDraggedSinceMouseDown() && ! isDragging)
        {
            juce::SparseSet<int> itemsToDrag;
            if (owner.selectOnMouseDown || owner.isItemSelected (itemNumber))
                itemsToDrag = owner.getSelectedItems();
            else
                itemsToDrag.addRange ({ itemNumber, itemNumber + 1 });

            if (! itemsToDrag.isEmpty())
            {
                const auto description = model->getDragSourceDescription (itemsToDrag);
                const bool refused = description.isVoid() || (description.isString() && description.toString().isEmpty());
                if (! refused && self != nullptr)
                {
                    isDragging = true;
                    owner.startDragAndDrop (e, itemsToDrag, description, model->mayDragToExternalWindows());
                }
            }
        }

        if (self == nullptr)
            return;

        if (! isDraggingToScroll)
            if (auto* viewport = owner.getViewport())
                isDraggingToScroll = viewport->isCurrentlyScrollingOnDrag();
    }

    int itemNumber = -1;
    bool itemSelected = false;
    bool isDragging = false;
    bool isDraggingToScroll = false;
    bool selectItemOnMouseUp = false;

private:
    ItemType& item() { return static_cast<ItemType&> (*this); }

    /** The selection may make the model rebuild its items and delete this one: what comes after
        the selection reads nothing of this item. */
    void performSelection (const juce::MouseEvent& e, bool isMouseUp)
    {
        auto& owner = item().owner;
        const int number = itemNumber;
        const juce::Component::SafePointer<juce::Component> view (&owner);

        owner.selectItemsBasedOnModifierKeys (number, e.mods, isMouseUp);

        if (view != nullptr)
            if (auto* model = owner.getModel())
                model->itemClicked (number, e);
    }
};
} // namespace Kest
