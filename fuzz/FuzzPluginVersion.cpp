// The plug-in version reader: the version resource of a plug-in file (a PE image), as the
// program reads it to tell whether an installed plug-in is up to date.
#include "fuzz/FuzzSupport.h"

#include "modules/core/SystemUtilities.h"
#include "modules/platform/System.h"
#include "tests/support/PeImage.h"

namespace
{
juce::File plugin;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    Kest::Fuzz::prepare();
    plugin = dataFolder.getChildFile ("Morva.dll");

    if (const auto seeds = Kest::Fuzz::seedFolder(); seeds != juce::File())
    {
        for (const bool plus : { true, false })
        {
            Kest::Test::PeImage image;
            image.pe32Plus = plus;
            image.versionMs = 0x00050004;
            image.versionLs = 0x00020000;
            const auto bytes = image.build();
            seeds.getChildFile (plus ? "pe32plus.dll" : "pe32.dll").replaceWithData (bytes.data(), bytes.size());
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    plugin.replaceWithData (data, size);
    (void) getFileVersionString (plugin.getFullPathName());

    juce::MemoryInputStream stream (data, size, false);
    (void) Kest::Platform::LinuxSystem::readPeFileVersion (stream);
    Kest::Fuzz::endRun();
    return 0;
}
