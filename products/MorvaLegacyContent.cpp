// Product content of the synth's makers: the factory presets and the skins of its earlier
// releases, as the clean-up of MorvaContentCleanup.h reads them.

#include "products/MorvaContentCleanup.h"

// "<category folder>/<preset name>", exactly one "/", no extension; a trailing "*" for a preset
// that gains " SL". The list comes with the synth's content from its makers.
const juce::StringArray legacyFactoryPresets {};

// The skins whose archives ("<name>.zip" in the library's "Skins" folder) later releases
// replaced; the names come with the synth's content from its makers.
const juce::StringArray legacySkinNames {};
