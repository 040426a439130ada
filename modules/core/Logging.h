#pragma once

#include <juce_core/juce_core.h>

namespace Kest
{
enum LogLevel : int
{
    debug = 0,
    log = 1,
    info = 2,
    warn = 3,
    error = 4
};

/** The process-wide logger. Callable from any thread. */
class Logging
{
public:
    static void logMessage (const juce::String& text, LogLevel level);
    static void logMessage (const juce::String& text, int level) { logMessage (text, (LogLevel) level); }
};
} // namespace Kest
