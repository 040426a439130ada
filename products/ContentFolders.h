#pragma once

#include "modules/core/ElevatedFileOperations.h"
#include "modules/platform/FileTree.h"
#include "products/ProductManager.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

/** Creates, with administrator rights, the path-variable folders that `verifyContentFolders`
    could not create, checks them all again and reports the result as the action string
    "verifycontent:ok" or "verifycontent:fail: " + the first folder that is still unusable. */
class ProductManager::VerifyContentFolderJob : public juce::ThreadPoolJob
{
public:
    VerifyContentFolderJob (ProductManager& owner, std::unique_ptr<ElevatedFileOperations> batch);
    ~VerifyContentFolderJob() override;

    JobStatus runJob() override;

private:
    ProductManager& productManager;
    std::unique_ptr<ElevatedFileOperations> operations;
};

/** Moves a family's whole content folder into another folder on the task pool, reporting its
    progress, by the bytes moved, as the task MoveContentFolder.

    Each top-level entry is renamed into the target when that is possible (the same file system
    and nothing of that name there yet), and otherwise copied without following links, each
    copied file checked against its source; the copies come first and the renames last, so that
    the old folder holds everything while the long part runs. A copy starts only when the
    target's drive has room for what it writes, and a move that ran out of room says so. What
    copies that were ended with their process left in the target, as the record of partial
    copies names them (Kest::Platform::removePartialCopies), is removed. A copy never replaces
    what the target holds: a file there with the same content stays as it is, and one that
    differs stops the move with a message that names it.

    Once the copies are complete and on their disk, the target becomes the family's folder,
    stored where the next start reads it (storeLibraryFolder) together with the old folder as
    the place the entries still to be renamed come from; then come the renames, and once they
    are on the disk that record goes and only then is the old folder deleted. So a start after a
    move that ended at any moment, killed included, finds a whole library in use: the old folder
    until the switch, the target from then on (a start after a move ended among the renames
    finishes them, finishLibraryMove; whatever the deletion left of the old folder stays beside
    the library). Before the target is recorded, and again before anything of the old folder is
    deleted, the target must still be on the drive (file system) it was on when the move began
    and hold every entry copied or renamed into it, by name and size; otherwise the move fails
    with that cause, and the old folder stays whole and the family's. The deletion takes only
    what was copied and is unchanged since (the same size and modification time): what changed
    or arrived in the old folder during the move stays there, and the log names it. These
    checks, the deletion and the removal of what a failed move copied walk the library while the
    message thread goes on; it waits only for the renames and the switch of the folder in use.
    An entry that cannot be renamed after all is copied: the entries renamed so
    far go back and the old folder is stored again while it is copied. A move whose target cannot
    be made or stored, that failed otherwise (at the first entry that could not be moved, logged),
    or that was stopped (the stop request is looked at between the chunks of a file and between
    the renames) removes what it copied and puts the renamed entries back, so the old folder
    stays whole, the target holds what it held before, and the family keeps its old folder; the
    folders made for the move (`madeFolder`) go again while they are empty, also when the move
    never ran. Only when a renamed entry cannot go back, or the old folder cannot be stored
    again, does the target stay the family's folder: what it lacks is renamed into it then, as a
    start would, and the move completes; where that fails too, the rest is left to the next start
    and the move fails, saying so. */
class ProductManager::MoveContentFolderJob : public juce::ThreadPoolJob
{
public:
    /** Message thread. Stops every download, request and job first. `madeFolder`: the outermost
        folder made for the target when the move was accepted (the target or a folder holding
        it), empty when none was. */
    MoveContentFolderJob (ProductManager& owner, const juce::String& familyName, const juce::File& targetFolder,
                          const juce::File& madeFolder = {});
    ~MoveContentFolderJob() override;

    JobStatus runJob() override;

    /** Called on the worker after each top-level entry has been moved or copied; empty by
        default. Lets a test hold the move in the middle. */
    std::function<void()> afterEntry;
    /** Called on the worker after each chunk of a file has been copied (and for a file found
        in the target already); empty by default. Lets a test hold or stop the move in the middle
        of a file. */
    std::function<void()> afterChunk;
    /** Called on the worker once everything is in the target, just before the old folder is
        deleted; empty by default. Lets a test end the move there. */
    std::function<void()> beforeRemoval;
    /** Called on the worker when a move that failed is about to remove what it copied; empty by
        default. Lets a test look at the move there. */
    std::function<void()> beforeUndo;

private:
    class ProgressThread;

    /** One top-level entry of the old folder: its name as the file system holds it and the
        bytes of the files in it. */
    struct Entry
    {
        std::string name;
        juce::int64 bytes = 0;
    };

    /** Moves or copies the old folder's entries into the target, the copies first; false, at
        once, when one failed or the job was asked to stop. The target is stored as the family's
        folder (`recorded`) before the first rename, with `lock` taken then and held on return.
        Fills `renamed`, `copies`, `conflict` and `cause`. */
    bool transferEntries (const juce::File& old, const std::vector<Entry>& entries, std::optional<juce::MessageManagerLock>& lock);
    /** Copies one entry into the target; false when that failed or the job was asked to stop. */
    bool copyEntry (const std::string& oldPath, const Entry& entry);
    /** Renames the entries into the target in their order, up to the first that cannot be
        renamed or a stop request; how many were renamed. */
    size_t renameEntries (const std::string& oldPath, const std::vector<Entry>& entries);
    /** Renames the entries moved so far back into the old folder; false when one could not go. */
    bool putBackRenamed();
    /** Removes what was copied into the target. */
    void removeCopies();
    /** True when the target is still on the drive it was on when the move began and holds
        every entry that the move copied or renamed into it, by name and size; otherwise false,
        with the cause logged and in `cause`. */
    bool targetHoldsWhatWasMoved (const juce::File& old);
    /** Deletes from the old folder what the move copied and what is unchanged since (the same
        size and modification time), with the folders that this leaves empty; what changed or
        arrived during the move stays, and the log names it. */
    void removeWhatWasMoved (const juce::File& old);

    ProductManager& productManager;
    juce::String family;
    juce::File target;
    // The outermost folder made for the target (empty: none), removed while empty unless the
    // move completes
    juce::File madeFolder;
    bool ran = false;
    // The bytes of the files below the old folder, and those in the target so far.
    std::atomic<juce::int64> total { 0 }, done { 0 };
    // {old place, place in the target}, as the file system holds the names
    std::vector<std::pair<std::string, std::string>> renamed;
    // The size and inode of each renamed entry (as in `renamed`), read before its rename
    std::vector<std::pair<juce::int64, juce::uint64>> renamedStatus;
    // The device of the target's file system when the move began; none while it was not read
    std::optional<juce::uint64> targetDrive;
    // What each copied entry made in the target
    std::vector<Kest::Platform::TreeCopy> copies;
    // The first file of the target that differed from what the move brought; empty when none did
    std::string conflict;
    // The target's drive had no room for what an entry had to copy
    bool outOfSpace = false;
    // The target is stored as the family's folder, the old folder as the place that entries
    // still to be renamed come from
    bool recorded = false;
    // What failed, with the path and the system's reason ("Cannot create <path>: <reason>");
    // empty when nothing failed or the move was asked to stop
    juce::String cause;
};
