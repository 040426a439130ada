#pragma once

#include "modules/widgets/dialogs/MarkdownGroup.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Kest
{
/** Shows a small markdown text (a licence, a version history) in a vertically scrolling view.

    It reads a line-oriented subset of markdown: headings of three levels ("# ", "## ", "### "),
    rules (a line starting with "***", "---" or "___"), blank lines, bulleted ("* ", "- ", "+ ") and
    numbered list items indented by leading tabs and spaces, and paragraphs; there is no inline
    markup. Every line becomes one block with its own text layout. A line directly after a
    paragraph, heading or list item that is no list item itself keeps that block's indentation, so a
    list item's wrapped source lines line up with its text.

    The text is parsed again whenever the text or the style changes; a change of width only wraps
    the blocks again, and painting only draws the prepared blocks that show. A long text is laid
    out from the top: what fills the view (and at least `blocksPerStep` blocks) at once, the rest
    `blocksPerStep` blocks per message after it, so the window never waits for a whole history; the
    content grows to the whole document meanwhile. A long text is cut at
    a size the viewer lays out quickly, and so is a very long line; a mark shows where (see
    parseMarkdown). The viewer takes the keyboard focus and scrolls
    with the keys; it is read by screen readers as static text whose value is the whole plain text.
    It is usually shown as an extra component of a ModalDialog, which sizes it from its onLayout. */
class MarkdownViewerComponent : public juce::Viewport,
                                private juce::AsyncUpdater
{
public:
    enum ColourIds
    {
        backgroundColourId = 0x51000102 ///< the viewer's background; black at alpha 0.5 by default
    };

    /** The look of the blocks, copied by value. Every block uses `font` at its own height. */
    struct Style
    {
        juce::Colour bodyColour { 0xffffffff };
        juce::Colour h1Colour { 0xffffffff };
        juce::Colour h2Colour { 0xffffffff };
        juce::Colour h3Colour { 0xffffffff };
        juce::Colour ruleColour { 0xffffffff };
        juce::Font font;
        float bodyHeight = 14.0f;
        float h1Height = 30.0f;
        float h2Height = 18.0f;
        float h3Height = 16.0f;
        int h1SpaceBefore = 15;
        int h2SpaceBefore = 10;
        int h3SpaceBefore = 5;
        int h1SpaceAfter = 15;
        int h2SpaceAfter = 10;
        int h3SpaceAfter = 5;
        float lineSpacing = 0.0f;  ///< extra space between the lines of one block
        float cornerRadius = 0.0f; ///< of the viewer's background; 0 or less draws it square
    };

    /** The scrolled component: the parsed blocks inside a margin. It never takes the focus. */
    class Content : public juce::Component
    {
    public:
        explicit Content (const juce::String& markdownText);
        ~Content() override;

        /** Draws the document inside the margin, clipped to it. */
        void paint (juce::Graphics& g) override;

        int margin = 20; ///< space around the blocks on every side
        Style style;
        juce::String markdown;
        /** The parsed blocks (a MarkdownGroup); it references `style`, so it is declared after it. */
        std::unique_ptr<MarkdownItem> document;
    };

    explicit MarkdownViewerComponent (const juce::String& markdown);
    ~MarkdownViewerComponent() override;

    /** Shows another text. */
    void setText (const juce::String& markdown);

    /** Copies every field of the style and lays the text out again with it. */
    void setStyle (const Style& newStyle);

    void resized() override;
    void paint (juce::Graphics& g) override;

    /** Whether blocks of the text wait to be laid out. */
    bool isLayingOut() const;

    /** The blocks laid out at once after a new text, and in each step after it. */
    static constexpr size_t blocksPerStep = 150;

    Content content;

protected:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    /** The width the blocks are laid out for: the viewer's, taken as if the scroll bar showed (so
        showing it never lays the text out again), at least 200, less the margins. */
    int documentWidth() const;
    /** Parses the text for the current width and sizes the content to the document. */
    void reparse();
    /** Sizes the content to the document and its margins. */
    void sizeContent();
    /** The document as the group of blocks it is; null without one. */
    MarkdownGroup* group() const;
    /** Lays out the next step of blocks. */
    void handleAsyncUpdate() override;

    int laidOutForWidth = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MarkdownViewerComponent)
};
} // namespace Kest
