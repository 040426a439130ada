#include "modules/widgets/dialogs/MarkdownGroup.h"

namespace Kest
{
void MarkdownGroup::draw (juce::Graphics& g, juce::Rectangle<float>& area)
{
    for (auto& item : items)
    {
        auto strip = area.removeFromTop ((float) item->getHeight());
        item->draw (g, strip);
    }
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
