// Product cards in the main window's family areas, on the demo catalogue: what a card shows and
// offers in each state, what clicks and menu items do to the queue, a menu answered after its
// card is gone, the animations, the fade under the sticky header and the "new" rule.
#include "tests/app/views/ViewsTestSupport.h"

#include "tests/support/ImageCompare.h"
#include "views/StateStyle.h"

#include <atomic>
#include <thread>

using namespace Kest::Test;

namespace
{
// Every table below works on this product; by the state table, its menu when not installed enables
// Download alone.
constexpr int expansion = Demo::firstMorvaExpansion + 1; // "Morva ... Basses", bought, not free
// Only the RequiredByInstalledMain row uses it. With the main product installed, that row shows
// Uninstall disabled with a reason even though this product is installed.
constexpr int core = Demo::morvaCore;                    // required by the main product
// The state table installs this product only for the core's row; every other row leaves it not
// installed.
constexpr int mainProduct = Demo::morvaMain;

/** The menu as "id text" entries ("-" for a separator), a disabled entry in brackets. */
juce::String describe (const juce::PopupMenu& menu)
{
    // Builds one entry per top-level item and joins them with " | "; for example, enabled Verify
    // (2), a separator and disabled Uninstall (1) read "2 Verify | - | (1 Uninstall)".
    juce::StringArray entries;
    // The iterator is made without its recursive flag, so items inside submenus are not listed.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSeparator)
            entries.add ("-");
        else
            entries.add ((item.isEnabled ? "" : "(") + juce::String (item.itemID) + " " + item.text + (item.isEnabled ? "" : ")"));
    }
    return entries.joinIntoString (" | ");
}

/** True when a pixel within two pixels of the point has nearly the colour. */
bool hasColourNear (const juce::Image& image, juce::Point<int> p, juce::Colour colour)
{
    // Scans the 5 by 5 square centred on the point, so a shape drawn a pixel or two off its place
    // still matches; pixels outside the image come back transparent and never match.
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
        {
            const auto c = image.getPixelAt (p.x + dx, p.y + dy);
            // Each channel must be within 39 levels and the alpha above 200: a pixel (48, 56, 64)
            // matches 0xff252f3a, which is (37, 47, 58), being off by 11, 9 and 6.
            if (std::abs (c.getRed() - colour.getRed()) < 40 && std::abs (c.getGreen() - colour.getGreen()) < 40
                && std::abs (c.getBlue() - colour.getBlue()) < 40 && c.getAlpha() > 200)
                return true;
        }
    return false;
}

// One row of the state table: the product, the two states it is put in, what the card should then
// draw, and the whole menu it should build, written in describe's form.
struct StateCase
{
    const char* name;
    int id;
    int installState;
    int queueState;
    bool parentInstalled; // the main product is installed too
    const char* label;    // drawn label; empty: none
    // Looked for even when no label is drawn, so a row without a label also proves that this fill
    // is absent.
    juce::uint32 labelColour;
    bool ring;            // a ring at three o'clock (0.45 of the bytes while downloading, a tenth of the files)
    const char* menu;
};

// Lets GoogleTest print a failing case by its name rather than as raw bytes.
void PrintTo (const StateCase& c, std::ostream* os) { *os << c.name; }

class CardStateTable : public DemoMainFixture,
                   public ::testing::WithParamInterface<StateCase>
{
};
} // namespace

TEST_P (CardStateTable, LabelRingAndMenuFollowTheState)
{
    const auto& c = GetParam();
    openWithCatalogue();
    auto& area = showFamily ("MORVA");
    // Only the RequiredByInstalledMain row installs the main product; in every other row it is not
    // installed.
    setState (mainProduct, c.parentInstalled ? product::InstallState::Installed : product::InstallState::NotInstalled);
    // Progress is written into the record before the state is set, so a Downloading card draws its
    // ring from these numbers.
    manager().getProduct (c.id).completion = 0.45;
    manager().getProduct (c.id).fileProgress = 0.1;
    setState (c.id, c.installState, c.queueState);

    auto* card = cardFor (area, c.id);
    ASSERT_NE (card, nullptr);
    // The fade runs on the card's timer, whose turns a loaded machine spreads over seconds.
    ASSERT_TRUE (pumpUntil ([card] { return ! card->isTimerRunning(); }, 20000)) << "the busy overlay fades in and stops";
    const auto image = render (*card);
    const auto& name = manager().getProduct (c.id).name;
    // The expected texts and colours come from StateStyle for the same record, so the checks
    // follow the style rather than repeating it in the table.
    const auto& style = StateStyle::forProduct (manager().getProduct (c.id));

    // The button text is the product name, a space and the style's label text, so the state is
    // heard along with the name.
    EXPECT_EQ (card->getButtonText(), name + " " + style.labelText) << "the accessible name carries the state";
    EXPECT_EQ (card->menuButton.getButtonText(), name + " actions");

    // The point works out to (11, 109); hasColourNear tests it over x 9 to 13 and y 107 to 111.
    const juce::Point<int> labelBackground (11, 137 - 31 + 3);
    // The expected fill is the label colour at 30 % over the card background. For 0xff01e789 that
    // is about (26, 102, 82), which is clearly apart from the bare background (37, 47, 58).
    const auto labelFill = juce::Colour (0xff252f3a).overlaidWith (juce::Colour (c.labelColour).withAlpha (0.3f));
    // The check runs both ways: a row with an empty label must not show this fill near the point.
    EXPECT_EQ (juce::String (c.label).isNotEmpty(), hasColourNear (image, labelBackground, labelFill)) << "label background";
    if (juce::String (c.label).isNotEmpty())
    {
        // The table's labels are upper case, so NotAvailable and Incompatible both expect "NOT
        // AVAILABLE" from the style's text.
        EXPECT_EQ (style.labelText.toUpperCase(), juce::String (c.label));
    }

    // A label raises the ring's centre: it is (137 - 23) / 2 = 57 with one and 68.5 without, which
    // the two-pixel search covers whichever way it rounds.
    const float ringCentreY = (137.0f - (style.labelText.isNotEmpty() ? 23.0f : 0.0f)) / 2.0f;
    // The x is 68.5 + 29 = 97.5, rounded to 98, 29 pixels right of the centre line.
    const juce::Point<int> threeOClock (juce::roundToInt (68.5f + 29.0f), juce::roundToInt (ringCentreY));
    // Only the Downloading row expects the badge colour here; every other row must show none of it
    // at this point.
    EXPECT_EQ (c.ring, hasColourNear (image, threeOClock, style.badgeColour)) << "ring";

    // The menu string is compared whole, so order, ids, separators and which items are enabled all
    // count.
    EXPECT_EQ (describe (card->buildContextMenu()), juce::String (c.menu));
}

// The last argument names each instance after its case, as in
// DemoCatalogue/CardStateTable.LabelRingAndMenuFollowTheState/Queued. Installed drops Download,
// UpdateAvailable enables every item, and BusyInstalled disables both Verify and Uninstall.
INSTANTIATE_TEST_SUITE_P (
    DemoCatalogue, CardStateTable,
    ::testing::Values (
        StateCase { "NotInstalled", expansion, product::InstallState::NotInstalled, product::QueueState::Idle, false, "DOWNLOAD",
                    0xff01e789, false, "(2 Verify) | - | 4 Download | (1 Uninstall)" },
        StateCase { "Installed", expansion, product::InstallState::Installed, product::QueueState::Idle, false, "", 0xff666666,
                    false, "2 Verify | - | 1 Uninstall" },
        StateCase { "UpdateAvailable", expansion, product::InstallState::UpdateAvailable, product::QueueState::Idle, false,
                    "UPDATE", 0xff01e789, false, "2 Verify | - | 4 Download | 1 Uninstall" },
        StateCase { "Unknown", expansion, product::InstallState::Unknown, product::QueueState::Idle, false, "UNKNOWN",
                    0xff666666, false, "(2 Verify) | - | (1 Uninstall)" },
        StateCase { "NotAvailable", expansion, product::InstallState::NotAvailable, product::QueueState::Idle, false,
                    "NOT AVAILABLE", 0xff666666, false, "(2 Verify) | - | (1 Uninstall)" },
        StateCase { "Incompatible", expansion, product::InstallState::Incompatible, product::QueueState::Idle, false,
                    "NOT AVAILABLE", 0xff666666, false, "2 Verify | - | (1 Uninstall [Disabled: required expansion])" },
        StateCase { "RequiredByInstalledMain", core, product::InstallState::Installed, product::QueueState::Idle, true, "",
                    0xff666666, false, "2 Verify | - | (1 Uninstall [Disabled: required expansion])" },
        StateCase { "Queued", expansion, product::InstallState::NotInstalled, product::QueueState::Queued, false, "UNQUEUE",
                    0xffff662a, false, "(2 Verify) | - | (1 Uninstall)" },
        StateCase { "Downloading", expansion, product::InstallState::NotInstalled, product::QueueState::Downloading, false,
                    "CANCEL", 0xffff662a, true, "(2 Verify) | - | (1 Uninstall)" },
        StateCase { "BusyInstalled", expansion, product::InstallState::Installed, product::QueueState::Verifying, false, "",
                    0xfffaa020, false, "(2 Verify) | - | (1 Uninstall)" }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
namespace
{
// The queue the product is put in before the click: none, a download or a verification.
enum class Queue
{
    idle,
    download,
    verification
};

// What the click must have done, read back after any menu it opened is closed.
enum class Effect
{
    nothing,
    downloadQueued,
    leftQueue,
    menuOpened
};

struct ClickCase
{
    const char* name;
    int installState;
    Queue before;
    bool rightButton;
    Effect effect;
};

void PrintTo (const ClickCase& c, std::ostream* os) { *os << c.name; }

class CardClicks : public DemoMainFixture,
                   public ::testing::WithParamInterface<ClickCase>
{
};
} // namespace

TEST_P (CardClicks, ActOnTheQueueThroughTheController)
{
    const auto& c = GetParam();
    // The settings text turns confirmDestructive off, and the leftQueue cases then expect the
    // click alone to take the product out of the queue.
    openWithCatalogue (R"({"confirmDestructive": false})");
    auto& area = showFamily ("MORVA");
    setState (expansion, c.installState);
    // Puts the product in the queue the case starts from, before anything is clicked.
    if (c.before == Queue::download)
        manager().download (expansion, false);
    else if (c.before == Queue::verification)
        manager().verifyProduct (expansion, true, false);
    // A position of -1 means not queued, so this checks that the product is queued exactly when a
    // queue was chosen.
    ASSERT_EQ (manager().getQueuePosition (expansion) >= 0, c.before != Queue::idle);

    auto* card = cardFor (area, expansion);
    ASSERT_NE (card, nullptr);
    // The card may lie off screen in the grid; scrolling its holder into view and running the
    // posted messages lets the click land on it.
    area.grid.scrollToEnsureItemIsOnscreen (area.grid.getItemNumberOfHolder (card->getParentComponent()));
    ASSERT_TRUE (runPostedMessages());
    // (68, 60) lies inside the card and above the menu button, whose area starts at y 141.
    Mouse::click (*card, { 68.0f, 60.0f }, c.rightButton ? juce::ModifierKeys::rightButtonModifier : juce::ModifierKeys());
    ASSERT_TRUE (runPostedMessages());

    // Returns whether any menu was open, which tells whether the click opened one, and closes it
    // so no menu outlives the case.
    const bool menuOpened = juce::PopupMenu::dismissAllActiveMenus();
    ASSERT_TRUE (runPostedMessages());
    const int position = manager().getQueuePosition (expansion);

    switch (c.effect)
    {
        // A click that does nothing opens no menu and leaves the queue as it started.
        case Effect::nothing:
            EXPECT_FALSE (menuOpened);
            EXPECT_EQ (position >= 0, c.before != Queue::idle);
            break;
        // The product joins the queue for a download, not for a verification.
        case Effect::downloadQueued:
            EXPECT_GE (position, 0);
            EXPECT_FALSE (manager().isQueuedForVerify (expansion));
            break;
        // A queued download and a queued verification alike must be gone, at position -1.
        case Effect::leftQueue: EXPECT_EQ (position, -1); break;
        case Effect::menuOpened:
            EXPECT_TRUE (menuOpened);
            EXPECT_EQ (position >= 0, c.before != Queue::idle) << "opening the menu changes nothing";
            break;
    }
}

// Left clicks on installed, unknown, unavailable or incompatible products change nothing; on a
// queued product they take it out, whatever it was queued for.
INSTANTIATE_TEST_SUITE_P (
    DemoCatalogue, CardClicks,
    ::testing::Values (ClickCase { "NotInstalledDownloads", product::InstallState::NotInstalled, Queue::idle, false, Effect::downloadQueued },
                       ClickCase { "UpdateAvailableDownloads", product::InstallState::UpdateAvailable, Queue::idle, false, Effect::downloadQueued },
                       ClickCase { "InstalledDoesNothing", product::InstallState::Installed, Queue::idle, false, Effect::nothing },
                       ClickCase { "UnknownDoesNothing", product::InstallState::Unknown, Queue::idle, false, Effect::nothing },
                       ClickCase { "NotAvailableDoesNothing", product::InstallState::NotAvailable, Queue::idle, false, Effect::nothing },
                       ClickCase { "IncompatibleDoesNothing", product::InstallState::Incompatible, Queue::idle, false, Effect::nothing },
                       ClickCase { "QueuedDownloadIsCancelled", product::InstallState::NotInstalled, Queue::download, false, Effect::leftQueue },
                       ClickCase { "QueuedVerificationStops", product::InstallState::Installed, Queue::verification, false, Effect::leftQueue },
                       ClickCase { "RightClickOpensTheMenu", product::InstallState::NotInstalled, Queue::idle, true, Effect::menuOpened },
                       ClickCase { "RightClickWhileQueued", product::InstallState::NotInstalled, Queue::download, true, Effect::menuOpened }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
namespace
{
// cardGone rebuilds the areas while the menu is open; queued is whether choosing Download must
// then have queued the product.
struct MenuCase
{
    const char* name;
    bool cardGone;
    bool queued;
};

void PrintTo (const MenuCase& c, std::ostream* os) { *os << c.name; }

class CardMenu : public DemoMainFixture,
                 public ::testing::WithParamInterface<MenuCase>
{
};
} // namespace

TEST_P (CardMenu, ActsOnlyWhileItsCardExists)
{
    const auto& c = GetParam();
    openWithCatalogue();
    auto& area = showFamily ("MORVA");
    setState (expansion, product::InstallState::NotInstalled);
    auto* card = cardFor (area, expansion);
    ASSERT_NE (card, nullptr);
    // Scrolled on screen so that the right click reaches the card and opens its menu.
    area.grid.scrollToEnsureItemIsOnscreen (area.grid.getItemNumberOfHolder (card->getParentComponent()));
    ASSERT_TRUE (runPostedMessages());

    Mouse::click (*card, { 68.0f, 60.0f }, juce::ModifierKeys::rightButtonModifier);
    ASSERT_TRUE (runPostedMessages());

    if (c.cardGone)
    {
        // A catalogue load rebuilds every area; the menu opened at the mouse stays open.
        main().productsChanged();
        // Runs the posted messages so the rebuild is done before any item is chosen.
        ASSERT_TRUE (runPostedMessages());
    }

    // "Download" is the first item that can be chosen.
    pressKey (*window, juce::KeyPress (juce::KeyPress::downKey));
    // The menu when not installed reads (2 Verify) | - | 4 Download | (1 Uninstall), so one Down
    // reaches Download and Return chooses it; the posted messages then deliver the choice.
    pressKey (*window, juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (runPostedMessages());
    // Closes any menu still open, whatever the keys did.
    juce::PopupMenu::dismissAllActiveMenus();

    // With the card alive the choice queues the download; with the card gone it must do nothing.
    EXPECT_EQ (manager().getQueuePosition (expansion) >= 0, c.queued);
}

INSTANTIATE_TEST_SUITE_P (DemoCatalogue, CardMenu,
                          ::testing::Values (MenuCase { "CardAlive", false, true }, MenuCase { "CardGone", true, false }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
class CardBehaviour : public DemoMainFixture
{
};

TEST_F (CardBehaviour, HoverAndBusyAnimationsStopTheirTimer)
{
    openWithCatalogue();
    auto& area = showFamily ("MORVA");
    auto* card = cardFor (area, expansion);
    ASSERT_NE (card, nullptr);
    area.grid.scrollToEnsureItemIsOnscreen (area.grid.getItemNumberOfHolder (card->getParentComponent()));
    ASSERT_TRUE (runPostedMessages());

    // Moving onto the card starts the hover fade, which runs on the card's timer.
    Mouse::move (*card, { 68.0f, 60.0f });
    EXPECT_TRUE (card->isTimerRunning());
    // The timer must stop once the fade reaches its end, with hover fully on at 1.
    ASSERT_TRUE (pumpUntil ([card] { return ! card->isTimerRunning(); }));
    EXPECT_EQ (card->hover.value, 1.0f);

    // A point far outside the card ends the hover; the fade back to 0 must also stop the timer.
    Mouse::move (*card, { -300.0f, -300.0f });
    ASSERT_TRUE (pumpUntil ([card] { return ! card->isTimerRunning(); }));
    EXPECT_EQ (card->hover.value, 0.0f);

    // Downloading starts the busy fade toward 1, the ring.
    setState (expansion, product::InstallState::NotInstalled, product::QueueState::Downloading);
    EXPECT_TRUE (card->isTimerRunning());
    ASSERT_TRUE (pumpUntil ([card] { return ! card->isTimerRunning(); }));
    EXPECT_EQ (card->busy.value, 1.0f);

    // Queued is still in the queue, yet it brings the busy value back to 0.
    setState (expansion, product::InstallState::NotInstalled, product::QueueState::Queued);
    ASSERT_TRUE (pumpUntil ([card] { return ! card->isTimerRunning(); }));
    EXPECT_EQ (card->busy.value, 0.0f) << "a queued product shows no ring";
}

TEST_F (CardBehaviour, AReusedCardTakesItsRingAndIconFromTheNewProduct)
{
    openWithCatalogue();
    auto& area = showFamily ("MORVA");
    // This card stands outside the grid, so setProduct can be called on it with several products
    // in turn.
    GUI_ProductCard card (manager(), main().viewHost, area.iconLoader);

    setState (expansion, product::InstallState::NotInstalled, product::QueueState::Downloading);
    // With the last argument true the card has its grid shape; false, as below, gives a list row
    // of listViewHeight.
    card.setProduct (expansion, false, true);
    EXPECT_EQ (card.busy.target, 1.0f);
    // The ring's target follows the new product, so the idle core gets 0 even though this card
    // showed a downloading product just before.
    card.setProduct (core, false, true);
    EXPECT_EQ (card.busy.target, 0.0f) << "the idle product's ring goes";

    // The plug-in header marks the main product's record; the card's own loader still asks (a
    // moment later, as for every product that is not near the area's view).
    manager().getProduct (mainProduct).imageRequestPending = true;
    // The record says a request is pending, yet the card must still ask its own loader for the
    // picture.
    card.setProduct (mainProduct, false, true);
    // The request comes later, so the loop runs until the loader reports it, with a limit of
    // 20000.
    EXPECT_TRUE (pumpUntil ([&] { return area.iconLoader.isRequested (mainProduct); }, 20000));

    // An id the catalogue does not know asks for nothing and leaves the shared empty record alone.
    card.setProduct (999999, false, false);
    // The loader is not asked, and the record that getProduct returns for the unknown id gets no
    // pending flag.
    EXPECT_FALSE (area.iconLoader.isRequested (999999));
    EXPECT_FALSE (manager().getProduct (999999).imageRequestPending);
    EXPECT_EQ (card.getHeight(), GUI_ProductCard::listViewHeight);
    EXPECT_TRUE (card.menuButton.getBounds().isEmpty()) << "a list row has no menu button area";
}

TEST_F (CardBehaviour, AtRestTheIconIsDrawnAsScaledAndFollowsANewPicture)
{
    openWithCatalogue();
    auto& area = showFamily ("MORVA");
    GUI_ProductCard card (manager(), main().viewHost, area.iconLoader);
    card.setProduct (expansion, false, true);
    // Waits for the loader's pictures, so the real icons are in place before they are replaced
    // below.
    ASSERT_TRUE (pumpUntil ([this] { return manager().getProduct (expansion).iconsReady; }, 20000));

    // A picture with edges and soft parts, made into the six images as the loader makes them.
    juce::Image picture (juce::Image::ARGB, 256, 256, true);
    {
        // The braces end the Graphics context before the picture is used.
        juce::Graphics g (picture);
        g.setGradientFill (juce::ColourGradient (juce::Colours::orange, 0, 0, juce::Colours::teal, 256, 256, false));
        g.fillRoundedRectangle (8.0f, 8.0f, 240.0f, 240.0f, 30.0f);
        g.setColour (juce::Colours::white);
        g.fillEllipse (90.0f, 40.0f, 60.0f, 170.0f);
    }
    // The icons are written straight into the record, not through the loader, so the card is told
    // nothing of the change.
    manager().getProduct (expansion).icons = GUI_IconLoader::makeVariants (picture);

    // At rest the card copies icon images it scaled once; a hover of next to nothing draws them
    // scaled on the spot. Both show the same picture, but for the rounding of blending a scaled
    // copy: a few levels, in a few pixels.
    const auto pixelsOff = [] (const juce::Image& a, const juce::Image& b, int tolerance)
    {
        // Counts the pixels whose largest channel difference exceeds the tolerance: (100, 50, 50,
        // 255) against (104, 50, 47, 255) differ by at most 4, so they count at tolerance 2 but
        // not at 8. b is read at a's coordinates.
        int off = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
            {
                const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
                off += std::max ({ std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                   std::abs (p.getBlue() - q.getBlue()), std::abs (p.getAlpha() - q.getAlpha()) }) > tolerance ? 1 : 0;
            }
        return off;
    };
    const auto sameAsScaledOnTheSpot = [&] (const juce::Image& atRest)
    {
        // A hover just above 0 makes the card paint live; it is set back to 0 at once so that
        // later paints are at rest again.
        card.hover.value = 1.0e-6f;
        const auto scaled = render (card);
        card.hover.value = 0.0f;
        // No pixel may differ by more than 8 levels, and fewer than one pixel in a hundred may
        // differ by more than 2: for a 200 by 200 image, fewer than 400 pixels.
        EXPECT_EQ (pixelsOff (atRest, scaled, 8), 0);
        EXPECT_LT (pixelsOff (atRest, scaled, 2), atRest.getWidth() * atRest.getHeight() / 100);
    };
    const auto atRest = render (card);
    sameAsScaledOnTheSpot (atRest);
    EXPECT_EQ (pixelsOff (atRest, render (card), 0), 0) << "a second paint at rest draws the same";

    // A new picture for the product (a catalogue reload, a decoded update) shows at once.
    auto& product = manager().getProduct (expansion);
    // The original images are kept so they can be put back after the red test.
    const auto saved = product.icons;
    for (auto& icon : product.icons)
    {
        // Each icon becomes a solid red image of the same size, replaced in the record with no
        // notice to the card.
        icon = juce::Image (juce::Image::ARGB, icon.getWidth(), icon.getHeight(), true);
        icon.clear (icon.getBounds(), juce::Colours::red);
    }
    // The card's middle turning red shows that it draws from the record and keeps no old copy of
    // the icon.
    EXPECT_TRUE (hasColourNear (render (card), { 68, 68 }, juce::Colours::red)) << "the icon's middle";
    product.icons = saved;
    // With the saved icons back, the card draws exactly as it did at first.
    EXPECT_EQ (pixelsOff (atRest, render (card), 0), 0) << "the first picture again";

    // Another place on the card (a list row) scales again.
    card.setProduct (expansion, false, false);
    card.setSize (600, GUI_ProductCard::listViewHeight);
    sameAsScaledOnTheSpot (render (card));
}

//==============================================================================
namespace
{
/** The card painted into an image at a display scale. */
juce::Image renderAt (GUI_ProductCard& card, float scale)
{
    // Sizes the image to the card times the scale, rounded: a 100 by 40 card at 1.25 gives 125 by
    // 50.
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) card.getWidth() * scale),
                       juce::roundToInt ((float) card.getHeight() * scale), true);
    juce::Graphics g (image);
    // The transform lets the card paint in its own coordinates into the larger image.
    g.addTransform (juce::AffineTransform::scale (scale));
    // The false argument applies the card's own alpha; its children are painted along with it.
    card.paintEntireComponent (g, false);
    return image;
}

/** The card painted live: a running timer means something on it moves. */
juce::Image renderLive (GUI_ProductCard& card, float scale)
{
    // A timer of a million milliseconds counts as running but does not fire during the paint, so
    // the card paints live. It is stopped again so that later paints are at rest.
    card.startTimer (1000000);
    auto image = renderAt (card, scale);
    card.stopTimer();
    return image;
}

struct PictureCase
{
    const char* name;
    float scale;
    std::function<void (GUI_ProductCard&, ProductManager&)> change; // what the user would see change
};

void PrintTo (const PictureCase& c, std::ostream* os) { *os << c.name; }

class CardPicture : public DemoMainFixture,
                    public ::testing::WithParamInterface<PictureCase>
{
};
} // namespace

TEST_P (CardPicture, AtRestTheCardCopiesAPictureThatFollowsEveryChange)
{
    const auto& c = GetParam();
    openWithCatalogue();
    auto& area = showFamily ("MORVA");
    GUI_ProductCard card (manager(), main().viewHost, area.iconLoader);
    card.setProduct (expansion, false, true);
    ASSERT_TRUE (pumpUntil ([this] { return manager().getProduct (expansion).iconsReady; }, 20000));
    // A plain orange square on a transparent icon, so the picture is known and any change to it
    // shows.
    juce::Image icon (juce::Image::ARGB, 128, 128, true);
    icon.clear ({ 16, 16, 96, 96 }, juce::Colours::orange);
    manager().getProduct (expansion).icons = GUI_IconLoader::makeVariants (icon);

    // The first paint at rest makes the card's copied picture.
    const auto before = renderAt (card, c.scale);
    EXPECT_TRUE (card.hasPicture());
    // The copy and a live paint must match pixel for pixel.
    EXPECT_TRUE (samePixels (before, renderLive (card, c.scale))) << "the picture shows what a live paint does";

    // Each change must leave no timer running, so the next paint is again one at rest.
    c.change (card, manager());
    ASSERT_FALSE (card.isTimerRunning());
    const auto after = renderAt (card, c.scale);
    // Painting at rest straight after the change must show it, so the card cannot go on showing
    // its old copy.
    EXPECT_FALSE (samePixels (before, after)) << "the change shows at once";
    EXPECT_TRUE (samePixels (after, renderLive (card, c.scale)));

    // Drops the copy; the next paint at rest makes it again, and it must match.
    card.releasePicture();
    EXPECT_FALSE (card.hasPicture());
    EXPECT_TRUE (samePixels (after, renderAt (card, c.scale))) << "made again when painted";
}

// CompletionUntold changes only the record's completion and sends no update, yet the picture must
// still change. QueuedWithoutRing waits for the busy fade to stop first.
INSTANTIATE_TEST_SUITE_P (
    Changes, CardPicture,
    ::testing::Values (
        PictureCase { "InstallState", 1.0f, [] (auto&, auto& manager)
        {
            manager.getProduct (expansion).installState = product::InstallState::UpdateAvailable;
            manager.sendStateUpdate (expansion);
        } },
        PictureCase { "QueuedWithoutRing", 1.0f, [] (auto& card, auto& manager)
        {
            manager.getProduct (expansion).queueState = product::QueueState::Queued;
            manager.sendStateUpdate (expansion);
            pumpUntil ([&card] { return ! card.isTimerRunning(); });
        } },
        PictureCase { "CompletionUntold", 1.0f, [] (auto&, auto& manager)
        {
            auto& completion = manager.getProduct (expansion).completion;
            // Moves completion to the other side of one half, so it changes whatever it was: 0.3
            // becomes 1.0 and 0.7 becomes 0.0.
            completion = completion < 0.5 ? 1.0 : 0.0;
        } },
        PictureCase { "HoveredAtRest", 1.0f, [] (auto& card, auto&) { card.hover.value = card.hover.target = 1.0f; } },
        PictureCase { "Name", 1.0f, [] (auto& card, auto&) { card.setProduct (core, false, true); } },
        PictureCase { "ListRow", 1.0f, [] (auto& card, auto&)
        {
            card.setProduct (expansion, false, false);
            card.setSize (600, GUI_ProductCard::listViewHeight);
        } },
        PictureCase { "InstallStateAtScale2", 2.0f, [] (auto&, auto& manager)
        {
            manager.getProduct (expansion).installState = product::InstallState::UpdateAvailable;
            manager.sendStateUpdate (expansion);
        } }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (CardBehaviour, MovingOrBusyCardsAndFractionalScalesPaintLive)
{
    openWithCatalogue();
    auto& area = showFamily ("MORVA");
    GUI_ProductCard card (manager(), main().viewHost, area.iconLoader);
    card.setProduct (expansion, false, true);

    renderAt (card, 1.25f);
    EXPECT_FALSE (card.hasPicture()) << "its pixels would not line up with the display's";

    // With the ring fully shown, the card paints live at scale 1 as well.
    card.busy.value = card.busy.target = 1.0f;
    renderAt (card, 1.0f);
    EXPECT_FALSE (card.hasPicture()) << "the ring follows the progress";

    card.busy.value = card.busy.target = 0.0f;
    card.hover.target = 1.0f;
    // A hover still heading to 1 with the timer running is a fade in progress, so again the card
    // keeps no picture.
    card.startTimer (1000000);
    renderAt (card, 1.0f);
    EXPECT_FALSE (card.hasPicture()) << "the hover fade";
    card.stopTimer();
}

TEST_F (CardBehaviour, PaintsTheRecordWhileAJobsThreadWritesIt)
{
    openWithCatalogue();
    auto& area = showFamily ("MORVA");
    GUI_ProductCard card (manager(), main().viewHost, area.iconLoader);
    card.setProduct (expansion, false, true);
    setState (expansion, product::InstallState::Installed);
    auto& record = manager().getProduct (expansion);

    // The uninstall's animation writes the queue state and the progress on a thread of its own,
    // as its job does, while the card paints on every turn of the message loop.
    std::atomic<bool> ended { false };
    std::thread worker ([&]
    {
        manager().animateProgress (record, 600, product::QueueState::Deleting);
        // The loop below reads this flag while the worker sets it, which is why it is atomic.
        ended = true;
    });
    // Paints and pumps messages until the worker ends, so paints overlap the writes and the
    // worker's updates get delivered.
    while (! ended)
    {
        render (card);
        pumpMessages (5);
    }
    // Joined before the record is checked, so all of the worker's writes are done.
    worker.join();

    // The loop runs until the card's busy target is 0 and its timer has stopped, with a limit of
    // 20000.
    ASSERT_TRUE (pumpUntil ([&] { return card.busy.target == 0.0f && ! card.isTimerRunning(); }, 20000))
        << "the card hears that the product is idle again";
    EXPECT_EQ (record.queueState, product::QueueState::Idle);
    // The animation ends with the product idle and its progress full.
    EXPECT_EQ (record.taskProgress, 1.0);

    // A card set up after the animation is the reference: the first card must keep nothing of it.
    GUI_ProductCard fresh (manager(), main().viewHost, area.iconLoader);
    fresh.setProduct (expansion, false, true);
    EXPECT_TRUE (samePixels (render (card), render (fresh))) << "it paints as a card that never saw the animation";
}

TEST_F (CardBehaviour, TheMenuButtonIsInvisibleButFocusable)
{
    openWithCatalogue();
    auto& area = showFamily ("MORVA");
    auto* card = cardFor (area, expansion);
    ASSERT_NE (card, nullptr);

    // The button sits at (81, 141), 52 pixels square, and draws nothing at alpha 0.
    EXPECT_EQ (card->menuButton.getBounds(), juce::Rectangle<int> (81, 141, 52, 52));
    EXPECT_EQ (card->menuButton.getAlpha(), 0.0f);
    EXPECT_TRUE (card->menuButton.getWantsKeyboardFocus());
    // (100, 160) lies 19 pixels into the button both ways, yet hit testing returns the card, so
    // the button takes no clicks.
    EXPECT_EQ (card->getComponentAt (100, 160), card) << "clicks on its area reach the card";

    area.grid.scrollToEnsureItemIsOnscreen (area.grid.getItemNumberOfHolder (card->getParentComponent()));
    // The display may still move the focus while the window settles: take it until it stays.
    ASSERT_TRUE (pumpUntil ([card]
    {
        // Each turn takes the focus back if the display moved it, then pumps messages and checks
        // that it stayed.
        if (! card->menuButton.hasKeyboardFocus (false))
            card->menuButton.grabKeyboardFocus();
        pumpMessages (20);
        return card->menuButton.hasKeyboardFocus (false);
    }));
    // Return goes to the window while the button has the focus; the next check both detects the
    // opened menu and closes it.
    pressKey (*window, juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (runPostedMessages());
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus()) << "Return on the focused button opens the menu";
    ASSERT_TRUE (runPostedMessages());
}

//==============================================================================
namespace
{
// One row of the fade table: where the card's top sits in the viewport, the band height, the card
// row looked at, and whether that row must be painted.
struct FadeCase
{
    const char* name;
    int cardTop;    // in the viewport
    int fadeHeight; // property value
    int row;        // a row of the card
    bool painted;
};

void PrintTo (const FadeCase& c, std::ostream* os) { *os << c.name; }

class CardFade : public DemoMainFixture,
                 public ::testing::WithParamInterface<FadeCase>
{
};
} // namespace

TEST_P (CardFade, RowsAboveTheBandAreNotPainted)
{
    const auto& c = GetParam();
    openWithCatalogue();
    auto& area = showFamily ("MORVA");

    // The viewport is 600 high over content 2000 high, so the card can be placed anywhere relative
    // to the view.
    juce::Viewport viewport;
    juce::Component content;
    GUI_ProductCard card (manager(), main().viewHost, area.iconLoader);
    card.setProduct (expansion, false, true);
    content.setSize (200, 2000);
    content.addAndMakeVisible (card);
    // false leaves the content owned by this test, since it is a local.
    viewport.setViewedComponent (&content, false);
    viewport.setSize (200, 600);
    // The fade settings are read from the viewport's properties; the start is 115 in every case.
    viewport.getProperties().set ("fadeStart", 115);
    viewport.getProperties().set ("fadeHeight", c.fadeHeight);
    // The card sits at content y 500 + cardTop and the view starts at 500, so cardTop is the
    // card's top within the viewport.
    card.setTopLeftPosition (0, 500 + c.cardTop);
    viewport.setViewPosition (0, 500);

    const auto image = render (card);
    // Row 14 of a card at 100 is at viewport y 114, just above the start at 115, and is not
    // painted with a band of 0; row 16, at 116, is painted. Alpha above 0 at column 68 counts as
    // painted.
    EXPECT_EQ (c.painted, image.getPixelAt (68, c.row).getAlpha() > 0) << "row " << c.row;
}

// A negative height acts as no band: row 16 is painted, as with a height of 0.
INSTANTIATE_TEST_SUITE_P (
    Band, CardFade,
    ::testing::Values (FadeCase { "BelowTheBand", 200, 20, 2, true },
                       FadeCase { "WhollyAbove", -100, 20, 90, false },
                       FadeCase { "TopRowsInsideTheBand", 100, 20, 5, false },
                       FadeCase { "BelowTheBandInsideTheCard", 100, 20, 60, true },
                       FadeCase { "NoBandCutsAtItsStart", 100, 0, 14, false },
                       FadeCase { "NoBandPaintsBelowItsStart", 100, 0, 16, true },
                       FadeCase { "NegativeHeightIsNoBand", 100, -5, 16, true }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
namespace
{
// One date case: how many days before now the purchase was, and whether it must count as new.
struct NewCase
{
    const char* name;
    int daysAgo; // the purchase date; a large number: none
    bool isNew;
};

void PrintTo (const NewCase& c, std::ostream* os) { *os << c.name; }

class NewRelease : public ::testing::TestWithParam<NewCase>
{
};
} // namespace

TEST_P (NewRelease, IsAPurchaseWithinThirtyOneDays)
{
    const auto& c = GetParam();
    product::Info info;
    const auto now = juce::Time::getCurrentTime();
    // A daysAgo of 10000 or more leaves the date unset, as in the NoDate case.
    if (c.daysAgo < 10000)
        info.purchaseDate = (now - juce::RelativeTime::days (c.daysAgo)).formatted ("%Y-%m-%d").toStdString();
    // The same moment that made the date is passed in, so the day counts are exact.
    EXPECT_EQ (isNewRelease (info, now), c.isNew);
}

// Up to 30 days counts as new and 32 does not; a future date counts as new, and no date counts as
// old.
INSTANTIATE_TEST_SUITE_P (Dates, NewRelease,
                          ::testing::Values (NewCase { "Today", 0, true }, NewCase { "ThirtyDaysAgo", 30, true },
                                             NewCase { "ThirtyTwoDaysAgo", 32, false }, NewCase { "AYearAgo", 365, false },
                                             NewCase { "InTheFuture", -20, true }, NewCase { "NoDate", 100000, false }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (NewReleaseText, UnreadableDatesAreOld)
{
    product::Info info;
    // A zero date, letters and a short string must all count as old through the one-argument call.
    for (const char* date : { "0000-00-00", "abcd-ef-gh", "19" })
    {
        info.purchaseDate = date;
        EXPECT_FALSE (isNewRelease (info)) << date;
    }
}
