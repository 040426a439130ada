/*
 * Holds items that are laid out a batch at a time: only the first laidOut items have received the
 * width, and drawing, width changes and the height count those alone, while getPlainText uses
 * every item.
 */
#include "modules/widgets/dialogs/MarkdownGroup.h"

namespace Kest
{
void MarkdownGroup::draw (juce::Graphics& g, juce::Rectangle<float>& area)
{
    const auto clip = g.getClipBounds().toFloat();
    for (size_t i = 0; i < juce::jmin (laidOut, items.size()); ++i)
    {
        auto& item = items[i];
        // Each item takes its strip off the top of the caller's area, leaving area below the
        // group; items outside the clip are skipped but still take their space.
        auto strip = area.removeFromTop ((float) item->getHeight());
        if (strip.getBottom() >= clip.getY() && strip.getY() <= clip.getBottom())
            item->draw (g, strip);
    }
}

void MarkdownGroup::setWidth (int newWidth)
{
    width = newWidth;
    for (size_t i = 0; i < juce::jmin (laidOut, items.size()); ++i)
        items[i]->setWidth (newWidth);
}

bool MarkdownGroup::layOutMore (size_t count)
{
    if (isLaidOut())
        return false;
    // Lays out at most count more items: with 5 items, 3 done and count 4, end is 5.
    const auto end = juce::jmin (items.size(), laidOut + count);
    for (; laidOut < end; ++laidOut)
        items[laidOut]->setWidth (width);
    return ! isLaidOut();
}

int MarkdownGroup::getHeight()
{
    int height = 0;
    for (size_t i = 0; i < juce::jmin (laidOut, items.size()); ++i)
        height += items[i]->getHeight();
    return height;
}

juce::String MarkdownGroup::getPlainText()
{
    juce::String text;
    for (auto& item : items)
        text << item->getPlainText();
    return text;
}
} // namespace Kest
