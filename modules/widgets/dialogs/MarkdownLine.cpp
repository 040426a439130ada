/*
 * Draws the rule as a 1-pixel bar across the strip's middle, truncated to whole pixels: a 15-high
 * strip at y 0 fills y 7.
 */
#include "modules/widgets/dialogs/MarkdownLine.h"

namespace Kest
{
void MarkdownLine::draw (juce::Graphics& g, juce::Rectangle<float>& area)
{
    const auto y = (float) (int) (area.getY() + area.getHeight() / 2.0f);
    g.setColour (style.ruleColour);
    g.fillRect (juce::Rectangle<float> (area.getX(), y, area.getWidth(), 1.0f));
}
} // namespace Kest
