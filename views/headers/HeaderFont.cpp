/*
 * Uses the toolkit look and feel's font when the component has it, else a plain font.
 */
#include "views/headers/HeaderFont.h"

#include "modules/widgets/style/LookAndFeel.h"

juce::Font headerFont (juce::Component& component, int weight, float height)
{
    if (auto* lf = dynamic_cast<Kest::LookAndFeel*> (&component.getLookAndFeel()))
        return lf->getFont (weight, height);
    return juce::Font (height);
}
