// The first run of a family (deep verification of what shows an update, once), the pending tasks
// that hold automatic updates back, and the automatic-update pass itself.
#include "products/FirstRun.h"
#include "tests/products/CatalogueTestSupport.h"
#include "tests/products/DownloadTestSupport.h"
#include "tests/products/VerificationTestSupport.h"
#include "tests/support/PostedMessages.h"

using namespace Kest::Test;
using namespace Kest::Test::Downloads;

namespace
{
/** Two families with library folders in the scratch folder, neither deep-verified yet; the
    download pool is held by a gated update check, so downloads stay in the queue. */
class FirstRun : public VerificationFixture
{
protected:
    FirstRun()
    {
        // A second library folder, set as the value of the variable "other".
        other = scratch / "library/Other library";
        other.createDirectory();
        setLibraryVariable ("other", other);
        // Each GatedUpdater the manager creates shares updater's state, so they all wait on the
        // one gate the destructor opens.
        manager->createSelfUpdater = [s = updater] { return std::make_unique<GatedUpdater> (s); };
        manager->addActionListener (&actions);
    }

    ~FirstRun() override
    {
        // Every gate is opened before work is stopped, so jobs blocked on taskGate or on the
        // updater can end; each pool is then given up to ten seconds.
        taskGate.signal();
        manager->cancelAll (false);
        updater->gate.signal();
        manager->taskPool.removeAllJobs (true, 10000);
        manager->downloadPool.removeAllJobs (true, 10000);
        manager->removeActionListener (&actions);
        // Runs what the ended jobs posted before the fixture goes away.
        pump();
    }

    /** Registers the family (in sorted order) with a fresh settings file naming its folder. */
    void useFamily (const juce::String& family, const juce::File& folder)
    {
        const auto file = ProductManager::getFamilySettingsFile (family);
        // Old settings are deleted so that no deep_verified mark from an earlier test carries
        // over.
        file.deleteFile();
        file.getParentDirectory().createDirectory();
        Kest::JsonFile familySettings (file);
        familySettings.setString ("/library_folder", folder.getFullPathName());
        ASSERT_TRUE (familySettings.save());
        // Appended in call order; callers keep that order sorted.
        manager->families.push_back (family);
    }

    // Adds an update candidate (category exp, UpdateAvailable, 1000 bytes); callers change single
    // fields to make one not qualify.
    product::Instance& outdated (int id, const juce::String& name, const std::string& family = "MORVA")
    {
        auto& p = add (id, family);
        p.name = name;
        p.category = "exp";
        p.installState = product::InstallState::UpdateAvailable;
        p.totalLength = 1000;
        return p;
    }

    // Jobs added to the task pool after this gate stay queued until taskGate is signalled, which
    // the tests below rely on.
    void holdTaskPool() { manager->taskPool.addJob (new PoolGate (taskGate), true); }

    juce::StringArray taskJobNames() { return jobNames (manager->taskPool); }

    juce::Array<int> queuedIds() { return Downloads::queuedIds (*manager); }

    juce::File other;
    // Manual reset: once signalled it stays open, so every gate waiting on it passes.
    juce::WaitableEvent taskGate { true };
    std::shared_ptr<GatedUpdater::Shared> updater = std::make_shared<GatedUpdater::Shared>();
    ActionRecorder actions;
};
} // namespace

TEST_F (FirstRun, DeepVerifiesTheFamilysOutdatedProductsOnceAndMarksTheFamily)
{
    // Keeps the automatic-update pass out of this test.
    manager->setAutoUpdate (false);
    useFamily ("MORVA", library);

    const TreeFile good { "A/one.bin", 300, 1 }, present { "B/two.bin", 200, 2 }, missing { "B/three.bin", 100, 3 };
    writeTree ({ good, present });
    addListed (1, { good }).installState = product::InstallState::UpdateAvailable;             // turns out whole
    addListed (2, { present, missing }).installState = product::InstallState::UpdateAvailable; // still outdated
    addListed (3, { { "C/gone.bin", 50, 4 } }).installState = product::InstallState::Installed; // not looked at
    addListed (4, { good }, "OTHER").installState = product::InstallState::UpdateAvailable;    // another family

    // The first verification waits while the product's file list is "being applied", so the
    // progress timer reports at least once before anything finishes.
    ProductManagerTestAccess::setFileListBusy (*manager, manager->getProduct (1), true);
    markLog();
    manager->scheduleFirstRun();
    // Each scheduled first run counts as one pending task until it ends.
    EXPECT_EQ (manager->pendingTasks, 1);
    EXPECT_EQ (taskJobNames(), juce::StringArray ({ "FirstRunJob" }));

    // Product 1 is released only after a status has been seen.
    ASSERT_TRUE (pumpUntil ([&] { return actions.messages.joinIntoString ("|").contains ("firstrun:status:"); }));
    ProductManagerTestAccess::setFileListBusy (*manager, manager->getProduct (1), false);
    ASSERT_TRUE (pumpUntil ([&] { return manager->pendingTasks == 0 && manager->taskPool.getNumJobs() == 0; }));
    ASSERT_TRUE (Kest::Test::runPostedMessages());

    // Start, at least one status, then end.
    ASSERT_GE (actions.messages.size(), 3);
    EXPECT_EQ (actions.messages[0], "firstrun:start");
    EXPECT_EQ (actions.messages.strings.getLast(), "firstrun:end");
    // Every message between start and end is a status with a value from 0 to 1.
    for (int i = 1; i < actions.messages.size() - 1; ++i)
    {
        const auto& status = actions.messages[i];
        ASSERT_TRUE (status.startsWith ("firstrun:status:")) << status;
        const auto value = status.fromFirstOccurrenceOf ("firstrun:status:", false, false).getDoubleValue();
        EXPECT_GE (value, 0.0) << status;
        EXPECT_LE (value, 1.0) << status;
    }

    EXPECT_EQ (manager->getProduct (1).installState, product::InstallState::Installed);
    EXPECT_EQ (manager->getProduct (2).installState, product::InstallState::UpdateAvailable);
    EXPECT_EQ (manager->getProduct (3).installState, product::InstallState::Installed);
    EXPECT_EQ (manager->getProduct (4).installState, product::InstallState::UpdateAvailable);

    const auto lines = logSince();
    EXPECT_TRUE (lines.contains (juce::String ((int) Kest::LogLevel::info) + " First run verify of: Product 1"));
    EXPECT_TRUE (lines.contains (juce::String ((int) Kest::LogLevel::info) + " First run verify of: Product 2"));
    EXPECT_FALSE (lines.joinIntoString ("\n").contains ("First run verify of: Product 3"));
    EXPECT_FALSE (lines.joinIntoString ("\n").contains ("First run verify of: Product 4"));

    // The mark is kept by the manager and saved as /deep_verified in the family's settings file.
    EXPECT_TRUE (manager->isDeepVerified ("MORVA"));
    EXPECT_TRUE (Kest::JsonFile (ProductManager::getFamilySettingsFile ("MORVA")).get ("/deep_verified", false));

    // Once marked, the family is not verified again.
    actions.messages.clear();
    manager->scheduleFirstRun();
    // A marked family gets no job and takes no pending task.
    EXPECT_EQ (manager->taskPool.getNumJobs(), 0);
    EXPECT_EQ (manager->pendingTasks, 0);
    ASSERT_TRUE (Kest::Test::runPostedMessages());
    EXPECT_TRUE (actions.messages.isEmpty());
}

TEST_F (FirstRun, StatusIsTheAverageVerificationProgress)
{
    // The status is the mean of the products' taskProgress values: 0, 0.5 and 1 give 1.5 / 3 =
    // 0.5, 1/3 prints with six digits, two ones print as 1, and an empty map gives 0.
    struct Case
    {
        std::vector<double> values;
        const char* expected;
    };
    const Case cases[] = {
        { { 0.0, 0.5, 1.0 }, "firstrun:status:0.5" },
        { { 1.0 / 3.0 }, "firstrun:status:0.333333" },
        { { 1.0, 1.0 }, "firstrun:status:1" },
        { {}, "firstrun:status:0" },
    };

    int nextId = 100;
    for (const auto& c : cases)
    {
        // A job that never ran gives back the pending task it was counted as.
        manager->pendingTasks = 1;
        {
            ProductManager::FirstRunJob job (*manager, "MORVA");
            for (const auto value : c.values)
            {
                add (nextId).taskProgress = value;
                // Only the key matters here; the posted value comes from each product's
                // taskProgress.
                job.progress[nextId++] = 0.0;
            }
            actions.messages.clear();
            job.timerCallback();
            // Runs the status the timer posted.
            pump();
        }
        EXPECT_EQ (actions.messages, juce::StringArray (c.expected));
        EXPECT_EQ (manager->pendingTasks, 0) << c.expected;
    }
}

TEST_F (FirstRun, PendingTasksHoldAutomaticUpdatesBackThenEveryUpdateIsQueuedInNameOrder)
{
    useFamily ("MORVA", library);
    manager->setDeepVerified ("MORVA");

    // Products 11 to 14 qualify; 15 is in development, 16 is Installed and 17 is NotInstalled.
    outdated (11, "Pad 10");
    outdated (12, "Pad 9");
    outdated (13, juce::String::fromUTF8 ("Pad\xc2\xa0" "8")); // a no-break space reads as a space
    outdated (14, "alpha");
    outdated (15, "Beta").inDevelopment = true;
    outdated (16, "Gamma").installState = product::InstallState::Installed;
    outdated (17, "Delta").installState = product::InstallState::NotInstalled;

    holdTaskPool();
    markLog();

    manager->addPendingTask();
    manager->addPendingTask();
    // MORVA is already marked, so no FirstRunJob is queued: the count goes to 2, then to 1 after
    // the first done.
    manager->scheduleFirstRun();
    manager->pendingTaskDone();
    EXPECT_EQ (manager->pendingTasks, 1);
    EXPECT_EQ (taskJobNames(), juce::StringArray ({ "Hold" }));

    // Switched off, the last pending task's end starts no pass either.
    manager->setAutoUpdate (false);
    manager->pendingTaskDone();
    EXPECT_EQ (taskJobNames(), juce::StringArray ({ "Hold" }));

    manager->setAutoUpdate (true);
    // With auto update back on the count goes 1, then 0, and reaching zero queues the pass behind
    // Hold.
    manager->addPendingTask();
    manager->pendingTaskDone();
    EXPECT_EQ (manager->pendingTasks, 0);
    EXPECT_EQ (taskJobNames(), juce::StringArray ({ "Hold", "TriggerAutoUpdatesJob" }));

    // The pass waits for what was queued before it on the task pool.
    ASSERT_TRUE (Kest::Test::runPostedMessages());
    // Nothing is queued yet, since the pass waits behind Hold.
    EXPECT_TRUE (queuedIds().isEmpty());
    taskGate.signal();
    ASSERT_TRUE (pumpUntil ([&] { return queuedIds().size() == 4; }));
    // Exactly these: the pass has ended, and what it posted has run.
    ASSERT_TRUE (pumpUntil ([&] { return manager->taskPool.getNumJobs() == 0; }));
    ASSERT_TRUE (Kest::Test::runPostedMessages());

    // The names alpha, Pad 8, Pad 9, Pad 10: letter case is ignored, the no-break space counts as
    // a space, and digit runs compare as numbers, so 9 comes before 10.
    EXPECT_EQ (queuedIds(), (juce::Array<int> { 14, 13, 12, 11 }));
    const auto lines = logSince().joinIntoString ("\n");
    const auto warn = juce::String ((int) Kest::LogLevel::warn);
    // Each queued update logs a warning with its name.
    EXPECT_TRUE (lines.contains (warn + " Auto updating: Pad 10"));
    EXPECT_TRUE (lines.contains (warn + " Auto updating: Pad 9"));
    EXPECT_TRUE (lines.contains (warn + " Auto updating: alpha"));
    EXPECT_FALSE (lines.contains ("Auto updating: Beta"));
    EXPECT_FALSE (lines.contains ("Auto updating: Gamma"));
    EXPECT_FALSE (lines.contains ("Auto updating: Delta"));
}

TEST_F (FirstRun, NoAutomaticUpdateWhileAFirstRunIsPending)
{
    useFamily ("MORVA", library);
    useFamily ("OTHER", other);

    // Partly on disk: the deep verification keeps it outdated, so the pass downloads it.
    const TreeFile present { "D/one.bin", 120, 5 }, missing { "D/two.bin", 80, 6 };
    writeTree ({ present });
    addListed (21, { present, missing }).installState = product::InstallState::UpdateAvailable;
    // OTHER has only an Installed product, so its run finds nothing to verify.
    add (22, "OTHER").installState = product::InstallState::Installed;

    holdTaskPool();
    manager->scheduleFirstRun();
    // One FirstRunJob and one pending task for each registered family.
    EXPECT_EQ (manager->pendingTasks, 2);
    EXPECT_EQ (taskJobNames(), juce::StringArray ({ "Hold", "FirstRunJob", "FirstRunJob" }));

    bool bothMarkedBeforeTheFirstDownload = false;
    taskGate.signal();
    ASSERT_TRUE (pumpUntil ([&]
    {
        if (queuedIds().isEmpty())
            return false;
        bothMarkedBeforeTheFirstDownload = manager->isDeepVerified ("MORVA") && manager->isDeepVerified ("OTHER");
        return true;
    }));
    // Exactly these: both passes have ended, and what it posted has run.
    ASSERT_TRUE (pumpUntil ([&] { return manager->taskPool.getNumJobs() == 0; }));
    ASSERT_TRUE (Kest::Test::runPostedMessages());

    EXPECT_TRUE (bothMarkedBeforeTheFirstDownload);
    EXPECT_EQ (queuedIds(), juce::Array<int> { 21 });
    EXPECT_EQ (manager->pendingTasks, 0);
    // Only the family with an outdated product announced a first run.
    EXPECT_EQ (actions.messages.indexOf ("firstrun:start"), 0);
    // Searching from index 1 finds no second start.
    EXPECT_EQ (actions.messages.indexOf ("firstrun:start", false, 1), -1);
    const auto end = actions.messages.indexOf ("firstrun:end");
    EXPECT_GT (end, 0);
    // The end notice precedes product 21's queued notice.
    EXPECT_LT (end, actions.messages.indexOf ("flash:queued:21"));
}

TEST_F (FirstRun, NewLibraryFolderRunsTheFamilysFirstRunAgain)
{
    useFamily ("MORVA", library);
    manager->setDeepVerified ("MORVA");
    manager->setAutoUpdate (false);

    holdTaskPool();
    // Setting the folder schedules a FirstRunJob for MORVA even though the family was already
    // marked.
    manager->setLibraryFolder ("MORVA", library, false);
    EXPECT_EQ (manager->pendingTasks, 1);
    EXPECT_EQ (taskJobNames(), juce::StringArray ({ "Hold", "FirstRunJob" }));

    taskGate.signal();
    ASSERT_TRUE (pumpUntil ([&] { return manager->pendingTasks == 0 && manager->taskPool.getNumJobs() == 0; }));
}

TEST_F (FirstRun, StoppedBeforeItRanTheFirstRunGivesItsPendingTaskBack)
{
    useFamily ("MORVA", library);
    holdTaskPool();
    manager->scheduleFirstRun();
    EXPECT_EQ (manager->pendingTasks, 1);

    taskGate.signal();
    // The job queued behind Hold gives back its pending task when stopped, so the count is 0
    // again.
    manager->stopAll();
    EXPECT_EQ (manager->pendingTasks, 0);
}
