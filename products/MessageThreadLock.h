#pragma once

#include <juce_events/juce_events.h>

#include <optional>

/** Holds the message thread off while the calling thread reads or changes what the message
    thread also uses (settings files, the manager's members). On the message thread itself it is
    had at once. A pool job gives up waiting when it is asked to stop, so that a message thread
    emptying the pools cannot deadlock with it: check `lockWasGained` before the step. */
class MessageThreadLock
{
public:
    MessageThreadLock()
    {
        if (auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob())
            lock.emplace (job);
        else
            lock.emplace();
    }

    bool lockWasGained() const noexcept { return lock->lockWasGained(); }

private:
    std::optional<juce::MessageManagerLock> lock;

    JUCE_DECLARE_NON_COPYABLE (MessageThreadLock)
};
