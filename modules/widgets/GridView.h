#pragma once

#include "modules/widgets/ComponentWithListItemMouseBehaviours.h"
#include "modules/widgets/GridViewModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace Kest
{
/** Shows the items of a GridViewModel as components of their own sizes that flow from left to right
    and wrap into rows inside a vertically scrolling viewport, with the selection, keyboard, mouse,
    drag and accessibility behaviour of a list box.

    Every item has a holder component that wraps the component the model gives; that component's
    size is the item's size. The model may place the holders and size the scrolled content itself.
    Up / Down move to the nearest item centre above / below, Left / Right stay within a row, Page
    Up / Down move 10 items, Home / End go to the ends; with multiple selection Shift extends and
    Ctrl+A selects everything.

    Only the holders near the visible area (within a view's height above and below it, and a view's
    width to either side) are children of the scrolled content; the others wait outside it until
    the view comes near. So painting, hit-testing and scrolling cost what the rows shown cost,
    however many items there are, and placing a holder far from the view costs no repaint and no
    question to the window system (a showing component that moves asks whether its window is
    minimised). A holder that holds the keyboard focus stays a child.

    The settings below are plain members; a change takes effect at the next layout or event. Colours:
    juce::ListBox::backgroundColourId and juce::ListBox::outlineColourId. */
class GridView : public juce::Component,
                 public juce::SettableTooltipClient
{
public:
    class ItemComponent;
    class GridViewport;

    /** Does not read the model: the first updateContent (from setModel, an explicit call or the first
        paint) does. */
    explicit GridView (const juce::String& componentName = {}, GridViewModel* model = nullptr);
    ~GridView() override;

    /** Points the view at another model (null allowed) and updates the content; the current model
        again does nothing. */
    void setModel (GridViewModel* newModel);
    GridViewModel* getModel() const noexcept { return model; }

    /** Re-reads the item count and lays the items out again. */
    virtual void updateContent();

    /** The same, when only the items from `firstChangedItem` on may have changed: the model is
        asked again for the components of those (and of new items) only, and the items before
        keep theirs as they are. */
    void updateContentFrom (int firstChangedItem);

    juce::Viewport* getViewport() const noexcept;
    juce::ScrollBar& getVerticalScrollBar() const noexcept;
    juce::ScrollBar& getHorizontalScrollBar() const noexcept;

    /** The component the model last gave for the item; null when it gave none or there is no such item. */
    juce::Component* getComponentForItem (int itemNumber) const noexcept;
    /** The item number shown by this holder, or -1. */
    int getItemNumberOfHolder (const juce::Component* holder) const noexcept;

    /** The item count as read by the last updateContent. */
    int getNumItems() const noexcept { return totalItems; }

    /** Selects an item (alone, with deselectOthersFirst or without multiple selection) and makes it the
        anchor; an item out of range with deselectOthersFirst clears the selection. */
    void selectItemInternal (int itemNumber, bool dontScroll, bool deselectOthersFirst);
    void deselectItem (int itemNumber);
    void deselectAllItems();
    /** With multiple selection, adds first .. last (limited to the items); in every case ends with
        `last`, limited the same way, selected as the anchor. */
    void selectRangeOfItems (int first, int last, bool dontScroll);
    void flipItemSelection (int itemNumber);
    /** The rules of a click: Ctrl (or alwaysFlipSelection) flips, Shift extends from the anchor, a
        right click keeps a selected item's selection. */
    void selectItemsBasedOnModifierKeys (int itemNumber, juce::ModifierKeys mods, bool isMouseUpEvent);

    bool isItemSelected (int itemNumber) const noexcept { return selected.contains (itemNumber); }
    const juce::SparseSet<int>& getSelectedItems() const noexcept { return selected; }
    /** The anchor of keyboard and range selection; -1 when nothing is selected. */
    int getLastItemSelected() const noexcept { return lastItemSelected; }

    /** The item a key moves to: direction 0 up and 1 down (nearest centre above or below), 2 left and
        3 right (the neighbour in the same row); -1 when there is none. */
    int findNeighbourItem (int itemNumber, int direction) const;

    /** Scrolls vertically until the item's holder is wholly visible; sideways overhang scrolls nothing. */
    void scrollToEnsureItemIsOnscreen (int itemNumber);

    /** The drag image of the items: their holders at 60 % opacity, at twice the display scale. */
    virtual juce::ScaledImage createSnapshotOfItems (const juce::SparseSet<int>& items, int& imageX, int& imageY);
    /** Starts dragging the items through the nearest drag-and-drop container above the view. */
    void startDragAndDrop (const juce::MouseEvent&, const juce::SparseSet<int>& items,
                           const juce::var& description, bool allowDraggingToOtherWindows);

    /** An optional component shown above the viewport, owned by the view. */
    void setHeaderComponent (std::unique_ptr<juce::Component> newHeader);

    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    bool keyStateChanged (bool isKeyDown) override;
    void resized() override;
    void colourChanged() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    GridViewModel* model = nullptr;
    std::unique_ptr<GridViewport> viewport;

public:
    std::unique_ptr<juce::Component> headerComponent; ///< set with setHeaderComponent

private:
    juce::SparseSet<int> selected;
    int totalItems = 0;

public:
    int outlineThickness = 0; ///< width of the outline around the view

private:
    int lastItemSelected = -1;

public:
    int hGap = 0;                      ///< space between neighbouring items of a row
    int vGap = 0;                      ///< space between rows
    bool multipleSelection = false;    ///< several items may be selected
    bool alwaysFlipSelection = false;  ///< with multiple selection, a click toggles as if Ctrl were held

private:
    bool hasDoneInitialUpdate = false;

public:
    bool selectOnMouseDown = true;     ///< false defers a click's selection to mouse up

private:
    std::weak_ptr<GridViewModel::Empty> modelToken;

    ItemComponent* getHolder (int itemNumber) const noexcept;
    void assignModel (GridViewModel*);
    void checkModelIsAlive() const;
    void selectionChanged();
    void layOut();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GridView)
};

/** The holder of one item: owns the model's component for it and gives it the list-item mouse rules. */
class GridView::ItemComponent : public juce::TooltipClient,
                                public ComponentWithListItemMouseBehaviours<GridView::ItemComponent>
{
public:
    explicit ItemComponent (GridView& owner);
    ~ItemComponent() override;

    /** Shows the item: asks the model for its component again. */
    void update (int newItemNumber, bool isSelected);

    juce::String getTooltip() override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void resized() override;
    /** A holder that the model moves near the view outside a layout (onto the view, as a sticky
        header is kept) joins the content at once. */
    void moved() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    class ItemAccessibilityHandler;

    GridView& owner;
    std::unique_ptr<juce::Component> customComponent;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ItemComponent)
};

/** The grid's scrolling area: holds one holder per item and lays them out. */
class GridView::GridViewport : public juce::Viewport,
                               public juce::Timer
{
public:
    explicit GridViewport (GridView& owner);
    ~GridViewport() override;

    /** Makes one holder per item and has each from `firstChanged` on (and each new one) ask the
        model for its component again. */
    void updateContents (int firstChanged = 0);
    /** Makes the holder a child of the content when it lies near the view and is not one yet. */
    void attachIfNear (ItemComponent& holder);
    /** Refreshes the holders from `firstChanged` on, flows them into rows (unless the model places
        them), sizes the content and makes the holders near the view its children. */
    void layoutItems (int firstChanged = 0);
    void scrollToEnsureItemIsOnscreen (int itemNumber);

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    void visibleAreaChanged (const juce::Rectangle<int>& newVisibleArea) override;
    void timerCallback() override;

    GridView& owner;
    std::vector<std::unique_ptr<ItemComponent>> items;

private:
    void flowItems();
    void sizeContent();
    /** Deletes the holders from `count` on, last first. */
    void dropHoldersFrom (size_t count);
    /** Makes the holders within `nearZone` of the view the content's children (in item order),
        and takes the others out of it. One pass over the holders. */
    void attachNearView();
    /** The area around the view: a view's height above and below it, a view's width to each side. */
    juce::Rectangle<int> nearZone() const;
    /** Where the last attachNearView looked: while the view stays inside it, every holder that
        reaches into the view is a child already. */
    juce::Rectangle<int> attachedZone;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GridViewport)
};
} // namespace Kest
