#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <utility>

// Questions about the machine and small conversions: file versions, access rights, write probes,
// the system version and processor, drives, byte sizes, version comparison, the time since boot,
// registry texts and the resources built into the program. No shared state; any thread.

/** Bits of the mask getAccessRights returns. */
enum AccessRight : int
{
    accessExecute = 1,
    accessWrite = 2,
    accessRead = 4,
    accessExists = 8
};

/** The file version of a Windows executable or library as "major.minor.build", or empty text. */
juce::String getFileVersionString (const juce::String& path);

/** 0 when the path does not exist; else 8 plus 4 (read), 2 (write, and not read-only) and
    1 (execute; for a folder: list) as the current user may. */
int getAccessRights (const juce::String& path);

/** True when files and folders can really be created in the folder (a file and a subfolder are
    written and removed again). */
bool isFolderWritable (const juce::File& folder);

/** Creates "Kest" in the shared documents folder when it is missing and probes it. */
bool isSharedFolderWritable();

/** The operating system's version as "major.minor.build"; "0.0.0" when it cannot be read. */
juce::String getOSVersionString();

/** The number of drives getDriveList offers. */
int getNumberOfDrives();

/** The drives worth offering as content locations: (root path, label) pairs of the volumes where
    the user can create the library folder (see getDriveFolderBase), the first of them always,
    later ones only when larger than 3,000,000,000 bytes; "Local Disk" for a volume without label. */
juce::Array<std::pair<juce::String, juce::String>> getDriveList();

/** Where content moved to a drive goes: the user's home folder when it lies on that volume (a
    user may create folders there, not at the volume's root), else the drive's root. */
juce::File getDriveFolderBase (const juce::String& root);

/** True when the machine's native processor is ARM64. */
bool isRunningOnArm64();

/** A byte count as text: divided by divisor at most eight times, printed with one decimal more
    than asked and that last character dropped (cut, not rounded; with no decimals the point
    stays), a unit from " " to " YB", "-" for negatives; with dropPointZero ".0 " becomes " ". */
juce::String formatSize (juce::int64 value, juce::int64 divisor, int decimals, bool dropPointZero);

/** Positive when second is the newer version, 0 when equal, negative when first is newer. Up to
    four numeric parts, compared part by part. */
int compareVersions (const std::string& first, const std::string& second);

/** Milliseconds since the system started. */
juce::uint64 getSystemUptimeMs();

/** A text value under the current user's key "Software\<vendor>\<product>\". */
bool setRegistryString (const std::string& vendor, const std::string& product, const std::string& valueName,
                        const std::string& value);
std::string getRegistryString (const std::string& vendor, const std::string& product, const std::string& valueName,
                               std::string defaultValue);

/** The bytes of a built-in resource (the file name with "-" removed and "." turned into "_", as
    "cog_svg"), alive for the whole run; null with size 0 when there is none. Besides the fonts, icons,
    licence agreement (eula_md) and application icon (appicon_png), "licensing_copyright" holds the
    copyright files of the libraries the program contains. */
const char* lookupNamedResource (const char* name, int& size);
