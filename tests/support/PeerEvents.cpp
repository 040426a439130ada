/*
 * Drives the JUCE message loop and feeds input to windows through their peers. pumpUntil polls a
 * condition between 10 ms pumps. runPostedMessages chains posted messages to wait for earlier
 * ones. The mouse helpers give each event a strictly rising time. They move the display pointer
 * and set the global modifiers before handing the event to the peer, because the framework reads
 * both.
 */
#include "tests/support/PeerEvents.h"

namespace Kest::Test
{
void pumpMessages (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done())
    {
        // done is asked once more after the deadline, so a condition met during the last pump
        // still counts as success.
        if (juce::Time::getMillisecondCounter() > end)
            return done();
        pumpMessages (10);
    }
    return true;
}

bool runPostedMessages (int timeoutMs)
{
    for (int hop = 0; hop < 3; ++hop)
    {
        // The flag is shared rather than captured by reference, so a message that runs after a
        // time-out still writes to valid memory.
        auto ran = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([ran] { *ran = true; });
        if (! pumpUntil ([ran] { return *ran; }, timeoutMs))
            return false;
    }
    return true;
}

TestWindow::TestWindow (juce::Rectangle<int> screenBounds)
{
    setOpaque (true);
    setBounds (screenBounds);
}

TestWindow::~TestWindow()
{
    removeFromDesktop();
}

bool TestWindow::show()
{
    if (! isOnDesktop())
        addToDesktop (0);
    setVisible (true);
    toFront (true);
    // Gives the display 400 ms to map and raise the window before focus is checked. Focus is
    // grabbed only if it did not arrive by itself, and then waited for up to 10 s.
    pumpMessages (400);
    if (auto* peer = getPeer(); peer != nullptr && ! peer->isFocused())
    {
        peer->grabFocus();
        pumpUntil ([peer] { return peer->isFocused(); }, 10000);
    }
    return getPeer() != nullptr && getPeer()->isFocused();
}

void TestWindow::paint (juce::Graphics& g)
{
    g.fillAll (background);
}

namespace
{
juce::int64 eventTime = 0;

juce::int64 nextEventTime()
{
    // Each event gets a time later than the one before, even within one millisecond: two events at
    // clock 1000 get 1000 and 1001.
    eventTime = juce::jmax (eventTime + 1, juce::Time::currentTimeMillis());
    return eventTime;
}

void send (juce::Component& c, juce::Point<float> local, juce::ModifierKeys mods)
{
    auto* top = c.getTopLevelComponent();
    auto* peer = top->getPeer();
    jassert (peer != nullptr); // the component must be in a window on the desktop
    if (peer == nullptr)
        return;
    const auto position = top->getLocalPoint (&c, local);
    // The framework asks the display where the pointer is (hover tests, isMouseOver): the
    // pointer goes there too.
    juce::Desktop::setMousePosition (top->localPointToGlobal (position).roundToInt());
    // Set before the event is handled, because the framework reads the global modifiers while
    // handling it.
    juce::ModifierKeys::currentModifiers = mods;
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, mods,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            nextEventTime());
}
} // namespace

namespace Mouse
{
void move (juce::Component& c, juce::Point<float> local)
{
    send (c, local, juce::ModifierKeys::currentModifiers.withoutMouseButtons());
}

void down (juce::Component& c, juce::Point<float> local, juce::ModifierKeys mods)
{
    // A press is sent as a button-less event at the point, then the same event with the left
    // button. The component thus sees the pointer arrive before the button goes down.
    send (c, local, mods.withoutMouseButtons());
    send (c, local, mods.withFlags (juce::ModifierKeys::leftButtonModifier));
}

void up (juce::Component& c, juce::Point<float> local, juce::ModifierKeys mods)
{
    // The release is the change from the held button to no button at the same point.
    send (c, local, mods.withoutMouseButtons());
}

void click (juce::Component& c, juce::Point<float> local, juce::ModifierKeys mods)
{
    down (c, local, mods);
    up (c, local, mods);
}

void doubleClick (juce::Component& c, juce::Point<float> local)
{
    // The two clicks are sent back to back with times from nextEventTime, so they fall within the
    // framework's double-click interval.
    click (c, local);
    click (c, local);
}

void wheel (juce::Component& c, juce::Point<float> local, float deltaY)
{
    auto* top = c.getTopLevelComponent();
    auto* peer = top->getPeer();
    if (peer == nullptr)
        return;
    juce::MouseWheelDetails details;
    details.deltaX = 0.0f;
    details.deltaY = deltaY;
    details.isReversed = false;
    details.isSmooth = false;
    details.isInertial = false;
    // Unlike send, this moves neither the display pointer nor the global modifiers.
    peer->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, top->getLocalPoint (&c, local),
                            nextEventTime(), details);
}
} // namespace Mouse

bool pressKey (juce::Component& anyInWindow, const juce::KeyPress& key)
{
    auto* peer = anyInWindow.getTopLevelComponent()->getPeer();
    return peer != nullptr && peer->handleKeyPress (key);
}

void typeText (juce::Component& anyInWindow, const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        pressKey (anyInWindow, juce::KeyPress ((int) *p, juce::ModifierKeys(), *p));
}

juce::Image render (juce::Component& c)
{
    // At least 1 × 1, so a zero-sized component still yields a valid image. The image starts
    // cleared, so the parts the component leaves unpainted stay transparent.
    juce::Image image (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, false);
    return image;
}
} // namespace Kest::Test
