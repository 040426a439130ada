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
constexpr double speedSmoothing = 0.05;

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
        return (kilobytes >= 10 ? juce::String (juce::roundToInt (kilobytes)) : juce::String (kilobytes, 1)) + " KB/s";
    }
    return "-";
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
        startTimer (tickMs);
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
    const int files = batch.files, completedFiles = batch.completedFiles;
    const auto totalBytes = batch.totalBytes, downloadedBytes = batch.downloadedBytes;

    // A batch is measured by its files, except a single product with an installer, whose
    // installer is most of it: that one is measured by its bytes.
    double p = 0;
    if (n == 1 && productManager.hasInstallerInQueue())
        p = totalBytes < 1 ? 0.0 : juce::jlimit (0.0, 1.0, (double) downloadedBytes / (double) totalBytes);
    else
        p = files < 1 ? 0.0 : juce::jlimit (0.0, 1.0, (double) completedFiles / (double) files);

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
    texts[downloaded] = formatSize (lastDownloaded, 1000, 2, false);
    texts[total] = formatSize (lastTotal, 1000, 2, false);
    texts[timeLeft] = estimateTimeLeft();
    notifyViews();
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
    if (productManager.getQueueSize() == 0 || productManager.isPaused())
    {
        speedMBps = 0;
        texts[speed] = "-";
        return;
    }

    const auto sample = productManager.getDownloadSpeed() * 0.000001;
    speedMBps = speedMBps == 0 ? sample : speedMBps + speedSmoothing * (sample - speedMBps);
    texts[speed] = formatSpeed (speedMBps);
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
