/*
 * Tests LinuxSystem's platform queries against hand-built inputs and the running machine: reading
 * a PE file's fixed version from bytes and from disk, turning a mountinfo table into volumes with
 * labels and removability, and reading the kernel version, machine name, free space, uptime, path
 * access bits, a JSON registry store and a swappable process-wide system. The parsing tests pass
 * strings and scratch folders straight to static functions, so no real /proc, /dev or by-label
 * folder is read. The registry fixture deletes the store before and after each test and clears the
 * machine override, because both are shared by every test in the process.
 */
#include <gtest/gtest.h>

#include "modules/platform/System.h"
#include "tests/support/PeImage.h"
#include "tests/support/ScratchFolder.h"

#include <sys/utsname.h>
#include <unistd.h>

using Kest::Platform::LinuxSystem;
using Kest::Test::PeImage;

namespace
{
// The stream is built with keepInternalCopy false, so it reads the caller's vector in place. That
// vector outlives the call, and each case tests only the parser, not file access.
std::optional<Kest::Platform::FileVersion> readVersion (const std::vector<juce::uint8>& bytes)
{
    juce::MemoryInputStream in (bytes.data(), bytes.size(), false);
    return LinuxSystem::readPeFileVersion (in);
}
} // namespace

TEST (PeFileVersion, ReadsTheFixedVersionOfBothImageKinds)
{
    // PE32+ and PE32 optional headers have different layouts. The version must be found through
    // both.
    for (const bool plus : { true, false })
    {
        PeImage image;
        image.pe32Plus = plus;
        // The two words have distinct halves, so a swapped, truncated or mixed-up field fails one
        // of the equality checks below.
        image.versionMs = 0x0007000B;
        image.versionLs = 0x01F40009;
        const auto version = readVersion (image.build());
        ASSERT_TRUE (version.has_value()) << (plus ? "PE32+" : "PE32");
        EXPECT_EQ (version->mostSignificant, 0x0007000Bu);
        EXPECT_EQ (version->leastSignificant, 0x01F40009u);
    }
}

TEST (PeFileVersion, DamagedOrForeignFilesHaveNoVersion)
{
    using Bytes = std::vector<juce::uint8>;
    // A case can spoil the image in two ways: settings change the builder before build(), and
    // damage edits the finished bytes. A case uses whichever level its fault needs.
    struct Case
    {
        const char* what;
        std::function<void (PeImage&)> settings;
        std::function<void (Bytes&)> damage;
    };
    const auto none = [] (Bytes&) {};
    const auto plain = [] (PeImage&) {};
    // The raw offsets assume the layout PeImage builds by default. Moving data in PeImage may mean
    // moving these offsets too. For example, 0x3C holds the MZ header's offset to the PE header.
    // Writing F0 FF there makes that offset 0xFFF0, or 65520, which points past the image's end.
    // "empty file" checks that zero bytes give no version rather than a read past the end.
    const Case cases[] = {
        { "no version resource", [] (PeImage& p) { p.withVersionResource = false; }, none },
        { "wrong signature", [] (PeImage& p) { p.signature = 0x12345678; }, none },
        { "not MZ", plain, [] (Bytes& b) { b[0] = 'X'; } },
        { "no PE header", plain, [] (Bytes& b) { b[0x40] = 'N'; } },
        { "header offset past the end", plain, [] (Bytes& b) { b[0x3C] = 0xF0; b[0x3D] = 0xFF; } },
        { "cut inside the resource", plain, [] (Bytes& b) { b.resize (0x260); } },
        { "cut after the headers", plain, [] (Bytes& b) { b.resize (0x150); } },
        { "resource directory loops to itself", plain, [] (Bytes& b) { b[0x200 + 20] = 0; b[0x200 + 23] = 0x80; } },
        { "data entry points outside the section", plain, [] (Bytes& b) { b[0x200 + 0x48 + 1] = 0x70; } },
        { "version block too short", plain, [] (Bytes& b) { b[0x200 + 0x58] = 20; } },
        { "empty file", plain, [] (Bytes& b) { b.clear(); } },
    };
    // Each case builds a fresh image, so damage from one case never carries into the next.
    for (const auto& c : cases)
    {
        PeImage image;
        c.settings (image);
        auto bytes = image.build();
        c.damage (bytes);
        EXPECT_FALSE (readVersion (bytes).has_value()) << c.what;
    }
}

TEST (PeFileVersion, FilesOnDisk)
{
    Kest::Test::ScratchFolder scratch;
    LinuxSystem system;
    // The image is written to disk so that fileVersion's own file opening is covered. The default
    // PeImage is expected to carry 0x00010002 as its most significant word.
    const auto dll = PeImage().writeTo (scratch / "plugin.dll");
    const auto version = system.fileVersion (dll.getFullPathName());
    ASSERT_TRUE (version.has_value());
    EXPECT_EQ (version->mostSignificant, 0x00010002u);

    (scratch / "notes.txt").replaceWithText ("MZ but nothing else");
    // The text file starts with "MZ" but has nothing after it. It must fail after the first check
    // passes.
    EXPECT_FALSE (system.fileVersion ((scratch / "notes.txt").getFullPathName()).has_value());
    EXPECT_FALSE (system.fileVersion ((scratch / "missing.dll").getFullPathName()).has_value());
    // A folder path must give no version rather than be opened as a file.
    EXPECT_FALSE (system.fileVersion (scratch.file().getFullPathName()).has_value()); // a folder
}

TEST (MountTable, RealFileSystemsRootFirstWithLabels)
{
    Kest::Test::ScratchFolder scratch;
    const auto device = scratch / "sdb1";
    device.replaceWithText ("");
    const auto labels = scratch / "by-label";
    labels.createDirectory();
    // The label link's name keeps the escaped "\x20", and the parser must turn it back into a
    // space ("Sample Drive"). It finds the label because this link resolves to the mounted device
    // path.
    ASSERT_EQ (::symlink (device.getFullPathName().toRawUTF8(), labels.getChildFile ("Sample\\x20Drive").getFullPathName().toRawUTF8()), 0);

    // The table mixes entries that must be dropped and kept. Dropped: proc, tmpfs, a bind mount
    // whose mount root is /home/shared rather than /, and the vfat /boot/efi. The duplicate /data
    // line may appear only once. The octal escape \040 must decode to a space, and "/" is listed
    // third here but must come out first.
    const juce::String mountInfo =
        "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
        "30 27 8:17 / /mnt/samples\\040library rw,relatime - ext4 " + device.getFullPathName() + " rw\n"
        "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "31 27 0:28 / /run/user/0 rw - tmpfs tmpfs rw\n"
        "32 27 8:2 /home/shared /srv/bind rw - ext4 /dev/sda2 rw\n"
        "33 27 8:1 / /boot/efi rw - vfat /dev/sda1 rw\n"
        "34 27 8:3 / /data rw - xfs /dev/sda3 rw\n"
        "35 27 8:3 / /data rw - xfs /dev/sda3 rw\n";
    const auto volumes = LinuxSystem::parseMountInfo (mountInfo, labels);

    juce::StringArray roots;
    for (const auto& v : volumes)
        roots.add (v.root);
    // "/" comes first, then the other volumes in table order, with the second /data line removed.
    EXPECT_EQ (roots.joinIntoString ("|"), "/|/mnt/samples library|/data");
    ASSERT_EQ (volumes.size(), 3);
    EXPECT_EQ (volumes[1].label, "Sample Drive");
    // /dev/sda3 has no link in the by-label folder, so its label is empty rather than missing.
    EXPECT_EQ (volumes[2].label, "");
}

TEST (MountTable, RemovableDrivesAreToldByTheirDevice)
{
    // A block-device folder as the system shows it: entries "major:minor" leading to the devices.
    Kest::Test::ScratchFolder scratch;
    const auto devices = scratch / "devices";
    // This helper makes the device folder, gives it a "removable" file only when a value is
    // passed, and links "major:minor" to it in dev-block. Partitions get no "removable" file, so
    // the parser must take the flag from the disk folder above them.
    const auto link = [&] (const char* number, const char* folder, const char* removable)
    {
        const auto device = devices.getChildFile (folder);
        device.createDirectory();
        if (removable != nullptr)
            device.getChildFile ("removable").replaceWithText (removable);
        (scratch / "dev-block").createDirectory();
        ASSERT_EQ (::symlink (device.getFullPathName().toRawUTF8(), (scratch / "dev-block").getChildFile (number).getFullPathName().toRawUTF8()), 0);
    };
    link ("8:0", "pci0000:00/ata1/block/sda", "0");
    link ("8:1", "pci0000:00/ata1/block/sda/sda1", nullptr);
    link ("8:16", "pci0000:00/sdcard/block/mmcblk0", "1");
    link ("8:17", "pci0000:00/sdcard/block/mmcblk0/mmcblk0p1", nullptr);
    // This disk reports "0", but the test expects its partition to count as removable. It sits on
    // a usb2 path.
    link ("8:32", "pci0000:00/usb2/2-1/host6/block/sdc", "0");
    link ("8:33", "pci0000:00/usb2/2-1/host6/block/sdc/sdc1", nullptr);

    const juce::String mountInfo =
        "27 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "30 27 8:17 / /media/card rw - vfat /dev/mmcblk0p1 rw\n"
        "31 27 8:33 / /media/stick rw - exfat /dev/sdc1 rw\n"
        "32 27 8:48 / /data rw - ext4 /dev/sdd1 rw\n";
    // The third argument replaces the block-device folder. The by-label folder here does not
    // exist, and that must not stop parsing.
    const auto volumes = LinuxSystem::parseMountInfo (mountInfo, scratch / "by-label", scratch / "dev-block");
    ASSERT_EQ (volumes.size(), 4);
    EXPECT_FALSE (volumes[0].removable) << "the system disk";
    EXPECT_TRUE (volumes[1].removable) << "a card reader's card";
    EXPECT_TRUE (volumes[2].removable) << "a USB stick the system calls fixed";
    EXPECT_FALSE (volumes[3].removable) << "a device the folder does not know";
}

TEST (MountTable, DrivesTheDesktopMountsAreListedAndTheRunTimeFoldersFileSystemsAreNot)
{
    Kest::Test::ScratchFolder scratch;
    (scratch / "dev-block").createDirectory();
    // Only 8:16 is linked, and it sits on a usb path. Every other device number in the cases below
    // is unknown to the folder, so those volumes are listed but not removable.
    const auto stick = scratch / "devices/usb1/1-1/host7/block/sdb";
    stick.createDirectory();
    ASSERT_EQ (::symlink (stick.getFullPathName().toRawUTF8(), (scratch / "dev-block/8:16").getFullPathName().toRawUTF8()), 0);

    struct Case
    {
        const char* line;
        const char* root; // where it is listed; nullptr: it is not
        bool removable = false;
    };
    const Case cases[] = {
        { "40 27 8:16 / /run/media/dana/USB\\040STICK rw - vfat /dev/sdb rw", "/run/media/dana/USB STICK", true },
        { "41 27 8:33 / /media/dana/Samples rw - exfat /dev/sdc1 rw", "/media/dana/Samples" },
        { "42 27 8:49 / /media/Backup rw - ext4 /dev/sdd1 rw", "/media/Backup" },
        { "43 27 7:0 / /run/media/dana/Disc rw - iso9660 /dev/loop0 ro", "/run/media/dana/Disc" },
        { "44 27 0:50 / /run/user/1000 rw - tmpfs tmpfs rw", nullptr },
        { "45 44 0:51 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw", nullptr },
        { "46 27 0:52 / /run/media/dana/Share rw - fuse.sshfs dana@host: rw", nullptr },
        { "47 27 8:65 / /run/initramfs rw - ext4 /dev/sde1 rw", nullptr },
        { "48 27 0:53 / /run/credentials/systemd-sysctl.service ro - ramfs ramfs ro", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.line);
        // Each case follows a root line. A listed entry therefore gives two volumes and appears at
        // index 1, and an unlisted entry leaves only the root.
        const auto volumes = LinuxSystem::parseMountInfo ("27 1 8:1 / / rw - ext4 /dev/sda1 rw\n" + juce::String (c.line) + "\n",
                                                          scratch / "by-label", scratch / "dev-block");
        ASSERT_EQ (volumes.size(), c.root != nullptr ? 2 : 1);
        if (c.root != nullptr)
        {
            EXPECT_EQ (volumes[1].root, c.root);
            EXPECT_EQ (volumes[1].removable, c.removable);
        }
    }
}

TEST (MountTable, RootIsListedEvenWhenItIsNotADisk)
{
    // The root is kept even when its file system is an overlay, and a missing label folder is no
    // error.
    const auto volumes = LinuxSystem::parseMountInfo ("1 0 0:5 / / rw - overlay overlay rw\n", juce::File ("/nonexistent"));
    ASSERT_EQ (volumes.size(), 1);
    EXPECT_EQ (volumes[0].root, "/");
}

// The results are checked against uname. For example, a release "6.1.0-13-amd64" split on "." and
// "-" gives major 6 and minor 1.
TEST (LinuxSystem, MachineQueries)
{
    LinuxSystem system;
    struct utsname names;
    ASSERT_EQ (::uname (&names), 0);
    const auto version = system.kernelVersion();
    const auto release = juce::StringArray::fromTokens (juce::String (names.release), ".-", "");
    EXPECT_EQ (version.major, release[0].getIntValue());
    EXPECT_EQ (version.minor, release[1].getIntValue());
    EXPECT_EQ (system.machineName(), juce::String (names.machine));

    const auto volumes = system.volumes();
    ASSERT_FALSE (volumes.isEmpty());
    EXPECT_EQ (volumes[0].root, "/");
    EXPECT_GT (system.volumeTotalBytes ("/"), 0);
    // A path that is no mount gives 0 rather than an error.
    EXPECT_EQ (system.volumeTotalBytes ("/no/such/mount"), 0);

    const auto first = system.uptimeMs();
    EXPECT_GT (first, 0u);
    // Uptime must be positive and never go backwards between two calls.
    EXPECT_GE (system.uptimeMs(), first);
}

TEST (LinuxSystem, PathAccessOfMissingAndReadOnlyPaths)
{
    Kest::Test::ScratchFolder scratch;
    LinuxSystem system;
    EXPECT_FALSE (system.pathAccess ((scratch / "missing").getFullPathName()).exists);
    // An empty path is reported as missing, not as the current folder.
    EXPECT_FALSE (system.pathAccess ("").exists);

    const auto file = scratch / "locked.txt";
    file.replaceWithText ("x");
    // Mode 0444 clears every write and execute bit, so the file must read as readOnly and not
    // executable.
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0444), 0);
    const auto access = system.pathAccess (file.getFullPathName());
    EXPECT_TRUE (access.exists && access.checked && access.read);
    EXPECT_TRUE (access.readOnly);
    EXPECT_FALSE (access.execute);

    // A folder without write bits is not "read-only" in the attribute sense: only a file is.
    EXPECT_FALSE (system.pathAccess (scratch.file().getFullPathName()).readOnly);
}

// registryFile() and the local-machine override are static, so they are shared by every test. Each
// test starts with no store file. TearDown also clears the override with an empty value so it
// cannot leak into later tests.
class RegistryStore : public ::testing::Test
{
protected:
    void SetUp() override { LinuxSystem::registryFile().deleteFile(); }
    void TearDown() override
    {
        LinuxSystem::registryFile().deleteFile();
        LinuxSystem::setLocalMachineOverride ("Software\\VST", "VSTPluginsPath", {});
    }
    LinuxSystem system;
};

TEST_F (RegistryStore, CurrentUserValuesAreStoredByFullKeyPath)
{
    using Kest::Platform::RegistryHive;
    // The key goes into the stored name as given, trailing backslash included, after the hive's
    // HKEY_ prefix.
    EXPECT_TRUE (system.registryValue (RegistryHive::currentUser, "Software\\Kest\\Morva\\", "ContentPath").isVoid());
    ASSERT_TRUE (system.setRegistryValue (RegistryHive::currentUser, "Software\\Kest\\Morva\\", "ContentPath", "/lib/Morva"));
    EXPECT_EQ (system.registryValue (RegistryHive::currentUser, "Software\\Kest\\Morva\\", "ContentPath").toString(), "/lib/Morva");

    const auto stored = juce::JSON::parse (LinuxSystem::registryFile());
    // The file itself is parsed here, so the on-disk format is pinned down, not just the round
    // trip.
    EXPECT_EQ (stored["HKEY_CURRENT_USER\\Software\\Kest\\Morva\\"]["ContentPath"].toString(), "/lib/Morva");

    // Nothing but the store is left in the folder: the write goes through a renamed temporary.
    EXPECT_EQ (LinuxSystem::registryFile().getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, "registry.json*"), 1);
}

TEST_F (RegistryStore, LocalMachineIsReadOnlyAndCanBeOverridden)
{
    using Kest::Platform::RegistryHive;
    // Writes to the local-machine hive are refused, and nothing appears afterwards.
    EXPECT_FALSE (system.setRegistryValue (RegistryHive::localMachine, "Software\\VST", "VSTPluginsPath", "/x"));
    EXPECT_TRUE (system.registryValue (RegistryHive::localMachine, "Software\\VST", "VSTPluginsPath").isVoid());

    // Machine values can still come from the store file, and they keep their JSON type (42 reads
    // back as an int).
    LinuxSystem::registryFile().replaceWithText (R"({"HKEY_LOCAL_MACHINE\\Software\\VST": {"VSTPluginsPath": 42}})");
    EXPECT_EQ ((int) system.registryValue (RegistryHive::localMachine, "Software\\VST", "VSTPluginsPath"), 42);

    // A set override takes priority over the file's value for the same key.
    LinuxSystem::setLocalMachineOverride ("Software\\VST", "VSTPluginsPath", "/opt/vst");
    EXPECT_EQ (system.registryValue (RegistryHive::localMachine, "Software\\VST", "VSTPluginsPath").toString(), "/opt/vst");
    // The current user's hive does not see machine values.
    EXPECT_TRUE (system.registryValue (RegistryHive::currentUser, "Software\\VST", "VSTPluginsPath").isVoid());
}

// A store that is no JSON object, or whose key holds no object (an array among them, which the
// framework counts as an object without members), reads empty there and is
// replaced there on a write.
TEST_F (RegistryStore, DamagedStoreReadsEmptyAndIsReplacedOnWrite)
{
    using Kest::Platform::RegistryHive;
    // The cases cover text that is no JSON, top-level arrays, and a key holding an array or a
    // number. For each, the read must be empty and the write must succeed by replacing the damaged
    // part.
    for (const auto* text : { "{ not json", "[1, 2]", "[]", "{\"HKEY_CURRENT_USER\\\\Software\\\\A\\\\B\\\\\": [\"V\"]}",
                              "{\"HKEY_CURRENT_USER\\\\Software\\\\A\\\\B\\\\\": 7}" })
    {
        SCOPED_TRACE (text);
        LinuxSystem::registryFile().replaceWithText (text);
        EXPECT_TRUE (system.registryValue (RegistryHive::currentUser, "Software\\A\\B\\", "V").isVoid());
        ASSERT_TRUE (system.setRegistryValue (RegistryHive::currentUser, "Software\\A\\B\\", "V", "text"));
        EXPECT_EQ (system.registryValue (RegistryHive::currentUser, "Software\\A\\B\\", "V").toString(), "text");
    }

    // A stored regression file from the fuzz folder under KEST_SOURCE_DIR must also accept a
    // write.
    const auto regression = juce::File (KEST_SOURCE_DIR).getChildFile ("fuzz/regressions/registry-array-store.json");
    ASSERT_TRUE (regression.copyFileTo (LinuxSystem::registryFile()));
    EXPECT_TRUE (system.setRegistryValue (RegistryHive::currentUser, "Software\\Kest\\Morva\\", "ContentPath", "/lib/Morva"));
}

TEST (SystemInstance, CanBeReplacedForAScope)
{
    // Fake changes only machineName, so a call through system() shows which object is installed.
    struct Fake : LinuxSystem
    {
        juce::String machineName() override { return "fake"; }
    } fake;
    auto& before = Kest::Platform::system();
    {
        // ScopedSystem installs fake only for the lifetime of this block.
        Kest::Platform::ScopedSystem scoped (fake);
        EXPECT_EQ (Kest::Platform::system().machineName(), "fake");
    }
    // The address is compared, so the exact object from before the scope must come back, not just
    // an equal one.
    EXPECT_EQ (&Kest::Platform::system(), &before);
}
