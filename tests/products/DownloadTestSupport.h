#pragma once

#include "products/DownloadJob.h"
#include "products/SelfUpdateFailure.h"
#include "tests/products/ProductManagerTestSupport.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

// In a namespace of their own: other suites of this binary have helpers of the same names.
namespace Kest::Test::Downloads
{
/** Runs the message loop until `done` answers true; a safety net against a hang, not a timing. */
inline bool pumpUntil (const std::function<bool()>& done, int maxMs = 60000)
{
    for (int waited = 0; waited < maxMs && ! done(); waited += 10)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return done();
}

/** The program's waits before further download attempts at a pace a test waits for: each
    divided by `divisor`. */
inline std::vector<int> retryDelaysDividedBy (int divisor)
{
    std::vector<int> delays;
    for (const auto ms : ProductManager::defaultRetryDelaysMs)
        delays.push_back (ms / divisor);
    return delays;
}

/** The names of a pool's jobs, running and queued, in queue order. */
inline juce::StringArray jobNames (juce::ThreadPool& pool)
{
    juce::StringArray names;
    for (int i = 0; i < pool.getNumJobs(); ++i)
        if (auto* job = pool.getJob (i))
            names.add (job->getJobName());
    return names;
}

/** The ids of the manager's queue entries, in queue order. */
inline juce::Array<int> queuedIds (ProductManager& manager)
{
    juce::Array<int> ids;
    const juce::ScopedLock lock (manager.queueLock);
    for (auto& entry : manager.queue)
        ids.add (entry.product->id);
    return ids;
}

/** Every action string the manager broadcasts, in order. */
struct ActionRecorder : public juce::ActionListener
{
    void actionListenerCallback (const juce::String& message) override { messages.add (message); }
    juce::StringArray messages;
};

/** Records the notifications of the manager's listeners. */
struct RecordingListener : public ProductManager::Listener
{
    void queueSizeChanged (int count) override { queueSizes.add (count); }
    void errorOccurred (const juce::String& message) override { errors.add (message); }
    void progressChanged (int id) override { progress.add (id); }
    juce::Array<int> queueSizes, progress;
    juce::StringArray errors;
};

/** An updater whose check waits at a gate, so the download pool stays busy until a test opens it. */
struct GatedUpdater : public ProductManager::SelfUpdater,
                      public SelfUpdateFailure
{
    struct Shared
    {
        juce::WaitableEvent gate { true };
        std::atomic<bool> offerUpdate { false };
        std::atomic<ProductManager::SelfUpdater::Outcome> updateOutcome { ProductManager::SelfUpdater::Outcome::started };
        std::atomic<int> checks { 0 }, updates { 0 };
        juce::String failureCause; // set before the gate opens
    };

    explicit GatedUpdater (std::shared_ptr<Shared> s) : shared (std::move (s)) {}

    bool checkForUpdates() override
    {
        ++shared->checks;
        shared->gate.wait (30000);
        return shared->offerUpdate;
    }

    Outcome updateNow() override
    {
        ++shared->updates;
        return shared->updateOutcome;
    }

    juce::String getFailureCause() const override { return shared->failureCause; }

    std::shared_ptr<Shared> shared;
};

/** Keeps a pool's only worker busy until the test opens the gate or the pool is emptied, so that
    what is queued behind it is seen waiting however fast it would run. */
struct PoolGate : public juce::ThreadPoolJob
{
    explicit PoolGate (juce::WaitableEvent& g) : juce::ThreadPoolJob ("Hold"), gate (g) {}
    JobStatus runJob() override
    {
        for (int waited = 0; waited < 60000 && ! shouldExit(); waited += 10)
            if (gate.wait (10))
                break;
        return jobHasFinished;
    }
    juce::WaitableEvent& gate;
};

} // namespace Kest::Test::Downloads
