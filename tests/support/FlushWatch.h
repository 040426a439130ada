#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace Kest::Test
{
/** Notes every file and folder that this process forces to the disk (fsync, fdatasync) while
    the watch lives. A test binary that uses it calls its own fsync and fdatasync, which note the
    descriptor's path and then make the system call. */
class FlushWatch
{
public:
    FlushWatch();
    ~FlushWatch();

    FlushWatch (const FlushWatch&) = delete;
    FlushWatch& operator= (const FlushWatch&) = delete;

    /** The full paths flushed so far, in order (a file may appear more than once). */
    std::vector<std::string> paths() const;

    /** Those of them inside `folder` (or the folder itself). */
    std::vector<std::string> pathsIn (const juce::File& folder) const;

    /** Kills this process (SIGKILL, as kill -9 or a crash would end it) when a path holding
        `pathPart` is about to be flushed while the watch lives: a write stopped half-way. */
    void killBeforeFlushing (const std::string& pathPart);
};
} // namespace Kest::Test
