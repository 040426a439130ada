// The quit sequence of the running application, each run in a process of its own (quitting ends
// the message loop): the window's close button with an empty queue, and with downloads queued
// the "Quit" question, "Continue" and "Exit" (which ends the work at once, as the system's demand
// does); and the system's demand to end (SIGTERM, SIGHUP).
#include "tests/app/ShellTestSupport.h"

#include "tests/products/CatalogueTestSupport.h"

#include "tests/support/ChildTest.h"
#include "tests/support/ScratchFolder.h"
#include "app/ZubitApplication.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <unistd.h>

using namespace Kest::Test;

namespace
{
/** The application as the system starts it, in the child process. */
class RunningApplication
{
public:
    RunningApplication()
    {
        // The start-up chain (update check, licence, sign-in) has tests of its own.
        MainComponent::startsSignInChain = false;
        application.initialise ({});
    }
    ~RunningApplication() { application.shutdown(); }

    ZubitApplication::MainWindow& window()
    {
        for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
            if (auto* found = dynamic_cast<ZubitApplication::MainWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
                return *found;
        throw std::runtime_error ("no main window");
    }

    MainComponent& main() { return *window().getMainComponent(); }

    static bool quitting() { return juce::MessageManager::getInstance()->hasStopMessageBeenSent(); }

    ZubitApplication application;
};

/** Holds both pools with a running job (until the returned gate opens or the pool stops it) and
    queues a download of product 7 behind them. */
std::shared_ptr<juce::WaitableEvent> queueADownloadBehindRunningWork (ProductManager& manager, const juce::File& library)
{
    auto gate = std::make_shared<juce::WaitableEvent> (true); // stays open for both pools
    manager.downloadPool.addJob (new GateJob (gate), true);
    manager.taskPool.addJob (new GateJob (gate), true);
    product::Instance record;
    record.id = 7;
    record.family = "Morva";
    record.name = "Pads";
    manager.addProduct (record).installState = product::InstallState::NotInstalled;
    manager.pathVariables["$morva$"] = library;
    manager.download (7, false);
    return gate;
}

/** A pool job that runs a function. */
class CallJob : public juce::ThreadPoolJob
{
public:
    explicit CallJob (std::function<void()> f) : juce::ThreadPoolJob ("CallJob"), call (std::move (f)) {}
    JobStatus runJob() override
    {
        call();
        return jobHasFinished;
    }

private:
    std::function<void()> call;
};

void pressDialogButton (MainComponent& main, int index)
{
    ASSERT_TRUE (pumpUntil ([&] { return main.dialog.isShowing(); }, 10000));
    ASSERT_EQ (main.dialog.title, "Quit");
    Mouse::click (main.dialog.dialogButtons[index], Mouse::centre (main.dialog.dialogButtons[index]));
}
} // namespace

TEST (QuitSequenceChild, DISABLED_EmptyQueueQuitsWithoutAQuestion)
{
    RunningApplication running;
    auto& main = running.main();
    pumpMessages (200);
    ASSERT_FALSE (main.downloadsInProgress());

    running.window().closeButtonPressed();
    ASSERT_TRUE (pumpUntil ([] { return RunningApplication::quitting(); }, 10000));
    EXPECT_FALSE (main.dialog.isShowing()) << "nothing is asked";
}

TEST (QuitSequence, EmptyQueueQuitsWithoutAQuestion)
{
    const auto result = runTestInChild ("QuitSequenceChild.DISABLED_EmptyQueueQuitsWithoutAQuestion");
    EXPECT_TRUE (result.passed()) << result.output;
}

TEST (QuitSequenceChild, DISABLED_QueuedDownloadsAskAndExitEndsTheWorkAtOnce)
{
    RunningApplication running;
    auto& main = running.main();
    auto& manager = main.productManager;
    ScratchFolder library { "kest-quit-library" };

    // A task runs (and ends only when told to stop), tasks wait behind it (the first run's deep
    // scans, the quick verifications of a loading catalogue), and a download waits behind its
    // pool's running job.
    const auto gate = queueADownloadBehindRunningWork (manager, library.file());
    std::atomic<int> queuedTasksRun { 0 };
    for (int i = 0; i < 3; ++i)
        manager.taskPool.addJob (new CallJob ([&queuedTasksRun] { ++queuedTasksRun; }), true);
    ASSERT_TRUE (main.downloadsInProgress());

    running.window().closeButtonPressed();
    pressDialogButton (main, 0); // Continue
    ASSERT_TRUE (runPostedMessages());
    EXPECT_TRUE (main.downloadsInProgress()) << "the downloads go on";
    EXPECT_FALSE (RunningApplication::quitting());

    running.window().closeButtonPressed();
    pressDialogButton (main, 1); // Exit
    EXPECT_FALSE (main.downloadsInProgress()) << "the queue is emptied";

    // The running task is never let go: only its stop request ends it.
    ASSERT_TRUE (pumpUntil ([] { return RunningApplication::quitting(); }, 20000))
        << "queue " << manager.getQueueSize() << ", asking: " << (main.dialog.isShowing() ? main.dialog.title : juce::String ("-"))
        << ", tasks: " << manager.taskPool.getNamesOfAllJobs (false).joinIntoString (",");
    EXPECT_FALSE (main.dialog.isShowing()) << "with the queue empty nothing is asked again";
    EXPECT_EQ (queuedTasksRun.load(), 0) << "the queued tasks were dropped, not run";
    EXPECT_TRUE (pumpUntil ([&] { return manager.taskPool.getNumJobs() + manager.downloadPool.getNumJobs() == 0; }, 20000))
        << "the running tasks did not stop: " << manager.taskPool.getNamesOfAllJobs (false).joinIntoString (",");
}

TEST (QuitSequence, QueuedDownloadsAskAndExitEndsTheWorkAtOnce)
{
    const auto result = runTestInChild ("QuitSequenceChild.DISABLED_QueuedDownloadsAskAndExitEndsTheWorkAtOnce");
    EXPECT_TRUE (result.passed()) << result.output;
}

// SIGTERM and SIGHUP are the system's demand to end (a log-off, a shut-down, `kill`): with
// downloads queued the program asks nothing, cancels the queue, stops the running work and
// saves what every quit saves. The signal (named by KEST_TEST_SIGNAL) is sent for real.
TEST (QuitSequenceChild, DISABLED_SystemDemandEndsWithoutAQuestion)
{
    const auto signal = juce::SystemStats::getEnvironmentVariable ("KEST_TEST_SIGNAL", "0").getIntValue();
    ASSERT_GT (signal, 0);
    const auto settingsFile = dataFolder.getChildFile ("settings.json");
    const auto statesFile = dataFolder.getChildFile ("lastKnownState.json");
    settingsFile.deleteFile();
    statesFile.deleteFile();
    ScratchFolder library { "kest-quit-library" };

    {
        RunningApplication running;
        auto& main = running.main();
        auto& manager = main.productManager;
        running.window().getSettings().setString ("/ui/view", juce::String ("list"));

        // Work that runs (and only ends when told to stop) and a download queued behind it.
        const auto gate = queueADownloadBehindRunningWork (manager, library.file());
        ASSERT_TRUE (main.downloadsInProgress());

        ASSERT_EQ (::kill (::getpid(), signal), 0);
        ASSERT_TRUE (pumpUntil ([] { return RunningApplication::quitting(); }, 10000))
            << "asking: " << (main.dialog.isShowing() ? main.dialog.title : juce::String ("-"));
        EXPECT_FALSE (main.dialog.isShowing()) << "nothing is asked";
        EXPECT_FALSE (main.downloadsInProgress()) << "the queue is cancelled";
    } // the application's shut-down, as after the message loop

    const auto settings = juce::JSON::parse (settingsFile);
    EXPECT_EQ (settings.getProperty ("ui", {}).getProperty ("view", {}).toString(), "list") << "the settings are saved";
    EXPECT_GE (juce::StringArray::fromTokens (settings.getProperty ("windowPos", {}).toString(), false).size(), 4)
        << "the window's place is saved";
    const auto states = juce::JSON::parse (statesFile);
    ASSERT_TRUE (states.isArray()) << "the states are saved";
    EXPECT_EQ ((int) states[0].getProperty ("id", 0), 7);
}

// Saves that fail at the end of the run are in the run's log file, the products' last states
// among them: the log closes after everything that saves at the end has saved. Something that
// is no file stands where the settings and the states go, so that as root too both saves fail.
TEST (QuitSequenceChild, DISABLED_SavesThatFailAtTheEndAreInTheRunsLogFile)
{
    const auto settingsFile = dataFolder.getChildFile ("settings.json");
    const auto statesFile = dataFolder.getChildFile ("lastKnownState.json");
    const auto logFolder = dataFolder.getChildFile ("log");
    for (const auto& file : { settingsFile, statesFile })
        removeFolder (file);
    removeFolder (logFolder);

    {
        RunningApplication running;
        product::Instance record;
        record.id = 7;
        record.family = "Morva";
        record.name = "Pads";
        running.main().productManager.addProduct (record);
        pumpMessages (100);

        ASSERT_TRUE (settingsFile.deleteFile());
        ASSERT_TRUE (settingsFile.createDirectory());
        ASSERT_TRUE (statesFile.createDirectory());
        running.window().closeButtonPressed();
        ASSERT_TRUE (pumpUntil ([] { return RunningApplication::quitting(); }, 10000));
    } // the application's shut-down, as after the message loop

    const auto logs = logFolder.findChildFiles (juce::File::findFiles, false, "*.txt");
    ASSERT_EQ (logs.size(), 1);
    const auto text = logs[0].loadFileAsString();
    const auto cause = juce::String (std::strerror (EISDIR));
    for (const auto& file : { settingsFile, statesFile })
        EXPECT_TRUE (text.contains (": ERR  - Could not save " + file.getFullPathName() + ": " + cause + "\r\n")) << text;
    for (const auto& file : { settingsFile, statesFile })
        removeFolder (file);
}

TEST (QuitSequence, SavesThatFailAtTheEndAreInTheRunsLogFile)
{
    const auto result = runTestInChild ("QuitSequenceChild.DISABLED_SavesThatFailAtTheEndAreInTheRunsLogFile");
    EXPECT_TRUE (result.passed()) << result.output;
}

// SIGTERM while a catalogue of thousands of families is read, on the first start that stores
// every family's folder: the program ends within a second of the signal, wherever in the read
// it comes (the signal is raised for real when the family numbered KEST_TEST_SIGNAL_AT_FAMILY is
// added). A read cut short counts as no catalogue: the states file the last whole one left stays
// as it was, byte for byte.
TEST (QuitSequenceChild, DISABLED_SystemDemandDuringABigCatalogueReadEndsWithinASecond)
{
    const auto signalAt = juce::SystemStats::getEnvironmentVariable ("KEST_TEST_SIGNAL_AT_FAMILY", "0").getIntValue();
    ASSERT_GT (signalAt, 0);
    constexpr int familyCount = 2000;
    const auto statesFile = dataFolder.getChildFile ("lastKnownState.json");
    const juce::String savedStates ("[{\"id\": 7, \"status\": 3, \"completion\": 1.0}]");
    ASSERT_TRUE (statesFile.replaceWithText (savedStates));
    const auto catalogue = catalogueOfFamilies ("Myriad", familyCount).dump();

    /** Raises SIGTERM on the calling (message) thread when the chosen family is added. */
    struct SignalAtFamily : ProductManager::Listener
    {
        explicit SignalAtFamily (int n) : at (n) {}
        void familyAdded (const juce::String&) override
        {
            if (++added == at)
            {
                sentAt = std::chrono::steady_clock::now();
                ::raise (SIGTERM);
            }
        }
        const int at;
        int added = 0;
        std::chrono::steady_clock::time_point sentAt;
    };

    {
        RunningApplication running;
        auto& manager = running.main().productManager;
        pumpMessages (100);

        SignalAtFamily signaller (signalAt);
        manager.addListener (&signaller);
        ProductManagerTestAccess::parseCatalogue (manager, catalogue);
        const bool quit = pumpUntil ([] { return RunningApplication::quitting(); }, 60000);
        const auto took = std::chrono::steady_clock::now() - signaller.sentAt;
        manager.removeListener (&signaller);
        ASSERT_EQ (signaller.added, signalAt) << "the read goes on after the signal";
        ASSERT_TRUE (quit);
        EXPECT_LT (std::chrono::duration_cast<std::chrono::milliseconds> (took).count(), 1000)
            << "the signal came at family " << signalAt;
        EXPECT_GE (manager.getFamilies().size(), (size_t) signalAt);
        EXPECT_LT (manager.getFamilies().size(), (size_t) familyCount) << "the read was cut short";
    } // the application's shut-down, as after the message loop

    EXPECT_EQ (statesFile.loadFileAsString(), savedStates) << "the states of the last whole catalogue are kept";
}

namespace
{
class QuitOnSignal : public ::testing::TestWithParam<int>
{
};

class QuitDuringABigCatalogue : public ::testing::TestWithParam<int>
{
};
} // namespace

TEST_P (QuitDuringABigCatalogue, EndsWithinASecondOfSIGTERM)
{
    ScopedEnvironment signalAt ("KEST_TEST_SIGNAL_AT_FAMILY", juce::String (GetParam()));
    const auto result = runTestInChild ("QuitSequenceChild.DISABLED_SystemDemandDuringABigCatalogueReadEndsWithinASecond");
    EXPECT_TRUE (result.passed()) << result.output;
}

// At the first family, among the first hundred, and late in the read.
INSTANTIATE_TEST_SUITE_P (SignalPoints, QuitDuringABigCatalogue, ::testing::Values (1, 100, 400),
                          [] (const auto& info) { return "AtFamily" + std::to_string (info.param); });

TEST_P (QuitOnSignal, EndsWithDownloadsQueuedWithoutAQuestion)
{
    ScopedEnvironment signal ("KEST_TEST_SIGNAL", juce::String (GetParam()));
    const auto result = runTestInChild ("QuitSequenceChild.DISABLED_SystemDemandEndsWithoutAQuestion");
    EXPECT_TRUE (result.passed()) << result.output;
}

INSTANTIATE_TEST_SUITE_P (Signals, QuitOnSignal, ::testing::Values (SIGTERM, SIGHUP),
                          [] (const auto& info) { return std::string (info.param == SIGTERM ? "SIGTERM" : "SIGHUP"); });
