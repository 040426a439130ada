#include "tests/support/ScratchFolder.h"

#include <unistd.h>

namespace Kest::Test
{
ScratchFolder::ScratchFolder (const juce::String& prefix)
{
    folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                 .getNonexistentChildFile (prefix + "-" + juce::String ((int) ::getpid()), "", false);
    folder.createDirectory();
}

ScratchFolder::~ScratchFolder()
{
    folder.deleteRecursively();
}

ScopedEnvironment::ScopedEnvironment (const char* variable, const juce::String& value) : name (variable)
{
    if (const char* old = std::getenv (variable))
        previous = old;
    ::setenv (variable, value.toRawUTF8(), 1);
}

ScopedEnvironment::~ScopedEnvironment()
{
    if (previous)
        ::setenv (name.c_str(), previous->c_str(), 1);
    else
        ::unsetenv (name.c_str());
}
} // namespace Kest::Test
