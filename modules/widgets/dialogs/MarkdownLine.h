#pragma once

#include "modules/widgets/dialogs/MarkdownViewerComponent.h"

namespace Kest
{
/** A horizontal rule: a 1-pixel line across the middle of a 15-pixel block, in the style's rule
    colour as it is when drawn. The style is referenced and must outlive the block. */
class MarkdownLine : public MarkdownItem
{
public:
    MarkdownLine (const MarkdownViewerComponent::Style& styleToUse, int widthToUse)
        : style (styleToUse), width (widthToUse)
    {
    }

    void draw (juce::Graphics& g, juce::Rectangle<float>& area) override;
    int getHeight() override { return 15; }
    int getWidth() override { return width; }
    void setWidth (int newWidth) override { width = newWidth; }
    juce::String getPlainText() override { return "\n\n"; }

    const MarkdownViewerComponent::Style& style;
    int width = 0;
};
} // namespace Kest
