#pragma once

// Volumes at scratch folders, with sizes the test chooses, in place of the machine's own.

#include "modules/platform/System.h"

#include <atomic>
#include <map>
#include <mutex>

namespace Kest::Test
{
/** Volumes at folders of the test's choosing; sizes per volume (by mount point). */
struct FakeVolumes : Kest::Platform::LinuxSystem
{
    struct Size
    {
        juce::int64 total = 0, free = 0;
    };

    juce::Array<Kest::Platform::Volume> list;
    std::map<juce::String, Size> sizes;
    juce::StringArray lockedPaths; // folders the user may not write

    void add (const juce::File& root, const juce::String& label, juce::int64 total, juce::int64 free)
    {
        root.createDirectory();
        list.add ({ root.getFullPathName(), label });
        sizes[root.getFullPathName()] = { total, free };
    }

    int volumeReads = 0; // the mount table read, as the real machine would (message thread)

    juce::Array<Kest::Platform::Volume> volumes() override
    {
        ++volumeReads;
        return list;
    }

    Size sizeOf (const juce::String& path)
    {
        const auto found = sizes.find (Kest::Platform::volumeOf (juce::File (path)));
        return found != sizes.end() ? found->second : Size {};
    }

    juce::int64 volumeTotalBytes (const juce::String& root) override { return sizeOf (root).total; }
    juce::int64 volumeFreeBytes (const juce::String& path) override { return sizeOf (path).free; }

    /** How often the rights of the path were asked (a probe of whether the user may write a
        folder asks first); from any thread. */
    int accessesOf (const juce::File& path)
    {
        const std::lock_guard<std::mutex> lock (accessLock);
        return accesses[path.getFullPathName()];
    }

    Kest::Platform::PathAccess pathAccess (const juce::String& path) override
    {
        {
            const std::lock_guard<std::mutex> lock (accessLock);
            ++accesses[path];
        }
        auto access = LinuxSystem::pathAccess (path);
        if (lockedPaths.contains (path))
            access.write = false;
        return access;
    }

private:
    std::mutex accessLock;
    std::map<juce::String, int> accesses;
};
} // namespace Kest::Test
