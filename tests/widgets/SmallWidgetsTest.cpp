/*
 * Tests four small widgets. A path button fits its icon into a margin-inset area, paints its
 * colours by state and reports the modifiers of a click. A cover places a spinner and paints
 * translucently. A drop shadow follows its target's bounds, visibility and stacking order and is
 * deleted with it. A viewport turns off the wheel on sliders and combo boxes while it scrolls and
 * turns it back on later. Each case builds its component on its own or in a `TestWindow`, then
 * checks its geometry or the pixels it renders.
 */
#include "tests/widgets/WidgetTestSupport.h"

#include "modules/widgets/Cover.h"
#include "modules/widgets/DesktopDropshadow.h"
#include "modules/widgets/PathButton.h"
#include "modules/widgets/ViewportEx.h"

using namespace Kest::Test;

TEST (PathButton, FitsItsIconIntoTheIconArea)
{
    struct Case
    {
        const char* name;
        int width, height;
        float margin;
        bool square;
        juce::Rectangle<float> area;
    };
    // The margin is a fraction of the height applied on both axes: 0.1 x 20 = 2, so a 100 x 20
    // button has a 96 x 16 area, or a 16 x 16 area when square. A 0.6 margin on 10 px insets 6
    // from each side, and the remaining size is clamped to 0.
    const Case cases[] = {
        { "square area", 100, 20, 0.1f, true, { 2, 2, 16, 16 } },
        { "whole width", 100, 20, 0.1f, false, { 2, 2, 96, 16 } },
        { "no margin", 30, 30, 0.0f, true, { 0, 0, 30, 30 } },
        { "margin past half", 10, 10, 0.6f, false, { 6, 6, 0, 0 } },
    };
    for (const auto& c : cases)
    {
        Kest::PathButton button ("cog.svg", c.margin, c.square);
        button.setSize (c.width, c.height);
        EXPECT_EQ (button.getIconArea(), c.area) << c.name;
    }
}

TEST (PathButton, PaintsStateColoursAndGreysWhenDisabled)
{
    ScopedToolkitLookAndFeel lf;
    juce::Component parent;
    Kest::PathButton button ({}, 0.0f, false);
    // A unit rectangle scaled into the icon area covers the whole button, so the centre pixel
    // shows the icon colour.
    button.path.addRectangle (0.0f, 0.0f, 1.0f, 1.0f); // the unit path fills the button
    parent.addAndMakeVisible (button);
    button.setBounds (0, 0, 40, 20);

    EXPECT_TRUE (near (render (button).getPixelAt (20, 10), juce::Colour (0x80f5f5f5)));
    button.setColour (Kest::PathButton::iconOnColourId, juce::Colour (0xff00c000));
    button.setToggleState (true, juce::dontSendNotification);
    EXPECT_TRUE (near (render (button).getPixelAt (20, 10), juce::Colour (0xff00c000)));

    // The colour is set only on the parent, so the button must look its colours up through the
    // parent to pick it up.
    parent.setColour (Kest::PathButton::backgroundOnColourId, juce::Colour (0xffff0000)); // inherited from the parent
    button.path.clear();
    auto image = render (button);
    EXPECT_TRUE (near (image.getPixelAt (20, 10), juce::Colour (0xffff0000)));
    // With a corner ratio of 1 the ends are half-circles, so the corner pixel stays transparent.
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0) << "fully rounded ends (corner ratio 1)";

    button.setEnabled (false);
    image = render (button);
    // Disabled, the button draws the background with saturation 0 and brightness times 0.375, at
    // half the component alpha.
    const auto grey = juce::Colour (0xffff0000).withSaturation (0.0f).withMultipliedBrightness (0.375f);
    EXPECT_TRUE (near (image.getPixelAt (20, 10).withAlpha (1.0f), grey)) << std::hex << argbAt (image, 20, 10);
    EXPECT_NEAR (image.getPixelAt (20, 10).getAlpha(), 128, 2) << "drawn at the component's alpha";
    EXPECT_NEAR (button.getAlpha(), 0.5f, 1.0 / 255) << "disabled alpha of the look and feel";
    button.setEnabled (true);
    EXPECT_FLOAT_EQ (button.getAlpha(), 1.0f);

    button.setToggleState (false, juce::dontSendNotification);
    // Off, with an empty path, nothing is drawn.
    EXPECT_EQ (inkCount (render (button)), 0) << "transparent defaults draw no background and the empty path nothing";
}

TEST (PathButton, ClickReportsTheModifiers)
{
    ScopedToolkitLookAndFeel lf;
    TestWindow window;
    Kest::PathButton button ("cog.svg", 0.1f, true);
    window.addAndMakeVisible (button);
    button.setBounds (10, 10, 24, 24);
    window.show();

    juce::ModifierKeys received;
    int clicks = 0, plainClicks = 0;
    button.onClickWithModifiers = [&] (const juce::ModifierKeys& mods) { received = mods; ++clicks; };
    button.onClick = [&] { ++plainClicks; };
    // Both callbacks are checked after one shift-click: the modifier-aware one and the framework's
    // plain one.
    Mouse::click (button, Mouse::centre (button), juce::ModifierKeys::shiftModifier);

    EXPECT_EQ (clicks, 1);
    EXPECT_EQ (plainClicks, 1) << "the framework's onClick fires as well";
    EXPECT_TRUE (received.isShiftDown());
    EXPECT_FALSE (button.getWantsKeyboardFocus());
}

TEST (Cover, PlacesItsSpinnerInTheUpperMiddle)
{
    struct Case { int w, h; juce::Rectangle<int> spinner; };
    // In the first two cases the spinner is centred across the width, (480 - 240) / 2 = 120 and
    // (400 - 60) / 2 = 170, with its top at 80. At 200 x 100 its size falls to zero.
    const Case cases[] = {
        { 480, 480, { 120, 80, 240, 240 } },
        { 400, 300, { 170, 80, 60, 60 } },
        { 200, 100, { 120, 80, 0, 0 } },
    };
    for (const auto& c : cases)
    {
        Kest::Cover cover;
        cover.setSize (c.w, c.h);
        EXPECT_EQ (cover.spinner.getBounds(), c.spinner) << c.w << " x " << c.h;
    }
}

TEST (Cover, PaintsTranslucentlyWithSquareTopCorners)
{
    ScopedToolkitLookAndFeel lf;
    Kest::Cover cover;
    cover.cornerSize = 12.0f;
    cover.text = "Logging you in.";
    cover.setSize (400, 300);
    EXPECT_EQ (cover.colour.getARGB(), 0xb2fc8152u);
    EXPECT_EQ (cover.backgroundColour.getARGB(), 0x80202730u);
    EXPECT_FALSE (cover.isTimerRunning()) << "the owner starts it";

    const auto image = render (cover);
    // The top-left pixel is pure background, while the bottom-left is transparent: only the bottom
    // corners are rounded by `cornerSize`.
    EXPECT_TRUE (near (image.getPixelAt (0, 0), cover.backgroundColour)) << "square top corners";
    EXPECT_EQ (image.getPixelAt (0, 299).getAlpha(), 0) << "rounded bottom corners";
    // The strip from y 200 to 300 is the bottom third, where the text is expected.
    EXPECT_GT (inkCount (image.getClippedImage ({ 80, 200, 240, 100 }), 0x81), 0) << "the text near the bottom";
}

TEST (DesktopDropshadow, FollowsItsTargetAndGoesWithIt)
{
    ScopedToolkitLookAndFeel lf;
    juce::Component parent;
    parent.setSize (500, 400);
    auto target = std::make_unique<juce::Component>();
    parent.addChildComponent (*target);
    target->setBounds (50, 40, 200, 100);

    // The shadow is created with a raw `new` and is not deleted by the test: it deletes itself
    // with its target, which the end of the test checks.
    auto* shadow = new Kest::DesktopDropshadow (*target);
    EXPECT_EQ (shadow->getParentComponent(), &parent);
    // The target grown by 11 on each side: 50 - 11 = 39, 200 + 22 = 222.
    EXPECT_EQ (shadow->getBounds(), juce::Rectangle<int> (39, 29, 222, 122));
    EXPECT_FALSE (shadow->isVisible()) << "starts with the target's visibility";
    EXPECT_LT (parent.getIndexOfChildComponent (shadow), parent.getIndexOfChildComponent (target.get())) << "behind";

    target->setVisible (true);
    EXPECT_TRUE (shadow->isVisible());
    target->setBounds (10, 20, 100, 50);
    // Recomputed when the target moves: 10 - 11 = -1, 100 + 22 = 122.
    EXPECT_EQ (shadow->getBounds(), juce::Rectangle<int> (-1, 9, 122, 72));
    // Bringing the target to the front must keep the shadow behind it in the parent's child order.
    target->toFront (false);
    EXPECT_LT (parent.getIndexOfChildComponent (shadow), parent.getIndexOfChildComponent (target.get()));

    const auto image = render (*shadow);
    EXPECT_GT (image.getPixelAt (61, 36).getAlpha(), 100) << "dark in the middle";
    EXPECT_LT (image.getPixelAt (0, 0).getAlpha(), 10) << "soft at the edge";

    // The SafePointer becomes null once the component it watches is deleted, which shows whether
    // the shadow went with its target.
    juce::Component::SafePointer<juce::Component> watch (shadow);
    target.reset();
    EXPECT_EQ (watch, nullptr) << "deleted itself with the target";
    EXPECT_EQ (parent.getNumChildComponents(), 0);
}

// Without translucent windows a shadow window would be a black box.
TEST (DesktopDropshadow, NoWindowOfItsOwnOnADesktopWithoutTranslucency)
{
    ScopedToolkitLookAndFeel lf;
    // Forces the no-translucency path; it is reset after the block so that later tests see the
    // real desktop.
    Kest::DesktopDropshadow::translucencyOverride() = false;
    {
        TestWindow window ({ 100, 100, 200, 100 });
        window.show();
        juce::Component::SafePointer<juce::Component> shadow (new Kest::DesktopDropshadow (window));
        EXPECT_FALSE (shadow->isOnDesktop());
        EXPECT_FALSE (shadow->isVisible());
        // Hiding and showing the window would make a shadow follow, but without translucency it
        // must stay hidden.
        window.setVisible (false);
        window.setVisible (true);
        EXPECT_FALSE (shadow->isVisible()) << "stays hidden";
    }
    Kest::DesktopDropshadow::translucencyOverride().reset();
}

TEST (ViewportEx, WheelScrollingKeepsSlidersOutOfItForAMoment)
{
    TestWindow window ({ 100, 100, 300, 200 });
    Kest::ViewportEx viewport;
    juce::Component content;
    juce::Slider slider, fixedSlider;
    auto box = std::make_unique<juce::ComboBox>();
    content.setSize (280, 1000);
    content.addAndMakeVisible (slider);
    content.addAndMakeVisible (fixedSlider);
    content.addAndMakeVisible (*box);
    slider.setBounds (10, 400, 200, 30);
    // `fixedSlider` has its wheel turned off in advance, so the viewport must neither count it nor
    // turn its wheel back on later.
    fixedSlider.setScrollWheelEnabled (false);
    viewport.setViewedComponent (&content, false);
    window.addAndMakeVisible (viewport);
    viewport.setBounds (window.getLocalBounds());
    window.show();

    // The wheel event lands at y 50, well away from `slider` at y 400, and `slider` is still
    // switched off, so every wheel-enabled slider and combo box in the content is affected.
    Mouse::wheel (content, { 100, 50 }, -0.5f);
    EXPECT_GT (viewport.getViewPositionY(), 0) << "the viewport scrolled";
    EXPECT_FALSE (slider.isScrollWheelEnabled());
    EXPECT_EQ (viewport.getNumSwitchedOff(), 2) << "the slider and the combo box; the slider without wheel is left alone";

    // The combo box is destroyed while switched off; the restore must skip it and still reach
    // zero.
    box.reset(); // gone before the callback
    EXPECT_TRUE (pumpUntil ([&] { return slider.isScrollWheelEnabled(); }, 10000));
    EXPECT_FALSE (fixedSlider.isScrollWheelEnabled());
    EXPECT_EQ (viewport.getNumSwitchedOff(), 0);
}
