// The holder of one grid item and its accessibility.
#include "modules/widgets/GridView.h"

#include "modules/widgets/ListRowAccessibilityActions.h"

namespace Kest
{
// A holder's accessibility handler: list-item role with the list-row actions, and a cell interface
// that points back to the grid's table.
class GridView::ItemComponent::ItemAccessibilityHandler : public juce::AccessibilityHandler
{
public:
    explicit ItemAccessibilityHandler (ItemComponent& holderToWrap)
        : juce::AccessibilityHandler (holderToWrap, juce::AccessibilityRole::listItem,
                                      getListRowAccessibilityActions (holderToWrap),
                                      { std::make_unique<RowCellInterface> (*this) }),
          holder (holderToWrap)
    {
    }

    juce::String getTitle() const override
    {
        if (auto* model = holder.owner.getModel())
            return model->getTitleForItem (holder.itemNumber);
        return {};
    }

    juce::String getHelp() const override { return holder.getTooltip(); }

    juce::AccessibleState getCurrentState() const override
    {
        // A holder whose item number is no longer below the model's current count is reported as
        // ignored, so a stale holder does not appear as an item.
        if (auto* model = holder.owner.getModel())
            if (holder.itemNumber >= model->getNumItems())
                return juce::AccessibleState().withIgnored();

        // Every live holder is marked accessible while offscreen, since holders far from the view
        // are not children of the content.
        auto state = juce::AccessibilityHandler::getCurrentState().withAccessibleOffscreen();
        state = holder.owner.multipleSelection ? state.withMultiSelectable() : state.withSelectable();
        if (holder.itemSelected)
            state = state.withSelected();
        return state;
    }

    class RowCellInterface : public juce::AccessibilityCellInterface
    {
    public:
        explicit RowCellInterface (ItemAccessibilityHandler& h) : handler (h) {}

        int getDisclosureLevel() const override { return 0; }

        const juce::AccessibilityHandler* getTableHandler() const override
        {
            // Links the cell to the grid's handler, whose table interface maps this holder to its
            // row.
            return handler.holder.owner.getAccessibilityHandler();
        }

    private:
        ItemAccessibilityHandler& handler;
    };

private:
    ItemComponent& holder;
};

GridView::ItemComponent::ItemComponent (GridView& o) : owner (o) {}

GridView::ItemComponent::~ItemComponent() = default;

void GridView::ItemComponent::update (int newItemNumber, bool isSelected)
{
    // The holder repaints only when its item number or selection flag changes, but the model is
    // asked for the component on every call.
    if (itemNumber != newItemNumber || itemSelected != isSelected)
    {
        repaint();
        itemNumber = newItemNumber;
        itemSelected = isSelected;
    }

    auto* model = owner.getModel();
    if (model == nullptr)
        return;

    // The title and cursor are refreshed from the model before the component, each time update
    // runs.
    setTitle (model->getTitleForItem (itemNumber));
    setMouseCursor (model->getMouseCursorForItem (itemNumber));

    // From here the model owns the component it gets back; the holder owns what it returns.
    customComponent.reset (model->refreshComponentForItem (itemNumber, isSelected, customComponent.release()));

    // The holder takes the component's size and puts it at its own origin; as a focus container it
    // lets keyboard focus move into the component. When the model returns null, the holder keeps
    // its last size and holds no focus.
    if (customComponent != nullptr)
    {
        addAndMakeVisible (*customComponent);
        setSize (customComponent->getWidth(), customComponent->getHeight());
        customComponent->setTopLeftPosition (0, 0);
        setFocusContainerType (FocusContainerType::focusContainer);
    }
    else
    {
        setFocusContainerType (FocusContainerType::none);
    }
}

juce::String GridView::ItemComponent::getTooltip()
{
    if (auto* model = owner.getModel())
        return model->getTooltipForItem (itemNumber);
    return {};
}

void GridView::ItemComponent::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (isEnabled())
        if (auto* model = owner.getModel())
            model->itemDoubleClicked (itemNumber, e);
}

void GridView::ItemComponent::resized()
{
    // Keeps the component filling the holder when the holder is resized later, for example by a
    // model that places and sizes the holders itself.
    if (customComponent != nullptr)
        customComponent->setBounds (getLocalBounds());
}

void GridView::ItemComponent::moved()
{
    // Any move goes through attachIfNear, including moves made during the view's own layout; the
    // guard covers a holder that is moved while the view has no viewport.
    if (owner.viewport != nullptr)
        owner.viewport->attachIfNear (*this);
}

std::unique_ptr<juce::AccessibilityHandler> GridView::ItemComponent::createAccessibilityHandler()
{
    return std::make_unique<ItemAccessibilityHandler> (*this);
}
} // namespace Kest
