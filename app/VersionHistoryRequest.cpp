/*
 * Downloads one version history at a time, bounded by a timer and by maxBytes. Whichever ends
 * first, the download's completion or the timer, goes through finish. finish stops the timer,
 * deletes the download and passes the text to the callback taken out of onDone, so the callback
 * runs at most once. The destructor stops both without running it.
 */
#include "app/VersionHistoryRequest.h"

#include "app/ServerSettings.h"
#include "modules/Network/AsyncDownload.h"
#include "modules/core/Logging.h"
#include "modules/platform/TextInput.h"

#include <utility>

VersionHistoryRequest::VersionHistoryRequest() = default;

VersionHistoryRequest::~VersionHistoryRequest()
{
    stopTimer();
    download.reset();
}

bool VersionHistoryRequest::start (const juce::String& family, const juce::String& version, std::function<void (juce::String)> done)
{
    if (isRunning())
        return false;

    onDone = std::move (done);
    const auto url = juce::URL (getAccountServerBase() + "/version/").withParameter ("family", family).withParameter ("version", version);
    // At least 1 ms, so a zero or negative limit still ends the request through the timer.
    startTimer (juce::jmax (1, timeLimitMs));
    download = std::make_unique<Kest::AsyncDownload> (
        url, [this] (Kest::AsyncDownload*, juce::MemoryBlock bytes, bool ok)
        {
            finish (ok ? Kest::Platform::textFromUtf8 (bytes) : juce::String());
        },
        0, maxBytes, true);
    return true;
}

void VersionHistoryRequest::timerCallback()
{
    Kest::Logging::logMessage ("Version history: no complete answer within " + juce::String (timeLimitMs) + " ms",
                               Kest::LogLevel::warn);
    finish ({});
}

void VersionHistoryRequest::finish (juce::String markdown)
{
    // Ends the transfer (also from inside its own completion) before anyone can start the next.
    stopTimer();
    download.reset();
    // onDone is emptied before the call, so the callback may start the next request at once.
    if (auto callback = std::exchange (onDone, nullptr))
        callback (markdown);
}
