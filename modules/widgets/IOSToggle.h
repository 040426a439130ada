#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Kest
{
/** An on/off switch whose thumb slides between its two ends in five 60 Hz ticks; toggled while
    not on screen, it jumps. The look and feel draws it from `position` (drawToggleButton). Used
    like any juce::ToggleButton. */
class IOSToggle : public juce::ToggleButton,
                  private juce::Timer
{
public:
    enum ColourIds
    {
        trackOffColourId = 0x2000300,
        thumbOutlineOnColourId = 0x2000301,
        thumbOutlineOffColourId = 0x2000302
    };

    explicit IOSToggle (const juce::String& name);
    ~IOSToggle() override;

    void parentHierarchyChanged() override;
    void lookAndFeelChanged() override;
    void buttonStateChanged() override;

    /** One animation step: 0.2 towards the toggle state; the timer stops at either end. */
    void timerCallback() override;

    /** True while the thumb is sliding. */
    bool isMoving() const { return isTimerRunning(); }

    float position = 0.0f; // 0 off ... 1 on

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IOSToggle)
};
} // namespace Kest
