/*
 * The base block's defaults, which make it the empty block: it draws nothing, measures 0 by 0 and
 * has no text.
 */
#include "modules/widgets/dialogs/MarkdownItem.h"

namespace Kest
{
MarkdownItem::~MarkdownItem() = default;

void MarkdownItem::draw (juce::Graphics&, juce::Rectangle<float>&)
{
}

int MarkdownItem::getHeight()
{
    return 0;
}

int MarkdownItem::getWidth()
{
    return 0;
}

void MarkdownItem::setWidth (int)
{
}

juce::String MarkdownItem::getPlainText()
{
    return {};
}
} // namespace Kest
