/*
 * Supplies the colours, fonts and drawing of GUI_LookAndFeel, apart from the main window's frame
 * and buttons. The constructor writes the application's colours into the colour table. The draw
 * methods then read the palette and the class's colour constants directly, and every font they ask
 * for goes through getFont, which multiplies the height by fontScale. Disabled switches and their
 * labels are darkened by dimmed, while disabled modal buttons use the base class's disabledColour
 * instead. Modal buttons read a component property, defaultButton, to pick their accent fill.
 */
#include "views/LookAndFeel.h"

#include "modules/widgets/IOSToggle.h"
#include "modules/widgets/PathButton.h"
#include "modules/widgets/style/Icons.h"
#include "views/Palette.h"

namespace
{
const juce::uint32 buttonColour = 0xff27313c;
const juce::uint32 switchTrackColour = 0xff0a0d10;
const juce::uint32 modalTitleColour = 0xffb5b7c4;
const juce::uint32 defaultButtonTextColour = 0xff242a3a;
// The radial glow's second point lies this far along both axes from the corner, so the gradient's
// radius is 331.5 × √2, about 469 pixels.
constexpr float modalGlowRadius = 331.5f;
// The title is centred in a band this tall at the top of the panel.
constexpr float modalHeaderHeight = 100.0f;
constexpr float modalTitleHeight = 35.0f;

/** Disabled switches keep hue, saturation and alpha and are much darker. */
juce::Colour dimmed (juce::Colour c, bool enabled)
{
    // For example, a brightness of 0.8 becomes 0.3.
    return enabled ? c : c.withMultipliedBrightness (0.375f);
}
} // namespace

GUI_LookAndFeel::GUI_LookAndFeel()
{
    const juce::Colour pathButtonGrey (0xff888888);
    const juce::Colour pathButtonDark (0xff444444);

    setColour (juce::ResizableWindow::backgroundColourId, juce::Colour (titleBarColour));
    setColour (juce::TextButton::buttonColourId, juce::Colour (buttonColour));
    setColour (juce::TextButton::buttonOnColourId, juce::Colour (buttonColour));
    setColour (juce::TextButton::textColourOffId, Palette::text);
    setColour (juce::TextButton::textColourOnId, Palette::text);
    setColour (juce::Label::textColourId, Palette::text);
    // At rest a path button shows a grey icon on nothing and turns light on hover; when on, it
    // shows a dark icon on a grey pad, and under the mouse the pad brightens while the icon
    // darkens further.
    setColour (Kest::PathButton::iconColourId, pathButtonGrey);
    setColour (Kest::PathButton::backgroundColourId, juce::Colours::transparentBlack);
    setColour (Kest::PathButton::iconOverColourId, juce::Colour (0xffdddddd));
    setColour (Kest::PathButton::backgroundOverColourId, juce::Colours::transparentBlack);
    setColour (Kest::PathButton::iconOnColourId, pathButtonDark);
    setColour (Kest::PathButton::iconOnOverColourId, pathButtonDark.darker (0.4f));
    setColour (Kest::PathButton::backgroundOnColourId, pathButtonGrey);
    setColour (Kest::PathButton::backgroundOnOverColourId, pathButtonGrey.brighter (0.4f));
    setColour (juce::ToggleButton::tickColourId, juce::Colour (0xff4284ff));
    // Transparent outlines leave the switch thumb without a rim in both states.
    setColour (Kest::IOSToggle::thumbOutlineOnColourId, juce::Colours::transparentBlack);
    setColour (Kest::IOSToggle::thumbOutlineOffColourId, juce::Colours::transparentBlack);
    setColour (juce::ScrollBar::thumbColourId, Palette::scrollbarThumb);
    // The track uses the thumb colour brightened by 0.4 rather than a palette entry.
    setColour (juce::ScrollBar::trackColourId, Palette::scrollbarThumb.brighter (0.4f));
    setColour (juce::ScrollBar::backgroundColourId, Palette::scrollbarBackground);
    setColour (juce::PopupMenu::backgroundColourId, Palette::background);
    setColour (juce::PopupMenu::textColourId, Palette::text);
    // Highlighted menu rows mix 20% of the text colour into the background.
    setColour (juce::PopupMenu::highlightedBackgroundColourId, Palette::background.interpolatedWith (Palette::text, 0.2f));
    setColour (juce::PopupMenu::highlightedTextColourId, Palette::text);
}

GUI_LookAndFeel::~GUI_LookAndFeel() = default;

juce::Font GUI_LookAndFeel::getFont (int weight, float height)
{
    // Both arguments pass through, and only the height changes: 13 becomes about 14.34.
    return Kest::LookAndFeel::getFont (weight, height * fontScale);
}

//==============================================================================
void GUI_LookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& background,
                                            bool highlighted, bool down)
{
    const auto bounds = button.getLocalBounds().toFloat();
    // Highlighted or pressed buttons get a half-alpha fill under the normal one. The second fill
    // covers the first exactly, so an opaque colour looks unchanged, while a colour of alpha 0.4
    // ends near 0.52 (0.4 + 0.2 × 0.6).
    if (highlighted || down)
    {
        g.setColour (background.withMultipliedAlpha (0.5f));
        g.fillRoundedRectangle (bounds, 4.0f);
    }
    g.setColour (background);
    g.fillRoundedRectangle (bounds, 4.0f);
}

juce::Font GUI_LookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    // getFont applies fontScale, so the text is about 14.34 high.
    return getFont (500, 13.0f);
}

void GUI_LookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    // Plain toggle buttons jump between 0 and 1. An IOSToggle supplies its own position instead,
    // taken as is, and that value both places the thumb and blends its colour.
    float pos = button.getToggleState() ? 1.0f : 0.0f;
    if (auto* toggle = dynamic_cast<Kest::IOSToggle*> (&button))
        pos = toggle->position;
    const bool enabled = button.isEnabled();

    const auto bounds = button.getLocalBounds().toFloat();
    const float x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    // The 34 x 17 track is centred vertically. For widths of 34 or more its left edge is at x + w
    // - 34, so it touches the right edge; w = 100 puts it at x + 66.
    const juce::Rectangle<float> track (x + w - 17.0f - juce::jmin (w, 34.0f) / 2.0f, y + h / 2.0f - 8.5f, 34.0f, 17.0f);
    g.setColour (dimmed (juce::Colour (switchTrackColour), enabled));
    g.fillRoundedRectangle (track, 8.5f);

    // The off colour lies 60% of the way from the dark background to the text colour; pos then
    // moves it towards the accent green.
    const auto thumb = Palette::backgroundDark.interpolatedWith (Palette::text, 0.6f)
                           .interpolatedWith (juce::Colour (accentGreen), pos);
    g.setColour (dimmed (thumb, enabled));
    // The 13-wide thumb sits 2 inside the track and travels 17, so its left edge is at track x + 2
    // when off and + 19 when on, which leaves 2 at the right end.
    g.fillEllipse (track.getX() + 2.0f + 17.0f * pos, track.getY() + 2.0f, 13.0f, 13.0f);

    if (button.getButtonText().isNotEmpty())
    {
        g.setColour (dimmed (Palette::text, enabled));
        g.setFont (getFont (500, 13.6f));
        // The label gets the width minus 46 for the switch and its gap, never negative: 54 for w =
        // 100, and nothing below 46. Up to 10 lines are allowed.
        g.drawFittedText (button.getButtonText(),
                          juce::Rectangle<float> (x, y, juce::jmax (w, 46.0f) - 46.0f, h).toNearestInt(),
                          juce::Justification::centredLeft, 10);
    }
}

void GUI_LookAndFeel::drawProgressBar (juce::Graphics& g, juce::ProgressBar&, int width, int height, double progress,
                                       const juce::String& text)
{
    const auto w = (float) width, h = (float) height;
    g.setColour (Palette::backgroundDark);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 4.0f);

    // Negative progress, as for an indeterminate bar, gives no fill; 0.25 on a bar 200 wide fills
    // 50.
    const auto filled = juce::jmax (0.0f, w * (float) progress);
    if (filled > 0.0f)
    {
        g.setColour (juce::Colour (accentGreen));
        g.fillRoundedRectangle (0.0f, 0.0f, filled, h, 4.0f);
    }

    if (text.isNotEmpty())
    {
        g.setColour (juce::Colours::white);
        g.setFont (getFont (500, 14.0f));
        // The text is centred over the whole bar, across both the filled and unfilled parts.
        g.drawText (text, juce::Rectangle<float> (0.0f, 0.0f, w, h), juce::Justification::centred, false);
    }
}

//==============================================================================
void GUI_LookAndFeel::drawModalBackground (juce::Graphics& g, Kest::Modal& modal, float cornerSize)
{
    const auto bounds = modal.getLocalBounds().toFloat();
    const float x = bounds.getX(), y = bounds.getY();

    // The radial gradient is centred on the top-left corner: the glow colour there fades to the
    // background about 469 pixels out.
    g.setGradientFill (juce::ColourGradient (Palette::backgroundGlow, x, y, Palette::background, x + modalGlowRadius,
                                             y + modalGlowRadius, true));
    g.fillRoundedRectangle (bounds, cornerSize);

    g.setColour (juce::Colour (modalTitleColour));
    // withHeight replaces the popup-menu font's height, so the title is 35 high whatever fontScale
    // would give.
    g.setFont (getPopupMenuFont().withHeight (modalTitleHeight));
    g.drawText (modal.getName(), juce::Rectangle<float> (x, y, bounds.getWidth(), modalHeaderHeight),
                juce::Justification::centred, false);
}

void GUI_LookAndFeel::drawModalButton (juce::Graphics& g, juce::Button& button, bool highlighted, bool,
                                       const juce::String& icon)
{
    // A focused button outside any panel has no panel corner to follow.
    auto* modal = button.findParentComponentOfClass<Kest::Modal>();
    // This corner size is used only by the focus ring; the fill keeps a radius of 4.
    const float cornerSize = modal != nullptr ? modal->wrapper.cornerSize : 6.0f;

    const bool enabled = button.isEnabled();
    // The default button is marked by a component property named defaultButton, which is read as
    // false when absent.
    const bool isDefault = (bool) button.getProperties().getWithDefault ("defaultButton", false);
    auto fill = isDefault ? juce::Colour (accentGreen) : juce::Colours::black.withAlpha (0.2f);
    if (highlighted && enabled)
        fill = fill.contrasting (0.1f);
    auto textColour = isDefault ? juce::Colour (defaultButtonTextColour) : Palette::text;
    if (! enabled)
    {
        fill = disabledColour (fill);
        textColour = disabledColour (textColour);
    }

    const auto bounds = button.getLocalBounds().toFloat();
    const float x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    g.setColour (fill);
    g.fillRoundedRectangle (bounds, 4.0f);

    if (button.hasKeyboardFocus (false))
    {
        g.setColour (fill.contrasting (0.5f));
        // The 2-wide ring is inset by 1, so its whole width lies inside the button.
        g.drawRoundedRectangle (1.0f, 1.0f, w - 2.0f, h - 2.0f, cornerSize, 2.0f);
    }

    // The text is half the button height before fontScale, so a button 40 high gets text about
    // 22.06 high.
    const auto font = getFont (400, h * 0.5f);
    // An icon reserves half the height in width, and the text plus that space are centred together
    // as one group.
    const float iconW = icon.isNotEmpty() ? h * 0.5f : 0.0f;
    const float gw = font.getStringWidthFloat (button.getButtonText()) + iconW;
    const float left = x + (w - gw) / 2.0f;
    g.setColour (textColour);

    if (icon.isNotEmpty())
    {
        // The icon takes the first 70% of its reserved width, and the rest is left as a gap before
        // the text.
        juce::Rectangle<float> iconArea (left, y, juce::jmax (0.0f, 0.7f * iconW), juce::jmax (0.0f, h));
        g.fillPath (Kest::getIconPath (icon, iconArea, {}, 0.0f));
    }

    g.setFont (font);
    // Right-justified in the group's box, the text ends at left + gw and starts after the icon's
    // space. With w 200, h 40 and text 80 wide: iconW is 20, gw 100 and left 50, so the icon spans
    // 50 to 64 and the text 70 to 150.
    g.drawText (button.getButtonText(), juce::Rectangle<float> (left, y, juce::jmax (0.0f, gw), juce::jmax (0.0f, h)),
                juce::Justification::centredRight, false);
}
