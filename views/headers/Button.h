#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The headers' icon button: a rounded, translucent background (drawn twice while the mouse is
    over or down, so it darkens) and its icon scaled into at most 20 x 20, or its text when the
    icon is empty. The name given to the constructor is also its text. */
class GUI_Button : public juce::Button
{
public:
    explicit GUI_Button (const juce::String& name);
    ~GUI_Button() override;

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    juce::Colour backgroundColour;
    juce::Colour foregroundColour;
    juce::Path icon;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_Button)
};
