#include "modules/core/TextWidths.h"

#include <unordered_map>

namespace Kest
{
namespace
{
// Characters measured in one call: their positions stay small numbers, so summing the pieces
// keeps the precision that positions along a very long text would lose.
constexpr size_t piece = 512;
} // namespace

TextWidths::TextWidths (const juce::String& text, const juce::Font& font)
{
    chars.reserve ((size_t) text.length());
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        chars.push_back (p.getAndAdvance());

    const auto count = chars.size();
    offsets.reserve (count + 1);
    offsets.push_back (0.0);

    std::unordered_map<juce::juce_wchar, float> widthAlone;
    const auto measureAlone = [&] (juce::juce_wchar c) {
        const auto found = widthAlone.find (c);
        if (found != widthAlone.end())
            return found->second;
        return widthAlone[c] = font.getStringWidthFloat (juce::String::charToString (c));
    };

    juce::Array<int> glyphs;
    juce::Array<float> positions;
    for (size_t start = 0; start < count; start += piece)
    {
        const auto end = std::min (count, start + piece);
        // One character past the piece, so that the last one's advance counts its kerning.
        const auto measuredEnd = std::min (count, end + 1);
        const auto* first = chars.data() + start;
        glyphs.clearQuick();
        positions.clearQuick();
        font.getGlyphPositions (juce::String (juce::CharPointer_UTF32 (first), juce::CharPointer_UTF32 (chars.data() + measuredEnd)),
                                glyphs, positions);

        const bool glyphPerCharacter = positions.size() == (int) (measuredEnd - start) + 1;
        for (auto i = start; i < end; ++i)
        {
            double advance;
            if (glyphPerCharacter)
                advance = (double) positions.getUnchecked ((int) (i - start + 1)) - (double) positions.getUnchecked ((int) (i - start));
            else if (i + 1 < count) // a font that joins characters: the pair less the next one alone
                advance = (double) font.getStringWidthFloat (juce::String (juce::CharPointer_UTF32 (chars.data() + i),
                                                                           juce::CharPointer_UTF32 (chars.data() + i + 2)))
                          - (double) measureAlone (chars[i + 1]);
            else
                advance = (double) measureAlone (chars[i]);
            offsets.push_back (offsets.back() + advance);
        }
    }

    alone.reserve (count);
    for (const auto c : chars)
        alone.push_back (measureAlone (c));
}

float TextWidths::width (int start, int end) const noexcept
{
    if (end <= start)
        return 0.0f;
    return (float) (offsets[(size_t) end - 1] - offsets[(size_t) start] + (double) alone[(size_t) end - 1]);
}

juce::String TextWidths::substring (int start, int end) const
{
    if (end <= start)
        return {};
    return juce::String (juce::CharPointer_UTF32 (chars.data() + start), juce::CharPointer_UTF32 (chars.data() + end));
}
} // namespace Kest
