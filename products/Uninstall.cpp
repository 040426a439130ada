// Uninstalling a product and deleting the files the catalogue's delete-list names.

#include "products/Uninstall.h"

#include "modules/core/Logging.h"
#include "products/DownloadJob.h"
#include "products/FileListHold.h"
#include "products/PluginFiles.h"
#include "products/RealLocation.h"
#include "products/ServerPath.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <unordered_map>

namespace
{
/** Where the entry that an accepted server path names lies. */
enum class Placement
{
    absent,  // the folder that would hold it does not exist: there is nothing to delete
    inside,  // it really lies in the variable's folder, links resolved
    outside  // a link on the way (or the entry itself) leads out of the variable's folder
};

Placement placementOf (const ProductManager& manager, const ServerPath& path)
{
    if (! path.file.getParentDirectory().isDirectory())
        return Placement::absent;
    return liesWithinFolder (path.file, juce::File (manager.expandPath (path.variable))) ? Placement::inside
                                                                                          : Placement::outside;
}

/** How the links on a listed path's way are taken. */
enum class Links
{
    followed, // the files a product lists: written and verified through the user's links, so removed through them
    refused   // clean-ups of files no product lists: never through a link that leads elsewhere
};

/** The file an entry of a product's file list or of the delete-list names, when it may be
    deleted; none when the path is refused, names a folder, or (for the delete-list) is reached
    through a link that leads out of its variable's folder (both refusals are logged). The server's
    path text never leaves its folder either way. */
juce::File deletableFile (const ProductManager& manager, const juce::String& listedPath, const juce::String& purpose, Links links)
{
    const auto path = manager.resolveServerPath (listedPath, purpose);
    if (! path.isValid() || path.isFolder)
        return {};

    if (links == Links::followed)
        return path.file.getParentDirectory().isDirectory() ? path.file : juce::File();

    switch (placementOf (manager, path))
    {
        case Placement::absent:
            return {};
        case Placement::inside:
            return path.file;
        case Placement::outside:
            break;
    }

    Kest::Logging::logMessage ("Refused path in the " + purpose + ": " + ServerPath::forLog (listedPath).quoted()
                                   + " (reached through a link outside the variable's folder)",
                               Kest::LogLevel::error);
    return {};
}

/** Removes a folder that the uninstall emptied: only when it is empty, is no link, and really
    lies inside the family's library folder (never the library folder itself). */
void removeEmptyFolder (const juce::File& folder, const juce::File& libraryFolder)
{
    if (folder.isSymbolicLink() || ! folder.isDirectory() || ! liesWithinFolder (folder, libraryFolder))
        return;

    // Removes a folder only when it is empty: one that still holds anything stays as it is.
    folder.deleteFile();
}
} // namespace

//==============================================================================
void ProductManager::deleteFiles (juce::StringArray paths)
{
    taskPool.addJob (new DeleteFilesJob (*this, std::move (paths)), true);
}

void ProductManager::animateProgress (product::Instance& product, int durationMs, int queueState)
{
    // It sleeps: on the message thread it would freeze the user interface.
    jassert (! juce::MessageManager::existsAndIsCurrentThread());

    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    const auto previousQueueState = product.queueState;
    product.queueState = queueState;
    sendStateUpdate (product.id);

    product.taskProgress = 0;
    constexpr int steps = 20;

    for (int step = 1; step <= steps; ++step)
    {
        const auto value = (double) step / steps; // the last step is exactly 1
        updateTaskProgress (product, value);

        const auto elapsedMs = juce::Time::getMillisecondCounterHiRes() - startMs;
        const auto dueMs = value * durationMs;
        if (elapsedMs < dueMs)
            juce::Thread::sleep ((int) std::floor (dueMs - elapsedMs));
    }

    product.queueState = previousQueueState;
    sendStateUpdate (product.id);
}

//==============================================================================
void ProductManager::updateTaskProgress (product::Instance& product, double value)
{
    const auto now = juce::Time::getCurrentTime();
    if (value >= 0.999
        || (value - product.taskProgress >= 0.001 && (now - product.lastProgressTime).inSeconds() >= 0.05))
    {
        product.lastProgressTime = now;
        product.taskProgress = value;
        sendProgressUpdate (product.id);
    }
}

//==============================================================================
ProductManager::DeleteProductJob::DeleteProductJob (ProductManager& owner, int id)
    : juce::ThreadPoolJob ("DeleteProductJob"), manager (owner), productId (id),
      record (owner.hasProduct (id) ? &owner.getProduct (id) : nullptr),
      catalogue (owner.getCatalogueNumber())
{
}

ProductManager::DeleteProductJob::~DeleteProductJob()
{
    // Removed from the pool before it ran (all work stopped): the product is free again.
    releaseAndTell();
}

void ProductManager::DeleteProductJob::releaseAndTell()
{
    if (released)
        return;
    release();
    if (record != nullptr)
        manager.sendStateUpdate (productId);
}

void ProductManager::DeleteProductJob::release()
{
    if (released)
        return;
    released = true;

    if (record == nullptr)
        return;
    const juce::ScopedLock lock (manager.queueLock);
    if (record->queueState == product::QueueState::Deleting)
        record->queueState = product::QueueState::Idle;
}

bool ProductManager::DeleteProductJob::exitRequested() const
{
    if (shouldExit())
        return true;
    auto* current = juce::ThreadPoolJob::getCurrentThreadPoolJob();
    return current != nullptr && current != this && current->shouldExit();
}

juce::ThreadPoolJob::JobStatus ProductManager::DeleteProductJob::runJob()
{
    run();
    releaseAndTell(); // a run stopped before its end has not done it
    return jobHasFinished;
}

void ProductManager::DeleteProductJob::run()
{
    // The shared record of unknown ids is nobody's to change.
    if (record == nullptr)
        return;

    auto& product = *record;

    // The list is walked whole: a new one that arrives meanwhile waits for the uninstall.
    auto* holder = juce::ThreadPoolJob::getCurrentThreadPoolJob();
    const FileListHold list (manager, product, holder != nullptr ? holder : this, false, [this] { return exitRequested(); });
    if (! list.isHeld())
        return;

    manager.animateProgress (product, 333, product::QueueState::Deleting);

    bool failed = false;
    bool stopped = false; // the walk ended before the last file
    std::unordered_map<juce::String, int> folders; // folder path -> files listed in it
    const auto family = juce::String::fromUTF8 (product.family.c_str());

    for (const auto& entry : product.files)
    {
        if (exitRequested())
        {
            stopped = true;
            break;
        }

        const auto listedPath = juce::String::fromUTF8 (entry.path.c_str());

        if (listedPath.endsWithIgnoreCase (".exe"))
        {
            // The installer stays; what it installed goes.
            uninstallPluginFiles (PluginInfo (family, product.name, manager.vst2Folder));
            continue;
        }

        // A path that is refused, or whose variable is unknown, counts as deleted: nothing of it
        // is on disk that could be ours.
        const auto file = deletableFile (manager, listedPath, "file list", Links::followed);
        if (file == juce::File())
            continue;

        ++folders[file.getParentDirectory().getFullPathName()];

        // Deletes the entry itself, never what a link points to; a missing file counts as deleted.
        if (! file.deleteFile())
            failed = true;
        // What a stopped download of it left behind goes too.
        if (! ProductManager::DownloadJob::removeTemporaryFileOf (file.getFullPathName()))
            failed = true;
    }

    // Folders that became empty go; their parents are not touched.
    if (const auto library = manager.getPathVariable (family); juce::File::isAbsolutePath (library))
        for (const auto& [folder, count] : folders)
            removeEmptyFolder (juce::File (folder), juce::File (library));

    // A walk that was stopped has left files behind: like a failure, but no error for the user.
    if (failed || stopped)
    {
        if (failed)
            manager.sendError ("Unable to delete all files in \"" + product.name + "\"");
        product.installState = product::InstallState::UpdateAvailable;
        release();

        // The quick verification settles the real state of what is left.
        juce::WeakReference<ProductManager> weakManager (&manager);
        const auto id = productId;
        juce::MessageManager::callAsync ([weakManager, id, number = catalogue]
                                         {
                                             // Not in a catalogue loaded since: its record is another.
                                             if (auto* owner = weakManager.get(); owner != nullptr && owner->findRecord (id, number) != nullptr)
                                                 owner->verifyProduct (id, false, false);
                                         });
    }
    else
    {
        product.installState = product::InstallState::NotInstalled;
        product.completion = 0;
        release();
    }

    manager.sendStateUpdate (productId);
    manager.sendActionMessage ("flash:delete:" + juce::String (productId));
}

//==============================================================================
ProductManager::DeleteFilesJob::DeleteFilesJob (ProductManager& owner, juce::StringArray pathsToDelete)
    : juce::ThreadPoolJob ("DeleteFilesJob"), manager (owner), paths (std::move (pathsToDelete))
{
}

juce::ThreadPoolJob::JobStatus ProductManager::DeleteFilesJob::runJob()
{
    for (const auto& listedPath : paths)
    {
        const auto file = deletableFile (manager, listedPath, "delete list", Links::refused);
        // Only an existing file (a link to one goes itself); folders stay, failures are ignored.
        if (file != juce::File() && file.existsAsFile())
            file.deleteFile();
    }
    return jobHasFinished;
}
