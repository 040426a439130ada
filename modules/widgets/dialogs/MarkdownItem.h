#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Kest
{
/** One block of a markdown text as the viewer stacks them from top to bottom: a paragraph, a heading,
    a list item, a rule or a blank line. Blocks are laid out when they are made (a text block made
    to wait, by its first setWidth); drawing only draws what was prepared.

    This base is also the empty block: it draws nothing, is 0 high and 0 wide and has no text. */
class MarkdownItem
{
public:
    MarkdownItem() = default;
    MarkdownItem (const MarkdownItem&) = delete;
    MarkdownItem& operator= (const MarkdownItem&) = delete;
    virtual ~MarkdownItem();

    /** Draws the block in the strip it is given (as wide as the text and as high as getHeight()). */
    virtual void draw (juce::Graphics& g, juce::Rectangle<float>& area);

    /** The block's height in pixels, spacing included. */
    virtual int getHeight();

    /** The width the block was laid out for. */
    virtual int getWidth();

    /** Lays the block out again for another width from what it kept of its line; nothing is
        parsed again. The empty block has no width. */
    virtual void setWidth (int newWidth);

    /** The block's text as a screen reader reads it, with its line ends. */
    virtual juce::String getPlainText();
};
} // namespace Kest
