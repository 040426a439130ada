#pragma once

#include "modules/widgets/dialogs/MarkdownItem.h"

#include <limits>
#include <memory>
#include <vector>

namespace Kest
{
/** A column of blocks: the parsed document. Each block is drawn in a strip of its own height below
    the one before it.

    The blocks may be laid out a part at a time, from the top: only the first `laidOut` blocks
    count, in height and drawing, until layOutMore has reached the others. By default every block
    counts: blocks added by hand come laid out. */
class MarkdownGroup : public MarkdownItem
{
public:
    explicit MarkdownGroup (int widthToUse = 0) : width (widthToUse) {}

    /** Consumes the area from the top: each block gets a strip of the area's width and of its own
        height, cut to what is left of the area. Blocks outside the clip region are skipped. */
    void draw (juce::Graphics& g, juce::Rectangle<float>& area) override;

    /** The sum of the laid-out blocks' heights. */
    int getHeight() override;
    int getWidth() override { return width; }
    /** Lays the laid-out blocks out again for the width; the others take it when they are reached. */
    void setWidth (int newWidth) override;

    /** The blocks' texts, joined without separator (each block ends its own text), laid out or not. */
    juce::String getPlainText() override;

    /** Lays out the next `count` blocks for the width; false once none is left. */
    bool layOutMore (size_t count);

    /** Whether every block is laid out. */
    bool isLaidOut() const noexcept { return laidOut >= items.size(); }

    std::vector<std::unique_ptr<MarkdownItem>> items;
    int width = 0;
    size_t laidOut = std::numeric_limits<size_t>::max(); // the blocks from the first that are laid out
};
} // namespace Kest
