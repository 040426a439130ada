// The system's line-based files the folder checks read: a mount table in the
// /proc/<pid>/mountinfo format, read into the volumes the library-folder checks use, with the file
// systems' labels and the block devices' removable flags from folders of their own, and into the
// mount points the elevated side refuses to delete; and the same text as the user's folder
// settings ("user-dirs.dirs"), which name the desktop.
#include "fuzz/FuzzSupport.h"

#include "modules/platform/Elevation.h"
#include "modules/platform/System.h"

#include <sstream>

namespace
{
juce::File labels, devices, userDirs;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    Kest::Fuzz::prepare();
    // The desktop as the user's folder settings name it, with a home of the scratch folder's.
    const auto home = dataFolder.getChildFile ("home");
    const auto config = dataFolder.getChildFile ("config");
    config.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8(), 1);
    ::unsetenv ("KEST_DESKTOP_DIR");
    userDirs = config.getChildFile ("user-dirs.dirs");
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

    // The elevated side's own reading: an escape only ever shortens a field, and every point is
    // one of the table's fields.
    std::istringstream table (Kest::Fuzz::text (data, size));
    for (const auto& point : Kest::Platform::readMountPoints (table))
        if (point.empty() || point.size() > size)
            __builtin_trap();

    userDirs.replaceWithData (data, size);
    const auto desktop = Kest::Platform::desktopFolder();
    if (desktop == juce::File())
        __builtin_trap();
    Kest::Fuzz::endRun();
    return 0;
}
