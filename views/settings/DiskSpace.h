#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>

/** The usage bar of one disk volume: a segment per family with content on it, "Other" for the
    rest of the used space and the free space with its figure, a legend under the bar and the
    figures as a tooltip. The volume is measured (through the platform layer) at the first paint
    after setRoot or setFamilySize; other paints and the tooltip use the stored figures. A volume
    whose size cannot be read (0) draws an empty bar. Message thread only. */
class GUI_DiskSpace : public juce::Component,
                      public juce::TooltipClient
{
public:
    /** A folder on the volume; the volume is measured again at the next paint. */
    void setRoot (const juce::File& folder);
    /** The family's installed bytes on this volume; the volume is measured again at the next paint. */
    void setFamilySize (const juce::String& family, juce::int64 bytes);

    void paint (juce::Graphics& g) override;
    juce::String getTooltip() override;

    /** The family's colour: 0xff01e789 with its hue turned by (first letter - 'a') / 26. */
    static juce::Colour familyColour (const juce::String& family);

    /** The used bytes that belong to no family (may be negative when the sizes overlap). */
    juce::int64 getOtherBytes() const;

    bool dirty = true;
    juce::File root;
    juce::int64 totalBytes = 0;
    juce::int64 freeBytes = 0;
    std::map<juce::String, juce::int64> familySizes;

private:
    void drawLegendEntry (juce::Graphics& g, juce::Rectangle<float>& area, juce::Colour colour, const juce::String& text);
};
