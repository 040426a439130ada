#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The switch between icon view and list view: two icon buttons in one radio group on a dark
    rounded base; exactly one is on, the icon view at the start. Message thread only. */
class GUI_ViewButton : public juce::Component
{
public:
    /** One half of the switch: its icon, bright while on and faint while off. */
    class GUI_Button : public juce::Button
    {
    public:
        explicit GUI_Button (const juce::Path& icon);
        void paintButton (juce::Graphics&, bool highlighted, bool down) override;

        juce::Path icon;
    };

    GUI_ViewButton();
    ~GUI_ViewButton() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    GUI_Button iconViewButton;
    GUI_Button listViewButton;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_ViewButton)
};
