#pragma once

#include "modules/core/LoggingWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Kest
{
/** The logging window, created on the first call with the look of the component that asks: its
    display scale, rows 22 high in the toolkit font at 17.6, and a toolkit look and feel of the
    window's own. Later calls return the same window and change nothing. Null when the logger is
    gone (during shut-down). Message thread only. */
LoggingWindow* getLogWindow (juce::Component& component);

/** The options getLogWindow gives the logger for that component. */
LogWindowOptions getLogWindowOptions (juce::Component& component);
} // namespace Kest
