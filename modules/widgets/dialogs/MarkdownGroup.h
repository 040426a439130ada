#pragma once

#include "modules/widgets/dialogs/MarkdownItem.h"

#include <memory>
#include <vector>

namespace Kest
{
/** A column of blocks: the parsed document. Each block is drawn in a strip of its own height below
    the one before it. */
class MarkdownGroup : public MarkdownItem
{
public:
    explicit MarkdownGroup (int widthToUse = 0) : width (widthToUse) {}

    /** Consumes the area from the top: each block gets a strip of the area's width and of its own
        height, cut to what is left of the area. Blocks outside the clip region are skipped. */
    void draw (juce::Graphics& g, juce::Rectangle<float>& area) override;

    /** The sum of the blocks' heights. */
    int getHeight() override;
    int getWidth() override { return width; }
    /** Lays every block out again for the width. */
    void setWidth (int newWidth) override;

    /** The blocks' texts, joined without separator (each block ends its own text). */
    juce::String getPlainText() override;

    std::vector<std::unique_ptr<MarkdownItem>> items;
    int width = 0;
};
} // namespace Kest
