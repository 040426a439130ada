#include "views/headers/QueueHeader.h"

#include "views/Palette.h"

GUI_QueueHeader::GUI_QueueHeader (ProductManager& pm, ProgressFormatter& pf) : productManager (pm), progressFormatter (pf)
{
    setTitle ("queue");
    setDescription ("queue");
    setSize (10, 40);
}

void GUI_QueueHeader::paint (juce::Graphics& g)
{
    g.setColour (Palette::text);
    g.setFont (40.0f);
    g.drawText ("Queue", getLocalBounds(), juce::Justification::centredLeft);
}
