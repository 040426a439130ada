// The download queue without the network: entries, batches, expansions and requirements,
// cancellations, the batch figures, the end of a download and the completion notification.
#include "tests/products/DownloadTestSupport.h"

#include "modules/core/ToastNotifications.h"
#include "modules/platform/System.h"
#include "tests/support/PostedMessages.h"

#include <tuple>

using namespace Kest::Test;
using namespace Kest::Test::Downloads;

namespace
{
/** A manager whose download pool is held by a gated update check, so queued downloads stay
    queued until the test lets them go (it cancels them first). */
class DownloadQueue : public ProductManagerFixture
{
protected:
    // Each test gets a manager whose two families have library folders under scratch, whose self
    // updater is a GatedUpdater sharing `updater`, and whose flashes and listener calls are
    // recorded; the tests below read these recordings.
    void SetUp() override
    {
        auto& pm = makeManager();
        {
            // The families' library folders: the free-space test of a download needs one.
            const juce::ScopedWriteLock lock (pm.pathVariablesLock);
            // The paths are written under the write lock that guards pathVariables; no other
            // family gets a folder, so a "Nowhere" product finds none.
            pm.pathVariables["$morva$"] = scratch / "Morva library";
            pm.pathVariables["$other$"] = scratch / "Other library";
        }
        // Every updater the manager creates shares the one Shared object, so the tests can count
        // checks and updates and open or reset the gate through `updater`, whichever instance the
        // manager made.
        pm.createSelfUpdater = [s = updater] { return std::make_unique<GatedUpdater> (s); };
        pm.addActionListener (&actions);
        pm.addListener (&listener);
    }

    // The order matters: entries are cancelled first, then the gate opens so the held update check
    // can end, and only then does removeAllJobs wait (up to 10000 ms) for the pool; without the
    // signal the held job would keep that wait going until its timeout.
    void TearDown() override
    {
        manager->cancelAll (false);
        updater->gate.signal();
        manager->downloadPool.removeAllJobs (true, 10000);
        manager->removeListener (&listener);
        manager->removeActionListener (&actions);
        // The listeners are removed before this last pump, so messages still posted by the ended
        // jobs are delivered without touching the recorders.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    // The size is 1000 times the id, so product 2 is 2000 bytes and product 3 is 3000 bytes, the
    // figures the expansion and free-space tests check.
    product::Instance& addProduct (int id, int installState, const std::string& family = "Morva",
                                   const std::string& category = "exp")
    {
        auto& p = add (id, family);
        p.installState = installState;
        p.category = category;
        p.totalLength = 1000 * id;
        return p;
    }

    // Flashes and listener calls arrive as posted messages, so a test must pump the loop before
    // reading `actions` or `listener`.
    void settle() { juce::MessageManager::getInstance()->runDispatchLoopUntil (30); }

    juce::Array<int> queuedIds() { return Downloads::queuedIds (*manager); }

    juce::StringArray jobNames() { return Downloads::jobNames (manager->downloadPool); }

    std::shared_ptr<GatedUpdater::Shared> updater = std::make_shared<GatedUpdater::Shared>();
    ActionRecorder actions;
    RecordingListener listener;
};

using namespace product;
} // namespace

TEST_F (DownloadQueue, OnlyProductsThatAreMissingOrOutdatedAreQueued)
{
    struct Case
    {
        int installState;
        bool queued;
    };
    const Case cases[] = { { Unknown, false }, { NotAvailable, false }, { NotInstalled, true },
                           { Installed, false }, { UpdateAvailable, true }, { Incompatible, false } };

    // The id is incremented before use, so the six cases get ids 11 to 16; NotInstalled is 13 and
    // UpdateAvailable is 15, which is why only those two "queued" flashes are expected.
    int id = 10;
    for (const auto& c : cases)
    {
        addProduct (++id, c.installState);
        manager->download (id, false);
        EXPECT_EQ (queuedIds().contains (id), c.queued) << "install state " << c.installState;
    }
    // The queued flashes are only seen once the message loop has run.
    settle();
    EXPECT_EQ (actions.messages, juce::StringArray ({ "flash:queued:13", "flash:queued:15" }));
}

TEST_F (DownloadQueue, FirstDownloadQueuesTheUpdateCheckBeforeItAndASecondOneDoesNot)
{
    auto& first = addProduct (1, NotInstalled);
    addProduct (2, NotInstalled);
    first.files.push_back ({ "$morva$/a.mvs", 10 });
    first.files.push_back ({ "$morva$/b.mvs", 20, 20, 0, 0, 1 });
    first.files.push_back ({ "$morva$/Setup.EXE", 30, 30, 0, 0, 1 });

    manager->download (1, false);
    // Waiting until the check has started puts it first in the pool, held by the gate, before the
    // second product's download job is added.
    ASSERT_TRUE (pumpUntil ([&] { return updater->checks.load() == 1; }));
    manager->download (2, false);
    manager->download (2, false); // an entry already exists

    // Three calls give three jobs: only the first download brings the update job, and the repeated
    // call for product 2 adds neither a job nor an entry.
    EXPECT_EQ (jobNames(), juce::StringArray ({ "UpdateZubitJob", "DownloadJob", "DownloadJob" }));
    EXPECT_EQ (queuedIds(), juce::Array<int> ({ 1, 2 }));
    EXPECT_EQ (first.queueState, QueueState::Queued);

    // Files still to fetch (and installers, always) join the current batch.
    EXPECT_EQ (first.files[0].batch, 1);
    EXPECT_EQ (first.files[1].batch, 0);
    EXPECT_EQ (first.files[2].batch, 1);
    // The batch counts a.mvs and Setup.EXE: 2 files and 10 + 30 = 40 bytes, while b.mvs stays out.
    EXPECT_EQ (manager->getBatchFileCount(), 2);
    EXPECT_EQ (manager->getBatchTotalBytes(), 40);
    EXPECT_TRUE (manager->hasDownloadsInQueue());
    EXPECT_TRUE (manager->hasInstallerInQueue());
}

TEST_F (DownloadQueue, WithExpansionsQueuesTheFamilysMissingExpansionsButNotTheRequirements)
{
    auto& main = addProduct (1, NotInstalled, "Morva", "main");
    main.requirements = { 9 };
    addProduct (2, NotInstalled);
    addProduct (3, NotInstalled).requirements = { 8 };
    addProduct (4, NotInstalled).inDevelopment = true;
    addProduct (5, Installed);
    addProduct (6, NotInstalled, "Other");
    addProduct (7, NotInstalled, "Morva", "main");
    addProduct (8, NotInstalled, "Other", "main");
    addProduct (9, NotInstalled, "Other", "main");

    // The offer for product 1 counts the family's expansions that are not installed and not in
    // development: 2 and 3, so 2 products and 2000 + 3000 bytes; 4 is in development, 5 installed,
    // 6 of another family and 7 a main product.
    const auto offer = manager->getExpansionsToInstall (1);
    EXPECT_EQ (offer.count, 2);
    EXPECT_EQ (offer.bytes, 2000 + 3000);

    manager->download (1, true);
    // Sorted because only the set of queued ids is checked, not the order in which expansions and
    // requirements were queued.
    auto ids = queuedIds();
    ids.sort();
    EXPECT_EQ (ids, juce::Array<int> ({ 1, 2, 3, 8 })) << "an expansion brings its own requirements";

    // Products already queued are no longer offered, so both figures drop to zero.
    const auto none = manager->getExpansionsToInstall (1);
    EXPECT_EQ (none.count, 0);
    EXPECT_EQ (none.bytes, 0);
}

TEST_F (DownloadQueue, WithoutExpansionsQueuesTheRequirementsInTheCatalogue)
{
    // Of the requirements, 99 is not in the catalogue and 3 is installed, so only 2 is queued
    // after product 1.
    addProduct (1, NotInstalled).requirements = { 2, 99, 3 };
    addProduct (2, NotInstalled);
    addProduct (3, Installed);

    manager->download (1, false);
    EXPECT_EQ (queuedIds(), juce::Array<int> ({ 1, 2 }));
}

TEST_F (DownloadQueue, FreeSpaceRefusalQueuesNothingAndSaysWhy)
{
    // The system reports 1500 free bytes on any volume while `scoped` keeps it in place, less than
    // the 2000 bytes product 2 needs.
    struct FullDisk : Kest::Platform::LinuxSystem
    {
        juce::int64 volumeFreeBytes (const juce::String&) override { return 1500; }
    } fullDisk;
    const Kest::Platform::ScopedSystem scoped (fullDisk);

    addProduct (2, NotInstalled); // 2000 bytes
    manager->download (2, false);
    settle();
    EXPECT_TRUE (queuedIds().isEmpty());
    EXPECT_EQ (manager->downloadPool.getNumJobs(), 0);
    EXPECT_EQ (listener.errors, juce::StringArray ({ "Insufficent free space on content drive. 1.5 kB avaliable. 2 kB required." }));
    // A refused download flashes nothing: the only report is the listener's error.
    EXPECT_TRUE (actions.messages.isEmpty());

    // A product of a family without a library folder cannot be placed at all.
    addProduct (3, NotInstalled, "Nowhere");
    // No path variable exists for "Nowhere", so the folder test fails before any space is
    // measured; its error comes second, after product 2's.
    manager->download (3, false);
    settle();
    EXPECT_TRUE (queuedIds().isEmpty());
    EXPECT_EQ (listener.errors[1], "Library folder can not be found.");
}

TEST_F (DownloadQueue, CancelAllEndsEveryEntryAsCancelledAndTheBatchWithThem)
{
    auto& p = addProduct (1, NotInstalled);
    p.files.push_back ({ "$morva$/a.mvs", 10 });
    addProduct (2, NotInstalled);
    manager->download (1, false);
    manager->download (2, false);
    // Flashes from queuing are drained and dropped here, so only what the cancellation posts is
    // recorded.
    settle();
    actions.messages.clear();
    listener.queueSizes.clear();

    manager->cancelAll (true);
    EXPECT_TRUE (queuedIds().isEmpty());
    EXPECT_EQ (p.files[0].batch, 0) << "a cancelled download leaves the batch figures";
    ASSERT_TRUE (pumpUntil ([&] { return actions.messages.size() == 2; }));

    // The entries are ended in the reverse of the order they were queued: product 2 before product
    // 1.
    EXPECT_EQ (actions.messages, juce::StringArray ({ "flash:cancel:2", "flash:cancel:1" }));
    EXPECT_EQ (listener.queueSizes.getFirst(), 0);
    EXPECT_EQ (p.queueState, QueueState::Idle);
    // The end of the batch is a posted message: running it moves batchNumber on and clears the
    // batch count, with no completed name to show.
    ASSERT_TRUE (runPostedMessages());
    EXPECT_EQ (manager->batchNumber, 2) << "the emptied queue ends the batch, with nothing to announce";
    EXPECT_EQ (manager->getBatchFileCount(), 0);
    EXPECT_TRUE (manager->completedNames.isEmpty());
}

TEST_F (DownloadQueue, StoppingAllWorkEndsQueuedJobsAsCancelledAndLeavesTheirProductsIdle)
{
    // Both pools are held, so the download and the deep verification are still waiting.
    juce::WaitableEvent taskGate, downloadGate;
    // Each pool gets a PoolGate that is never signalled here, so the jobs added after them cannot
    // start.
    manager->taskPool.addJob (new PoolGate (taskGate), true);
    manager->downloadPool.addJob (new PoolGate (downloadGate), true);
    ASSERT_TRUE ((scratch / "Morva library").createDirectory());

    auto& downloaded = addProduct (1, NotInstalled);
    auto& verified = addProduct (2, Installed);
    verified.totalLength = 0;
    manager->download (1, false);
    manager->verifyProduct (2, true, false);
    // jobNames lists only the download pool, so the verification waiting in the task pool is seen
    // through its product's Queued state instead.
    EXPECT_EQ (jobNames(), juce::StringArray ({ "Hold", "DownloadJob" }));
    EXPECT_EQ (verified.queueState, QueueState::Queued);
    settle();
    actions.messages.clear();

    // stopAll ends both waiting jobs without letting them run.
    manager->stopAll();
    settle();

    EXPECT_EQ (actions.messages, juce::StringArray ({ "flash:cancel:1" })) << "nothing was fetched: no finished download";
    EXPECT_TRUE (manager->completedNames.isEmpty());
    EXPECT_EQ (downloaded.queueState, QueueState::Idle);
    EXPECT_EQ (verified.queueState, QueueState::Idle) << "a deep verification that never ran leaves its product idle";

    // ... so that it can be verified again.
    manager->verifyProduct (2, true, false);
    // This time the verification runs, as the emptied task pool shows; it sets installState to
    // NotAvailable and returns the product to Idle.
    ASSERT_TRUE (pumpUntil ([&] { return manager->taskPool.getNumJobs() == 0; }));
    settle();
    EXPECT_EQ (verified.installState, NotAvailable);
    EXPECT_EQ (verified.queueState, QueueState::Idle);
}

TEST_F (DownloadQueue, CancelAllOnAnEmptyQueueOnlyReportsTheEmptyQueue)
{
    // With nothing queued, cancelAll still reports a queue size of 0, once, and flashes nothing.
    manager->cancelAll (false);
    settle();
    EXPECT_EQ (listener.queueSizes, juce::Array<int> ({ 0 }));
    EXPECT_TRUE (actions.messages.isEmpty());
}

TEST_F (DownloadQueue, CancelWithDeleteUninstallsOnlyAFirstDownloadThatWasDownloading)
{
    struct Case
    {
        int installState, queueState;
        bool uninstalled;
    };
    const Case cases[] = { { NotInstalled, QueueState::Downloading, true },
                           { NotInstalled, QueueState::Queued, false },
                           { UpdateAvailable, QueueState::Downloading, false } };

    int id = 0;
    for (const auto& c : cases)
    {
        auto& p = addProduct (++id, c.installState);
        manager->download (id, false);
        // The state is set by hand after queuing, to choose whether the entry counts as
        // downloading or still waiting.
        p.queueState = c.queueState;
        manager->cancelDownload (id, true);
        // The uninstall, if any, runs as a task job, so the test waits for the cancel flash, then
        // for an empty task pool, then pumps once more before looking for the delete flash.
        ASSERT_TRUE (pumpUntil ([&] { return actions.messages.contains ("flash:cancel:" + juce::String (id)); }));
        ASSERT_TRUE (pumpUntil ([&] { return manager->taskPool.getNumJobs() == 0; }));
        settle();
        EXPECT_EQ (actions.messages.contains ("flash:delete:" + juce::String (id)), c.uninstalled) << "case " << id;
    }
}

TEST_F (DownloadQueue, CancelOfAnUnknownIdIsLoggedAndChangesNothing)
{
    addProduct (1, NotInstalled);
    manager->download (1, false);
    manager->cancelDownload (77, false);
    EXPECT_EQ (queuedIds(), juce::Array<int> ({ 1 }));
}


TEST_F (DownloadQueue, DeleteProductRefusesWhatIsNotInstalledOrIsQueued)
{
    addProduct (1, Unknown);
    addProduct (2, NotAvailable);
    addProduct (3, Installed).queueState = QueueState::Queued;
    addProduct (4, Installed);
    addProduct (5, NotInstalled);

    // Refused: product 1 is Unknown, 2 NotAvailable, and 3 Installed but Queued; an idle Installed
    // or NotInstalled product is accepted.
    EXPECT_FALSE (manager->deleteProduct (1));
    EXPECT_FALSE (manager->deleteProduct (2));
    EXPECT_FALSE (manager->deleteProduct (3));
    EXPECT_TRUE (manager->deleteProduct (4));
    EXPECT_TRUE (manager->deleteProduct (5));

    ASSERT_TRUE (pumpUntil ([&] { return manager->taskPool.getNumJobs() == 0; }));
    settle();
    // Both accepted uninstalls run in the task pool and flash in the order they were requested.
    EXPECT_EQ (actions.messages, juce::StringArray ({ "flash:delete:4", "flash:delete:5" }));
}

TEST_F (DownloadQueue, UninstallAndDownloadOfOneProductNeverOverlap)
{
    juce::WaitableEvent taskGate;
    // The held task pool keeps the uninstall of product 1 waiting, in the Deleting state, for the
    // whole first part.
    manager->taskPool.addJob (new PoolGate (taskGate), true);

    // An uninstall that waits for its turn keeps the download away ...
    auto& uninstalled = addProduct (1, UpdateAvailable);
    ASSERT_TRUE (manager->deleteProduct (1));
    EXPECT_EQ (uninstalled.queueState, QueueState::Deleting);
    // The download of a product being deleted is refused without a queue entry.
    manager->download (1, false);
    EXPECT_TRUE (queuedIds().isEmpty());
    EXPECT_FALSE (manager->deleteProduct (1)) << "one uninstall at a time";

    // ... and a download, queued or with its entry still there, keeps the uninstall away.
    auto& downloaded = addProduct (2, UpdateAvailable);
    manager->download (2, false);
    EXPECT_FALSE (manager->deleteProduct (2));
    downloaded.queueState = QueueState::Idle;   // as a verification run inside the download leaves it
    // Even with its state back to Idle, the product's queue entry still blocks the uninstall.
    EXPECT_FALSE (manager->deleteProduct (2));

    // Once the uninstall has run, the product is free again.
    taskGate.signal();
    ASSERT_TRUE (pumpUntil ([&] { return actions.messages.contains ("flash:delete:1"); }));
    ASSERT_TRUE (pumpUntil ([&] { return manager->taskPool.getNumJobs() == 0; }));
    settle();
    EXPECT_EQ (uninstalled.queueState, QueueState::Idle);
    EXPECT_EQ (uninstalled.installState, NotInstalled);
    manager->download (1, false);
    EXPECT_TRUE (queuedIds().contains (1));

    // An uninstall removed before it ran (all work stopped) frees its product too.
    manager->taskPool.addJob (new PoolGate (taskGate), true);
    taskGate.reset();
    auto& stopped = addProduct (3, Installed);
    ASSERT_TRUE (manager->deleteProduct (3));
    // stopAll drops the waiting uninstall: the product goes back to Idle and stays Installed.
    manager->stopAll();
    EXPECT_EQ (stopped.queueState, QueueState::Idle);
    EXPECT_EQ (stopped.installState, Installed);
}

TEST_F (DownloadQueue, EndOfADownloadReportsFinishedCancelledAndFailedDifferently)
{
    struct Case
    {
        bool cancelled, failed, announced;
        juce::StringArray actions;
        bool named;
    };
    // The four outcomes: a plain finish flashes "finished" and records the name; a cancellation
    // flashes "cancel"; a failure flashes "failed"; a failure already announced flashes nothing.
    // Only the plain finish adds the product's name.
    const Case cases[] = {
        { false, false, false, { "flash:finished:1" }, true },
        { true, false, false, { "flash:cancel:1" }, false },
        { false, true, false, { "flash:failed:1" }, false },
        { false, true, true, {}, false },
    };

    auto& p = addProduct (1, NotInstalled);
    for (const auto& c : cases)
    {
        manager->completedNames.clear();
        actions.messages.clear();
        {
            const juce::ScopedLock lock (manager->queueLock);
            // The product gets a verification entry (verify true) and a download entry under
            // queueLock; downloadFinished must remove only the download entry.
            manager->queue.add ({ &p, true });
            manager->queue.add ({ &p, false });
        }
        p.queueState = QueueState::Downloading;

        manager->downloadFinished (1, c.cancelled, false, c.failed, c.announced);
        settle();

        EXPECT_EQ (actions.messages, c.actions);
        EXPECT_EQ (manager->completedNames.contains (p.name), c.named);
        EXPECT_EQ (p.queueState, QueueState::Idle);
        const juce::ScopedLock lock (manager->queueLock);
        ASSERT_EQ (manager->queue.size(), 1) << "only the download entry goes";
        EXPECT_TRUE (manager->queue.getReference (0).verify);
        // The verification entry left behind is cleared so the next case starts with an empty
        // queue.
        manager->queue.clear();
    }

    actions.messages.clear();
    // Id 42 was never added, so the call finds no product and posts nothing.
    manager->downloadFinished (42, false, false);
    settle();
    EXPECT_TRUE (actions.messages.isEmpty()) << "a product that left the catalogue is ignored";
}

TEST (DownloadCompleteToast, BodiesNameTheFirstTwoAndCountTheRest)
{
    struct Case
    {
        juce::StringArray names;
        juce::String body;
    };
    // No names give an empty body; one name takes "has", two take "and" and "have"; from three on,
    // the first two are named and the rest counted, "1 other" in the singular and "N others"
    // otherwise, so five names give "A, B and 3 others".
    const Case cases[] = {
        { {}, "" },
        { { "Alpha" }, "Alpha has completed downloading." },
        { { "Alpha", "Beta" }, "Alpha and Beta have completed downloading." },
        { { "Alpha", "Beta", "Gamma" }, "Alpha, Beta and 1 other have completed downloading." },
        { { "Alpha", "Beta", "Gamma", "Delta" }, "Alpha, Beta and 2 others have completed downloading." },
        { { "A", "B", "C", "D", "E" }, "A, B and 3 others have completed downloading." },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ProductManager::completionToastBody (c.names), c.body) << c.names.joinIntoString (",");
}

TEST_F (DownloadQueue, EmptyQueueEndsTheBatchWhateverEndedItsDownloads)
{
    // With notifications off, showDownloadCompleteToast still does the batch bookkeeping checked
    // here.
    manager->notificationsEnabled = false;
    auto& p = addProduct (1, NotInstalled);

    // An empty queue with no completed names still ends the batch: batchNumber goes from 1 to 2.
    manager->showDownloadCompleteToast();
    EXPECT_EQ (manager->batchNumber, 2) << "all cancelled or failed: the batch ends all the same";

    manager->completedNames.add ("Alpha");
    {
        const juce::ScopedLock lock (manager->queueLock);
        manager->queue.add ({ &p, false });
    }
    manager->showDownloadCompleteToast();
    EXPECT_EQ (manager->batchNumber, 2) << "the queue is not empty yet";

    manager->queue.clear();
    // With the queue emptied, the batch ends: 2 becomes 3 and the names are cleared.
    manager->showDownloadCompleteToast();
    EXPECT_EQ (manager->batchNumber, 3);
    EXPECT_TRUE (manager->completedNames.isEmpty());
}

// A queue emptied by failures (or cancellations) leaves nothing of its products in the figures of
// the next download, whether the end of the batch came before that download or not.
TEST_F (DownloadQueue, TheNextBatchCountsOnlyItsOwnFilesAfterAFailedOne)
{
    manager->notificationsEnabled = false;
    // The two rounds use ids 1 and 2, then 3 and 4, so the second round starts with fresh
    // products.
    for (const bool endAnnouncedFirst : { true, false })
    {
        SCOPED_TRACE (endAnnouncedFirst ? "the emptied queue was seen first" : "the next download came first");
        const int failedId = endAnnouncedFirst ? 1 : 3, nextId = failedId + 1;
        auto& failed = addProduct (failedId, NotInstalled);
        failed.files.push_back ({ "$morva$/failed-a.mvs", 10000000 });
        failed.files.push_back ({ "$morva$/failed-b.mvs", 5000000 });
        {
            const juce::ScopedLock lock (manager->queueLock);
            for (auto& file : failed.files)
                manager->addToBatch (failed, file);
            manager->queue.add ({ &failed, false });
        }
        manager->recountFiles (failed);
        // Half of the 10000000-byte file is marked done before the failure, so stale figures would
        // show as 15000000 total bytes and 5000000 downloaded.
        manager->setBytesDone (failed, failed.files[0], 5000000);
        manager->downloadFinished (failedId, false, false, true);
        // In the first round the posted end of batch runs before the next download; in the second
        // it is still pending when that download is queued.
        if (endAnnouncedFirst)
            ASSERT_TRUE (runPostedMessages());

        auto& next = addProduct (nextId, NotInstalled);
        next.files.push_back ({ "$morva$/next.mvs", 11700000 });
        manager->download (nextId, false);
        ASSERT_EQ (queuedIds(), juce::Array<int> ({ nextId }));

        // Only next.mvs counts: 1 file, 11700000 bytes and nothing downloaded, with nothing left
        // of the failed product's two files.
        const auto figures = manager->getBatchFigures();
        EXPECT_EQ (figures.files, 1);
        EXPECT_EQ (figures.totalBytes, 11700000);
        EXPECT_EQ (figures.downloadedBytes, 0);

        // The gated download goes, and the pool with it, before the next round.
        manager->cancelAll (false);
        updater->gate.signal();
        manager->downloadPool.removeAllJobs (true, 10000);
        ASSERT_TRUE (runPostedMessages());
        // The gate is closed again so the next round's update check is held like the first.
        updater->gate.reset();
    }
}

TEST_F (DownloadQueue, ProgressCountsFilesAndBytesAndIsThrottled)
{
    auto& empty = addProduct (1, NotInstalled);
    // A product with no files counts as complete: both fractions are 1.0.
    manager->updateProductProgress (empty);
    EXPECT_EQ (empty.fileProgress, 1.0);
    EXPECT_EQ (empty.completion, 1.0);

    auto& p = addProduct (2, NotInstalled);
    p.files.push_back ({ "$morva$/a", 100 });
    p.files.push_back ({ "$morva$/b", 300 });
    manager->recountFiles (p);
    manager->setBytesDone (p, p.files[0], 100);
    manager->setBytesDone (p, p.files[1], 100);
    // One of two files is complete and 200 of 400 bytes are done, so both fractions are 0.5.
    manager->updateProductProgress (p);
    EXPECT_DOUBLE_EQ (p.fileProgress, 0.5);
    EXPECT_DOUBLE_EQ (p.completion, 0.5);

    manager->setBytesDone (p, p.files[1], 150); // soon after: held back
    manager->updateProductProgress (p);
    // Stored at once, 250 of 400 bytes would give 0.625; an update this soon after the last is not
    // stored, so 0.5 remains.
    EXPECT_DOUBLE_EQ (p.completion, 0.5);

    manager->setBytesDone (p, p.files[1], 300); // complete: always stored
    manager->updateProductProgress (p);
    // A complete product is stored whatever the timing: 400 of 400 bytes and 2 of 2 files give
    // 1.0.
    EXPECT_DOUBLE_EQ (p.completion, 1.0);
    EXPECT_DOUBLE_EQ (p.fileProgress, 1.0);
    settle();
    EXPECT_TRUE (listener.progress.contains (2));
}

TEST_F (DownloadQueue, OutdatedProgramCancelsTheBatchAfterStartingItsUpdate)
{
    // The update check now offers an update; opening the gate lets the held check run.
    updater->offerUpdate = true;
    addProduct (1, NotInstalled);
    manager->download (1, false);
    updater->gate.signal();

    // Starting the update cancels the queued download, so its cancel flash ends the wait.
    ASSERT_TRUE (pumpUntil ([&] { return actions.messages.contains ("flash:cancel:1"); }));
    EXPECT_EQ (updater->updates.load(), 1);
    EXPECT_TRUE (listener.errors.contains ("Kest Zubit is out of date and will now update."));
    EXPECT_TRUE (queuedIds().isEmpty());
}

// The user learns whether the update could not be downloaded or not started, and the batch goes on.
TEST_F (DownloadQueue, FailedSelfUpdateTellsTheUserAndKeepsTheQueue)
{
    using Outcome = ProductManager::SelfUpdater::Outcome;
    // A failure cause given by the updater is put into the message the user sees.
    const auto noFolder = juce::String ("the installer cannot be kept in \"/data/tmp\": a file is in its place");
    const std::tuple<Outcome, juce::String, juce::String> cases[] = {
        { Outcome::downloadFailed, {}, ProductManager::selfUpdateDownloadFailedMessage },
        { Outcome::startFailed, {}, ProductManager::selfUpdateStartFailedMessage },
        // The updater knows why: the user is told.
        { Outcome::startFailed, noFolder, "Kest Zubit could not update: " + noFolder
                                              + ". Your downloads will continue; the update will be tried again with your next download." },
    };
    for (const auto& [outcome, cause, message] : cases)
    {
        SCOPED_TRACE (message);
        // The download of the case before is stopped here: what it reports comes before this case.
        manager->stopAll();
        settle();
        listener.errors.clear();
        actions.messages.clear();
        // The shared updater's counters and settings are reset for each case, as they outlive the
        // loop.
        updater->updates = 0;
        updater->offerUpdate = true;
        updater->updateOutcome = outcome;
        updater->failureCause = cause;
        addProduct (1, NotInstalled);
        manager->download (1, false);
        updater->gate.signal();

        ASSERT_TRUE (pumpUntil ([&] { return listener.errors.contains (message); }));
        // Exactly two errors: the out-of-date notice and the failure message of the case.
        EXPECT_EQ (listener.errors.size(), 2) << listener.errors.joinIntoString (" / ");
        EXPECT_EQ (updater->updates.load(), 1);
        EXPECT_TRUE (listener.errors.contains ("Kest Zubit is out of date and will now update."));
        // The download queued behind the check runs (here it fails: no server), it is not cancelled.
        ASSERT_TRUE (pumpUntil ([&] { return actions.messages.contains ("flash:download:1"); }));
        EXPECT_FALSE (actions.messages.contains ("flash:cancel:1"));
    }
}

//==============================================================================
namespace
{
/** Stands in for the running application and records its quit requests. */
struct RecordingApplication : public juce::JUCEApplicationBase
{
    const juce::String getApplicationName() override { return "test"; }
    const juce::String getApplicationVersion() override { return "0"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise (const juce::String&) override {}
    void shutdown() override {}
    void anotherInstanceStarted (const juce::String&) override {}
    // The only member that does more than satisfy the base class: each quit request is counted.
    void systemRequestedQuit() override { ++quitRequests; }
    void suspended() override {}
    void resumed() override {}
    void unhandledException (const std::exception*, const juce::String&, int) override {}
    std::atomic<int> quitRequests { 0 };
};
} // namespace

// The quit ends the work at once: every pool's running job is asked to stop, the jobs queued
// behind it are dropped without running, and the application is asked to quit as soon as the
// task pool's running job has ended (the shut-down that follows waits for the other pools').
TEST_F (DownloadQueue, QuitStopsTheRunningJobsDropsTheQueuedOnesAndAsksTheApplicationAtOnce)
{
    RecordingApplication application;
    std::atomic<int> running { 0 }, stoppedOnRequest { 0 }, queuedJobsRun { 0 };
    struct Job : juce::ThreadPoolJob
    {
        // Job runs its body once and then reports itself finished; the using declaration lets the
        // body call shouldExit through the Job it receives.
        explicit Job (std::function<void (Job&)> b) : juce::ThreadPoolJob ("Job"), body (std::move (b)) {}
        JobStatus runJob() override
        {
            body (*this);
            return jobHasFinished;
        }
        using juce::ThreadPoolJob::shouldExit;
        std::function<void (Job&)> body;
    };

    // Both pools get one long job and three short jobs after it, which count themselves if they
    // ever run.
    for (auto* pool : { &manager->taskPool, &manager->installerPool })
    {
        // A long task that ends only when asked to (or after a minute), and tasks behind it.
        pool->addJob (new Job ([&] (Job& job)
                      {
                          ++running;
                          // The long job polls every 5 ms for up to 60000 ms and leaves early once
                          // asked to exit; it counts itself only if it left because it was asked.
                          for (int waited = 0; waited < 60000 && ! job.shouldExit(); waited += 5)
                              juce::Thread::sleep (5);
                          stoppedOnRequest += job.shouldExit() ? 1 : 0;
                      }), true);
        for (int i = 0; i < 3; ++i)
            pool->addJob (new Job ([&] (Job&) { ++queuedJobsRun; }), true);
    }
    // Both long jobs have started before the quit, so each pool has a running job to stop.
    ASSERT_TRUE (pumpUntil ([&] { return running.load() == 2; }));

    manager->quit();
    // At most the running job and the quit's own job are left in the task pool right after the
    // call.
    EXPECT_LE (manager->taskPool.getNumJobs(), 2) << "the queued tasks are dropped at once: the running one and the quit are left";
    EXPECT_LE (manager->installerPool.getNumJobs(), 1) << "the queued installers are dropped at once";
    // The 20000 ms bound is far below the long job's minute, so the quit request can only come
    // from the job being asked to stop.
    ASSERT_TRUE (pumpUntil ([&] { return application.quitRequests.load() == 1; }, 20000)) << "the quit waits for the running tasks";
    ASSERT_TRUE (pumpUntil ([&] { return manager->taskPool.getNumJobs() + manager->installerPool.getNumJobs() == 0; }, 20000));
    EXPECT_EQ (stoppedOnRequest.load(), 2) << "the running tasks were asked to stop";
    EXPECT_EQ (queuedJobsRun.load(), 0) << "the queued tasks never ran";
    // Any message still posted runs here, so a second quit request would show in the count.
    ASSERT_TRUE (Kest::Test::runPostedMessages());
    EXPECT_EQ (application.quitRequests.load(), 1) << "one quit request";
}
