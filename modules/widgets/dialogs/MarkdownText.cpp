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

MarkdownText::MarkdownText (const juce::String& line, const MarkdownViewerComponent::Style& style, int widthToUse,
                            MarkdownItem* previous, bool layOutNow)
    : width (widthToUse)
{
    const bool isList = isMarkdownListItem (line);

    if (auto* previousText = dynamic_cast<MarkdownText*> (previous); previousText != nullptr && ! isList)
    {
        carriesOn = previousText;
    }
    else
    {
        bulletWidth = isList ? listColumnWidth : 0;
        indent = pixelsPerLeadingSpace * leadingSpaceUnits (line) + bulletWidth;
    }

    const int level = headingLevel (line);
    if (level == 1)
        std::tie (spaceBefore, spaceAfter) = std::pair (style.h1SpaceBefore, style.h1SpaceAfter);
    else if (level == 2)
        std::tie (spaceBefore, spaceAfter) = std::pair (style.h2SpaceBefore, style.h2SpaceAfter);
    else if (level == 3)
        std::tie (spaceBefore, spaceAfter) = std::pair (style.h3SpaceBefore, style.h3SpaceAfter);

    const auto trimmed = line.trim();

    if (isList)
    {
        auto bullet = trimmed.upToFirstOccurrenceOf (" ", false, false);
        if (bullet == "*" || bullet == "-")
            bullet = juce::String::charToString ((juce::juce_wchar) 0x2022);

        bulletString = lineString (style.lineSpacing);
        appendMarkdownLine (style, bulletString, bullet);
        bulletSpace = style.font.withHeight (style.bodyHeight);
        hasBullet = true;
    }

    // The list check runs on the line, not on the heading text, so a heading that starts with a
    // number ("## 3.1.1") keeps that number.
    plainText = level > 0 ? line.trimCharactersAtStart ("# ").trimCharactersAtEnd ("# ")
                          : line.trimCharactersAtStart (" \t").trimCharactersAtEnd (" \t");
    if (isList)
        plainText = plainText.fromFirstOccurrenceOf (" ", false, false);

    textString = lineString (style.lineSpacing);
    textString.setJustification (juce::Justification::horizontallyJustified);
    appendMarkdownLine (style, textString, isList ? trimmed.fromFirstOccurrenceOf (" ", false, false) : line);
    if (layOutNow)
        setWidth (width);
}

void MarkdownText::layOutBullet()
{
    bulletLaidOut = true;

    // A line that carries on a block lines up with its text: the block before it is laid out.
    if (carriesOn != nullptr)
    {
        bulletWidth = carriesOn->bulletWidth;
        indent = carriesOn->indent;
        carriesOn = nullptr;
    }

    if (! hasBullet)
        return;

    // A number or a year can be wider than the column: the column then grows to the bullet and
    // one space, so the bullet never runs into the text. Lines that continue the item copy it.
    bulletLayout.createLayout (bulletString, 1.0e6f);
    const auto space = bulletSpace.getStringWidthFloat (" ");
    bulletWidth = juce::jmax (bulletWidth, (int) std::ceil (bulletLayout.getWidth() + space));
    bulletLayout.createLayout (bulletString, (float) bulletWidth);
    bulletString = {};
}

void MarkdownText::setWidth (int newWidth)
{
    if (! bulletLaidOut)
        layOutBullet();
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
