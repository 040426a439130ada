/*
 * Answers questions about the machine and formats small values: file and system versions, access
 * masks, folder write probes, drives, byte sizes, version comparison, registry texts under the
 * current user, and resources built into the program. Most functions pass a query to
 * Kest::Platform::system() and turn the reply into text, a bit mask or a list. getNumberOfDrives
 * counts what getDriveList returns, and getDriveList checks each volume through
 * getDriveFolderBase. isSharedFolderWritable calls isFolderWritable, which first requires every
 * bit from getAccessRights. The only shared mutable state is the static mutex around the random
 * generator; the resource table is constant.
 */
#include "modules/core/SystemUtilities.h"

#include "modules/platform/AtomicFile.h"
#include "modules/platform/Folders.h"
#include "modules/platform/System.h"

#include <KestResources.h>

#include <array>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Kest::Platform::RegistryHive;

juce::String getFileVersionString (const juce::String& path)
{
    const auto version = Kest::Platform::system().fileVersion (path);
    if (! version)
        return {};
    char text[40];
    // The high and low 16 bits of mostSignificant give major and minor, and the high 16 bits of
    // leastSignificant give the build: 0x00020005 with 0x00070000 prints "2.5.7".
    std::snprintf (text, sizeof (text), "%d.%d.%d", (int) (version->mostSignificant >> 16),
                   (int) (version->mostSignificant & 0xffff), (int) (version->leastSignificant >> 16));
    return text;
}

int getAccessRights (const juce::String& path)
{
    const auto access = Kest::Platform::system().pathAccess (path);
    if (! access.exists)
        return 0;
    int rights = accessExists;
    // When access could not be checked, the result is just accessExists, that is 8.
    if (! access.checked)
        return rights;
    if (access.execute)
        rights |= accessExecute;
    if (access.write)
        rights |= accessWrite;
    if (access.read)
        rights |= accessRead;
    // Read-only removes the write bit even when write was reported, so a writable read-only file
    // gives 8|4 = 12, not 14.
    if (access.readOnly)
        rights &= ~accessWrite;
    return rights;
}

bool isFolderWritable (const juce::File& folder)
{
    // All four bits must be present, so the mask must equal 15; a folder the user cannot list
    // fails before anything is created.
    if (! folder.isDirectory() || ! folder.hasWriteAccess()
        || getAccessRights (folder.getFullPathName()) != (accessExists | accessRead | accessWrite | accessExecute))
        return false;

    static std::mutex randomLock; // the shared generator is not safe to call from two threads at once
    juce::String n;
    {
        const std::lock_guard<std::mutex> lock (randomLock);
        // A fresh number each call keeps probe names from colliding between calls and threads.
        n = juce::String (juce::Random::getSystemRandom().nextInt());
    }
    bool ok = true;

    // The probe file and folder are new ones of our own: an existing file of that name, or a
    // link someone placed there, is never written through, and only what was made is removed.
    const auto file = folder.getChildFile ("fileTest" + n).getFullPathName();
    const int fd = ::open (file.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        ok = false;
    else
    {
        const auto text = ("test" + n).toStdString();
        ok = ::write (fd, text.data(), text.size()) == (ssize_t) text.size();
        // The close result is combined with ok, so an error that only shows at close still fails
        // the probe.
        ok = ::close (fd) == 0 && ok;
        // Unlink runs even after a failed write, so the probe file is removed whenever it was
        // created.
        ok = ::unlink (file.toRawUTF8()) == 0 && ok;
    }

    const auto subfolder = folder.getChildFile ("folderTest" + n).getFullPathName();
    // Nothing was created when mkdir fails, so there is nothing to remove and the probe fails
    // whatever the file step gave.
    if (::mkdir (subfolder.toRawUTF8(), 0700) != 0)
        return false;
    ok = ::rmdir (subfolder.toRawUTF8()) == 0 && ok;
    return ok;
}

bool isSharedFolderWritable()
{
    const auto folder = Kest::Platform::sharedDocumentsFolder().getChildFile ("Kest");
    // The createDirectory result is not checked; a folder that still does not exist then fails
    // inside isFolderWritable.
    if (! folder.isDirectory())
        folder.createDirectory();
    return isFolderWritable (folder);
}

juce::String getOSVersionString()
{
    const auto v = Kest::Platform::system().kernelVersion();
    return juce::String (v.major) + "." + juce::String (v.minor) + "." + juce::String (v.build);
}

int getNumberOfDrives()
{
    // Builds the whole list, so each call queries every volume again.
    return getDriveList().size();
}

juce::File getDriveFolderBase (const juce::String& root)
{
    const juce::File base (root);
    const auto home = Kest::Platform::system().homeFolder();
    // The home folder is used only when its volume's name equals this root's full path exactly;
    // otherwise the root itself is returned.
    if (home.isNotEmpty() && Kest::Platform::volumeOf (juce::File (home)) == base.getFullPathName())
        return juce::File (home);
    return base;
}

juce::Array<std::pair<juce::String, juce::String>> getDriveList()
{
    auto& system = Kest::Platform::system();
    juce::Array<std::pair<juce::String, juce::String>> drives;
    for (const auto& volume : system.volumes())
    {
        const auto access = system.pathAccess (getDriveFolderBase (volume.root).getFullPathName());
        if (! (access.exists && access.write && access.execute))
            continue;
        // The first usable volume is kept whatever its size. Each later one must exceed
        // 3,000,000,000 bytes, so a 2 GB volume found second is skipped.
        if (drives.isEmpty() || system.volumeTotalBytes (volume.root) > 3000000000LL)
            drives.add ({ volume.root, volume.label.isNotEmpty() ? volume.label : juce::String ("Local Disk") });
    }
    return drives;
}

bool isRunningOnArm64()
{
    const auto machine = Kest::Platform::system().machineName();
    return machine == "aarch64" || machine == "arm64";
}

juce::String formatSize (juce::int64 value, juce::int64 divisor, int decimals, bool dropPointZero)
{
    // Index 0 is the unit for plain bytes; the loop stops at index 8, " YB".
    static const char* const units[] = { " ", " kB", " MB", " GB", " TB", " PB", " EB", " ZB", " YB" };

    // The magnitude is scaled and the sign is added back at the end, so a negative value follows
    // the same steps as a positive one.
    double m = std::fabs ((double) value);
    int i = 0;
    // Divided, not multiplied by the reciprocal: 3695 / 1000 must stay below 3.7 for the cut.
    while (divisor > 0 && m >= (double) divisor && i < 8)
    {
        m /= (double) divisor;
        ++i;
    }

    // One digit more than asked, then the last one dropped: the figure is cut, not rounded.
    decimals = juce::jlimit (0, 15, decimals);
    char pattern[16], text[64];
    std::snprintf (pattern, sizeof (pattern), "%%.%df", decimals + 1);
    const int length = std::snprintf (text, sizeof (text), pattern, m);
    // length - 1 drops the extra digit. With 1536, divisor 1024 and one decimal: m = 1.5, "%.2f"
    // gives "1.50", which is cut to "1.5", giving "1.5 kB".
    juce::String result (text, (size_t) juce::jlimit (0, (int) sizeof (text) - 1, length - 1));
    result << units[i];
    if (value < 0)
        result = "-" + result;
    // Only a single decimal zero followed by the unit's space matches. 1024 with one decimal gives
    // "1.0 kB", which becomes "1 kB"; "1.00 kB" is left as it is.
    if (dropPointZero)
        result = result.replace (".0 ", " ");
    return result;
}

namespace
{
// Reads up to four integer parts the way a standard input stream does: each part after the first
// follows one separator character of any kind; a part that cannot be read ends the reading.
std::array<juce::int64, 4> versionParts (const std::string& text)
{
    constexpr juce::int64 ceiling = (juce::int64) 1 << 60;
    std::array<juce::int64, 4> parts {};
    size_t pos = 0;
    const size_t size = text.size();

    auto readInteger = [&] (juce::int64& part) -> bool
    {
        while (pos < size && std::isspace ((unsigned char) text[pos]))
            ++pos;
        bool negative = false;
        if (pos < size && (text[pos] == '+' || text[pos] == '-'))
            negative = text[pos++] == '-';
        if (pos >= size || ! std::isdigit ((unsigned char) text[pos]))
            return false;
        juce::int64 v = 0;
        while (pos < size && std::isdigit ((unsigned char) text[pos]))
            v = std::min (ceiling, v * 10 + (text[pos++] - '0'));
        part = negative ? -v : v;
        return true;
    };

    // When the first part cannot be read, every part stays 0.
    if (! readInteger (parts[0]))
        return {};
    for (size_t i = 1; i < 4 && pos < size; ++i)
    {
        // Any one character counts as the separator. "1..2" reads 1, skips the first '.', fails at
        // the second and gives {1,0,0,0}.
        ++pos; // the separator
        if (! readInteger (parts[i]))
        {
            parts[i] = 0;
            break;
        }
    }
    return parts;
}
} // namespace

int compareVersions (const std::string& first, const std::string& second)
{
    const auto a = versionParts (first);
    const auto b = versionParts (second);

    bool smallParts = true;
    for (size_t i = 0; i < 4; ++i)
        smallParts = smallParts && a[i] >= 0 && a[i] < 256 && b[i] >= 0 && b[i] < 256;

    if (smallParts)
    {
        // Each part as one byte of a 32-bit number: the difference says by how much second is newer.
        juce::int64 difference = 0;
        for (size_t i = 0; i < 4; ++i)
            difference = difference * 256 + (b[i] - a[i]);
        // Differences can reach about 255·256³, which is beyond int, so the result is clamped.
        return (int) juce::jlimit ((juce::int64) -INT_MAX, (juce::int64) INT_MAX, difference);
    }

    // With any large or negative part, only the sign is returned, from the first part that
    // differs.
    for (size_t i = 0; i < 4; ++i)
        if (a[i] != b[i])
            return b[i] > a[i] ? 1 : -1;
    return 0;
}

juce::uint64 getSystemUptimeMs()
{
    return Kest::Platform::system().uptimeMs();
}

namespace
{
juce::String registryKeyPath (const std::string& vendor, const std::string& product)
{
    // The key ends in a backslash, as in "Software\Vendor\Product\".
    return "Software\\" + juce::String::fromUTF8 (vendor.c_str()) + "\\" + juce::String::fromUTF8 (product.c_str()) + "\\";
}

size_t utf16Units (const juce::String& text)
{
    return juce::CharPointer_UTF16::getBytesRequiredFor (text.getCharPointer()) / sizeof (juce::CharPointer_UTF16::CharType);
}
} // namespace

bool setRegistryString (const std::string& vendor, const std::string& product, const std::string& valueName,
                        const std::string& value)
{
    return Kest::Platform::system().setRegistryValue (RegistryHive::currentUser, registryKeyPath (vendor, product),
                                                       juce::String::fromUTF8 (valueName.c_str()),
                                                       juce::String::fromUTF8 (value.c_str()));
}

std::string getRegistryString (const std::string& vendor, const std::string& product, const std::string& valueName,
                               std::string defaultValue)
{
    const auto value = Kest::Platform::system().registryValue (RegistryHive::currentUser, registryKeyPath (vendor, product),
                                                                juce::String::fromUTF8 (valueName.c_str()));
    // A missing value, an object or an array gives the default; any other kind is turned into
    // text.
    if (value.isVoid() || value.isObject() || value.isArray())
        return defaultValue;
    const auto text = value.toString();
    if (utf16Units (text) > 259) // does not fit the 260-unit buffer with its terminator
        return defaultValue;
    return text.toStdString();
}

// -------------------------------------------------------------------------------------------------
// Built-in resources

namespace
{
constexpr juce::uint32 nameHash (const char* name)
{
    juce::uint32 h = 0;
    for (; *name != 0; ++name)
        h = h * 31u + (juce::uint32) (juce::int32) (signed char) *name;
    return h;
}

struct Resource
{
    juce::uint32 hash;
    const char* name;
    const char* data;
    int size;
};

// The hash and lookup text come from the first argument, the data and its length from the symbol,
// so the lookup name can differ from the symbol, as the Inter entries show.
#define KEST_RESOURCE(name, symbol) Resource { nameHash (name), name, KestResources::symbol, KestResources::symbol##Size }

const Resource resources[] = {
    KEST_RESOURCE ("eula_md", eula_md),
    KEST_RESOURCE ("InterLight_ttf", InterLight_otf),
    KEST_RESOURCE ("InterRegular_ttf", InterRegular_otf),
    KEST_RESOURCE ("InterMedium_ttf", InterMedium_otf),
    KEST_RESOURCE ("InterSemiBold_ttf", InterSemiBold_otf),
    KEST_RESOURCE ("InterBold_ttf", InterBold_otf),
    KEST_RESOURCE ("appicon_png", appicon_png),
    KEST_RESOURCE ("ellipsisv_svg", ellipsisv_svg),
    KEST_RESOURCE ("light_times_svg", light_times_svg),
    KEST_RESOURCE ("layergroup_svg", layergroup_svg),
    KEST_RESOURCE ("kest_logo_svg", kest_logo_svg),
    KEST_RESOURCE ("cog_svg", cog_svg),
    KEST_RESOURCE ("checkcircleduotone_svg", checkcircleduotone_svg),
    KEST_RESOURCE ("timescircle_svg", timescircle_svg),
    KEST_RESOURCE ("questioncircle_svg", questioncircle_svg),
    KEST_RESOURCE ("arrowdownarrowupsolid_svg", arrowdownarrowupsolid_svg),
    KEST_RESOURCE ("caretdownsolid_svg", caretdownsolid_svg),
    KEST_RESOURCE ("exclamationtrianglesolid_svg", exclamationtrianglesolid_svg),
    KEST_RESOURCE ("checkcirclesolid_svg", checkcirclesolid_svg),
    KEST_RESOURCE ("zubitdownload_svg", zubitdownload_svg),
    KEST_RESOURCE ("licensing_copyright", licensing_copyright),
};

#undef KEST_RESOURCE
} // namespace

const char* lookupNamedResource (const char* name, int& size)
{
    // Zeroed first, so every failure path reports size 0.
    size = 0;
    if (name == nullptr || *name == 0)
        return nullptr;
    const auto h = nameHash (name);
    for (const auto& resource : resources)
        if (resource.hash == h && std::strcmp (resource.name, name) == 0)
        {
            size = resource.size;
            return resource.data;
        }
    return nullptr;
}
