/*
 * Fills the content background, then a radial glow fading downward, into a cached image, in a
 * fixed 548-pixel square beside the sidebar.
 */
#include "views/Background.h"

#include "views/Palette.h"

GUI_Background::GUI_Background()
{
    setOpaque (true);
    setBufferedToImage (true);
    setBounds (168, 0, 548, 548);
}

void GUI_Background::paint (juce::Graphics& g)
{
    g.fillAll (Palette::background);

    const auto bounds = getLocalBounds().toFloat();
    g.setGradientFill (juce::ColourGradient (Palette::backgroundGlow, bounds.getX(), bounds.getY(), Palette::background,
                                             bounds.getX(), bounds.getBottom(), true));
    g.fillRect (bounds);
}
