#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Kest
{
/** A translucent busy overlay with a spinning arc and a message, laid by a dialog over itself
    while it works. The owner sets `text` and `cornerSize`, shows the cover and runs its timer
    (60 Hz) while it shows; each tick repaints only the spinner. */
class Cover : public juce::Component,
              public juce::Timer
{
public:
    /** The arc of the cover: a Kest::Spinner arc 15 thick in the cover's `colour`, without track. */
    class Spinner : public juce::Component
    {
    public:
        explicit Spinner (Cover& owner);
        void paint (juce::Graphics& g) override;

    private:
        Cover& cover;
    };

    Cover();

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    float cornerSize = 3.0f;                                                    // bottom corners
    juce::Colour colour = juce::Colour (0xfffc8152).withMultipliedAlpha (0.7f); // spinner and text
    juce::Colour backgroundColour = juce::Colour (0xff202730).withMultipliedAlpha (0.5f);
    juce::String text;
    Spinner spinner { *this };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Cover)
};
} // namespace Kest
