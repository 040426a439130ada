#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "modules/platform/WindowEvents.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <X11/Xlibint.h>

#include <array>
#include <atomic>

namespace Kest::Platform
{
namespace
{
constexpr int firstCoreEventType = 2; // the protocol's KeyPress, a name the framework takes for itself
using WireToEvent = Bool (*) (Display*, XEvent*, xEvent*);

Display* watchedDisplay = nullptr;
std::array<WireToEvent, LASTEvent> originalConverters {};
std::atomic<bool> handOverPosted { false };

void handOverQueuedEvents()
{
    // Cleared first: an event queued while the reader runs posts the next hand-over.
    handOverPosted = false;
    // The framework's own reader takes every event from the queue, as if the connection had
    // data waiting.
    if (watchedDisplay != nullptr && XQLength (watchedDisplay) > 0)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (ConnectionNumber (watchedDisplay));
}

/** Runs (with the display locked, on whichever thread read it) as each event enters the queue. */
Bool convertAndNotice (Display* display, XEvent* event, xEvent* wire)
{
    const auto type = wire->u.u.type & 0x7f;
    const auto original = type < LASTEvent ? originalConverters[(size_t) type] : nullptr;
    const auto keep = original != nullptr ? original (display, event, wire) : False;
    if (keep && display == watchedDisplay && ! handOverPosted.exchange (true))
        juce::MessageManager::callAsync (handOverQueuedEvents);
    return keep;
}
} // namespace

void handleEveryQueuedWindowEvent()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (watchedDisplay != nullptr)
        return;
    auto* windowSystem = juce::XWindowSystem::getInstance();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return;

    const juce::XWindowSystemUtilities::ScopedXLock lock;
    watchedDisplay = display;
    for (int type = firstCoreEventType; type < LASTEvent; ++type)
    {
        originalConverters[(size_t) type] = XESetWireToEvent (display, type, convertAndNotice);
        if (originalConverters[(size_t) type] == convertAndNotice)
            originalConverters[(size_t) type] = nullptr;
    }
}
} // namespace Kest::Platform
