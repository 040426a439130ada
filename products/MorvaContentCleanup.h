#pragma once

#include "products/ProductManager.h"

// The synth's presets and skins of earlier releases, brought into the current layout: factory
// presets from their category folders into "Factory Presets", volume numbers out of folder names,
// old category codes out of preset file names, and the archives of retired skins removed.
//
// Everything stays inside the synth's library folder: folders reached through a link that leads
// out of it are left alone, and no move replaces a file that holds something else.

/** The factory presets of earlier releases, "<category folder>/<preset name>" without extension;
    a trailing "*" marks a preset whose new name gains " SL". Built when the program starts. */
extern const juce::StringArray legacyFactoryPresets;

/** The skins of earlier releases whose archives are removed. */
extern const juce::StringArray legacySkinNames;

/** The four clean-up steps over the presets folder (the library folder + "/Presets/"), on the
    calling thread, with the tables above. Stops between two moves when the pool job it runs in
    is asked to exit; the next run picks up where it stopped. */
void cleanupMorvaContent (const juce::String& presetsFolder);

/** The same with tables of the caller's. */
void cleanupMorvaContent (const juce::String& presetsFolder, const juce::StringArray& factoryPresets,
                          const juce::StringArray& skinNames);

/** Deletes skinName + ".zip" (the name's own extension replaced) in the skins folder when it is
    a file. */
void deleteLegacySkinArchive (const juce::File& skinsFolder, const juce::String& skinName);

/** Runs the clean-up on the task pool; queued whenever the synth's family is registered with a
    library folder. */
class ProductManager::CleanupMorvaContentJob : public juce::ThreadPoolJob
{
public:
    explicit CleanupMorvaContentJob (const juce::String& presetsFolder);
    JobStatus runJob() override;

private:
    juce::String presetsFolder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CleanupMorvaContentJob)
};
