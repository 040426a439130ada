// The families page's rows: their folder text, their buttons and the checks of a new folder.
#include "views/settings/SettingsFamilies.h"

#include "modules/core/ElevatedFileOperations.h"
#include "modules/core/Logging.h"
#include "modules/core/SystemUtilities.h"
#include "modules/platform/Folders.h"
#include "modules/platform/System.h"
#include "products/LibraryFolderChecks.h"
#include "views/Palette.h"
#include "views/ViewHost.h"
#include "views/settings/FolderChooser.h"
#include "views/settings/SettingsPanel.h"

#include <optional>

namespace
{
using SafePage = juce::Component::SafePointer<GUI_SettingsFamilies>;

/** The chosen folder itself when its name holds the family's name, else its child
    "<family> library" (not made here: only a folder that passes the checks is made). */
juce::File libraryFolderIn (const juce::File& chosen, const juce::String& family)
{
    if (chosen.getFileName().containsIgnoreCase (family))
        return chosen;
    return chosen.getChildFile (family + " library");
}

/** True while a drive of the system's is mounted at `root` under the name the drive list gave it. */
bool isDriveMounted (const juce::String& root, const juce::String& label)
{
    for (const auto& volume : Kest::Platform::system().volumes())
        if (volume.root == root && (volume.label.isNotEmpty() ? volume.label : juce::String ("Local Disk")) == label)
            return true;
    return false;
}
} // namespace

GUI_SettingsFamilies::GUI_Family::GUI_Family (GUI_SettingsFamilies& ownerPage, const juce::String& familyName)
    : owner (ownerPage), family (familyName)
{
    titleLabel.setText (family + " Content Folder", juce::dontSendNotification);
    addAndMakeVisible (titleLabel);
    addAndMakeVisible (pathLabel);

    // The buttons act through the page and the family's name: the row may be gone by the time
    // an answer arrives.
    moveButton.onClick = [&page = owner, name = family] { page.moveClicked (name); };
    addAndMakeVisible (moveButton);
    defaultButton.onClick = [&page = owner, name = family] { page.defaultClicked (name); };
    addAndMakeVisible (defaultButton);

    // The page probes the folders of its rows together, once it can be seen.
    showPath (std::nullopt);
}

juce::File GUI_SettingsFamilies::GUI_Family::getFolder() const
{
    return juce::File (owner.productManager.getPathVariable (family));
}

void GUI_SettingsFamilies::GUI_Family::refreshPath()
{
    showPath (isLibraryFolderWritable (getFolder()));
}

void GUI_SettingsFamilies::GUI_Family::showPath (std::optional<bool> writable)
{
    const auto folder = getFolder();
    const auto text = juce::File::addTrailingSeparator (folder.getFullPathName());
    probed = writable.has_value();

    if (writable.value_or (true))
    {
        pathLabel.setColour (juce::Label::textColourId, Palette::text.withAlpha (0.4f));
        pathLabel.setText (text, juce::dontSendNotification);
        return;
    }

    pathLabel.setColour (juce::Label::textColourId, juce::Colour (0xffff0000).withAlpha (0.7f));
    pathLabel.setText ((folder.isDirectory() ? "No write access: " : "Folder does not exist: ") + text,
                       juce::dontSendNotification);
}

void GUI_SettingsFamilies::GUI_Family::resized()
{
    auto row = getLocalBounds();
    GUI_SettingsPanel::layOutFolderRow (row.removeFromTop (juce::jmin (row.getHeight(), 35)), titleLabel, pathLabel,
                                        defaultButton, moveButton);
}

//==============================================================================
void GUI_SettingsFamilies::moveClicked (const juce::String& family)
{
    // The keys held at the click choose the way, whenever the plug-ins answer.
    const auto mods = juce::ModifierKeys::currentModifiers;
    const bool anyModifier = mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown();
    const bool move = ! mods.isShiftDown();

    productManager.isPluginRunning (family, [page = SafePage (this), family, anyModifier, move] (bool running)
    {
        if (page == nullptr)
            return;
        if (running)
        {
            page->host.showError (family + " is currently running. Please exit your DAW before moving content.");
            return;
        }

        auto* row = page->findRow (family);
        if (row == nullptr)
            return;
        if (anyModifier)
            row->changeFamilyPathLegacy (move, false);
        else if (getNumberOfDrives() > 1)
            row->changeFamilyPathSimple();
        else
            page->host.showError ("Content can not be moved to another drive, no additional drives detected.");
    });
}

void GUI_SettingsFamilies::defaultClicked (const juce::String& family)
{
    if (auto* row = findRow (family))
        row->changeFamilyPathLegacy (! juce::ModifierKeys::currentModifiers.isShiftDown(), true);
}

//==============================================================================
void GUI_SettingsFamilies::GUI_Family::changeFamilyPathSimple()
{
    auto& manager = owner.productManager;
    if (manager.getQueueSize() > 0)
        manager.cancelAll (false);

    auto dialog = std::make_unique<Kest::ModalDialog> ("Move Content", "Select new drive for content:",
                                                       juce::StringArray { "Cancel", "Move" });
    dialog->insets = juce::BorderSize<int> (120, 80, 36, 80);
    dialog->setButtonHeight (35);
    dialog->buttonMargin = 36;

    const auto currentVolume = Kest::Platform::volumeOf (juce::File (manager.getPathVariable (family)));
    const auto drives = getDriveList();
    juce::StringArray items;
    int preselected = 0;
    for (int i = 0; i < drives.size(); ++i)
    {
        const auto& [root, label] = drives.getReference (i);
        items.add (label + " (" + root + ") - "
                   + formatSize (Kest::Platform::system().volumeFreeBytes (root), 1000, 1, true) + " free");
        if (currentVolume.isNotEmpty() && juce::File (root).getFullPathName() == currentVolume)
            preselected = i;
    }

    auto* box = dialog->addComboBox ("drives", items, 270, 38);
    box->setSelectedItemIndex (preselected, juce::dontSendNotification);

    // The drive is taken from the list the dialog showed, not from a list read again later.
    owner.host.showOwnedDialog (std::move (dialog),
                                [page = SafePage (&owner), name = family, drives,
                                 chosen = juce::Component::SafePointer<juce::ComboBox> (box)] (int button)
    {
        if (button != 1 || page == nullptr || chosen == nullptr)
            return;
        const auto index = chosen->getSelectedItemIndex();
        if (! juce::isPositiveAndBelow (index, drives.size()))
            return;
        auto* row = page->findRow (name);
        if (row == nullptr)
            return;

        // The drive may have gone since the list showed (unplugged, or its mount dropped): its
        // mount point, a bare folder of the system's drive, would take the library instead.
        const auto& [root, label] = drives.getReference (index);
        if (! isDriveMounted (root, label))
        {
            page->host.showError ("The drive " + label + " (" + root + ") is no longer there. Nothing was moved.");
            return;
        }

        // The folder is made only once the checks have accepted it.
        row->applyFamilyFolder (true, libraryFolderIn (getDriveFolderBase (root).getChildFile ("Kest"), name));
    });
}

void GUI_SettingsFamilies::GUI_Family::changeFamilyPathLegacy (bool move, bool admin)
{
    auto& manager = owner.productManager;
    if (manager.getQueueSize() > 0)
        manager.cancelAll (false);

    const juce::File current (manager.getPathVariable (family));

    if (admin)
    {
        applyFamilyFolder (move, manager.getDefaultLibraryFolder (family, false), true);
        return;
    }

    GUI_FolderChooser::chooseFolder ((move ? "Move library folder for " : "Set library folder for ") + family,
                                     current.getParentDirectory(),
                                     [page = SafePage (&owner), name = family, move] (const juce::File& chosen)
    {
        if (page == nullptr || chosen == juce::File())
            return;
        if (auto* row = page->findRow (name))
            row->applyFamilyFolder (move, libraryFolderIn (chosen, name));
    });
}

void GUI_SettingsFamilies::GUI_Family::applyFamilyFolder (bool move, const juce::File& target, bool withAdminRights)
{
    auto& host = owner.host;
    const juce::File current (owner.productManager.getPathVariable (family));

    // An empty target says nothing; it never reaches the free-space test.
    if (target == juce::File())
        return;

    // A folder that takes no content, or that overlaps another one the program keeps, is refused
    // before anything else: whatever its drive holds, nothing is moved into it.
    if (const auto reason = unsuitableContentFolderBecause (target))
    {
        host.showError ("Unable to set library to: '" + target.getFullPathName() + "'. Not a suitable location for content. "
                        + *reason);
        return;
    }
    if (const auto overlap = owner.productManager.findOverlap (target, family, ProductManager::FolderRole::library))
    {
        host.showError ("Unable to set library to: '" + target.getFullPathName() + "'. Not a suitable location for content. "
                        + overlap->describe ("It"));
        return;
    }

    bool moveContent = false;
    if (move && current.isDirectory() && current.getFileName().containsIgnoreCase (family))
    {
        if (target == current)
        {
            host.showError ("Content folder is already in this location.");
            return;
        }
        if (target.isAChildOf (current))
        {
            host.showError ("Destination folder can not be inside source folder.");
            return;
        }

        moveContent = true;
        auto& machine = Kest::Platform::system();
        const auto targetFree = machine.volumeFreeBytes (target.getFullPathName());
        if (targetFree != machine.volumeFreeBytes (current.getFullPathName()) && targetFree < getFolderSize (current))
        {
            host.showError ("The destination drive does not have enough free space for the content folder.");
            return;
        }
    }

    // The folder is made now that it is accepted, and taken away again when it cannot be
    // written, or by the move when that does not complete.
    const auto made = outermostMissingFolder (target);
    if (withAdminRights)
    {
        Kest::Logging::logMessage ("Requesting admin access to create: " + target.getFullPathName(), Kest::LogLevel::warn);
        ElevatedFileOperations operations;
        operations.createDirectory (target);
        operations.execute (false);
    }
    else
    {
        target.createDirectory();
    }

    if (! isLibraryFolderWritable (target))
    {
        removeEmptyFolders (made);
        host.showError ("Unable to set library to: '" + target.getFullPathName() + "'. Unable to write to folder.");
        return;
    }

    // The host can rebuild the page before it returns: nothing of this row is used after it.
    auto familyName = family;
    auto path = target.getFullPathName();
    if (moveContent)
        host.moveContentFolder (familyName, path, made);
    else
        host.setContentFolder (familyName, path);
}
