// The product card: its product, listeners, animations, clicks and context menu.
#include "views/ProductCard.h"

#include "views/StateStyle.h"
#include "views/ViewHost.h"

namespace
{
// Both animations tick at this rate. With hover's step of 1/6 a fade from 0 to 1 takes 6 ticks
// (0.1 s), and with busy's step of 1/12 it takes 12 ticks (0.2 s).
constexpr int frameRateHz = 60;
// Added to the purchase date's local midnight to give the moment the NEW badge ends.
constexpr int newReleaseDays = 31;

/** The leading decimal number of `length` characters from `start`; 0 when there is none. */
int numberAt (const std::string& text, size_t start, size_t length)
{
    // Reads digits until a non-digit, the field's length or the string's end, whichever comes
    // first. For text "0042", start 1 and length 2 read "04" and give 4; a field that starts with
    // a non-digit gives 0.
    int value = 0;
    for (size_t i = start; i < start + length && i < text.size(); ++i)
    {
        if (text[i] < '0' || text[i] > '9')
            break;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// These three queue states make the card busy. Its ring and dark overlay fade in while the product
// is in one of them and fade out otherwise.
bool isBusyState (int queueState)
{
    return queueState == product::QueueState::Downloading || queueState == product::QueueState::Verifying
           || queueState == product::QueueState::Deleting;
}
} // namespace

juce::Time newReleaseEnd (const product::Info& product)
{
    const auto& date = product.purchaseDate;
    // An empty date returns the zero time without parsing.
    if (date.empty())
        return {};

    // juce::Time counts months from 0, hence the minus one; the final true builds the moment in
    // local time. A field that cannot be read counts as 0.
    const juce::Time bought (numberAt (date, 0, 4), numberAt (date, 5, 2) - 1, numberAt (date, 8, 2), 0, 0, 0, 0, true);
    return bought + juce::RelativeTime::days (newReleaseDays);
}

bool isNewRelease (const product::Info& product, juce::Time now)
{
    // The empty check comes first, so an empty date never reaches the comparison with the zero
    // time.
    return ! product.purchaseDate.empty() && now < newReleaseEnd (product);
}

bool isNewRelease (const product::Info& product)
{
    return isNewRelease (product, juce::Time::getCurrentTime());
}

//==============================================================================
GUI_ProductCard::MenuButton::MenuButton() : Kest::PathButton ("ellipsis-v.svg", 0.1f, true)
{
    setWantsKeyboardFocus (true);
}

void GUI_ProductCard::MenuButton::parentHierarchyChanged()
{
    Kest::PathButton::parentHierarchyChanged();
    // Set again after the base call, so whatever the base does to keyboard focus on a new parent
    // does not leave the button out of keyboard reach.
    setWantsKeyboardFocus (true);
}

void GUI_ProductCard::MenuButton::lookAndFeelChanged()
{
    Kest::PathButton::lookAndFeelChanged();
    // Same as above for a change of look and feel.
    setWantsKeyboardFocus (true);
}

//==============================================================================
bool GUI_ProductCard::AnimatedValue::advance() noexcept
{
    // Returns false once the value has arrived, so timerCallback can skip the repaint and stop the
    // timer.
    if (value == target)
        return false;
    // Clamps at the target instead of overshooting. At 0.9 with step 1/6, the value goes to jmin
    // (1, 1.067) = 1.
    value = value < target ? juce::jmin (target, value + step) : juce::jmax (target, value - step);
    return true;
}

void GUI_ProductCard::AnimatedValue::setTarget (float newTarget)
{
    target = newTarget;
    // Starts the shared timer only when there is distance to cover and it is not already running.
    // A value without a timer only records its target.
    if (value != target && timer != nullptr && ! timer->isTimerRunning())
        timer->startTimerHz (frameRateHz);
}

//==============================================================================
GUI_ProductCard::GUI_ProductCard (ProductManager& manager, ViewHost& hostToUse, GUI_IconLoader& loader)
    : juce::Button ({}), productManager (manager), host (hostToUse), iconLoader (loader)
{
    // Icon-view size until setProduct picks the view.
    setSize (iconViewWidth, iconViewHeight);

    menuButton.setMouseClickGrabsKeyboardFocus (true);
    menuButton.onClick = [this] { showContextMenu (&menuButton); };
    // The button is invisible and ignores the mouse, so clicks land on the card. It is reached
    // only through keyboard focus and accessibility.
    menuButton.setAlpha (0.0f);
    menuButton.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (menuButton);
}

GUI_ProductCard::~GUI_ProductCard()
{
    // Stops the animation before leaving the loader, so no tick runs on a card being destroyed.
    stopTimer();
    iconLoader.removeProductListener (productId, this);
}

void GUI_ProductCard::setProduct (int newId, bool, bool iconView)
{
    if (newId != productId)
    {
        // The card hears the events of the product it shows, and of no other.
        iconLoader.removeProductListener (productId, this);
        // The listener is removed under the old id before the id changes, so the card never stays
        // registered for two products.
        productId = newId;
        iconLoader.addProductListener (productId, this);
        const auto& product = productManager.getProduct (productId);

        // Each loader keeps its own requests, so a card asks its own area's loader whenever the
        // icons are missing, whoever else asked for them (the plug-in header marks the main
        // product's record too). The loader ignores ids the catalogue does not know, and asks
        // for products far from the view only after what is near it.
        if (! product.iconsReady && productManager.hasProduct (productId))
            iconLoader.loadIconSoon (productId);

        // The ring follows the product now shown, not the one the card showed before.
        busy.setTarget (isBusyState (product.queueState) ? 1.0f : 0.0f);

        // The accessible name of the keyboard-reachable menu button.
        menuButton.setButtonText (product.name + " actions");
        repaint();
    }

    // The size is set on every call, even when the product is the same, so a switch between icon
    // and list view takes effect.
    if (iconView)
        setSize (iconViewWidth, iconViewHeight);
    else
        setSize (0, listViewHeight);
}

//==============================================================================
void GUI_ProductCard::iconLoaded (int id)
{
    // The loader already routes events by product; this check also ignores any event for an id the
    // card no longer shows.
    if (id == productId)
        repaint();
}

void GUI_ProductCard::progressChanged (int id)
{
    if (id == productId)
        repaint();
}

void GUI_ProductCard::productStateChanged (int id)
{
    if (id != productId)
        return;

    busy.setTarget (isBusyState (productManager.getProduct (productId).queueState) ? 1.0f : 0.0f);
    repaint();
}

void GUI_ProductCard::mouseEnter (const juce::MouseEvent& e)
{
    juce::Button::mouseEnter (e);
    hover.setTarget (1.0f);
}

void GUI_ProductCard::mouseExit (const juce::MouseEvent& e)
{
    juce::Button::mouseExit (e);
    hover.setTarget (0.0f);
}

void GUI_ProductCard::timerCallback()
{
    // Both values are advanced into separate variables, so a short-circuiting || can never skip
    // busy's tick.
    const bool hoverMoved = hover.advance();
    const bool busyMoved = busy.advance();
    if (hoverMoved || busyMoved)
        repaint();

    if (! hover.isMoving() && ! busy.isMoving())
        stopTimer();
}

void GUI_ProductCard::resized()
{
    auto rest = getLocalBounds();
    // Cuts away the square icon area, which is as tall as the card is wide. In icon view this
    // leaves 137 x 60, giving a 60-pixel square on the right and a 52 x 52 button after the
    // 4-pixel inset. In list view nothing is left, so the button has no size.
    rest.removeFromTop (iconViewWidth);
    const int side = juce::jmin (rest.getHeight(), rest.getWidth());
    menuButton.setBounds (rest.removeFromRight (side).reduced (4));
}

//==============================================================================
void GUI_ProductCard::clicked (const juce::ModifierKeys& modifiers)
{
    juce::Button::clicked (modifiers);

    // A right click opens the menu at the mouse rather than acting on the product.
    if (modifiers.isRightButtonDown())
    {
        showContextMenu (nullptr);
        return;
    }

    if (! productManager.hasProduct (productId))
        return;

    const auto& product = productManager.getProduct (productId);
    // A busy product is cancelled, and an idle one that is missing or outdated is downloaded. In
    // any other state a left click does nothing.
    if (! product.isIdle())
        host.cancelDownload (productId);
    else if (product.installState == product::InstallState::UpdateAvailable
             || product.installState == product::InstallState::NotInstalled)
        host.download (productId);
}

juce::PopupMenu GUI_ProductCard::buildContextMenu()
{
    const auto& product = productManager.getProduct (productId);
    // The flags from the product's state decide which items are enabled.
    const auto& style = StateStyle::forMenu (product);
    const bool idle = product.isIdle();

    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());

    // Only products whose category is "main" offer version history.
    if (product.category == "main")
        menu.addItem (versionHistoryItem, "Version History", true);
    menu.addItem (verifyItem, "Verify", style.canVerify && idle);
    menu.addSeparator();
    if (style.canDownload && idle)
        menu.addItem (downloadItem, "Download", true);

    if (style.canUninstall && idle)
    {
        // An uninstall the manager refuses stays visible but disabled, with its reason in the
        // label.
        if (productManager.canUninstall (productId))
            menu.addItem (uninstallItem, "Uninstall", true);
        else
            menu.addItem (uninstallItem, "Uninstall [Disabled: required expansion]", false);
    }
    else
    {
        menu.addItem (uninstallItem, "Uninstall", false);
    }
    return menu;
}

void GUI_ProductCard::showContextMenu (juce::Component* target)
{
    // The menu is at least as wide as the card.
    auto options = juce::PopupMenu::Options().withMinimumWidth (getWidth());
    if (target != nullptr)
    {
        options = options.withTargetComponent (target);
    }
    else
    {
        const auto screen = getScreenBounds();
        const auto mouse = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
        // Without a target, the menu opens over a one-pixel-high strip as wide as the card. It
        // starts 4 pixels inside the card's left edge and 10 pixels above the mouse.
        options = options.withTargetScreenArea ({ screen.getX() + 4, mouse.getY() - 10, getWidth(), 1 });
    }

    // Areas delete their cards on every catalogue load, and a menu opened at the mouse outlives
    // them: the answer finds the card through a SafePointer and acts only while it still exists.
    auto& manager = productManager;
    auto& actions = host;
    // The callback captures the manager, the host and the id by value instead of reading them from
    // the card. It only needs the card to check that it still exists.
    buildContextMenu().showMenuAsync (options, [card = juce::Component::SafePointer<GUI_ProductCard> (this), &manager,
                                                &actions, id = productId] (int item)
    {
        if (card != nullptr)
            runMenuItem (actions, manager, id, item);
    });
}

void GUI_ProductCard::runMenuItem (ViewHost& host, ProductManager& manager, int id, int item)
{
    // The product may have left the catalogue while the menu was open.
    if (! manager.hasProduct (id))
        return;

    // A dismissed menu answers 0, which falls to default and does nothing.
    switch (item)
    {
        case uninstallItem: host.deleteProduct (id); break;
        case verifyItem: host.deepVerify (id); break;
        case downloadItem: host.download (id); break;
        case versionHistoryItem: host.versionHistory (id); break;
        default: break;
    }
}
