#pragma once

#include "modules/widgets/dialogs/MarkdownGroup.h"
#include "modules/widgets/dialogs/MarkdownViewerComponent.h"

#include <memory>

namespace Kest
{
/** How much of a text the viewer lays out: its first lines, at most `markdownMaxLines` of them and
    about `markdownMaxCharacters` characters, each line cut after `markdownMaxLineLength`
    characters. Any version history or licence fits; a text past them would freeze the window
    while it is laid out, and a line past them would be drawn beyond what the renderer can place. */
constexpr int markdownMaxCharacters = 200000;
constexpr int markdownMaxLines = 4000;
constexpr int markdownMaxLineLength = 2000;

/** What ends a line that was cut, and the paragraph that ends a text that was cut. */
extern const juce::String markdownCutLineMark;
extern const juce::String markdownCutTextMark;

/** Builds the blocks of a markdown text for a width: a MarkdownGroup that starts with one empty
    block, then one block per line ("\r" characters are dropped; empty lines, a trailing one
    included, count). A line starting with "***", "---" or "___" is a rule, a line of white space a
    blank line, anything else a paragraph, heading or list item. Rules keep a reference to `style`,
    which must outlive the group. Only the part of the text within the limits above is read: a
    line cut there ends with markdownCutLineMark, and a text cut there ends with a paragraph of
    markdownCutTextMark. */
std::unique_ptr<MarkdownItem> parseMarkdown (const MarkdownViewerComponent::Style& style, juce::String text, int width);

/** The blocks of parseMarkdown, none of them laid out yet: the group's layOutMore lays them out,
    from the top, when they are wanted. */
std::unique_ptr<MarkdownGroup> makeMarkdownBlocks (const MarkdownViewerComponent::Style& style, juce::String text, int width);

/** Whether a line (trimmed of tabs and spaces) is a list item: "*", "-" or "+" followed by a space,
    or any line that starts with a digit ("1. ", but also a year). */
bool isMarkdownListItem (juce::String line);

/** Appends a line in its style: "# ", "## " and "### " lines as headings of that level, without the
    "#" characters and spaces at both ends; any other line as body text trimmed of tabs and spaces. */
void appendMarkdownLine (const MarkdownViewerComponent::Style& style, juce::AttributedString& string,
                         const juce::String& line);
} // namespace Kest
