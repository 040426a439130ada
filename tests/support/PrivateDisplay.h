#pragma once

namespace Kest::Test
{
/** Starts a virtual X server of this process's own (Xvfb, 1920 x 1080 x 24) and points $DISPLAY
    at it, so windows, pointer and keyboard focus are not shared with test processes that run
    at the same time. The server ends with the process (also when it crashes). Call before
    anything connects to X. False, and $DISPLAY left alone, when no server could be started. */
bool startPrivateDisplay();
} // namespace Kest::Test
