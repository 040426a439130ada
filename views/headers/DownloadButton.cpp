/*
 * Paints the header's install button: a background chosen by enabled and hover state, an optional
 * progress fill clipped to the done width, the text on the left and the icon in a 20 x 20 box on
 * the right.
 */
#include "views/headers/DownloadButton.h"

#include "views/Icons.h"
#include "views/Palette.h"
#include "views/headers/HeaderFont.h"

GUI_DownloadButton::GUI_DownloadButton (const juce::String& text)
    : juce::TextButton (text),
      icon (Icons::download)
{
    setClickingTogglesState (false);
    setToggleable (true);
}

GUI_DownloadButton::~GUI_DownloadButton() = default;

juce::Colour GUI_DownloadButton::disabled (juce::Colour colour)
{
    return colour.withBrightness (colour.getBrightness() * 0.375f);
}

void GUI_DownloadButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto w = bounds.getWidth(), h = bounds.getHeight();
    const auto enabled = isEnabled();

    auto background = Palette::highlight.withAlpha (0.5f);
    if (enabled && (highlighted || down))
        background = Palette::highlight.withAlpha (0.2f);
    else if (! enabled)
        background = disabled (background);
    g.setColour (background);
    g.fillRoundedRectangle (bounds, 6.0f);

    auto textColour = Palette::text;
    // At 0 and at 1 no fill shows, so an idle or finished button is plain.
    if (progress > 0.0 && progress < 1.0)
    {
        // Restores the clip after the fill, so the text and icon are not cut to the done width.
        juce::Graphics::ScopedSaveState state (g);
        const auto green = juce::Colour (progressColour);
        g.setColour (green.withAlpha (0.1f));
        g.fillRoundedRectangle (bounds, 6.0f);
        // The whole rounded shape is filled and then clipped. At w = 200 and progress 0.45, this
        // shows its left 90 pixels with the left corners still rounded.
        g.reduceClipRegion (getLocalBounds().withWidth (juce::jmax (0, (int) (w * progress))));
        g.setColour (green.withAlpha (0.3f));
        g.fillRoundedRectangle (bounds, 6.0f);
        textColour = green;
    }
    if (! enabled)
        textColour = disabled (textColour);

    g.setColour (textColour);
    g.setFont (headerFont (*this, 500, 14.0f));
    g.drawText (getButtonText(), juce::Rectangle<float> (10.0f, h / 2.0f - 10.0f, w - 40.0f, 20.0f),
                juce::Justification::centredLeft, false);

    // Without its own colour, the icon takes the text's colour, green or dimmed as chosen above.
    if (iconColour.has_value())
        g.setColour (*iconColour);
    g.fillPath (icon, icon.getTransformToScaleToFit ({ w - 30.0f, h / 2.0f - 10.0f, 20.0f, 20.0f }, true));
}
