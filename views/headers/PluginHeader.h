#pragma once

#include "products/ProductManager.h"
#include "views/headers/Button.h"
#include "views/headers/DownloadButton.h"
#include "views/headers/HeaderText.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

class ViewHost;
class Metadata;

/** The first item of a family's content area, 232 pixels high: the family's main product with
    the title "Plugin", its screenshot, its logo with an "UPDATE" or "NEW" badge, its description,
    the installed and latest version, an install / update button and a menu of product actions.
    It follows the product through the product manager's notifications and asks `Metadata` once
    per product for its pictures and details.

    The pictures are read from the image cache and decoded on the pool it is given (the
    program's picture threads, shared by every area), once per picture file: again only when `Metadata` reports a newer copy of that
    picture, or when the product shown names another file. A picture that is missing or does not
    decode is remembered as such, and painting never reads a file. A picture stays shown until
    its newer copy has been decoded.

    Message thread only; the picture callbacks, which may run on a request thread under the
    message-manager lock, only post an update of a header that still exists, and a decoded
    picture reaches the header through a message that does nothing once the header is gone. */
class GUI_PluginHeader : public juce::Component,
                         public juce::AsyncUpdater,
                         public ProductManager::Listener
{
public:
    /** `decoder` reads and decodes the pictures; it must outlive the header. */
    GUI_PluginHeader (ViewHost& host, ProductManager& productManager, Metadata& metadata, juce::ThreadPool& decoder);
    ~GUI_PluginHeader() override;

    /** Shows the first of the ids (product 0, the empty record, when there is none); the flag is
        not used. Called on every refresh of the content area. */
    void update (juce::Array<int> ids, bool isSelected);

    /** Rows of the header above `row` lie under something of the window that floats over the
        top of the area, above the header's right-hand column (the account button): the version
        line and the two buttons there fade out as they scroll within coverFadeHeight rows of it
        and are hidden once they reach it. Without a cover (nullopt) they show fully. Called by
        the header's area whenever its grid scrolls or is laid out. */
    void setCoveredAbove (std::optional<int> row);
    static constexpr int coverFadeHeight = 20;

    /** Whether the header's area shows (the default). A header whose area is hidden decodes
        nothing and holds no picture: its decodes are taken off the shared decoder and its
        pictures let go of; they are decoded again once it shows. Called by the header's area. */
    void setPicturesWanted (bool wanted);

    void paint (juce::Graphics&) override;
    void resized() override;
    /** Decodes again each picture of which `Metadata` has written a newer copy. */
    void handleAsyncUpdate() override;
    void productStateChanged (int id) override;
    void progressChanged (int id) override;

    /** The image cache's file of a picture address, or no file when the address names none or
        a name that would leave the cache folder. */
    static juce::File pictureFile (const std::string& url);
    /** The picture in the cache file as a drawable (SVG, or a bitmap capped in size); null when
        the file is missing or unreadable. Any thread: the header calls it on its decoder. */
    static std::unique_ptr<juce::Drawable> loadPicture (const juce::File& file);

    /** The sides loadPicture takes: a bitmap whose header declares a longer side (or more pixels
        than Kest::maxImagePixels) is not decoded, a decoded one is scaled down to
        `maxPictureSide` at most. Lowered only where decoding
        such pictures would take most of the time (the fuzz target). */
    static inline std::atomic<int> maxDeclaredSide { 8192 }, maxPictureSide { 1024 };

    enum class PictureKind
    {
        logo,
        screenshot
    };
    /** The picture in the cache file as the header shows it: loadPicture's drawable, in a logo
        with the light grey of the artwork drawn in the text colour. Any thread: the header's
        decoder runs it. */
    static std::unique_ptr<juce::Drawable> decodedPicture (PictureKind kind, const juce::File& file);

    /** How many times loadPicture has run, and how many of those on the message thread. */
    static int getNumPictureLoads();
    static int getNumPictureLoadsOnMessageThread();

    /** The menu button's menu for the shown product: "Install", "Uninstall", "Verify" and
        "Version History", each enabled by the product's state and acting through the
        host on the product's id. */
    juce::PopupMenu createMenu();

    ViewHost& host;
    ProductManager& productManager;
    Metadata& metadata;
    juce::ThreadPool& decoder;
    juce::Array<int> ids;
    GUI_HeaderText title { "Plugin", "Plugin" };
    GUI_Button menuButton { "Menu" };
    GUI_DownloadButton downloadButton { "Install" };
    juce::Label versionLabel;
    std::unique_ptr<juce::Drawable> logo;
    std::unique_ptr<juce::Drawable> screenshot;
    juce::String descriptionText;

private:
    /** Where one of the two pictures stands. */
    struct Picture
    {
        juce::File file;              // the cache file it is read from; none when its address names none
        int generation = 0;           // counts the decodes asked for; older results are dropped
        bool decoded = false;         // the latest decode has arrived (a null drawable: it failed)
        std::weak_ptr<void> onItsWay; // held by a decode until its result has been delivered
        std::atomic<bool> newerCopy { false }; // Metadata has written a newer copy of the file
    };

    class DecodeJob;
    /** Takes this header's decodes off the decoder, which others share; a running one is asked to
        stop and not waited for (what it posts finds the header gone). */
    void removeDecodes();

    Picture& picture (PictureKind kind) { return kind == PictureKind::logo ? logoPicture : screenshotPicture; }
    std::unique_ptr<juce::Drawable>& drawable (PictureKind kind) { return kind == PictureKind::logo ? logo : screenshot; }
    /** Decodes the picture of the product's address unless that file has been decoded already or
        its decode is on its way. */
    void showPicture (PictureKind kind, const std::string& url);
    /** Queues a decode of the picture's file. */
    void decodePicture (PictureKind kind);
    /** A decode has finished: the drawable (null when the picture could not be read). */
    void pictureDecoded (PictureKind kind, int generation, std::unique_ptr<juce::Drawable> result);

    Picture logoPicture, screenshotPicture;
    bool picturesWanted = true;
    std::optional<int> coveredAbove;

    /** The shown product's record; the shared empty record (never written) for an unknown id. */
    const product::Instance& product();
    int shownId() const { return ids.isEmpty() ? 0 : ids.getFirst(); }
    void setButtonFor (const product::Instance& product);
    void setVersionFor (const product::Instance& product);
    void requestDetails (int id);
    void downloadClicked();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_PluginHeader)
};
