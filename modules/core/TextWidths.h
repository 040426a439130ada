#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace Kest
{
/** A text's characters with their widths in a font, each glyph measured once, so that breaking
    a text into lines costs time linear in its length however long the text and however many of
    its characters have no width.

    `width (start, end)` is what `font.getStringWidthFloat` gives characters [start, end) measured
    on their own (the kerning inside the piece counted, the kerning with the character after it
    not), read in constant time. */
class TextWidths
{
public:
    TextWidths (const juce::String& text, const juce::Font& font);

    int length() const noexcept { return (int) chars.size(); }
    juce::juce_wchar operator[] (int index) const noexcept { return chars[(size_t) index]; }

    /** The width of characters [start, end) on their own; 0 for an empty range. */
    float width (int start, int end) const noexcept;

    /** Characters [start, end) as a text. */
    juce::String substring (int start, int end) const;

private:
    std::vector<juce::juce_wchar> chars;
    std::vector<double> offsets; // where each character starts; its advance counts the kerning with the next one
    std::vector<float> alone;    // each character's width on its own
};
} // namespace Kest
