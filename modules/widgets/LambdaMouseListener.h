#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Kest
{
/** A mouse listener whose callbacks are std::function members; an empty one is ignored. It can
    listen to one component (with or without its nested children) and stops listening when it
    goes. Message thread only. */
class LambdaMouseListener : public juce::MouseListener
{
public:
    LambdaMouseListener() = default;

    /** Listens to the component (and, with `nested`, to every component inside it). */
    explicit LambdaMouseListener (juce::Component& component, bool nested = true);
    ~LambdaMouseListener() override;

    /** Listens to another component instead. */
    void attach (juce::Component& component, bool nested = true);
    void detach();

    std::function<void (const juce::MouseEvent&)> onMouseMove, onMouseEnter, onMouseExit, onMouseDown, onMouseDrag,
        onMouseUp, onMouseDoubleClick;
    std::function<void (const juce::MouseEvent&, const juce::MouseWheelDetails&)> onMouseWheelMove;

    void mouseMove (const juce::MouseEvent& e) override { call (onMouseMove, e); }
    void mouseEnter (const juce::MouseEvent& e) override { call (onMouseEnter, e); }
    void mouseExit (const juce::MouseEvent& e) override { call (onMouseExit, e); }
    void mouseDown (const juce::MouseEvent& e) override { call (onMouseDown, e); }
    void mouseDrag (const juce::MouseEvent& e) override { call (onMouseDrag, e); }
    void mouseUp (const juce::MouseEvent& e) override { call (onMouseUp, e); }
    void mouseDoubleClick (const juce::MouseEvent& e) override { call (onMouseDoubleClick, e); }
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override
    {
        if (onMouseWheelMove)
            onMouseWheelMove (e, wheel);
    }

private:
    static void call (const std::function<void (const juce::MouseEvent&)>& fn, const juce::MouseEvent& e)
    {
        if (fn)
            fn (e);
    }

    juce::Component::SafePointer<juce::Component> target;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LambdaMouseListener)
};
} // namespace Kest
