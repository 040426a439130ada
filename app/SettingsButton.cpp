/*
 * Paints the sidebar's settings button with the shared sidebar helpers. It draws a background only
 * while the button is on, under the mouse or pressed, then the cog and the label.
 */
#include "app/SettingsButton.h"

#include "app/SidebarButtonLook.h"
#include "views/Icons.h"
#include "views/Palette.h"

GUI_SettingsButton::GUI_SettingsButton (const juce::String& text) : juce::TextButton (text)
{
    setClickingTogglesState (true);
}

GUI_SettingsButton::~GUI_SettingsButton() = default;

void GUI_SettingsButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    using namespace SidebarButtonLook;
    const float w = (float) getWidth(), h = (float) getHeight();

    paintBackground (g, *this, fillFor (*this, highlighted, down), 5.0f);

    g.setColour (Palette::sidebarText);
    // The icon and the text are both 20 high and centred on the button's height, so they stay
    // aligned at any height.
    fillIcon (g, Icons::settings, { 10.0f, h / 2.0f - 10.0f, 20.0f, 20.0f });
    g.setFont (fontFor (*this, 500, 14.0f));
    drawText (g, getButtonText(), { 40.0f, h / 2.0f - 10.0f, juce::jmax (0.0f, w - 40.0f), 20.0f },
              juce::Justification::centredLeft);
}
