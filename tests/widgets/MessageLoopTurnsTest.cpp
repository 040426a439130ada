// The window keeps answering while posted messages keep coming: a busy start-up whose workers keep
// the queue full, or a message that posts the next one, must not hold the display's events back
// until the queue runs empty.
#include <gtest/gtest.h>

#include "tests/support/PeerEvents.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <memory>

namespace
{
struct PointerWatch : public juce::Component
{
    PointerWatch()
    {
        setOpaque (true);
        setBounds (120, 120, 320, 200);
        addToDesktop (0);
        setVisible (true);
    }
    void paint (juce::Graphics& g) override
    {
        ++paints;
        g.fillAll (juce::Colours::darkslategrey);
    }
    void mouseMove (const juce::MouseEvent&) override { onMove(); }
    void mouseEnter (const juce::MouseEvent&) override { onMove(); }

    int paints = 0;
    std::function<void()> onMove = [] {};
};

/** Moves the display's pointer as a user's mouse does, through the X test extension. */
struct Pointer
{
    Pointer() : display (XOpenDisplay (nullptr), XCloseDisplay) {}

    bool usable() const
    {
        int event = 0, error = 0, major = 0, minor = 0;
        return display != nullptr && XTestQueryExtension (display.get(), &event, &error, &major, &minor);
    }
    void moveTo (juce::Point<int> screen)
    {
        XTestFakeMotionEvent (display.get(), -1, screen.x, screen.y, CurrentTime);
        XSync (display.get(), False);
    }

    std::unique_ptr<Display, decltype (&XCloseDisplay)> display;
};
} // namespace

TEST (MessageLoopTurns, TheWindowsInputArrivesWhilePostedMessagesKeepComing)
{
    Pointer pointer;
    ASSERT_TRUE (pointer.usable());
    PointerWatch window;
    ASSERT_TRUE (Kest::Test::pumpUntil ([&] { return window.paints > 0; }, 20000));
    pointer.moveTo ({ 10, 10 });
    Kest::Test::pumpMessages (200);

    // Each message posts the next until the pointer is heard or ten seconds have passed.
    bool heard = false, chainEnded = false;
    int ran = 0, ranWhenHeard = -1;
    window.onMove = [&]
    {
        if (! heard)
            ranWhenHeard = ran;
        heard = true;
    };
    const auto giveUpAt = juce::Time::getMillisecondCounter() + 10000;
    std::function<void()> next = [&]
    {
        ++ran;
        if (! heard && juce::Time::getMillisecondCounter() < giveUpAt)
            juce::MessageManager::callAsync (next);
        else
            chainEnded = true;
    };
    juce::MessageManager::callAsync (next);
    pointer.moveTo (window.getScreenBounds().getCentre());

    ASSERT_TRUE (Kest::Test::pumpUntil ([&] { return chainEnded && heard; }, 20000));
    EXPECT_LT (ranWhenHeard, ran) << "the pointer was heard only once the queue had run empty";

    // A message posted during a long turn, once the socket's bytes have run out, is delivered
    // in the next turn, not whenever something else happens to be posted.
    std::vector<int> order;
    for (int i = 0; i < 1000; ++i)
        juce::MessageManager::callAsync ([&order, i]
                                         {
                                             order.push_back (i);
                                             if (i == 500)
                                                 juce::MessageManager::callAsync ([&order] { order.push_back (1000); });
                                         });
    for (int turn = 0; turn < 3 && order.size() < 1001; ++turn)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (0); // one poll of the loop
    EXPECT_EQ (order.size(), 1001u);
    EXPECT_TRUE (std::is_sorted (order.begin(), order.end()));
}
