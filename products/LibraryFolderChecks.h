#pragma once

#include <juce_core/juce_core.h>

/** True when files and folders can be created in the folder and in each of its standard
    subfolders "NKS", "Presets", "Samples" and "Skins". A missing subfolder is created for the
    probe and removed again; one created for a probe that failed is left in place. */
bool isLibraryFolderWritable (const juce::File& folder);
