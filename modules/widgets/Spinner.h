#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Kest
{
/** A busy indicator: an arc that grows and shrinks while it turns, or, in an area at least twice
    as wide as high, a bar that fills from the left. The picture is a function of the clock (one
    cycle every 3.6 s), repainted at 60 Hz while the spinner shows on the screen: it stops when
    it or any component it lies in is hidden or leaves the desktop, and goes on when it shows
    again. */
class Spinner : public juce::Component,
                private juce::Timer
{
public:
    enum ColourIds
    {
        spinnerColourId = 0x3005400, // the moving arc or bar
        trackColourId = 0x3005401    // the full circle or line under it
    };

    /** The arc of the cycle at angle d (0..359 degrees): from a0 to a1, degrees clockwise from
        twelve o'clock, before the rotation by d x 1.125 degrees. */
    struct Arc
    {
        float a0 = 0.0f;
        float a1 = 0.0f;
    };
    static Arc getArc (int d);

    /** The cycle's angle now: (milliseconds / 10) modulo 360. */
    static int getCycleAngle();

    /** The arc (or bar) and its track in `area` at cycle angle d. */
    struct Shapes
    {
        juce::Path track;
        juce::Path moving;
        bool bar = false;
    };
    static Shapes getShapes (juce::Rectangle<float> area, int d);

    /** The arc alone over the ellipse of `area` at cycle angle d, rotated. */
    static juce::Path getArcPath (juce::Rectangle<float> area, int d);

    Spinner();
    ~Spinner() override;

    void visibilityChanged() override;
    void paint (juce::Graphics& g) override;
    void timerCallback() override;

    bool isAnimating() const { return isTimerRunning(); }

    float thickness = 10.0f;

private:
    /** Runs the timer exactly while the spinner shows. */
    void updateAnimation();
    /** Shown but for its window being minimised. */
    bool isInMinimisedWindow() const;

    /** Tells the spinner when it or a component it lies in is shown, hidden, or put on or taken
        off the desktop. */
    struct ShowingWatcher : public juce::ComponentMovementWatcher
    {
        explicit ShowingWatcher (Spinner& s) : juce::ComponentMovementWatcher (&s), spinner (s) {}
        void componentMovedOrResized (bool, bool) override {}
        void componentPeerChanged() override { spinner.updateAnimation(); }
        void componentVisibilityChanged() override { spinner.updateAnimation(); }
        Spinner& spinner;
    };
    ShowingWatcher showingWatcher { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Spinner)
};
} // namespace Kest
