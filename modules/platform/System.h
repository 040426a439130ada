#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

// What the program asks of the operating system about the machine: file versions, access
// rights, the system version, drives, the time since boot and the small registry store.
// Everything goes through Kest::Platform::system(), which tests may replace.
namespace Kest::Platform
{
/** The fixed version numbers of an executable's version resource. */
struct FileVersion
{
    juce::uint32 mostSignificant = 0;  // major << 16 | minor
    juce::uint32 leastSignificant = 0; // build << 16 | revision
};

/** What the current user may do with a path, as the system's own access check grants it. */
struct PathAccess
{
    bool exists = false;
    bool checked = false;  // false when the path's permissions could not be read
    bool read = false, write = false, execute = false;
    bool readOnly = false; // a file that nobody may write (the read-only attribute)
};

struct KernelVersion
{
    int major = 0, minor = 0, build = 0;
};

/** One mounted file system worth calling a drive. */
struct Volume
{
    juce::String root;      // the mount point
    juce::String label;     // the file system's label, empty when it has none
    bool removable = false; // on a device the system marks removable, or one attached by USB
};

enum class RegistryHive
{
    currentUser,
    localMachine
};

class System
{
public:
    virtual ~System() = default;

    /** The version resource of a Windows executable or library (a PE image); nothing for other files. */
    virtual std::optional<FileVersion> fileVersion (const juce::String& path) = 0;

    /** Access rights checked with the process's effective user and group ids. */
    virtual PathAccess pathAccess (const juce::String& path) = 0;

    /** The running kernel's release numbers; all 0 when they cannot be read. */
    virtual KernelVersion kernelVersion() = 0;

    /** The machine's native processor name, as "x86_64" or "aarch64". */
    virtual juce::String machineName() = 0;

    /** The kind and release of the running operating system as the framework names it (on a
        system that is not Windows, that system's kind). */
    virtual juce::SystemStats::OperatingSystemType operatingSystemType() { return juce::SystemStats::getOperatingSystemType(); }

    /** Milliseconds since the system started, counting suspended time. */
    virtual juce::uint64 uptimeMs() = 0;

    /** The mount points of real (device-backed) file systems, "/" first, then in mount order:
        every drive the user can keep content on, the removable ones the desktop mounts (in
        /media/<user>, /media or /run/media/<user>) included, but no pseudo file system and none
        of the system's own (below /proc, /sys, /dev, /run, /boot, /snap, /efi). */
    virtual juce::Array<Volume> volumes() = 0;

    /** The user's home folder: where a user may always create folders of their own. */
    virtual juce::String homeFolder() { return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName(); }

    /** The total size in bytes of the file system holding root; 0 when it cannot be read. */
    virtual juce::int64 volumeTotalBytes (const juce::String& root) = 0;

    /** The bytes the current user may still write on the file system holding path (the nearest
        existing folder above it when path does not exist yet); 0 when it cannot be read. */
    virtual juce::int64 volumeFreeBytes (const juce::String& path) = 0;

    /** The device number of the file system that holds the path (the path's own status, a link
        followed); nothing when the path cannot be read. Two readings that differ, or a reading
        that fails, say that the path no longer lies on the drive it lay on. */
    virtual std::optional<juce::uint64> fileSystemOf (const juce::String& path);

    /** A registry value: a text (or a number) stored under hive + key path; void when missing. */
    virtual juce::var registryValue (RegistryHive hive, const juce::String& keyPath, const juce::String& valueName) = 0;

    /** Stores a text value under the current user; the local machine is read only. */
    virtual bool setRegistryValue (RegistryHive hive, const juce::String& keyPath, const juce::String& valueName,
                                   const juce::String& value) = 0;
};

/** The Linux implementation. Its pieces are public so a test can replace one query and keep the rest. */
class LinuxSystem : public System
{
public:
    std::optional<FileVersion> fileVersion (const juce::String& path) override;
    PathAccess pathAccess (const juce::String& path) override;
    KernelVersion kernelVersion() override;
    juce::String machineName() override;
    juce::uint64 uptimeMs() override;
    juce::Array<Volume> volumes() override;
    juce::int64 volumeTotalBytes (const juce::String& root) override;
    juce::int64 volumeFreeBytes (const juce::String& path) override;
    juce::var registryValue (RegistryHive hive, const juce::String& keyPath, const juce::String& valueName) override;
    bool setRegistryValue (RegistryHive hive, const juce::String& keyPath, const juce::String& valueName,
                           const juce::String& value) override;

    /** The registry store: "registry.json" in the data folder. */
    static juce::File registryFile();

    /** The full key path the store uses, as "HKEY_CURRENT_USER\\Software\\Kest\\Morva\\". */
    static juce::String fullKeyPath (RegistryHive hive, const juce::String& keyPath);

    /** Sets (or, with a void value, removes) a local-machine value seen by every LinuxSystem in
        this process, ahead of the store. For tests and for machines without the real value. */
    static void setLocalMachineOverride (const juce::String& keyPath, const juce::String& valueName, const juce::var& value);

    /** Reads the fixed version of a PE image's version resource; exposed for the tests. */
    static std::optional<FileVersion> readPeFileVersion (juce::InputStream& in);

    /** Parses a mount table in the /proc/<pid>/mountinfo format; exposed for the tests. Whether a
        volume is removable is read from the block devices' folder (/sys/dev/block: one entry
        "major:minor" per device, leading to the device's own folder with its "removable" flag). */
    static juce::Array<Volume> parseMountInfo (const juce::String& text, const juce::File& labelFolder,
                                               const juce::File& blockDevices = juce::File ("/sys/dev/block"));

    /** Whether the block device "major:minor" is removable: it or the disk it is a partition of
        is marked removable, or it is attached by USB. */
    static bool isRemovableDevice (const juce::File& blockDevices, const juce::String& deviceNumber);
};

/** The instance in use: the Linux implementation unless a test has set another. */
System& system();

/** Replaces the instance (not owned; null puts the Linux implementation back). Returns the previous one. */
System* setSystem (System* replacement);

/** The mount point of the volume in system().volumes() that holds the path (the deepest mount
    point containing it); empty when none does or the path is not absolute. This stands in for a
    volume's serial number, which the framework cannot read here: two paths are on one volume
    when this gives the same text for both. */
juce::String volumeOf (const juce::File& path);

/** The same among `volumes`, a list read once for many paths. */
juce::String volumeOf (const juce::File& path, const juce::Array<Volume>& volumes);

/** system().volumes(), or the list a VolumeSnapshot of this thread took. */
juce::Array<Volume> currentVolumes();

/** While it exists, currentVolumes() and volumeOf() on its thread give the volumes read when it
    was made: a batch of checks over many folders (every family of a catalogue) reads the mount
    table once. Within another snapshot it takes that one's list. */
class VolumeSnapshot
{
public:
    VolumeSnapshot();
    ~VolumeSnapshot();
    VolumeSnapshot (const VolumeSnapshot&) = delete;
    VolumeSnapshot& operator= (const VolumeSnapshot&) = delete;

private:
    friend juce::Array<Volume> currentVolumes();
    VolumeSnapshot* const outer;
    const juce::Array<Volume> volumes;
};

/** Replaces the instance for its scope. */
class ScopedSystem
{
public:
    explicit ScopedSystem (System& replacement) : previous (setSystem (&replacement)) {}
    ~ScopedSystem() { setSystem (previous); }
    ScopedSystem (const ScopedSystem&) = delete;
    ScopedSystem& operator= (const ScopedSystem&) = delete;

private:
    System* previous;
};
} // namespace Kest::Platform
