#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace Kest::Test
{
/** A pool job that holds its pool's single thread until released (or stopped), so that jobs
    queued behind it stay queued where a test or a screen can see them. */
class GateJob : public juce::ThreadPoolJob
{
public:
    explicit GateJob (std::shared_ptr<juce::WaitableEvent> release) : juce::ThreadPoolJob ("GateJob"), open (std::move (release)) {}

    JobStatus runJob() override
    {
        while (! shouldExit() && ! open->wait (10))
        {
        }
        return jobHasFinished;
    }

private:
    std::shared_ptr<juce::WaitableEvent> open;
};
} // namespace Kest::Test
