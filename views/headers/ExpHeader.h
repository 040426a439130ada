#pragma once

#include "products/ProductManager.h"
#include "views/ProgressFormatter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The expansions header (minimal form: title, search field and the view switch's state). */
class GUI_ExpHeader : public juce::Component
{
public:
    struct GUI_SearchBox : public juce::Component
    {
        GUI_SearchBox();
        std::function<void (const juce::String&)> onTextChanged;
        juce::TextEditor editor;
    };

    struct GUI_ViewButton : public juce::Component
    {
        GUI_ViewButton();
        juce::ToggleButton iconViewButton, listViewButton;
    };

    GUI_ExpHeader (ProductManager& productManager, ProgressFormatter& progressFormatter);

    void paint (juce::Graphics&) override;
    void resized() override;

    std::function<void (int filter, int sort)> onFilterChanged;
    ProductManager& productManager;
    ProgressFormatter& progressFormatter;
    juce::Array<int> ids;
    GUI_SearchBox searchBox;
    GUI_ViewButton viewButton;
    int filter = 0;
    int sort = 1;
};
