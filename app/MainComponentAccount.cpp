// The main component's account menu, the information dialogs it opens and the check of the
// content folders after every product-list rebuild.
#include "app/MainComponent.h"

#include "app/LicensingText.h"
#include "app/VersionHistory.h"
#include "modules/core/LoggingWindow.h"
#include "modules/core/SystemUtilities.h"
#include "modules/core/Version.h"
#include "modules/platform/WindowPaint.h"
#include "modules/widgets/LogWindowAccess.h"

namespace
{
constexpr int viewerMargin = 400;
constexpr int dialogButtonHeight = 35;
constexpr int dialogButtonMargin = 36;
const juce::BorderSize<int> markdownInsets { 90, 50, 50, 50 };

/** The licences of the libraries the program contains, made readable from the copyright files
    built into it. */
juce::String builtInLicensingText()
{
    int size = 0;
    const char* data = lookupNamedResource ("licensing_copyright", size);
    return LicensingText::fromCollection (data != nullptr ? juce::String::fromUTF8 (data, size) : juce::String());
}
} // namespace

//==============================================================================
juce::PopupMenu MainComponent::createAccountMenu()
{
    // Each entry runs once the menu has gone. The window draws itself again where the menu was
    // before the entry does anything, so that no entry's work leaves the menu on the screen.
    const auto entry = [safeThis = juce::Component::SafePointer<MainComponent> (this)] (std::function<void (MainComponent&)> action)
    {
        return [safeThis, action = std::move (action)]
        {
            if (safeThis == nullptr)
                return;
            Kest::Platform::repaintWindowNow (*safeThis);
            action (*safeThis);
        };
    };
    const auto run = [&entry] (void (MainComponent::*action)())
    {
        return entry ([action] (MainComponent& main) { (main.*action)(); });
    };

    auto* logWindow = Kest::getLogWindow (*this);
    int itemId = 0;
    juce::PopupMenu menu;
    const auto add = [&menu, &itemId] (const juce::String& text, bool ticked, std::function<void()> action)
    {
        // The framework triggers only items with an id; the id itself means nothing here.
        menu.addItem (juce::PopupMenu::Item (text).setID (++itemId).setTicked (ticked).setAction (std::move (action)));
    };

    // "Check for updates" reloads the catalogue, which refreshes every product's update state.
    add ("Check for updates", false, run (&MainComponent::checkForProductUpdates));
    add ("Show version history", false, run (&MainComponent::showVersionHistory));
    add ("Show log window", logWindow != nullptr && logWindow->isVisible(), run (&MainComponent::toggleLogWindow));
    menu.addSeparator();
    add ("Show Licensing Information", false, run (&MainComponent::showLicensingInformation));
    menu.addSeparator();
    add ("Log out", false, run (&MainComponent::logOutAfterAsking));
    return menu;
}

void MainComponent::showAccountMenu()
{
    // The callback runs for every ending, a dismissal included; a deleted avatar dismisses the menu.
    createAccountMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&avatar),
                                       [safeAvatar = juce::Component::SafePointer<GUI_Avatar> (&avatar)] (int)
    {
        if (safeAvatar != nullptr)
            safeAvatar->setState (juce::Button::buttonNormal);
    });
}

bool MainComponent::workInProgress()
{
    return productManager.getQueueSize() > 0 || productManager.taskPool.getNumJobs() > 0
        || productManager.downloadPool.getNumJobs() > 0 || productManager.installerPool.getNumJobs() > 0;
}

void MainComponent::sendOnceWorkMayEnd (const char* message, const juce::String& title, const juce::String& text,
                                        const juce::String& buttons)
{
    if (! workInProgress())
    {
        sendActionMessage (message);
        return;
    }

    showDialog (title, text, buttons, [safeThis = juce::Component::SafePointer<MainComponent> (this), message] (int answer)
    {
        if (safeThis != nullptr && answer == 1)
            safeThis->sendActionMessage (message);
    });
}

void MainComponent::checkForProductUpdates()
{
    // The reload stops every job and empties the queue: never without the user's word.
    sendOnceWorkMayEnd ("load_data", "Check for updates",
                        "Work is currently in progress. Checking for updates stops all downloads and verifications and "
                        "empties the queue; installers that have started finish on their own. Would you like to stop "
                        "the work and check for updates?",
                        " Continue | Check ");
}

void MainComponent::logOutAfterAsking()
{
    // Signed out, nothing of the account's work may go on: never ended without the user's word.
    // An installer already started is a process of its own that is left to finish, as at exit.
    sendOnceWorkMayEnd ("logout", "Log out",
                        "Work is currently in progress. Logging out stops all downloads and verifications and empties "
                        "the queue; installers that have started finish on their own. Would you like to stop the work "
                        "and log out?",
                        " Continue | Log out ");
}

void MainComponent::toggleLogWindow()
{
    if (auto* window = Kest::getLogWindow (*this))
        window->setVisible (! window->isVisible());
}

//==============================================================================
void MainComponent::showLicensingInformation()
{
    // Out before the request, so that a second request in a row puts the viewer in once.
    takeOutOfDialog (markdownViewer);

    showDialog ("Licensing Information", "", " OK ", [safeThis = juce::Component::SafePointer<MainComponent> (this)] (int)
    {
        if (safeThis == nullptr)
            return;
        safeThis->dialog.onLayout = nullptr;
        safeThis->takeOutOfDialog (safeThis->markdownViewer);
    });

    markdownViewer.setSize (juce::jmax (0, getWidth() - viewerMargin), juce::jmax (0, getHeight() - viewerMargin));
    markdownViewer.setText (builtInLicensingText());
    markdownViewer.setStyle (getMarkdownDialogStyle (*this));

    dialog.insets = markdownInsets;
    dialog.buttonMargin = dialogButtonMargin;
    dialog.setButtonHeight (dialogButtonHeight);
    dialog.addComponent (&markdownViewer, true);
    dialog.onLayout = [this]
    {
        markdownViewer.setSize (juce::jmax (0, getWidth() - viewerMargin), juce::jmax (0, getHeight() - viewerMargin));
    };
}

void MainComponent::showVersionHistory()
{
    historyRequest.start ("zubit", Kest::programVersion, [safeThis = juce::Component::SafePointer<MainComponent> (this)] (juce::String markdown)
    {
        if (safeThis == nullptr)
            return;
        if (markdown.isEmpty())
            safeThis->showOwnedDialog (makeConnectionErrorDialog(), {});
        else
            safeThis->showOwnedDialog (makeVersionHistoryDialog (markdown, getMarkdownDialogStyle (*safeThis), *safeThis->getTopLevelComponent()), {});
    });
}

//==============================================================================
void MainComponent::checkPaths()
{
    if (const auto missing = productManager.findMissingLibraryDrives(); ! missing.ok)
    {
        showDialog ("Setup", "Content drive not available. Please reconnect external drive and restart or reset to default location?",
                    " Quit | Reset ", [safeThis = juce::Component::SafePointer<MainComponent> (this), families = missing.families] (int answer)
        {
            if (safeThis == nullptr)
                return;
            if (answer == 0 && safeThis->requestQuit)
                safeThis->requestQuit();
            else if (answer == 1)
                safeThis->resetFamilyFolders (families);
        });
        return;
    }

    if (! productManager.verifyContentFolders())
        showCreatingFoldersNotice();
}

void MainComponent::resetFamilyFolders (const juce::StringArray& families)
{
    settingsFrame.resetFamilyFolders (families);
    settingsFrame.productsChanged();
}
