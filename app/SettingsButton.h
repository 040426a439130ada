#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The sidebar's settings button: a cog and its text, on a rounded highlight while selected
    (and a fainter one under the mouse). */
class GUI_SettingsButton : public juce::TextButton
{
public:
    explicit GUI_SettingsButton (const juce::String& text);
    ~GUI_SettingsButton() override;

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_SettingsButton)
};
