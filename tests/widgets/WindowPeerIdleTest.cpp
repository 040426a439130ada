// A window that has painted and then stays still lets the program sleep: the window's
// vertical-blank timer rests until something asks for a repaint or listens for the display's
// frames, and both still get what they ask for. Counted through the framework's timer thread,
// which wakes for every tick of every running timer.
#include <gtest/gtest.h>

#include "tests/support/PeerEvents.h"
#include "tests/support/ThreadWaits.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
/** Context switches of the framework's timer thread so far; -1 when it is not found. */
long long timerThreadSwitches()
{
    const auto threads = Kest::Test::threadsNamed ("JUCE Timer");
    return threads.size() == 1 ? Kest::Test::switchesOf (threads.front()) : -1;
}

struct StillWindow : public juce::Component
{
    StillWindow()
    {
        setOpaque (true);
        setBounds (120, 120, 320, 200);
        addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        setVisible (true);
    }
    void paint (juce::Graphics& g) override
    {
        ++paints;
        g.fillAll (juce::Colours::darkslategrey);
    }
    int paints = 0;
};

/** The timer thread's wake-ups over one second of pumping the message loop. */
long long wakeupsOverASecond()
{
    const auto before = timerThreadSwitches();
    Kest::Test::pumpMessages (1000);
    return timerThreadSwitches() - before;
}
} // namespace

TEST (WindowPeerIdle, TheVerticalBlankTimerRestsWhileNothingIsPendingAndWakesWhenAsked)
{
    StillWindow window;
    ASSERT_TRUE (Kest::Test::pumpUntil ([&] { return window.paints > 0; }, 20000));
    ASSERT_GE (timerThreadSwitches(), 0);

    // The back buffer is let go of after 3 s without a paint; from then on nothing is pending.
    // A paint for each exposure the display reports may follow the first, and a loaded machine
    // makes each late: the rest counts from the last paint, however late it came.
    for (int seen = -1; seen != window.paints;)
    {
        seen = window.paints;
        Kest::Test::pumpMessages (3500);
    }
    // At the display's rate (100 Hz here) the thread wakes at least 200 times a second; resting,
    // it wakes only for the framework's own slow timers (a few times a second at most).
    EXPECT_LT (wakeupsOverASecond(), 60) << "an idle window keeps the program awake";

    // A repaint wakes the timer and reaches the window.
    const int painted = window.paints;
    window.repaint();
    EXPECT_TRUE (Kest::Test::pumpUntil ([&] { return window.paints > painted; }, 10000));

    // So does a listener to the display's frames, though nothing repaints: it hears every frame
    // for as long as it listens, and the timer rests again once it is gone.
    Kest::Test::pumpMessages (3500);
    {
        int frames = 0;
        juce::VBlankAttachment attachment (&window, [&] { ++frames; });
        // Every frame while it listens: a loaded machine runs the timer late, so the count is
        // waited for rather than taken after a fixed time.
        EXPECT_TRUE (Kest::Test::pumpUntil ([&] { return frames >= 20; }, 10000)) << "a listener hears the frames (" << frames << ")";
    }
    Kest::Test::pumpMessages (200);
    EXPECT_LT (wakeupsOverASecond(), 60) << "resting again without a listener";
}
