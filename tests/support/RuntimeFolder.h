#pragma once

#include "tests/support/ScratchFolder.h"

#include <sys/stat.h>

namespace Kest::Test
{
/** A private $XDG_RUNTIME_DIR for the rest of its scope: the named events of a test (and of
    the processes it starts) live there and never meet those of other tests. */
class RuntimeFolder
{
public:
    RuntimeFolder() : variable ("XDG_RUNTIME_DIR", folder.file().getFullPathName())
    {
        ::chmod (folder.file().getFullPathName().toRawUTF8(), 0700);
    }

    const juce::File& file() const { return folder.file(); }
    juce::File operator/ (const juce::String& relative) const { return folder / relative; }

private:
    ScratchFolder folder { "kest-runtime" };
    ScopedEnvironment variable;
};
} // namespace Kest::Test
