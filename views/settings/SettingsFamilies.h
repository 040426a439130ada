#pragma once

#include "products/ProductManager.h"
#include "views/settings/DiskSpace.h"
#include "views/settings/SettingsPanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

class ViewHost;

/** The "Content Locations" page of the settings: a row per family with its library folder,
    "Default" and "Move", and under the rows a usage bar per volume that holds library folders.
    The rows check a new folder and hand it to the host. Every familyAdded and
    foldersChanged rebuilds all rows (once per turn of the message loop, however many arrive in
    it: a catalogue load sends them for every family), so nothing that outlives a click (a
    plug-in answer, a chooser, the drive dialog) holds a row: it keeps the page and the family's
    name and finds the row again. The usage bars follow product events once per turn of the message loop, and
    then only for the families those events touched. Message thread only. */
class GUI_SettingsFamilies : public juce::Component,
                             public ProductManager::Listener,
                             private juce::AsyncUpdater
{
public:
    /** One family's folder row. */
    class GUI_Family : public juce::Component
    {
    public:
        GUI_Family (GUI_SettingsFamilies& owner, const juce::String& family);

        /** The folder in use, or in red why it cannot be used (the folder is probed for it). */
        void refreshPath();
        /** The folder as usable when `writable` is true, in red why not when it is false, and
            as usable, unprobed, when it is not known. */
        void showPath (std::optional<bool> writable);
        /** True once the row showed a probed folder: a row built while the page cannot be seen
            shows its folder unprobed until the page shows. */
        bool isProbed() const { return probed; }
        /** The family's library folder in use. */
        juce::File getFolder() const;
        /** Moves the content to a drive chosen in the "Move Content" dialog. */
        void changeFamilyPathSimple();
        /** Chooses a folder (admin: takes the default folder, created with elevation) and moves the
            content there when `move`, or only makes it the family's folder. */
        void changeFamilyPathLegacy (bool move, bool admin);
        /** The checks of a new folder, then the host's move or set. The folder is made (with
            administrator rights when asked) only once it is accepted, and removed again when it
            then fails the write test. */
        void applyFamilyFolder (bool move, const juce::File& target, bool withAdminRights = false);

        void resized() override;

        GUI_SettingsFamilies& owner;
        juce::String family;
        juce::Label titleLabel;
        GUI_SettingsPanel::FolderLabel pathLabel;
        juce::TextButton defaultButton { "Default" };
        juce::TextButton moveButton { "Move" };

    private:
        bool probed = false;
    };

    /** One volume's usage bar. */
    class GUI_Drive : public juce::Component
    {
    public:
        explicit GUI_Drive (GUI_SettingsFamilies& owner);

        /** The first family sets the bar's volume; every family adds its size. */
        void addFamily (const juce::String& family);

        void resized() override;

        GUI_SettingsFamilies& owner;
        GUI_DiskSpace space;
        juce::StringArray families;
    };

    GUI_SettingsFamilies (ViewHost& host, ProductManager& productManager);
    ~GUI_SettingsFamilies() override;

    /** A row per family and a bar per volume, afresh; the page's height follows. */
    void rebuild();
    /** Every row's folder text read again: folders come and go without the product manager
        reporting it (a download creates its family's folder). */
    void refreshPaths();
    /** Runs "Default" of the rows of these families, as a click would. */
    void resetFamilyFolders (const juce::StringArray& families);

    /** The row of the family now; null when it has none. */
    GUI_Family* findRow (const juce::String& family) const;

    /** The key of the volume that holds the family's library folder (its mount point). */
    juce::String getDriveKey (const juce::String& family) const;

    /** How many times the rows were built. */
    int getNumRebuilds() const { return rebuilds; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

    void familyAdded (const juce::String& family) override;
    void foldersChanged() override;
    void productStateChanged (int id) override;
    void fileListUpdated (int id) override;
    void progressChanged (int id) override;

    ViewHost& host;
    ProductManager& productManager;
    juce::OwnedArray<GUI_Family> familyRows;
    juce::OwnedArray<GUI_Drive> driveRows;

    /** How the page finds a family's size on disk (a walk over the catalogue's records). */
    std::function<juce::int64 (const juce::String& family)> familySize;

private:
    /** Notes the product's family for the next size refresh, which runs once per loop turn. */
    void productTouched (int id);
    /** Probes the rows not probed yet once the page can be seen. */
    void probeRowsWhenShown();
    /** Probes these rows' folders and shows what was found. */
    void probeRows (const juce::Array<GUI_Family*>& rows);
    void handleAsyncUpdate() override;
    juce::StringArray touchedFamilies;
    /** A rebuild on the next turn of the message loop. */
    void rebuildSoon();
    bool rebuildPending = false;
    int rebuilds = 0;
    void clearRows();

    /** The row's click actions: they find the row again by name when they act later. */
    void moveClicked (const juce::String& family);
    void defaultClicked (const juce::String& family);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_SettingsFamilies)
};
