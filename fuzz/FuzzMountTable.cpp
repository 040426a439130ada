// A mount table in the /proc/<pid>/mountinfo format, read into the volumes the library-folder
// checks use, with the file systems' labels and the block devices' removable flags from folders
// of their own.
#include "fuzz/FuzzSupport.h"

#include "modules/platform/System.h"

namespace
{
juce::File labels, devices;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    Kest::Fuzz::prepare();
    labels = dataFolder.getChildFile ("by-label");
    devices = dataFolder.getChildFile ("block");
    labels.createDirectory();
    // A disk and its partition, as the system lists them: the partition's folder inside the disk's.
    const auto disk = dataFolder.getChildFile ("devices/sdb");
    disk.getChildFile ("sdb1").createDirectory();
    disk.getChildFile ("removable").replaceWithText ("1\n");
    disk.getChildFile ("sdb1/partition").replaceWithText ("1\n");
    devices.createDirectory();
    disk.createSymbolicLink (devices.getChildFile ("8:16"), true);
    disk.getChildFile ("sdb1").createSymbolicLink (devices.getChildFile ("8:17"), true);
    juce::File ("/dev/sdb1").createSymbolicLink (labels.getChildFile ("STICK"), true);
    juce::File ("/dev/sda2").createSymbolicLink (labels.getChildFile ("My\\x20Data"), true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto volumes = Kest::Platform::LinuxSystem::parseMountInfo (Kest::Fuzz::juceText (data, size), labels, devices);
    // The system's root always comes first.
    if (volumes.isEmpty() || volumes.getReference (0).root != "/")
        __builtin_trap();
    Kest::Fuzz::endRun();
    return 0;
}
