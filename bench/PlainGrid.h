#pragma once

// The floor of the card benchmarks: a grid model of 1,000 items that each paint one card-sized
// image, and nothing else.

#include "modules/widgets/GridView.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Kest::Bench
{
struct PlainCard : public juce::Component
{
    explicit PlainCard (const juce::Image& i) : image (i) { setSize (137, 197); }
    void paint (juce::Graphics& g) override { g.drawImageAt (image, 0, 0); }
    const juce::Image& image;
};

struct PlainModel : public Kest::GridViewModel
{
    explicit PlainModel (const juce::Image& i) : image (i) {}
    int getNumItems() override { return 1000; }
    juce::Component* refreshComponentForItem (int, bool, juce::Component* existing) override
    {
        return existing != nullptr ? existing : new PlainCard (image);
    }
    const juce::Image& image;
};
} // namespace Kest::Bench
