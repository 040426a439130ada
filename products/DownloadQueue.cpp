// The download queue of the product manager: entries, cancellations, batch figures and the
// notification that ends a batch.

#include "products/DownloadJob.h"
#include "products/Installers.h"
#include "products/MessageThreadLock.h"
#include "products/SelfUpdateFailure.h"
#include "products/Uninstall.h"
#include "products/Verification.h"

#include "modules/core/Logging.h"
#include "modules/core/ToastNotifications.h"

#include <juce_events/juce_events.h>

namespace
{
constexpr int jobStopTimeoutMs = 5000;
constexpr int quitRequestDelayMs = 50;

bool isInstallerPath (const std::string& path)
{
    return juce::String::fromUTF8 (path.c_str()).endsWithIgnoreCase (".exe");
}

/** An expansion of the product's family that is not installed and not in development. */
bool isMissingExpansionOf (const product::Instance& expansion, const product::Instance& product)
{
    return expansion.id != product.id && expansion.category == "exp" && ! expansion.inDevelopment
           && expansion.installState == product::InstallState::NotInstalled && expansion.family == product.family;
}

bool mayBeDownloaded (const product::Instance& product)
{
    return product.installState == product::InstallState::NotInstalled
           || product.installState == product::InstallState::UpdateAvailable;
}
} // namespace

//==============================================================================
void ProductManager::download (int id, bool withExpansions)
{
    if (! hasProduct (id))
        return;
    auto& product = getProduct (id);
    if (! mayBeDownloaded (product) || refuseWorkWhileCatalogueLoads())
        return;

    // An uninstall of the product is queued or running: it would delete what the download writes.
    {
        const juce::ScopedLock lock (queueLock);
        if (getQueuePosition (id) >= 0 || product.queueState == product::QueueState::Deleting)
            return;
    }

    // A refusal has been reported by the test itself.
    if (! checkFreeSpace (id))
        return;

    if (downloadPool.getNumJobs() == 0)
    {
        // What an earlier batch left (a queue that emptied before its end was announced) is
        // no part of this one.
        {
            const juce::ScopedLock lock (queueLock);
            if (! batchProducts.empty())
                endBatch();
        }
        batchStartTime = juce::Time::getCurrentTime();
        delete multiplexedCurl;
        multiplexedCurl = nullptr;
        downloadPool.addJob (new UpdateZubitJob (*this), true);
    }

    downloadPool.addJob (new DownloadJob (*this, id), true);

    if (withExpansions)
    {
        for (const auto otherId : productIds)
            if (hasProduct (otherId) && isMissingExpansionOf (getProduct (otherId), product) && getQueuePosition (otherId) < 0)
                download (otherId, false);
    }
    else
    {
        for (const auto requirementId : product.requirements)
            if (hasProduct (requirementId) && getQueuePosition (requirementId) < 0)
                download (requirementId, false);
    }
}

ProductManager::ExpansionsToInstall ProductManager::getExpansionsToInstall (int id)
{
    ExpansionsToInstall result;
    if (! hasProduct (id))
        return result;
    const auto& product = getProduct (id);

    for (const auto otherId : productIds)
    {
        if (hasProduct (otherId) && isMissingExpansionOf (getProduct (otherId), product) && getQueuePosition (otherId) < 0)
        {
            ++result.count;
            result.bytes = product::addSizes (result.bytes, getProduct (otherId).totalLength);
        }
    }
    return result;
}

namespace
{
/** Picks a pool's jobs by a test that runs while the pool holds its lock. */
class SelectJobs : public juce::ThreadPool::JobSelector
{
public:
    explicit SelectJobs (std::function<bool (juce::ThreadPoolJob*)> testToUse) : test (std::move (testToUse)) {}
    bool isJobSuitable (juce::ThreadPoolJob* job) override { return test (job); }

private:
    std::function<bool (juce::ThreadPoolJob*)> test;
};
} // namespace

void ProductManager::cancelDownload (int id, bool deleteAfterCancel)
{
    if (! hasProduct (id))
    {
        Kest::Logging::logMessage ("Invalid product id: " + juce::String (id), Kest::LogLevel::error);
        return;
    }

    auto& product = getProduct (id);
    const auto installState = product.installState;
    const auto queueState = product.queueState;

    // The jobs are looked at only while their pool holds its lock: a job that finishes meanwhile
    // is deleted by its pool, and a pointer taken out of the pool could outlive it.
    SelectJobs downloads ([&] (juce::ThreadPoolJob* poolJob)
    {
        auto* job = dynamic_cast<DownloadJob*> (poolJob);
        if (job == nullptr || job->getProductId() != id)
            return false;

        for (auto& file : product.files)
            file.batch = 0;
        job->deleteAfterCancel = deleteAfterCancel && installState == product::InstallState::NotInstalled
                                 && queueState == product::QueueState::Downloading;
        job->cancelled = true;
        job->wakeUpTransfers();
        return true;
    });
    downloadPool.removeAllJobs (true, jobStopTimeoutMs, &downloads);
    // Its files have left the batch; the job has stopped writing them (or has been asked to).
    recountFiles (product);

    bool verificationRemoved = false;
    SelectJobs verifications ([&] (juce::ThreadPoolJob* poolJob)
    {
        auto* job = dynamic_cast<VerifyJob*> (poolJob);
        const bool isThisProducts = job != nullptr && job->id == id;
        verificationRemoved = verificationRemoved || isThisProducts;
        return isThisProducts;
    });
    taskPool.removeAllJobs (true, jobStopTimeoutMs, &verifications);

    if (verificationRemoved)
    {
        const juce::ScopedLock lock (queueLock);
        product.queueState = product::QueueState::Idle;
        for (int e = 0; e < queue.size(); ++e)
        {
            if (queue.getReference (e).product == &product && queue.getReference (e).verify)
            {
                queue.remove (e);
                break;
            }
        }
        sendQueueSizeChange (queue.size());
    }
}

void ProductManager::cancelAll (bool deleteAfterCancel)
{
    // The entries are taken out under the lock, but the jobs are stopped without it: a running
    // job takes the lock itself (its entry, its file list) and would hold up its own removal.
    juce::Array<QueueEntry> entries;
    {
        const juce::ScopedLock lock (queueLock);
        entries.swapWith (queue);
        queue.minimiseStorageOverheads();
        sendQueueSizeChange (0);
    }

    for (int i = entries.size(); --i >= 0;)
        cancelDownload (entries.getReference (i).product->id, deleteAfterCancel);
}

bool ProductManager::deleteProduct (int id)
{
    auto& product = getProduct (id);
    Kest::Logging::logMessage ("Deleting product: " + product.nameForLog(), Kest::LogLevel::warn);

    if (! hasProduct (id) || product.installState == product::InstallState::Unknown
        || product.installState == product::InstallState::NotAvailable || refuseWorkWhileCatalogueLoads())
        return false;

    {
        // Nothing else may happen to the product's files until the uninstall has ended: it shows
        // as Deleting from now on, which keeps downloads and verifications away (its job puts
        // the product back to Idle at its end, or when it is removed without running).
        const juce::ScopedLock lock (queueLock);
        if (! product.isIdle() || getQueuePosition (id) >= 0)
            return false;
        product.queueState = product::QueueState::Deleting;
    }
    sendStateUpdate (id);

    taskPool.addJob (new DeleteProductJob (*this, id), true);
    return true;
}

void ProductManager::startInstaller (const juce::String& installerPath, int id)
{
    installerPool.addJob (new StartInstallerJob (*this, id, installerPath), true);
}

void ProductManager::startInstaller (const juce::String& installerPath, product::Instance& product, int catalogue)
{
    installerPool.addJob (new StartInstallerJob (*this, product, catalogue, installerPath), true);
}

void ProductManager::updateProductProgress (product::Instance& product)
{
    // The running sums of the whole list: a step costs the same however long the list is.
    const auto& listed = product.listed;
    const auto fraction = [] (double part, double whole) { return whole == 0 ? 1.0 : juce::jmin (1.0, part / whole); };
    const auto fileFraction = fraction ((double) listed.complete, (double) listed.files);
    const auto byteFraction = fraction ((double) listed.done, (double) listed.bytes);

    const auto now = juce::Time::getCurrentTime();
    if (byteFraction >= 0.999
        || (byteFraction - product.completion >= 0.001 && (now - product.lastProgressTime).inSeconds() >= 0.05))
    {
        product.lastProgressTime = now;
        product.fileProgress = fileFraction;
        product.completion = byteFraction;
        sendProgressUpdate (product.id);
    }
}

//==============================================================================
bool ProductManager::hasDownloadsInQueue()
{
    const juce::ScopedLock lock (queueLock);
    for (const auto& entry : queue)
        if (! entry.verify)
            return true;
    return false;
}

bool ProductManager::hasInstallerInQueue()
{
    const juce::ScopedLock lock (queueLock);
    for (const auto& entry : queue)
    {
        if (entry.verify)
            continue;
        for (const auto& file : entry.product->files)
        {
            ++filesWalked;
            if (isInstallerPath (file.path))
                return true;
        }
    }
    return false;
}

namespace
{
/** Adds a file with these bytes done to a sum. */
void count (product::Instance::Tally& tally, const product::Filesystem::File& file, juce::int64 done)
{
    tally.bytes = product::addSizes (tally.bytes, file.size);
    tally.done = product::addSizes (tally.done, done);
    tally.files = tally.files + 1;
    tally.complete = tally.complete + (done == file.size ? 1 : 0);
}
} // namespace

void ProductManager::addToBatch (product::Instance& product, product::Filesystem::File& file)
{
    const juce::ScopedLock lock (queueLock);
    if (file.batch != batchNumber)
    {
        file.batch = batchNumber;
        count (product.inBatch, file, file.bytesDone);
    }
    batchProducts.insert (product.id);
}

void ProductManager::setBytesDone (product::Instance& product, product::Filesystem::File& file, juce::int64 bytes)
{
    const auto before = file.bytesDone.load();
    if (before == bytes)
        return;
    file.bytesDone.value = bytes;

    // Only this thread writes the file's bytes and sums (the job that holds the list, or the
    // message thread before and after it); the views read them as they are.
    const auto change = [&] (product::Instance::Tally& tally)
    {
        tally.done = tally.done + (bytes - before);
        tally.complete = tally.complete + (bytes == file.size ? 1 : 0) - (before == file.size ? 1 : 0);
    };
    change (product.listed);
    if (file.batch == batchNumber)
        change (product.inBatch);
}

void ProductManager::recountFiles (product::Instance& product)
{
    product::Instance::Tally listed, inBatch;
    const int batch = batchNumber;
    for (const auto& file : product.files)
    {
        const auto done = file.bytesDone.load();
        count (listed, file, done);
        if (file.batch == batch)
            count (inBatch, file, done);
    }
    filesWalked += (juce::int64) product.files.size();

    product.listed = listed;
    product.inBatch = inBatch;
}

ProductManager::BatchFigures ProductManager::getBatchFigures()
{
    const juce::ScopedLock lock (queueLock);
    BatchFigures figures;
    for (const int id : batchProducts)
    {
        const auto found = products.find (id);
        if (found == products.end())
            continue;
        const auto& tally = found->second.inBatch;
        figures.files += tally.files;
        figures.completedFiles += tally.complete;
        figures.totalBytes = product::addSizes (figures.totalBytes, tally.bytes);
        figures.downloadedBytes = product::addSizes (figures.downloadedBytes, tally.done);
    }
    return figures;
}

juce::int64 ProductManager::getBatchTotalBytes()
{
    return getBatchFigures().totalBytes;
}

juce::int64 ProductManager::getBatchDownloadedBytes()
{
    return getBatchFigures().downloadedBytes;
}

int ProductManager::getBatchFileCount()
{
    return getBatchFigures().files;
}

int ProductManager::getBatchCompletedFiles()
{
    return getBatchFigures().completedFiles;
}

//==============================================================================
juce::String ProductManager::completionToastBody (const juce::StringArray& names)
{
    switch (names.size())
    {
        case 0:
            return {};
        case 1:
            return names[0] + " has completed downloading.";
        case 2:
            return names[0] + " and " + names[1] + " have completed downloading.";
        case 3:
            return names[0] + ", " + names[1] + " and 1 other have completed downloading.";
        default:
            return names[0] + ", " + names[1] + " and " + juce::String (names.size() - 2)
                   + " others have completed downloading.";
    }
}

void ProductManager::showDownloadCompleteToast()
{
    const juce::ScopedLock lock (queueLock);
    if (! queue.isEmpty())
        return;

    if (notificationsEnabled)
        if (const auto body = completionToastBody (completedNames); body.isNotEmpty())
            Kest::showToastNotification ("Kest Zubit", "Download Complete", body);

    // The batch ends with the queue, however its downloads ended: products that failed or were
    // cancelled are no part of the next one.
    completedNames.clear();
    endBatch();
}

void ProductManager::endBatch()
{
    const juce::ScopedLock lock (queueLock);
    batchNumber = batchNumber + 1;
    for (const int id : batchProducts)
        if (const auto found = products.find (id); found != products.end())
            found->second.inBatch = {};
    batchProducts.clear();
}

void ProductManager::downloadFinished (int id, bool cancelled, bool deleteAfterCancel, bool failed, bool failureAnnounced)
{
    const juce::ScopedLock lock (queueLock);
    if (! hasProduct (id))
        return;

    auto& product = getProduct (id);
    for (int i = 0; i < queue.size(); ++i)
    {
        if (queue.getReference (i).product == &product && ! queue.getReference (i).verify)
        {
            queue.remove (i);
            break;
        }
    }
    product.queueState = product::QueueState::Idle;

    if (cancelled)
    {
        sendActionMessage ("flash:cancel:" + juce::String (id));
        if (deleteAfterCancel)
            deleteProduct (id);
    }
    else if (failed)
    {
        // A failed download is no finished one: it is announced as failed (once), names nothing
        // in the notification and tells the plug-ins of no new content.
        if (! failureAnnounced)
            sendActionMessage ("flash:failed:" + juce::String (id));
    }
    else
    {
        sendActionMessage ("flash:finished:" + juce::String (id));
        completedNames.add (product.name);
        globalNotifications.send ("com.kest." + juce::String::fromUTF8 (product.family.c_str()).toLowerCase() + ".new_content");
    }

    sendStateUpdate (id);
    sendQueueSizeChange (queue.size());
    triggerAsyncUpdate();
    downloadSpeed = 0;
}

//==============================================================================
void ProductManager::quit()
{
    askAllJobsToStop();
    taskPool.addJob (new QuitJob(), true);
}

ProductManager::QuitJob::QuitJob() : juce::ThreadPoolJob ("QuitJob") {}

juce::ThreadPoolJob::JobStatus ProductManager::QuitJob::runJob()
{
    juce::MessageManager::callAsync ([]
    {
        juce::Timer::callAfterDelay (quitRequestDelayMs, []
        {
            if (auto* application = juce::JUCEApplicationBase::getInstance())
                application->systemRequestedQuit();
        });
    });
    return jobHasFinished;
}

//==============================================================================
ProductManager::UpdateZubitJob::UpdateZubitJob (ProductManager& manager)
    : juce::ThreadPoolJob ("UpdateZubitJob"),
      productManager (manager),
      autoUpdater (manager.createSelfUpdater ? manager.createSelfUpdater() : nullptr)
{
}

ProductManager::UpdateZubitJob::~UpdateZubitJob() = default;

juce::ThreadPoolJob::JobStatus ProductManager::UpdateZubitJob::runJob()
{
    if (autoUpdater == nullptr || ! autoUpdater->checkForUpdates() || shouldExit())
        return jobHasFinished;

    productManager.sendError ("Kest Zubit is out of date and will now update.");

    // A second for the user to read the notice; a job told to stop leaves at once.
    for (int waited = 0; waited < 1000 && ! shouldExit(); waited += 20)
        juce::Thread::sleep (20);
    if (shouldExit())
        return jobHasFinished;

    if (const auto outcome = autoUpdater->updateNow(); outcome != SelfUpdater::Outcome::started)
    {
        // A job stopped meanwhile (the program closes, the queue was cancelled) tells nobody.
        if (shouldExit())
            return jobHasFinished;
        // The program goes on: the downloads of the batch proceed, and the user learns why it
        // did not update.
        const bool downloadFailed = outcome == SelfUpdater::Outcome::downloadFailed;
        Kest::Logging::logMessage (downloadFailed ? "Self-update download failed; the downloads go on"
                                                  : "Self-update start failed; the downloads go on",
                                   Kest::LogLevel::error);
        const auto* failure = dynamic_cast<const SelfUpdateFailure*> (autoUpdater.get());
        if (const auto cause = failure != nullptr ? failure->getFailureCause() : juce::String(); cause.isNotEmpty())
            productManager.sendError (selfUpdateFailedMessage (cause));
        else
            productManager.sendError (downloadFailed ? selfUpdateDownloadFailedMessage : selfUpdateStartFailedMessage);
        return jobHasFinished;
    }
    // The cancellations look the queued products up in the map: with the message thread held
    // off, as a catalogue being loaded changes it. A job told to stop has nothing left to cancel.
    const MessageThreadLock lock;
    if (lock.lockWasGained())
        productManager.cancelAll (false);
    return jobHasFinished;
}
