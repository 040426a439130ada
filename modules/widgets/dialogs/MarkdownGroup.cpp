#include "modules/widgets/dialogs/MarkdownGroup.h"

namespace Kest
{
void MarkdownGroup::draw (juce::Graphics& g, juce::Rectangle<float>& area)
{
    const auto clip = g.getClipBounds().toFloat();
    for (auto& item : items)
    {
        auto strip = area.removeFromTop ((float) item->getHeight());
        if (strip.getBottom() >= clip.getY() && strip.getY() <= clip.getBottom())
            item->draw (g, strip);
    }
}

void MarkdownGroup::setWidth (int newWidth)
{
    width = newWidth;
    for (auto& item : items)
        item->setWidth (newWidth);
}

int MarkdownGroup::getHeight()
{
    int height = 0;
    for (auto& item : items)
        height += item->getHeight();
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
