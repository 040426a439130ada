#include "app/ZubitApplication.h"

#include "app/MainComponent.h"
#include "app/MainWindow.h"
#include "modules/Network/CurlManager.h"
#include "modules/core/ElevatedFileOperations.h"
#include "modules/core/Globals.h"
#include "modules/core/Logging.h"
#include "modules/platform/ProcessLock.h"
#include "modules/platform/QuitSignals.h"
#include "modules/platform/WindowEvents.h"
#include "modules/core/SystemUtilities.h"
#include "modules/core/Version.h"
#include "modules/platform/Folders.h"

#include <cstdlib>
#include <cstring>


ZubitApplication::ZubitApplication() = default;
ZubitApplication::~ZubitApplication() = default;

const juce::String ZubitApplication::getApplicationName()
{
    return "Kest Zubit";
}

const juce::String ZubitApplication::getApplicationVersion()
{
    return Kest::programVersion;
}

void ZubitApplication::initialise (const juce::String& commandLine)
{
    dataFolder = Kest::Platform::dataFolder(); // created when missing

    // An elevated copy of the program only carries out the file operations it was given (and has
    // quit already): no lock, no window, no log lines.
    if (ElevatedFileOperations::processCommandLine (commandLine))
        return;

    // WebP pictures need no registration: every picture is decoded through the toolkit's image
    // loader, which knows WebP besides the framework's own formats.

    // The system's demands to end are heard from here on, also while a start-up error shows.
    quitSignals = Kest::Platform::QuitSignals::install ([]
    {
        if (auto* app = dynamic_cast<ZubitApplication*> (juce::JUCEApplicationBase::getInstance()))
            app->quitOnSystemDemand();
    });

    using Kest::Platform::ProcessLock;
    const auto lockFile = Kest::Platform::instanceLockFile (instanceLockName);
    auto lock = ProcessLock::acquire (lockFile, ProcessLock::Mode::exclusive);
    if (lock.outcome == ProcessLock::Outcome::heldElsewhere)
    {
        // Another instance uses this data folder: end silently.
        quit();
        return;
    }
    if (lock.outcome != ProcessLock::Outcome::acquired)
    {
        // A lock that cannot be taken at all is no proof that no other instance runs, so the
        // program does not run either; but the user learns why.
        failToStart ("Kest Zubit cannot use its data folder " + lockFile.getParentDirectory().getFullPathName()
                     + " (" + lockFile.getFileName() + ": " + juce::String::fromUTF8 (std::strerror (lock.error))
                     + "). Please check that this folder exists and that you may read and write in it.");
        return;
    }
    instanceLock = std::move (lock.lock);
    lockHeld = true;

    // The run's log file is opened before any data file is read, so that what their readers
    // report (a file kept aside as unusable, a migration's copies) is in it too.
    if (auto* logger = Kest::Logging::getInstance())
        logger->setLogFolder (dataFolder.getChildFile ("log"));

    // Whether the mutex could be had changes nothing.
    namedMutex = ProcessLock::acquire (Kest::Platform::namedMutexFile (mutexName), ProcessLock::Mode::shared).lock;

    Kest::Platform::handleEveryQueuedWindowEvent();
    mainWindow = std::make_unique<MainWindow> (getApplicationName() + " " + getApplicationVersion(), lookAndFeel);

    for (const auto& line : getStartUpLines())
        Kest::Logging::logMessage (line, Kest::LogLevel::info);
}

void ZubitApplication::shutdown()
{
    mainWindow = nullptr;
    quitSignals = nullptr;
    if (lockHeld)
    {
        instanceLock = nullptr;
        lockHeld = false;
    }
}

void ZubitApplication::failToStart (const juce::String& message)
{
    Kest::Logging::logMessage (message, Kest::LogLevel::error);
    setApplicationReturnValue (1);

    // A desktop start shows no terminal: where there is a display, the message is shown there.
    // Without DISPLAY there is none: the framework would try ":0", a screen that may be nobody's
    // who sees it (another session's), where the message would wait for ever.
    const auto* displayName = std::getenv ("DISPLAY");
    if (displayName == nullptr || *displayName == 0
        || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        quit();
        return;
    }
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::WarningIcon)
                                      .withTitle (startFailureTitle)
                                      .withMessage (message)
                                      .withButton ("OK"),
                                  [] (int) { juce::JUCEApplicationBase::quit(); });
}

void ZubitApplication::quitOnSystemDemand()
{
    if (auto* main = mainWindow != nullptr ? mainWindow->getMainComponent() : nullptr)
        main->quitWithoutAsking();
    else
        quit();
}

void ZubitApplication::systemRequestedQuit()
{
    if (auto* main = mainWindow != nullptr ? mainWindow->getMainComponent() : nullptr)
        main->handleQuitRequest();
    else
        quit();
}

juce::StringArray ZubitApplication::getStartUpLines()
{
    const auto uptime = juce::RelativeTime::milliseconds ((juce::int64) getSystemUptimeMs());
    return { "Kest Zubit " + juce::String (Kest::programVersion) + " (" + getCurlVersionString() + ")",
             juce::Time::getCurrentTime().toString (true, false, true, false),
             "Computer Name: " + juce::SystemStats::getComputerName(),
             "Uptime: " + uptime.getDescription ("0") };
}
