// The families' content folders: the free-space test of a download, the drive checks, creating
// and checking the library folders (with administrator rights where needed) and moving a
// family's content folder to another place.

#include "products/ContentFolders.h"

#include "modules/core/Logging.h"
#include "modules/core/SystemUtilities.h"
#include "modules/platform/FileTree.h"
#include "modules/platform/System.h"
#include "products/LibraryFolderChecks.h"
#include "products/RealLocation.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace
{
using product::addSizes;

// The most paths that the log line on what a move left in the old folder names one by one.
constexpr int maxNamedLeftovers = 50;

juce::String sizeText (juce::int64 bytes)
{
    return formatSize (bytes, 1000, 1, true);
}

/** A folder named by a full path; no folder for an empty one. */
juce::File folderAt (const juce::String& path)
{
    return path.isEmpty() ? juce::File() : juce::File (path);
}

/** The path variables' folders as they are now, so that no lock is held while they are used. */
std::vector<juce::File> pathVariableFolders (const ProductManager& manager)
{
    std::vector<juce::File> folders;
    const juce::ScopedReadLock lock (manager.pathVariablesLock);
    for (const auto& [name, folder] : manager.pathVariables)
        folders.push_back (folder);
    return folders;
}

void log (const juce::String& text, Kest::LogLevel level)
{
    Kest::Logging::logMessage (text, level);
}
} // namespace

//==============================================================================
juce::int64 ProductManager::missingBytes (const product::Instance& product)
{
    auto bytes = product.totalLength;
    juce::int64 listedMissing = 0;
    for (const auto& file : product.files)
    {
        bytes -= file.sizeOnDisk;
        listedMissing = addSizes (listedMissing, juce::jmax<juce::int64> (0, file.size - file.sizeOnDisk));
    }
    return juce::jmax (bytes, listedMissing);
}

bool ProductManager::checkFreeSpace (int id)
{
    const auto& product = getProduct (id);
    const auto lib = getPathVariable (juce::String::fromUTF8 (product.family.c_str()));
    if (lib.isEmpty())
    {
        sendError ("Library folder can not be found.");
        return false;
    }

    auto needed = missingBytes (product);
    for (const auto& [otherId, other] : products)
        if (other.queueState == product::QueueState::Queued || other.queueState == product::QueueState::Downloading)
            needed = addSizes (needed, missingBytes (other));

    const auto free = Kest::Platform::system().volumeFreeBytes (lib);
    if (needed <= 0 || needed <= free)
        return true;

    sendError ("Insufficent free space on content drive. " + sizeText (free) + " avaliable. " + sizeText (needed)
               + " required.");
    return false;
}

ProductManager::DriveCheck ProductManager::findMissingLibraryDrives() const
{
    DriveCheck result;
    const Kest::Platform::VolumeSnapshot volumes;
    for (const auto& family : families)
        if (! isLibraryDrivePresent (family))
            result.families.add (family);
    result.ok = result.families.isEmpty();
    return result;
}

ProductManager::DriveCheck ProductManager::checkRelocatedItems() const
{
    // The system never relocates a library folder here.
    return {};
}

bool ProductManager::createLibraryFolders()
{
    ElevatedFileOperations operations;
    bool elevate = false;

    // Every family's folder is checked against the volumes: the mount table is read once. The
    // folders are made here, then probed together.
    std::vector<juce::File> folders;
    {
        const Kest::Platform::VolumeSnapshot volumes;
        for (const auto& family : families)
        {
            const auto folder = folderAt (getPathVariable (family));
            if (! isOnPresentDrive (folder) || ! isLibraryDrivePresent (family))
                continue;

            folder.createDirectory();
            folders.push_back (folder);
        }
    }

    const auto writable = areLibraryFoldersWritable (folders);
    for (size_t i = 0; i < folders.size(); ++i)
    {
        const auto& folder = folders[i];
        if (! folder.isDirectory() || ! writable[i])
        {
            log ("Requesting admin access to create " + folder.getFullPathName(), Kest::LogLevel::warn);
            operations.createDirectory (folder);
            elevate = true;
        }
    }

    if (! elevate)
        return true;

    // The batch's own result is not used: the folders are checked again instead.
    operations.execute (true);
    listeners.call ([] (Listener& l) { l.foldersChanged(); });

    for (const auto& folder : pathVariableFolders (*this))
    {
        if (! folder.exists())
        {
            sendError ("Library folder not found: \n" + folder.getFullPathName());
            return false;
        }
        if (! isLibraryFolderWritable (folder))
        {
            sendError ("No write access to library folder: \n" + folder.getFullPathName());
            return false;
        }
    }
    return true;
}

bool ProductManager::verifyContentFolders()
{
    auto operations = std::make_unique<ElevatedFileOperations>();
    bool missing = false;

    const auto folders = pathVariableFolders (*this);
    for (const auto& folder : folders)
        folder.createDirectory();
    const auto writable = probeFoldersTogether (folders, isFolderWritable);
    for (size_t i = 0; i < folders.size(); ++i)
    {
        const auto& folder = folders[i];
        if (! folder.isDirectory() || ! writable[i])
        {
            operations->createDirectory (folder);
            log ("Content folder " + folder.getFullPathName() + " missing", Kest::LogLevel::error);
            missing = true;
        }
    }

    if (! missing)
        return true;

    taskPool.addJob (new VerifyContentFolderJob (*this, std::move (operations)), true);
    return false;
}

void ProductManager::moveContentFolder (const juce::String& family, const juce::File& target, const juce::File& madeFolder)
{
    // What the caller made for the move is the target or holds it; anything else is no part of it.
    auto made = madeFolder == target || target.isAChildOf (madeFolder) ? madeFolder : juce::File();

    if (refuseWorkWhileCatalogueLoads())
    {
        removeEmptyFolders (made);
        return;
    }

    const auto path = target.getFullPathName();

    // Neither folder may overlap another that the program keeps: the move would carry off, or
    // delete with the old folder, what that one holds.
    auto overlap = findOverlap (target, family, FolderRole::library);
    auto subject = "The new folder " + path;
    if (! overlap.has_value())
    {
        const auto old = getLibraryFolder (family);
        overlap = findOverlap (old, family, FolderRole::library);
        subject = "The library folder " + old.getFullPathName();
    }
    if (overlap.has_value())
    {
        removeEmptyFolders (made);
        const auto cause = overlap->describe (subject);
        log ("Refused to move the library of " + family + " to " + path + ": " + cause, Kest::LogLevel::error);
        sendError ("Failed to move content folder\n\n" + cause);
        return;
    }

    if (! isLibraryFolderWritable (target))
    {
        // An empty target names no folder to create: it is simply not found.
        if (path.isNotEmpty())
        {
            if (made == juce::File())
                made = outermostMissingFolder (target);
            log ("Requesting admin access to move content", Kest::LogLevel::warn);
            ElevatedFileOperations operations;
            operations.createDirectory (target);
            operations.execute (true);
            listeners.call ([] (Listener& l) { l.foldersChanged(); });
        }

        if (! target.isDirectory() || ! isLibraryFolderWritable (target))
        {
            removeEmptyFolders (made);
            sendError (target.isDirectory() ? "No write access to library folder: \n" + path
                                             : "Library folder not found: \n" + path);
            return;
        }
    }

    taskPool.addJob (new MoveContentFolderJob (*this, family, target, made), true);
}

//==============================================================================
ProductManager::VerifyContentFolderJob::VerifyContentFolderJob (ProductManager& owner,
                                                                std::unique_ptr<ElevatedFileOperations> batch)
    : juce::ThreadPoolJob ("VerifyContentFolderJob"), productManager (owner), operations (std::move (batch))
{
}

ProductManager::VerifyContentFolderJob::~VerifyContentFolderJob() = default;

juce::ThreadPoolJob::JobStatus ProductManager::VerifyContentFolderJob::runJob()
{
    log ("Requesting admin access to create content folders", Kest::LogLevel::warn);
    operations->execute (true);

    // Stopped while it waited for the rights (the program quits, or all work stops): the folders
    // are checked again at the next start, and nobody is told of them now.
    if (shouldExit())
        return jobHasFinished;

    for (const auto& folder : pathVariableFolders (productManager))
    {
        if (! folder.isDirectory() || ! isLibraryFolderWritable (folder))
        {
            productManager.sendActionMessage ("verifycontent:fail: " + folder.getFullPathName());
            return jobHasFinished;
        }
    }

    productManager.sendActionMessage ("verifycontent:ok");
    return jobHasFinished;
}

//==============================================================================
/** Reports the move's progress from the bytes moved so far, every 100 ms. */
class ProductManager::MoveContentFolderJob::ProgressThread : public juce::Thread
{
public:
    explicit ProgressThread (MoveContentFolderJob& owner) : juce::Thread ("ProgressThread"), job (owner) {}

    ~ProgressThread() override { stopThread (10000); }

    void run() override
    {
        double last = 0;
        while (! threadShouldExit())
        {
            const auto moved = job.done.load();
            const auto expected = job.total.load();

            // Whole only once every byte is there; until then at most 0.99.
            double progress = 1.0;
            if (moved != expected)
                progress = expected == 0 ? 0.99 : juce::jlimit (0.0, 0.99, (double) moved / (double) expected);

            if (progress > last + 0.005)
            {
                job.productManager.sendTaskState (Task::MoveContentFolder, State::Progress, (float) progress);
                last = progress;
            }
            wait (100);
        }
    }

private:
    MoveContentFolderJob& job;
};

namespace
{
const char* const notEnoughSpace = "The destination drive does not have enough free space for the content folder.";

/** The bytes of the regular files at or below a path; links count nothing. */
juce::int64 bytesOfFiles (const std::string& path)
{
    struct stat st {};
    if (::lstat (path.c_str(), &st) != 0)
        return 0;
    if (! S_ISDIR (st.st_mode))
        return S_ISREG (st.st_mode) ? (juce::int64) st.st_size : 0;

    juce::int64 bytes = 0;
    Kest::Platform::visitTree (path, [&bytes] (const std::string&, const struct stat& entry)
    {
        bytes += S_ISREG (entry.st_mode) ? (juce::int64) entry.st_size : 0;
    });
    return bytes;
}

/** The bytes that copying `source` (a file, folder or link) to `destination` writes: those of
    its regular files, less the files that the destination holds already with the same size
    (which the copy keeps when they hold the same bytes, and which stop it when they do not). */
juce::int64 bytesToCopy (const std::string& source, const std::string& destination)
{
    const auto newBytes = [] (const struct stat& entry, const std::string& there)
    {
        if (! S_ISREG (entry.st_mode))
            return (juce::int64) 0;
        struct stat existing {};
        const bool same = ::lstat (there.c_str(), &existing) == 0 && S_ISREG (existing.st_mode) && existing.st_size == entry.st_size;
        return same ? (juce::int64) 0 : (juce::int64) entry.st_size;
    };

    struct stat st {};
    if (::lstat (source.c_str(), &st) != 0)
        return 0;
    if (! S_ISDIR (st.st_mode))
        return newBytes (st, destination);

    juce::int64 bytes = 0;
    Kest::Platform::visitTree (source, [&] (const std::string& path, const struct stat& entry)
    {
        bytes += newBytes (entry, destination + path.substr (source.size()));
    });
    return bytes;
}
} // namespace

ProductManager::MoveContentFolderJob::MoveContentFolderJob (ProductManager& owner, const juce::String& familyName,
                                                            const juce::File& targetFolder, const juce::File& made)
    : juce::ThreadPoolJob ("MoveContentFolderJob"), productManager (owner), family (familyName), target (targetFolder),
      madeFolder (made)
{
    productManager.stopAll();
}

ProductManager::MoveContentFolderJob::~MoveContentFolderJob()
{
    // Removed from the pool before it ran (all work stopped): nothing moved into the folders.
    if (! ran)
        removeEmptyFolders (madeFolder);
}

bool ProductManager::MoveContentFolderJob::copyEntry (const std::string& oldPath, const Entry& entry)
{
    const auto source = oldPath + "/" + entry.name;
    const auto destination = target.getFullPathName().toStdString() + "/" + entry.name;
    const auto before = done.load();

    // Copying onto the old folder itself, or onto a folder that holds it, would be deleted with
    // the old folder afterwards.
    juce::StringArray errors;
    const auto oldPlace = realLocation (std::filesystem::path (oldPath));
    if (const auto place = realLocation (std::filesystem::path (destination)); place == oldPlace || isWithin (oldPlace, place))
        errors.add ("The old folder lies in " + Kest::Platform::displayPath (destination));

    // A copy needs room for what the target does not hold yet (also on the same drive, where a
    // folder of the same name is there already).
    if (errors.isEmpty())
    {
        const auto needed = bytesToCopy (source, destination);
        const auto free = Kest::Platform::system().volumeFreeBytes (target.getFullPathName());
        if (needed > free)
        {
            log ("Not enough free space to copy " + Kest::Platform::displayPath (source) + " to "
                     + Kest::Platform::displayPath (destination) + ": " + juce::String (needed) + " bytes needed, "
                     + juce::String (free) + " free",
                 Kest::LogLevel::error);
            outOfSpace = true;
            return false;
        }
    }

    auto& copy = copies.emplace_back();
    copy.removePartialCopies = true;
    copy.shouldStop = [this] { return shouldExit(); };
    copy.onBytes = [this] (juce::int64 bytes)
    {
        done += bytes;
        if (afterChunk)
            afterChunk();
    };

    if (! errors.isEmpty() || ! Kest::Platform::copyTree (source, destination, copy, errors))
    {
        // The first failure says what went wrong where; what follows it only reports on.
        const auto reason = errors.isEmpty() ? juce::String ("unknown error") : errors[0];
        log ("Failed to copy " + Kest::Platform::displayPath (source) + " to " + Kest::Platform::displayPath (destination) + ": "
                 + reason,
             Kest::LogLevel::error);
        if (errors.size() > 1)
            log (errors.joinIntoString ("\n"), Kest::LogLevel::error);
        // The move cannot complete now, and what it did is undone: nothing more is tried.
        conflict = copy.conflict;
        outOfSpace = copy.error == ENOSPC || copy.error == EDQUOT;
        if (! shouldExit() && cause.isEmpty())
            cause = reason;
        return false;
    }

    done = before + entry.bytes;
    if (afterEntry)
        afterEntry();
    return ! shouldExit();
}

size_t ProductManager::MoveContentFolderJob::renameEntries (const std::string& oldPath, const std::vector<Entry>& entries)
{
    const auto targetPath = target.getFullPathName().toStdString();
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto source = oldPath + "/" + entries[i].name;
        const auto destination = targetPath + "/" + entries[i].name;
        struct stat before {};
        const bool known = ::lstat (source.c_str(), &before) == 0;
        if (! known || ! Kest::Platform::renameWithoutReplacing (source, destination))
        {
            const auto reason = juce::String::fromUTF8 (std::strerror (errno));
            log ("Cannot rename " + Kest::Platform::displayPath (source) + " to " + Kest::Platform::displayPath (destination)
                     + ": " + reason,
                 Kest::LogLevel::warn);
            return i;
        }
        renamed.emplace_back (source, destination);
        renamedStatus.emplace_back ((juce::int64) before.st_size, (juce::uint64) before.st_ino);
        done += entries[i].bytes;
        if (afterEntry)
            afterEntry();
        if (shouldExit())
            return i + 1;
    }
    return entries.size();
}

bool ProductManager::MoveContentFolderJob::transferEntries (const juce::File& old, const std::vector<Entry>& entries,
                                                            std::optional<juce::MessageManagerLock>& lock)
{
    const auto oldPath = old.getFullPathName().toStdString();
    const auto targetPath = target.getFullPathName().toStdString();

    // Nothing but this move writes into the target now (all other work was stopped): what a
    // copy left there when its process was ended goes, in the target and in every folder that a
    // copy merges into.
    Kest::Platform::removePartialCopies (targetPath);

    // The entries that have to be copied (something of their name in the target, or another
    // file system) go first, while the old folder still holds everything and is the family's:
    // a move that ends during a long copy (killed, or the machine loses power) leaves it whole
    // and in use. The renames, a moment each, come last.
    struct stat targetStatus {};
    const bool targetKnown = ::stat (targetPath.c_str(), &targetStatus) == 0;
    std::vector<Entry> toCopy, toRename;
    for (const auto& entry : entries)
    {
        struct stat there {}, here {};
        const bool mustCopy = ::lstat ((targetPath + "/" + entry.name).c_str(), &there) == 0 || ! targetKnown
                            || ::lstat ((oldPath + "/" + entry.name).c_str(), &here) != 0 || here.st_dev != targetStatus.st_dev;
        (mustCopy ? toCopy : toRename).push_back (entry);
    }

    for (size_t copied = 0;;)
    {
        for (; copied < toCopy.size(); ++copied)
            if (! copyEntry (oldPath, toCopy[copied]))
                return false;

        // What was copied is on the disk before the target is recorded as the family's folder: a
        // record that outlasts a power cut must not name files that did not.
        if (juce::StringArray errors; ! copies.empty() && ! Kest::Platform::flushFileSystem (targetPath, errors))
        {
            cause = errors[0];
            log ("Failed to move " + old.getFullPathName() + " to " + target.getFullPathName() + ": " + cause, Kest::LogLevel::error);
            return false;
        }
        if (toRename.empty())
            return true;

        // What was copied is where it was copied to, on the drive the move began with, before
        // the target is recorded (a check that walks the copies, so not while the message thread
        // waits).
        if (! targetHoldsWhatWasMoved (old))
            return false;

        // The renames split the library between the two folders until the last: the target is
        // stored as the family's folder before the first, with the old folder as the place its
        // remaining entries come from, so that a start after a move ended among them finishes
        // it. The library folder changes while the message thread waits. A stop request while
        // waiting for the lock ends the move like any other stop.
        lock.emplace (this);
        if (! lock->lockWasGained())
            return false;
        std::vector<std::string> toRenameNames;
        for (const auto& entry : toRename)
            toRenameNames.push_back (entry.name);
        if (const auto stored = productManager.storeLibraryFolder (family, target, old, toRenameNames); stored.failed())
        {
            cause = stored.getErrorMessage();
            return false;
        }
        recorded = true;

        const auto renamedUpTo = renameEntries (oldPath, toRename);
        if (renamedUpTo == toRename.size())
            return true;

        // Stopped among the renames, or an entry that cannot be renamed (another mount of its
        // drive, a folder the user may not change), which is copied then. Either way the entries
        // renamed so far go back first and the old folder is stored again, so that it is whole
        // and in use when the move ends, or while the copy runs, however long.
        const bool stopped = shouldExit();
        if (! putBackRenamed() || productManager.storeLibraryFolder (family, old).failed())
        {
            // The target stays stored, so it gets what it lacks, as the next start would give it;
            // with that the move is complete after all.
            if (productManager.finishLibraryMove (family))
                return true;
            cause = "Part of the library is still in " + old.getFullPathName() + ", to be moved to " + target.getFullPathName()
                    + " at the next start";
            return false;
        }
        recorded = false;
        if (stopped)
            return false;
        lock.reset();
        for (size_t i = 0; i < renamedUpTo; ++i)
            done -= toRename[i].bytes;
        toCopy.push_back (toRename[renamedUpTo]);
        toRename.erase (toRename.begin() + (std::ptrdiff_t) renamedUpTo);
    }
}

bool ProductManager::MoveContentFolderJob::putBackRenamed()
{
    bool back = true;
    for (auto moved = renamed.rbegin(); moved != renamed.rend(); ++moved)
    {
        const auto& [original, place] = *moved;
        if (! Kest::Platform::renameWithoutReplacing (place, original))
        {
            log ("Failed to move " + Kest::Platform::displayPath (place) + " back to " + Kest::Platform::displayPath (original),
                 Kest::LogLevel::error);
            back = false;
        }
    }
    renamed.clear();
    renamedStatus.clear();
    return back;
}

void ProductManager::MoveContentFolderJob::removeCopies()
{
    for (auto copy = copies.rbegin(); copy != copies.rend(); ++copy)
    {
        juce::StringArray errors;
        if (! Kest::Platform::removeCopied (*copy, errors))
            log ("Failed to remove what was copied to " + target.getFullPathName() + "\n" + errors.joinIntoString ("\n"),
                 Kest::LogLevel::error);
    }
    copies.clear();
}

bool ProductManager::MoveContentFolderJob::targetHoldsWhatWasMoved (const juce::File& old)
{
    const auto fail = [this, &old] (const juce::String& why)
    {
        cause = why;
        log ("Failed to move " + old.getFullPathName() + " to " + target.getFullPathName() + ": " + why, Kest::LogLevel::error);
        return false;
    };

    // A drive that went away leaves its mount point behind, a folder of the system's drive: a
    // path that leads elsewhere now, or nowhere.
    if (! targetDrive.has_value() || Kest::Platform::system().fileSystemOf (target.getFullPathName()) != targetDrive)
        return fail ("The new folder " + target.getFullPathName() + " is no longer on the drive it was on when the move began");

    const auto lacks = [&] (const std::string& place)
    {
        return fail ("The new folder no longer holds " + Kest::Platform::displayPath (place) + " as the move left it");
    };
    for (size_t i = 0; i < renamed.size(); ++i)
    {
        const auto& place = renamed[i].second;
        struct stat st {};
        if (::lstat (place.c_str(), &st) != 0 || (juce::int64) st.st_size != renamedStatus[i].first
            || (juce::uint64) st.st_ino != renamedStatus[i].second)
            return lacks (place);
    }

    const auto oldPath = old.getFullPathName().toStdString();
    const auto targetPath = target.getFullPathName().toStdString();
    for (const auto& copy : copies)
    {
        for (const auto& brought : copy.brought)
        {
            const auto place = targetPath + brought.source.substr (oldPath.size());
            struct stat st {};
            if (::lstat (place.c_str(), &st) != 0 || S_ISLNK (st.st_mode) != brought.link || (juce::int64) st.st_size != brought.size)
                return lacks (place);
        }
    }
    return true;
}

void ProductManager::MoveContentFolderJob::removeWhatWasMoved (const juce::File& old)
{
    const auto oldPath = old.getFullPathName().toStdString();
    juce::StringArray errors;

    // A file goes only as it was when it was copied: one that changed since, or that arrived
    // during the move, exists nowhere else.
    for (const auto& copy : copies)
    {
        for (const auto& brought : copy.brought)
        {
            struct stat st {};
            if (::lstat (brought.source.c_str(), &st) != 0)
                continue;
            const auto modifiedNs = (juce::int64) st.st_mtim.tv_sec * 1000000000 + (juce::int64) st.st_mtim.tv_nsec;
            const bool unchanged = S_ISLNK (st.st_mode) == brought.link && (juce::int64) st.st_size == brought.sourceSize
                                && modifiedNs == brought.sourceModifiedNs;
            if (unchanged && ::unlink (brought.source.c_str()) != 0)
                errors.add ("Cannot delete " + Kest::Platform::displayPath (brought.source) + ": "
                            + juce::String::fromUTF8 (std::strerror (errno)));
        }
    }

    // The folders go as far as they are empty now; the old folder itself too.
    std::vector<std::string> names;
    if (Kest::Platform::listFolder (oldPath, names))
        for (const auto& name : names)
            Kest::Platform::removeEmptyFolders (oldPath + "/" + name);
    ::rmdir (oldPath.c_str());
    if (! errors.isEmpty())
        log ("Failed to delete " + old.getFullPathName() + "\n" + errors.joinIntoString ("\n"), Kest::LogLevel::warn);

    // What stays is said, by the paths inside the old folder.
    juce::StringArray left;
    int more = 0;
    Kest::Platform::visitTree (oldPath, [&] (const std::string& path, const struct stat& entry)
    {
        if (S_ISDIR (entry.st_mode))
            return;
        if (left.size() < maxNamedLeftovers)
            left.add (Kest::Platform::displayPath (path.substr (oldPath.size() + 1)));
        else
            ++more;
    });
    if (! left.isEmpty())
        log ("Left in " + old.getFullPathName() + " what changed or arrived there during the move to " + target.getFullPathName()
                 + ": " + left.joinIntoString (", ") + (more > 0 ? " and " + juce::String (more) + " more" : juce::String()),
             Kest::LogLevel::warn);
}

juce::ThreadPoolJob::JobStatus ProductManager::MoveContentFolderJob::runJob()
{
    ran = true;
    bool failed = false;

    // An earlier move that was stopped may have taken away the empty target it had made: it is
    // made again, and then counts as made for this move. A target that cannot be made (its drive
    // gone, its parent read-only) ends the move, also when there is nothing to move into it.
    if (! target.isDirectory())
    {
        if (madeFolder == juce::File())
            madeFolder = outermostMissingFolder (target);
        if (const auto made = target.createDirectory(); made.failed())
        {
            cause = "Cannot create " + target.getFullPathName() + ": " + made.getErrorMessage();
            log ("Failed to create " + target.getFullPathName() + ": " + made.getErrorMessage(), Kest::LogLevel::error);
            failed = true;
        }
    }

    // The drive the target is on now is the drive it must still be on when the move records it
    // and when it deletes the old folder.
    if (! failed)
        targetDrive = Kest::Platform::system().fileSystemOf (target.getFullPathName());

    const auto old = productManager.getLibraryFolder (family);
    const auto oldPath = old.getFullPathName().toStdString();

    // The entries themselves are listed, with their names as the file system holds them: a link
    // is moved or copied as a link, never entered, and a name that is no valid text stays as it is.
    // A move that has failed already lists nothing: a large library takes a while to walk.
    std::vector<std::string> names;
    const bool listed = failed || ! old.isDirectory() || Kest::Platform::listFolder (oldPath, names);
    const int listError = listed ? 0 : errno;
    std::vector<Entry> entries;
    for (auto& name : names)
    {
        const auto bytes = bytesOfFiles (oldPath + "/" + name);
        entries.push_back ({ std::move (name), bytes });
        total += bytes;
    }

    productManager.sendTaskState (Task::MoveContentFolder, State::Started, 0.0f);

    // Moving a folder onto itself moves nothing; moving it into itself cannot be done. Where the
    // folders really are decides: a link may lead from one to the other.
    const auto oldPlace = realLocation (old);
    const auto targetPlace = realLocation (target);
    const bool samePlace = old == target || (! oldPlace.empty() && oldPlace == targetPlace);
    // Held from the first rename (or, when there is none, from the switch) until the target is
    // in use, or the renames are undone.
    std::optional<juce::MessageManagerLock> lock;
    // The target was found lacking after the switch and could not be given up again.
    bool keptTarget = false;
    if (! failed && ! listed)
    {
        cause = "Cannot list " + old.getFullPathName() + ": " + juce::String::fromUTF8 (std::strerror (listError));
        log ("Failed to list " + old.getFullPathName() + ": " + juce::String::fromUTF8 (std::strerror (listError)), Kest::LogLevel::error);
        failed = true;
    }
    else if (! failed && ! samePlace && isWithin (targetPlace, oldPlace))
    {
        cause = "The new folder " + target.getFullPathName() + " is inside the old one";
        log ("Failed to copy " + old.getFullPathName() + " to " + target.getFullPathName() + ": " + cause, Kest::LogLevel::error);
        failed = true;
    }
    else if (! failed && ! samePlace && old.isDirectory())
    {
        ProgressThread progress (*this);
        progress.startThread (juce::Thread::Priority::low);
        failed = ! transferEntries (old, entries, lock);
        progress.stopThread (10000);
    }

    // A move without renames checks the target here, before it records it (one with renames
    // did so before them).
    if (! failed && ! lock.has_value() && ! samePlace && old.isDirectory())
        failed = ! targetHoldsWhatWasMoved (old);

    if (! failed && ! lock.has_value())
    {
        lock.emplace (this);
        failed = ! lock->lockWasGained();
    }

    if (! failed)
    {
        // Everything is in the target. The renames are on the disk before the record of the
        // move that a start would finish goes, and the old folder goes only after that record.
        juce::StringArray errors;
        if (! renamed.empty() && ! Kest::Platform::flushFileSystem (target.getFullPathName().toStdString(), errors))
            log ("Failed to move " + old.getFullPathName() + " to " + target.getFullPathName() + ": " + errors[0], Kest::LogLevel::error);
        const auto stored = errors.isEmpty() ? productManager.storeLibraryFolder (family, target) : juce::Result::fail (errors[0]);

        if (stored.failed() && ! recorded)
        {
            // Not stored, the target would not be the library of the next start.
            cause = stored.getErrorMessage();
            failed = true;
        }
        else
        {
            // The target is the family's folder now, stored where the next start reads it. A move
            // ended before this left the old folder whole and in use, or one that the next start
            // finishes; one ended while the old folder goes leaves the rest of it beside the
            // library in use.
            productManager.useLibraryFolder (family, target, true);
            // The message thread goes on: the old folder is checked and deleted without it.
            lock.reset();
            if (stored.wasOk() && ! samePlace && old.exists())
            {
                if (beforeRemoval)
                    beforeRemoval();
                // The old folder is checked again right before it goes: one that is, holds or
                // lies inside another folder the program keeps stays. What the folders kept are
                // is copied with the message thread held for that moment only; their settings
                // are read and their paths resolved without it.
                std::optional<FolderOverlap> overlap;
                std::optional<ProductManager::KeptState> keptState;
                {
                    const juce::MessageManagerLock overlapLock (this);
                    if (overlapLock.lockWasGained())
                        keptState = productManager.keptState (family);
                }
                const bool checked = keptState.has_value();
                if (checked)
                    overlap = ProductManager::findOverlapIn (ProductManager::gatherKeptFolders (*keptState), old, family,
                                                             FolderRole::library);
                if (! checked)
                {
                    log ("Kept " + old.getFullPathName() + ": the program ended before it could be checked", Kest::LogLevel::warn);
                }
                else if (overlap.has_value())
                {
                    log ("Kept " + old.getFullPathName() + ": " + overlap->describe ("It"), Kest::LogLevel::warn);
                }
                // Nothing of the old folder goes unless the target still holds it all on its
                // drive; otherwise the old folder is the family's again, whole.
                else if (targetHoldsWhatWasMoved (old))
                {
                    removeWhatWasMoved (old);
                }
                else
                {
                    failed = true;
                    lock.emplace (this);
                    if (lock->lockWasGained() && putBackRenamed() && productManager.storeLibraryFolder (family, old).wasOk())
                    {
                        // What was copied goes below, as for any move that failed.
                        productManager.useLibraryFolder (family, old, false);
                        recorded = false;
                    }
                    else
                    {
                        // The target stays the library; the old folder stays beside it.
                        keptTarget = true;
                        cause << "\n\nThe library stays in " << target.getFullPathName() << "; " << old.getFullPathName()
                              << " was kept";
                    }
                }
            }
            // A library of another family that lay in the old folder went with it: what that
            // family has left shows.
            if (! samePlace)
            {
                // It walks the families and their products: with the message thread held. One
                // not gained means the program is ending.
                const juce::MessageManagerLock verifyLock (this);
                if (verifyLock.lockWasGained())
                    productManager.verifyFamiliesInside (old, family);
            }
        }
    }

    if (failed)
    {
        if (keptTarget)
        {
            // The target could not be given up again: it stays the library of this run too.
        }
        else if (recorded)
        {
            // The target is stored with the rest of the move left to the next start: nothing is
            // undone, and it is the library of this run too.
            productManager.useLibraryFolder (family, target, true);
        }
        else
        {
            // Nothing of the old folder was deleted: what was renamed goes back while the message
            // thread waits, so that it never finds the old folder lacking it, and what was copied
            // goes after that thread is let go, so the old folder is whole again and the target
            // as it was.
            putBackRenamed();
            lock.reset();
            if (beforeUndo)
                beforeUndo();
            removeCopies();
            removeEmptyFolders (madeFolder);
        }
        lock.reset();
        juce::String message ("Failed to move content folder");
        if (! conflict.empty())
            message << "\n\nThe new folder already holds a different file of the same name: " << Kest::Platform::displayPath (conflict);
        else if (outOfSpace)
            message << "\n\n" << notEnoughSpace;
        else if (cause.isNotEmpty())
            message << "\n\n" << cause;
        productManager.sendError (message);
    }

    productManager.sendTaskState (Task::MoveContentFolder, State::Finished, 0.0f);
    return jobHasFinished;
}
