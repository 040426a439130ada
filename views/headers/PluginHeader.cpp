#include "views/headers/PluginHeader.h"

#include "views/Palette.h"

GUI_PluginHeader::GUI_PluginHeader (Controller& c, ProductManager& pm, Metadata& m) : controller (c), productManager (pm), metadata (m)
{
    setSize (10, 232);
}

void GUI_PluginHeader::update (juce::Array<int> newIds, bool)
{
    ids = std::move (newIds);
    repaint();
}

void GUI_PluginHeader::paint (juce::Graphics& g)
{
    g.setColour (Palette::headerBackground);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 7.0f);
    g.setColour (Palette::text);
    g.setFont (40.0f);
    g.drawText (productManager.getProduct (ids.isEmpty() ? 0 : ids.getFirst()).name, getLocalBounds().reduced (20), juce::Justification::topLeft);
}
