#pragma once

#include <juce_core/juce_core.h>

// Where the program keeps and finds things on this system. Every folder can be moved with an
// environment variable, which is how the tests and the demo keep everything in scratch folders:
//   KEST_DATA_DIR    the program's own state (settings, caches, logs, credentials)
//   KEST_SHARED_DIR  the folder shared by every user of the machine (family settings, content)
//   KEST_PLUGIN_ROOT the root under which the system's plug-in and program folders live
//   KEST_APPDATA_DIR the user's application-data folder (parent of the small per-program state files)
//   KEST_DESKTOP_DIR the user's desktop
namespace Kest::Platform
{
/** The user's application-data folder + "Kest/zubit", or $KEST_DATA_DIR. Created with mode 0700. */
juce::File dataFolder();

/** The user's application-data folder itself (the per-user configuration folder here), or
    $KEST_APPDATA_DIR. Not created. */
juce::File applicationDataFolder();

/** The user's desktop folder: $KEST_DESKTOP_DIR; else the folder the user's folder settings
    name as XDG_DESKTOP_DIR ("user-dirs.dirs" in $XDG_CONFIG_HOME, or in ~/.config when that is
    not set); else "Desktop" in the home folder. Not created. */
juce::File desktopFolder();

/** The folder a file the user saves "to the desktop" goes into: the desktop folder; when it is
    missing and its parent is the home folder, it is created first; otherwise (a desktop on a
    drive that is not there, a file in its place) the home folder. */
juce::File desktopFolderToSaveIn();

/** The documents folder shared by the machine's users (the user's documents folder here), or $KEST_SHARED_DIR. */
juce::File sharedDocumentsFolder();

/** The root of the system's program and plug-in folders, or $KEST_PLUGIN_ROOT. */
juce::File pluginRoot();

/** The folder a system environment name such as "ProgramFiles", "CommonProgramFiles",
    "CommonProgramFiles(x86)" or "ProgramData" (application data shared by every user) stands
    for; an empty path for names we do not know. */
juce::File environmentFolder (const juce::String& name);

/** The name of the VST2 plug-in folder inside a program files folder: the one spelling every
    part of the program uses (paths compare case-sensitively here). */
inline constexpr const char* vst2FolderName = "VstPlugins";

/** The program files folder's VST2 folder: environmentFolder ("ProgramFiles") + vst2FolderName.
    The VST2 folder the program uses until the user chooses another. */
juce::File defaultVst2Folder();

/** The default root of the families' user content: the shared documents folder + "Kest/User Content". */
juce::File defaultUserContentFolder();

/** The system-wide VST2 plug-in folder, as the system setting would name it. */
juce::File systemVst2Folder();

/** A private folder (mode 0700) for this run, for anything the program writes and may later
    execute or upload. Created on first use and removed when the process ends normally. */
juce::File privateTempFolder();

/** Creates a folder and its parents; the last component gets the given mode. */
bool createPrivateFolder (const juce::File& folder, int mode = 0700);

/** Makes sure `folder` is a real folder (not a link) of the effective user that nobody else may
    enter: creates it (mode 0700) when missing, takes group and other rights away from one of
    ours. False for anything else at that name, which is then left alone. */
bool makeOwnPrivateFolder (const juce::File& folder);

/** The user's own temporary folder: "tmp" in the data folder, mode 0700. Unlike the private
    folder of a run it stays when the program ends, so what is started from it (an installer)
    outlives the program, and every account has its own. When it cannot be had as a folder of
    the user's own, the private folder of this run stands in. */
juce::File userTempFolder();
} // namespace Kest::Platform
