/*
 * Lets the user change the user-content folder and the VST2 folder and keeps the product manager
 * and the settings file in step with them. The constructor reads the stored paths and passes them
 * to the product manager with false. It then shows the folders the manager reports. Move on the
 * user row first asks the product manager whether a plugin is running, then opens the folder
 * chooser, then calls useUserFolder. Move on the VST2 row goes straight to the chooser and refuses
 * folders inside a product library. Every asynchronous callback holds a SafePointer and does
 * nothing once the page has been deleted.
 */
#include "views/settings/SettingsPaths.h"

#include "modules/core/JsonFile.h"
#include "modules/platform/Folders.h"
#include "products/LibraryFolderChecks.h"
#include "products/ProductManager.h"
#include "views/Palette.h"
#include "views/ViewHost.h"
#include "views/settings/FolderChooser.h"
#include "views/settings/SettingsPanel.h"

namespace
{
juce::String folderText (const juce::File& folder)
{
    return juce::File::addTrailingSeparator (folder.getFullPathName());
}
} // namespace

GUI_SettingsPaths::GUI_Path::GUI_Path (GUI_SettingsPaths& ownerPage, const juce::String& rowTitle)
    : owner (ownerPage), title (rowTitle)
{
    titleLabel.setText (title, juce::dontSendNotification);
    pathLabel.setColour (juce::Label::textColourId, Palette::text.withAlpha (0.5f));
    addAndMakeVisible (titleLabel);
    addAndMakeVisible (pathLabel);
    addAndMakeVisible (moveButton);
    addAndMakeVisible (defaultButton);
}

void GUI_SettingsPaths::GUI_Path::showFolder (const juce::File& folder)
{
    pathLabel.setText (folderText (folder), juce::dontSendNotification);
}

void GUI_SettingsPaths::GUI_Path::resized()
{
    // Default is passed as the left button and Move as the right, so Move sits at the far right.
    GUI_SettingsPanel::layOutFolderRow (getLocalBounds(), titleLabel, pathLabel, defaultButton, moveButton);
}

//==============================================================================
GUI_SettingsPaths::GUI_SettingsPaths (Kest::JsonFile& settingsFile, ViewHost& hostToUse, ProductManager& manager)
    : settings (settingsFile), host (hostToUse), productManager (manager)
{
    setTitle ("paths");
    setDescription ("paths");
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);

    // When "/userpath" is missing, the platform's default user-content folder is used.
    const auto userPath = settings.get ("/userpath", Kest::Platform::defaultUserContentFolder().getFullPathName());
    productManager.setUserFolder (juce::File (userPath), false);
    // The row shows what the manager kept, not the raw stored string.
    userFolderRow.showFolder (productManager.userFolder);
    userFolderRow.moveButton.onClick = [this] { moveUserFolder(); };
    userFolderRow.defaultButton.onClick = [this] { resetUserFolder(); };
    addAndMakeVisible (userFolderRow);

    const auto vst2Path = settings.get ("/vst2path", Kest::Platform::defaultVst2Folder().getFullPathName());
    productManager.setVst2Folder (juce::File (vst2Path), false);
    vst2FolderRow.showFolder (productManager.vst2Folder);
    vst2FolderRow.moveButton.onClick = [this] { moveVst2Folder(); };
    vst2FolderRow.defaultButton.onClick = [this] { resetVst2Folder(); };
    addAndMakeVisible (vst2FolderRow);

    // The page stays zero-sized until refresh gives it pageHeight.
    setSize (0, 0);
}

void GUI_SettingsPaths::refresh()
{
    userFolderRow.showFolder (productManager.userFolder);
    vst2FolderRow.showFolder (productManager.vst2Folder);
    setSize (0, pageHeight);
}

void GUI_SettingsPaths::paint (juce::Graphics& g)
{
    GUI_SettingsPanel::paint (g, *this, "File Locations");
}

void GUI_SettingsPaths::resized()
{
    auto area = GUI_SettingsPanel::contentArea (getLocalBounds());
    // With pageHeight 169, the content area is 85 high, which is exactly 35 + 15 + 35.
    userFolderRow.setBounds (GUI_SettingsPanel::takeRow (area, 35, 15));
    vst2FolderRow.setBounds (GUI_SettingsPanel::takeRow (area, 35, 0));
}

void GUI_SettingsPaths::store (const char* key, const juce::File& folder)
{
    // The file is saved on every change, so each accepted folder is written at once.
    Kest::setValueAtPointer (settings.root, key, folder.getFullPathName());
    settings.save();
}

//==============================================================================
void GUI_SettingsPaths::moveUserFolder()
{
    // The error names the family the callback reports. The chooser opens only when nothing is
    // running.
    productManager.isAnyPluginRunning ([safeThis = juce::Component::SafePointer<GUI_SettingsPaths> (this)] (
                                           const juce::String& family, bool running)
    {
        if (safeThis == nullptr)
            return;
        if (running)
            safeThis->host.showError (family + " is currently running. Please exit your DAW before moving content.");
        else
            safeThis->chooseUserFolder();
    });
}

void GUI_SettingsPaths::chooseUserFolder()
{
    GUI_FolderChooser::chooseFolder ("Set user data folder", productManager.userFolder,
                                     [safeThis = juce::Component::SafePointer<GUI_SettingsPaths> (this)] (const juce::File& chosen)
    {
        // An empty File is taken as no choice, and nothing happens.
        if (safeThis != nullptr && chosen != juce::File())
            safeThis->useUserFolder (chosen);
    });
}

void GUI_SettingsPaths::useUserFolder (juce::File folder)
{
    // A chosen folder whose name lacks "User Content" in any case gets a "Kest User Content"
    // subfolder. Choosing "Data" yields "Data/Kest User Content", while "My User Content" is used
    // as it is.
    if (! folder.getFileName().containsIgnoreCase ("User Content"))
        folder = folder.getChildFile ("Kest User Content");
    // This is taken before createDirectory, after which nothing on the path would be missing. It
    // is used only to clean up when the manager refuses the folder.
    const auto made = outermostMissingFolder (folder);
    folder.createDirectory();

    // Checking isDirectory, rather than createDirectory's result, also catches a path that already
    // exists as a file.
    if (! folder.isDirectory())
    {
        host.showError ("Can not create folder " + folder.getFullPathName() + ".");
        return;
    }

    // A folder that overlaps a library or another of the program's folders is refused before
    // anything moves, and the row keeps the folder in use.
    if (const auto set = productManager.setUserFolder (folder, true); set.failed())
    {
        removeEmptyFolders (made);
        host.showError ("Unable to set user folder to: '" + folder.getFullPathName() + "'. " + set.getErrorMessage());
        return;
    }
    // The path is stored only after the manager has accepted the folder.
    store ("/userpath", folder);
    userFolderRow.showFolder (folder);
}

void GUI_SettingsPaths::resetUserFolder()
{
    const auto folder = Kest::Platform::defaultUserContentFolder();
    // Unlike useUserFolder, this neither creates the folder nor appends a subfolder.
    if (const auto set = productManager.setUserFolder (folder, true); set.failed())
    {
        host.showError ("Unable to set user folder to: '" + folder.getFullPathName() + "'. " + set.getErrorMessage());
        return;
    }
    userFolderRow.showFolder (folder);
    store ("/userpath", folder);
}

void GUI_SettingsPaths::moveVst2Folder()
{
    GUI_FolderChooser::chooseFolder ("Set VST2 folder", productManager.vst2Folder,
                                     [safeThis = juce::Component::SafePointer<GUI_SettingsPaths> (this)] (const juce::File& chosen)
    {
        if (safeThis != nullptr && chosen != juce::File())
            safeThis->useVst2Folder (chosen);
    });
}

void GUI_SettingsPaths::useVst2Folder (const juce::File& folder)
{
    // A folder equal to or inside any family's library path is refused. A folder that merely
    // contains a library is not.
    for (const auto& family : productManager.getFamilies())
    {
        const juce::File library (productManager.getPathVariable (family));
        if (folder == library || folder.isAChildOf (library))
        {
            host.showError ("VST2 plugins can not be installed into the library folder");
            return;
        }
    }

    vst2FolderRow.showFolder (folder);
    store ("/vst2path", folder);
    productManager.setVst2Folder (folder, true);
}

void GUI_SettingsPaths::resetVst2Folder()
{
    // The default folder skips the library check that chosen folders go through.
    const auto folder = Kest::Platform::defaultVst2Folder();
    vst2FolderRow.showFolder (folder);
    store ("/vst2path", folder);
    productManager.setVst2Folder (folder, true);
}
