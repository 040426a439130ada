// A click that reaches the program while it waits for the display's answer to something else:
// the events are then already read from the connection, and the main window must still get them.
#include "tests/app/ShellTestSupport.h"

#include "modules/platform/WindowEvents.h"

using namespace Kest::Test;

namespace Kest::Test
{
/** Sends a left click at `position` (in the window) to the window itself and waits for the
    display's answer to a round trip: both events then wait in the library's own queue, and the
    connection holds nothing more that would wake the message loop. */
void sendClickAndWaitForTheDisplay (juce::Component& window, juce::Point<int> position);
} // namespace Kest::Test


TEST_F (ShellFixture, AClickReadWhileWaitingForTheDisplayReachesTheTitleBar)
{
    openWindow();
    Kest::Platform::handleEveryQueuedWindowEvent();
    auto* close = window->getCloseButton();
    ASSERT_NE (close, nullptr);
    bool clicked = false;
    close->onClick = [&] { clicked = true; };

    sendClickAndWaitForTheDisplay (*window, close->getBounds().getCentre());
    for (int i = 0; i < 40 && ! clicked; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_TRUE (clicked) << "the click waited in the queue for the next event";
}
