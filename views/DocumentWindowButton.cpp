/*
 * Draws a title-bar button: a hover fill in its colour, then the white shape for its toggle state,
 * scaled into a centred square, both dimmed to 0.6 alpha while disabled or pressed.
 */
#include "views/DocumentWindowButton.h"

OS_DocumentWindowButton::OS_DocumentWindowButton (const juce::String& name, juce::Colour fill, const juce::Path& normal,
                                                  const juce::Path& toggled)
    : juce::Button (name), colour (fill), normalShape (normal), toggledShape (toggled)
{
    // Gives accessibility clients the same name.
    setTitle (name);
}

void OS_DocumentWindowButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const float alpha = isEnabled() && ! down ? 1.0f : 0.6f;

    if (highlighted)
    {
        g.setColour (colour.withMultipliedAlpha (alpha));
        g.fillAll();
    }

    const auto h = (float) getHeight();
    // For a 44 x 30 button, this is the 30 x 30 square at x 7, reduced by 9.9 on each side to 10.2
    // across.
    const auto square = juce::Rectangle<float> (((float) getWidth() - h) / 2.0f, 0.0f, h, h).reduced (0.33f * h);

    auto symbol = getToggleState() ? toggledShape : normalShape;
    if (symbol.isEmpty() || square.isEmpty())
        return;
    // Scaled keeping its proportions.
    symbol.applyTransform (symbol.getTransformToScaleToFit (square, true));
    g.setColour (juce::Colours::white.withAlpha (alpha));
    g.fillPath (symbol);
}
