// Drawing of buttons, switches, text editors, combo boxes, labels, scroll bars, table headers,
// sliders and window frames.
#include "modules/widgets/style/LookAndFeel.h"

#include "modules/widgets/Drawing.h"
#include "modules/widgets/IOSToggle.h"
#include "modules/widgets/TextEditorEx.h"
#include "modules/widgets/style/Glyphs.h"

namespace Kest
{
namespace
{
// Reads one of the per-component settings listed on the class. A name that is not set gives
// defaultValue, and callers cast the var to the type they need.
juce::var property (const juce::Component& component, const char* name, const juce::var& defaultValue)
{
    return component.getProperties().getWithDefault (name, defaultValue);
}

// Shrinks every side by inset and clamps the width and height at zero. A 10-wide area with an
// inset of 6 gives width 0 at x + 6 instead of a negative width.
juce::Rectangle<float> insetArea (juce::Rectangle<float> area, float inset)
{
    return { area.getX() + inset, area.getY() + inset, juce::jmax (0.0f, area.getWidth() - 2.0f * inset),
             juce::jmax (0.0f, area.getHeight() - 2.0f * inset) };
}
} // namespace

void LookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& background,
                                        bool highlighted, bool down)
{
    const float radius = (float) property (button, "radius", 2);
    // Focus on the button or any of its children boosts the saturation by 1.3, otherwise it is
    // reduced by 0.9; a disabled button is drawn at half alpha.
    auto colour = background.withMultipliedSaturation (button.hasKeyboardFocus (true) ? 1.3f : 0.9f)
                      .withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f);
    // When both flags are set, the pressed amount of 0.2 wins over the hover amount of 0.05.
    if (highlighted || down)
        colour = colour.contrasting (down ? 0.2f : 0.05f);

    g.setColour (colour);
    g.fillRoundedRectangle (button.getLocalBounds().toFloat(), radius);
}

void LookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    const float h = (float) button.getHeight();
    // A plain toggle is either fully off or fully on, while an IOSToggle supplies its animated
    // position between 0 and 1.
    float p = button.getToggleState() ? 1.0f : 0.0f;
    if (auto* toggle = dynamic_cast<IOSToggle*> (&button))
        p = toggle->position;

    // The track is 1.66 heights wide: a 24-pixel toggle gets a track 39.84 wide.
    const float tw = juce::jmax (0.0f, 1.66f * h);
    // Blending by p squared keeps the track near its off colour early on: halfway (p = 0.5) it is
    // only 25% of the way to the tick colour.
    const auto track = getColourForState (button, IOSToggle::trackOffColourId)
                           .interpolatedWith (getColourForState (button, juce::ToggleButton::tickColourId), p * p);
    g.setColour (track);
    g.fillRoundedRectangle (0.0f, 0.0f, tw, h, h / 2.0f);

    // The thumb slides from 0 to tw - h: for h = 24, from 0 to 15.84.
    const float left = (tw - h) * p;
    auto thumb = juce::Colour (0xffd3d3d3).interpolatedWith (juce::Colours::white, p);
    if (! button.isEnabled())
        thumb = disabledColour (thumb);
    g.setColour (thumb);
    // The thumb circle is inset by 3 on each side, and the outline ring is inset by 2 with a
    // 2-pixel stroke, so the ring surrounds the fill.
    g.fillEllipse (insetArea ({ left, 0.0f, h, h }, 3.0f));

    const auto outline = getColourForState (button, IOSToggle::thumbOutlineOffColourId)
                             .interpolatedWith (getColourForState (button, IOSToggle::thumbOutlineOnColourId), p * p);
    // The default scheme makes both outline colours transparent, so no ring is drawn unless a
    // colour is set.
    if (! outline.isTransparent())
    {
        g.setColour (outline);
        g.drawEllipse (insetArea ({ left, 0.0f, h, h }, 2.0f), 2.0f);
    }

    if (button.getButtonText().isNotEmpty())
    {
        g.setColour (getColourForState (button, juce::ToggleButton::textColourId));
        // The label is 0.8 of the height with a floor of 13: a 12-pixel toggle still gets 13.
        g.setFont (getFont (juce::jmax (0.8f * h, 13.0f)));
        // The text starts 10 pixels after the rounded track width; the width clamp keeps a narrow
        // button from producing a negative area.
        auto area = button.getLocalBounds().withTrimmedLeft (juce::roundToInt (tw) + 10).withTrimmedRight (2);
        area.setWidth (juce::jmax (0, area.getWidth()));
        g.drawFittedText (button.getButtonText(), area, juce::Justification::centredLeft, 10);
    }
}

void LookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // An editor that paints itself gets neither a background here nor an outline in
    // drawTextEditorOutline.
    auto* ex = dynamic_cast<TextEditorEx*> (&editor);
    if (ex != nullptr && ex->paintsOwnBackground)
        return;

    const auto background = editor.findColour (juce::TextEditor::backgroundColourId);
    const juce::Rectangle<float> area (0.0f, 0.0f, (float) width, (float) height);
    if (ex != nullptr)
    {
        fillRoundedRectangle (g, area, background, ex->cornerSize, ex->cornerFlags, juce::Colours::transparentBlack, 1.0f);
    }
    else
    {
        g.setColour (background);
        g.fillRoundedRectangle (area, 5.0f);
    }

    // An editor inside an AlertWindow gets a one-pixel line along its bottom in the outline
    // colour. drawTextEditorOutline skips these editors, so this line is their only border.
    if (dynamic_cast<juce::AlertWindow*> (editor.getParentComponent()) != nullptr)
    {
        g.setColour (editor.findColour (juce::TextEditor::outlineColourId));
        g.fillRect (0, height - 1, width, 1);
    }
}

void LookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    if (auto* ex = dynamic_cast<TextEditorEx*> (&editor); ex != nullptr && ex->paintsOwnBackground)
        return;
    // Disabled editors get no outline at all.
    if (dynamic_cast<juce::AlertWindow*> (editor.getParentComponent()) != nullptr || ! editor.isEnabled())
        return;

    const float border = (float) property (editor, "borderWidth", 1.0);
    if (border <= 0.0f)
        return;

    // A read-only editor keeps the unfocused outline even while it has focus.
    const bool focused = editor.hasKeyboardFocus (true) && ! editor.isReadOnly();
    g.setColour (editor.findColour (focused ? juce::TextEditor::focusedOutlineColourId : juce::TextEditor::outlineColourId, false));
    // The rectangle is inset by half the stroke so the line stays inside the bounds: a width of
    // 100 with a border of 2 draws from x 1 with width 98.
    g.drawRoundedRectangle (border / 2.0f, border / 2.0f, juce::jmax (0.0f, (float) width - border),
                            juce::jmax (0.0f, (float) height - border), 5.0f, border);
}

void LookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    auto background = getColourForState (box, juce::ComboBox::backgroundColourId);
    auto outline = getColourForState (box, juce::ComboBox::outlineColourId);
    auto arrow = getColourForState (box, juce::ComboBox::arrowColourId);
    // The hover check includes the box's children, such as its label, and a disabled box never
    // darkens.
    if (box.isMouseOver (true) && box.isEnabled())
    {
        background = background.darker (0.2f);
        outline = outline.darker (0.2f);
        arrow = arrow.darker (0.2f);
    }

    fillRoundedRectangle (g, { 0.0f, 0.0f, (float) width, (float) height }, background,
                          (float) property (box, "radius", 3), allCorners, outline, 1.0f);

    if ((bool) property (box, "drawArrow", true))
    {
        // The arrow scales with the font's ascent and sits 1.66 ascents from the right edge,
        // centred vertically. For height 24 and ascent 10, it is drawn from x = width - 16.6 and y
        // = 7.
        const float a = getComboBoxFont (box).getAscent();
        g.setColour (arrow);
        g.fillPath (Glyphs::getDropDownArrow(),
                    juce::AffineTransform::scale (a / 512.0f).translated ((float) width - 1.66f * a, ((float) height - a) * 0.5f));
    }
}

void LookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    auto bounds = box.getLocalBounds();
    if ((bool) property (box, "drawArrow", true))
    {
        const float a = getComboBoxFont (box).getAscent();
        // The label gives up the same 1.66 ascents used in drawComboBox so its text does not run
        // under the arrow. The two methods must keep this width in step.
        bounds.setWidth (juce::jmax (0, bounds.getWidth() - juce::roundToInt (1.66f * a)));
    }
    label.setBounds (bounds);
    label.setFont (getComboBoxFont (box));
}

void LookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // A label inside a combo box has its text colour replaced on every paint by the box's text
    // colour, greyed when the box is disabled.
    if (auto* box = dynamic_cast<juce::ComboBox*> (label.getParentComponent()))
        label.setColour (juce::Label::textColourId, getColourForState (*box, juce::ComboBox::textColourId));

    if (! label.isBeingEdited())
    {
        const float alpha = label.isEnabled() ? 1.0f : 0.5f;
        g.setColour (label.findColour (juce::Label::textColourId, false).withMultipliedAlpha (alpha));

        const auto font = getLabelFont (label);
        const auto area = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
        const auto alt = label.getProperties()["altText"];
        const auto text = alt.isString() && alt.toString().isNotEmpty() ? alt.toString() : label.getText();

        g.setFont (font);
        g.drawFittedText (text, area, label.getJustificationType(),
                          juce::jmax (1, (int) ((float) area.getHeight() / font.getHeight())),
                          label.getMinimumHorizontalScale());

        g.setColour (label.findColour (juce::Label::outlineColourId, false).withMultipliedAlpha (alpha));
    }
    else if (label.isEnabled())
    {
        g.setColour (label.findColour (juce::Label::outlineColourId, false));
    }

    // The rectangle is drawn in whichever colour the branch above set.
    g.drawRect (label.getLocalBounds());
}

void LookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                                 bool vertical, int thumbStart, int thumbSize, bool mouseOver, bool mouseDown)
{
    const bool active = mouseOver || mouseDown;
    // A set "inset" property replaces both defaults, so the thumb then keeps one size whether or
    // not the mouse is over it.
    const float inset = (float) property (bar, "inset", active ? 2.0 : 4.0);

    const auto background = bar.findColour (juce::ScrollBar::backgroundColourId, true);
    // The background appears only while the mouse is over or down. Its corner radius of half the
    // bar's thickness gives it round ends.
    if (active && ! background.isTransparent())
    {
        g.setColour (background);
        g.fillRoundedRectangle (juce::Rectangle<int> (x, y, width, height).toFloat(), (float) (vertical ? width : height) / 2.0f);
    }

    const auto thumb = vertical ? juce::Rectangle<int> (x, thumbStart, width, thumbSize)
                                : juce::Rectangle<int> (thumbStart, y, thumbSize, height);
    // A thumb that fills the whole bar means there is nothing to scroll, so no thumb is drawn.
    if (thumb == bar.getLocalBounds())
        return;

    const auto track = bar.findColour (juce::ScrollBar::trackColourId, true);
    // Pressing shows the track colour, hovering shows halfway between thumb and track, and
    // otherwise the plain thumb colour is used.
    const auto colour = mouseDown ? track
                                  : bar.findColour (juce::ScrollBar::thumbColourId, true).interpolatedWith (track, mouseOver ? 0.5f : 0.0f);
    const auto area = insetArea (thumb.toFloat(), inset);
    g.setColour (colour);
    g.fillRoundedRectangle (area, (vertical ? area.getWidth() : area.getHeight()) / 2.0f);
}

void LookAndFeel::drawTableHeaderColumn (juce::Graphics& g, juce::TableHeaderComponent& header, const juce::String& name,
                                         int, int width, int height, bool mouseOver, bool mouseDown, int columnFlags)
{
    const auto highlight = header.findColour (juce::TableHeaderComponent::highlightColourId);
    // The whole column is filled in the highlight colour while pressed, and at 62.5% of its alpha
    // while hovered.
    if (mouseDown)
        g.fillAll (highlight);
    else if (mouseOver)
        g.fillAll (highlight.withMultipliedAlpha (0.625f));

    // 4-pixel margins on both sides leave width - 8; columns narrower than 9 get 0.
    const float w8 = width >= 9 ? (float) (width - 8) : 0.0f;
    float textWidth = w8;
    if ((columnFlags & (juce::TableHeaderComponent::sortedForwards | juce::TableHeaderComponent::sortedBackwards)) != 0)
    {
        // The sort arrow takes a square of at most half the height from the right of the text. For
        // width 108 and height 20: w8 = 100 and k = 10, so the arrow box starts at x 96 with width
        // 6 and height 16, and the text keeps 90. The triangle points up when sorted forwards.
        const float k = juce::jmin (w8, (float) height / 2.0f);
        juce::Path triangle;
        triangle.addTriangle (0.0f, 0.0f, 0.5f, (columnFlags & juce::TableHeaderComponent::sortedForwards) != 0 ? -0.8f : 0.8f,
                              1.0f, 0.0f);
        const juce::Rectangle<float> area (4.0f + w8 - k + 2.0f, 2.0f, juce::jmax (0.0f, k - 4.0f),
                                           juce::jmax (0.0f, (float) height - 4.0f));
        g.setColour (juce::Colour (0x99000000));
        g.fillPath (triangle, triangle.getTransformToScaleToFit (area, true, juce::Justification::centred));
        textWidth -= k;
    }

    g.setColour (header.findColour (juce::TableHeaderComponent::textColourId));
    // The header text is half the header height.
    g.setFont (getFont (0.5f * (float) height));
    g.drawFittedText (name, 4, 0, (int) textWidth, height, juce::Justification::centredLeft, 1);
}

juce::Label* LookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    auto* label = juce::LookAndFeel_V4::createSliderTextBox (slider);
    // The framework's text box keeps its height but takes weight 500 of the embedded face.
    label->setFont (getFont (label->getFont().getHeight()));
    return label;
}

int LookAndFeel::getSliderPopupPlacement (juce::Slider&)
{
    return juce::BubbleComponent::below;
}

// Intentionally empty: resizable windows get no frame drawn.
void LookAndFeel::drawResizableFrame (juce::Graphics&, int, int, const juce::BorderSize<int>&)
{
}
} // namespace Kest
