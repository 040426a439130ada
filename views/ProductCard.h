#pragma once

#include "modules/widgets/PathButton.h"
#include "products/ProductManager.h"
#include "views/IconLoader.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

class ViewHost;
struct StateStyle;

/** True when the product was bought less than 31 days ago (a date in the future counts as new);
    an empty or unreadable date is not new. The purchase date reads "YYYY-MM-DD", local time. */
bool isNewRelease (const product::Info& product);
/** The same against a given moment. */
bool isNewRelease (const product::Info& product, juce::Time now);
/** The moment the product stops being new: 31 days after the purchase date's midnight; the
    zero time for an empty date. */
juce::Time newReleaseEnd (const product::Info& product);

/** The tile that stands for one product in a content area's grid: 137 x 197 with the product's
    icon, its name, a "FREE" or "NEW" badge, an action label and, while the product is busy, a
    progress ring (icon view); or a 40-pixel row with icon and name (list view).

    A left click does what the product's state calls for (download or update, or cancel its queue
    activity); a right click, or the invisible menu button that keyboard focus and accessibility
    reach as "<name> actions", opens the context menu. The card follows its product's state,
    progress and icon through the area's icon loader, with which it registers for the product it
    shows (the loader passes each of the product manager's product events to that product's cards
    only, whatever the number of cards), and animates its hover highlight and busy overlay with
    one 60 Hz timer that stops once both have arrived.

    Content areas reuse cards for other products (setProduct) and delete them on every catalogue
    load: the menu's answer therefore holds a SafePointer to the card and does nothing once the
    card is gone. Message thread only. */
class GUI_ProductCard : public juce::Button,
                        public GUI_IconLoader::ProductListener,
                        public juce::Timer
{
public:
    /** A value that moves towards its target by at most `step` per timer tick. */
    struct AnimatedValue
    {
        float value = 0.0f;
        float target = 0.0f;
        float step = 0.0f;
        juce::Timer* timer = nullptr;

        bool isMoving() const noexcept { return value != target; }
        /** One tick; true when the value moved. */
        bool advance() noexcept;
        /** Sets the target and starts the timer at 60 Hz when the value has to move. */
        void setTarget (float newTarget);
    };

    /** Context menu item ids. */
    enum MenuItem : int
    {
        uninstallItem = 1,
        verifyItem = 2,
        downloadItem = 4,
        versionHistoryItem = 5
    };

    /** The card's menu button: a path button that is always a keyboard target (the toolkit's
        buttons otherwise follow the look and feel's keyboard navigation switch), since keyboard
        focus and accessibility are the only ways to reach it. */
    class MenuButton : public Kest::PathButton
    {
    public:
        MenuButton();
        void parentHierarchyChanged() override;
        void lookAndFeelChanged() override;
    };

    static constexpr int iconViewWidth = 137;
    static constexpr int iconViewHeight = 197;
    static constexpr int listViewHeight = 40;

    GUI_ProductCard (ProductManager& productManager, ViewHost& host, GUI_IconLoader& iconLoader);
    ~GUI_ProductCard() override;

    /** Shows the product (asking the loader for its icon when none is ready) and takes the size of
        the view: 137 x 197 in icon view, 0 x 40 in list view (the area sets the row's width). The
        selection flag is not used. */
    void setProduct (int productId, bool isSelected, bool iconView);
    int getProductId() const noexcept { return productId; }

    /** The context menu as it would open now. */
    juce::PopupMenu buildContextMenu();
    /** Opens the context menu, attached to `target` when given, else at the mouse. */
    void showContextMenu (juce::Component* target);
    /** What a chosen menu item does to the product; 0 and unknown ids do nothing. */
    static void runMenuItem (ViewHost& host, ProductManager& manager, int productId, int item);

    void iconLoaded (int productId) override;
    void productStateChanged (int id) override;
    void progressChanged (int id) override;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void resized() override;
    void lookAndFeelChanged() override;
    void timerCallback() override;

    /** True while the card keeps a picture of itself at rest (see paintButton). */
    bool hasPicture() const noexcept { return picture.image.isValid(); }
    /** Lets go of the picture and of the scaled icons it was made from; the next paint makes them
        again. The content area calls it for cards scrolled far out of view. */
    void releasePicture();

    ProductManager& productManager;
    ViewHost& host;
    GUI_IconLoader& iconLoader;
    int productId = 0;
    MenuButton menuButton;
    AnimatedValue hover { 0.0f, 0.0f, 1.0f / 6.0f, this };
    AnimatedValue busy { 0.0f, 0.0f, 1.0f / 12.0f, this };

protected:
    void clicked (const juce::ModifierKeys& modifiers) override;
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    // Painting (ProductCardPainting.cpp).
    /** Where the fade under the sticky header meets the card, in the card's rows: nothing is
        painted above bandTop, the band rises from bandTop to bandBottom, the card is whole below. */
    struct Fade
    {
        bool faded = false;  // the card reaches into or above the band
        bool hidden = false; // the card lies wholly above the band
        int bandTop = 0, bandBottom = 0, bandHeight = 0;
    };
    Fade fadeNow() const;
    /** Reduces the clip to the fade's alpha over the card's first `rows` rows (none below). */
    void clipToFade (juce::Graphics& g, const Fade& fade, int rows) const;
    /** Everything but the fade: the card as it looks now. */
    void paintCard (juce::Graphics& g);
    void paintListView (juce::Graphics& g, const product::Instance& product, float hoverAmount);
    void paintIconView (juce::Graphics& g, const product::Instance& product, const StateStyle& style,
                        float hoverAmount);
    void paintRing (juce::Graphics& g, const product::Instance& product, const StateStyle& style, float side);
    void drawIcon (juce::Graphics& g, const product::Instance& product, juce::Rectangle<float> area, float hoverAmount);
    juce::Font font (int weight, float height);

    /** One of the icon images as the card draws it at rest: scaled once to its place on the card
        (whole pixels around it), so that every later paint is a plain copy. Made again when the
        picture or its place changes. */
    struct ScaledIcon
    {
        juce::Image source, scaled;
        juce::Rectangle<float> area;
        juce::Rectangle<int> box;
    };
    const ScaledIcon& scaledIcon (int index, const juce::Image& source, juce::Rectangle<float> area);
    std::array<ScaledIcon, 6> scaledIcons;

    // The picture at rest (ProductCardPicture.cpp). A card that nothing animates paints one
    // image of itself at the display's scale, made again when anything it shows has changed;
    // hover fades and the busy overlay paint live.
    /** What the picture shows: when any of it differs, the picture is made again. */
    struct PictureKey
    {
        int productId = 0, width = 0, height = 0;
        float scale = 0.0f, hover = 0.0f;
        const StateStyle* style = nullptr;
        double completion = 0;
        bool iconsReady = false, isFree = false;
        const juce::LookAndFeel* lookAndFeel = nullptr;
        std::array<const juce::ImagePixelData*, 6> icons {};
        bool operator== (const PictureKey&) const = default;
    };
    struct Picture
    {
        juce::Image image;
        PictureKey key;
        juce::Time newUntil; // when a "NEW" badge on it runs out
    };
    /** True when the card can be painted from a picture at this scale now. */
    bool paintsFromPicture (float scale) const;
    PictureKey pictureKey (float scale) const;
    /** Paints the picture, made again first when it no longer shows the card. */
    void paintPicture (juce::Graphics& g, float scale);
    Picture picture;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_ProductCard)
};
