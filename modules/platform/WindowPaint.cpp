#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "modules/platform/WindowPaint.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Kest::Platform
{
void repaintWindowNow (juce::Component& component)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* window = component.getTopLevelComponent();
    auto* peer = window != nullptr ? window->getPeer() : nullptr;
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (peer == nullptr || display == nullptr)
        return;

    const auto handle = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    {
        // Once the display has answered, it has also reported every earlier paint as done: the
        // window may draw again.
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        XSync (display, False);
    }
    windowSystem->processPendingPaintsForWindow (handle);

    window->repaint();
    peer->performAnyPendingRepaintsNow();

    const juce::XWindowSystemUtilities::ScopedXLock lock;
    XFlush (display);
}
} // namespace Kest::Platform
