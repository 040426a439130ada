#pragma once

#include "app/AutoUpdater.h"
#include "app/Avatar.h"
#include "app/Controller.h"
#include "app/LoadingScreen.h"
#include "app/MainViewHost.h"
#include "app/Sidebar.h"
#include "modules/Network/CrashReporter.h"
#include "modules/Network/CurlManager.h"
#include "modules/Network/ServerLogin.h"
#include "modules/core/Globals.h"
#include "modules/widgets/FocusHighlighter.h"
#include "modules/widgets/dialogs/MarkdownViewerComponent.h"
#include "modules/widgets/dialogs/ModalDialog.h"
#include "modules/widgets/dialogs/ModalLogin.h"
#include "products/Metadata.h"
#include "products/ProductManager.h"
#include "views/Background.h"
#include "views/ContentArea.h"
#include "views/ProgressFormatter.h"
#include "views/settings/SettingsFrame.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace Kest
{
class JsonFile;
}

/** The content of the main window and the owner of everything the application does while it
    runs: the sign-in state, the product manager and its helpers, the shared dialogs and every
    view. It lays the window out as a 168-pixel sidebar on the left and one content section on
    the right, switches the section when asked, and asks every question of the application
    through its dialog service (showDialog and its static forms, MainComponentDialogs.cpp). It
    runs the start-up chain (self-update check, licence agreement, sign-in, catalogue load) and
    handles the action strings of the product manager and its own (MainComponentFlows.cpp).

    Members are built in declaration order and destroyed in reverse; the views hold references
    to the members declared before them. Message thread only. */
class MainComponent : public juce::Component,
                      public juce::ActionBroadcaster,
                      public juce::ActionListener,
                      public juce::AsyncUpdater,
                      public ProductManager::Listener
{
public:
    /** Placeholder name to the text that replaces "{name}" in a dialog's message. */
    using Values = std::unordered_map<juce::String, juce::String>;

    /** Section numbers besides the families' (0, 1, ... in the order of getFamilies). */
    enum Section : int
    {
        noSection = -3,   // nothing selected yet
        settingsSection = -2,
        queueSection = -1
    };

    /** Builds every member, sets up logging and the sign-in dialog, checks write access to the
        shared documents folder, starts the crash-report upload and lays out the first (empty)
        product list. `settings` belongs to the main window and outlives this component. */
    explicit MainComponent (Kest::JsonFile& settings);
    /** Stops all product work, closes the log file and takes the borrowed components out of the
        shared dialog before the members go. */
    ~MainComponent() override;

    //==============================================================================
    // The dialog service (MainComponentDialogs.cpp)

    /** Asks the user. The request is handled from the message loop, never inside the caller:
        with `autoAnswer` the callback gets the last button's index (-1 without buttons) and
        nothing is shown; otherwise the shared dialog shows the title, the text with its
        "{name}" placeholders filled from `values` and the buttons of `buttons` (labels split at
        "|"), replacing whatever request it showed, and the callback gets the 0-based index of
        the pressed button after the dialog has closed. An empty callback is never called.

        `onDropped` runs instead of the callback when the request ends unanswered: a newer
        request replaced it, or there was no main component to ask (the static forms). A
        request still queued when this component goes does nothing at all. */
    void showDialog (const juce::String& title, const juce::String& text, const juce::String& buttons,
                     std::function<void (int)> callback = {}, bool autoAnswer = false, const Values& values = {},
                     std::function<void()> onDropped = {});

    /** A request of the dialog service as its issuer holds it, to close it again. */
    struct DialogTicket;
    using DialogHandle = std::shared_ptr<DialogTicket>;

    /** showDialog, giving back the request's handle. */
    DialogHandle requestDialog (const juce::String& title, const juce::String& text, const juce::String& buttons,
                                std::function<void (int)> callback = {}, bool autoAnswer = false,
                                const Values& values = {}, std::function<void()> onDropped = {});

    /** Ends a request without an answer (its callbacks are not called): the shared dialog is
        dismissed while it shows this request, and a request still queued is never shown. A
        request that a newer one has replaced is left alone, and so is what replaced it. */
    void closeDialog (const DialogHandle& request);

    /** Takes a caller-owned component out of the shared dialog and hides it (a hidden progress
        bar stops its timer). Nothing happens when the dialog does not hold it. */
    void takeOutOfDialog (juce::Component& component);

    /** showDialog of the main component that holds `component` (itself or an ancestor); when
        there is none, nothing is shown and only `onDropped` runs. */
    static void showDialogFor (juce::Component* component, const juce::String& title, const juce::String& text,
                               const juce::String& buttons, std::function<void (int)> callback = {},
                               bool autoAnswer = false, const Values& values = {}, std::function<void()> onDropped = {});

    /** The same for a question that a settings switch can answer: while the main component's
        setting `settingsKey` (a JSON pointer such as "/confirmDestructive", true when missing)
        is false, the question is answered with its last button without being shown. */
    static void showConfirmationFor (juce::Component* component, const juce::String& title, const juce::String& text,
                                     const juce::String& buttons, std::function<void (int)> callback,
                                     const char* settingsKey, const Values& values = {},
                                     std::function<void()> onDropped = {});

    /** An "Error" notice with the text and one "OK" button. */
    static void showError (juce::Component* component, const juce::String& text);

    /** The main component that holds `component` (itself or its nearest such ancestor); null when
        none does. */
    static MainComponent* findFor (juce::Component* component);

    /** The text with every "{key}" of `values` replaced, in one pass from left to right: what was
        inserted is never looked at again, and a placeholder without a value stays as written. */
    static juce::String fillPlaceholders (const juce::String& text, const Values& values);

    /** Shows a dialog that has no owner of its own (the version histories) over the main
        component that holds `component`. The main component keeps it: after its button it is
        hidden, the callback runs and the dialog is released from the message loop; one still
        open when the main component goes is released with it. Without a main component the
        dialog is simply deleted. */
    static void showOwnedDialogFor (juce::Component* component, std::unique_ptr<Kest::ModalDialog> dialog,
                                    std::function<void (int)> callback = {});

    /** The dialogs shown through showOwnedDialogFor that are still kept. */
    int getNumOwnedDialogs() const { return (int) ownedDialogs.size(); }

    //==============================================================================
    /** True while the download queue has entries. */
    bool downloadsInProgress();

    /** The quit question while downloads run: " Continue " keeps them, " Exit " cancels the
        queue (keeping what was downloaded), ends the running work through its stop requests,
        drops the queued work and quits at once (ProductManager::quit), as the system's demand
        to end does. */
    void askUserToQuit();

    /** A request to quit (the window's close button, the system): quits at once while the queue
        is empty, otherwise asks first (askUserToQuit). */
    void handleQuitRequest();

    /** The system's demand to end (SIGTERM, SIGHUP): no question. The queue is cancelled as
        " Exit " does and the program quits at once; its shut-down stops the running work and
        saves the states, the settings and the window's place. */
    void quitWithoutAsking();

    /** True while anything of the product manager's work is queued or running: downloads,
        verifications, deletions, installers or a task of its pools. */
    bool workInProgress();

    /** The account menu's "Check for updates": reloads the catalogue (which refreshes every
        product's update state). As the reload stops all work, with work in progress it asks
        first: " Continue " keeps the work and reloads nothing, " Check " reloads. */
    void checkForProductUpdates();

    /** The account menu's "Log out": signs out ("logout"), which ends all work. With work in
        progress it asks first: " Continue " keeps the work and stays signed in, " Log out "
        signs out. */
    void logOutAfterAsking();

    /** The account menu as the avatar shows it, built anew for each click (MainComponentAccount.cpp). */
    juce::PopupMenu createAccountMenu();
    /** Opens the account menu at the avatar; the avatar looks pressed until the menu closes. */
    void showAccountMenu();

    /** Shows one section: family area `section` (0, 1, ...), the queue (-1) or the settings
        (-2); the loading screen stands in for a family area that does not exist yet. Leaving the
        settings is refused, with an error, while a family has no usable library folder. */
    void selectSection (int section);

    /** The section shown now (noSection before the first selection). */
    int getSelectedSection() const noexcept { return selectedSection; }

    /** Called after every selectSection with the section shown afterwards, also when the change
        was refused (the sidebar follows it besides). */
    std::function<void (int)> onSectionShown;

    //==============================================================================
    // Start-up, licence agreement and sign-in (MainComponentFlows.cpp)

    /** Whether construction starts the self-update check, and after it the licence agreement and
        the sign-in. True in the program; tests of other parts switch it off. */
    static inline bool startsSignInChain = true;

    /** How the flows end the program (Decline of the licence agreement, Exit after signing out,
        the self-update's installer once it runs): the framework's quit request unless replaced.
        Read on the download pool's thread too, so it is set before any work starts. */
    std::function<void()> requestQuit = AutoUpdater::quitApplication;

    /** The built-in licence agreement (markdown) and its version: the text's hash, which the
        settings keep at "/eula_version" once the user has accepted it. */
    static juce::String getEulaText();
    static int getEulaVersion();

    /** The look of the markdown dialogs (licence agreement, licensing texts, version history):
        white body text, blue first-level headings, Inter at 16 from `component`'s look and feel. */
    static Kest::MarkdownViewerComponent::Style getMarkdownDialogStyle (juce::Component& component);

    /** The reply of a sign-in that failed: the server's text, else the connection message. */
    static juce::String getSignInFailureText (const std::string& serverText);

    /** The "Setup" notice "Creating library folders" that the path check opens while the
        product manager creates missing content folders; "verifycontent:" closes it. */
    void showCreatingFoldersNotice();

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void resized() override;
    void actionListenerCallback (const juce::String& message) override;
    void handleAsyncUpdate() override;
    void productsChanged() override;
    void errorOccurred (const juce::String& message) override;
    /** A catalogue on screen stays and the user is told, with a way to try again; without one the
        loading screen shows the failure and its "Try again". */
    void catalogueFailed (const juce::String& reason) override;
    void taskStateChanged (ProductManager::Task task, ProductManager::State state, float value) override;

    //==============================================================================
    // Layout figures.
    static constexpr int sidebarWidth = 168;
    static constexpr int contentTop = 28;
    static constexpr int contentMargin = 14;
    static constexpr int initialSize = 1113;

    /** Where the sections go for a component of that size: right of the sidebar, 28 down, 14
        short of the right and bottom edges. */
    static juce::Rectangle<int> getContentArea (juce::Rectangle<int> localBounds);

    /** The components that take the content area, in the order they are laid out: the family
        areas, the queue area, the settings and the loading screen. */
    juce::Array<juce::Component*> getSectionComponents() const;

    //==============================================================================
    // Members, in the order they are built.

    /** Closes the run's log once every other member has gone: the product manager saves the
        products' last states as it goes, and a save that fails then belongs in the log file. */
    struct LogCloser
    {
        ~LogCloser();
    } logCloser;

    std::shared_ptr<Kest::CurlManager> curlManager = Kest::CurlManager::getInstance();
    Kest::FocusHighlighter focusHighlighter;
    AutoUpdater autoUpdater;
    Kest::JsonFile& settings;
    Kest::CrashReporter crashReporter;
    GUI_Background background;
    Kest::ModalLogin loginDialog { 1013 };
    Kest::ServerLogin serverLogin { dataFolder, "zubit", serverBase };
    Kest::ModalDialog dialog;
    double progress = 0;
    juce::ProgressBar progressBar { progress };
    bool eulaPending = false;
    Kest::MarkdownViewerComponent markdownViewer { {} };
    juce::ToggleButton eulaCheckBox;
    ProductManager productManager { serverLogin, settings };
    ProgressFormatter progressFormatter { productManager };
    Metadata metadata { productManager, serverLogin };
    Controller controller { *this, productManager };
    MainViewHost viewHost { *this, controller }; // what the views may ask, handed to each
    GUI_Avatar avatar;
    GUI_Sidebar sidebar { settings, productManager, progressFormatter,
                          [this] (int section) { selectSection (section); } };

    // The threads the views decode pictures on live with the window: a catalogue load, which
    // rebuilds every view, neither ends them nor waits for the picture being decoded.
    juce::SharedResourcePointer<GUI_IconLoader::PictureThreads> pictureThreads;

    // The sections; each takes the content area.
    juce::OwnedArray<GUI_ContentArea> contentAreas; // one per family, in the order of getFamilies
    std::unique_ptr<GUI_ContentArea> queueArea;
    GUI_SettingsFrame settingsFrame { settings, viewHost, productManager };
    GUI_LoadingScreen loadingScreen;

private:
    struct DialogRequest;

    /** The write-access check of the start-up: false, with an error whose only button quits, when
        the shared documents folder cannot be written. */
    bool checkWriteAccess();

    /** The section components for a rebuilt product list. */
    std::unique_ptr<GUI_ContentArea> createContentArea (const juce::String& family);
    std::unique_ptr<GUI_ContentArea> createQueueArea();

    /** After a rebuilt product list: asks what to do when a family's content drive is missing,
        or shows a notice while missing content folders are created. */
    void checkPaths();
    /** Sets each named family's content folder back to its default. */
    void resetFamilyFolders (const juce::StringArray& families);

    // The account menu's information dialogs (MainComponentAccount.cpp).
    /** The built-in licences of the libraries, in the shared dialog. */
    void showLicensingInformation();
    /** The program's own version history from the account server, in a dialog of its own once it
        arrived; an "Error" naming the server when there is none. Does nothing while it is on its way. */
    void showVersionHistory();
    void toggleLogWindow();
    /** Sends `message`, an action that ends all work, at once while no work is in progress;
        otherwise asks first (`buttons` " Continue | <go> ") and sends it on the second button. */
    void sendOnceWorkMayEnd (const char* message, const juce::String& title, const juce::String& text,
                             const juce::String& buttons);

    /** Tells the sidebar and onSectionShown which section shows. */
    void sectionShown();

    // The flows (MainComponentFlows.cpp).
    void checkForUpdates();
    void installUpdates (const juce::String& version);
    void loginUser();
    void loginWithCookies();
    void showEulaDialog();
    void showEulaError();
    void storeEulaVersion();
    void setMarkdownDialogGeometry();
    void showLogin();
    void submitLogin();
    void loadData();
    /** The account whose catalogue was asked for last: a new request for the same account
        reloads in place. */
    std::string catalogueAccount;
    void logout();

    /** The notices a task's start string opens and its end string closes. */
    enum class Notice
    {
        install,
        fixPermissions,
        firstRun,
        contentFolders,
        count
    };

    /** Shows a notice without buttons for that task, in place of the task's earlier one. */
    void openNotice (Notice notice, const juce::String& title, const juce::String& text);
    /** Closes the task's notice: the shared dialog only while it still shows that notice. */
    void closeNotice (Notice notice);
    void showPermissionError (const juce::String& argument);
    void startFirstRunNotice();
    void endFirstRunNotice();

    void runDialogRequest (const DialogRequest& request);
    void showOwnedDialog (std::unique_ptr<Kest::ModalDialog> dialog, std::function<void (int)> callback);
    void releaseOwnedDialog (Kest::ModalDialog* dialog);
    void takeBorrowedComponentsOutOfDialog();

    int selectedSection = noSection;
    DialogHandle openRequest;                                     // the request the shared dialog shows
    DialogHandle moveNotice;                                      // the content-move notice
    DialogHandle notices[(int) Notice::count];                    // the task notices, see openNotice
    std::vector<std::unique_ptr<Kest::ModalDialog>> ownedDialogs; // see showOwnedDialogFor
    VersionHistoryRequest historyRequest;                         // the program's version history on its way

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
