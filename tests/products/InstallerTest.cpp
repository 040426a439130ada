// Installers of downloaded products, run for real as small shell scripts that record their
// arguments, and the question to the plug-ins (played by kest_test_peer) whether one of them runs.
#include "tests/products/MorvaLibraryFixture.h"

#include "modules/platform/NamedEvents.h"
#include "products/Installers.h"
#include "products/PluginFiles.h"
#include "tests/support/DemoCatalogue.h"
#include "tests/support/PostedMessages.h"
#include "tests/support/RunningPlugin.h"
#include "tests/support/RuntimeFolder.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/StandinServer.h"
#include "tests/support/ThreadWaits.h"

#include <csignal>
#include <optional>
#include <sys/types.h>

namespace
{
using Kest::Test::LogWatch;
using Kest::Test::RunningPlugin;

// Id of the one record the fixture adds and hands to startInstaller.
constexpr int productId = 4711;

// Returns done() once more after the last round, so a wait that ran out reports false.
bool pumpUntil (const std::function<bool()>& done, int maxMs = 30000)
{
    for (int waited = 0; waited < maxMs && ! done(); waited += 10)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return done();
}

// A queue size of 1 is how the tests see that a deep verification was queued.
struct ErrorsAndQueue : ProductManager::Listener
{
    void errorOccurred (const juce::String& message) override { errors.add (message); }
    void queueSizeChanged (int count) override { queueSizes.add (count); }
    juce::StringArray errors;
    juce::Array<int> queueSizes;
};

class Installers : public Kest::Test::MorvaLibraryFixture
{
protected:
    Installers()
    {
        // The folder name holds a blank, so the installer's /DIR value must arrive as one
        // argument.
        manager->vst2Folder = vst2;
        manager->addListener (&listener);

        auto& record = add (productId, "MORVA");
        record.name = "Name2";
        record.version = "5.3.0";
        record.category = "main";

        // A preset in the old form; migrated() looks for its converted copy under FX
        // Presets/chorus.
        write (library.getChildFile ("FX Presets/CH Demo.mfx"), "chorus");
    }

    ~Installers() override
    {
        // Installer jobs are ended while the listener they report to is still registered.
        manager->installerPool.removeAllJobs (true, 10000);
        manager->removeListener (&listener);
    }

    /** An installer that records its arguments beside itself and ends with `exitCode`. */
    void writeInstaller (int exitCode) const
    {
        // Writes each argument followed by | into <installer>.ran, so the split into arguments can
        // be compared exactly.
        write (installer, "#!/bin/sh\nprintf '%s|' \"$@\" > \"$0.ran\"\nexit " + juce::String (exitCode) + "\n");
    }

    /** Hands the installer over as the download job does and waits for the job's end and what
        it posted. */
    void install()
    {
        recorder.actions.clear();
        manager->startInstaller (installer.getFullPathName(), productId);
        // The installer job may post messages and queue work on the task pool, so each pool is
        // waited for in turn, running posted messages after each.
        ASSERT_TRUE (pumpUntil ([&] { return manager->installerPool.getNumJobs() == 0; }));
        ASSERT_TRUE (Kest::Test::runPostedMessages());
        ASSERT_TRUE (pumpUntil ([&] { return manager->taskPool.getNumJobs() == 0; }));
        ASSERT_TRUE (Kest::Test::runPostedMessages());
    }

    juce::String familySetting (const char* key) const
    {
        return Kest::JsonFile (ProductManager::getFamilySettingsFile ("MORVA")).get (key, juce::String ("<none>"));
    }

    juce::File ran() const { return installer.getSiblingFile (installer.getFileName() + ".ran"); }
    bool migrated() const { return library.getChildFile ("FX Presets/chorus/Demo.mvfxp").existsAsFile(); }

    Kest::Test::RuntimeFolder events;
    juce::File vst2 = scratch / "VST Plugins";
    juce::File installer = scratch / "Downloads/Name Setup.exe";
    ErrorsAndQueue listener;
};

TEST (InstallerLabel, NameLosesItsTrailingDigitsExceptEight)
{
    struct Case
    {
        const char *name, *version, *label;
    };
    // labelOf drops the name's trailing digits unless it ends in 8, then adds a space and the
    // version: "Model 15" keeps its own space and gains another, and "2019" leaves an empty name.
    const Case cases[] = {
        { "Name2", "1.0.0", "Name 1.0.0" },
        { "Synth8", "1.0.0", "Synth8 1.0.0" },
        { "Model 15", "2.0", "Model  2.0" },
        { "2019", "3.1", " 3.1" },
        { "Plain", "0.0.0", "Plain 0.0.0" },
    };
    for (const auto& c : cases)
    {
        product::Instance record;
        record.name = c.name;
        record.version = c.version;
        EXPECT_EQ (ProductManager::StartInstallerJob::labelOf (record), c.label) << c.name;
    }
}

TEST_F (Installers, SuccessRecordsVersionAndFolderAndRunsTheMigrations)
{
    writeInstaller (0);
    install();

    // A success announces the start with the label, then the end.
    EXPECT_EQ (recorder.actions, (std::vector<juce::String> { "install:start:Name 5.3.0", "install:finished" }));
    EXPECT_EQ (ran().loadFileAsString(), "/verysilent|/sp-|/DIR=\"" + vst2.getFullPathName() + "\"|")
        << "the folder with its blank is one argument";
    EXPECT_EQ (familySetting ("/vst2path"), vst2.getFullPathName());
    EXPECT_EQ (familySetting ("/version"), "5.3.0");
    EXPECT_TRUE (migrated());
    EXPECT_TRUE (listener.errors.isEmpty());
    EXPECT_NE (manager->getProduct (productId).installState, product::InstallState::Unknown) << "verified afterwards";
}

TEST_F (Installers, FailureIsVerifiedDeeplyAndReportedWithoutRecordsOrMigrations)
{
    struct Case
    {
        const char* what;
        std::optional<int> exitCode; // none: no installer on disk
    };
    // An exit code of 1 and a missing installer are handled alike.
    const Case cases[] = { { "exit code 1", 1 }, { "missing installer", std::nullopt } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        listener.errors.clear();
        listener.queueSizes.clear();
        installer.deleteFile();
        if (c.exitCode)
            writeInstaller (*c.exitCode);

        LogWatch log;
        install();

        EXPECT_EQ (recorder.actions, (std::vector<juce::String> { "install:start:Name 5.3.0", "install:finished" }));
        EXPECT_EQ (listener.errors, juce::StringArray { "Name 5.3.0 failed to install." });
        EXPECT_TRUE (listener.queueSizes.contains (1)) << "a deep verification was queued";
        EXPECT_EQ (familySetting ("/version"), "<none>");
        EXPECT_FALSE (migrated());
        // True exactly in the missing-installer case, which alone logs an error naming the path.
        EXPECT_EQ (log.contains ("Installer is missing: " + installer.getFullPathName(), Kest::LogLevel::error), ! c.exitCode);
    }
}

// An installer still running when its job is asked to stop (the program quits, or all work is
// stopped) is left to finish on its own: the job ends at once, recording no install and reporting
// no failure, and the installer goes on; once it ends it is reaped, leaving no zombie behind.
// Until then the job sleeps: waiting on an installer that runs for minutes costs no wake-ups.
TEST_F (Installers, AStopRequestEndsTheJobAndLeavesTheInstallerRunning)
{
    const auto pidFile = installer.getSiblingFile (installer.getFileName() + ".pid");
    // The script writes its pid and then execs sleep, so that pid goes on running sleep, which the
    // cmdline check looks for.
    write (installer, "#!/bin/sh\necho $$ > \"$0.pid\"\nexec sleep 300\n");
    const auto jobThread = Kest::Test::threadOfPool (manager->installerPool);
    manager->startInstaller (installer.getFullPathName(), productId);
    ASSERT_TRUE (pumpUntil ([&] { return pidFile.loadFileAsString().trim().getIntValue() > 0; }, 20000)) << "the installer did not start";
    const auto pid = (pid_t) pidFile.loadFileAsString().trim().getIntValue();
    const auto processFolder = juce::File ("/proc/" + juce::String (pid));

    // The job thread must be blocked in one of these waiting calls, not spinning.
    EXPECT_TRUE (Kest::Test::waitUntilBlockedIn (jobThread, { SYS_poll, SYS_ppoll, SYS_wait4, SYS_nanosleep, SYS_clock_nanosleep }));
    const auto switchesBefore = Kest::Test::switchesOf (jobThread);
    juce::Thread::sleep (1000);
    const auto switches = Kest::Test::switchesOf (jobThread) - switchesBefore;
    // At most two context switches in a second shows the wait does not poll on a short timer.
    EXPECT_LE (switches, 2) << "switches of the job's thread over a second of the installer's run";

    const auto stopAsked = std::chrono::steady_clock::now();
    // The stop must return within a second.
    const bool jobEnded = manager->installerPool.removeAllJobs (true, 20000);
    EXPECT_LT (std::chrono::duration<double> (std::chrono::steady_clock::now() - stopAsked).count(), 1.0) << "the job did not end at once";
    // Signal 0 only tests that the pid exists; cmdline confirms it is still sleep and not a reused
    // pid.
    const bool installerRuns = ::kill (pid, 0) == 0 && processFolder.getChildFile ("cmdline").loadFileAsString().startsWith ("sleep");
    ::kill (pid, SIGKILL);
    EXPECT_TRUE (jobEnded) << "the job still waits for its installer";
    EXPECT_TRUE (installerRuns) << "the installer did not go on";
    // The /proc folder goes away only once the ended process has been reaped.
    EXPECT_TRUE (pumpUntil ([&] { return ! processFolder.exists(); }, 20000)) << "the ended installer was not reaped";
    manager->installerPool.removeAllJobs (true, 20000);
    // What the ended job posted has run.
    ASSERT_TRUE (Kest::Test::runPostedMessages());

    EXPECT_EQ (recorder.actions, (std::vector<juce::String> { "install:start:Name 5.3.0", "install:finished" }))
        << "the install notice closes";
    EXPECT_TRUE (listener.errors.isEmpty()) << "a stopped install is no failed one: " << listener.errors.joinIntoString (" / ");
    EXPECT_EQ (familySetting ("/version"), "<none>") << "nothing is recorded as installed";
    EXPECT_FALSE (migrated());
}

// The question whether a plug-in of the family runs waits for its turn and for an earlier
// answer to end; a job asked to stop meanwhile ends at once, asking nothing and running nothing.
TEST_F (Installers, AStopRequestEndsTheQuestionToThePluginsAtOnce)
{
    writeInstaller (0);

    struct Case
    {
        const char* what;
        // In the first case the query lock is taken for the whole case; in the second the yes
        // event is left set.
        bool anotherQuestion; // another question holds the turn for as long as the case lasts
        bool earlierAnswer;   // an answer to an earlier question is still signalled (for a second)
    };
    const Case cases[] = { { "waiting for its turn", true, false }, { "waiting for an earlier answer to end", false, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Empty unless the lock is taken; reset below releases it.
        std::optional<juce::ScopedLock> turn;
        if (c.anotherQuestion)
            turn.emplace (manager->pluginQueryLock);
        // The named event a plug-in signals when it answers yes.
        const auto answer = Kest::Platform::NamedEvent::open ("com.kest.zubit.is_running_yes", Kest::Platform::NamedEvent::Use::signal);
        ASSERT_NE (answer, nullptr);
        if (c.earlierAnswer)
            ASSERT_TRUE (answer->set());

        recorder.actions.clear();
        manager->startInstaller (installer.getFullPathName(), productId);
        auto& pool = manager->installerPool;
        ASSERT_TRUE (pumpUntil ([&] { return pool.getNumJobs() == 1 && pool.isJobRunning (pool.getJob (0)); }));

        // Well within the earlier answer's second, and the turn is never given.
        EXPECT_TRUE (pool.removeAllJobs (true, 700)) << "the job still waits for the plug-ins";
        // Both holds are released so the final removeAllJobs can finish.
        answer->reset();
        turn.reset();
        ASSERT_TRUE (pool.removeAllJobs (true, 20000));
        // What the ended job posted has run.
        ASSERT_TRUE (Kest::Test::runPostedMessages());

        // No start action, since the job ended before announcing anything.
        EXPECT_TRUE (recorder.actions.empty()) << recorder.actions.front();
        EXPECT_TRUE (listener.errors.isEmpty()) << listener.errors.joinIntoString (" / ");
        EXPECT_FALSE (ran().exists()) << "the installer ran";
    }
}

TEST_F (Installers, ARunningPluginOfTheFamilyRefusesTheInstall)
{
    writeInstaller (0);
    // A running morva plug-in that answers yes.
    RunningPlugin plugin ("morva");

    // The answer has 150 ms to come; a machine slow enough to miss it gets another try.
    const juce::String refusal ("Name 5.3.0 is currently running. Please exit your DAW before installing.");
    // Up to three tries, 1200 ms apart after the first, stopping once the refusal is seen.
    for (int attempt = 0; attempt < 3 && ! listener.errors.contains (refusal); ++attempt)
    {
        juce::Thread::sleep (attempt == 0 ? 0 : 1200);
        // A missed answer let the installer run and migrate; the next try starts from scratch.
        ran().deleteFile();
        // Removes any migration a missed answer allowed and puts the old preset back.
        library.getChildFile ("FX Presets/chorus").deleteRecursively();
        write (library.getChildFile ("FX Presets/CH Demo.mfx"), "chorus");
        listener.errors.clear();
        listener.queueSizes.clear();
        install();
    }

    EXPECT_EQ (listener.errors, juce::StringArray { refusal });
    EXPECT_TRUE (recorder.actions.empty()) << "nothing is announced";
    EXPECT_FALSE (ran().exists()) << "the installer did not run";
    EXPECT_TRUE (installer.existsAsFile()) << "and stays on disk";
    EXPECT_TRUE (listener.queueSizes.contains (1)) << "a deep verification was queued";
    EXPECT_FALSE (migrated());
}

TEST_F (Installers, AnyPluginRunningReportsTheFirstFamilyThatAnswers)
{
    // The callback must come exactly once; without an answer the pair is "<no answer>" and false.
    const auto ask = [this]
    {
        std::optional<std::pair<juce::String, bool>> answer;
        int calls = 0;
        manager->isAnyPluginRunning ([&] (const juce::String& family, bool running)
                                     {
                                         ++calls;
                                         answer.emplace (family, running);
                                     });
        EXPECT_TRUE (pumpUntil ([&] { return answer.has_value(); }));
        EXPECT_TRUE (Kest::Test::runPostedMessages());
        EXPECT_EQ (calls, 1);
        return answer.value_or (std::pair<juce::String, bool> { "<no answer>", false });
    };

    manager->families.clear();
    // With no families the answer is an empty name and false.
    EXPECT_EQ (ask(), (std::pair<juce::String, bool> { "", false }));

    manager->families = { "Alpha", "Beta", "Gamma" };
    EXPECT_EQ (ask(), (std::pair<juce::String, bool> { "", false })) << "nobody answers";

    // Beta and Gamma both answer; Beta comes first in families, so Beta is named.
    RunningPlugin beta ("beta"), gamma ("gamma");
    std::pair<juce::String, bool> answer;
    for (int attempt = 0; attempt < 3 && answer.first != "Beta"; ++attempt)
    {
        juce::Thread::sleep (attempt == 0 ? 0 : 1200);
        answer = ask();
    }
    EXPECT_EQ (answer, (std::pair<juce::String, bool> { "Beta", true })) << "the first in the stored order";

    std::optional<bool> running;
    // Alpha has no running plug-in, so the answer is false.
    manager->isPluginRunning ("Alpha", [&] (bool r) { running = r; });
    EXPECT_TRUE (pumpUntil ([&] { return running.has_value(); }));
    EXPECT_EQ (running, false);
}
} // namespace

//==============================================================================
TEST (DemoInstallers, PutThePluginOfTheCataloguesVersionWhereTheProgramFindsIt)
{
    // Run as the installer job runs them: silent, into a VST2 folder whose name holds a blank.
    const Kest::Test::DemoCatalogue demo (Kest::Test::StandinServer::demoFixtures());
    Kest::Test::ScratchFolder scratch ("kest-demo-installers");
    juce::StringArray checked;
    for (const int id : demo.productIds())
    {
        const auto record = demo.record (id);
        // Only records of category main are installed.
        if (record["CATEGORY"] != "main")
            continue;
        const auto family = juce::String (record["FAMILY"].get<std::string>());
        const auto version = juce::String (record["VERSION"].get<std::string>());
        const PluginInfo plugin (family, juce::String::fromUTF8 (record["DISPLAY_NAME"].get<std::string>().c_str()),
                                 scratch / ("VST " + family));
        for (const auto& file : demo.files (id))
        {
            if (! juce::String (file.name).endsWithIgnoreCase (".exe"))
                continue;
            SCOPED_TRACE (file.name);
            // Saved under the last part of its catalogue path.
            const auto installer = scratch / juce::String (file.name).fromLastOccurrenceOf ("/", false, false);
            const auto content = demo.content (file);
            ASSERT_TRUE (installer.replaceWithData (content.data(), content.size()));

            EXPECT_FALSE (isPluginInstalled (plugin));
            // The target is the plug-in's own vst2Folder, scratch / "VST " + family.
            ASSERT_TRUE (runInstaller (installer, true, "/DIR=\"" + plugin.vst2Folder.getFullPathName() + "\""));
            EXPECT_EQ (getInstalledPluginVersion (plugin), version);
            EXPECT_TRUE (isPluginUpToDate (plugin, version)) << "an update would run the installer again";
            // Every format of the plug-in must exist and carry the catalogue's version.
            for (const auto& format : pluginFormats (plugin))
                EXPECT_TRUE (format.exists && format.version == version) << format.format << " " << format.version;

            // Uninstalling leaves nothing installed before the next installer runs.
            uninstallPluginFiles (plugin);
            EXPECT_FALSE (isPluginInstalled (plugin));
            checked.add (family);
        }
    }
    // Sorted so the check does not depend on catalogue order; the three names mean one installer
    // was checked for each family.
    checked.sort (false);
    EXPECT_EQ (checked, juce::StringArray ({ "BRAMBLER", "FERRITE", "MORVA" }));
}
