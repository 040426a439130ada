#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "modules/platform/WindowSizeHints.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xatom.h>
#include <X11/Xlibint.h>

#include <map>

namespace Kest::Platform
{
namespace
{
using WireToEvent = Bool (*) (Display*, XEvent*, xEvent*);

struct Minimum
{
    int width = 0, height = 0; // logical pixels
};

// The windows whose smallest size is kept; message thread only.
std::map<::Window, Minimum> keptMinimums;
Display* hookedDisplay = nullptr;
WireToEvent originalPropertyConverter = nullptr;

juce::ComponentPeer* peerOf (::Window window)
{
    for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
        if (auto* peer = juce::ComponentPeer::getPeer (i))
            if ((::Window) (juce::pointer_sized_uint) peer->getNativeHandle() == window)
                return peer;
    return nullptr;
}

/** Writes the smallest size into the window's hints unless they hold it already. */
void writeMinimum (Display* display, juce::ComponentPeer& peer, Minimum minimum)
{
    const auto window = (::Window) (juce::pointer_sized_uint) peer.getNativeHandle();
    const double scale = peer.getPlatformScaleFactor();
    const int width = juce::jmax (1, juce::roundToInt (minimum.width * scale));
    const int height = juce::jmax (1, juce::roundToInt (minimum.height * scale));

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

/** On the message thread, after the hints of `window` changed: the smallest size goes back in. */
void restoreMinimum (::Window window)
{
    const auto kept = keptMinimums.find (window);
    if (kept == keptMinimums.end() || hookedDisplay == nullptr)
        return;
    if (auto* peer = peerOf (window))
        writeMinimum (hookedDisplay, *peer, kept->second);
    else
        keptMinimums.erase (kept); // the window is gone
}

/** Runs (with the display locked, on whichever thread read it) as a property event enters the
    queue: a rewrite of the size hints has the smallest size put back from the message loop. */
Bool convertPropertyEvent (Display* display, XEvent* event, xEvent* wire)
{
    const auto keep = originalPropertyConverter != nullptr ? originalPropertyConverter (display, event, wire) : False;
    if (keep && display == hookedDisplay && event->type == PropertyNotify && event->xproperty.atom == XA_WM_NORMAL_HINTS
        && event->xproperty.state == PropertyNewValue)
    {
        const auto window = event->xproperty.window;
        juce::MessageManager::callAsync ([window] { restoreMinimum (window); });
    }
    return keep;
}

void watchHintRewrites (Display* display)
{
    if (hookedDisplay != nullptr)
        return;
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    hookedDisplay = display;
    originalPropertyConverter = XESetWireToEvent (display, PropertyNotify, convertPropertyEvent);
    if (originalPropertyConverter == convertPropertyEvent)
        originalPropertyConverter = nullptr;
}
} // namespace

void setMinimumWindowSize (juce::ComponentPeer& peer, int minimumWidth, int minimumHeight)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return;

    watchHintRewrites (display);
    const Minimum minimum { minimumWidth, minimumHeight };
    keptMinimums[(::Window) (juce::pointer_sized_uint) peer.getNativeHandle()] = minimum;
    writeMinimum (display, peer, minimum);
}
} // namespace Kest::Platform
