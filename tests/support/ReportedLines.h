#pragma once

#include "modules/platform/BoundedRead.h"

namespace Kest::Test
{
/** Collects what the platform layer reports about the program's own files (read, kept aside or
    not written) while it lives, in place of the log. */
struct ReportedLines
{
    ReportedLines()
    {
        Kest::Platform::setUnreadableFileReporter ([this] (const juce::String& line) { lines.add (line); });
    }
    ~ReportedLines() { Kest::Platform::setUnreadableFileReporter ({}); }

    juce::StringArray lines;
};
} // namespace Kest::Test
