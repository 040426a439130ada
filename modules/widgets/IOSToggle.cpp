#include "modules/widgets/IOSToggle.h"

#include "modules/widgets/style/LookAndFeel.h"

namespace Kest
{
IOSToggle::IOSToggle (const juce::String& name)
    : juce::ToggleButton (name)
{
}

IOSToggle::~IOSToggle()
{
    stopTimer();
}

void IOSToggle::parentHierarchyChanged()
{
    juce::Button::parentHierarchyChanged();
    followKeyboardNavigation (*this);
}

void IOSToggle::lookAndFeelChanged()
{
    juce::ToggleButton::lookAndFeelChanged();
    followKeyboardNavigation (*this);
}

void IOSToggle::buttonStateChanged()
{
    juce::ToggleButton::buttonStateChanged();
    const float target = getToggleState() ? 1.0f : 0.0f;
    if (position == target)
        return;

    if (isShowing())
    {
        startTimerHz (60);
    }
    else
    {
        position = target;
        repaint();
    }
}

void IOSToggle::timerCallback()
{
    position = juce::jlimit (0.0f, 1.0f, position + (getToggleState() ? 0.2f : -0.2f));
    if (position <= 0.0f || position >= 1.0f)
        stopTimer();
    repaint();
}
} // namespace Kest
