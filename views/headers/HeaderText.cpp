/*
 * Paints the title text directly, bypassing the label's own colours, font and border.
 */
#include "views/headers/HeaderText.h"

#include "views/Palette.h"
#include "views/headers/HeaderFont.h"

void GUI_HeaderText::paint (juce::Graphics& g)
{
    g.setColour (Palette::text);
    g.setFont (headerFont (*this, 500, 40.0f));
    g.drawText (getText(), getLocalBounds(), juce::Justification::centredLeft, true);
}
