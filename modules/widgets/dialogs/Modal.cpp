#include "modules/widgets/dialogs/Modal.h"

#include "modules/widgets/ImageEffects.h"

namespace Kest
{
juce::Array<Modal*> Modal::openModals;

namespace
{
constexpr int rowButtonWidth = 166;
constexpr int rowButtonGap = 11;

/** Keyboard focus order inside a panel: its focusable components in the framework's usual order,
    wrapping round at either end. Without any, the panel keeps the focus itself. */
class PanelFocusTraverser : public juce::KeyboardFocusTraverser
{
public:
    explicit PanelFocusTraverser (juce::Component& panelToUse) : panel (panelToUse) {}

    juce::Component* getNextComponent (juce::Component* current) override { return step (current, true); }
    juce::Component* getPreviousComponent (juce::Component* current) override { return step (current, false); }

private:
    juce::Component* step (juce::Component* current, bool forwards)
    {
        const auto all = getAllComponents (&panel);
        if (all.empty())
            return &panel;

        const auto it = std::find (all.begin(), all.end(), current);
        if (it == all.end())
            return forwards ? all.front() : all.back();
        if (forwards)
            return std::next (it) != all.end() ? *std::next (it) : all.front();
        return it != all.begin() ? *std::prev (it) : all.back();
    }

    juce::Component& panel;
};
} // namespace

//==============================================================================
Modal::ModalWrapper::ModalWrapper (Modal& ownerToUse)
    : owner (ownerToUse)
{
    setOpaque (true);
}

void Modal::ModalWrapper::captureBackground (juce::Component& parent)
{
    if (overlayColour.isOpaque())
    {
        background = {};
        return;
    }

    // Panels shown directly on the parent and this cover stay out of the snapshot.
    juce::Array<juce::Component::SafePointer<juce::Component>> hidden;
    for (auto* child : parent.getChildren())
        if (dynamic_cast<Modal*> (child) != nullptr && child->isVisible())
        {
            hidden.add (child);
            child->setVisible (false);
        }
    setVisible (false);

    background = parent.createComponentSnapshot (parent.getLocalBounds(), true, 1.0f);

    setVisible (true);
    for (auto& panel : hidden)
        if (panel != nullptr)
            panel->setVisible (true);

    // A parent without area gives no snapshot: nothing to blur or tint.
    if (! background.isValid())
        return;

    applyStackBlur (background, blurRadius);
    if (! overlayColour.isTransparent())
    {
        juce::Graphics g (background);
        g.fillAll (overlayColour);
    }
}

void Modal::ModalWrapper::paint (juce::Graphics& g)
{
    if (overlayColour.isOpaque())
        g.fillAll (overlayColour);
    else if (background.isValid())
        g.drawImage (background, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);

    const auto panel = owner.getBounds();
    const int r = shadowRadius;
    const int w = panel.getWidth() + 4 * r, h = panel.getHeight() + 4 * r;
    if (w < 3 || h < 3)
        return;

    juce::Image shadow (juce::Image::SingleChannel, w, h, true);
    {
        juce::Graphics sg (shadow);
        sg.setColour (juce::Colours::white);
        sg.fillRoundedRectangle ((float) (2 * r + shadowOffset.x), (float) (2 * r + shadowOffset.y),
                                 (float) panel.getWidth(), (float) panel.getHeight(), cornerSize);
    }
    applyStackBlur (shadow, r);
    g.setColour (shadowColour);
    g.drawImageAt (shadow, panel.getX() - 2 * r, panel.getY() - 2 * r, true);
}

//==============================================================================
Modal::Modal()
{
    getProperties().set ("enableFocusHighlighter", false);
    setWantsKeyboardFocus (true);
    wrapper.addAndMakeVisible (this);
}

Modal::~Modal()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    wrapper.removeChildComponent (this);
    openModals.removeAllInstancesOf (this);
    if (auto* p = parent.getComponent())
        p->removeComponentListener (this);
}

void Modal::attachToParent (juce::Component& newParent)
{
    if (parent.getComponent() == &newParent)
        return;
    if (auto* old = parent.getComponent())
        old->removeComponentListener (this);
    parent = &newParent;
    newParent.addComponentListener (this);
}

void Modal::detachFromParent()
{
    if (auto* p = parent.getComponent())
    {
        p->removeComponentListener (this);
        p->removeChildComponent (&wrapper);
    }
    parent = nullptr;
    wrapper.background = {};
}

juce::WeakReference<juce::Component> Modal::currentFocus()
{
    return juce::Component::getCurrentlyFocusedComponent();
}

void Modal::restoreFocus (const juce::WeakReference<juce::Component>& component)
{
    if (auto* c = component.get(); c != nullptr && (c->isShowing() || c->isOnDesktop()))
        c->grabKeyboardFocus();
}

void Modal::centreInWrapper()
{
    setCentrePosition (wrapper.getLocalBounds().getCentre());
}

void Modal::show (juce::Component& newParent)
{
    if (openModals.isEmpty())
        focusBeforeShow = currentFocus();

    attachToParent (newParent);
    openModals.addIfNotAlreadyThere (this);

    wrapper.captureBackground (newParent);
    wrapper.setBounds (newParent.getLocalBounds());
    centreInWrapper();

    newParent.addChildComponent (wrapper);
    wrapper.toFront (false);
    wrapper.setVisible (true);
    setVisible (true);
    grabKeyboardFocus();
    lastFocusedInside = nullptr;
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

void Modal::dismiss()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    setVisible (false);
    openModals.removeAllInstancesOf (this);

    if (parent != nullptr)
    {
        if (openModals.isEmpty())
        {
            restoreFocus (focusBeforeShow);
        }
        else
        {
            // Another panel stays open: the focus stays with it, and whichever panel closes
            // last gives it back.
            auto* top = openModals.getLast();
            if (top->focusBeforeShow == nullptr)
                top->focusBeforeShow = focusBeforeShow;
            if (top->isShowing())
                top->grabInitialFocus();
        }
        focusBeforeShow = nullptr;
        detachFromParent();
    }
}

void Modal::grabInitialFocus()
{
    grabKeyboardFocus();
}

void Modal::globalFocusChanged (juce::Component* focused)
{
    if (focused == nullptr || ! isShowing() || openModals.getLast() != this)
        return;
    if (focused == this || isParentOf (focused))
    {
        lastFocusedInside = focused;
        return;
    }
    if (focused->getTopLevelComponent() != getTopLevelComponent())
        return;
    for (auto* other : openModals)
        if (other == focused || other->isParentOf (focused))
            return;

    if (auto* inside = lastFocusedInside.get(); inside != nullptr && isParentOf (inside) && inside->isShowing())
        inside->grabKeyboardFocus();
    else
        grabKeyboardFocus();
}

void Modal::setBackgroundEffect (juce::Colour overlay, int radius)
{
    wrapper.overlayColour = overlay;
    wrapper.blurRadius = radius;
}

void Modal::RowButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    if (auto* lf = dynamic_cast<Modal::LookAndFeelMethods*> (&getLookAndFeel()))
        lf->drawModalButton (g, *this, highlighted, down, icon);
}

void Modal::paint (juce::Graphics& g)
{
    if (auto* lf = dynamic_cast<LookAndFeelMethods*> (&getLookAndFeel()))
        lf->drawModalBackground (g, *this, wrapper.cornerSize);
}

bool Modal::keyPressed (const juce::KeyPress&)
{
    return true;
}

void Modal::resized()
{
    centreInWrapper();
    if (buttons.isEmpty())
        return;

    auto area = getLocalBounds();
    if (buttonMargin >= 0)
        area = { buttonMargin, buttonMargin, juce::jmax (0, getWidth() - 2 * buttonMargin),
                 juce::jmax (0, getHeight() - 2 * buttonMargin) };
    else
        area = insets.subtractedFrom (area);

    const int n = buttons.size();
    const int wanted = n * (rowButtonWidth + rowButtonGap) - rowButtonGap;
    const int rowWidth = juce::jmin (wanted, area.getWidth());
    const int left = area.getX() + (area.getWidth() > wanted ? (area.getWidth() - wanted) / 2 : 0);
    const int rowHeight = juce::jmin (buttons.getFirst()->getHeight(), area.getHeight());
    const juce::Rectangle<int> row (left, area.getBottom() - rowHeight, rowWidth, rowHeight);

    juce::Grid grid;
    using Track = juce::Grid::TrackInfo;
    grid.templateRows.add (Track (juce::Grid::Fr (1)));
    for (int i = 0; i < n; ++i)
        grid.templateColumns.add (Track (juce::Grid::Fr (1)));
    grid.columnGap = juce::Grid::Px (rowButtonGap);
    grid.rowGap = juce::Grid::Px (rowButtonGap);
    for (auto* button : buttons)
        grid.items.add (juce::GridItem (*button));
    grid.performLayout (row);

    for (int i = 0; i < n; ++i)
        buttons[i]->getProperties().set ("defaultButton", i == n - 1);
}

std::unique_ptr<juce::AccessibilityHandler> Modal::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::dialogWindow);
}

void Modal::componentMovedOrResized (juce::Component& component, bool, bool wasResized)
{
    auto* p = parent.getComponent();
    if (p != &component || ! wasResized)
        return;

    const auto focused = currentFocus();
    wrapper.setBounds (p->getLocalBounds());
    wrapper.captureBackground (*p);
    centreInWrapper();
    restoreFocus (focused);
}

std::unique_ptr<juce::ComponentTraverser> Modal::createKeyboardFocusTraverser()
{
    return std::make_unique<PanelFocusTraverser> (*this);
}

void Modal::componentBeingDeleted (juce::Component& component)
{
    if (parent.getComponent() != &component)
        return;

    // The parent goes: the panel closes without giving the focus to anything inside it.
    setVisible (false);
    openModals.removeAllInstancesOf (this);
    if (! openModals.isEmpty() && openModals.getLast()->focusBeforeShow == nullptr)
        openModals.getLast()->focusBeforeShow = focusBeforeShow;
    focusBeforeShow = nullptr;
    detachFromParent();
}
} // namespace Kest
