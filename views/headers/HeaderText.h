#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The large section title of the headers: the label's text in the palette's text colour, weight
    500 at height 40, centred left, with an ellipsis when it does not fit. The label's own
    colours, font and border are not used. */
class GUI_HeaderText : public juce::Label
{
public:
    using juce::Label::Label;

    void paint (juce::Graphics&) override;
};
