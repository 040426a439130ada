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
} // namespace

std::unique_ptr<MarkdownItem> parseMarkdown (const MarkdownViewerComponent::Style& style, juce::String text, int width)
{
    text = text.removeCharacters ("\r");
    const auto lines = juce::StringArray::fromTokens (text, "\n", "");

    auto group = std::make_unique<MarkdownGroup> (width);
    group->items.push_back (std::make_unique<MarkdownItem>());

    for (const auto& line : lines)
    {
        if (isRule (line))
            group->items.push_back (std::make_unique<MarkdownLine> (style, width));
        else if (line.trim().isNotEmpty())
            group->items.push_back (std::make_unique<MarkdownText> (line, style, width, group->items.back().get()));
        else
            group->items.push_back (std::make_unique<MarkdownVSpace>());
    }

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
