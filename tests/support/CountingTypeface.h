#pragma once

#include <juce_graphics/juce_graphics.h>

#include <atomic>

namespace Kest::Test
{
/** A typeface that measures and draws as another one does and counts the characters it was
    asked to measure: the work text layout does, whatever the machine's speed. */
class CountingTypeface : public juce::Typeface
{
public:
    explicit CountingTypeface (juce::Typeface::Ptr realTypeface)
        : juce::Typeface (realTypeface->getName(), realTypeface->getStyle()), real (std::move (realTypeface))
    {
    }

    /** A font of this height that counts into a new typeface over the font's own. */
    static juce::Font fontOver (const juce::Font& font, juce::ReferenceCountedObjectPtr<CountingTypeface>& counter)
    {
        counter = new CountingTypeface (font.getTypefacePtr());
        return juce::Font (juce::Typeface::Ptr (counter.get())).withHeight (font.getHeight());
    }

    float getAscent() const override { return real->getAscent(); }
    float getDescent() const override { return real->getDescent(); }
    float getHeightToPointsFactor() const override { return real->getHeightToPointsFactor(); }

    float getStringWidth (const juce::String& text) override
    {
        measured += text.length();
        return real->getStringWidth (text);
    }

    void getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets) override
    {
        measured += text.length();
        real->getGlyphPositions (text, glyphs, xOffsets);
    }

    bool getOutlineForGlyph (int glyph, juce::Path& path) override { return real->getOutlineForGlyph (glyph, path); }

    juce::EdgeTable* getEdgeTableForGlyph (int glyph, const juce::AffineTransform& transform, float fontHeight) override
    {
        return real->getEdgeTableForGlyph (glyph, transform, fontHeight);
    }

    std::atomic<juce::int64> measured { 0 }; // characters measured so far

private:
    juce::Typeface::Ptr real;
};
} // namespace Kest::Test
