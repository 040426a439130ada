/*
 * Implements the drawing steps the sidebar buttons share: a background fill chosen by toggle and
 * mouse state, filled as a rounded rectangle; a font lookup; fitted icons; and single-line text.
 */
#include "app/SidebarButtonLook.h"

#include "modules/widgets/style/LookAndFeel.h"
#include "views/Palette.h"

namespace SidebarButtonLook
{
std::optional<juce::Colour> fillFor (const juce::Button& button, bool highlighted, bool down,
                                     std::optional<juce::Colour> restingFill)
{
    // The on state wins over hover and press, so a selected button under the mouse keeps the full
    // highlight.
    if (button.getToggleState())
        return Palette::highlight;
    if (highlighted || down)
        return Palette::highlight.withMultipliedAlpha (0.5f);
    return restingFill;
}

void paintBackground (juce::Graphics& g, const juce::Button& button, std::optional<juce::Colour> fill, float cornerSize)
{
    if (! fill.has_value())
        return;
    g.setColour (*fill);
    g.fillRoundedRectangle (button.getLocalBounds().toFloat(), cornerSize);
}

juce::Font fontFor (juce::Component& component, int weight, float height)
{
    // Only the program's own look and feel offers weights; any other gives a plain font of that
    // height.
    if (auto* lookAndFeel = dynamic_cast<Kest::LookAndFeel*> (&component.getLookAndFeel()))
        return lookAndFeel->getFont (weight, height);
    return juce::Font (height);
}

void fillIcon (juce::Graphics& g, const juce::Path& icon, juce::Rectangle<float> area)
{
    // An empty path or an empty area draws nothing, so no transform is computed for a zero-size
    // area.
    if (icon.isEmpty() || area.isEmpty())
        return;
    g.fillPath (icon, icon.getTransformToScaleToFit (area, true, juce::Justification::centred));
}

void drawText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, juce::Justification justification)
{
    // Passing false clips text that does not fit instead of ending it with an ellipsis.
    g.drawText (text, area, justification, false);
}
} // namespace SidebarButtonLook
