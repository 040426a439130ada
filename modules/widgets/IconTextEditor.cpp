/*
 * Shows a text field beside an icon: the component paints a rounded background, an optional focus
 * outline and the icon in a square area at its left, and places the embedded editor to the right
 * of it, with an optional second child at the right end. It listens to the editor only so that the
 * second child is repainted when the text changes. A click on the component gives the editor
 * keyboard focus.
 */
#include "modules/widgets/IconTextEditor.h"

#include "modules/widgets/style/Icons.h"

namespace Kest
{
IconTextEditor::IconTextEditor (juce::String icon)
    : iconName (std::move (icon))
{
    editor.clickFocusOnly = false;
    editor.setWantsKeyboardFocus (true);
    editor.paintsOwnBackground = true;
    editor.addListener (this);
    // A press on the icon or on the second child focuses the field: it must not count as
    // a press outside it.
    editor.getFocusArea = [this] { return getScreenBounds(); };
    // With "borderWidth" at 0, paint draws no focus outline until an owner sets a positive width;
    // paint's default of 1 only applies if the property is removed.
    getProperties().set ("borderWidth", 0.0);
    addAndMakeVisible (editor);
}

IconTextEditor::~IconTextEditor()
{
    editor.removeListener (this);
}

int IconTextEditor::getIconAreaSize()
{
    return getHeight();
}

float IconTextEditor::getCornerRadius()
{
    // For example, cornerRatio 1 with a height of 24 gives a radius of 12 (fully rounded ends), -6
    // gives 6 pixels, and 0 gives square corners.
    return cornerRatio < 0.0f ? -cornerRatio : (float) getIconAreaSize() * 0.5f * cornerRatio;
}

void IconTextEditor::resized()
{
    const int s = getIconAreaSize();
    const int w = juce::jmax (0, getWidth());
    // The editor is inset 2 pixels at the top and bottom and never gets a negative height: a
    // height of 24 gives 20.
    const int eh = juce::jmax (s, 4) - 4;
    if (getNumChildComponents() > 1)
    {
        // For example, at 200 x 24 the editor spans x 24 to 176 and the second child is a 20 x 20
        // square at x 176.
        editor.setBounds (s, 2, juce::jmax (0, w - 2 * s), eh);
        getChildComponent (1)->setBounds (getWidth() - s, 2, s - 4, s - 4);
    }
    else
    {
        editor.setBounds (s, 2, juce::jmax (0, w - s), eh);
    }
}

void IconTextEditor::paint (juce::Graphics& g)
{
    const auto r = getLocalBounds().toFloat();
    const float radius = getCornerRadius();

    g.setColour (editor.findColour (juce::TextEditor::backgroundColourId, false));
    g.fillRoundedRectangle (r, radius);

    // The outline is drawn only while the editor or one of its children has focus and the editor
    // is enabled and editable.
    if (editor.isEnabled() && editor.hasKeyboardFocus (true) && ! editor.isReadOnly())
    {
        const float b = (float) getProperties().getWithDefault ("borderWidth", 1.0);
        if (b > 0.0f)
        {
            g.setColour (editor.findColour (juce::TextEditor::focusedOutlineColourId, false));
            // The rectangle is inset and the radius reduced by half the stroke, so the whole
            // stroke lies inside the bounds and follows the filled shape.
            g.drawRoundedRectangle (r.getX() + b / 2, r.getY() + b / 2, juce::jmax (0.0f, r.getWidth() - b),
                                    juce::jmax (0.0f, r.getHeight() - b), radius - b / 2, b);
        }
    }

    const float s = (float) getIconAreaSize();
    const float size = 0.8f * editor.getFont().getHeight();
    // The icon is 80% of the font height, centred in the square area and shifted right by a third
    // of the corner radius; for example, s 24 with a 15-pixel font gives a 12-pixel icon at x 6
    // plus 0.33 × radius.
    juce::Rectangle<float> area ((s - size) * 0.5f + radius * 0.33f, (s - size) * 0.5f, size, size);
    g.setColour (editor.findColour (juce::TextEditor::textColourId, false));
    g.fillPath (getIconPath (iconName, area, juce::RectanglePlacement::centred, 0.0f));
}

void IconTextEditor::mouseDown (const juce::MouseEvent&)
{
    editor.grabKeyboardFocus();
}

void IconTextEditor::focusGained (FocusChangeType)
{
    repaint();
}

void IconTextEditor::focusLost (FocusChangeType)
{
    repaint();
}

void IconTextEditor::textEditorTextChanged (juce::TextEditor&)
{
    // Only the second child is repainted, because this component's own painting does not use the
    // text.
    if (auto* second = getChildComponent (1))
        second->repaint();
}
} // namespace Kest
