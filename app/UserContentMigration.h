#pragma once

#include <juce_core/juce_core.h>

/** The one-time move of user files out of the 32-character subfolders of the data folder, where
    earlier versions kept them per account: every file below such a subfolder is copied one level
    up, unless a file at the target is at least as new. Nothing is deleted; symbolic links are
    neither followed nor copied; names keep their bytes, whether or not they are valid text.
    Each copy, skip and failure is logged.

    True when a "settings.json" was copied into the data folder itself, so that loaded settings
    must be read again. */
bool migrateUserContent (const juce::File& dataFolder);
