#pragma once

// Volumes at scratch folders, with sizes the test chooses, in place of the machine's own.

#include "modules/platform/System.h"

#include <atomic>
#include <map>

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

    Kest::Platform::PathAccess pathAccess (const juce::String& path) override
    {
        auto access = LinuxSystem::pathAccess (path);
        if (lockedPaths.contains (path))
            access.write = false;
        return access;
    }
};
} // namespace Kest::Test
