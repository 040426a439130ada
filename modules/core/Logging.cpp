#include "modules/core/Logging.h"

#include <cstdio>

namespace Kest
{
void Logging::logMessage (const juce::String& text, LogLevel level)
{
    std::fprintf (stderr, "%d - %s\n", (int) level, text.toRawUTF8());
}
} // namespace Kest
