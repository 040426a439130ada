#include "modules/widgets/dialogs/MarkdownParser.h"

#include "modules/widgets/dialogs/MarkdownGroup.h"
#include "modules/widgets/dialogs/MarkdownLine.h"
#include "modules/widgets/dialogs/MarkdownText.h"
#include "modules/widgets/dialogs/MarkdownVSpace.h"

namespace Kest
{
namespace
{
bool isRule (const juce::String& line)
{
    return line.startsWith ("***") || line.startsWith ("---") || line.startsWith ("___");
}

/** The lines of the text within the limits, cut lines marked, "\r" dropped; `cut` is set when
    lines were left out. Only the characters kept are counted, and a line's characters past its
    limit are skipped unread. */
juce::StringArray boundedLines (const juce::String& text, bool& cut)
{
    juce::StringArray lines;
    if (text.isEmpty())
        return lines;

    int kept = 0;
    for (auto p = text.getCharPointer();;)
    {
        if (lines.size() >= markdownMaxLines || kept >= markdownMaxCharacters)
        {
            cut = true;
            break;
        }

        const auto start = p;
        int length = 0;
        while (! p.isEmpty() && *p != '\n')
        {
            ++p;
            ++length;
        }
        auto line = juce::String (start, (size_t) juce::jmin (length, markdownMaxLineLength)).removeCharacters ("\r");
        if (length > markdownMaxLineLength)
            line << markdownCutLineMark;
        kept += line.length();
        lines.add (line);

        if (p.isEmpty())
            break;
        ++p; // past the line feed: another line follows, an empty one when the text ends here
    }
    return lines;
}
} // namespace

const juce::String markdownCutLineMark = juce::String::fromUTF8 (" \xe2\x80\xa6");
const juce::String markdownCutTextMark = juce::String::fromUTF8 ("\xe2\x80\xa6 (the rest of this text is not shown)");

std::unique_ptr<MarkdownGroup> makeMarkdownBlocks (const MarkdownViewerComponent::Style& style, juce::String text, int width)
{
    bool cut = false;
    auto lines = boundedLines (text, cut);
    if (cut)
        lines.addArray ({ juce::String(), markdownCutTextMark }); // after a blank, so it is indented like nothing before it

    auto group = std::make_unique<MarkdownGroup> (width);
    group->laidOut = 0;
    group->items.reserve ((size_t) lines.size() + 1);
    group->items.push_back (std::make_unique<MarkdownItem>());

    for (const auto& line : lines)
    {
        if (isRule (line))
            group->items.push_back (std::make_unique<MarkdownLine> (style, width));
        else if (line.trim().isNotEmpty())
            group->items.push_back (std::make_unique<MarkdownText> (line, style, width, group->items.back().get(), false));
        else
            group->items.push_back (std::make_unique<MarkdownVSpace>());
    }

    return group;
}

std::unique_ptr<MarkdownItem> parseMarkdown (const MarkdownViewerComponent::Style& style, juce::String text, int width)
{
    auto group = makeMarkdownBlocks (style, std::move (text), width);
    group->layOutMore (group->items.size());
    return group;
}

bool isMarkdownListItem (juce::String line)
{
    line = line.trimCharactersAtStart (" \t").trimCharactersAtEnd (" \t");

    const auto first = line[0];
    if ((first == '*' || first == '-' || first == '+') && line[1] == ' ')
        return true;

    // A number: its digits up to the first ".", of which one is enough. A year counts too.
    return first >= '0' && first <= '9';
}

void appendMarkdownLine (const MarkdownViewerComponent::Style& style, juce::AttributedString& string,
                         const juce::String& line)
{
    const auto heading = [&] (float height, juce::Colour colour) {
        string.append (line.trimCharactersAtStart ("# ").trimCharactersAtEnd ("# "), style.font.withHeight (height), colour);
    };

    if (line.startsWith ("# "))
        heading (style.h1Height, style.h1Colour);
    else if (line.startsWith ("## "))
        heading (style.h2Height, style.h2Colour);
    else if (line.startsWith ("### "))
        heading (style.h3Height, style.h3Colour);
    else
        string.append (line.trimCharactersAtStart (" \t").trimCharactersAtEnd (" \t"), style.font.withHeight (style.bodyHeight),
                       style.bodyColour);
}
} // namespace Kest
