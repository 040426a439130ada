// The mini-dump reader that picks the dumps of this version for upload.
#include "fuzz/FuzzSupport.h"

#include "modules/Network/CrashReporter.h"
#include "modules/core/Version.h"

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    Kest::Fuzz::prepare();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const juce::MemoryBlock dump (data, size);
    (void) Kest::CrashReporter::dumpHasVersion (dump, Kest::programVersion);
    Kest::Fuzz::endRun();
    return 0;
}
