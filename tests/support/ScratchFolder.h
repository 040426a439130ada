#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace Kest::Test
{
/** A fresh folder under the system's temp folder, deleted with its contents at the end of its scope. */
class ScratchFolder
{
public:
    explicit ScratchFolder (const juce::String& prefix = "kest-scratch");
    ~ScratchFolder();
    ScratchFolder (const ScratchFolder&) = delete;
    ScratchFolder& operator= (const ScratchFolder&) = delete;

    const juce::File& file() const { return folder; }
    juce::File operator/ (const juce::String& relative) const { return folder.getChildFile (relative); }

private:
    juce::File folder;
};

/** Deletes a folder with everything in it, names that are no valid UTF-8 too; links are removed,
    never followed. */
void removeFolder (const juce::File& folder);

/** Sets an environment variable for the rest of its scope and puts the old value back afterwards. */
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* name, const juce::String& value);
    ~ScopedEnvironment();
    ScopedEnvironment (const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator= (const ScopedEnvironment&) = delete;

private:
    std::string name;
    std::optional<std::string> previous;
};
} // namespace Kest::Test
