#pragma once

#include "modules/widgets/dialogs/MarkdownViewerComponent.h"

#include <memory>

namespace Kest
{
/** Builds the blocks of a markdown text for a width: a MarkdownGroup that starts with one empty
    block, then one block per line ("\r" characters are dropped; empty lines, a trailing one
    included, count). A line starting with "***", "---" or "___" is a rule, a line of white space a
    blank line, anything else a paragraph, heading or list item. Rules keep a reference to `style`,
    which must outlive the group. */
std::unique_ptr<MarkdownItem> parseMarkdown (const MarkdownViewerComponent::Style& style, juce::String text, int width);

/** Whether a line (trimmed of tabs and spaces) is a list item: "*", "-" or "+" followed by a space,
    or any line that starts with a digit ("1. ", but also a year). */
bool isMarkdownListItem (juce::String line);

/** Appends a line in its style: "# ", "## " and "### " lines as headings of that level, without the
    "#" characters and spaces at both ends; any other line as body text trimmed of tabs and spaces. */
void appendMarkdownLine (const MarkdownViewerComponent::Style& style, juce::AttributedString& string,
                         const juce::String& line);
} // namespace Kest
