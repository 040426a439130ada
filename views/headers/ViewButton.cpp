/*
 * The two toggle buttons share radio group 1 inside one parent, so clicking one turns the other
 * off. Each paints a dark fill while on, a 30% overlay under the mouse, and its icon in a centred
 * 14-pixel square. resized splits the inner area into two equal halves with a 3-pixel gap.
 */
#include "views/headers/ViewButton.h"

#include "views/Icons.h"

GUI_ViewButton::GUI_Button::GUI_Button (const juce::Path& iconToUse)
    : juce::Button ({}),
      icon (iconToUse)
{
    setClickingTogglesState (true);
    setRadioGroupId (1, juce::dontSendNotification);
}

void GUI_ViewButton::GUI_Button::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto on = getToggleState();
    if (on)
    {
        g.setColour (juce::Colour (0xff191f26));
        g.fillRoundedRectangle (bounds, 1.1f);
    }
    if (highlighted || down)
    {
        g.setColour (juce::Colour (0xff191f26).withAlpha (0.3f));
        g.fillRoundedRectangle (bounds, 1.1f);
    }
    g.setColour (juce::Colour (0xffb5b7c4).withAlpha (on ? 1.0f : 0.21f));
    const auto square = juce::Rectangle<float> (14.0f, 14.0f).withCentre (bounds.getCentre());
    g.fillPath (icon, icon.getTransformToScaleToFit (square, true));
}

GUI_ViewButton::GUI_ViewButton()
    : iconViewButton (Icons::gridView),
      listViewButton (Icons::listView)
{
    setSize (75, 26);
    iconViewButton.setName ("icon view");
    iconViewButton.setDescription ("icon view");
    listViewButton.setName ("list view");
    listViewButton.setDescription ("list view");
    addAndMakeVisible (iconViewButton);
    addAndMakeVisible (listViewButton);
    // Turning the icon view on without notification gives the group one button on before any
    // click.
    iconViewButton.setToggleState (true, juce::dontSendNotification);
}

GUI_ViewButton::~GUI_ViewButton() = default;

void GUI_ViewButton::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xff13161b));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 3.0f);
}

void GUI_ViewButton::resized()
{
    const auto inner = getLocalBounds().reduced (3);
    const auto w = juce::jmax (0, inner.getWidth()), h = juce::jmax (0, inner.getHeight());
    // At 75 x 26 the inner area is 69 x 20 from (3, 3), and half is (69 - 3) / 2 = 33. The icon
    // button spans 3..36 and the list button 39..72.
    const auto half = juce::jmax (0, (w - 3) / 2);
    iconViewButton.setBounds (inner.getX(), inner.getY(), half, h);
    listViewButton.setBounds (inner.getX() + w - half, inner.getY(), half, h);
}
