#pragma once

// The processes this one started, read from /proc: a process started and not yet waited for is
// listed, running or ended, so a test can tell that nothing was started without waiting.

#include <juce_core/juce_core.h>

#include <set>

namespace Kest::Test
{
/** The ids of the processes this one started that are still there: running, or ended and not
    waited for. */
inline std::set<int> childProcesses()
{
    std::set<int> ids;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        for (const auto& id : juce::StringArray::fromTokens (task.getChildFile ("children").loadFileAsString(), " \n", ""))
            if (id.isNotEmpty())
                ids.insert (id.getIntValue());
    return ids;
}
} // namespace Kest::Test
