#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A button of the main window's own title bar (close, maximise, minimise): a flat 44 x 30
    area that fills with its colour while the mouse is over it, and a white symbol drawn from a
    shape made in a unit square. */
class OS_DocumentWindowButton : public juce::Button
{
public:
    OS_DocumentWindowButton (const juce::String& name, juce::Colour colour, const juce::Path& normalShape,
                             const juce::Path& toggledShape);

    /** The hover fill (alpha scaled down while pressed or disabled), then the symbol of the
        current toggle state fitted into a square 0.34 x the height across, centred. */
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    juce::Colour colour;
    juce::Path normalShape;
    juce::Path toggledShape;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OS_DocumentWindowButton)
};
