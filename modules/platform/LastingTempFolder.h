#pragma once

#include <juce_core/juce_core.h>

// The user's own lasting temporary folder, and why it may not be had (see userTempFolder in
// Folders.h, which falls back to the private folder of the run).
namespace Kest::Platform
{
/** Makes sure `folder` is a real folder (not a link) of the effective user that nobody else may
    enter, as makeOwnPrivateFolder does, and says why it cannot be had when it cannot ("it is a
    link", "a file is in its place", "it belongs to another user", ...): anything else at that
    name is left alone. Empty when the folder is in place. */
juce::String whyNotOwnPrivateFolder (const juce::File& folder);

/** The user's own lasting temporary folder: "tmp" in the data folder, mode 0700 (made or put
    right as makeOwnPrivateFolder does). Unlike the private folder of a run it stays when the
    program ends, so what is started from it (an installer) outlives the program, and every
    account has its own. When it cannot be had as a folder of the user's own, an empty file, and
    `whyNot` says why (see whyNotOwnPrivateFolder); nothing at its name is removed. */
juce::File lastingUserTempFolder (juce::String& whyNot);

/** userTempFolder, and when the private folder of this run stands in for the lasting one,
    `whyNotLasting` says why the lasting one could not be had (else it is left empty). */
juce::File userTempFolder (juce::String& whyNotLasting);
} // namespace Kest::Platform
