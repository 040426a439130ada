/*
 * Paints a header button: its background, then either its text in the header font or its icon
 * fitted into a centred square.
 */
#include "views/headers/Button.h"

#include "views/Palette.h"
#include "views/headers/HeaderFont.h"

GUI_Button::GUI_Button (const juce::String& name)
    : juce::Button (name),
      backgroundColour (Palette::buttonBackground),
      foregroundColour (Palette::buttonForeground)
{
}

GUI_Button::~GUI_Button() = default;

void GUI_Button::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto bounds = getLocalBounds().toFloat();

    g.setColour (backgroundColour);
    g.fillRoundedRectangle (bounds, 4.0f);
    if (highlighted || down)
        g.fillRoundedRectangle (bounds, 4.0f);

    g.setColour (foregroundColour);
    if (icon.isEmpty())
    {
        g.setFont (headerFont (*this, 500, 15.0f));
        g.drawText (getButtonText(), bounds, juce::Justification::centred, false);
        return;
    }

    // The icon square is 20 or the button's shorter side, whichever is smaller: a 47 x 47 button
    // gets 20, a 15 x 30 one gets 15.
    const auto size = juce::jmin (20.0f, bounds.getWidth(), bounds.getHeight());
    const auto square = juce::Rectangle<float> (size, size).withCentre (bounds.getCentre());
    // Proportions are kept, so a wide icon leaves space above and below it.
    g.fillPath (icon, icon.getTransformToScaleToFit (square, true));
}
