// A settings file as it is read from disk: comments stripped, then parsed, then read and written
// through JSON pointers.
#include "fuzz/FuzzSupport.h"

#include "modules/core/JsonFile.h"

namespace
{
juce::File file;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    Kest::Fuzz::prepare();
    file = dataFolder.getChildFile ("fuzzed-settings.json");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto text = Kest::Fuzz::juceText (data, size);
    const auto stripped = Kest::stripJsonComments (text);
    juce::var parsed;
    (void) Kest::Platform::parseJson (stripped, parsed);

    file.replaceWithData (data, size);
    Kest::JsonFile settings (file);
    (void) settings.get ("/library_folder", "");
    (void) settings.get ("/deep_verified", false);
    (void) settings.getInt ("/eula_version", 0);
    (void) settings.getInt64 ("/lastCrashUpload", 0);
    settings.setString ("/library_folder", "/tmp/library");
    Kest::Fuzz::endRun();
    return 0;
}
