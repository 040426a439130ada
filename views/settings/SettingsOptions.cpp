/*
 * Builds the "Advanced" page from three toggles. Each is shown from a stored settings key, and
 * every click writes that key back and saves the file before any apply action runs. The
 * notification and auto-update states are also pushed to the product manager at construction,
 * since binding alone calls no apply.
 */
#include "views/settings/SettingsOptions.h"

#include "modules/core/JsonFile.h"
#include "products/ProductManager.h"
#include "views/settings/SettingsPanel.h"

namespace
{
/** Shows the stored state, and stores every change at once before `apply` sees it. */
void bind (Kest::IOSToggle& toggle, Kest::JsonFile& settings, const char* key, const juce::String& text,
           std::function<void (bool)> apply = {})
{
    // true is passed as the fallback, so a key never stored shows as on.
    toggle.setToggleState (settings.get (key, true), juce::dontSendNotification);
    toggle.setButtonText (text);
    toggle.onClick = [&toggle, &settings, key, apply]
    {
        const bool state = toggle.getToggleState();
        // The file is saved before apply runs, so the stored state already matches when the
        // product manager acts on it.
        Kest::setValueAtPointer (settings.root, key, state);
        settings.save();
        if (apply)
            apply (state);
    };
}
} // namespace

GUI_SettingsOptions::GUI_SettingsOptions (Kest::JsonFile& settings, ProductManager& productManager)
{
    setTitle ("advanced");
    setDescription ("advanced");
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);

    bind (confirmToggle, settings, "/confirmDestructive", "Confirm delete and cancel actions");
    addAndMakeVisible (confirmToggle);

    auto* manager = &productManager;
    bind (notificationsToggle, settings, "/notifications", "Show notifications on download completion",
          [manager] (bool on) { manager->setNotifications (on); });
    productManager.setNotifications (notificationsToggle.getToggleState());
    addAndMakeVisible (notificationsToggle);

    bind (autoUpdateToggle, settings, "/autoupdate", "Automatically update products",
          [manager] (bool on) { manager->setAutoUpdate (on); });
    productManager.setAutoUpdate (autoUpdateToggle.getToggleState());
    addAndMakeVisible (autoUpdateToggle);

    setSize (0, pageHeight);
}

void GUI_SettingsOptions::paint (juce::Graphics& g)
{
    GUI_SettingsPanel::paint (g, *this, "Advanced");
}

void GUI_SettingsOptions::resized()
{
    auto area = GUI_SettingsPanel::contentArea (getLocalBounds());
    // Rows are taken off the top of the content area in toggle order.
    for (auto* toggle : toggles)
        toggle->setBounds (GUI_SettingsPanel::takeRow (area, 20, 15));
}
