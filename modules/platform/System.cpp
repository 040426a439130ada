/*
 * Implements the Linux side of the system queries and the helpers around them. A PE image's
 * version is found by walking its headers through a bounds-checked little-endian Reader, with
 * resource addresses mapped to file offsets through the section table. Drives come from parsing
 * mount table text: disk-backed mounts outside system folders are kept, labelled from udev's label
 * links, and flagged as removable from the block device folders. The registry is a JSON file of
 * keys that hold value objects; one mutex guards it together with an in-process table of
 * local-machine overrides, which reads consult first. system() hands out a replaceable instance,
 * and a thread-local chain of VolumeSnapshot objects lets volumeOf reuse one reading of the mount
 * table.
 */
#include "modules/platform/System.h"
#include "modules/platform/TextInput.h"

#include "modules/platform/AtomicFile.h"
#include "modules/platform/BoundedRead.h"
#include "modules/platform/Folders.h"

#include <atomic>
#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace Kest::Platform
{
namespace
{
// -------------------------------------------------------------------------------------------------
// PE images: DOS header -> PE header -> resource directory -> RT_VERSION -> VS_FIXEDFILEINFO.

constexpr juce::uint32 fixedInfoSignature = 0xFEEF04BDu;
// The resource type number of version resources, matched in the resource directory's first level.
constexpr juce::uint32 versionResourceType = 16;
// Upper bound on a version resource's size (1 MiB), which also keeps the size within the int that
// Reader::read takes.
constexpr juce::int64 maxVersionResourceBytes = 1 << 20;

// Reads little-endian values at absolute offsets and refuses any range not wholly inside `length`,
// so a truncated or inconsistent header yields nothing instead of a read past the end.
struct Reader
{
    juce::InputStream& in;
    juce::int64 length;

    bool read (juce::int64 offset, void* dest, int size)
    {
        // Every read seeks first, so calls may come in any order; the bound is computed in 64
        // bits.
        if (offset < 0 || size < 0 || offset + size > length || ! in.setPosition (offset))
            return false;
        return in.read (dest, size) == size;
    }

    std::optional<juce::uint16> u16 (juce::int64 offset)
    {
        juce::uint8 b[2];
        if (! read (offset, b, 2))
            return std::nullopt;
        // Bytes are assembled by hand so the result does not depend on the host's byte order: b =
        // {0x34, 0x12} gives 0x1234.
        return (juce::uint16) (b[0] | (b[1] << 8));
    }

    std::optional<juce::uint32> u32 (juce::int64 offset)
    {
        juce::uint8 b[4];
        if (! read (offset, b, 4))
            return std::nullopt;
        return (juce::uint32) b[0] | ((juce::uint32) b[1] << 8) | ((juce::uint32) b[2] << 16) | ((juce::uint32) b[3] << 24);
    }
};

// One section table entry: where the section lies in memory (virtual address and size) and in the
// file (raw offset and size).
struct Section
{
    juce::uint32 virtualAddress, virtualSize, rawSize, rawOffset;
};

// Maps an address range to a file offset through the first section whose memory extent holds all
// of [rva, rva + size). Example: a section at 0x3000 with raw offset 0x1200 maps rva 0x3010 to
// 0x1210.
std::optional<juce::int64> rvaToOffset (const juce::Array<Section>& sections, juce::uint32 rva, juce::uint32 size)
{
    for (const auto& s : sections)
    {
        // The larger of the two sizes is used, so a section whose virtual size is recorded smaller
        // than its raw size still matches.
        const juce::uint64 extent = std::max (s.virtualSize, s.rawSize);
        // The sums are done in 64 bits so rva + size cannot wrap past 2^32.
        if (rva >= s.virtualAddress && (juce::uint64) rva + size <= (juce::uint64) s.virtualAddress + extent)
        {
            const juce::uint64 inSection = rva - s.virtualAddress;
            if (inSection + size > s.rawSize)
                return std::nullopt; // not backed by file data
            return (juce::int64) (s.rawOffset + inSection);
        }
    }
    return std::nullopt;
}

// Finds the entry with `id` (or the first entry when id is null) in a resource directory and
// returns its offset field.
std::optional<juce::uint32> findResourceEntry (Reader& r, juce::int64 directory, std::optional<juce::uint32> id)
{
    // A directory header is 16 bytes, with the count of named entries at +12 and of numbered
    // entries at +14; entries of 8 bytes each follow it.
    const auto named = r.u16 (directory + 12);
    const auto ids = r.u16 (directory + 14);
    if (! named || ! ids)
        return std::nullopt;
    const int count = *named + *ids;
    for (int i = 0; i < count; ++i)
    {
        const juce::int64 entry = directory + 16 + (juce::int64) i * 8;
        const auto name = r.u32 (entry);
        const auto target = r.u32 (entry + 4);
        if (! name || ! target)
            return std::nullopt;
        // A name with the high bit set refers to a string rather than a number, so it never equals
        // an id; without an id, the first entry is returned whatever it is.
        if (! id.has_value() || ((*name & 0x80000000u) == 0 && *name == *id))
            return *target;
    }
    return std::nullopt;
}

// -------------------------------------------------------------------------------------------------
// Mount table helpers

bool isOctal (char c) { return c >= '0' && c <= '7'; }

// Undoes the four-character escapes of names the system writes: "\ooo" in the mount table
// (blanks, tabs, backslashes), "\xNN" in udev's label links.
juce::String unescape (const juce::String& text, bool hexEscapes)
{
    std::string bytes;
    const std::string s = text.toStdString();
    for (size_t i = 0; i < s.size(); ++i)
    {
        // An escape needs all four characters present and in range; anything else, a trailing
        // backslash included, is copied as it stands. Example: "My\040Disk" gives "My Disk", octal
        // 040 being 32, a blank.
        const bool escaped = s[i] == '\\' && i + 3 < s.size()
                             && (hexEscapes ? s[i + 1] == 'x' && std::isxdigit ((unsigned char) s[i + 2]) && std::isxdigit ((unsigned char) s[i + 3])
                                            : isOctal (s[i + 1]) && isOctal (s[i + 2]) && isOctal (s[i + 3]));
        if (escaped)
        {
            bytes.push_back ((char) std::strtol (hexEscapes ? s.substr (i + 2, 2).c_str() : s.substr (i + 1, 3).c_str(),
                                                 nullptr, hexEscapes ? 16 : 8));
            // Together with the loop's own increment, this steps past all four characters.
            i += 3;
        }
        else
            bytes.push_back (s[i]);
    }
    // Bytes are gathered first and decoded as UTF-8 once, so a character written as several
    // escaped bytes comes back whole.
    return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
}

// Resolves links so that device nodes reached by different links compare equal; a path that cannot
// be resolved is returned unchanged.
juce::String resolvedPath (const juce::String& path)
{
    char buffer[PATH_MAX];
    if (::realpath (path.toRawUTF8(), buffer) != nullptr)
        return juce::String::fromUTF8 (buffer);
    return path;
}

bool isDiskFileSystem (const juce::String& type, const juce::String& source)
{
    static const juce::StringArray diskTypes { "ext2", "ext3", "ext4", "xfs", "btrfs", "vfat", "msdos", "exfat",
                                               "ntfs", "ntfs3", "f2fs", "jfs", "reiserfs", "hfsplus", "apfs",
                                               "udf", "iso9660", "fuseblk", "zfs", "bcachefs", "nilfs2" };
    // A known disk file system type, or anything mounted from a device node except the device
    // folder's own file system.
    return diskTypes.contains (type) || (source.startsWith ("/dev/") && type != "devtmpfs");
}

bool isSystemMountPoint (const juce::String& mountPoint)
{
    // The desktop's disk service mounts the user's drives (USB sticks, external disks) in
    // /run/media/<user>/<label>: the run-time folder's own file systems stay out.
    if (mountPoint.startsWith ("/run/media/"))
        return false;
    // A prefix matches only at a folder boundary: /sys/fs is dropped, /sysdata is kept.
    for (const char* prefix : { "/proc", "/sys", "/dev", "/run", "/boot", "/snap", "/var/lib/snapd", "/efi" })
        if (mountPoint == prefix || mountPoint.startsWith (juce::String (prefix) + "/"))
            return true;
    return false;
}

// -------------------------------------------------------------------------------------------------
// Registry store

std::mutex registryLock;

// Shared by every LinuxSystem in the process; accessed only while registryLock is held.
std::map<juce::String, juce::var>& localMachineOverrides()
{
    static std::map<juce::String, juce::var> overrides;
    return overrides;
}

// The full local-machine key path and the value name, joined by a newline.
juce::String overrideKey (const juce::String& keyPath, const juce::String& valueName)
{
    return LinuxSystem::fullKeyPath (RegistryHive::localMachine, keyPath) + "\n" + valueName;
}

/** The store's keys. One that is about to be written over (`forWriting`) and cannot be used is
    kept aside first. */
juce::var readStore (const juce::File& file, bool forWriting = false)
{
    // A handful of values under a handful of keys.
    const auto read = readBoundedFile (file, 4 * 1024 * 1024);
    juce::var parsed;
    const auto result = Kest::Platform::parseJson (read.text(), parsed);
    // An array counts as an object to the framework, without members to hold.
    if (parsed.getDynamicObject() != nullptr)
        return parsed;
    // A file that could not be read at all is left where it is; only a read for writing moves a
    // bad file.
    if (forWriting && read.wasRead())
        keepUnusableFileAside (file, read.bytes, result.failed() ? result.getErrorMessage() : juce::String ("not a JSON object"));
    // Every failure gives an empty object, so callers can always set properties on the result.
    return juce::var (new juce::DynamicObject());
}

// A missing parent folder is created owner-only (0700) and the file is written with mode 0600; a
// folder that cannot be made fails the write.
bool writeAtomically (const juce::File& file, const juce::String& text)
{
    const auto folder = file.getParentDirectory();
    if (! folder.isDirectory() && ! createPrivateFolder (folder, 0700))
        return false;
    return writeFileAtomically (file, text, 0600);
}

// Null while no replacement is set; it is atomic so system() may run on any thread while a test
// swaps the instance.
std::atomic<System*> currentSystem { nullptr };
} // namespace

// -------------------------------------------------------------------------------------------------

std::optional<FileVersion> LinuxSystem::readPeFileVersion (juce::InputStream& in)
{
    Reader r { in, in.getTotalLength() };

    char mz[2];
    // An image starts with "MZ"; the 32-bit value at 0x3C gives the offset of the PE signature.
    if (! r.read (0, mz, 2) || mz[0] != 'M' || mz[1] != 'Z')
        return std::nullopt;
    const auto peOffset = r.u32 (0x3C);
    char pe[4];
    if (! peOffset || ! r.read (*peOffset, pe, 4) || std::memcmp (pe, "PE\0\0", 4) != 0)
        return std::nullopt;

    // The COFF header follows the 4-byte signature: section count at +2, optional header size at
    // +16, and the optional header begins after its 20 bytes.
    const juce::int64 coff = (juce::int64) *peOffset + 4;
    const auto sectionCount = r.u16 (coff + 2);
    const auto optionalSize = r.u16 (coff + 16);
    const juce::int64 optional = coff + 20;
    const auto magic = r.u16 (optional);
    if (! sectionCount || ! optionalSize || ! magic)
        return std::nullopt;

    juce::int64 directoryCountOffset, directories;
    // The magic distinguishes 32-bit from 64-bit images, whose data directory tables start at
    // different offsets.
    if (*magic == 0x10b)
        directoryCountOffset = optional + 92, directories = optional + 96;
    else if (*magic == 0x20b)
        directoryCountOffset = optional + 108, directories = optional + 112;
    else
        return std::nullopt;

    const auto directoryCount = r.u32 (directoryCountOffset);
    // The resource table is data directory 2, so at least three entries must exist and fit within
    // the optional header's stated size.
    if (! directoryCount || *directoryCount < 3 || directories + 3 * 8 > optional + *optionalSize)
        return std::nullopt;
    const auto resourceRva = r.u32 (directories + 2 * 8);
    const auto resourceSize = r.u32 (directories + 2 * 8 + 4);
    // 16 bytes is the size of a resource directory header, the least a table can hold.
    if (! resourceRva || ! resourceSize || *resourceRva == 0 || *resourceSize < 16)
        return std::nullopt;

    juce::Array<Section> sections;
    const juce::int64 sectionTable = optional + *optionalSize;
    for (int i = 0; i < *sectionCount; ++i)
    {
        const juce::int64 s = sectionTable + (juce::int64) i * 40;
        const auto vsize = r.u32 (s + 8), vaddr = r.u32 (s + 12), rawSize = r.u32 (s + 16), rawOffset = r.u32 (s + 20);
        // Any unreadable section entry rejects the image rather than leaving a partial table to
        // map with.
        if (! vsize || ! vaddr || ! rawSize || ! rawOffset)
            return std::nullopt;
        sections.add ({ *vaddr, *vsize, *rawSize, *rawOffset });
    }

    // Only the root header must map to file data; deeper entries, at offsets from the root, rely
    // on the Reader's bounds checks.
    const auto rootOffset = rvaToOffset (sections, *resourceRva, 16);
    if (! rootOffset)
        return std::nullopt;
    const juce::int64 root = *rootOffset;

    // type (RT_VERSION) -> name (the first) -> language (the first) -> data entry
    auto level = findResourceEntry (r, root, versionResourceType);
    // A set high bit marks a subdirectory, whose offset (bit cleared) is relative to the root. The
    // type and name levels must both be subdirectories, and the language level must lead to a data
    // entry with the bit clear.
    for (int depth = 0; depth < 2; ++depth)
    {
        if (! level || (*level & 0x80000000u) == 0)
            return std::nullopt;
        level = findResourceEntry (r, root + (*level & 0x7FFFFFFFu), std::nullopt);
    }
    if (! level || (*level & 0x80000000u) != 0)
        return std::nullopt;

    // A data entry holds the data's RVA and size; the data is located through the sections, not
    // relative to the root.
    const auto dataRva = r.u32 (root + *level);
    const auto dataSize = r.u32 (root + *level + 4);
    // The data must hold the three 16-bit header words, and the upper bound keeps the allocation
    // and the int cast in range.
    if (! dataRva || ! dataSize || *dataSize < 6 || *dataSize > maxVersionResourceBytes)
        return std::nullopt;
    const auto dataOffset = rvaToOffset (sections, *dataRva, *dataSize);
    if (! dataOffset)
        return std::nullopt;

    juce::HeapBlock<juce::uint8> block ((size_t) *dataSize, true);
    if (! r.read (*dataOffset, block.get(), (int) *dataSize))
        return std::nullopt;

    // VS_VERSIONINFO: wLength, wValueLength, wType, key "VS_VERSION_INFO", padding to 4, fixed info.
    const auto blockLength = std::min<juce::uint32> (*dataSize, (juce::uint32) (block[0] | (block[1] << 8)));
    const juce::uint32 valueLength = (juce::uint32) (block[2] | (block[3] << 8));
    // The key is a zero-terminated UTF-16 string from byte 6, scanned two bytes at a time;
    // blockLength is capped at the size read, so the scan stays inside the buffer.
    size_t pos = 6;
    while (pos + 1 < blockLength && (block[pos] != 0 || block[pos + 1] != 0))
        pos += 2;
    // Step over the terminator, then round up to a multiple of 4. Example: a 15-character key
    // fills bytes 6 to 35, the terminator ends at 37, pos 38 rounds to 40.
    pos += 2;
    pos = (pos + 3) & ~(size_t) 3;
    // The fixed info is 52 bytes; both the declared value length and the block must hold it.
    if (valueLength < 52 || pos + 52 > blockLength)
        return std::nullopt;

    auto word = [&] (size_t at)
    {
        return (juce::uint32) block[at] | ((juce::uint32) block[at + 1] << 8) | ((juce::uint32) block[at + 2] << 16)
               | ((juce::uint32) block[at + 3] << 24);
    };
    if (word (pos) != fixedInfoSignature)
        return std::nullopt;
    // The two file version words follow the signature and a structure version word, at +8 and +12.
    return FileVersion { word (pos + 8), word (pos + 12) };
}

// A missing or unopenable file gives nothing, just like a file that is not a PE image.
std::optional<FileVersion> LinuxSystem::fileVersion (const juce::String& path)
{
    const juce::File file (path);
    if (! file.existsAsFile())
        return std::nullopt;
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return std::nullopt;
    return readPeFileVersion (in);
}

PathAccess LinuxSystem::pathAccess (const juce::String& path)
{
    PathAccess access;
    struct stat info;
    const char* p = path.toRawUTF8();
    if (path.isEmpty() || ::stat (p, &info) != 0)
        return access; // missing, or behind a folder we may not traverse: not there for us
    access.exists = true;
    access.checked = true;
    // AT_EACCESS checks with the effective user and group ids rather than the real ones.
    access.read = ::faccessat (AT_FDCWD, p, R_OK, AT_EACCESS) == 0;
    access.write = ::faccessat (AT_FDCWD, p, W_OK, AT_EACCESS) == 0;
    access.execute = ::faccessat (AT_FDCWD, p, X_OK, AT_EACCESS) == 0;
    // Folders are never read-only here; a file is read-only only when no write bit is set for
    // anyone, whatever the caller's own rights.
    access.readOnly = ! S_ISDIR (info.st_mode) && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    return access;
}

KernelVersion LinuxSystem::kernelVersion()
{
    struct utsname names;
    if (::uname (&names) != 0)
        return {};
    KernelVersion version;
    // Fewer than two numbers counts as unreadable. "6.1-rc2" stops after two, giving 6.1 with
    // build 0.
    if (std::sscanf (names.release, "%d.%d.%d", &version.major, &version.minor, &version.build) < 2)
        return {};
    return version;
}

juce::String LinuxSystem::machineName()
{
    struct utsname names;
    if (::uname (&names) != 0)
        return {};
    return juce::String::fromUTF8 (names.machine);
}

juce::uint64 LinuxSystem::uptimeMs()
{
    struct timespec now;
    if (::clock_gettime (CLOCK_BOOTTIME, &now) != 0)
        return 0;
    // CLOCK_BOOTTIME keeps counting through suspend; 0 stands for a failed reading. Example: 12 s
    // and 345,678,901 ns give 12,345 ms.
    return (juce::uint64) now.tv_sec * 1000u + (juce::uint64) now.tv_nsec / 1000000u;
}

bool LinuxSystem::isRemovableDevice (const juce::File& blockDevices, const juce::String& deviceNumber)
{
    // Only digits and colons are accepted, so the number cannot name a path outside the folder.
    if (! deviceNumber.containsOnly ("0123456789:") || ! deviceNumber.containsChar (':'))
        return false;
    const auto entry = blockDevices.getChildFile (deviceNumber);
    if (! entry.exists())
        return false;

    // The entry is a link; resolving it puts the device's real folder in place, so its parent is
    // the disk's folder.
    const juce::File device (resolvedPath (entry.getFullPathName()));
    auto flag = [] (const juce::File& folder) { return folder.getChildFile ("removable").loadFileAsString().trim() == "1"; };
    // A partition's folder lies inside the folder of its disk, which carries the flag.
    if (flag (device) || flag (device.getParentDirectory()))
        return true;
    // Otherwise, a resolved path that passes through a USB node counts as attached by USB.
    return device.getFullPathName().contains ("/usb");
}

juce::Array<Volume> LinuxSystem::parseMountInfo (const juce::String& text, const juce::File& labelFolder,
                                                 const juce::File& blockDevices)
{
    // Labels by the device they name.
    std::map<juce::String, juce::String> labels;
    // Each link's name is the escaped label and its target is the device node: a link "My\x20Disk"
    // to /dev/sdb1 maps /dev/sdb1 to "My Disk".
    for (const auto& link : labelFolder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        labels[resolvedPath (link.getFullPathName())] = unescape (link.getFileName(), true);

    juce::Array<Volume> volumes;
    juce::StringArray seen;
    // Only the first volume per mount point is kept, so a point mounted over again is listed once.
    auto add = [&] (const juce::String& root, const juce::String& source, const juce::String& device)
    {
        if (seen.contains (root))
            return;
        seen.add (root);
        const auto label = labels.find (resolvedPath (source));
        volumes.add ({ root, label != labels.end() ? label->second : juce::String(), isRemovableDevice (blockDevices, device) });
    };

    juce::String rootSource, rootDevice;
    struct Mount
    {
        juce::String point, source, device;
    };
    juce::Array<Mount> mounts;
    for (const auto& line : juce::StringArray::fromLines (text))
    {
        // Optional fields before " - " vary in number, so fields are counted from both ends:
        // before it, 2 is major:minor, 3 the root within the file system and 4 the mount point;
        // after it come the type and the source.
        const auto separator = line.indexOf (" - ");
        if (separator < 0)
            continue;
        const auto before = juce::StringArray::fromTokens (line.substring (0, separator), " ", "");
        const auto after = juce::StringArray::fromTokens (line.substring (separator + 3), " ", "");
        if (before.size() < 5 || after.size() < 2)
            continue;
        const auto fsRoot = unescape (before[3], false);
        const auto point = unescape (before[4], false);
        const auto type = after[0];
        const auto source = unescape (after[1], false);
        // The root is set aside whatever its type so it can be added first; a later mount over "/"
        // replaces the earlier one.
        if (point == "/")
        {
            rootSource = source;
            rootDevice = before[2];
            continue;
        }
        // Only mounts of a file system's own root are kept, so a bind mount of a subfolder does
        // not list its drive again.
        if (fsRoot != "/" || ! isDiskFileSystem (type, source) || isSystemMountPoint (point))
            continue;
        mounts.add ({ point, source, before[2] });
    }

    add ("/", rootSource, rootDevice); // the system's root is always a file-system root, whatever it is
    for (const auto& m : mounts)
        add (m.point, m.source, m.device);
    return volumes;
}

juce::Array<Volume> LinuxSystem::volumes()
{
    // A missing label folder simply leaves every label empty.
    return parseMountInfo (juce::File ("/proc/self/mountinfo").loadFileAsString(), juce::File ("/dev/disk/by-label"));
}

juce::int64 LinuxSystem::volumeTotalBytes (const juce::String& root)
{
    struct statvfs info;
    if (::statvfs (root.toRawUTF8(), &info) != 0)
        return 0;
    // The total is blocks times the fragment size, the unit f_blocks counts in.
    return (juce::int64) info.f_blocks * (juce::int64) info.f_frsize;
}

juce::int64 LinuxSystem::volumeFreeBytes (const juce::String& path)
{
    if (path.isEmpty())
        return 0;

    auto folder = juce::File (path);
    // Climb to the nearest existing folder; "/" is its own parent, which ends the climb.
    while (! folder.exists() && folder.getParentDirectory() != folder)
        folder = folder.getParentDirectory();

    struct statvfs info;
    if (::statvfs (folder.getFullPathName().toRawUTF8(), &info) != 0)
        return 0;
    // f_bavail leaves out blocks reserved for the privileged user.
    return (juce::int64) info.f_bavail * (juce::int64) info.f_frsize;
}

juce::File LinuxSystem::registryFile()
{
    return Kest::Platform::dataFolder().getChildFile ("registry.json");
}

juce::String LinuxSystem::fullKeyPath (RegistryHive hive, const juce::String& keyPath)
{
    return (hive == RegistryHive::currentUser ? "HKEY_CURRENT_USER\\" : "HKEY_LOCAL_MACHINE\\") + keyPath;
}

void LinuxSystem::setLocalMachineOverride (const juce::String& keyPath, const juce::String& valueName, const juce::var& value)
{
    const std::lock_guard<std::mutex> lock (registryLock);
    // A void value removes the override, so a test can undo its own.
    if (value.isVoid())
        localMachineOverrides().erase (overrideKey (keyPath, valueName));
    else
        localMachineOverrides()[overrideKey (keyPath, valueName)] = value;
}

juce::var LinuxSystem::registryValue (RegistryHive hive, const juce::String& keyPath, const juce::String& valueName)
{
    if (keyPath.isEmpty() || valueName.isEmpty())
        return {};
    const std::lock_guard<std::mutex> lock (registryLock);
    // Overrides shadow the store for local-machine reads only.
    if (hive == RegistryHive::localMachine)
    {
        const auto found = localMachineOverrides().find (overrideKey (keyPath, valueName));
        if (found != localMachineOverrides().end())
            return found->second;
    }
    // The file is read again on every call, so another process's changes are seen; a missing or
    // unusable store reads as empty.
    const auto store = readStore (registryFile());
    const auto key = store.getProperty (juce::Identifier (fullKeyPath (hive, keyPath)), {});
    if (auto* values = key.getDynamicObject())
        if (values->hasProperty (juce::Identifier (valueName)))
            return values->getProperty (juce::Identifier (valueName));
    return {};
}

bool LinuxSystem::setRegistryValue (RegistryHive hive, const juce::String& keyPath, const juce::String& valueName,
                                    const juce::String& value)
{
    // Local-machine values come only from the store or the overrides, never from this call.
    if (hive != RegistryHive::currentUser || keyPath.isEmpty() || valueName.isEmpty())
        return false;
    const std::lock_guard<std::mutex> lock (registryLock);
    const auto file = registryFile();
    // Reading for writing sets an unusable store aside before it is overwritten with just this
    // value.
    auto store = readStore (file, true);
    const juce::Identifier keyId (fullKeyPath (hive, keyPath));
    auto key = store.getProperty (keyId, {});
    // A key that is missing or not an object is replaced by a fresh object, dropping whatever it
    // held.
    if (key.getDynamicObject() == nullptr)
    {
        key = juce::var (new juce::DynamicObject());
        store.getDynamicObject()->setProperty (keyId, key);
    }
    key.getDynamicObject()->setProperty (juce::Identifier (valueName), value);
    // The store is read, changed and rewritten under the lock, so two writers in this process
    // cannot lose each other's values.
    return writeAtomically (file, juce::JSON::toString (store));
}

System& system()
{
    // The Linux instance is built on first call and stays; a replacement only shadows it.
    static LinuxSystem linuxSystem;
    if (auto* replacement = currentSystem.load())
        return *replacement;
    return linuxSystem;
}

System* setSystem (System* replacement)
{
    // Returns the previous replacement, null when the Linux instance was in use, so replacements
    // can nest.
    return currentSystem.exchange (replacement);
}

std::optional<juce::uint64> System::fileSystemOf (const juce::String& path)
{
    // stat follows links, so a link reports its target's file system.
    struct stat st {};
    if (path.isEmpty() || ::stat (path.toRawUTF8(), &st) != 0)
        return std::nullopt;
    return (juce::uint64) st.st_dev;
}

namespace
{
// This thread's innermost snapshot; each snapshot links to the one it was made inside.
thread_local VolumeSnapshot* currentSnapshot = nullptr;
}

// outer is declared before volumes, so currentVolumes() here still sees the enclosing snapshot and
// copies its list.
VolumeSnapshot::VolumeSnapshot() : outer (currentSnapshot), volumes (currentVolumes())
{
    currentSnapshot = this;
}

VolumeSnapshot::~VolumeSnapshot()
{
    // Snapshots must end in reverse order of creation on their thread, as scoped lifetimes
    // guarantee.
    currentSnapshot = outer;
}

juce::Array<Volume> currentVolumes()
{
    return currentSnapshot != nullptr ? currentSnapshot->volumes : system().volumes();
}

juce::String volumeOf (const juce::File& file)
{
    if (! juce::File::isAbsolutePath (file.getFullPathName()))
        return {};
    return volumeOf (file, currentVolumes());
}

juce::String volumeOf (const juce::File& file, const juce::Array<Volume>& volumes)
{
    const auto path = file.getFullPathName();
    if (! juce::File::isAbsolutePath (path))
        return {};

    // The longest containing root wins: with "/" and "/media/u/Disk", "/media/u/Disk/a" gives
    // "/media/u/Disk"; an empty result means no volume holds the path.
    juce::String best;
    for (const auto& volume : volumes)
    {
        // Passing the root through File drops a trailing separator, so roots compare like full
        // paths.
        const auto root = juce::File (volume.root).getFullPathName();
        // The added slash stops "/media/Disk2" from matching the root "/media/Disk"; "/" holds
        // every absolute path.
        const bool contains = path == root || root == "/" || path.startsWith (root + "/");
        if (contains && root.length() > best.length())
            best = root;
    }
    return best;
}

} // namespace Kest::Platform
