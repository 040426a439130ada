#pragma once

#include "modules/widgets/IOSToggle.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Kest
{
class JsonFile;
}
class ProductManager;

/** The "Advanced" page of the settings: three switches stored in "settings.json" at once on every
    click ("/confirmDestructive", "/notifications", "/autoupdate", all on when missing); the last
    two are also handed to the product manager, at creation and on every change. Message thread only. */
class GUI_SettingsOptions : public juce::Component
{
public:
    GUI_SettingsOptions (Kest::JsonFile& settings, ProductManager& productManager);

    void paint (juce::Graphics& g) override;
    void resized() override;

    static constexpr int pageHeight = 3 * 35 + 69;

    Kest::IOSToggle confirmToggle { {} };
    Kest::IOSToggle notificationsToggle { {} };
    Kest::IOSToggle autoUpdateToggle { {} };
    juce::Array<juce::Component*> toggles { &confirmToggle, &notificationsToggle, &autoUpdateToggle };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_SettingsOptions)
};
