/*
 * Exercises the core system utilities: tables check size formatting and version comparison, a
 * FakeSystem stands in for the Linux platform layer to drive file-version, access-mask, OS and
 * drive-list queries, and real scratch files check versions, access masks and write probes. The
 * ReplacedSystem fixture holds a ScopedSystem over its fake, and each test sets the fake's fields
 * before calling the utility that reads them. Access checks for an ordinary user run in a forked
 * child that drops to uid and gid 65534 and sends back either "ok" or a list of mismatches through
 * a pipe. Registry tests delete the registry file before and after each run, and resource tests
 * look up embedded data by name.
 */
#include <gtest/gtest.h>

#include "modules/core/SystemUtilities.h"
#include "modules/platform/Folders.h"
#include "modules/platform/System.h"
#include "tests/support/PeImage.h"
#include "tests/support/ScratchFolder.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <grp.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using Kest::Platform::LinuxSystem;

// -------------------------------------------------------------------------------------------------
// Sizes and versions

TEST (FormatSize, Table)
{
    // Each row gives the number, the decimals, whether trailing zeros and the point are stripped,
    // and the exact expected text; the divisor is 1000 for every row.
    struct Case
    {
        juce::int64 value;
        int decimals;
        bool drop;
        const char* expected;
    };
    // The figure is printed with one digit more than asked and that digit is then cut: 1999
    // becomes 1.999, printed as 2.00, cut to 2.0, and with dropping the trailing ".0" goes, giving
    // "2 kB"; 999999 likewise prints 1000.0 and stays in kB.
    const Case cases[] = {
        { 0, 1, true, "0 " },
        { 999, 1, true, "999 " },
        { 1000, 1, true, "1 kB" },
        { 1960, 1, true, "1.9 kB" },   // cut, not rounded
        { 1999, 1, true, "2 kB" },     // the printf rounding at the extra digit still applies
        { 1234567, 1, true, "1.2 MB" },
        { 2000000, 1, true, "2 MB" },
        { 999999, 1, true, "1000 kB" }, // reaches 1000 without moving on
        { -1500, 2, false, "-1.50 kB" },
        { 5, 1, false, "5.0 " },
        { 1234567890, 1, true, "1.2 GB" },
        { 1234567890, 2, false, "1.23 GB" },
        { 3695, 1, true, "3.6 kB" },   // divided: a reciprocal would make this 3.7
        { 9995, 1, true, "9.9 kB" },
        { std::numeric_limits<juce::int64>::max(), 1, true, "9.2 EB" },
        { std::numeric_limits<juce::int64>::min(), 1, true, "-9.2 EB" },
    };
    // Streaming the value and decimals names the failing row.
    for (const auto& c : cases)
        EXPECT_EQ (formatSize (c.value, 1000, c.decimals, c.drop), c.expected) << c.value << " " << c.decimals;

    // Units stop at the ninth, however large the figure grows, whatever the divisor; the last
    // printed character is dropped even when that leaves the point without decimals.
    EXPECT_EQ (formatSize (std::numeric_limits<juce::int64>::max(), 2, 0, false), "36028797018963968. YB");
    // As with the maximum above, which divisor 2 halves eight times to 2^55 = 36028797018963968
    // and prints with its extra digit cut, 1500 with no decimals prints 1.5 and keeps only "1.".
    EXPECT_EQ (formatSize (1500, 1000, 0, false), "1. kB");
    // Divisor 1 never brings the figure below the divisor, so 5 climbs through every unit to the
    // ninth and shows as 5.0 YB.
    EXPECT_EQ (formatSize (5, 1, 1, false), "5.0 YB");
}

TEST (CompareVersions, Table)
{
    // Each row compares first with second; signOnly rows check only the sign, for inputs whose
    // parts do not fit a byte.
    struct Case
    {
        const char* first;
        const char* second;
        int expected; // exact value, or the sign when `signOnly`
        bool signOnly;
    };
    // The exact rows fit a result equal to the second version minus the first, with parts weighted
    // 2^24, 2^16, 2^8 and 1: "1.2" against "1.1.5" gives ((1<<16) + (5<<8)) - (2<<16) = -(1<<16) +
    // (5<<8), and a positive result means the second is newer.
    const Case cases[] = {
        { "3.1.1", "3.1.2", 256, false },
        { "3.1.2", "3.1.1", -256, false },
        { "2.0", "2.0.0.0", 0, false },
        { "1.9", "1.10", 1 << 16, false },    // 1.10 is newer
        { "1.2.3.4.5", "1.2.3.4", 0, false }, // a fifth part is not read
        { "1.2", "1.1.5", -(1 << 16) + (5 << 8), false },
        { "1-2_3", "1.2.3", 0, false },       // any character separates
        { "1..2", "1", 0, false },            // an unreadable part ends the reading
        { "abc", "0", 0, false },
        { "", "0.0.0.1", 1, false },
        // Where parts reach 256 the comparison goes part by part instead of wrapping.
        { "1.0", "1.256", 1, true },
        { "1.256", "1.255", -1, true },
        { "2.0", "1.999", -1, true },
        { "1.99999999999999999999", "1.2", -1, true },
        // Large first parts keep the right sign.
        { "1.0", "200.0", 1, true },
        { "255.255.255.255", "0", -1, true },
    };
    for (const auto& c : cases)
    {
        const int result = compareVersions (c.first, c.second);
        // The boolean difference maps any result to -1, 0 or 1 before comparing.
        if (c.signOnly)
            EXPECT_EQ ((result > 0) - (result < 0), c.expected) << c.first << " vs " << c.second;
        else
            EXPECT_EQ (result, c.expected) << c.first << " vs " << c.second;
    }
}

// -------------------------------------------------------------------------------------------------
// Machine queries through a replaced system

namespace
{
// Replaces each platform query used here with a field or map the test fills; unknown paths fall
// back to `access`, unknown volume roots report 0 bytes, and the uptime is fixed.
struct FakeSystem : LinuxSystem
{
    std::optional<Kest::Platform::FileVersion> version;
    Kest::Platform::PathAccess access;
    std::map<juce::String, Kest::Platform::PathAccess> accessOf; ///< paths whose access differs from `access`
    juce::String home = "/home/user";
    Kest::Platform::KernelVersion kernel;
    juce::String machine = "x86_64";
    juce::Array<Kest::Platform::Volume> volumeList;
    std::map<juce::String, juce::int64> sizes;

    std::optional<Kest::Platform::FileVersion> fileVersion (const juce::String&) override { return version; }
    Kest::Platform::PathAccess pathAccess (const juce::String& path) override
    {
        const auto found = accessOf.find (path);
        return found != accessOf.end() ? found->second : access;
    }
    juce::String homeFolder() override { return home; }
    Kest::Platform::KernelVersion kernelVersion() override { return kernel; }
    juce::String machineName() override { return machine; }
    // A fixed uptime lets the uptime check compare an exact value.
    juce::uint64 uptimeMs() override { return 123456789012ull; }
    juce::Array<Kest::Platform::Volume> volumes() override { return volumeList; }
    juce::int64 volumeTotalBytes (const juce::String& root) override
    {
        const auto found = sizes.find (root);
        return found != sizes.end() ? found->second : 0;
    }
};

// Members are built in declaration order, so the fake exists before the ScopedSystem takes it and
// outlives it on teardown.
class ReplacedSystem : public ::testing::Test
{
protected:
    FakeSystem fake;
    Kest::Platform::ScopedSystem scoped { fake };
};
} // namespace

// Without a version the string is empty; with one, the high and low halves of the first word and
// the high half of the second give the three numbers, and the second word's low half (7 here) is
// not shown.
TEST_F (ReplacedSystem, FileVersionShowsThreeNumbers)
{
    EXPECT_EQ (getFileVersionString ("x.dll"), "");
    fake.version = Kest::Platform::FileVersion { 0x000A0002, 0xFFFF0007 };
    EXPECT_EQ (getFileVersionString ("x.dll"), "10.2.65535");
}

// Read by position, the rows show bit 8 for the first flag, with the second flag gating the rest;
// 4, 2 and 1 come from the third, fourth and fifth flags; the sixth flag clears 2 even when the
// fourth grants it, so 15 becomes 13.
TEST_F (ReplacedSystem, AccessRightsMask)
{
    struct Case
    {
        Kest::Platform::PathAccess access;
        int expected;
    };
    const Case cases[] = {
        { { false, false, false, false, false, false }, 0 },
        { { true, false, true, true, true, false }, 8 },   // permissions unreadable: exists only
        { { true, true, true, true, true, false }, 15 },
        { { true, true, true, true, true, true }, 13 },    // read-only wins over a granted write
        { { true, true, true, false, false, false }, 12 },
        { { true, true, false, false, true, false }, 9 },
    };
    for (const auto& c : cases)
    {
        fake.access = c.access;
        EXPECT_EQ (getAccessRights ("/any"), c.expected);
    }
}

// The default kernel version prints as 0.0.0, and of the two machine names tried only "aarch64"
// counts as Arm64.
TEST_F (ReplacedSystem, OperatingSystemAndProcessor)
{
    EXPECT_EQ (getOSVersionString(), "0.0.0");
    fake.kernel = { 6, 1, 76 };
    EXPECT_EQ (getOSVersionString(), "6.1.76");
    EXPECT_FALSE (isRunningOnArm64());
    fake.machine = "aarch64";
    EXPECT_TRUE (isRunningOnArm64());
    EXPECT_EQ (getSystemUptimeMs(), 123456789012ull);
}

// Volumes without a stored size read 0 bytes; the first root, "/", is kept at 1000 bytes, while
// later volumes need more than 3,000,000,000 bytes, so "/edge" at exactly that figure and "/small"
// are dropped along with "/unreadable"; empty labels show as "Local Disk".
TEST_F (ReplacedSystem, DriveListKeepsTheFirstRootAndLargeVolumes)
{
    for (const auto& [root, label] : { std::pair<const char*, const char*> { "/", "" }, { "/small", "Tiny" },
                                       { "/unreadable", "" }, { "/big", "Samples" }, { "/edge", "" }, { "/bigger", "" } })
        fake.volumeList.add ({ root, label });
    fake.sizes = { { "/", 1000 }, { "/small", 2000000000 }, { "/big", 3000000001 }, { "/edge", 3000000000 },
                   { "/bigger", 8000000000000 } };
    // Every path is writable here, so only size and position decide the list.
    fake.access = { true, true, true, true, true, false };
    const auto drives = getDriveList();
    ASSERT_EQ (drives.size(), 3);
    EXPECT_EQ (drives[0], std::make_pair (juce::String ("/"), juce::String ("Local Disk")));
    EXPECT_EQ (drives[1], std::make_pair (juce::String ("/big"), juce::String ("Samples")));
    EXPECT_EQ (drives[2], std::make_pair (juce::String ("/bigger"), juce::String ("Local Disk")));
    EXPECT_EQ (getNumberOfDrives(), 3) << "the count is the list's";
}

// A volume is offered only where the user can write: the volume holding the home folder is judged
// by the home folder, every other by its root, and getNumberOfDrives must agree with the list.
TEST_F (ReplacedSystem, DrivesAreOfferedWhereTheUserCanCreateTheLibrary)
{
    const Kest::Platform::PathAccess writable { true, true, true, true, true, false };
    const Kest::Platform::PathAccess readOnly { true, true, true, false, true, false };
    for (const char* root : { "/", "/home", "/data", "/media/stick" })
        fake.volumeList.add ({ root, "" });
    fake.sizes = { { "/", 8000000000 }, { "/home", 8000000000 }, { "/data", 8000000000 }, { "/media/stick", 8000000000 } };
    // Paths default to read-only, so only the paths a row lists as writable can make a drive
    // appear.
    fake.access = readOnly;

    struct Case
    {
        const char* home;
        std::vector<const char*> writablePaths;
        std::vector<const char*> offered;
    };
    const Case cases[] = {
        { "/home/user", {}, {} },                                                  // nowhere to write: no drive at all
        { "/home/user", { "/home/user" }, { "/home" } },                           // the home volume, in its home-folder form
        { "/root", { "/root" }, { "/" } },                                         // "/" holds the home: offered
        { "/home/user", { "/", "/home/user", "/media/stick" }, { "/", "/home", "/media/stick" } },
        { "/home/user", { "/home", "/data" }, { "/data" } },                       // the home volume's root is not its base
    };
    for (const auto& c : cases)
    {
        fake.home = c.home;
        // accessOf persists across rows, so it is emptied before each row's writable paths go in.
        fake.accessOf.clear();
        for (auto* path : c.writablePaths)
            fake.accessOf[path] = writable;
        juce::StringArray roots;
        for (const auto& drive : getDriveList())
            roots.add (drive.first);
        EXPECT_EQ (roots, juce::StringArray (c.offered.data(), (int) c.offered.size())) << c.home;
        EXPECT_EQ (getNumberOfDrives(), roots.size());
    }

    // The home volume's folder base is the home folder, others keep their root; "/" stays "/"
    // because "/home" is the volume that holds "/home/user".
    fake.home = "/home/user";
    EXPECT_EQ (getDriveFolderBase ("/home").getFullPathName(), "/home/user");
    EXPECT_EQ (getDriveFolderBase ("/data").getFullPathName(), "/data");
    EXPECT_EQ (getDriveFolderBase ("/").getFullPathName(), "/") << "the home lies on /home, not on /";
}

// -------------------------------------------------------------------------------------------------
// Real files: versions, access rights as root and as an unprivileged user, write probes

TEST (FileVersionOnDisk, PeImageAndOtherFiles)
{
    Kest::Test::ScratchFolder scratch;
    Kest::Test::PeImage image;
    image.versionMs = (3u << 16) | 1u;
    image.versionLs = (7u << 16) | 99u;
    EXPECT_EQ (getFileVersionString (image.writeTo (scratch / "Synth.vst3").getFullPathName()), "3.1.7");
    (scratch / "readme.txt").replaceWithText ("hello");
    EXPECT_EQ (getFileVersionString ((scratch / "readme.txt").getFullPathName()), "");
    EXPECT_EQ (getFileVersionString ((scratch / "missing.dll").getFullPathName()), "");
}

namespace
{
// The paths below carry the same permission bits for owner, group and others, so the expected
// masks hold for any user that the superuser's override does not apply to.
struct AccessFixture
{
    Kest::Test::ScratchFolder scratch { "kest-access" };

    // The scratch folder is opened to 0755 so the unprivileged child can reach the paths inside
    // it.
    AccessFixture()
    {
        ::chmod (scratch.file().getFullPathName().toRawUTF8(), 0755);
        make ("open.txt", 0666, false);
        make ("readonly.txt", 0444, false);
        make ("sealed.txt", 0000, false);
        make ("tool.sh", 0555, false);
        make ("openFolder", 0777, true);
        make ("closedFolder", 0555, true);
        make ("hiddenFolder", 0777, true);
        // The file inside hiddenFolder is made before the folder is locked to 0000, since
        // afterwards it could not be created there.
        make ("hiddenFolder/inside.txt", 0666, false);
        ::chmod (path ("hiddenFolder").toRawUTF8(), 0000);
    }

    ~AccessFixture() { ::chmod (path ("hiddenFolder").toRawUTF8(), 0755); } // so the scratch folder can go

    // The mode is set by chmod after creation, so it is exact and not reduced by the umask.
    void make (const juce::String& name, mode_t mode, bool folder)
    {
        const auto f = scratch / name;
        if (folder)
            f.createDirectory();
        else
            f.replaceWithText ("content");
        ::chmod (f.getFullPathName().toRawUTF8(), mode);
    }

    juce::String path (const juce::String& name) const { return (scratch / name).getFullPathName(); }

    // What an ordinary user gets: (name, rights, folder writable).
    static std::vector<std::tuple<const char*, int, bool>> unprivilegedExpectations()
    {
        // The masks follow the mode bits: readonly.txt at 12 and open.txt at 14 differ by the
        // write bits, readonly.txt and tool.sh at 13 by the execute bits, sealed.txt and
        // hiddenFolder keep only 8, inside.txt reads 0 because its folder cannot be searched, and
        // only openFolder passes the write probe.
        return { { "open.txt", 14, false },     { "readonly.txt", 12, false }, { "sealed.txt", 8, false },
                 { "tool.sh", 13, false },      { "openFolder", 15, true },    { "closedFolder", 13, false },
                 { "hiddenFolder", 8, false },  { "hiddenFolder/inside.txt", 0, false }, { "missing", 0, false } };
    }
};

// Runs fn in a child process that has given up the superuser's rights for the nobody user, as
// `setpriv --reuid=65534 --regid=65534 --clear-groups` would. Returns the child's report.
std::string runAsUnprivilegedUser (const std::function<std::string()>& fn)
{
    int fds[2];
    if (::pipe (fds) != 0)
        return "pipe failed";
    const pid_t child = ::fork();
    // The child drops supplementary groups, then the group ids, then the user id; the user id goes
    // last because once it is no longer 0 the group ids could not be changed. If the process was
    // not the superuser to begin with, fn runs as the current user.
    if (child == 0)
    {
        ::close (fds[0]);
        std::string report;
        if (::geteuid() == 0
            && (::setgroups (0, nullptr) != 0 || ::setresgid (65534, 65534, 65534) != 0 || ::setresuid (65534, 65534, 65534) != 0))
            report = "could not drop privileges";
        else if (::geteuid() == 0)
            report = "still the superuser";
        else
            report = fn();
        // The whole report goes out in one write, and _exit ends the child without running exit
        // handlers or static destructors inherited from the test process.
        [[maybe_unused]] auto written = ::write (fds[1], report.data(), report.size());
        ::_exit (0);
    }
    ::close (fds[1]);
    // The parent closes its write end first, so read returns 0 once the child exits and this loop
    // ends; the report is empty if the child wrote nothing.
    std::string report;
    char buffer[512];
    for (ssize_t n; (n = ::read (fds[0], buffer, sizeof (buffer))) > 0;)
        report.append (buffer, (size_t) n);
    ::close (fds[0]);
    // waitpid reaps the child; its status is not checked, only the report.
    int status = 0;
    ::waitpid (child, &status, 0);
    return report;
}
} // namespace

TEST (AccessRights, AsAnUnprivilegedUser)
{
    // The fixture is built by the current process, so the child checks paths it did not create.
    AccessFixture fixture;
    const auto report = runAsUnprivilegedUser ([&]
    {
        std::string mismatches;
        for (const auto& [name, rights, writable] : AccessFixture::unprivilegedExpectations())
        {
            const auto got = getAccessRights (fixture.path (name));
            const auto probe = isFolderWritable (juce::File (fixture.path (name)));
            if (got != rights || probe != writable)
                mismatches += std::string (name) + ": rights " + std::to_string (got) + " probe " + std::to_string (probe) + "; ";
        }
        return mismatches.empty() ? std::string ("ok") : mismatches;
    });
    // Anything but "ok" prints each mismatched name with the rights and probe result the child
    // got.
    EXPECT_EQ (report, "ok");
    // The probe leaves nothing behind.
    EXPECT_EQ ((fixture.scratch / "openFolder").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST (AccessRights, ReadOnlyFileLosesWriteEvenWhereWritingIsAllowed)
{
    AccessFixture fixture;
    // For the superuser every path is readable and writable; the read-only file still is not.
    if (::geteuid() == 0)
    {
        EXPECT_EQ (getAccessRights (fixture.path ("readonly.txt")) & accessWrite, 0);
        // Only the exists, read and write bits are compared here, so bit 1 is ignored.
        EXPECT_EQ (getAccessRights (fixture.path ("open.txt")) & (accessRead | accessWrite | accessExists), 14);
    }
    else
        EXPECT_EQ (getAccessRights (fixture.path ("readonly.txt")), 12);
    // A missing path has no bits at all, for any user.
    EXPECT_EQ (getAccessRights (fixture.path ("missing")), 0);
}

// Only an existing folder is probed: the file keeps its text, the missing folder is not created,
// and probing the scratch folder leaves only file.txt behind.
TEST (WriteProbe, FilesAndMissingFoldersAreRejectedWithoutTouchingTheDisk)
{
    Kest::Test::ScratchFolder scratch;
    (scratch / "file.txt").replaceWithText ("x");
    EXPECT_FALSE (isFolderWritable (scratch / "file.txt"));
    EXPECT_FALSE (isFolderWritable (scratch / "missing"));
    EXPECT_FALSE ((scratch / "missing").exists());
    EXPECT_EQ ((scratch / "file.txt").loadFileAsString(), "x");

    EXPECT_TRUE (isFolderWritable (scratch.file()));
    EXPECT_EQ (scratch.file().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST (WriteProbe, SharedFolderIsCreatedAndProbed)
{
    // This acts on the real shared documents folder: the Kest subfolder is deleted so
    // isSharedFolderWritable must create it again before probing.
    const auto kest = Kest::Platform::sharedDocumentsFolder().getChildFile ("Kest");
    kest.deleteRecursively();
    EXPECT_TRUE (isSharedFolderWritable());
    EXPECT_TRUE (kest.isDirectory());
}

// -------------------------------------------------------------------------------------------------
// Registry texts

class RegistryText : public ::testing::Test
{
protected:
    // Deleting the file before and after keeps each test starting from an empty store and leaves
    // none behind.
    void SetUp() override { LinuxSystem::registryFile().deleteFile(); }
    void TearDown() override { LinuxSystem::registryFile().deleteFile(); }
};

// Different company, product or value names all fall back to the given default, and a stored value
// round-trips with its non-ASCII characters.
TEST_F (RegistryText, RoundTripAndDefaults)
{
    EXPECT_EQ (getRegistryString ("Kest", "Morva", "ContentPath", "none"), "none");
    ASSERT_TRUE (setRegistryString ("Kest", "Morva", "ContentPath", "/Users/Ünïcode/Morva Library"));
    EXPECT_EQ (getRegistryString ("Kest", "Morva", "ContentPath", "none"), "/Users/Ünïcode/Morva Library");
    EXPECT_EQ (getRegistryString ("Kest", "Other", "ContentPath", "none"), "none");
    EXPECT_EQ (getRegistryString ("Kest", "Morva", "Other", ""), "");

    // The store is a JSON file whose keys take the form of a registry path under
    // HKEY_CURRENT_USER, ending in a backslash.
    const auto stored = juce::JSON::parse (LinuxSystem::registryFile());
    EXPECT_TRUE (stored["HKEY_CURRENT_USER\\Software\\Kest\\Morva\\"].isObject());
}

// A value of up to 259 units reads back; longer ones are still stored but read as the default.
TEST_F (RegistryText, ValuesLongerThan259UnitsReadAsTheDefault)
{
    const std::string fits (259, 'a');
    ASSERT_TRUE (setRegistryString ("Kest", "Morva", "Fits", fits));
    EXPECT_EQ (getRegistryString ("Kest", "Morva", "Fits", "default"), fits);

    ASSERT_TRUE (setRegistryString ("Kest", "Morva", "Long", std::string (260, 'a')));
    EXPECT_EQ (getRegistryString ("Kest", "Morva", "Long", "default"), "default");

    // 130 characters outside the basic plane are 260 UTF-16 units.
    std::string astral;
    // Length counts UTF-16 units, not characters or bytes: 130 four-byte sequences are 520 bytes
    // and 130 characters, but 260 units, one over the limit.
    for (int i = 0; i < 130; ++i)
        astral += "\xF0\x9F\x8E\xB9";
    ASSERT_TRUE (setRegistryString ("Kest", "Morva", "Astral", astral));
    EXPECT_EQ (getRegistryString ("Kest", "Morva", "Astral", "default"), "default");
}

// -------------------------------------------------------------------------------------------------
// Built-in resources

namespace
{
// Names of every embedded resource these tests expect, grouped as icons, fonts and other files.
const char* const svgNames[] = { "ellipsisv_svg", "light_times_svg", "layergroup_svg", "kest_logo_svg", "cog_svg",
                                 "checkcircleduotone_svg", "timescircle_svg", "questioncircle_svg",
                                 "arrowdownarrowupsolid_svg", "caretdownsolid_svg", "exclamationtrianglesolid_svg",
                                 "checkcirclesolid_svg", "zubitdownload_svg" };
const char* const fontNames[] = { "InterLight_ttf", "InterRegular_ttf", "InterMedium_ttf", "InterSemiBold_ttf", "InterBold_ttf" };
const char* const otherNames[] = { "eula_md", "appicon_png", "licensing_copyright" };

// An unknown name gives an empty string rather than a failure.
juce::String resourceText (const char* name)
{
    int size = 0;
    const char* data = lookupNamedResource (name, size);
    return data != nullptr ? juce::String::fromUTF8 (data, size) : juce::String();
}
} // namespace

// The set compares pointers, so two names that returned the same data address are caught.
TEST (BuiltInResources, EveryNameFindsItsOwnBytes)
{
    std::set<const char*> seen;
    std::vector<const char*> all (std::begin (svgNames), std::end (svgNames));
    all.insert (all.end(), std::begin (fontNames), std::end (fontNames));
    all.insert (all.end(), std::begin (otherNames), std::end (otherNames));
    for (const char* name : all)
    {
        int size = -1;
        const char* data = lookupNamedResource (name, size);
        ASSERT_NE (data, nullptr) << name;
        EXPECT_GT (size, 0) << name;
        EXPECT_TRUE (seen.insert (data).second) << name << " shares its bytes with another name";
    }
}

// size starts at 99 to show that a failed lookup also resets it to 0; the near-miss names differ
// only in separator, case or a trailing space.
TEST (BuiltInResources, UnknownNamesGiveNothing)
{
    // "fVla_md" has the hash of "eula_md": only the name itself finds the bytes.
    for (const char* name : { (const char*) nullptr, "", "cog.svg", "cog-svg", "Cog_svg", "cog_svg ", "fVla_md" })
    {
        int size = 99;
        EXPECT_EQ (lookupNamedResource (name, size), nullptr) << (name ? name : "null");
        EXPECT_EQ (size, 0);
    }
}

// Each icon must parse as XML with an svg root, become a Drawable and, fitted into 32 by 32,
// outline an area above 32 square units, so an empty or degenerate drawing fails.
TEST (BuiltInResources, IconsAreSvgWithAnOutline)
{
    for (const char* name : svgNames)
    {
        auto xml = juce::parseXML (resourceText (name));
        ASSERT_NE (xml, nullptr) << name;
        EXPECT_TRUE (xml->hasTagName ("svg")) << name;
        auto drawable = juce::Drawable::createFromSVG (*xml);
        ASSERT_NE (drawable, nullptr) << name;
        drawable->setTransformToFit ({ 0, 0, 32, 32 }, juce::RectanglePlacement::centred);
        const auto bounds = drawable->getOutlineAsPath().getBounds();
        EXPECT_GT (bounds.getWidth() * bounds.getHeight(), 32.0f) << name;
    }
}

// The fonts are loaded from memory in list order, so the joined styles must follow the weights
// from Light to Bold.
TEST (BuiltInResources, FontsAreInterAtFiveWeights)
{
    juce::StringArray styles;
    for (const char* name : fontNames)
    {
        int size = 0;
        const char* data = lookupNamedResource (name, size);
        auto typeface = juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
        ASSERT_NE (typeface, nullptr) << name;
        EXPECT_EQ (typeface->getName(), "Inter") << name;
        styles.add (typeface->getStyle());
    }
    EXPECT_EQ (styles.joinIntoString (","), "Light,Regular,Medium,Semi Bold,Bold");
}

TEST (BuiltInResources, TextsAndApplicationIcon)
{
    const auto eula = resourceText ("eula_md");
    EXPECT_TRUE (eula.startsWith ("# ")) << eula.substring (0, 40);
    EXPECT_TRUE (eula.contains ("Kest Zubit"));

    // One record per library: the record mark, the title, then its copyright file.
    const auto licensing = resourceText ("licensing_copyright");
    // Titles checked without a trailing newline match by prefix, so a longer heading after them
    // still passes.
    for (const char* library : { "JUCE\n", "libcurl\n", "nghttp2\n", "zlib\n", "libpng\n", "libjpeg-turbo", "FreeType\n",
                                 "libwebp\n", "JSON for Modern C++", "Inter typeface\n" })
        EXPECT_TRUE (licensing.contains (juce::String::charToString (0x1e) + library)) << library;
    EXPECT_TRUE (licensing.contains ("Permission is hereby granted")); // the MIT text of curl, nghttp2 and others

    // The application icon must decode from its bytes, be square and be at least 256 pixels wide.
    int size = 0;
    const char* png = lookupNamedResource ("appicon_png", size);
    const auto icon = juce::ImageFileFormat::loadFrom (png, (size_t) size);
    ASSERT_TRUE (icon.isValid());
    EXPECT_EQ (icon.getWidth(), icon.getHeight());
    EXPECT_GE (icon.getWidth(), 256);
}
