// The toolkit's gallery: buttons, switches, spinners, the busy cover, drawing routines and icons.
#include "tests/screens/Screens.h"

#include "modules/widgets/Cover.h"
#include "modules/widgets/Drawing.h"
#include "modules/widgets/FocusHighlighter.h"
#include "modules/widgets/IOSToggle.h"
#include "modules/widgets/PathButton.h"
#include "modules/widgets/Spinner.h"
#include "modules/widgets/TextEditorEx.h"
#include "modules/widgets/style/Icons.h"
#include "modules/widgets/style/LookAndFeel.h"

using namespace Kest::Test;

namespace
{
// The dynamic_cast on a reference throws std::bad_cast when the screen's look-and-feel is not a
// Kest::LookAndFeel, so the screens that use this helper need the toolkit's own look-and-feel.
Kest::LookAndFeel& toolkitLookAndFeel (Kest::Screens::Context& screen)
{
    return dynamic_cast<Kest::LookAndFeel&> (screen.lookAndFeel());
}

/** Moves the pointer off every widget of the window. */
void moveAway (juce::Component& window)
{
    // The point (1, 1) is near the window's top-left corner, where no widget of these panels sits:
    // buttons start at x = 20 and the toggle at 16.
    Mouse::move (window, { 1.0f, 1.0f });
}

/** Captures of one button in its states: normal, mouse over, pressed, and `extra` ones. */
void addButtonStates (Kest::Screens::Context& screen, Kest::Screens::Gallery& gallery, juce::Button& button, int margin = 6)
{
    // Dereferenced without a check; the button should already be in a shown window, since JUCE
    // returns the button itself when it has no parent.
    auto& window = *button.getTopLevelComponent();
    moveAway (window);
    gallery.add ("normal", screen.capture (button, margin));
    Mouse::move (button, Mouse::centre (button));
    gallery.add ("mouse over", screen.capture (button, margin));
    // The "pressed" capture is taken between down and up; the up then lands on the button and
    // counts as a click.
    Mouse::down (button, Mouse::centre (button));
    gallery.add ("pressed", screen.capture (button, margin));
    Mouse::up (button, Mouse::centre (button));
    // The pointer is moved off before each on or off capture, so those captures show no hover left
    // from the step before.
    moveAway (window);
    // Toggle states are set directly with dontSendNotification, so no listener runs; the button
    // ends the sequence off and enabled, as later rows expect.
    button.setToggleState (true, juce::dontSendNotification);
    gallery.add ("on", screen.capture (button, margin));
    Mouse::move (button, Mouse::centre (button));
    gallery.add ("on, mouse over", screen.capture (button, margin));
    moveAway (window);
    button.setToggleState (false, juce::dontSendNotification);
    button.setEnabled (false);
    gallery.add ("disabled", screen.capture (button, margin));
    button.setEnabled (true);
}
} // namespace

// Lays out four buttons in one column, captures each one through the same sequence of states, then
// switches keyboard navigation on and captures two of them with the focus ring.
KEST_SCREEN (toolkit_buttons)
{
    auto& lf = toolkitLookAndFeel (screen);
    juce::Component panel;
    panel.setSize (720, 260);

    juce::TextButton text ("Install");
    // With clicking-toggles off, the click from the mouse up in addButtonStates leaves the toggle
    // state alone, so "on" comes only from setToggleState.
    text.setClickingTogglesState (false);
    Kest::PathButton menu ("ellipsis-v.svg", 0.2f, true);
    Kest::PathButton cog ("cog.svg", 0.22f, true);
    // The cog gets a background colour for each of normal, over, on and on-with-over, plus icon
    // colours for the two on states.
    cog.setColour (Kest::PathButton::backgroundColourId, juce::Colour (0xff29333f));
    cog.setColour (Kest::PathButton::backgroundOverColourId, juce::Colour (0xff3a4654));
    cog.setColour (Kest::PathButton::backgroundOnColourId, juce::Colour (0xfffc8152));
    cog.setColour (Kest::PathButton::backgroundOnOverColourId, juce::Colour (0xfffd9a74));
    cog.setColour (Kest::PathButton::iconOnColourId, juce::Colour (0xff212a30));
    cog.setColour (Kest::PathButton::iconOnOverColourId, juce::Colour (0xff212a30));
    Kest::PathButton pill ("zubit-download.svg", 0.25f, false);
    pill.cornerRatio = 1.0f;
    // xLeft | yMid places the icon at the pill's left edge, centred vertically in its 32-pixel
    // height.
    pill.iconPlacement = juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yMid;
    pill.setColour (Kest::PathButton::backgroundColourId, juce::Colour (0xff2f3a46));
    pill.setColour (Kest::PathButton::backgroundOverColourId, juce::Colour (0xff3a4654));
    pill.setColour (Kest::PathButton::backgroundOnColourId, juce::Colour (0xff01a86a));
    pill.setColour (Kest::PathButton::backgroundOnOverColourId, juce::Colour (0xff01c27a));

    panel.addAndMakeVisible (text);
    panel.addAndMakeVisible (menu);
    panel.addAndMakeVisible (cog);
    panel.addAndMakeVisible (pill);
    // Buttons are stacked at y = 20, 80, 130 and 190, all in the left column of the panel.
    text.setBounds (20, 20, 120, 32);
    menu.setBounds (20, 80, 28, 28);
    cog.setBounds (20, 130, 36, 36);
    pill.setBounds (20, 190, 110, 32);
    screen.show (panel);

    Kest::Screens::Gallery gallery ("Buttons");
    gallery.row ("Text button");
    addButtonStates (screen, gallery, text);
    gallery.row ("Icon button (the product card's menu button)");
    addButtonStates (screen, gallery, menu);
    gallery.row ("Icon button with background colours");
    addButtonStates (screen, gallery, cog);
    gallery.row ("Wide button, icon at the left");
    addButtonStates (screen, gallery, pill);

    // Keyboard focus: with keyboard navigation on, the focus highlighter rings the button.
    lf.keyboardNavigation = [] { return true; };
    // Telling both buttons that the look-and-feel changed makes them re-read it with
    // keyboardNavigation now returning true, before they take the focus.
    for (auto* b : std::initializer_list<juce::Component*> { &text, &cog })
        b->sendLookAndFeelChange();
    // The highlighter is a local created after navigation is on; it lives until the gallery is
    // rendered.
    Kest::FocusHighlighter highlighter;
    gallery.row ("Keyboard focus");
    for (auto* b : std::initializer_list<juce::Component*> { &text, &cog })
    {
        b->grabKeyboardFocus();
        // Waits up to 2000 ms until the highlighter targets this button and is visible; the result
        // is not checked, so the capture happens either way.
        pumpUntil ([&] { return highlighter.getFocusTarget() == b && highlighter.isVisible(); }, 2000);
        // A margin of 14 instead of 6 keeps the ring drawn around the button inside the capture.
        gallery.add ("focused", screen.capture (*b, 14));
    }
    return gallery.render (lf);
}

KEST_SCREEN (toolkit_switches)
{
    juce::Component panel;
    panel.setSize (360, 60);
    Kest::IOSToggle toggle ("Notifications");
    // The toolkit keeps the framework's tick colour (white); the application sets its own.
    toggle.setColour (juce::ToggleButton::tickColourId, juce::Colour (0xff4284ff));
    panel.addAndMakeVisible (toggle);
    toggle.setBounds (16, 18, 200, 24);
    auto& window = screen.show (panel);

    Kest::Screens::Gallery gallery ("Switches (tick colour as the application sets it)");
    gallery.row ("Switch");
    gallery.add ("off", screen.capture (toggle, 8));
    // The click starts the switch moving; the two direct timerCallback calls advance it two steps
    // at once, so the mid-motion capture does not depend on timing.
    Mouse::click (toggle, { 10, 12 });
    toggle.timerCallback();
    toggle.timerCallback();
    gallery.add ("moving (two of five steps)", screen.capture (toggle, 8));
    // Waits up to 2000 ms for the remaining steps before the "on" capture.
    pumpUntil ([&] { return ! toggle.isMoving(); }, 2000);
    moveAway (window);
    gallery.add ("on", screen.capture (toggle, 8));

    gallery.row ("Disabled");
    toggle.setEnabled (false);
    gallery.add ("on", screen.capture (toggle, 8));
    // The switch is enabled again first because JUCE sends no mouse clicks to a disabled
    // component; the click turns it off and it is disabled once more for the capture.
    toggle.setEnabled (true);
    Mouse::click (toggle, { 10, 12 });
    pumpUntil ([&] { return ! toggle.isMoving(); }, 2000);
    toggle.setEnabled (false);
    gallery.add ("off", screen.capture (toggle, 8));
    return gallery.render (screen.lookAndFeel());
}

// Two spinners that differ only in thickness and bounds, a 100-pixel square and a 240 by 24 strip,
// are captured three times, 900 ms apart, each time in a new row.
KEST_SCREEN (toolkit_spinners)
{
    juce::Component panel;
    panel.setSize (420, 140);
    Kest::Spinner arc, bar;
    arc.thickness = 8.0f;
    bar.thickness = 6.0f;
    panel.addAndMakeVisible (arc);
    panel.addAndMakeVisible (bar);
    arc.setBounds (20, 20, 100, 100);
    bar.setBounds (150, 58, 240, 24);
    screen.show (panel);

    Kest::Screens::Gallery gallery ("Spinners");
    for (int i = 0; i < 3; ++i)
    {
        // Only the first of the three rows gets a title; the later two get an empty string.
        gallery.row (i == 0 ? "Arc and bar, a moment apart" : juce::String());
        gallery.add ("arc", screen.capture (arc, 4));
        gallery.add ("bar", screen.capture (bar, 4));
        screen.wait (900);
    }
    return gallery.render (screen.lookAndFeel());
}

// Covers a sign-in form with a Cover over the whole panel, lets it animate for 600 ms, then
// captures the panel.
KEST_SCREEN (toolkit_cover)
{
    auto& lf = toolkitLookAndFeel (screen);
    juce::Component panel;
    panel.setSize (480, 400);

    juce::Label title ({}, "Sign in to Kest");
    title.setFont (lf.getFont (600, 28.0f));
    title.setJustificationType (juce::Justification::centred);
    Kest::TextEditorEx email ({}, 0), password ({}, 0x2022);
    email.setText ("someone@example.com");
    password.setText ("secret");
    Kest::Cover cover;
    cover.text = "Logging you in.\n\nPlease wait.";
    cover.cornerSize = 8.0f;
    for (auto* c : std::initializer_list<juce::Component*> { &title, &email, &password })
        panel.addAndMakeVisible (c);
    // The cover is added after the form's widgets, so JUCE places it in front of them.
    panel.addAndMakeVisible (cover);
    title.setBounds (40, 40, 400, 40);
    email.setBounds (60, 130, 360, 40);
    password.setBounds (60, 190, 360, 40);
    cover.setBounds (panel.getLocalBounds());
    // The cover's 60 Hz timer is started by hand here and stopped once the capture is taken.
    cover.startTimerHz (60);
    screen.show (panel);
    screen.wait (600);
    auto image = screen.capture (panel);
    cover.stopTimer();
    return image;
}

// Draws straight into offscreen images, with no window shown, and collects them into the gallery.
KEST_SCREEN (toolkit_drawing)
{
    auto& lf = toolkitLookAndFeel (screen);
    Kest::Screens::Gallery gallery ("Drawing routines");
    const juce::Colour fill (0xff3a6ea5), outline (0xfff5f5f5);

    gallery.row ("Rounded rectangles by corner flags (1 top left, 2 top right, 4 bottom right, 8 bottom left)");
    // Using the flags from the row title: 15 = 1+2+4+8 rounds all four corners, 5 = 1+4 top left
    // and bottom right, 10 = 2+8 the other diagonal, 3 the top pair, 12 the bottom pair, and 0
    // none.
    for (int corners : { 15, 5, 10, 3, 12, 0 })
    {
        // The 80 by 50 shape is inset 5 pixels in a 90 by 60 image, which leaves room for the
        // 2-pixel outline.
        juce::Image image (juce::Image::ARGB, 90, 60, true);
        juce::Graphics g (image);
        Kest::fillRoundedRectangle (g, { 5, 5, 80, 50 }, fill, 14.0f, corners, outline, 2.0f);
        gallery.add ("corners " + juce::String (corners), image);
    }
    juce::Image circle (juce::Image::ARGB, 60, 60, true);
    {
        // The block ends the Graphics before the image is added to the gallery; with a 50-pixel
        // square, a corner size of 25 is half the side, which gives a circle.
        juce::Graphics g (circle);
        Kest::fillRoundedRectangle (g, { 5, 5, 50, 50 }, fill, 25.0f, 15, outline, 2.0f);
    }
    gallery.add ("half the size: a circle", circle);

    gallery.row ("Wrapped text: the area shrinks by what was drawn");
    // drawWrappedText takes the area by reference and, as the row title says, shrinks it by what
    // it drew; with markTop set, a 1.5-pixel line at the area's new top shows where following text
    // would start.
    auto wrapped = [&] (const juce::String& text, juce::Justification justification, bool markTop)
    {
        juce::Image image (juce::Image::ARGB, 260, 150, true);
        juce::Graphics g (image);
        g.setColour (juce::Colour (0x33ffffff));
        g.drawRect (0, 0, 260, 150);
        g.setFont (lf.getFont (400, 15.0f));
        g.setColour (outline);
        // The text area is inset 10 pixels on each side of the 260 by 150 image, whose outline is
        // drawn first as a frame.
        juce::Rectangle<float> area (10, 10, 240, 130);
        Kest::drawWrappedText (g, text, area, justification, 1.3f);
        if (markTop)
        {
            g.setColour (juce::Colour (0xfffc8152));
            g.fillRect (area.getX(), area.getY(), area.getWidth(), 1.5f);
        }
        return image;
    };
    gallery.add ("top-left; orange: the area's top afterwards",
                 wrapped ("Grand piano sampled in a concert hall, with pedal-noise and release samples", juce::Justification::topLeft, true));
    gallery.add ("centred", wrapped ("Choir: sopranos, altos, tenors and basses, recorded in a chapel from three microphone positions",
                                     juce::Justification::centred, false));
    return gallery.render (lf);
}

KEST_SCREEN (toolkit_icons)
{
    const char* icons[] = {
        "ellipsis-v.svg", "light_times.svg", "layer-group.svg", "kest_logo.svg", "cog.svg",
        "check-circle-duotone.svg", "times-circle.svg", "question-circle.svg", "arrow-down-arrow-up-solid.svg",
        "caret-down-solid.svg", "exclamation-triangle-solid.svg", "check-circle-solid.svg", "zubit-download.svg",
    };
    const std::pair<const char*, const char*> inlineIcons[] = {
        { "clock", Kest::InlineIcons::clock }, { "delete", Kest::InlineIcons::deleteCross },
        { "login-sign-up", Kest::InlineIcons::loginSignUp }, { "login-key", Kest::InlineIcons::loginKey },
        { "solid-user", Kest::InlineIcons::solidUser }, { "solid-lock", Kest::InlineIcons::solidLock },
        { "solid-eye", Kest::InlineIcons::solidEye }, { "solid-eye-slash", Kest::InlineIcons::solidEyeSlash },
        { "modal-kest-logo", Kest::InlineIcons::modalKestLogo },
    };

    // The same getIconPath call draws both the SVG file names and the inline icon strings, each on
    // a 56-pixel dark tile.
    auto draw = [] (const juce::String& icon)
    {
        juce::Image image (juce::Image::ARGB, 56, 56, true);
        juce::Graphics g (image);
        g.setColour (juce::Colour (0xff212a30));
        g.fillRoundedRectangle (0, 0, 56, 56, 6);
        juce::Rectangle<float> area (0, 0, 56, 56);
        g.setColour (juce::Colours::whitesmoke);
        g.fillPath (getIconPath (icon, area, juce::RectanglePlacement::centred, 0.2f));
        return image;
    };

    Kest::Screens::Gallery gallery ("Icons");
    gallery.row ("Built-in SVG files");
    for (int i = 0; i < (int) std::size (icons); ++i)
    {
        // Starting an untitled row at index 7 splits the 13 file names into rows of 7 and 6.
        if (i == 7)
            gallery.row ({});
        // Drops the extension for the caption, so "cog.svg" becomes "cog".
        gallery.add (juce::String (icons[i]).upToLastOccurrenceOf (".", false, false), draw (icons[i]));
    }
    gallery.row ("Inline icons of the toolkit");
    for (auto [name, icon] : inlineIcons)
        gallery.add (name, draw (icon));
    return gallery.render (screen.lookAndFeel());
}
