#pragma once

#include <juce_core/juce_core.h>

#include <map>

// The file work of the migrations of older content layouts (see ProductManager::mergeContent,
// renameFxPresets and renameTrancegatePresets). They run on the calling thread; failed moves
// and copies are left as they are and never cost the source its file. Names found on disk keep
// their bytes, whether or not they are valid text.

/** The codes at the start of FX preset names ("CH ", with its blank) and the module folder
    each one goes to ("chorus"). */
const std::map<juce::String, juce::String>& fxModuleCodes();

/** The extensions of single-module FX presets (".chorus"), in the order they are tried; the
    extension without its dot is the module folder. */
const juce::StringArray& fxModuleExtensions();

/** For every direct subfolder of `folder` whose name is 32 characters long: copies its files,
    with their relative paths, into `folder` itself, each only when the copy there is missing or
    older. The sources stay. */
void copyFolderContents (const juce::File& folder);

/** Moves the FX presets directly inside `folder` into their module folders (`folder`'s child
    prefix + module) under their new names ending in ".mvfxp". */
void renameFxPresetFiles (const std::map<juce::String, juce::String>& codes, const juce::StringArray& extensions,
                          const juce::File& folder, const juce::String& prefix);

/** Moves the trancegate presets (".mtp") directly inside `folder` into `folder`'s child
    prefix + "trancegate" as ".mvfxp" files. */
void moveTrancegatePresetFiles (const juce::File& folder, const juce::String& prefix);
