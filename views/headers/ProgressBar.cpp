/*
 * Paints the bar as a pill: the rounded bounds become the clip, the track fills right of the
 * filled width and the green fills left of it.
 */
#include "views/headers/ProgressBar.h"

GUI_ProgressBar::~GUI_ProgressBar() = default;

void GUI_ProgressBar::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    // Progress is not clamped. At 0.25 on a 200-pixel bar, 50 pixels fill. Above 1 the track's
    // width falls to zero through jmax.
    const auto filled = (float) progress * w;

    juce::Graphics::ScopedSaveState state (g);
    juce::Path pill;
    pill.addRoundedRectangle (bounds, h / 2.0f);
    g.reduceClipRegion (pill);

    g.setColour (trackColour);
    g.fillRect (x + filled, y, juce::jmax (0.0f, w - filled), h);

    g.setColour (juce::Colour (fillColour));
    g.fillRoundedRectangle (x, y, juce::jmax (0.0f, filled), h, h / 2.0f);
}
