#pragma once

#include "views/headers/HeaderText.h"

/** The title row of the settings: "Settings" in the headers' large type, 74 high. */
class GUI_SettingsHeader : public juce::Component
{
public:
    GUI_SettingsHeader();

    void resized() override;

    static constexpr int headerHeight = 74;

    GUI_HeaderText title { "Settings", "Settings" };
};
