#pragma once

// The window system's input events on their way to the framework.
namespace Kest::Platform
{
/** Makes sure every window event the program has received gets handled. The framework reads
    the window system's events when their connection has data waiting; a call that waits for the
    window system's answer (reading the pointer or the focus, finishing a paint) reads the events
    that came meanwhile into the library's own queue, where nothing looks for them until the next
    event arrives: a click or a key press made in that moment went unanswered until the user
    moved the mouse again. From this call on, every event taken into that queue has the message
    loop hand the queue to the framework. Call it once, on the message thread, after the
    framework has opened its display; without one it does nothing. */
void handleEveryQueuedWindowEvent();
} // namespace Kest::Platform
