#pragma once

#include <juce_core/juce_core.h>

// Process-wide values every part of the program reads.

/** The program's own state folder: the user's application-data folder + "Kest/zubit". */
extern juce::File dataFolder;

/** The catalogue server's HTTPS origin, with no trailing "/". */
extern juce::String serverBase;

/** The platform word in product-data requests. */
extern const juce::String platformName;

namespace Kest
{
/** An extra certificate-authority file trusted for HTTPS besides the system's own (empty when none).
    It comes from the "/caFile" setting or $KEST_CA_FILE; verification always stays on. */
juce::File getTrustedCaFile();
void setTrustedCaFile (const juce::File& caFile);
} // namespace Kest
