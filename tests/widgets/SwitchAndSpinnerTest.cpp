/*
 * Tests a sliding switch and a loading spinner. A switch on screen moves `position` between 0 and
 * 1 by 0.2 per timer tick and reverses from wherever it is, while a switch on no screen jumps. The
 * spinner's static `getArc`, `getArcPath` and `getShapes` turn a degree of its cycle into arc
 * angles or a bar, and it animates only while it really shows on a desktop. Most cases call
 * `timerCallback` directly so that each step can be checked; one leaves the slide to the real
 * timer.
 */
#include "tests/widgets/WidgetTestSupport.h"

#include "modules/widgets/IOSToggle.h"
#include "modules/widgets/Spinner.h"

using namespace Kest::Test;

namespace
{
/** A switch showing on screen, so that it slides. */
class IOSToggleOnScreen : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.addAndMakeVisible (toggle);
        // Being on screen is what makes the switch slide rather than jump.
        toggle.setBounds (10, 10, 80, 20);
        window.show();
    }

    TestWindow window;
    Kest::IOSToggle toggle { "switch" };
};
} // namespace

TEST_F (IOSToggleOnScreen, SlidesInFiveTicksAndReverses)
{
    toggle.setToggleState (true, juce::dontSendNotification);
    EXPECT_TRUE (toggle.isMoving());
    // Each tick moves 0.2 toward the target, so five ticks take 0 to 1.
    for (float expected : { 0.2f, 0.4f, 0.6f, 0.8f, 1.0f })
    {
        toggle.timerCallback();
        EXPECT_NEAR (toggle.position, expected, 1e-5);
    }
    EXPECT_FALSE (toggle.isMoving()) << "stops at the end";
    EXPECT_EQ (toggle.position, 1.0f);

    toggle.setToggleState (false, juce::dontSendNotification);
    // Two ticks off take 1.0 to 0.6, and one tick back on takes 0.6 to 0.8.
    toggle.timerCallback();
    toggle.timerCallback();
    toggle.setToggleState (true, juce::dontSendNotification);
    toggle.timerCallback();
    EXPECT_NEAR (toggle.position, 0.8f, 1e-5) << "reversed from where it was";
    EXPECT_TRUE (toggle.isMoving());

    toggle.setToggleState (false, juce::dontSendNotification);
    EXPECT_TRUE (pumpUntil ([&] { return ! toggle.isMoving(); }, 10000)) << "runs by itself on its timer";
    EXPECT_EQ (toggle.position, 0.0f);
}

// Turned back after three steps on, it is off again after three steps off, no more.
TEST_F (IOSToggleOnScreen, AReversedSlideEndsExactlyAtItsStart)
{
    toggle.setToggleState (true, juce::dontSendNotification);
    for (int i = 0; i < 3; ++i)
        toggle.timerCallback();
    toggle.setToggleState (false, juce::dontSendNotification);
    for (int i = 0; i < 3; ++i)
        toggle.timerCallback();
    // Compared exactly: 0.6 taken down by three 0.2 steps must land on 0 and stop, with no
    // remainder left for a fourth tick.
    EXPECT_EQ (toggle.position, 0.0f);
    EXPECT_FALSE (toggle.isMoving());
}

TEST (IOSToggle, JumpsWhileNotOnScreen)
{
    // With no window there is nothing on screen, so even a notifying change sets `position` at
    // once.
    Kest::IOSToggle toggle ("switch");
    toggle.setToggleState (true, juce::sendNotification);
    EXPECT_EQ (toggle.position, 1.0f);
    EXPECT_FALSE (toggle.isMoving());
}

TEST (Spinner, ArcSweepFollowsTheCycle)
{
    struct Case { int d; float a0, sweep; };
    // Up to 180 the start angle equals D. The sweep stays 22.5 to 90, then grows to 337.5 at 180
    // and shrinks again, while the start runs ahead of D: 427.5 at 270, 672.25 at 359.
    const Case cases[] = {
        { 0, 0.0f, 22.5f }, { 45, 45.0f, 22.5f }, { 90, 90.0f, 22.5f }, { 135, 135.0f, 180.0f },
        { 180, 180.0f, 337.5f }, { 270, 427.5f, 180.0f }, { 359, 672.25f, 24.25f },
    };
    for (const auto& c : cases)
    {
        const auto arc = Kest::Spinner::getArc (c.d);
        EXPECT_FLOAT_EQ (arc.a0, c.a0) << c.d;
        EXPECT_FLOAT_EQ (arc.a1 - arc.a0, c.sweep) << c.d;
    }

    // The point at distance 0 is the arc's start; (50, 0) in a 100-square is the top centre, and x
    // = 50 + r sin, y = 50 - r cos measure angles clockwise from there.
    const auto start = Kest::Spinner::getArcPath ({ 0, 0, 100, 100 }, 0).getPointAlongPath (0.0f);
    EXPECT_NEAR (start.x, 50.0f, 0.01f) << "angles start at twelve o'clock";
    EXPECT_NEAR (start.y, 0.0f, 0.01f);
    const auto turned = Kest::Spinner::getArcPath ({ 0, 0, 100, 100 }, 80).getPointAlongPath (0.0f);
    // For D = 80: 80 + 80 x 1.125 = 170 degrees.
    const float angle = juce::degreesToRadians (80.0f + 80.0f * 1.125f);
    EXPECT_NEAR (turned.x, 50.0f + 50.0f * std::sin (angle), 0.05f) << "then turned by 1.125 x D";
    EXPECT_NEAR (turned.y, 50.0f - 50.0f * std::cos (angle), 0.05f);
}

TEST (Spinner, WideOrFlatAreasDrawABar)
{
    struct Case { const char* name; int w, h; bool bar; };
    const Case cases[] = {
        { "100 x 40", 100, 40, true }, { "60 x 60", 60, 60, false }, { "no taller than the stroke", 50, 10, true },
        { "empty", 0, 0, true }, { "tall", 40, 100, false },
    };
    for (const auto& c : cases)
    {
        Kest::Spinner spinner;
        spinner.setSize (c.w, c.h);
        const auto area = spinner.getLocalBounds().toFloat().reduced (5.0f);
        // The area is the bounds less 5 on each side, clamped at zero. 100 x 40 gives 90 x 30,
        // wider than high, so a bar; 50 x 10 gives a height of 0, also a bar; 60 x 60 and 40 x 100
        // give arcs.
        const auto shapes = Kest::Spinner::getShapes ({ area.getX(), area.getY(), juce::jmax (0.0f, (float) c.w - 10), juce::jmax (0.0f, (float) c.h - 10) }, 90);
        EXPECT_EQ (shapes.bar, c.bar) << c.name;
        render (spinner); // paints whatever the size
    }

    const auto bar = Kest::Spinner::getShapes ({ 5, 5, 90, 30 }, 180);
    // 180 of 360 degrees fills 45 of the 90 px track. Both lie at y 20, the middle of the 5-to-35
    // area, and have zero height.
    EXPECT_EQ (bar.moving.getBounds(), juce::Rectangle<float> (5, 20, 45, 0)) << "half way through the cycle, half full";
    EXPECT_EQ (bar.track.getBounds(), juce::Rectangle<float> (5, 20, 90, 0));
}

TEST (Spinner, AnimatesOnlyWhileItShowsInItsOwnColours)
{
    Kest::Spinner spinner;
    EXPECT_EQ (spinner.findColour (Kest::Spinner::spinnerColourId).getARGB(), 0xffff8040u);
    EXPECT_EQ (spinner.findColour (Kest::Spinner::trackColourId).getARGB(), 0xdd000000u);
    // Visible by default, but with no window it is on no screen, so it must not animate.
    EXPECT_FALSE (spinner.isAnimating()) << "visible, but on no screen";

    // The spinner inside a panel (as the loading screen holds it) inside a window.
    TestWindow window;
    juce::Component panel;
    panel.setBounds (0, 0, 300, 200);
    spinner.setBounds (10, 10, 50, 50);
    panel.addAndMakeVisible (spinner);
    window.addAndMakeVisible (panel);
    EXPECT_FALSE (spinner.isAnimating()) << "the window is not on the screen yet";
    window.show();
    EXPECT_TRUE (spinner.isAnimating());

    struct Case
    {
        const char* name;
        juce::Component* hidden;
    };
    // Hiding the spinner, any component it sits in, or the window stops the animation, and showing
    // it again restarts it.
    for (const auto& c : { Case { "the spinner", &spinner }, Case { "its panel", &panel }, Case { "the window", &window } })
    {
        c.hidden->setVisible (false);
        EXPECT_FALSE (spinner.isAnimating()) << c.name << " hidden";
        c.hidden->setVisible (true);
        EXPECT_TRUE (spinner.isAnimating()) << c.name << " shown again";
    }

    panel.removeChildComponent (&spinner);
    EXPECT_FALSE (spinner.isAnimating()) << "taken out of the window";
    panel.addAndMakeVisible (spinner);
    EXPECT_TRUE (spinner.isAnimating()) << "put back";
    // Leaving the desktop tells no component: the next tick finds it.
    window.removeFromDesktop();
    EXPECT_TRUE (pumpUntil ([&] { return ! spinner.isAnimating(); }, 20000)) << "the window left the screen";
}
