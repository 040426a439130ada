#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Kest
{
/** A viewport whose wheel scrolling is not caught by the sliders and combo boxes that slide
    under the mouse: while the user scrolls it by wheel, their own wheel handling is off, and
    it is switched back on 400 ms after the last wheel step (combo boxes always end with it on).
    Message thread only. */
class ViewportEx : public juce::Viewport
{
public:
    explicit ViewportEx (const juce::String& name = {});
    ~ViewportEx() override;

    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

    /** Switches the wheel handling of every recorded slider and combo box that still exists
        back on and forgets them. */
    void restoreWheelHandling();

    int getNumSwitchedOff() const { return sliders.size() + comboBoxes.size(); }

    static constexpr int restoreDelayMs = 400;

private:
    /** A timer that runs a function. */
    struct TimedCallback : public juce::Timer
    {
        std::function<void()> callback;
        void timerCallback() override { callback(); }
    };

    void switchOffWheelHandling();

    juce::Array<juce::Component::SafePointer<juce::Slider>> sliders;
    juce::Array<juce::Component::SafePointer<juce::ComboBox>> comboBoxes;
    TimedCallback restoreTimer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ViewportEx)
};
} // namespace Kest
