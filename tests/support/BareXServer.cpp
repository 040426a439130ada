#include "tests/support/BareXServer.h"

#include <cstdlib>
#include <dlfcn.h>
#include <initializer_list>

namespace Kest::Test
{
void prepareBareXServer()
{
    if (std::getenv ("DISPLAY") == nullptr)
        return;

    // Loaded at run time, as the framework does, so the tests need no X11 link dependency.
    auto* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (x11 == nullptr)
        return;

    using OpenDisplay = void* (*) (const char*);
    using InternAtom = unsigned long (*) (void*, const char*, int);
    using ErrorHandler = int (*) (void*, void*);
    using SetErrorHandler = ErrorHandler (*) (ErrorHandler);
    auto openDisplay = reinterpret_cast<OpenDisplay> (::dlsym (x11, "XOpenDisplay"));
    auto internAtom = reinterpret_cast<InternAtom> (::dlsym (x11, "XInternAtom"));
    auto setErrorHandler = reinterpret_cast<SetErrorHandler> (::dlsym (x11, "XSetErrorHandler"));
    if (openDisplay == nullptr || internAtom == nullptr || setErrorHandler == nullptr)
        return;

    // The framework ignores protocol errors (such as asking about a window another client has
    // just closed) only in a standalone application; Xlib's own handler would end the test
    // binary instead.
    setErrorHandler ([] (void*, void*) { return 0; });

    static void* display = openDisplay (nullptr); // kept open on purpose
    if (display == nullptr)
        return;

    for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                              "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE",
                              "_NET_WM_STATE_HIDDEN" })
        internAtom (display, name, 0);
}
} // namespace Kest::Test
