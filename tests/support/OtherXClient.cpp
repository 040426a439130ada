/*
 * Acts as a second X client with its own Xlib connection and one window. The connection is kept as
 * void* and cast back by asDisplay. Each method that uses it checks for a null display, and then
 * does nothing or returns 0, nullopt or false. The constructor maps the window and waits until it
 * is viewable. The focus and size-hint methods read or change server state for any window id.
 */
#include "tests/support/OtherXClient.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>

namespace Kest::Test
{
namespace
{
::Display* asDisplay (void* d) { return static_cast<::Display*> (d); }
} // namespace

OtherXClient::OtherXClient (juce::Rectangle<int> bounds) : display (XOpenDisplay (nullptr))
{
    auto* d = asDisplay (display);
    if (d == nullptr)
        return;
    // Ignores every X error, for example a request about a window that has gone, instead of
    // letting the default handler end the process. The handler applies to the whole process.
    XSetErrorHandler ([] (::Display*, XErrorEvent*) { return 0; });

    const int screen = DefaultScreen (d);
    window = XCreateSimpleWindow (d, RootWindow (d, screen), bounds.getX(), bounds.getY(),
                                  (unsigned int) bounds.getWidth(), (unsigned int) bounds.getHeight(), 0,
                                  BlackPixel (d, screen), WhitePixel (d, screen));
    XStoreName (d, window, "another program");
    XMapRaised (d, window);
    XSync (d, False);

    // Mapped at once without a window manager; wait for it all the same.
    for (int i = 0; i < 200; ++i)
    {
        XWindowAttributes attributes;
        if (XGetWindowAttributes (d, window, &attributes) != 0 && attributes.map_state == IsViewable)
            break;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}

OtherXClient::~OtherXClient()
{
    if (auto* d = asDisplay (display))
    {
        if (window != 0)
            XDestroyWindow (d, window);
        XCloseDisplay (d);
    }
}

void OtherXClient::takeFocus()
{
    focusWindow (window);
}

void OtherXClient::focusWindow (unsigned long id)
{
    if (auto* d = asDisplay (display))
    {
        XSetInputFocus (d, (::Window) id, RevertToParent, CurrentTime);
        XSync (d, False);
    }
}

unsigned long OtherXClient::focusedWindow()
{
    auto* d = asDisplay (display);
    if (d == nullptr)
        return 0;
    ::Window focused = 0;
    int revert = 0;
    XGetInputFocus (d, &focused, &revert);
    // PointerRoot and None are both reported as 0, so callers only compare against real window
    // ids.
    return focused == PointerRoot || focused == None ? 0 : (unsigned long) focused;
}

bool OtherXClient::focusIsIn (unsigned long id)
{
    auto* d = asDisplay (display);
    // Climbs from the focused window through its parents. id is compared before the root check, so
    // a top-level id still matches itself.
    for (auto w = (::Window) focusedWindow(); d != nullptr && w != 0;)
    {
        if (w == (::Window) id)
            return true;
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (d, w, &root, &parent, &children, &count) == 0)
            return false;
        if (children != nullptr)
            XFree (children);
        // Reaching a window whose parent is the root means the chain has passed every window of
        // that top level without finding id.
        if (parent == root)
            return false;
        w = parent;
    }
    return false;
}

std::optional<juce::Point<int>> OtherXClient::minimumSizeHint (unsigned long id)
{
    auto* d = asDisplay (display);
    if (d == nullptr)
        return std::nullopt;
    // Makes a round trip first, so the server has handled this connection's earlier requests
    // before the hints are read.
    XSync (d, False);
    XSizeHints hints {};
    long supplied = 0;
    if (XGetWMNormalHints (d, (::Window) id, &hints, &supplied) == 0 || (hints.flags & PMinSize) == 0)
        return std::nullopt;
    return juce::Point<int> (hints.min_width, hints.min_height);
}
} // namespace Kest::Test
