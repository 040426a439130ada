// Drawing of the modal panels: the background with its header band, logo and title, and the
// buttons of a panel's bottom row.
#include "modules/widgets/style/LookAndFeel.h"

#include "modules/widgets/style/Icons.h"

namespace Kest
{
namespace
{
// Height of the header band, also used as the height of the title's text box so that the name is
// centred vertically in the band.
constexpr float headerHeight = 100.0f;
constexpr float titleHeight = 35.0f;
constexpr float titleMargin = 20.0f;
const juce::uint32 defaultButtonColour = 0xfffc8152;
const juce::uint32 buttonTextColour = 0xff121214;
} // namespace

void LookAndFeel::drawModalBackground (juce::Graphics& g, Modal& modal, float cornerSize)
{
    const auto bounds = modal.getLocalBounds().toFloat();
    const float w = bounds.getWidth();

    g.setColour (modal.backgroundColour);
    g.fillRoundedRectangle (bounds, cornerSize);

    juce::Path header;
    // Only the two top corners are rounded, so the band's square lower edge meets the body fill
    // below it.
    header.addRoundedRectangle (0.0f, 0.0f, w, headerHeight, cornerSize, cornerSize, true, true, false, false);
    g.setColour (modal.headerColour);
    g.fillPath (header);

    // The logo is drawn in this colour, and so is the title, since the colour is not changed again
    // before drawText.
    const auto foreground = modal.headerColour.contrasting (0.66f);
    const auto font = getPopupMenuFont().withHeight (titleHeight);
    const float naturalWidth = font.getStringWidthFloat (modal.getName());
    // A name wider than the panel ends in an ellipsis inside it.
    const float room = juce::jmax (0.0f, w - 36.0f - 2.0f * titleMargin);
    // The 36 is the logo's 26 plus a 10-pixel gap. For w = 400, room is 400 - 36 - 40 = 324, so a
    // 200-wide name stays whole. The logo then starts at -18 + 100 = 82 and the name at 118, so
    // the group spans 82 to 318 around the centre at 200.
    const bool cut = naturalWidth > room;
    const float tw = cut ? room : naturalWidth;

    // Logo and name form one group, tw + 36 wide, centred on the panel.
    const float logoLeft = bounds.getX() - 18.0f + (w - tw) / 2.0f;
    juce::Rectangle<float> logoArea (logoLeft, 37.0f, 26.0f, 26.0f);
    g.setColour (foreground);
    g.fillPath (getIconPath (InlineIcons::modalKestLogo, logoArea, juce::RectanglePlacement::centred, 0.0f));

    g.setFont (font);
    // An uncut name gets the full panel width so that nothing clips it; a cut one gets exactly
    // room, with the ellipsis flag set.
    g.drawText (modal.getName(), juce::Rectangle<float> (logoLeft + 36.0f, bounds.getY(), cut ? tw : w, headerHeight),
                juce::Justification::centredLeft, cut);

    g.setColour (modal.outlineColour);
    g.drawRoundedRectangle (bounds, cornerSize, 1.0f);
}

void LookAndFeel::drawModalButton (juce::Graphics& g, juce::Button& button, bool highlighted, bool,
                                   const juce::String& icon)
{
    // A button outside any panel draws with a panel's default colours and corner.
    auto* modal = button.findParentComponentOfClass<Modal>();
    const auto background = modal != nullptr ? modal->backgroundColour : juce::Colour (0xff202730);
    const float cornerSize = modal != nullptr ? modal->wrapper.cornerSize : 6.0f;

    const bool enabled = button.isEnabled();
    // The "defaultButton" property picks the fixed accent fill only while the button is enabled; a
    // disabled default button looks like any other disabled one.
    const bool isDefault = (bool) button.getProperties().getWithDefault ("defaultButton", false);
    auto fill = enabled && isDefault ? juce::Colour (defaultButtonColour) : background.brighter (enabled ? 0.2f : 0.1f);
    if (highlighted && enabled)
        fill = fill.contrasting (0.1f);

    const auto bounds = button.getLocalBounds().toFloat();
    const float x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    juce::Path shape;
    shape.addRoundedRectangle (0.0f, 0.0f, w, h, cornerSize);
    g.setColour (fill);
    g.fillPath (shape);

    if (button.hasKeyboardFocus (false))
    {
        g.setColour (fill.contrasting (0.5f));
        g.drawRoundedRectangle (1.0f, 1.0f, w - 2.0f, h - 2.0f, cornerSize, 2.0f);
    }

    const auto font = getPresetFont (0);
    // The icon column is half the button height and the glyph fills 70 % of it: for h = 30, iconW
    // is 15 and the glyph area is 10.5 wide.
    const float iconW = icon.isNotEmpty() ? h / 2.0f : 0.0f;
    const float gw = font.getStringWidthFloat (button.getButtonText()) + iconW;
    const float left = x + (w - gw) / 2.0f;
    const auto textColour = juce::Colour (buttonTextColour).withMultipliedAlpha (enabled ? 1.0f : 0.5f);
    g.setColour (textColour);

    if (icon.isNotEmpty())
    {
        juce::Rectangle<float> iconArea (left, y, juce::jmax (0.0f, 0.7f * iconW), juce::jmax (0.0f, h));
        g.fillPath (getIconPath (icon, iconArea, juce::RectanglePlacement::centred, 0.0f));
    }

    g.setFont (font);
    // The text is right-aligned in a box as wide as icon plus text, so it ends at left + gw and
    // leaves the first iconW pixels to the icon. For w = 120, h = 30 and a 60-wide text, gw is 75
    // and left is 22.5: the icon spans 22.5 to 33 and the text 37.5 to 97.5.
    g.drawText (button.getButtonText(), juce::Rectangle<float> (left, y, juce::jmax (0.0f, gw), juce::jmax (0.0f, h)),
                juce::Justification::centredRight, false);
}
} // namespace Kest
