#pragma once

#include "views/headers/ProgressBar.h"

#include <juce_gui_basics/juce_gui_basics.h>

class ProgressFormatter;

/** The sidebar's queue button: its icon and text, the batch's downloaded size and percentage, a
    thin bar of the batch progress and a badge with the number of queued products, whose digits
    look cut out of it. It refreshes whenever the progress formatter tells its views to. */
class GUI_QueueButton : public juce::TextButton
{
public:
    GUI_QueueButton (ProgressFormatter& progressFormatter, const juce::String& text);
    ~GUI_QueueButton() override;

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    /** Where the count badge of a button `buttonWidth` wide goes for a count text `textWidth`
        wide, and whether it is drawn as a rounded rectangle (else as an ellipse). */
    struct Badge
    {
        juce::Rectangle<float> bounds;
        bool rounded = false;
    };
    static Badge badgeFor (float textWidth, int buttonWidth);

    ProgressFormatter& progressFormatter;
    GUI_ProgressBar progressBar;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_QueueButton)
};
