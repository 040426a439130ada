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

    using Kest::Platform::ProcessLock;
    auto lock = ProcessLock::acquire (Kest::Platform::instanceLockFile (instanceLockName), ProcessLock::Mode::exclusive);
    if (lock.outcome != ProcessLock::Outcome::acquired)
    {
        // Another instance uses this data folder: end silently. A lock that cannot be taken at
        // all is no proof that no other instance runs, so the program does not run either.
        if (lock.outcome == ProcessLock::Outcome::failed)
            Kest::Logging::logMessage ("Cannot take the single-instance lock in " + dataFolder.getFullPathName() + ": "
                                           + juce::String::fromUTF8 (std::strerror (lock.error)),
                                       Kest::LogLevel::error);
        quit();
        return;
    }
    instanceLock = std::move (lock.lock);
    lockHeld = true;

    // Whether the mutex could be had changes nothing.
    namedMutex = ProcessLock::acquire (Kest::Platform::namedMutexFile (mutexName), ProcessLock::Mode::shared).lock;

    quitSignals = Kest::Platform::QuitSignals::install ([]
    {
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
    });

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
