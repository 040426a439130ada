#pragma once

#include "products/ProductManager.h"
#include "views/ProgressFormatter.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The queue area's header (minimal form: the title "Queue"). */
class GUI_QueueHeader : public juce::Component
{
public:
    GUI_QueueHeader (ProductManager& productManager, ProgressFormatter& progressFormatter);

    void paint (juce::Graphics&) override;

    ProductManager& productManager;
    ProgressFormatter& progressFormatter;
};
