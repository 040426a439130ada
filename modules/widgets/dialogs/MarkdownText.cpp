#include "modules/widgets/dialogs/MarkdownText.h"

#include "modules/widgets/dialogs/MarkdownParser.h"

#include <cmath>
#include <tuple>
#include <utility>

namespace Kest
{
namespace
{
constexpr int listColumnWidth = 14;
constexpr int pixelsPerLeadingSpace = 7;

/** Leading white space counted from the first character: 4 per tab, 1 per space. */
int leadingSpaceUnits (const juce::String& line)
{
    int units = 0;
    for (auto p = line.getCharPointer(); ! p.isEmpty(); ++p)
    {
        if (*p == '\t')
            units += 4;
        else if (*p == ' ')
            units += 1;
        else
            break;
    }
    return units;
}

/** 1, 2 or 3 for a line that starts with "# ", "## " or "### ", else 0. */
int headingLevel (const juce::String& line)
{
    if (line.startsWith ("# "))
        return 1;
    if (line.startsWith ("## "))
        return 2;
    if (line.startsWith ("### "))
        return 3;
    return 0;
}

juce::AttributedString lineString (float lineSpacing)
{
    juce::AttributedString string;
    string.setLineSpacing (lineSpacing);
    return string;
}
} // namespace

namespace
{
/** The text of a line without its heading marks or bullet. The list check runs on the line, not
    on the heading text, so a heading that starts with a number ("## 3.1.1") keeps that number. */
juce::String plainTextOf (const juce::String& line)
{
    auto text = headingLevel (line) > 0 ? line.trimCharactersAtStart ("# ").trimCharactersAtEnd ("# ")
                                        : line.trimCharactersAtStart (" \t").trimCharactersAtEnd (" \t");
    if (isMarkdownListItem (line))
        text = text.fromFirstOccurrenceOf (" ", false, false);
    return text;
}
} // namespace

MarkdownText::MarkdownText (const juce::String& line, const MarkdownViewerComponent::Style& styleToUse, int widthToUse,
                            MarkdownItem* previous, bool layOutNow)
    : width (widthToUse), source (line), style (&styleToUse)
{
    if (! isMarkdownListItem (line))
        carriesOn = dynamic_cast<MarkdownText*> (previous);
    if (layOutNow)
        setWidth (width);
}

juce::String MarkdownText::getPlainText()
{
    return (style != nullptr ? plainTextOf (source) : plainText) + "\n";
}

void MarkdownText::prepare()
{
    const auto& line = source;
    const bool isList = isMarkdownListItem (line);

    // A line that carries on a block lines up with its text: the block before it is laid out.
    if (carriesOn != nullptr)
    {
        bulletWidth = carriesOn->bulletWidth;
        indent = carriesOn->indent;
        carriesOn = nullptr;
    }
    else
    {
        bulletWidth = isList ? listColumnWidth : 0;
        indent = pixelsPerLeadingSpace * leadingSpaceUnits (line) + bulletWidth;
    }

    const int level = headingLevel (line);
    if (level == 1)
        std::tie (spaceBefore, spaceAfter) = std::pair (style->h1SpaceBefore, style->h1SpaceAfter);
    else if (level == 2)
        std::tie (spaceBefore, spaceAfter) = std::pair (style->h2SpaceBefore, style->h2SpaceAfter);
    else if (level == 3)
        std::tie (spaceBefore, spaceAfter) = std::pair (style->h3SpaceBefore, style->h3SpaceAfter);

    const auto trimmed = line.trim();

    if (isList)
    {
        auto bullet = trimmed.upToFirstOccurrenceOf (" ", false, false);
        if (bullet == "*" || bullet == "-")
            bullet = juce::String::charToString ((juce::juce_wchar) 0x2022);

        auto bulletString = lineString (style->lineSpacing);
        appendMarkdownLine (*style, bulletString, bullet);

        // A number or a year can be wider than the column: the column then grows to the bullet and
        // one space, so the bullet never runs into the text. Lines that continue the item copy it.
        bulletLayout.createLayout (bulletString, 1.0e6f);
        const auto space = style->font.withHeight (style->bodyHeight).getStringWidthFloat (" ");
        bulletWidth = juce::jmax (bulletWidth, (int) std::ceil (bulletLayout.getWidth() + space));
        bulletLayout.createLayout (bulletString, (float) bulletWidth);
    }

    plainText = plainTextOf (line);

    textString = lineString (style->lineSpacing);
    textString.setJustification (juce::Justification::horizontallyJustified);
    appendMarkdownLine (*style, textString, isList ? trimmed.fromFirstOccurrenceOf (" ", false, false) : line);

    source = {};
    style = nullptr;
}

void MarkdownText::setWidth (int newWidth)
{
    if (style != nullptr)
        prepare();
    width = newWidth;
    textLayout.createLayout (textString, (float) (width - indent - bulletWidth));
}

void MarkdownText::draw (juce::Graphics& g, juce::Rectangle<float>& area)
{
    area.removeFromTop ((float) spaceBefore);
    area.removeFromBottom ((float) spaceAfter);
    area.removeFromLeft ((float) indent);

    if (bulletWidth > 0)
        bulletLayout.draw (g, area.removeFromLeft ((float) bulletWidth));

    textLayout.draw (g, area);
}

int MarkdownText::getHeight()
{
    return juce::jmax (15, (int) textLayout.getHeight()) + spaceBefore + spaceAfter;
}
} // namespace Kest
