// The self-update reply: the offered version and the installer's address, as the update check
// reads them.
#include "fuzz/FuzzSupport.h"

#include "app/AutoUpdater.h"

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    Kest::Fuzz::prepare();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::String offered;
    const auto url = AutoUpdater::parseReply (Kest::Fuzz::juceText (data, size),
                                              [&offered] (juce::String version) { offered = version; });
    // What the installer download then makes of the address.
    (void) url.toString (true);
    (void) url.getDomain();
    (void) url.getFileName();
    (void) offered.isNotEmpty();
    Kest::Fuzz::endRun();
    return 0;
}
