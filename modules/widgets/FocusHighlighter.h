#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Kest
{
/** Draws a ring around the component that has the keyboard focus. One per window: it follows
    every focus change of the application and moves itself into the component that hosts the
    focused one (the nearest viewport, the root, or the top-level component), and follows
    the focused component and its ancestors as they move, show, hide or change enablement.

    No ring for text editors, a component named "Options", one whose property
    "enableFocusHighlighter" is false, desktop windows, or while a drag is under way. The ring's
    margin is the focused component's property "focus" (3) plus "focusLeft", "focusRight",
    "focusTop" and "focusBottom" (0). Message thread only. */
class FocusHighlighter : public juce::Component,
                         public juce::FocusChangeListener,
                         public juce::ComponentListener
{
public:
    enum ColourIds
    {
        ringColourId = 0x2130000,      // the visible ring
        innerRingColourId = 0x2130001, // between the ring and the component
        outerRingColourId = 0x2130002  // around the ring
    };

    FocusHighlighter();
    ~FocusHighlighter() override;

    void enablementChanged() override;
    void parentHierarchyChanged() override;
    void paint (juce::Graphics& g) override;
    void globalFocusChanged (juce::Component* focused) override;
    void componentMovedOrResized (juce::Component&, bool moved, bool resized) override;
    void componentVisibilityChanged (juce::Component&) override;
    void componentEnablementChanged (juce::Component&) override;

    /** Limits the ring to this component and the components inside it; null (the default) lets
        every component of the application have one. */
    void setRoot (juce::Component* newRoot) { root = newRoot; }

    juce::Component* getFocusTarget() const { return focusTarget.get(); }
    int getNumWatchedComponents() const { return watchedComponents.size(); }

private:
    bool shouldShowFor (juce::Component& focused) const;
    bool isInOwnWindow (juce::Component& focused) const;
    void place (juce::Component& focused);
    void stopWatching();
    bool isOuterRingColourSpecified() const;

    juce::WeakReference<juce::Component> focusTarget;
    juce::Array<juce::WeakReference<juce::Component>> watchedComponents;
    juce::Component* root = nullptr;
    juce::WeakReference<juce::Component> ownWindow; ///< the window it was first placed in

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FocusHighlighter)
};
} // namespace Kest
