#pragma once

#include "products/ProductManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

class Controller;
class Metadata;

/** The family's plug-in band above its expansions (minimal form: title band of the main product). */
class GUI_PluginHeader : public juce::Component
{
public:
    GUI_PluginHeader (Controller& controller, ProductManager& productManager, Metadata& metadata);

    void update (juce::Array<int> ids, bool isSelected);
    void paint (juce::Graphics&) override;

    Controller& controller;
    ProductManager& productManager;
    Metadata& metadata;
    juce::Array<int> ids;
};
