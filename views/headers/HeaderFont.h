#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The font of that weight and height from the component's look and feel when it is the
    toolkit's (the embedded faces, scaled by the application's look and feel), otherwise the
    framework's font at that height. Message thread. */
juce::Font headerFont (juce::Component& component, int weight, float height);
