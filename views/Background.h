#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The soft teal glow behind the top-left corner of the content, beside the 168-pixel sidebar.
    It places itself at (168, 0, 548, 548) and is drawn once into a cached image. */
class GUI_Background : public juce::Component
{
public:
    GUI_Background();

    /** The content background, then a radial glow from the top-left corner that fades out at a
        radius of the component's height. */
    void paint (juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_Background)
};
