#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A thin, pill-shaped progress bar: the unfilled part in `trackColour`, the filled part in
    green. The owner sets `progress` (0..1, not clamped) and repaints the bar. */
class GUI_ProgressBar : public juce::Component
{
public:
    GUI_ProgressBar() = default;
    ~GUI_ProgressBar() override;

    void paint (juce::Graphics&) override;

    /** The green of the filled part. */
    static constexpr juce::uint32 fillColour = 0xff00e789;

    juce::Colour trackColour { 0x33242a3a };
    double progress = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_ProgressBar)
};
