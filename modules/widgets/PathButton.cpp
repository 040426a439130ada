/*
 * Draws an icon button. Each paint picks the icon by toggle state and fits it into the area left
 * inside the margins. It then fills a rounded background whose corners square off where the button
 * joins a neighbour, and fills or strokes the icon. Colours are looked up through the component
 * tree by state (toggled, mouse-over) and are dimmed and desaturated while disabled. Clicks are
 * passed on with their modifier keys, and the button takes no keyboard focus.
 */
#include "modules/widgets/PathButton.h"

#include "modules/widgets/Drawing.h"
#include "modules/widgets/style/Icons.h"
#include "modules/widgets/style/LookAndFeel.h"

namespace Kest
{
PathButton::PathButton (const juce::String& name, float marginProportion, bool square)
    : juce::Button ({}),
      iconName (name),
      margin (marginProportion),
      squareIconArea (square)
{
    setWantsKeyboardFocus (false);
    repaint();
}

void PathButton::parentHierarchyChanged()
{
    juce::Button::parentHierarchyChanged();
    followKeyboardNavigation (*this);
}

void PathButton::lookAndFeelChanged()
{
    juce::Button::lookAndFeelChanged();
    followKeyboardNavigation (*this);
}

void PathButton::enablementChanged()
{
    repaint();
    updateAlphaForEnabledState (*this);
}

void PathButton::clicked (const juce::ModifierKeys& modifiers)
{
    if (onClickWithModifiers)
        onClickWithModifiers (modifiers);
}

// With height 20, width 60, margin 0.2 and no square area, m = 4 and the area is (4, 4, 52, 12);
// jmax keeps each size at zero once the margin passes 0.5.
juce::Rectangle<float> PathButton::getIconArea() const
{
    const float h = (float) getHeight();
    const float aw = squareIconArea ? h : (float) getWidth();
    const float m = margin * h;
    return { m, m, juce::jmax (0.0f, aw - 2.0f * m), juce::jmax (0.0f, h - 2.0f * m) };
}

juce::Colour PathButton::stateColour (int colourId) const
{
    const auto colour = findColour (colourId, true);
    if (isEnabled())
        return colour;
    // With the default saturation factor of 0 the colour turns grey, and its brightness drops to
    // 0.375 of its own.
    return colour.withSaturation (colour.getSaturation() * disabledSaturation)
        .withBrightness (colour.getBrightness() * disabledBrightness);
}

void PathButton::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const float h = (float) getHeight();
    const float aw = squareIconArea ? h : (float) getWidth();
    const bool on = getToggleState();

    juce::Path shape;
    const auto& name = on && iconNameOn.isNotEmpty() ? iconNameOn : iconName;
    if (name.isNotEmpty())
    {
        auto area = getIconArea();
        shape = getIconPath (name, area, juce::RectanglePlacement (iconPlacement), 0.0f);
    }
    else
    {
        // A unit path is scaled to the area inside the margins and moved past them: with margin
        // 0.1 on a 20 x 20 area it spans 2 to 18.
        shape = path;
        shape.applyTransform (juce::AffineTransform::scale ((1.0f - 2.0f * margin) * aw, (1.0f - 2.0f * margin) * h)
                                  .translated (margin * aw, margin * h));
    }

    const int backgroundId = on ? (highlighted ? backgroundOnOverColourId : backgroundOnColourId)
                                : (highlighted ? backgroundOverColourId : backgroundColourId);
    const auto background = stateColour (backgroundId);
    if (! background.isTransparent())
    {
        // Height 20 with ratio 1 gives radius 10, rounding the ends fully; ratio -3 gives 3
        // pixels.
        const float radius = cornerRatio < 0.0f ? -cornerRatio : 0.5f * h * cornerRatio;
        const bool left = isConnectedOnLeft(), right = isConnectedOnRight();
        const bool top = isConnectedOnTop(), bottom = isConnectedOnBottom();
        juce::Path back;
        // A corner stays square when either edge it touches joins a neighbouring button.
        back.addRoundedRectangle (0.0f, 0.0f, aw, h, radius, radius, ! (left || top), ! (right || top),
                                  ! (left || bottom), ! (right || bottom));
        g.setColour (background);
        g.fillPath (back);
    }

    const int iconId = on ? (highlighted ? iconOnOverColourId : iconOnColourId)
                          : (highlighted ? iconOverColourId : iconColourId);
    g.setColour (stateColour (iconId));
    if (strokeIcon)
        g.strokePath (shape, juce::PathStrokeType (strokeThickness));
    else
        g.fillPath (shape);
}
} // namespace Kest
