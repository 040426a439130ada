// The main component: what it builds and tears down, its layout and its sections.
#include "app/MainComponent.h"

#include "modules/core/JsonFile.h"
#include "modules/core/Logging.h"
#include "modules/core/SystemUtilities.h"
#include "modules/core/Version.h"
#include "modules/platform/Folders.h"
#include "modules/widgets/LogWindowAccess.h"
#include "modules/widgets/style/Icons.h"
#include "views/Palette.h"

namespace
{
const juce::String applicationTitle = "Kest Zubit";
constexpr int crashUploadDelayMs = 2000;
constexpr int crashReportUserId = 999999;
constexpr int avatarSize = 49;
constexpr int avatarRight = 56; // from the right edge to the avatar's right edge
constexpr int avatarTop = 21;
} // namespace

MainComponent::MainComponent (Kest::JsonFile& settingsToUse) : settings (settingsToUse)
{
    // Both self-updates quit through requestQuit. The download pool's check reads it on its own
    // thread; the pools are emptied before this component goes.
    autoUpdater.requestQuit = [this]
    {
        // The hook reads requestQuit when it is called, so a replacement set after construction is
        // still used.
        if (requestQuit)
            requestQuit();
    };
    AutoUpdater::attachTo (productManager, [this]
    {
        if (requestQuit)
            requestQuit();
    });

    // Opaque because paint fills the whole bounds with the sidebar and content colours.
    setOpaque (true);
    addAndMakeVisible (background);
    // The highlighter starts fully transparent.
    focusHighlighter.setAlpha (0.0f);

    addActionListener (this);
    productManager.addActionListener (this);

    auto* logger = Kest::Logging::getInstance();
    logger->creator = applicationTitle + " " + Kest::programVersion;
    if (auto* window = Kest::getLogWindow (*this))
        window->setName (applicationTitle + " logging window");
    // The program opens the run's log before it reads its data files; a main component of its
    // own opens it here.
    if (const auto logFolder = dataFolder.getChildFile ("log"); ! logger->isLoggingTo (logFolder))
        logger->setLogFolder (logFolder);

    setSize (initialSize, initialSize);
    addAndMakeVisible (sidebar);
    settingsFrame.setName ("settings");
    settingsFrame.setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    addChildComponent (settingsFrame);

    loginDialog.headerColour = juce::Colour (0xffb5b7c4);
    loginDialog.setBackgroundEffect (loginDialog.backgroundColour.withMultipliedBrightness (0.5f), 0);
    loginDialog.setName ("Sign in to Kest");
    loginDialog.submitButton.icon = Kest::InlineIcons::loginSignUp;
    loginDialog.submitButton.setButtonText ("Sign in");
    loginDialog.busyText = "Logging you in.\n\nPlease wait.";
    loginDialog.onSubmit = [this] { submitLogin(); };

    addAndMakeVisible (avatar);
    avatar.setSize (avatarSize, avatarSize);
    avatar.onClick = [this] { showAccountMenu(); };

    // Without write access the only way on is the error's Exit: no update check, no sign-in.
    if (checkWriteAccess() && startsSignInChain)
        checkForUpdates();

    crashReporter.init ("zubit", applicationTitle, Kest::programVersion, dataFolder.getChildFile ("crashes"),
                        crashReportUserId, serverBase + "/crash/");
    // The last upload time comes from the settings (0 when missing). The SafePointer drops a
    // result that arrives after this component has gone. A failed upload leaves the stored time
    // unchanged.
    crashReporter.startUpload (crashUploadDelayMs, juce::Time (settings.getInt64 ("/lastCrashUpload", 0)),
                               [safeThis = juce::Component::SafePointer<MainComponent> (this)] (bool ok, juce::Time time)
    {
        if (safeThis == nullptr || ! ok)
            return;
        Kest::setValueAtPointer (safeThis->settings.root, "/lastCrashUpload", time.toMilliseconds());
        safeThis->settings.save();
    });

    productManager.addListener (this);
    loadingScreen.setName ("loading");
    // "Try again" is sent to this component's own action listener, which reloads the catalogue.
    loadingScreen.onRetry = [this] { sendActionMessage ("load_data"); };
    addChildComponent (loadingScreen);

    // Lays out the first section set and the loading screen's state. The avatar is raised again
    // because the sections were added after it.
    productsChanged();
    avatar.toFront (false);
}

MainComponent::~MainComponent()
{
    // Listening stops and all work ends before the dialog is cleared, so no product callback
    // arrives while members are being torn down.
    productManager.removeListener (this);
    productManager.stopAll();

    // The shared dialog outlives the components it borrows; nothing of a request is left in it.
    takeBorrowedComponentsOutOfDialog();
    // The dialog is emptied and dismissed before the request handles go, so nothing shown refers
    // to a released request.
    dialog.setContent ({}, {}, {}, {});
    dialog.dismiss();
    openRequest.reset();
    moveNotice.reset();
    for (auto& notice : notices)
        notice.reset();
    ownedDialogs.clear();

    productManager.removeActionListener (this);
    removeActionListener (this);
}

MainComponent::LogCloser::~LogCloser()
{
    // logCloser is the first member and so the last destroyed, which keeps the log open for every
    // other member's teardown.
    Kest::Logging::deleteInstance();
}

void MainComponent::takeBorrowedComponentsOutOfDialog()
{
    // onLayout is cleared first, since it may lay out the components being taken out.
    dialog.onLayout = nullptr;
    takeOutOfDialog (progressBar);
    takeOutOfDialog (markdownViewer);
    takeOutOfDialog (eulaCheckBox);
}

//==============================================================================
bool MainComponent::checkWriteAccess()
{
    if (isSharedFolderWritable())
        return true;

    const auto folder = Kest::Platform::sharedDocumentsFolder().getChildFile ("Kest");
    Kest::Logging::logMessage ("No write access to public documents folder: " + folder.getFullPathName(),
                               Kest::LogLevel::error);
    // autoAnswer is false, so the error is shown, and Exit is its only way on.
    showDialog ("Error",
                "Kest Zubit does not have write access to *{file}*.\n\nPlease fix file permissions and restart Kest Zubit.",
                " Exit ", [] (int) { juce::JUCEApplicationBase::quit(); }, false,
                { { "file", folder.getFullPathName() } });
    return false;
}

bool MainComponent::downloadsInProgress()
{
    return productManager.getQueueSize() > 0;
}

//==============================================================================
juce::Rectangle<int> MainComponent::getContentArea (juce::Rectangle<int> bounds)
{
    // Width and height are clamped to at least the margin before it is subtracted, so they never
    // go negative. At 1113 x 1113 the area is x 168, y 28, 931 x 1071; at a width of 100 the
    // sidebar takes all of it and the width is 0.
    const int side = juce::jmin (sidebarWidth, bounds.getWidth());
    return { bounds.getX() + side, bounds.getY() + contentTop,
             juce::jmax (bounds.getWidth() - side, contentMargin) - contentMargin,
             juce::jmax (bounds.getHeight() - contentTop, contentMargin) - contentMargin };
}

juce::Array<juce::Component*> MainComponent::getSectionComponents() const
{
    juce::Array<juce::Component*> sections;
    for (auto* area : contentAreas)
        sections.add (area);
    sections.add (queueArea.get());
    sections.add (const_cast<GUI_SettingsFrame*> (&settingsFrame));
    sections.add (const_cast<GUI_LoadingScreen*> (&loadingScreen));
    // queueArea is null until the first productsChanged.
    sections.removeAllInstancesOf (nullptr);
    return sections;
}

void MainComponent::resized()
{
    const auto bounds = getLocalBounds();
    avatar.setTopRightPosition (bounds.getWidth() - avatarRight, avatarTop);
    focusHighlighter.setBounds (bounds);
    sidebar.setBounds (bounds.withWidth (juce::jmin (sidebarWidth, bounds.getWidth())));

    const auto content = getContentArea (bounds);
    // The account button floats over the areas' top rows at the right.
    const int coveredRows = juce::jmax (0, avatar.getBottom() - content.getY());
    for (auto* area : contentAreas)
        area->setCoveredRows (coveredRows);
    for (auto* section : getSectionComponents())
        section->setBounds (content);
}

void MainComponent::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const float side = juce::jmin ((float) sidebarWidth, bounds.getWidth());

    g.setColour (Palette::backgroundDark);
    // The sidebar's fill reaches one pixel past the left, top and bottom edges; jmax keeps both
    // fills from getting negative sizes.
    g.fillRect (juce::Rectangle<float> (bounds.getX() - 1.0f, bounds.getY() - 1.0f, juce::jmax (0.0f, side + 2.0f),
                                        juce::jmax (0.0f, bounds.getHeight() + 2.0f)));
    g.setColour (Palette::background);
    g.fillRect (juce::Rectangle<float> (bounds.getX() + side, bounds.getY(), juce::jmax (0.0f, bounds.getWidth() - side),
                                        bounds.getHeight()));
}

//==============================================================================
std::unique_ptr<GUI_ContentArea> MainComponent::createContentArea (const juce::String& family)
{
    auto area = std::make_unique<GUI_ContentArea> (productManager, progressFormatter, viewHost, metadata, family);
    area->setName ("content: " + family);
    return area;
}

std::unique_ptr<GUI_ContentArea> MainComponent::createQueueArea()
{
    // The queue area has no family; setQueueMode, the inQueue filter and the queue-position sort
    // make it list the download queue.
    auto area = std::make_unique<GUI_ContentArea> (productManager, progressFormatter, viewHost, metadata, juce::String());
    area->setName ("queue");
    area->setQueueMode (true);
    area->filter = GUI_ContentArea::inQueue;
    area->refresh();
    area->sort = GUI_ContentArea::queuePosition;
    area->refresh();
    return area;
}

void MainComponent::productsChanged()
{
    // Every area is rebuilt from scratch. addChildComponent leaves the new areas hidden until the
    // next selectSection.
    contentAreas.clear();

    queueArea.reset();
    queueArea = createQueueArea();
    addChildComponent (*queueArea);

    for (const auto& family : productManager.getFamilies())
        addChildComponent (contentAreas.add (createContentArea (family).release()));

    resized();
    avatar.toFront (false);
    // Runs after the layout, when the new areas exist.
    checkPaths();

    loadingScreen.noProducts = productManager.noFamilies;
    // The spinner hides when the account has no families or a failure is shown.
    loadingScreen.spinner.setVisible (! productManager.noFamilies && ! loadingScreen.showsFailure());
    loadingScreen.repaint();
}

void MainComponent::selectSection (int section)
{
    // Leaving the settings is refused at the first family whose folder is unusable.
    // selectedSection stays as it was, and sectionShown tells the sidebar to return to the
    // settings.
    if (section != settingsSection && settingsFrame.isVisible())
    {
        for (const auto& family : productManager.getFamilies())
        {
            if (! productManager.isFamilyFolderAvailable (family))
            {
                errorOccurred ("Please set a valid library folder for " + family);
                sectionShown();
                return;
            }
        }
    }

    for (int k = 0; k < contentAreas.size(); ++k)
        contentAreas.getUnchecked (k)->setVisible (k == section);
    settingsFrame.setVisible (section == settingsSection);
    if (queueArea != nullptr)
        queueArea->setVisible (section == queueSection);
    // The loading screen stands in when a family number has no area yet. The queue (-1) and the
    // settings (-2) hide it.
    loadingScreen.setVisible (section >= 0 && (section >= contentAreas.size() || contentAreas[section] == nullptr));

    selectedSection = section;
    sectionShown();
}

void MainComponent::sectionShown()
{
    sidebar.sectionShown (selectedSection);
    if (onSectionShown)
        onSectionShown (selectedSection);
}

//==============================================================================
void MainComponent::errorOccurred (const juce::String& message)
{
    showDialog ("Error", message, "OK");
}

void MainComponent::taskStateChanged (ProductManager::Task task, ProductManager::State state, float value)
{
    if (task != ProductManager::Task::MoveContentFolder)
        return;

    switch (state)
    {
        case ProductManager::State::Started:
            progress = 0.0;
            // The bar is 400 x 25. It shows `progress`, which it reads by reference, so the
            // Progress case only needs to store the value.
            progressBar.setSize (400, 25);
            // Out before the request, so that a second move puts the same bar in once.
            takeOutOfDialog (progressBar);
            moveNotice = requestDialog ("Move Content", "Moving content folder, please wait a moment.\n\n\n", "");
            dialog.addComponent (&progressBar, true);
            break;
        case ProductManager::State::Progress:
            progress = value;
            break;
        case ProductManager::State::Finished:
            // Only the notice is closed: a question asked meanwhile stays, and a notice still
            // queued (a quick move) is never shown.
            closeDialog (moveNotice);
            moveNotice.reset();
            takeOutOfDialog (progressBar);
            break;
    }
}
