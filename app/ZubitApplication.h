#pragma once

#include "views/LookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Kest::Platform
{
class ProcessLock;
class QuitSignals;
} // namespace Kest::Platform

/** The program's application object: decides between the elevated file-copy mode and the
    desktop application, keeps the desktop application to one instance per data folder, opens
    the main window and writes the first lines of the run's log. */
class ZubitApplication : public juce::JUCEApplication
{
public:
    class MainWindow;

    ZubitApplication();
    ~ZubitApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;

    /** The framework's own single-instance test is not used: `instanceLock` does that job. */
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;

    /** The system's quit request (log-off) and the window's close button: quits at once while
        the download queue is empty, and otherwise asks the user first. */
    void systemRequestedQuit() override;

    /** SIGTERM and SIGHUP: the system demands the end, so nothing is asked. The queue is
        cancelled as the quit question's " Exit " does and the program quits at once, saving
        what its shut-down saves. */
    void quitOnSystemDemand();

    /** The lines logged once the main window is up: name, version and libcurl version; the date;
        the computer's name; the time since the system started. */
    static juce::StringArray getStartUpLines();

    /** The names of the single-instance lock (one per data folder) and of the named mutex that
        exists while any desktop instance of the user runs (installers look for it). */
    static constexpr const char* instanceLockName = "Kest_Zubit";
    static constexpr const char* mutexName = "Kest_Zubit_Mutex";

    /** The title of the message shown when the program cannot start (its data folder or its lock
        file cannot be used). */
    static constexpr const char* startFailureTitle = "Kest Zubit cannot start";

private:
    /** Ends a start that cannot go on: the message is logged and, where there is a display,
        shown until the user closes it; the process then ends with exit status 1. */
    void failToStart (const juce::String& message);

    GUI_LookAndFeel lookAndFeel;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<Kest::Platform::ProcessLock> instanceLock;
    bool lockHeld = false;
    // Held until the process ends.
    std::unique_ptr<Kest::Platform::ProcessLock> namedMutex;
    std::unique_ptr<Kest::Platform::QuitSignals> quitSignals;

    JUCE_DECLARE_NON_COPYABLE (ZubitApplication)
};
