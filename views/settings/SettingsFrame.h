#pragma once

#include "modules/widgets/GridView.h"
#include "products/ProductManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Kest
{
class JsonFile;
}
class ViewHost;

/** The settings section of the main window: the title row, "File Locations", "Content
    Locations" and "Advanced" stacked in a scrolling grid, each page as wide as the grid less 20
    (at most 650) and centred on the width left of the scroll bar, 35 pixels apart. The frame is
    its grid's model; it refreshes the grid when the products are reloaded or a content move
    ends. Message thread only. */
class GUI_SettingsFrame : public juce::Component,
                          public Kest::GridViewModel,
                          public ProductManager::Listener
{
public:
    GUI_SettingsFrame (Kest::JsonFile& settings, ViewHost& host, ProductManager& productManager);
    ~GUI_SettingsFrame() override;

    void resized() override;
    /** Shown again, the families page reads its folders' state afresh. */
    void visibilityChanged() override;

    int getNumItems() override;
    juce::Component* refreshComponentForItem (int item, bool selected, juce::Component* existing) override;
    bool layoutItems() override;

    void productsChanged() override;
    void taskStateChanged (ProductManager::Task task, ProductManager::State state, float progress) override;

    /** "Default" of the content-locations rows of these families, as the user would press it. */
    void resetFamilyFolders (const juce::StringArray& families);

    static constexpr int maxPageWidth = 650;
    static constexpr int gap = 35;

    Kest::JsonFile& settings;
    ViewHost& host;
    ProductManager& productManager;
    Kest::GridView grid;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_SettingsFrame)
};
