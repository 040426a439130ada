#pragma once

#include "app/QueueButton.h"
#include "app/SettingsButton.h"
#include "products/ProductManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

namespace Kest
{
class JsonFile;
}
class ProgressFormatter;

/** The strip at the left of the main window: the maker's logo, one button per product family,
    the queue button (batch progress and queue count) and the settings button. The buttons form
    one radio group in which exactly the shown section is highlighted. Sections are numbered as
    the main component numbers them: a family by its index in the product manager's family list,
    the queue -1, the settings -2.

    Selecting a section asks `onSelect` to show it. The family a user selects is remembered in
    the settings under "/ui/selectedFamily" and selected again after the product list has been
    rebuilt or the program restarted. Message thread only; product-list changes are coalesced
    into one rebuild. */
class GUI_Sidebar : public juce::Component,
                    public juce::AsyncUpdater,
                    public ProductManager::Listener
{
public:
    /** A family's button: its text is the family name. */
    class GUI_SidebarButton : public juce::TextButton
    {
    public:
        explicit GUI_SidebarButton (const juce::String& family);
        ~GUI_SidebarButton() override;
        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
        /** A button reached with the keyboard scrolls into view within the family column. */
        void focusGained (FocusChangeType cause) override;
    };

    GUI_Sidebar (Kest::JsonFile& settings, ProductManager& productManager, ProgressFormatter& progressFormatter,
                 std::function<void (int)> onSelect);
    ~GUI_Sidebar() override;

    /** Asks `onSelect` to show the section (an unset callback is not called). The highlight
        follows the section that is shown afterwards (see sectionShown); only a family section
        that was shown becomes the stored family. */
    void select (int section);

    /** The owner tells which section it shows, also after a change it made itself or one it
        refused: the highlight moves there. Nothing is stored. */
    void sectionShown (int section);

    /** Replaces the family buttons with one per family of the product list, the first one
        highlighted. */
    void build();

    /** The section whose button is highlighted: a family index, -1, -2, or -3 when none is. */
    int getHighlightedSection() const;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void handleAsyncUpdate() override;
    void productsChanged() override;

    /** The settings value that holds the selected family's name. */
    static constexpr const char* selectedFamilyKey = "/ui/selectedFamily";
    static constexpr int radioGroup = 1;

    Kest::JsonFile& settings;
    ProductManager& productManager;
    ProgressFormatter& progressFormatter;
    juce::OwnedArray<GUI_SidebarButton> familyButtons;
    /** The family buttons' column: from below the logo down to just above the queue button.
        Families that do not fit scroll within it, so they never cover the queue button; the
        highlighted family is scrolled into view. */
    juce::Viewport familyColumn;
    juce::Component familyList;
    GUI_QueueButton queueButton;
    GUI_SettingsButton settingsButton;
    std::function<void (int)> onSelect;

private:
    void highlight (int section);

    std::optional<int> reportedSection; // what the owner reported during the running select

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_Sidebar)
};
