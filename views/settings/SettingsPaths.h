#pragma once

#include "views/settings/SettingsPanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Kest
{
class JsonFile;
}
class ProductManager;
class ViewHost;

/** The "File Locations" page of the settings: the user-content root ("User Folder", key
    "/userpath") and the VST2 plug-in folder ("VST2 Folder", key "/vst2path"), each with "Move"
    (choose another folder; the contents follow) and "Default". Creating the page hands the
    stored folders to the product manager without moving anything. Message thread only. */
class GUI_SettingsPaths : public juce::Component
{
public:
    /** One folder row: title, folder in use, "Default" and "Move". */
    class GUI_Path : public juce::Component
    {
    public:
        GUI_Path (GUI_SettingsPaths& owner, const juce::String& title);

        /** Shows the folder with a trailing separator, without notification. */
        void showFolder (const juce::File& folder);

        void resized() override;

        GUI_SettingsPaths& owner;
        juce::String title;
        juce::Label titleLabel;
        GUI_SettingsPanel::FolderLabel pathLabel;
        juce::TextButton moveButton { "Move" };
        juce::TextButton defaultButton { "Default" };
    };

    GUI_SettingsPaths (Kest::JsonFile& settings, ViewHost& host, ProductManager& productManager);

    /** The rows show the product manager's folders; the page becomes 169 high. */
    void refresh();

    void paint (juce::Graphics& g) override;
    void resized() override;

    static constexpr int pageHeight = 169;

    Kest::JsonFile& settings;
    ViewHost& host;
    ProductManager& productManager;
    GUI_Path userFolderRow { *this, "User Folder" };
    GUI_Path vst2FolderRow { *this, "VST2 Folder" };

private:
    void moveUserFolder();
    void chooseUserFolder();
    void useUserFolder (juce::File chosen);
    void resetUserFolder();
    void moveVst2Folder();
    void useVst2Folder (const juce::File& chosen);
    void resetVst2Folder();
    void store (const char* key, const juce::File& folder);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_SettingsPaths)
};
