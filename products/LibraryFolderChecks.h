#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

/** True when files and folders can be created in the folder and in each of its standard
    subfolders "NKS", "Presets", "Samples" and "Skins". A missing subfolder is created for the
    probe and removed again; one created for a probe that failed is left in place. */
bool isLibraryFolderWritable (const juce::File& folder);

/** `probe` of each of the folders, in their order; each folder is probed once, however often it
    is listed. Many folders are probed side by side on a few threads, which the caller waits
    for: a probe of a folder's rights is a few file-system calls that mostly wait on the disk. */
std::vector<bool> probeFoldersTogether (const std::vector<juce::File>& folders, bool (*probe) (const juce::File&));

/** isLibraryFolderWritable of each of the folders, as probeFoldersTogether gives it. */
std::vector<bool> areLibraryFoldersWritable (const std::vector<juce::File>& folders);

/** True when the file lies below one of the file-system roots present now (the mount points of
    the machine's drives); paths are compared ignoring case. An empty path lies on no drive. */
bool isOnPresentDrive (const juce::File& file);

/** The mount point of the present volume that holds the file (the deepest one whose folder
    contains it); empty when none does. */
juce::String volumeRootOf (const juce::File& file);

/** True when a volume is mounted at `root` now. */
bool isVolumeMounted (const juce::String& root);

/** The outermost folder that making `folder` with its missing parents would create; an empty
    file when the folder is there. */
juce::File outermostMissingFolder (const juce::File& folder);

/** Removes `folder` and the folders below it while they are empty (links are not entered), so
    that folders made for a step that did not happen leave nothing behind; a folder that holds
    anything stays. Nothing happens for an empty file. */
void removeEmptyFolders (const juce::File& folder);

/** The files below the folder, recursively; symbolic links to folders are not entered. */
juce::int64 countFiles (const juce::File& folder);

/** The sizes of all files and folders below the folder added up (a folder's own size as the
    file system reports it), recursively; symbolic links to folders are not entered. */
juce::int64 getFolderSize (const juce::File& folder);

/** The folders whose content the system does not keep over a restart: "/tmp", "/var/tmp",
    "/dev/shm" and "/run" (temporary and run-time file systems, or folders emptied at every
    start), or the folders of $KEST_VOLATILE_DIRS when it is set (separated by ":"; empty for
    none, as in the tests, whose scratch folders may lie in one). */
juce::Array<juce::File> volatileFolders();

/** The one of volatileFolders() that the folder is, or really lies inside (links on either side
    resolved, folders not made yet taken by name); an empty file when there is none. Nothing
    that must stay (installed content) belongs there. A folder on a drive mounted inside one of
    them (a removable drive in /run/media) is not in it. */
juce::File volatileFolderHolding (const juce::File& folder);

/** True when volatileFolderHolding finds a folder. */
bool isInVolatileFolder (const juce::File& folder);

/** Why a folder takes no content, as a sentence to follow "Not a suitable location for
    content."; nothing when it may take content. Closed to content, with what lies inside them:
    the desktop, the user's own temporary folder, the program files, and the folders the system
    empties when it restarts (volatileFolderHolding). Taking no content themselves, though folders
    inside them may: the home, music, documents, movies, desktop and pictures folders, the shared
    documents, the shared application data, the temporary folder, "/" and every volume's root. */
std::optional<juce::String> unsuitableContentFolderBecause (const juce::File& target);
