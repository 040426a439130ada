/*
 * Draws the sidebar's queue button from the shared progress formatter. The constructor registers a
 * refresh callback under the button's address in the formatter's views, and the destructor erases
 * that entry. Each paint reads the formatter's texts and queue size directly. The thin progress
 * bar is a child whose value changes only when that callback runs.
 */
#include "app/QueueButton.h"

#include "app/SidebarButtonLook.h"
#include "views/Icons.h"
#include "views/Palette.h"
#include "views/ProgressFormatter.h"

GUI_QueueButton::GUI_QueueButton (ProgressFormatter& formatter, const juce::String& text)
    : juce::TextButton (text), progressFormatter (formatter)
{
    setClickingTogglesState (true);
    // The bar ignores the mouse, so clicks on it still reach the button underneath.
    progressBar.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (progressBar);
    progressBar.setBounds (12, 40, 125, 2);

    // The callback holds a SafePointer, so a run after the button is gone does nothing.
    progressFormatter.views[this] = [safeThis = juce::Component::SafePointer<GUI_QueueButton> (this)]
    {
        if (safeThis == nullptr)
            return;
        safeThis->progressBar.progress = safeThis->progressFormatter.progress;
        safeThis->progressBar.repaint();
        safeThis->repaint();
    };
}

GUI_QueueButton::~GUI_QueueButton()
{
    progressFormatter.views.erase (this);
}

GUI_QueueButton::Badge GUI_QueueButton::badgeFor (float textWidth, int buttonWidth)
{
    // For example, count digits 8 wide give w = 18 and b = 20, so the badge is 16 by 16 at x =
    // width - 28 and is drawn as a circle. Digits 30 wide give w = 40, so the badge is a rounded
    // rectangle 36 wide at x = width - 48.
    const float w = textWidth + 10.0f;
    const float b = juce::jmax (w, 20.0f);
    return { { (float) buttonWidth - b - 8.0f, 12.0f, juce::jmax (0.0f, b - 4.0f), 16.0f }, w > 20.0f };
}

void GUI_QueueButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    using namespace SidebarButtonLook;
    const int width = getWidth();
    const float w = (float) width;

    const auto fill = fillFor (*this, highlighted, down, Palette::queueButtonBackground);
    paintBackground (g, *this, fill, 8.0f);

    // This colour stays set for the icon, the label, both figures and the badge shape; only the
    // badge digits change it.
    g.setColour (Palette::sidebarText);
    fillIcon (g, Icons::queue, { 10.0f, 10.0f, 20.0f, 20.0f });
    const auto font = fontFor (*this, 500, 14.0f);
    g.setFont (font);
    drawText (g, getButtonText(), { 40.0f, 10.0f, juce::jmax (0.0f, w - 40.0f), 20.0f }, juce::Justification::centredLeft);

    // The figures row lies at y 43, just under the bar at y 40. The downloaded size is drawn at
    // its left and the percentage at its right, within the same area inset by 10 on each side.
    const juce::Rectangle<float> figures (10.0f, 43.0f, juce::jmax (0.0f, w - 20.0f), 20.0f);
    drawText (g, progressFormatter.texts[ProgressFormatter::downloaded], figures, juce::Justification::centredLeft);
    drawText (g, progressFormatter.texts[ProgressFormatter::percent], figures, juce::Justification::centredRight);

    // The count badge, its digits in the button's own fill so that they look cut out.
    const auto count = juce::String (progressFormatter.queueSize);
    const auto badge = badgeFor (font.getStringWidthFloat (count), width);
    if (badge.rounded)
        g.fillRoundedRectangle (badge.bounds, 5.0f);
    else
        g.fillEllipse (badge.bounds);
    g.setColour (fill.value_or (Palette::queueButtonBackground));
    drawText (g, count, badge.bounds, juce::Justification::centred);
}
