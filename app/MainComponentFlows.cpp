// The main component's start-up chain (self-update check, licence agreement, sign-in, catalogue
// load) and the action strings that drive it and the task notices.
#include "app/MainComponent.h"

#include "app/ServerSettings.h"
#include "app/VersionHistory.h"
#include "modules/core/JsonFile.h"
#include "modules/core/Logging.h"
#include "modules/core/SystemUtilities.h"
#include "views/Palette.h"

namespace
{
constexpr int markdownMargin = 400;  // the viewer is this much smaller than the main component
constexpr int checkBoxMargin = 800;  // the acceptance box likewise
constexpr int checkBoxHeight = 25;
constexpr int spacerSize = 25;
constexpr int retryDelayMs = 50;     // between the licence dialog and its error notice
constexpr int progressBarWidth = 400;
constexpr int progressBarHeight = 25;
constexpr int markdownButtonHeight = 35;
constexpr int markdownButtonMargin = 36;
const juce::BorderSize<int> markdownInsets { 90, 50, 50, 50 };

/** Where the message of "permission_error:" + folder + ":" + message begins: the message is
    always "Failed to download *...", and a folder may hold ":" itself. */
const juce::String permissionMessageStart = ":Failed to download *";
} // namespace

//==============================================================================
juce::String MainComponent::getEulaText()
{
    int size = 0;
    const char* data = lookupNamedResource ("eula_md", size);
    return data != nullptr && size > 0 ? juce::String::fromUTF8 (data, size) : juce::String();
}

int MainComponent::getEulaVersion()
{
    static const int version = getEulaText().hashCode();
    return version;
}

Kest::MarkdownViewerComponent::Style MainComponent::getMarkdownDialogStyle (juce::Component& component)
{
    // The version history's look, with the second-level headings and the rules in the palette's
    // text colour.
    auto style = versionHistoryStyle (component);
    style.h2Colour = Palette::text.withAlpha (0.7f);
    style.ruleColour = Palette::text.withAlpha (0.5f);
    return style;
}

void MainComponent::setMarkdownDialogGeometry()
{
    dialog.insets = markdownInsets;
    dialog.buttonMargin = markdownButtonMargin;
    dialog.setButtonHeight (markdownButtonHeight);
}

juce::String MainComponent::getSignInFailureText (const std::string& serverText)
{
    if (! serverText.empty())
        return juce::String::fromUTF8 (serverText.data(), (int) serverText.size());

    const auto domain = getHostName (serverBase);
    juce::String text = "Unable to connect to " + domain;
    if (juce::SystemStats::getOperatingSystemType() == juce::SystemStats::Windows7)
        text << ". You must enable TLS 1.2.\nSee the FAQ at " << domain << "/support for details.";
    return text;
}

//==============================================================================
void MainComponent::checkForUpdates()
{
    Kest::Logging::logMessage ("Checking for updates of Kest Zubit", Kest::LogLevel::info);
    autoUpdater.checkForUpdatesAsync ([safeThis = juce::Component::SafePointer<MainComponent> (this)] (juce::String version)
    {
        if (safeThis == nullptr)
            return;
        if (version.isEmpty())
        {
            safeThis->loginUser();
            return;
        }
        // An offered update cannot be declined.
        safeThis->showDialog ("Update", "Kest Zubit will now update to version " + version, " Continue",
                              [safeThis, version] (int)
        {
            if (safeThis != nullptr)
                safeThis->installUpdates (version);
        });
    });
}

void MainComponent::installUpdates (const juce::String& version)
{
    showDialog ("Update", "Updating to version " + version + "...", "");
    autoUpdater.updateNowAsync ([safeThis = juce::Component::SafePointer<MainComponent> (this)] (AutoUpdater::Outcome outcome)
    {
        if (safeThis == nullptr || outcome == AutoUpdater::Outcome::started)
            return;
        // A broken update server must not keep the program from starting: OK goes on to the
        // sign-in, and the update is offered again at the next start.
        juce::String text = outcome == AutoUpdater::Outcome::downloadFailed ? "Update has failed to download" : "Update has failed to start";
        if (const auto cause = safeThis->autoUpdater.getFailureCause(); cause.isNotEmpty())
            text << ": " << cause;
        safeThis->showDialog ("Error", text, "OK", [safeThis] (int)
        {
            if (safeThis != nullptr)
                safeThis->loginUser();
        });
    });
}

void MainComponent::loginUser()
{
    if (settings.getInt ("/eula_version", 0) == getEulaVersion())
    {
        loginWithCookies();
        return;
    }
    eulaPending = true;
    triggerAsyncUpdate();
}

void MainComponent::loginWithCookies()
{
    const int request = serverLogin.loginWithCookies (
        [safeThis = juce::Component::SafePointer<MainComponent> (this)] (Kest::DownloadManager::DownloadResult result)
    {
        if (safeThis == nullptr)
            return;
        const bool signedIn = result.ok && safeThis->serverLogin.lastError.empty();
        safeThis->sendActionMessage (signedIn ? "load_data" : "show_login");
    });
    if (request == -1)
        sendActionMessage ("show_login");
}

void MainComponent::handleAsyncUpdate()
{
    if (! eulaPending)
        return;
    eulaPending = false;
    showEulaDialog();
}

//==============================================================================
void MainComponent::showEulaDialog()
{
    showDialog ("EULA", "", " Decline | Proceed ", [safeThis = juce::Component::SafePointer<MainComponent> (this)] (int answer)
    {
        if (safeThis == nullptr)
            return;
        auto& self = *safeThis;
        self.takeBorrowedComponentsOutOfDialog();
        self.dialog.clearComponents();

        if (answer != 1)
        {
            if (self.requestQuit)
                self.requestQuit();
            return;
        }
        if (! self.eulaCheckBox.getToggleState())
        {
            juce::Timer::callAfterDelay (retryDelayMs, [safeThis]
            {
                if (safeThis != nullptr)
                    safeThis->showEulaError();
            });
            return;
        }
        self.storeEulaVersion();
        self.loginWithCookies();
        self.checkForUpdates();
    });

    const auto viewerWidth = juce::jmax (0, getWidth() - markdownMargin);
    const auto viewerHeight = juce::jmax (0, getHeight() - markdownMargin);
    markdownViewer.setTitle ("End User License Agreement");
    markdownViewer.setSize (viewerWidth, viewerHeight);
    markdownViewer.setText (getEulaText());
    markdownViewer.setStyle (getMarkdownDialogStyle (*this));

    eulaCheckBox.setToggleState (false, juce::dontSendNotification);
    eulaCheckBox.setButtonText ("I accept the terms in the License Agreement");
    eulaCheckBox.setSize (juce::jmax (0, getWidth() - checkBoxMargin), checkBoxHeight);

    auto* spacer = new juce::Component();
    spacer->setSize (spacerSize, spacerSize);

    // What an earlier request lent the dialog leaves when this one shows (the dialog service).
    setMarkdownDialogGeometry();
    dialog.addComponent (&markdownViewer, true);
    dialog.addComponent (spacer, false);
    dialog.addComponent (&eulaCheckBox, true);
    dialog.onLayout = [safeThis = juce::Component::SafePointer<MainComponent> (this)]
    {
        if (safeThis == nullptr)
            return;
        const int w = safeThis->getWidth(), h = safeThis->getHeight();
        safeThis->markdownViewer.setSize (juce::jmax (0, w - markdownMargin), juce::jmax (0, h - markdownMargin));
        safeThis->eulaCheckBox.setSize (juce::jmax (0, w - checkBoxMargin), checkBoxHeight);
    };
}

void MainComponent::showEulaError()
{
    showDialog ("EULA", "You must accept the EULA to continue", " OK ", [safeThis = juce::Component::SafePointer<MainComponent> (this)] (int)
    {
        juce::Timer::callAfterDelay (retryDelayMs, [safeThis]
        {
            if (safeThis != nullptr)
                safeThis->showEulaDialog();
        });
    });
}

void MainComponent::storeEulaVersion()
{
    Kest::setValueAtPointer (settings.root, "/eula_version", getEulaVersion());
    settings.save();
}

//==============================================================================
void MainComponent::showLogin()
{
    // Asked again while it shows (the licence's two sign-in paths both end here): what the user
    // typed, and a sign-in under way, stay as they are.
    if (loginDialog.isShowing())
        return;

    loginDialog.setEnabled (true);
    loginDialog.email.editor.setText (juce::String::fromUTF8 (serverLogin.username.data(), (int) serverLogin.username.size()),
                               juce::dontSendNotification);
    loginDialog.password.editor.setText ({}, juce::dontSendNotification);
    loginDialog.show (*this);
}

void MainComponent::submitLogin()
{
    serverLogin.loginWithCredentials (
        loginDialog.email.editor.getText(), loginDialog.password.editor.getText(), {},
        [safeThis = juce::Component::SafePointer<MainComponent> (this)] (Kest::DownloadManager::DownloadResult result)
    {
        if (safeThis == nullptr)
            return;
        auto& self = *safeThis;
        if (result.ok && self.serverLogin.lastError.empty())
        {
            self.sendActionMessage ("hide_login");
            self.sendActionMessage ("load_data");
            return;
        }
        self.loginDialog.password.editor.setText ({}, juce::sendNotification);
        self.loginDialog.setError (getSignInFailureText (self.serverLogin.lastError));
        self.loginDialog.setEnabled (true);
    });
}

void MainComponent::loadData()
{
    // The catalogue on screen for the same account stays until its successor has arrived, and
    // stays when none does; another account's goes at once.
    const bool reload = productManager.hasCatalogue() && serverLogin.username == catalogueAccount;
    catalogueAccount = serverLogin.username;
    loadingScreen.showLoading();
    if (reload)
    {
        productManager.stopAll();
        productManager.reloadProducts();
    }
    else
    {
        productManager.reset();
        productManager.stopAll();
        productManager.refreshProducts();
    }

    avatar.loadAvatar();
    avatar.setTooltip ("Kest account\n#" + juce::String::fromUTF8 (serverLogin.username.data(), (int) serverLogin.username.size())
                       + "\n#" + juce::SystemStats::getComputerName());
}

void MainComponent::catalogueFailed (const juce::String& reason)
{
    if (! productManager.hasCatalogue())
    {
        loadingScreen.showFailure (reason);
        return;
    }
    showDialog ("Error", "The product catalog could not be updated. " + reason + "\n\nThe products shown are those of the last update.",
                " OK | Try again ", [safeThis = juce::Component::SafePointer<MainComponent> (this)] (int answer)
    {
        // Asked again when work was queued meanwhile: the reload would stop it.
        if (safeThis != nullptr && answer == 1)
            safeThis->checkForProductUpdates();
    });
}

void MainComponent::logout()
{
    // Signed out, nothing of the account's work goes on: the queue is cancelled as the quit
    // question's Exit cancels it (what was downloaded stays), and every job is stopped.
    productManager.cancelAll (false);
    productManager.stopAll();

    // The cookies and the user record are gone once this returns, whatever the server answers.
    serverLogin.logout();
    showDialog ("Logout", "Logout successful.", "Login again | Exit",
                [safeThis = juce::Component::SafePointer<MainComponent> (this)] (int answer)
    {
        if (safeThis == nullptr)
            return;
        if (answer == 1)
        {
            if (safeThis->requestQuit)
                safeThis->requestQuit();
            return;
        }
        safeThis->sendActionMessage ("show_login");
    });
}

//==============================================================================
void MainComponent::openNotice (Notice notice, const juce::String& title, const juce::String& text)
{
    auto& slot = notices[(int) notice];
    closeNotice (notice);
    slot = requestDialog (title, text, "");
}

void MainComponent::closeNotice (Notice notice)
{
    auto& slot = notices[(int) notice];
    closeDialog (slot);
    slot.reset();
}

void MainComponent::showCreatingFoldersNotice()
{
    openNotice (Notice::contentFolders, "Setup", "Creating library folders");
}

void MainComponent::showPermissionError (const juce::String& argument)
{
    const int start = argument.indexOf (permissionMessageStart);
    const auto message = start >= 0 ? argument.substring (start + 1) : argument.fromFirstOccurrenceOf (":", false, false);
    showDialog ("File Permission Error", message, "OK");
}

void MainComponent::startFirstRunNotice()
{
    progress = 0.0;
    progressBar.setSize (progressBarWidth, progressBarHeight);
    // Out before the request, so that the notice holds the one bar once.
    takeOutOfDialog (progressBar);
    openNotice (Notice::firstRun, "First Run", "Checking existing expansions, please wait a moment.\n\n\n");
    dialog.addComponent (&progressBar, true);
}

void MainComponent::endFirstRunNotice()
{
    closeNotice (Notice::firstRun);
    takeOutOfDialog (progressBar);

    // The first-run job starts the next pass itself once no task is pending; a pass is started
    // here only when none is pending and a family still waits for its first run (its job was
    // stopped), so that no family's first run is queued twice.
    if (productManager.pendingTasks.load() != 0)
        return;
    for (const auto& family : productManager.getFamilies())
    {
        if (! productManager.isDeepVerified (family))
        {
            productManager.scheduleFirstRun();
            return;
        }
    }
}

void MainComponent::actionListenerCallback (const juce::String& message)
{
    if (message == "show_login")
        showLogin();
    else if (message == "hide_login")
        loginDialog.dismiss();
    else if (message == "logout")
        logout();
    else if (message == "load_data")
        loadData();
    else if (message.startsWith ("verifycontent:"))
    {
        closeNotice (Notice::contentFolders);
        if (message.contains ("fail:"))
            selectSection (settingsSection);
    }
    else if (message.startsWith ("scroll:"))
    {
    }
    else if (message.startsWith ("permission_error:"))
        showPermissionError (message.substring (juce::String ("permission_error:").length()));
    else if (message.startsWith ("install:start:"))
        openNotice (Notice::install, "Install", "Installing " + message.substring (juce::String ("install:start:").length()));
    else if (message.startsWith ("install:finished"))
        closeNotice (Notice::install);
    else if (message.startsWith ("fix:start"))
        openNotice (Notice::fixPermissions, "File Permissions", "Fixing file permissions, please wait.");
    else if (message.startsWith ("fix:finished"))
        closeNotice (Notice::fixPermissions);
    else if (message == "firstrun:start")
        startFirstRunNotice();
    else if (message == "firstrun:end")
        endFirstRunNotice();
    else if (message.startsWith ("firstrun:status:"))
        progress = message.fromLastOccurrenceOf (":", false, false).getDoubleValue();
}
