// The crash server's answer to an upload, read from the connection as the uploader reads it.
#include "fuzz/FuzzSupport.h"

#include "modules/Network/CrashReporter.h"

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    Kest::Fuzz::prepare();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::MemoryInputStream stream (data, size, false);
    (void) Kest::CrashReporter::readUploadReply (stream);
    Kest::Fuzz::endRun();
    return 0;
}
