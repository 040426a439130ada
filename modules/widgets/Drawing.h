#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Kest
{
/** Corner flags of the toolkit's rounded shapes: which corners are rounded. */
enum CornerFlags : int
{
    cornerTopLeft = 1,
    cornerTopRight = 2,
    cornerBottomRight = 4,
    cornerBottomLeft = 8,
    allCorners = 15
};

/** Fills the area with the corners chosen by `corners` rounded by cornerSize (a plain rectangle
    for a size of 0.1 or less or no corners, an ellipse when all four corners round a shape that
    is exactly that round), then outlines it with drawRoundedRectangle. A transparent fill is not
    drawn; the outline is drawn in any case. */
void fillRoundedRectangle (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour fill, float cornerSize,
                           int corners, juce::Colour outline, float outlineThickness);

/** An outline of the given thickness inside the area, its corners chosen by `corners` rounded by
    cornerSize. Nothing for a transparent colour or a thickness below 0.01. */
void drawRoundedRectangle (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize, juce::Colour colour,
                           float thickness, int corners);

/** Draws the text in the context's current font and colour, broken into lines that fit the
    area's width (after the last space or '-' that fits, else at the last character that fits),
    lines `font ascent x lineSpacing` apart, placed by the justification. The area is consumed:
    afterwards its top lies below the last line drawn. A text narrower than the area is drawn
    in one piece and leaves the area unchanged. */
void drawWrappedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float>& area,
                      juce::Justification justification, float lineSpacing);

/** The lines drawWrappedText draws: a line is broken when the next character would make it at
    least `width` wide, after its last space or '-' (inclusive) when it has one, else before
    that character. Broken lines are trimmed; the last line is kept as it is. */
juce::StringArray wrapTextLines (const juce::String& text, const juce::Font& font, float width);

/** Gives a component the toolkit's disabled look: alpha 1 when enabled, else the look and feel's
    disabledAlpha (0.5 under any other look and feel), or 1 inside a disabled Disabler, whose own
    alpha already dims the subtree. Called by widgets from enablementChanged. */
void updateAlphaForEnabledState (juce::Component& component);

/** A container that dims its subtree as one when it is disabled: its alpha becomes the look and
    feel's disabledAlpha times alphaFactor, and disabled toolkit widgets inside it keep alpha 1. */
class Disabler : public juce::Component
{
public:
    Disabler() = default;

    void enablementChanged() override;

    float alphaFactor = 1.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Disabler)
};
} // namespace Kest

using Kest::drawRoundedRectangle;
using Kest::drawWrappedText;
using Kest::fillRoundedRectangle;
using Kest::updateAlphaForEnabledState;
