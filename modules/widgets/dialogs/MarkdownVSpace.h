#pragma once

#include "modules/widgets/dialogs/MarkdownItem.h"

namespace Kest
{
/** A blank line: 15 pixels of nothing that reads as a paragraph break. */
class MarkdownVSpace : public MarkdownItem
{
public:
    int getHeight() override { return 15; }
    juce::String getPlainText() override { return "\n\n"; }
};
} // namespace Kest
