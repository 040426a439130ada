/*
 * A grid-like view that hands layout and item storage to an owned GridViewport. It keeps the model
 * pointer together with a weak token from the model, so use of a destroyed model trips an
 * assertion. updateContentFrom is the main path: it reads the item count, trims the selection to
 * it and lays items out from the first changed one; paint runs it once if nothing has yet. Colours
 * come from the ListBox colour ids, and the view's opacity follows the background colour.
 */
#include "modules/widgets/GridView.h"

namespace Kest
{
GridView::GridView (const juce::String& componentName, GridViewModel* m) : juce::Component (componentName)
{
    // The viewport must exist before colourChanged, which sets its opacity.
    viewport = std::make_unique<GridViewport> (*this);
    addAndMakeVisible (*viewport);

    setWantsKeyboardFocus (true);
    setFocusContainerType (FocusContainerType::focusContainer);
    colourChanged();

    assignModel (m);
}

GridView::~GridView()
{
    headerComponent.reset();
    viewport.reset();
    modelToken.reset();
}

void GridView::assignModel (GridViewModel* newModel)
{
    model = newModel;
    // Pointer and token change together: both are null, or the pointer comes with its model's
    // token.
    modelToken = newModel != nullptr ? newModel->token : nullptr;
}

void GridView::checkModelIsAlive() const
{
    // The model was destroyed while this view still pointed at it. Destroy the view before its model,
    // or detach the model first with setModel (nullptr).
    jassert ((model == nullptr) == modelToken.expired());
}

void GridView::setModel (GridViewModel* newModel)
{
    // Setting the same model again triggers no repaint or update.
    if (model == newModel)
        return;

    assignModel (newModel);
    repaint();
    updateContent();
}

juce::Viewport* GridView::getViewport() const noexcept
{
    return viewport.get();
}

juce::ScrollBar& GridView::getVerticalScrollBar() const noexcept
{
    return viewport->getVerticalScrollBar();
}

juce::ScrollBar& GridView::getHorizontalScrollBar() const noexcept
{
    return viewport->getHorizontalScrollBar();
}

GridView::ItemComponent* GridView::getHolder (int itemNumber) const noexcept
{
    auto& items = viewport->items;
    // Numbers out of range, negative ones included, give null.
    return juce::isPositiveAndBelow (itemNumber, (int) items.size()) ? items[(size_t) itemNumber].get() : nullptr;
}

juce::Component* GridView::getComponentForItem (int itemNumber) const noexcept
{
    if (auto* holder = getHolder (itemNumber))
        return holder->customComponent.get();
    return nullptr;
}

int GridView::getItemNumberOfHolder (const juce::Component* holder) const noexcept
{
    auto& items = viewport->items;
    // A linear search; -1 when holder is not one of the item holders.
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].get() == holder)
            return (int) i;
    return -1;
}

void GridView::setHeaderComponent (std::unique_ptr<juce::Component> newHeader)
{
    headerComponent = std::move (newHeader);
    if (headerComponent != nullptr)
        addAndMakeVisible (*headerComponent);
    // The header's height at this moment sets the viewport's top inset.
    resized();
    invalidateAccessibilityHandler();
}

void GridView::layOut()
{
    viewport->layoutItems();
}

void GridView::updateContent()
{
    updateContentFrom (0);
}

void GridView::updateContentFrom (int firstChangedItem)
{
    checkModelIsAlive();
    hasDoneInitialUpdate = true;
    // A negative count from the model counts as zero.
    totalItems = model != nullptr ? juce::jmax (0, model->getNumItems()) : 0;

    // A SparseSet is sorted, so its last item tells whether any selection lies past the end; e.g.
    // with 8 and 9 selected and 8 items left, both go, and lastItemSelected becomes the first
    // remaining selection or -1.
    const bool selectionShrank = ! selected.isEmpty() && selected[selected.size() - 1] >= totalItems;
    if (selectionShrank)
    {
        selected.removeRange ({ totalItems, std::numeric_limits<int>::max() });
        lastItemSelected = selected.isEmpty() ? -1 : selected[0];
    }

    // Items are laid out first, then the base Viewport::resized refreshes the visible area and
    // scroll bars for the new content size.
    viewport->layoutItems (juce::jmax (0, firstChangedItem));
    viewport->juce::Viewport::resized();

    // The model and accessibility hear of the trimmed selection only after the layout matches the
    // new count.
    if (selectionShrank)
    {
        if (model != nullptr)
            model->selectedItemsChanged (lastItemSelected);
        if (auto* handler = getAccessibilityHandler())
            handler->notifyAccessibilityEvent (juce::AccessibilityEvent::rowSelectionChanged);
    }
}

void GridView::mouseUp (const juce::MouseEvent& e)
{
    checkModelIsAlive();
    // Only a click, not the end of a drag, reaches the model.
    if (e.mouseWasClicked() && model != nullptr)
        model->backgroundClicked (e);
}

void GridView::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    bool used = false;

    // Each axis goes to its scroll bar only when that bar shows; an event that neither bar takes
    // goes to the base class, which passes it up to the parent.
    if (wheel.deltaX != 0.0f && getHorizontalScrollBar().isVisible())
    {
        used = true;
        getHorizontalScrollBar().mouseWheelMove (e, wheel);
    }

    if (wheel.deltaY != 0.0f && getVerticalScrollBar().isVisible())
    {
        used = true;
        getVerticalScrollBar().mouseWheelMove (e, wheel);
    }

    if (! used)
        juce::Component::mouseWheelMove (e, wheel);
}

void GridView::visibilityChanged()
{
    layOut();
}

void GridView::parentHierarchyChanged()
{
    colourChanged();
}

void GridView::paint (juce::Graphics& g)
{
    // A view that has not been updated yet pulls its content on its first paint.
    if (! hasDoneInitialUpdate)
        updateContent();

    g.fillAll (findColour (juce::ListBox::backgroundColourId));
}

void GridView::paintOverChildren (juce::Graphics& g)
{
    if (outlineThickness > 0)
    {
        g.setColour (findColour (juce::ListBox::outlineColourId));
        g.drawRect (getLocalBounds(), outlineThickness);
    }
}

void GridView::resized()
{
    const int headerHeight = headerComponent != nullptr ? headerComponent->getHeight() : 0;
    // The viewport sits inside the outline on every side, with the header's height added above it.
    viewport->setBoundsInset (juce::BorderSize<int> (outlineThickness + headerHeight, outlineThickness,
                                                     outlineThickness, outlineThickness));
    viewport->setSingleStepSizes (20, 20);
    layOut();
}

void GridView::colourChanged()
{
    // Opaque only for a fully opaque background, so a translucent one lets the parent paint behind
    // it.
    setOpaque (findColour (juce::ListBox::backgroundColourId).isOpaque());
    viewport->setOpaque (isOpaque());
    repaint();
}
} // namespace Kest
