#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace Kest
{
class AsyncDownload;
}

/** Fetches one version history at a time from the account server's "/version/" (a POST of
    "family" and "version") on a thread of its own, so the window goes on painting and answering
    while a slow server sends it. A request that has not arrived whole within `timeLimitMs` is
    ended and counts as failed. Make, use and delete it on the message thread; deleting it ends
    a running request, whose callback then never runs. */
class VersionHistoryRequest : private juce::Timer
{
public:
    /** The longest reply taken as a version history. */
    static constexpr juce::int64 maxBytes = juce::int64 (4) << 20;

    VersionHistoryRequest();
    ~VersionHistoryRequest() override;

    /** Starts the request. `done` runs once, later, on the message thread, with the markdown; with
        an empty text when the server could not be reached or gave no complete, non-empty answer
        with status 200 in time. While a request runs, a new one does nothing and gives false. */
    bool start (const juce::String& family, const juce::String& version, std::function<void (juce::String)> done);

    bool isRunning() const noexcept { return download != nullptr; }

    /** How long a request may take, from its start to the last byte. */
    int timeLimitMs = 6000;

private:
    void timerCallback() override;
    void finish (juce::String markdown);

    std::unique_ptr<Kest::AsyncDownload> download;
    std::function<void (juce::String)> onDone;

    JUCE_DECLARE_NON_COPYABLE (VersionHistoryRequest)
};
