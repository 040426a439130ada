/*
 * A focus ring driven by the desktop's focus changes and by listening to the focused component and
 * each of its ancestors. globalFocusChanged is the single path: it places the ring as a child of
 * the nearest host, decides whether it shows, and swaps the watched components when the target
 * changes. The component callbacks and enablementChanged replay it with the current target, so
 * moves, resizes and visibility changes keep the ring aligned. While the focus is in another
 * window, the ring hides and stays in its own window.
 */
#include "modules/widgets/FocusHighlighter.h"

#include "modules/widgets/Drawing.h"
#include "modules/widgets/style/LookAndFeel.h"

namespace Kest
{
FocusHighlighter::FocusHighlighter()
{
    // Clicks pass through the ring to the components under it.
    setInterceptsMouseClicks (false, false);
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

FocusHighlighter::~FocusHighlighter()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    // Detaches from every watched component that still lives, so none of them calls back into a
    // destroyed listener.
    stopWatching();
}

void FocusHighlighter::stopWatching()
{
    // Weak references skip components that are already deleted.
    for (auto& watched : watchedComponents)
        if (auto* component = watched.get())
            component->removeComponentListener (this);
    watchedComponents.clear();
}

void FocusHighlighter::place (juce::Component& focused)
{
    juce::Component* host = nullptr;
    // The walk starts at the parent; the first ancestor that is the root, a viewport or parentless
    // hosts the ring, so a viewport clips the ring as it clips its content.
    for (auto* p = focused.getParentComponent(); p != nullptr; p = p->getParentComponent())
        if (p == root || dynamic_cast<juce::Viewport*> (p) != nullptr || p->getParentComponent() == nullptr)
        {
            host = p;
            break;
        }

    // A top-level focused component has no ancestor to host the ring, so the ring leaves its
    // current parent.
    if (host == nullptr)
    {
        if (auto* parent = getParentComponent())
            parent->removeChildComponent (this);
        return;
    }

    // addChildComponent leaves the ring's visibility as it is; toFront (false) raises it above its
    // siblings without taking the focus.
    host->addChildComponent (this, -1);
    toFront (false);

    const auto& props = focused.getProperties();
    // Each side reaches "focus" plus 8 beyond the component, plus that side's extra; the defaults
    // give 11 on every side, and a focusLeft of 2 gives 13 on the left.
    const int f = (int) props.getWithDefault ("focus", 3) + 8;
    const int left = f + (int) props.getWithDefault ("focusLeft", 0);
    const int right = f + (int) props.getWithDefault ("focusRight", 0);
    const int top = f + (int) props.getWithDefault ("focusTop", 0);
    const int bottom = f + (int) props.getWithDefault ("focusBottom", 0);
    // The focused component's bounds are converted into the host's coordinates, since the ring is
    // the host's child.
    const auto area = host->getLocalArea (&focused, focused.getLocalBounds());
    setBounds (area.getX() - left, area.getY() - top, juce::jmax (0, area.getWidth() + left + right),
               juce::jmax (0, area.getHeight() + top + bottom));
}

bool FocusHighlighter::shouldShowFor (juce::Component& focused) const
{
    // No ring while a drag-and-drop from a container around the component is active.
    if (auto* container = juce::DragAndDropContainer::findParentDragContainerFor (&focused))
        if (container->isDragAndDropActive())
            return false;

    // The ring must share its top-level component with the focused one, so focus in another window
    // shows nothing here.
    return focused.isVisible() && focused.isEnabled() && ! focused.isOnDesktop()
           && focused.getTopLevelComponent() == getTopLevelComponent() && focused.getName() != "Options"
           && (bool) focused.getProperties().getWithDefault ("enableFocusHighlighter", true)
           && dynamic_cast<juce::TextEditor*> (&focused) == nullptr;
}

void FocusHighlighter::parentHierarchyChanged()
{
    // ownWindow is set anew each time the ring gets a parent.
    if (getParentComponent() != nullptr)
        ownWindow = getTopLevelComponent();
}

bool FocusHighlighter::isInOwnWindow (juce::Component& focused) const
{
    // Before the ring has had a parent, every window counts as its own.
    return ownWindow == nullptr || focused.getTopLevelComponent() == ownWindow.get();
}

void FocusHighlighter::globalFocusChanged (juce::Component* focused)
{
    if (! isEnabled())
        return;

    // Another window of the program (the log window) has the focus: the ring is not ours to draw
    // there, and it stays in its own window for when the focus comes back.
    if (focused != nullptr && ! isInOwnWindow (*focused))
    {
        setVisible (false);
        stopWatching();
        // With no target left, the next focus change back here counts as new and rebuilds the
        // watch list.
        focusTarget = nullptr;
        return;
    }

    if (focused != nullptr)
    {
        // Focus outside the root takes the ring out of its parent; setVisible below then acts on a
        // parentless ring.
        if (root == nullptr || focused == root || root->isParentOf (focused))
            place (*focused);
        else if (auto* parent = getParentComponent())
            parent->removeChildComponent (this);
    }

    // Decided on every call, including replays, since the focused component's own visibility or
    // enablement may be what changed.
    setVisible (focused != nullptr && shouldShowFor (*focused));

    // With the same target the watch list stays, instead of every listener being removed and
    // re-added on each move.
    if (focused == focusTarget.get())
        return;

    stopWatching();
    focusTarget = focused;
    // Moving any ancestor moves the focused component inside the host, so each one is watched.
    for (auto* c = focused; c != nullptr; c = c->getParentComponent())
    {
        c->addComponentListener (this);
        watchedComponents.add (c);
    }
}

void FocusHighlighter::componentMovedOrResized (juce::Component&, bool, bool)
{
    // A target deleted meanwhile reads as null, which hides the ring and ends at the same-target
    // check.
    globalFocusChanged (focusTarget.get());
}

void FocusHighlighter::componentVisibilityChanged (juce::Component&)
{
    globalFocusChanged (focusTarget.get());
}

void FocusHighlighter::componentEnablementChanged (juce::Component&)
{
    globalFocusChanged (focusTarget.get());
}

void FocusHighlighter::enablementChanged()
{
    // Re-enabling catches up with focus that moved while globalFocusChanged was returning early.
    if (isEnabled())
        globalFocusChanged (juce::Component::getCurrentlyFocusedComponent());
    repaint();
}

bool FocusHighlighter::isOuterRingColourSpecified() const
{
    // This component and its parents are searched, then the look and feel; with no outer ring
    // colour anywhere, nothing is drawn.
    for (auto* c = static_cast<const juce::Component*> (this); c != nullptr; c = c->getParentComponent())
        if (c->isColourSpecified (outerRingColourId))
            return true;
    return getLookAndFeel().isColourSpecified (outerRingColourId);
}

void FocusHighlighter::paint (juce::Graphics& g)
{
    if (dynamic_cast<LookAndFeel*> (&getLookAndFeel()) == nullptr || ! isEnabled() || ! isOuterRingColourSpecified())
        return;

    const float w = (float) getWidth(), h = (float) getHeight();
    auto inset = [w, h] (float by) { return juce::Rectangle<float> (by, by, juce::jmax (0.0f, w - 2 * by), juce::jmax (0.0f, h - 2 * by)); };
    const auto outer = findColour (outerRingColourId, true);
    const auto inner = findColour (innerRingColourId, true);
    const auto ring = findColour (ringColourId, true);

    auto* target = focusTarget.get();
    // A target whose type name contains "GUI_Dial" gets round rings instead of rounded rectangles.
    if (target != nullptr && juce::String (typeid (*target).name()).contains ("GUI_Dial"))
    {
        g.setColour (outer);
        g.drawEllipse (inset (6.0f), 4.0f);
        g.setColour (inner);
        g.drawEllipse (inset (11.0f), 2.0f);
        g.setColour (ring);
        g.drawEllipse (inset (9.0f), 2.0f);
        return;
    }

    // The bands abut: outer lies 4 to 8 pixels in, ring 8 to 10 and inner 10 to 12; with the
    // default margin of 11, inner straddles the component's edge.
    drawRoundedRectangle (g, inset (4.0f), 8.5f, outer, 4.0f, allCorners);
    drawRoundedRectangle (g, inset (10.0f), 3.0f, inner, 2.0f, allCorners);
    drawRoundedRectangle (g, inset (8.0f), 5.0f, ring, 2.0f, allCorners);
}
} // namespace Kest
