#pragma once

#include <juce_core/juce_core.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/mount.h>

namespace Kest::Test
{
/** A small memory file system of `sizeOption` ("size=1m") mounted on an existing folder for its
    scope, for a test run in a mount namespace of its own (runTestInOwnMountNamespace). */
class ScopedMemoryFileSystem
{
public:
    ScopedMemoryFileSystem (const juce::File& mountPoint, const char* sizeOption) : folder (mountPoint)
    {
        mounted = ::mount ("kest-test", folder.getFullPathName().toRawUTF8(), "tmpfs", 0, sizeOption) == 0;
        if (! mounted)
            error = std::strerror (errno);
    }

    ~ScopedMemoryFileSystem()
    {
        if (mounted)
            ::umount2 (folder.getFullPathName().toRawUTF8(), MNT_DETACH);
    }

    ScopedMemoryFileSystem (const ScopedMemoryFileSystem&) = delete;
    ScopedMemoryFileSystem& operator= (const ScopedMemoryFileSystem&) = delete;

    const juce::File folder;
    bool mounted = false;
    std::string error;
};
} // namespace Kest::Test
