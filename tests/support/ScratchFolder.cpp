#include "tests/support/ScratchFolder.h"

#include <filesystem>
#include <system_error>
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
    removeFolder (folder);
}

void removeFolder (const juce::File& folder)
{
    // By the bytes of its names: the framework lists a name that is no valid UTF-8 as text that
    // leads to no file, and cannot delete it. Whatever is left (a folder without the rights to
    // remove its entries) goes as far as the framework can take it.
    std::error_code error;
    std::filesystem::remove_all (folder.getFullPathName().toStdString(), error);
    if (folder.exists())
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
