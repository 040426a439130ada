// The registry store ("registry.json" in the data folder) as the program reads and writes it:
// the library's content folder of the current user, and the machine's VST2 folder setting.
#include "fuzz/FuzzSupport.h"

#include "modules/core/SystemUtilities.h"
#include "modules/platform/System.h"
#include "products/PluginFiles.h"

namespace
{
juce::File store;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    Kest::Fuzz::prepare();
    store = Kest::Platform::LinuxSystem::registryFile();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    store.replaceWithData (data, size);
    (void) getRegistryString ("Kest", "Morva", "ContentPath", {});
    (void) getLegacyVst2Folder();
    setRegistryString ("Kest", "Morva", "ContentPath", "/srv/Kest/Morva");
    if (getRegistryString ("Kest", "Morva", "ContentPath", {}) != "/srv/Kest/Morva")
        __builtin_trap();
    Kest::Fuzz::endRun();
    return 0;
}
