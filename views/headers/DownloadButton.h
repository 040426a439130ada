#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

/** The plug-in header's install / update button: a rounded background, its text on the left, its
    icon on the right and, while 0 < `progress` < 1, a green fill of the done part with the text
    in green. It is toggleable so that accessibility reports it as a toggle; its state stays off. */
class GUI_DownloadButton : public juce::TextButton
{
public:
    explicit GUI_DownloadButton (const juce::String& text);
    ~GUI_DownloadButton() override;

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    /** The green of the fill and of the text while a fill shows. */
    static constexpr juce::uint32 progressColour = 0xff01e789;

    /** A colour darkened as a disabled button draws it: brightness x 0.375, alpha kept. */
    static juce::Colour disabled (juce::Colour colour);

    juce::Path icon;
    double progress = 0;
    std::optional<juce::Colour> iconColour;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_DownloadButton)
};
