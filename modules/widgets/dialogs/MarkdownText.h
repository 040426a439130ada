#pragma once

#include "modules/widgets/dialogs/MarkdownViewerComponent.h"

namespace Kest
{
/** A paragraph, heading or list item: one source line laid out for the width, wrapped by words.

    A list item shows its bullet ("•" for "*" and "-", otherwise its first word, such as "+", "3." or
    a year) in a 14-pixel column, widened to the bullet and one space where that is wider; it is
    indented by 7 pixels per leading space (a tab counts 4) plus 14. A line that is no list item keeps the indentation of the paragraph, heading or list item
    just before it, else it is indented by its leading white space alone. Headings ("# ", "## ",
    "### " at the very start of the line) get the style's space before and after. */
class MarkdownText : public MarkdownItem
{
public:
    /** Lays out `line` for `width`; `previous` is the block made just before it (null for none).
        With `layOutNow` false the block only keeps its line (and `style`, which must outlive it
        until then): it is laid out by its first setWidth, which must come after that of
        `previous`, since a line that carries on a block takes its indentation. */
    MarkdownText (const juce::String& line, const MarkdownViewerComponent::Style& style, int width,
                  MarkdownItem* previous, bool layOutNow = true);

    /** Draws in the strip less the spacing above and below and the indentation, with the bullet in
        the first bulletWidth pixels of what is left. */
    void draw (juce::Graphics& g, juce::Rectangle<float>& area) override;

    /** At least 15, plus the spacing above and below. */
    int getHeight() override;
    int getWidth() override { return width; }
    /** Wraps the text again for the width; the bullet keeps its layout (made here the first
        time for a block made without its layout). */
    void setWidth (int newWidth) override;

    /** The text without its heading marks or bullet, and a line end. */
    juce::String getPlainText() override;

    juce::TextLayout bulletLayout;
    juce::TextLayout textLayout;
    /** The shown text with its style, kept for laying it out again. */
    juce::AttributedString textString;
    juce::String plainText;
    int width = 0;
    int spaceBefore = 0;
    int spaceAfter = 0;
    int bulletWidth = 0;
    int indent = 0;

private:
    /** Makes the block from its line: indentation (that of the block carried on), spacing, the
        bullet's layout and the text's string. */
    void prepare();

    // Until the block is prepared: its line, its style and the block whose indentation it carries on.
    juce::String source;
    const MarkdownViewerComponent::Style* style = nullptr;
    MarkdownText* carriesOn = nullptr;
};
} // namespace Kest
