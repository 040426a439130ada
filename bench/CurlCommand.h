#pragma once

// Helpers shared by the network benchmarks.
#include <juce_core/juce_core.h>

namespace Kest::Bench
{
/** A curl configuration file that fetches every URL into /dev/null, for curl -K. */
inline juce::File writeCurlConfig (const juce::File& folder, const juce::String& name, const juce::StringArray& urls)
{
    juce::String text;
    for (auto& u : urls)
        text << "url = \"" << u << "\"\noutput = \"/dev/null\"\n";
    auto file = folder.getChildFile (name);
    file.replaceWithText (text);
    return file;
}
} // namespace Kest::Bench
