/*
 * Reads from the operating system whether the effective user is root, and a file's time stamp in
 * nanoseconds, using statx.
 */
#include "modules/platform/SystemInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kest::Platform
{
bool isRunningAsAdministrator()
{
    return ::geteuid() == 0;
}

juce::int64 getFileCreationTime (const juce::File& file)
{
    struct statx info {};
    if (::statx (AT_FDCWD, file.getFullPathName().toRawUTF8(), 0, STATX_BTIME | STATX_CTIME, &info) != 0)
        return 0;

    const auto& stamp = (info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime : info.stx_ctime;
    // Seconds and nanoseconds are combined into one count: 2 s and 5 ns give 2000000005.
    return (juce::int64) stamp.tv_sec * 1000000000 + (juce::int64) stamp.tv_nsec;
}
} // namespace Kest::Platform
