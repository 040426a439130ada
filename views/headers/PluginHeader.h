#pragma once

#include "products/ProductManager.h"
#include "views/headers/Button.h"
#include "views/headers/DownloadButton.h"
#include "views/headers/HeaderText.h"

#include <juce_gui_basics/juce_gui_basics.h>

class ViewHost;
class Metadata;

/** The first item of a family's content area, 232 pixels high: the family's main product with
    the title "Plugin", its screenshot, its logo with an "UPDATE" or "NEW" badge, its description,
    the installed and latest version, an install / update button and a menu of product actions.
    It follows the product through the product manager's notifications and asks `Metadata` once
    per product for its pictures and details; the pictures are read from the image cache at the
    first paint after an update and kept until the next one.

    Message thread only; the picture callbacks, which may run on a request thread under the
    message-manager lock, only post an update of a header that still exists. */
class GUI_PluginHeader : public juce::Component,
                         public juce::AsyncUpdater,
                         public ProductManager::Listener
{
public:
    GUI_PluginHeader (ViewHost& host, ProductManager& productManager, Metadata& metadata);
    ~GUI_PluginHeader() override;

    /** Shows the first of the ids (product 0, the empty record, when there is none); the flag is
        not used. Called on every refresh of the content area. */
    void update (juce::Array<int> ids, bool isSelected);

    void paint (juce::Graphics&) override;
    void resized() override;
    /** Drops both pictures, so that the next paint reads them afresh from the cache. */
    void handleAsyncUpdate() override;
    void productStateChanged (int id) override;
    void progressChanged (int id) override;

    /** The image cache's file of a picture address, or no file when the address names none or
        a name that would leave the cache folder. */
    static juce::File pictureFile (const std::string& url);
    /** The picture in the cache file as a drawable (SVG, or a bitmap capped in size); null when
        the file is missing or unreadable. */
    static std::unique_ptr<juce::Drawable> loadPicture (const juce::File& file);

    /** The menu button's menu for the shown product: "Install", "Uninstall", "Verify" and
        "Version History", each enabled by the product's state and acting through the
        host on the product's id. */
    juce::PopupMenu createMenu();

    ViewHost& host;
    ProductManager& productManager;
    Metadata& metadata;
    juce::Array<int> ids;
    GUI_HeaderText title { "Plugin", "Plugin" };
    GUI_Button menuButton { "Menu" };
    GUI_DownloadButton downloadButton { "Install" };
    juce::Label versionLabel;
    std::unique_ptr<juce::Drawable> logo;
    std::unique_ptr<juce::Drawable> screenshot;
    juce::String descriptionText;

private:
    /** The shown product's record; the shared empty record (never written) for an unknown id. */
    const product::Instance& product();
    int shownId() const { return ids.isEmpty() ? 0 : ids.getFirst(); }
    void setButtonFor (const product::Instance& product);
    void setVersionFor (const product::Instance& product);
    void requestDetails (int id);
    void downloadClicked();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_PluginHeader)
};
