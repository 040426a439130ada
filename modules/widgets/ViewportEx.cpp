/*
 * Turns off the wheel handling of sliders and combo boxes inside the viewed component while the
 * viewport is wheel-scrolled, then restores it. Each wheel step disables and records them and
 * restarts the timer; restoreWheelHandling, run by the timer or by a caller, re-enables what was
 * recorded.
 */
#include "modules/widgets/ViewportEx.h"

namespace Kest
{
namespace
{
template <typename Fn>
void forEachDescendant (juce::Component& parent, Fn&& fn)
{
    // Visits every descendant depth first, each before its own children.
    for (auto* child : parent.getChildren())
    {
        fn (*child);
        forEachDescendant (*child, fn);
    }
}
} // namespace

ViewportEx::ViewportEx (const juce::String& name)
    : juce::Viewport (name)
{
    restoreTimer.callback = [this] { restoreWheelHandling(); };
}

ViewportEx::~ViewportEx()
{
    restoreTimer.stopTimer();
}

void ViewportEx::switchOffWheelHandling()
{
    auto* content = getViewedComponent();
    if (content == nullptr)
        return;

    forEachDescendant (*content, [this] (juce::Component& c)
    {
        // Only sliders with the wheel on are recorded, so a slider switched off elsewhere is never
        // switched on here, and one already recorded is not added twice.
        if (auto* slider = dynamic_cast<juce::Slider*> (&c); slider != nullptr && slider->isScrollWheelEnabled())
        {
            slider->setScrollWheelEnabled (false);
            sliders.add (slider);
        }
        else if (auto* box = dynamic_cast<juce::ComboBox*> (&c); box != nullptr && ! comboBoxes.contains (box))
        {
            box->setScrollWheelEnabled (false);
            comboBoxes.add (box);
        }
    });
}

void ViewportEx::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    switchOffWheelHandling();
    // Restarted on every step, so restoring waits for 400 ms without wheel steps.
    restoreTimer.startTimer (restoreDelayMs);
    juce::Viewport::mouseWheelMove (e, wheel);
}

void ViewportEx::restoreWheelHandling()
{
    restoreTimer.stopTimer();
    for (auto& slider : sliders)
        if (slider != nullptr)
            slider->setScrollWheelEnabled (true);
    for (auto& box : comboBoxes)
        if (box != nullptr)
            box->setScrollWheelEnabled (true);
    sliders.clear();
    comboBoxes.clear();
}
} // namespace Kest
