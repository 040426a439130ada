#include "products/FirstRun.h"

#include "modules/core/Logging.h"
#include "products/MessageThreadLock.h"
#include "products/ServerPath.h"
#include "products/Verification.h"

#include <algorithm>
#include <optional>
#include <sstream>
#include <vector>

//==============================================================================
void ProductManager::scheduleFirstRun()
{
    bool queued = false;

    for (const auto& family : families)
    {
        if (isDeepVerified (family))
            continue;

        ++pendingTasks;
        taskPool.addJob (new FirstRunJob (*this, family), true);
        queued = true;
    }

    if (! queued && autoUpdateEnabled && pendingTasks.load() == 0)
        taskPool.addJob (new TriggerAutoUpdatesJob (*this), true);
}

void ProductManager::autoUpdate()
{
    // The catalogue on its way schedules the automatic updates again once it has arrived.
    if (isCatalogueRequestRunning() || ! findMissingLibraryDrives().ok)
        return;

    if (! createLibraryFolders())
        return;

    std::vector<std::pair<int, juce::String>> updates; // id, name with plain spaces
    for (const auto id : productIds)
    {
        const auto found = products.find (id);
        if (found == products.end())
            continue;

        const auto& product = found->second;
        if (product.inDevelopment || product.installState != product::InstallState::UpdateAvailable)
            continue;

        Kest::Logging::logMessage ("Auto updating: " + product.nameForLog(), Kest::LogLevel::warn);
        updates.emplace_back (id, product.name.replaceCharacter ((juce::juce_wchar) 0xa0, ' '));
    }

    std::stable_sort (updates.begin(), updates.end(),
                      [] (const auto& a, const auto& b) { return a.second.compareNatural (b.second, false) < 0; });

    for (const auto& update : updates)
        download (update.first, false);
}

//==============================================================================
ProductManager::FirstRunJob::FirstRunJob (ProductManager& owner, const juce::String& familyName)
    : juce::ThreadPoolJob ("FirstRunJob"), productManager (owner), family (familyName)
{
}

ProductManager::FirstRunJob::~FirstRunJob()
{
    // Removed from the pool before it ran (all work stopped): the pending task it was counted
    // as is given back, so that automatic updates are not held back for good. No pass is
    // scheduled from here; whoever stopped the work starts the next one.
    if (! ran)
        --productManager.pendingTasks;
}

void ProductManager::queueFirstRun (const juce::String& family)
{
    if (readingCatalogue)
    {
        firstRunsAfterCatalogue.addIfNotAlreadyThere (family);
        return;
    }

    // It counts as a pending task until its run ends.
    ++pendingTasks;
    taskPool.addJob (new FirstRunJob (*this, family), true);
}

juce::ThreadPoolJob::JobStatus ProductManager::FirstRunJob::runJob()
{
    ran = true;

    // The family's records are taken with the message thread held off, since a catalogue being
    // loaded changes the list and the map; the job then works on those records to its end. The
    // keys of `progress` are complete before the timer can read them.
    std::vector<product::Instance*> records;
    int catalogue = 0;
    {
        const MessageThreadLock lock;
        if (lock.lockWasGained())
        {
            catalogue = productManager.getCatalogueNumber();
            const auto familyText = family.toStdString();
            for (const auto id : productManager.productIds)
            {
                auto* product = productManager.findRecord (id, catalogue);
                if (product != nullptr && product->installState == product::InstallState::UpdateAvailable
                    && product->family == familyText)
                {
                    records.push_back (product);
                    progress[id] = 0.0;
                }
            }
        }
    }

    startTimer (250);

    if (! records.empty())
    {
        productManager.sendActionMessage ("firstrun:start");

        for (auto* product : records)
        {
            if (shouldExit())
                break;

            Kest::Logging::logMessage ("First run verify of: " + product->nameForLog(), Kest::LogLevel::info);
            // Run in place: it treats this job's exit request as its own. A failure is reported
            // by the verification itself; the first run goes on with the next product.
            VerifyJob verification (productManager, *product, catalogue, true, false);
            verification.runJob();
        }
    }

    finishRun (! records.empty());
    return jobHasFinished;
}

void ProductManager::FirstRunJob::finishRun (bool announceEnd)
{
    // The timer's callback runs on the message thread and may be under way while this thread
    // stops it; with the message-manager lock held it is not, so no status follows the end and
    // the job can be deleted safely. The lock is also what the next pass needs (it reads the
    // families and their flags). Without it (the pool is being emptied by the message thread,
    // which then runs no timer) the pass is left to whoever stopped the work.
    const juce::MessageManagerLock lock (this);
    stopTimer();

    if (announceEnd)
        productManager.sendActionMessage ("firstrun:end");

    if (! shouldExit())
        productManager.setDeepVerified (family);

    if (productManager.pendingTasks.fetch_sub (1) == 1 && lock.lockWasGained())
        productManager.scheduleFirstRun();
}

void ProductManager::FirstRunJob::timerCallback()
{
    double sum = 0.0;
    for (auto& [id, value] : progress)
    {
        if (productManager.hasProduct (id))
            value = productManager.getProduct (id).taskProgress;
        sum += value;
    }

    const auto count = progress.empty() ? 1.0 : (double) progress.size();
    productManager.sendActionMessage (statusMessage (sum / count));
}

juce::String ProductManager::FirstRunJob::statusMessage (double average)
{
    std::ostringstream text;
    text << average;
    return "firstrun:status:" + juce::String (text.str());
}

//==============================================================================
ProductManager::TriggerAutoUpdatesJob::TriggerAutoUpdatesJob (ProductManager& owner)
    : juce::ThreadPoolJob ("TriggerAutoUpdatesJob"), productManager (owner)
{
}

juce::ThreadPoolJob::JobStatus ProductManager::TriggerAutoUpdatesJob::runJob()
{
    juce::WeakReference<ProductManager> weakManager (&productManager);
    juce::MessageManager::callAsync ([weakManager]
                                     {
                                         if (auto* manager = weakManager.get())
                                             manager->autoUpdate();
                                     });
    return jobHasFinished;
}
