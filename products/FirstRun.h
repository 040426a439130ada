#pragma once

#include "products/ProductManager.h"

#include <unordered_map>

/** The once-per-family deep verification of every product of the family that shows an update.
    Counts as one pending task from being queued to the end of its run; a job removed from the
    pool before it ran gives its pending task back when it is deleted. While it runs, its timer
    broadcasts the average verification progress on the message thread every 250 ms. */
class ProductManager::FirstRunJob : public juce::ThreadPoolJob,
                                    private juce::Timer
{
public:
    /** The caller has already counted the job as a pending task. */
    FirstRunJob (ProductManager& owner, const juce::String& familyName);
    ~FirstRunJob() override;

    JobStatus runJob() override;

    /** Message thread: takes each product's verification progress into `progress` and broadcasts
        "firstrun:status:" with their average. */
    void timerCallback() override;

    /** The status broadcast for an average progress, the number written as a standard output
        stream writes a double ("0.333333", "0.5", "1", "0"). */
    static juce::String statusMessage (double average);

    ProductManager& productManager;
    juce::String family;
    /** Verification progress (0..1) by product id. Its keys are set before the timer starts; after
        that only the timer callback touches it. */
    std::unordered_map<int, double> progress;

private:
    /** Stops the timer, broadcasts "firstrun:end" (when `announceEnd`), marks the family unless
        the job was asked to stop, counts the pending task down and, when none is left, schedules
        the next first-run pass. Holds the message-manager lock when it can be had (it cannot
        once the pool is asked to stop; the pass is then not scheduled). */
    void finishRun (bool announceEnd);

    bool ran = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FirstRunJob)
};

/** Runs `autoUpdate` on the message thread once every job queued before it on the task pool has
    ended. */
class ProductManager::TriggerAutoUpdatesJob : public juce::ThreadPoolJob
{
public:
    explicit TriggerAutoUpdatesJob (ProductManager& owner);

    JobStatus runJob() override;

    ProductManager& productManager;
};
