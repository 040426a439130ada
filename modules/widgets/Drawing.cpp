/*
 * Shared drawing helpers. Rounded rectangles have their corners chosen by CornerFlags and fall
 * back to a plain rectangle or an ellipse where the shape allows. A greedy word wrapper lays out
 * the lines that drawWrappedText draws row by row. The disabled-alpha rule lets a disabled
 * Disabler dim its subtree once, while the disabled widgets inside it stay at full alpha so the
 * dimming does not compound.
 */
#include "modules/widgets/Drawing.h"

#include "modules/widgets/style/LookAndFeel.h"

#include "modules/core/TextWidths.h"

namespace Kest
{
namespace
{
// True when all four corners round by exactly half of both sides, so the shape is an ellipse; e.g.
// a 20x20 area with cornerSize 10.
bool isRoundShape (juce::Rectangle<float> area, float cornerSize, int corners)
{
    return corners == allCorners && juce::approximatelyEqual (cornerSize, area.getWidth() * 0.5f)
           && juce::approximatelyEqual (cornerSize, area.getHeight() * 0.5f);
}

// Maps each CornerFlags bit to the matching corner flag of addRoundedRectangle.
juce::Path roundedPath (juce::Rectangle<float> area, float cornerSize, int corners)
{
    juce::Path path;
    path.addRoundedRectangle (area.getX(), area.getY(), area.getWidth(), area.getHeight(), cornerSize, cornerSize,
                              (corners & cornerTopLeft) != 0, (corners & cornerTopRight) != 0,
                              (corners & cornerBottomLeft) != 0, (corners & cornerBottomRight) != 0);
    return path;
}

// Shrinks the area by inset on every side and clamps width and height at zero, so a large inset
// gives an empty area rather than a negative size.
juce::Rectangle<float> insetBy (juce::Rectangle<float> area, float inset)
{
    return { area.getX() + inset, area.getY() + inset, juce::jmax (0.0f, area.getWidth() - 2.0f * inset),
             juce::jmax (0.0f, area.getHeight() - 2.0f * inset) };
}

} // namespace

juce::StringArray wrapTextLines (const juce::String& text, const juce::Font& font, float width)
{
    // The pending line is characters [start, i); each glyph is measured once, so a text whose
    // characters have no width (which never reach the width) costs no more than any other.
    const TextWidths measured (text, font);
    juce::StringArray lines;
    int start = 0;
    int breakAfter = -1; // the pending line's last space or '-'
    for (int i = 0; i < measured.length(); ++i)
    {
        // i > start keeps at least one character per line, so a single glyph wider than width
        // still advances. Example: for "ab cd" where four characters fit, at i = 4 breakAfter is
        // 2, so "ab " is cut and trimmed to "ab" and the next line starts at 'c'.
        if (i > start && measured.width (start, i + 1) >= width)
        {
            // With no space or '-' in the pending line, the break falls before the character that
            // overflowed.
            const int end = breakAfter >= start ? breakAfter + 1 : i;
            lines.add (measured.substring (start, end).trim());
            start = end;
            breakAfter = -1;
        }
        // This is tested after the break, so a space at i becomes a break point of the line that
        // now starts at start.
        if (measured[i] == ' ' || measured[i] == '-')
            breakAfter = i;
    }
    // The last line is added untrimmed, and a line is added even for an empty text.
    lines.add (measured.substring (start, measured.length()));
    return lines;
}

void fillRoundedRectangle (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour fill, float cornerSize,
                           int corners, juce::Colour outline, float outlineThickness)
{
    if (! fill.isTransparent())
    {
        g.setColour (fill);
        // A corner size of 0.1 or less counts as square.
        if (cornerSize <= 0.1f || corners == 0)
            g.fillRect (area);
        else if (isRoundShape (area, cornerSize, corners))
            g.fillEllipse (area);
        else
            g.fillPath (roundedPath (area, cornerSize, corners));
    }
    // drawRoundedRectangle strokes along a path inset by half the thickness, so the corner size
    // shrinks by that half to stay concentric; e.g. cornerSize 6 and thickness 2 give radius 5 on
    // a path inset 1, whose outer edge meets the fill's radius 6.
    drawRoundedRectangle (g, area, cornerSize - outlineThickness / 2.0f, outline, outlineThickness, corners);
}

void drawRoundedRectangle (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize, juce::Colour colour,
                           float thickness, int corners)
{
    if (colour.isTransparent() || thickness < 0.01f)
        return;

    g.setColour (colour);
    if (cornerSize >= 0.1f && corners != 0)
    {
        // The stroke runs along a path inset by half the thickness, so the whole line lies inside
        // area.
        const auto inner = insetBy (area, thickness / 2.0f);
        if (isRoundShape (area, cornerSize, corners))
            g.drawEllipse (inner, thickness);
        else
            g.strokePath (roundedPath (inner, cornerSize, corners),
                          juce::PathStrokeType (thickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }
    else
    {
        // drawRect also draws its lines inside area.
        g.drawRect (area, thickness);
    }
}

void drawWrappedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float>& area,
                      juce::Justification justification, float lineSpacing)
{
    const auto font = g.getCurrentFont();
    // A text strictly narrower than the area takes one drawText call, and area stays untouched.
    if (font.getStringWidthFloat (text) < area.getWidth())
    {
        g.drawText (text, area, justification, false);
        return;
    }

    const auto lines = wrapTextLines (text, font, area.getWidth());
    // Line pitch comes from the ascent only, so a lineSpacing of 1 packs lines one ascent apart.
    const float lineHeight = font.getAscent() * lineSpacing;
    const float total = (float) lines.size() * lineHeight;

    // Centring may push the block above the area when total exceeds its height, while bottom and
    // top cap the height at the area's; e.g. an area at y 0 with height 100 and total 60, centred,
    // becomes y 20 with height 60. Without a vertical flag the area stays as it is.
    if (justification.testFlags (juce::Justification::verticallyCentred))
    {
        area.setY (area.getY() + (area.getHeight() - total) / 2.0f);
        area.setHeight (total);
    }
    else if (justification.testFlags (juce::Justification::bottom))
    {
        const float height = juce::jmin (total, area.getHeight());
        area.setY (area.getBottom() - height);
        area.setHeight (height);
    }
    else if (justification.testFlags (juce::Justification::top))
    {
        area.setHeight (juce::jmin (total, area.getHeight()));
    }

    // Each row keeps the caller's horizontal flags and is centred vertically within its own
    // height.
    const juce::Justification rowJustification (justification.getOnlyHorizontalFlags()
                                                | juce::Justification::verticallyCentred);
    for (const auto& line : lines)
    {
        // Rows shrink to what is left, so once the area is used up the later lines get zero height
        // and the area's top stops moving.
        const float rowHeight = juce::jmin (area.getHeight(), lineHeight);
        g.drawText (line, juce::Rectangle<float> (area.getX(), area.getY(), area.getWidth(), rowHeight),
                    rowJustification, false);
        area.setY (area.getY() + rowHeight);
        area.setHeight (area.getHeight() - rowHeight);
    }
}

void updateAlphaForEnabledState (juce::Component& component)
{
    if (component.isEnabled())
    {
        component.setAlpha (1.0f);
        return;
    }

    // 0.5 is the disabled alpha under any other look and feel.
    float alpha = 0.5f;
    if (auto* lf = dynamic_cast<LookAndFeel*> (&component.getLookAndFeel()))
        alpha = lf->disabledAlpha;

    // A disabled Disabler ancestor already dims the whole subtree through its own alpha, so this
    // component stays at 1 instead of being dimmed twice.
    for (auto* parent = component.getParentComponent(); parent != nullptr; parent = parent->getParentComponent())
        if (auto* disabler = dynamic_cast<Disabler*> (parent); disabler != nullptr && ! disabler->isEnabled())
        {
            component.setAlpha (1.0f);
            return;
        }

    // e.g. a disabledAlpha of 0.5 and an alphaFactor of 0.6 give an alpha of 0.3.
    if (auto* disabler = dynamic_cast<Disabler*> (&component))
        alpha *= disabler->alphaFactor;
    component.setAlpha (alpha);
}

void Disabler::enablementChanged()
{
    // A Disabler follows the same rule itself, so one inside a disabled Disabler keeps alpha 1.
    updateAlphaForEnabledState (*this);
}
} // namespace Kest
