// Kept apart: the display's headers clash with the test framework's.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "tests/support/PostedMessages.h"

namespace Kest::Test
{
void waitForDisplayRequests()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display != nullptr)
    {
        // Once the display has answered, it has handled every request sent before.
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        XSync (display, False);
    }
}

bool runPostedMessagesAndDisplayRequests (int timeoutMs)
{
    if (! runPostedMessages (timeoutMs))
        return false;
    waitForDisplayRequests();
    return true;
}
} // namespace Kest::Test
