#pragma once

#include <juce_core/juce_core.h>

/** What a self-updater (ProductManager::SelfUpdater) that knows more than its outcome says about
    an update that did not start: the download pool's update check tells the user that cause. */
class SelfUpdateFailure
{
public:
    virtual ~SelfUpdateFailure() = default;
    /** Why the last update did not start, in words for the user; empty when nothing more is known. */
    virtual juce::String getFailureCause() const = 0;
};

/** What the user is told when an update failed for a known `cause`; the batch's downloads go on. */
inline juce::String selfUpdateFailedMessage (const juce::String& cause)
{
    return "Kest Zubit could not update: " + cause + ". Your downloads will continue; the update will be tried again with your next download.";
}
