#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "modules/platform/WindowSizeHints.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Kest::Platform
{
void setMinimumWindowSize (juce::ComponentPeer& peer, int minimumWidth, int minimumHeight)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return;

    const auto window = (::Window) (juce::pointer_sized_uint) peer.getNativeHandle();
    const double scale = peer.getPlatformScaleFactor();
    const int width = juce::jmax (1, juce::roundToInt (minimumWidth * scale));
    const int height = juce::jmax (1, juce::roundToInt (minimumHeight * scale));

    const juce::XWindowSystemUtilities::ScopedXLock lock;
    XSizeHints* hints = XAllocSizeHints();
    if (hints == nullptr)
        return;
    long supplied = 0;
    if (XGetWMNormalHints (display, window, hints, &supplied) == 0)
        hints->flags = 0;
    if ((hints->flags & PMinSize) == 0 || hints->min_width != width || hints->min_height != height)
    {
        hints->flags |= PMinSize;
        hints->min_width = width;
        hints->min_height = height;
        // A largest size below the smallest would fix the window's size.
        if ((hints->flags & PMaxSize) != 0 && (hints->max_width < width || hints->max_height < height))
            hints->flags &= ~PMaxSize;
        XSetWMNormalHints (display, window, hints);
        XFlush (display);
    }
    XFree (hints);
}
} // namespace Kest::Platform
