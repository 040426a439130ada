/*
 * Draws a volume's usage as a rounded bar of family segments, an "Other" segment and the free
 * remainder, with a legend along the bottom. The setters only store values and set dirty. paint
 * reads the free and total bytes once per dirty flag, and everything else uses the stored figures.
 * Segments and legend entries consume space left to right, so earlier ones can crowd out later
 * ones.
 */
#include "views/settings/DiskSpace.h"

#include "modules/core/SystemUtilities.h"
#include "modules/platform/System.h"
#include "views/Palette.h"
#include "views/headers/HeaderFont.h"

namespace
{
juce::String sizeText (juce::int64 bytes)
{
    return formatSize (bytes, 1000, 1, true);
}
} // namespace

void GUI_DiskSpace::setRoot (const juce::File& folder)
{
    root = folder;
    dirty = true;
    repaint();
}

void GUI_DiskSpace::setFamilySize (const juce::String& family, juce::int64 bytes)
{
    familySizes[family] = bytes;
    dirty = true;
    repaint();
}

juce::Colour GUI_DiskSpace::familyColour (const juce::String& family)
{
    const auto first = family.toLowerCase()[0];
    // A family starting with 'c' turns the hue by (99 - 97) / 26, about 0.077 of a turn. Case is
    // folded first, so 'C' gives the same colour.
    return juce::Colour (0xff01e789).withRotatedHue ((float) ((double) ((int) first - (int) 'a') / 26.0));
}

juce::int64 GUI_DiskSpace::getOtherBytes() const
{
    // Overlapping family sizes can take this below zero; paint and the tooltip clamp it.
    auto other = totalBytes - freeBytes;
    for (const auto& [family, size] : familySizes)
        other -= size;
    return other;
}

void GUI_DiskSpace::paint (juce::Graphics& g)
{
    if (dirty)
    {
        auto& machine = Kest::Platform::system();
        const auto path = root.getFullPathName();
        freeBytes = machine.volumeFreeBytes (path);
        const auto volume = Kest::Platform::volumeOf (root);
        // The total is measured on the platform layer's volume path, or on the folder path itself
        // when that is empty.
        totalBytes = machine.volumeTotalBytes (volume.isNotEmpty() ? volume : path);
        dirty = false;
    }

    g.setFont (headerFont (*this, 500, 14.0f));

    const auto bounds = getLocalBounds().toFloat();
    const auto barHeight = juce::jmin (20.0f, bounds.getHeight());
    const auto width = (double) getWidth();

    {
        juce::Graphics::ScopedSaveState state (g);
        juce::Path clip;
        clip.addRoundedRectangle (bounds.getX(), bounds.getY(), bounds.getWidth(), barHeight, 4.0f, 4.0f);
        g.reduceClipRegion (clip);

        auto cx = bounds.getX();
        auto rest = bounds.getWidth();
        const auto fill = [&] (juce::Colour colour, float segment)
        {
            g.setColour (colour);
            g.fillRect (cx, bounds.getY(), segment, barHeight);
            cx += segment;
            rest -= segment;
        };

        // A volume whose size could not be read has nothing to divide: the bar stays empty.
        if (totalBytes > 0)
        {
            for (const auto& [family, size] : familySizes)
                if (size >= 1)
                    fill (familyColour (family), (float) juce::jmin (juce::jmax ((double) size * width / (double) totalBytes, 2.0), (double) rest));

            const auto other = juce::jmax<juce::int64> (0, getOtherBytes());
            fill (Palette::text.withAlpha (0.33f), (float) juce::jmin ((double) other * width / (double) totalBytes, (double) rest));

            g.setColour (Palette::text.withAlpha (0.07f));
            // Whatever width the segments leave is the free part, filled faintly and labelled with
            // the free bytes.
            g.fillRect (cx, bounds.getY(), rest, barHeight);
            g.setColour (Palette::text.withAlpha (0.8f));
            g.drawText (sizeText (freeBytes), juce::Rectangle<float> (cx, bounds.getY(), rest, barHeight),
                        juce::Justification::centred, false);
        }
        else
        {
            g.setColour (Palette::text.withAlpha (0.07f));
            g.fillRect (cx, bounds.getY(), rest, barHeight);
        }
    }

    // The legend takes up to 20 pixels at the bottom, less when the component is barely taller
    // than the bar.
    const auto legendHeight = juce::jmin (bounds.getHeight() - barHeight, 20.0f);
    auto legend = juce::Rectangle<float> (bounds.getX(), bounds.getBottom() - legendHeight, bounds.getWidth(), legendHeight);
    for (const auto& [family, size] : familySizes)
        if (size >= 1)
            drawLegendEntry (g, legend, familyColour (family), family);
    drawLegendEntry (g, legend, Palette::text.withAlpha (0.33f), "Other");
}

void GUI_DiskSpace::drawLegendEntry (juce::Graphics& g, juce::Rectangle<float>& area, juce::Colour colour,
                                     const juce::String& text)
{
    // Each entry takes a slot of up to 16 pixels with a 6-pixel dot centred in it. Its text then
    // takes the measured width plus 10, capped by what remains. Both are removed from the shared
    // area.
    const auto s = juce::jmin (16.0f, area.getWidth());
    g.setColour (colour);
    g.fillEllipse (area.getX() + s / 2.0f - 3.0f, area.getY() + area.getHeight() / 2.0f - 3.0f, 6.0f, 6.0f);
    area.removeFromLeft (s);

    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (g.getCurrentFont(), text, 0.0f, 0.0f);
    const auto textWidth = juce::jmin (glyphs.getBoundingBox (0, -1, true).getWidth() + 10.0f, area.getWidth());
    g.setColour (Palette::text.withAlpha (0.8f));
    g.drawText (text, area.withWidth (textWidth), juce::Justification::centredLeft, false);
    area.removeFromLeft (textWidth);
}

juce::String GUI_DiskSpace::getTooltip()
{
    juce::String text;
    // Unlike the bar and the legend, the tooltip lists every family, even one of size zero.
    for (const auto& [family, size] : familySizes)
        text << family << ": " << sizeText (size) << "\n";
    text << "Other Files: " << sizeText (juce::jmax<juce::int64> (0, getOtherBytes())) << "\n"
         << "Free Space: " << sizeText (freeBytes);
    return text;
}
