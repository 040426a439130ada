#include "modules/widgets/IOSToggle.h"

#include "modules/widgets/style/LookAndFeel.h"

#include <cmath>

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
    const float target = getToggleState() ? 1.0f : 0.0f;
    position = juce::jlimit (0.0f, 1.0f, position + (getToggleState() ? 0.2f : -0.2f));
    // Steps of 0.2 do not add up exactly in floats: a slide turned back on its way would stop
    // a hair short of its end and take one tick more.
    if (std::abs (position - target) < 1.0e-4f)
        position = target;
    if (position <= 0.0f || position >= 1.0f)
        stopTimer();
    repaint();
}
} // namespace Kest
