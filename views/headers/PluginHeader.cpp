/*
 * Drives the plug-in header for the first id it is given. The constructor sizes and adds the parts
 * and then registers with the product manager. update runs on every area refresh and on each state
 * notification for a listed id. It refreshes the button, the version line, the description and the
 * pictures, and asks Metadata for details. The button and the menu act through the host.
 * setCoveredAbove fades the right-hand parts under the floating cover.
 */
#include "views/headers/PluginHeader.h"

#include "products/Metadata.h"
#include "products/PluginFiles.h"
#include "views/Icons.h"
#include "views/Palette.h"
#include "views/ViewHost.h"

namespace
{
// A function-local static, built on first use, so product() can always return a reference even for
// an unknown id.
const product::Instance& emptyProduct()
{
    static const product::Instance none;
    return none;
}
} // namespace

GUI_PluginHeader::GUI_PluginHeader (ViewHost& h, ProductManager& manager, Metadata& m, juce::ThreadPool& pool)
    : host (h),
      productManager (manager),
      metadata (m),
      decoder (pool)
{
    downloadButton.setToggleable (true);

    setTitle ("plugin");
    setDescription ("plugin");
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);

    setSize (10, 232);
    // The parts get fixed sizes here; resized only moves them.
    title.setSize (471, 74);
    downloadButton.setSize (153, 38);
    menuButton.setSize (38, 38);
    versionLabel.setSize (153, 15);
    versionLabel.setColour (juce::Label::textColourId, juce::Colour (0xff677483));
    versionLabel.setJustificationType (juce::Justification::bottomRight);

    addAndMakeVisible (versionLabel);
    addAndMakeVisible (title);
    addAndMakeVisible (downloadButton);
    downloadButton.onClick = [this] { downloadClicked(); };

    menuButton.icon = Icons::menu;
    menuButton.backgroundColour = juce::Colour (0xff344253).withAlpha (0.5f);
    menuButton.foregroundColour = Palette::text;
    addAndMakeVisible (menuButton);
    menuButton.onClick = [this]
    {
        // The menu is built anew on each click, so its enabled items follow the product's current
        // state.
        createMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&menuButton));
    };

    // Registered last, after the callbacks are set; the destructor unregisters first, so no
    // notification reaches a header being torn down.
    productManager.addListener (this);
}

GUI_PluginHeader::~GUI_PluginHeader()
{
    productManager.removeListener (this);
    // A pending handleAsyncUpdate would otherwise run on a destroyed header.
    cancelPendingUpdate();
    removeDecodes();
}

const product::Instance& GUI_PluginHeader::product()
{
    const auto id = shownId();
    return productManager.hasProduct (id) ? productManager.getProduct (id) : emptyProduct();
}

void GUI_PluginHeader::update (juce::Array<int> newIds, bool)
{
    // The ids are replaced only when they differ; update (ids, false) from productStateChanged
    // keeps the same array.
    if (newIds != ids)
        ids = std::move (newIds);

    const auto& shown = product();
    setButtonFor (shown);
    setVersionFor (shown);

    descriptionText.clear();
    // The record's description is a UTF-8 std::string. An empty one leaves descriptionText empty,
    // and paint then skips it.
    if (! shown.description.empty())
        descriptionText = juce::String::fromUTF8 (shown.description.c_str());

    // showPicture starts a decode only for a new file or one not yet decoded and not on its way,
    // so repeated updates cost nothing.
    showPicture (PictureKind::logo, shown.headerLogoUrl);
    showPicture (PictureKind::screenshot, shown.screenshotUrl);

    // Called on every update; it returns early once the product's imageRequestPending flag is set.
    requestDetails (shownId());
    repaint();
}

void GUI_PluginHeader::setButtonFor (const product::Instance& shown)
{
    const auto state = shown.installState;
    // An invalid state leaves the button exactly as it was.
    if (! product::isValidInstallState (state))
        return;

    const auto installed = state == product::Installed;
    const auto update = state == product::UpdateAvailable;
    // An installed product keeps the button enabled, showing "Latest Version", but downloadClicked
    // ignores that state.
    downloadButton.setEnabled (state == product::NotInstalled || installed || update);
    downloadButton.icon = installed ? Icons::tick : Icons::download;
    // Only the installed tick gets its own green; nullopt leaves the button's usual icon colour.
    downloadButton.iconColour = installed ? std::optional<juce::Colour> (juce::Colour (0xff01e789)) : std::nullopt;
    downloadButton.setButtonText (installed ? "Latest Version" : update ? "Update" : "Install");
    downloadButton.repaint();
}

void GUI_PluginHeader::setVersionFor (const product::Instance& shown)
{
    const auto latest = juce::String (shown.version);
    // Only an available update shows two versions, e.g. installed 1.2 and latest 1.3 as 1.2, a
    // separator, then 1.3. When they are equal, only one is shown.
    if (shown.installState != product::InstallState::UpdateAvailable)
    {
        versionLabel.setText (latest, juce::dontSendNotification);
        return;
    }

    const auto installed = getInstalledPluginVersion (
        PluginInfo (juce::String (shown.family), shown.name, productManager.vst2Folder));
    versionLabel.setText (installed == latest ? installed : installed + juce::String (juce::CharPointer_UTF8 (" \xe2\x86\x92 ")) + latest,
                          juce::dontSendNotification);
}

void GUI_PluginHeader::requestDetails (int id)
{
    // Only a known product is asked about: the shared empty record is never marked.
    if (! productManager.hasProduct (id))
        return;
    auto& record = productManager.getProduct (id);
    // The flag lives on the product record, so any later call for this id returns here.
    if (record.imageRequestPending)
        return;
    record.imageRequestPending = true;

    // The picture callbacks may run on a request thread while the message thread is locked: they
    // only note which picture has a newer copy and post the update that decodes it.
    const juce::Component::SafePointer<GUI_PluginHeader> header (this);
    // Each callback holds a SafePointer, so one arriving after the header is destroyed does
    // nothing.
    const auto newerCopyOf = [header] (PictureKind kind)
    {
        return [header, kind]
        {
            if (auto* h = header.getComponent())
            {
                h->picture (kind).newerCopy = true;
                h->triggerAsyncUpdate();
            }
        };
    };
    metadata.requestIcon (record.headerLogoUrl, newerCopyOf (PictureKind::logo));
    metadata.requestIcon (record.screenshotUrl, newerCopyOf (PictureKind::screenshot));

    auto& manager = productManager;
    // It captures the manager and the id, not the record, and checks the id again because it may
    // run later.
    const auto loadDetails = [&manager, id]
    {
        if (! manager.hasProduct (id))
            return;
        manager.loadCachedFileList (manager.getProduct (id));
        manager.verifyProduct (id, false, false);
    };
    // A true result loads the details at once. Otherwise they load only when Metadata's callback
    // runs, and only if the header still exists.
    if (metadata.requestProductJson (record, [header, loadDetails]
                                     {
                                         if (header != nullptr)
                                             loadDetails();
                                     }))
        loadDetails();
}

void GUI_PluginHeader::resized()
{
    // Both parts are anchored 30 pixels from the right; the menu button sits 10 pixels left of the
    // download button, at the same top.
    versionLabel.setTopRightPosition (getWidth() - 30, 117);
    downloadButton.setTopRightPosition (getWidth() - 30, 134);
    menuButton.setTopRightPosition (downloadButton.getX() - 10, downloadButton.getY());
    // The parts have moved, so their fade is worked out again against the stored cover row.
    setCoveredAbove (coveredAbove);
}

void GUI_PluginHeader::setCoveredAbove (std::optional<int> row)
{
    coveredAbove = row;
    // Example: a part at y 134 with the cover at row 124 gets (134-124)/20 = 0.5. At row 134 or
    // below it gets 0 and is hidden; at row 114 or above it gets 1.
    for (auto* part : { static_cast<juce::Component*> (&versionLabel), static_cast<juce::Component*> (&menuButton),
                        static_cast<juce::Component*> (&downloadButton) })
    {
        // A hidden part takes no clicks: nothing invisible can be pressed.
        const auto alpha = row.has_value() ? juce::jlimit (0.0f, 1.0f, (float) (part->getY() - *row) / (float) coverFadeHeight) : 1.0f;
        // Alpha is set only when it changes, which avoids needless repaints during scrolling.
        if (part->getAlpha() != alpha)
            part->setAlpha (alpha);
        part->setVisible (alpha > 0.0f);
    }
}

void GUI_PluginHeader::productStateChanged (int id)
{
    // Any listed id triggers a full refresh, not just the shown one.
    if (ids.contains (id))
        update (ids, false);
}

void GUI_PluginHeader::progressChanged (int id)
{
    if (! ids.contains (id))
        return;
    // Progress only updates the button's bar; no full update is run.
    downloadButton.progress = productManager.getProduct (id).completion;
    downloadButton.repaint();
}

void GUI_PluginHeader::downloadClicked()
{
    const auto state = product().installState;
    // Installed and busy states do nothing here.
    if (state == product::InstallState::NotInstalled || state == product::InstallState::UpdateAvailable)
        host.download (shownId());
}

juce::PopupMenu GUI_PluginHeader::createMenu()
{
    const auto& shown = product();
    const auto state = shown.installState;
    // An available update is both downloadable and removable, so Install and Uninstall are enabled
    // together.
    const auto downloadable = state == product::NotInstalled || state == product::UpdateAvailable;
    const auto removable = state == product::Installed || state == product::UpdateAvailable;
    const auto id = shownId();
    // The items capture the host and the id, not the header.
    auto& actions = host;

    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());
    menu.addItem ("Install", downloadable, false, [&actions, id] { actions.download (id); });
    menu.addItem ("Uninstall", removable, false, [&actions, id] { actions.deleteProduct (id); });
    menu.addItem ("Verify", shown.isIdle(), false, [&actions, id] { actions.deepVerify (id); });
    menu.addItem ("Version History", true, false, [&actions, id] { actions.versionHistory (id); });
    return menu;
}
