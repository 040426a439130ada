#pragma once

#include <juce_core/juce_core.h>

// The few facts about the running process and its files that the log's system-information
// header and the log rotation need from the operating system.
namespace Kest::Platform
{
/** True when the process runs with administrator rights: here, when its effective user is root. */
bool isRunningAsAdministrator();

/** When a file was created, in nanoseconds since 1970 (its birth time; where the file system
    keeps none, the time of its last status change). 0 when the file cannot be examined.
    A symbolic link reports the file it points to. */
juce::int64 getFileCreationTime (const juce::File& file);
} // namespace Kest::Platform
