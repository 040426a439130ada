#include "views/settings/SettingsFamilies.h"

#include "modules/platform/System.h"
#include "modules/widgets/GridView.h"
#include "products/LibraryFolderChecks.h"
#include "views/ViewHost.h"
#include "views/settings/SettingsPanel.h"

#include <map>

GUI_SettingsFamilies::GUI_Drive::GUI_Drive (GUI_SettingsFamilies& ownerPage) : owner (ownerPage)
{
    addAndMakeVisible (space);
}

void GUI_SettingsFamilies::GUI_Drive::addFamily (const juce::String& family)
{
    if (families.isEmpty())
        space.setRoot (juce::File (owner.productManager.getPathVariable (family)));
    space.setFamilySize (family, owner.familySize (family));
    families.add (family);
}

void GUI_SettingsFamilies::GUI_Drive::resized()
{
    space.setBounds (getLocalBounds());
}

//==============================================================================
GUI_SettingsFamilies::GUI_SettingsFamilies (ViewHost& hostToUse, ProductManager& manager)
    : host (hostToUse), productManager (manager),
      familySize ([&manager] (const juce::String& family) { return manager.getFamilySize (family); })
{
    setTitle ("families");
    setDescription ("families");
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    productManager.addListener (this);
}

GUI_SettingsFamilies::~GUI_SettingsFamilies()
{
    cancelPendingUpdate();
    productManager.removeListener (this);
    clearRows();
}

void GUI_SettingsFamilies::clearRows()
{
    for (int i = driveRows.size(); --i >= 0;)
        driveRows.remove (i);
    for (int i = familyRows.size(); --i >= 0;)
        familyRows.remove (i);
}

juce::String GUI_SettingsFamilies::getDriveKey (const juce::String& family) const
{
    // The folder in use, as the bar's own root: kept by the product manager, no file read.
    return Kest::Platform::volumeOf (juce::File (productManager.getPathVariable (family)));
}

void GUI_SettingsFamilies::rebuild()
{
    rebuildPending = false;
    ++rebuilds;
    clearRows();

    // The volumes are read once for all the rows.
    const Kest::Platform::VolumeSnapshot volumes;
    std::map<juce::String, GUI_Drive*> drives;
    for (const auto& family : productManager.getFamilies())
    {
        addAndMakeVisible (familyRows.add (new GUI_Family (*this, family)));

        const auto key = getDriveKey (family);
        if (auto found = drives.find (key); found != drives.end())
        {
            found->second->addFamily (family);
            continue;
        }

        auto* drive = new GUI_Drive (*this);
        drive->addFamily (family);
        drives[key] = drive;
        addAndMakeVisible (driveRows.add (drive));
    }

    const auto oldHeight = getHeight();
    setSize (getWidth(), 55 * driveRows.size() + 50 * familyRows.size() + 99);
    resized();

    // The grid that shows the page gives it room of the page's size only when it updates.
    if (getHeight() != oldHeight)
        if (auto* grid = findParentComponentOfClass<Kest::GridView>())
            grid->updateContent();

    // Probing a folder makes and removes files in it: a page built while the settings are
    // hidden (at every catalogue load) probes its rows' folders when it shows.
    probeRowsWhenShown();
}

GUI_SettingsFamilies::GUI_Family* GUI_SettingsFamilies::findRow (const juce::String& family) const
{
    for (auto* row : familyRows)
        if (row->family == family)
            return row;
    return nullptr;
}

void GUI_SettingsFamilies::resetFamilyFolders (const juce::StringArray& families)
{
    for (const auto& name : families)
    {
        // A row's action can rebuild the page: the count and the row are read again at each step.
        bool found = false;
        for (int i = familyRows.size(); --i >= 0;)
            if (i < familyRows.size() && familyRows[i]->family == name)
            {
                found = true;
                defaultClicked (name);
            }

        // A family the page has no row for yet (rows follow the catalogue's families a step
        // later) goes back to its default directly.
        if (! found)
        {
            auto family = name;
            auto folder = productManager.getDefaultLibraryFolder (family, false).getFullPathName();
            host.setContentFolder (family, folder);
        }
    }
}

void GUI_SettingsFamilies::probeRowsWhenShown()
{
    // Shown in a window, minimised or not: a window restored shows the page again without
    // telling it.
    for (const juce::Component* c = this; c != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return;
    if (! getTopLevelComponent()->isOnDesktop())
        return;

    juce::Array<GUI_Family*> rows;
    for (auto* row : familyRows)
        if (! row->isProbed())
            rows.add (row);
    probeRows (rows);
}

void GUI_SettingsFamilies::probeRows (const juce::Array<GUI_Family*>& rows)
{
    // The folders are probed together: a page of many families shows at once.
    std::vector<juce::File> folders;
    for (auto* row : rows)
        folders.push_back (row->getFolder());
    const auto writable = areLibraryFoldersWritable (folders);
    for (int i = 0; i < rows.size(); ++i)
        rows.getUnchecked (i)->showPath (writable[(size_t) i]);
}

void GUI_SettingsFamilies::visibilityChanged() { probeRowsWhenShown(); }
void GUI_SettingsFamilies::parentHierarchyChanged() { probeRowsWhenShown(); }

void GUI_SettingsFamilies::refreshPaths()
{
    juce::Array<GUI_Family*> rows;
    for (auto* row : familyRows)
        rows.add (row);
    probeRows (rows);
}

void GUI_SettingsFamilies::productTouched (int id)
{
    // A size is a walk over every record: a burst of events costs one walk per touched family.
    if (! productManager.hasProduct (id))
        return;
    touchedFamilies.addIfNotAlreadyThere (juce::String::fromUTF8 (productManager.getProduct (id).family.c_str()));
    triggerAsyncUpdate();
}

void GUI_SettingsFamilies::rebuildSoon()
{
    rebuildPending = true;
    triggerAsyncUpdate();
}

void GUI_SettingsFamilies::handleAsyncUpdate()
{
    const auto families = std::move (touchedFamilies);
    touchedFamilies.clear();
    if (rebuildPending)
    {
        rebuild(); // the sizes are read afresh with the rows
        return;
    }
    for (auto* drive : driveRows)
        for (const auto& family : drive->families)
            if (families.contains (family))
                drive->space.setFamilySize (family, familySize (family));
}

// A catalogue load adds every family and sets the folders of the new ones in one go: the page
// is built once after it, not once per family.
void GUI_SettingsFamilies::familyAdded (const juce::String&) { rebuildSoon(); }
void GUI_SettingsFamilies::foldersChanged() { rebuildSoon(); }
void GUI_SettingsFamilies::productStateChanged (int id) { productTouched (id); }
void GUI_SettingsFamilies::fileListUpdated (int id) { productTouched (id); }
void GUI_SettingsFamilies::progressChanged (int id) { productTouched (id); }

void GUI_SettingsFamilies::paint (juce::Graphics& g)
{
    GUI_SettingsPanel::paint (g, *this, "Content Locations");
}

void GUI_SettingsFamilies::resized()
{
    auto area = GUI_SettingsPanel::contentArea (getLocalBounds());
    for (auto* row : familyRows)
        row->setBounds (GUI_SettingsPanel::takeRow (area, 35, 15));

    if (! driveRows.isEmpty())
        area.removeFromTop (juce::jmin (area.getHeight(), 30));
    for (auto* drive : driveRows)
        drive->setBounds (GUI_SettingsPanel::takeRow (area, 40, 15));
}
