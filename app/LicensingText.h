#pragma once

#include <juce_core/juce_core.h>

/** The licensing text of the account menu, made readable from the copyright files of the
    libraries the program contains (machine-readable Debian copyright files, or free text). */
namespace LicensingText
{
/** Marks the start of a library's record in the built-in collection: the character, the
    library's title, a line break, then its copyright file as it stands. */
constexpr juce::juce_wchar recordStart = 0x1e;

/** One library's section as markdown: its title as a first-level heading, a line naming its
    licences, its copyright lines (without e-mail addresses), then each licence's text under a
    second-level heading, paragraphs kept and lines reflowed. Of a machine-readable file the
    header, the packaging's own files and their fields are left out; a free-text file is shown
    reflowed, without e-mail addresses. */
juce::String librarySection (const juce::String& title, const juce::String& copyrightFile);

/** The whole text: a first-level heading and a short introduction, then every record of the
    collection as librarySection, separated by rules. */
juce::String fromCollection (const juce::String& collection);
} // namespace LicensingText
