#pragma once

namespace Kest::Test
{
/** Under a bare X server (Xvfb without a window manager) the window-manager atoms that the
    framework only looks up, never creates ("WM_PROTOCOLS", "WM_STATE", ...), do not exist, and
    the first window it opens fails with BadAtom. This creates them and keeps one connection open
    for the process's life, so the server does not reset and forget them. Does nothing without
    $DISPLAY or libX11. Call before the framework opens its own connection.

    It also ignores X protocol errors as the framework does in a standalone application, so a
    test binary sharing the server with another one is not ended by a stale window id. */
void prepareBareXServer();
} // namespace Kest::Test
