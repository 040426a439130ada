#include "views/ProgressFormatter.h"

#include "modules/core/SystemUtilities.h"

#include <cmath>
#include <vector>

namespace
{
constexpr int tickMs = 250;
constexpr double minimumProgressStep = 0.001;
constexpr juce::int64 minimumByteStep = 100000;
constexpr double timeSmoothing = 0.02;
constexpr double speedWindowMs = 3000;

juce::String minutesText (int minutes)
{
    return minutes == 1 ? juce::String ("1 minute") : juce::String (minutes) + " minutes";
}

/** Whole minutes of a remainder below an hour; anything up to a minute counts as one. */
juce::String minutePart (double seconds)
{
    return seconds > 60 ? minutesText ((int) (seconds / 60)) : juce::String ("1 minute");
}

juce::String formatSpeed (double megabytesPerSecond)
{
    if (megabytesPerSecond >= 10)
        return juce::String (juce::roundToInt (megabytesPerSecond)) + " MB/s";
    if (megabytesPerSecond >= 1)
        return juce::String (megabytesPerSecond, 1) + " MB/s";
    if (megabytesPerSecond >= 0.001)
    {
        const auto kilobytes = megabytesPerSecond * 1000;
        return (kilobytes >= 10 ? juce::String (juce::roundToInt (kilobytes)) : juce::String (kilobytes, 1)) + " kB/s";
    }
    return "-";
}

/** A size in the units the speed uses ("kB", "MB"); below a kilobyte, whole bytes ("0 B"). */
juce::String formatBytes (juce::int64 bytes)
{
    if (bytes > -1000 && bytes < 1000)
        return juce::String (bytes) + " B";
    return formatSize (bytes, 1000, 2, false);
}
} // namespace

ProgressFormatter::ProgressFormatter (ProductManager& manager) : productManager (manager)
{
    productManager.addListener (this);
}

ProgressFormatter::~ProgressFormatter()
{
    cancelPendingUpdate();
    productManager.removeListener (this);
    stopTimer();
}

void ProgressFormatter::progressChanged (int)
{
    triggerAsyncUpdate();
}

void ProgressFormatter::handleAsyncUpdate()
{
    update();
}

void ProgressFormatter::queueSizeChanged (int count)
{
    // An emptied queue clears the texts at once (that costs nothing); a queue that holds entries
    // is recomputed with the progress, once per turn of the message loop.
    if (count > 0)
        triggerAsyncUpdate();
    else
        update();
    if (count > 0 && ! isTimerRunning())
    {
        // A queue that fills after standing empty is a new batch, measured from its own first
        // reading: the readings the last batch left were taken before the idle time, and would
        // spread this batch's first bytes over all of it.
        forgetSpeed();
        startTimer (tickMs);
    }
    else if (count == 0 && isTimerRunning())
        stopTimer();
}

void ProgressFormatter::update()
{
    cancelPendingUpdate();
    const int n = productManager.getQueueSize();
    if (n == 0)
    {
        for (auto text : { downloaded, total, percent, timeLeft })
            texts[text] = {};
        progress = 0;
        queueSize = 0;
        lastDownloaded = 0;
        lastTotal = 0;
        notifyViews();
        return;
    }

    const auto batch = productManager.getBatchFigures();
    const auto totalBytes = batch.totalBytes, downloadedBytes = batch.downloadedBytes;

    // A batch is measured by its bytes, as its texts are: the percentage, the bars and the
    // sizes tell one figure.
    const double p = totalBytes < 1 ? 0.0 : juce::jlimit (0.0, 1.0, (double) downloadedBytes / (double) totalBytes);

    // Small steps are not worth a refresh; a batch whose size is newly known is (its files join
    // it as their downloads start, and the first figures would stay at a total of "0.00").
    if (p - progress < minimumProgressStep && n <= queueSize && downloadedBytes <= lastDownloaded + minimumByteStep
        && totalBytes == lastTotal)
    {
        if (n != queueSize)
        {
            queueSize = n;
            notifyViews();
        }
        return;
    }

    queueSize = n;
    lastDownloaded = downloadedBytes;
    lastTotal = totalBytes;
    progress = p;
    texts[percent] = juce::String ((float) (int) (p * 1000) * 0.1f, 1) + "%";
    texts[downloaded] = formatBytes (lastDownloaded);
    texts[total] = formatBytes (lastTotal);
    showTimeLeft();
    notifyViews();
}

void ProgressFormatter::showTimeLeft()
{
    // Without a speed there is no time left to speak of: transfers that receive nothing may wait
    // for minutes before they fail.
    texts[timeLeft] = texts[speed] == "-" ? juce::String ("-") : estimateTimeLeft();
}

juce::String ProgressFormatter::estimateTimeLeft()
{
    const auto elapsed = (juce::Time::getCurrentTime() - productManager.batchStartTime).inSeconds();
    if (elapsed < 5)
        return "...";

    // The bytes still to come; a batch whose figures overtook its total has none left (an
    // unsigned difference would turn that into an endless estimate).
    const auto remaining = juce::jmax ((juce::int64) 0, lastTotal - lastDownloaded);
    const auto estimate = (double) remaining * juce::jmax (elapsed, 1.0) / (double) lastDownloaded;

    if (estimate >= 86400)
        return "...";
    if (std::isnan (estimate) || estimate < 0.001)
        return "---";
    if (estimate < 60)
        return "< 1 min";

    smoothedTimeLeft += timeSmoothing * (estimate - smoothedTimeLeft);
    return formatTimeRemaining (smoothedTimeLeft);
}

void ProgressFormatter::notifyViews()
{
    // A refresh may register or remove views (even delete the one being refreshed): walk a copy
    // of the keys and call a copy of each callback that is still registered.
    std::vector<juce::Component*> keys;
    keys.reserve (views.size());
    for (const auto& entry : views)
        keys.push_back (entry.first);

    for (auto* key : keys)
    {
        const auto found = views.find (key);
        if (found == views.end())
            continue;
        auto callback = found->second;
        if (callback)
            callback();
    }
}

void ProgressFormatter::timerCallback()
{
    sampleSpeed (juce::Time::getMillisecondCounterHiRes());
}

void ProgressFormatter::sampleSpeed (double nowMs)
{
    // No product event comes while the transfers receive nothing: the views are told here when
    // the speed they show changes, with the time left that goes with it, or they would show the
    // last speed for as long as that lasts.
    const auto shownSpeed = texts[speed];
    measureSpeed (nowMs);
    if (texts[speed] == shownSpeed)
        return;
    if (texts[timeLeft].isNotEmpty() && (texts[speed] == "-" || shownSpeed == "-"))
        showTimeLeft();
    notifyViews();
}

void ProgressFormatter::measureSpeed (double nowMs)
{
    if (productManager.getQueueSize() == 0 || productManager.isPaused())
    {
        forgetSpeed();
        return;
    }

    // The bytes that arrived over the last seconds, over their span: smooth enough not to jump
    // between ticks, and nothing once nothing has arrived for the whole span (transfers that
    // wait on a server that sends nothing keep a running average that would hold for minutes).
    speedSamples.emplace_back (nowMs, productManager.getReceivedBytes());
    while (speedSamples.size() > 2 && nowMs - speedSamples[1].first >= speedWindowMs)
        speedSamples.pop_front();

    const auto& [firstMs, firstBytes] = speedSamples.front();
    const auto spanMs = nowMs - firstMs;
    if (spanMs <= 0)
        return;
    speedMBps = juce::jmax<double> (0.0, (double) (speedSamples.back().second - firstBytes)) / spanMs * 0.001;
    texts[speed] = formatSpeed (speedMBps);
}

void ProgressFormatter::forgetSpeed()
{
    speedMBps = 0;
    texts[speed] = "-";
    speedSamples.clear();
}

juce::String ProgressFormatter::formatTimeRemaining (double seconds)
{
    // Not a number reads as no time at all; anything larger than a figure can carry is held at a
    // bound whose hours still fit, so every input gives an "<h> hour <m> minutes" text.
    constexpr double longest = 1.0e15;
    seconds = std::isnan (seconds) ? 0.0 : juce::jmin (seconds, longest);

    if (seconds < 3600)
        return minutePart (seconds);

    const auto hours = (juce::int64) (seconds / 3600);
    const auto rest = seconds - 3600.0 * (double) hours;
    return (hours == 1 ? juce::String ("1 hour ") : juce::String (hours) + " hour ") + minutePart (rest);
}
