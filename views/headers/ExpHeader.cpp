#include "views/headers/ExpHeader.h"

#include "views/Palette.h"

GUI_ExpHeader::GUI_SearchBox::GUI_SearchBox()
{
    addAndMakeVisible (editor);
    editor.onTextChange = [this] { if (onTextChanged) onTextChanged (editor.getText()); };
}

GUI_ExpHeader::GUI_ViewButton::GUI_ViewButton()
{
    iconViewButton.setRadioGroupId (1, juce::dontSendNotification);
    listViewButton.setRadioGroupId (1, juce::dontSendNotification);
    iconViewButton.setClickingTogglesState (true);
    listViewButton.setClickingTogglesState (true);
    addAndMakeVisible (iconViewButton);
    addAndMakeVisible (listViewButton);
    iconViewButton.setToggleState (true, juce::dontSendNotification);
}

GUI_ExpHeader::GUI_ExpHeader (ProductManager& pm, ProgressFormatter& pf) : productManager (pm), progressFormatter (pf)
{
    setTitle ("expansions");
    setSize (10, 101);
    addAndMakeVisible (searchBox);
    addChildComponent (viewButton);
}

void GUI_ExpHeader::paint (juce::Graphics& g)
{
    g.setColour (Palette::text);
    g.setFont (40.0f);
    g.drawText ("Expansions", 0, 0, 471, 40, juce::Justification::centredLeft);
}

void GUI_ExpHeader::resized()
{
    searchBox.setBounds (0, 54, 472, 47);
    searchBox.editor.setBounds (searchBox.getLocalBounds());
    viewButton.setBounds (getWidth() - 95, 75, 75, 26);
}
