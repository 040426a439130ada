#pragma once

#include "products/ProductManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <deque>
#include <functional>
#include <map>

/** Turns the product manager's figures for the current download batch into the texts the queue
    views show (downloaded and total size, percentage, remaining time, speed), with the batch
    progress and the number of queue entries. Everything is measured in bytes, so that the
    percentage, the bars and the sizes agree. Recomputes when progress or the queue size
    changes, at most once per 0.1 percent, new queue entry or 100000 more bytes; averages the
    speed over the last seconds and smooths the remaining time so that they do not jump; and
    tells the registered views to refresh. Progress and a queue that holds entries are
    recomputed once per turn of the message loop, however many changes arrived in it (each
    recomputation reads the sums of the batch's products, whatever the length of their lists);
    an emptied queue clears the texts at once.

    Message thread only. Views read `texts`, `progress` and `queueSize` directly and register a
    refresh callback in `views` under their own address, which they erase in their destructors. */
class ProgressFormatter : public juce::Timer,
                          private juce::AsyncUpdater,
                          public ProductManager::Listener
{
public:
    enum Text : int
    {
        downloaded = 0, // the batch's downloaded bytes, as "12.34 MB", "394.12 kB" or "512 B"
        total,          // its total bytes
        percent,        // "45.6%" of its bytes
        timeLeft,       // "2 hour 30 minutes", "< 1 min", "...", "---", or "-" without a speed
        speed           // "13 MB/s", "46 kB/s" or "-"
    };

    explicit ProgressFormatter (ProductManager& productManager);
    ~ProgressFormatter() override;

    ProgressFormatter (const ProgressFormatter&) = delete;
    ProgressFormatter& operator= (const ProgressFormatter&) = delete;

    /** Every 250 ms while the queue holds entries: the speed text (sampleSpeed with the time
        now). */
    void timerCallback() override;
    /** The speed from the bytes the downloads received over the last three seconds up to
        `nowMs` (a millisecond counter): "-" while paused, with an empty queue, and once nothing
        has arrived for that span. The first reading after a pause or an empty queue only starts
        the span. The time left reads "-" as long as the speed does; the views are told whenever
        the speed text changes. */
    void sampleSpeed (double nowMs);

    void progressChanged (int id) override;
    /** Recomputes (at the next turn of the message loop while the queue holds entries); starts
        the timer when the queue fills and stops it when it empties. A queue that fills after
        standing empty shows no speed until its own readings give one. */
    void queueSizeChanged (int count) override;

    /** Recomputes the batch texts from the product manager's figures and notifies the views (a
        recomputation that progress asked for and that is still pending is then needless). */
    void update();

    /** Whole minutes and hours, truncated: "1 minute" up to 119 seconds, "2 minutes",
        "1 hour 1 minute", "2 hour 30 minutes" (the word stays "hour"). */
    static juce::String formatTimeRemaining (double seconds);

    ProductManager& productManager;
    double smoothedTimeLeft = 0; // seconds; never reset, so a new batch starts from the last value
    juce::String texts[5];
    double progress = 0;         // batch progress 0..1 at the last recomputation
    int queueSize = 0;           // queue entries at the last update
    juce::int64 lastDownloaded = 0;
    juce::int64 lastTotal = 0;
    double speedMBps = 0;        // speed in MB/s over the last seconds; 0 when idle or paused
    std::map<juce::Component*, std::function<void()>> views;

private:
    std::deque<std::pair<double, juce::int64>> speedSamples; // (ms, received bytes) of the last seconds

    /** The progress steps of one message-loop turn: one recomputation. */
    void handleAsyncUpdate() override;
    void notifyViews();
    juce::String estimateTimeLeft();
    /** The speed text from the readings up to `nowMs`. */
    void measureSpeed (double nowMs);
    /** The time left text: the estimate, or "-" while the speed is "-". */
    void showTimeLeft();
    /** No speed, and no readings: the next reading starts a new span. */
    void forgetSpeed();
};
