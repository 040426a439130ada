#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Kest
{
/** A button that draws an icon (or a unit path) over an optional rounded background, in
    separate colours for normal, mouse-over, toggled and toggled with mouse-over, greyed when
    disabled. Its click callback receives the click's modifier keys. Settings are public
    members read on every paint. */
class PathButton : public juce::Button
{
public:
    enum ColourIds
    {
        iconColourId = 0x3000300,
        iconOverColourId = 0x3000301,
        backgroundColourId = 0x3000302,
        backgroundOverColourId = 0x3000303,
        iconOnColourId = 0x3000304,
        iconOnOverColourId = 0x3000305,
        backgroundOnColourId = 0x3000306,
        backgroundOnOverColourId = 0x3000307
    };

    /** margin: around the icon, as a proportion of the height; squareIconArea: icon and
        background take a height x height square at the left instead of the whole width. */
    PathButton (const juce::String& iconName, float marginProportion, bool squareIconArea);

    void parentHierarchyChanged() override;
    void lookAndFeelChanged() override;
    void enablementChanged() override;
    void clicked (const juce::ModifierKeys& modifiers) override;
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    /** The area the icon is fitted into: (m, m, aw - 2m, h - 2m) with m = margin x height and
        aw the icon area's width. */
    juce::Rectangle<float> getIconArea() const;

    std::function<void (const juce::ModifierKeys&)> onClickWithModifiers;
    juce::String iconName;
    juce::String iconNameOn;           // drawn while toggled on; empty uses iconName
    float margin = 0.0f;
    float cornerRatio = 1.0f;          // negative: pixels; else a fraction of half the height
    juce::Path path;                   // in unit coordinates, drawn when both names are empty
    bool squareIconArea = false;
    bool strokeIcon = false;
    float strokeThickness = 1.0f;
    float disabledBrightness = 0.375f;
    float disabledSaturation = 0.0f;
    int iconPlacement = 0;             // juce::RectanglePlacement flags

private:
    juce::Colour stateColour (int colourId) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PathButton)
};
} // namespace Kest
