#include "products/ProductManager.h"
#include "modules/platform/TextInput.h"

#include "modules/Network/MultiplexedCurl.h"
#include "modules/Network/ServerLogin.h"
#include "modules/core/ToastNotifications.h"
#include "modules/core/Globals.h"
#include "modules/core/JsonFile.h"
#include "modules/core/Logging.h"
#include "modules/platform/AtomicFile.h"
#include "modules/platform/BoundedRead.h"
#include "modules/platform/FileTree.h"
#include "modules/platform/Folders.h"
#include "modules/platform/LastingTempFolder.h"
#include "products/LibraryFolderChecks.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace
{
const char* const lastKnownStateFileName = "lastKnownState.json";
const char* const wrongContentFileName = "wrongContent.json";
const char* const partialCopyRecordFileName = "partialCopies.list";

/** A path read from saved data; anything that is not a full path gives no folder. */
juce::File fileFromSavedPath (const juce::String& path)
{
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return {};
    return juce::File (path);
}

/** The folder under the shared documents folder that holds a family's settings and files. */
juce::File familyFolder (const juce::String& family)
{
    return Kest::Platform::sharedDocumentsFolder().getChildFile ("Kest/" + family.toLowerCase());
}
} // namespace

//==============================================================================
// Notifications posted from other threads: the manager's address, a weak reference to it and
// the call with its arguments captured by value, in one allocation.

template <typename Call>
class ProductManager::PostedNotification final : public juce::CallbackMessage
{
public:
    PostedNotification (ProductManager& owner, Call&& callToMake)
        : manager (&owner), weakManager (owner.selfReference), call (std::move (callToMake))
    {
    }

    void messageCallback() override
    {
        if (weakManager.get() != nullptr)
            manager->listeners.call (call);
    }

private:
    ProductManager* manager;
    juce::WeakReference<ProductManager> weakManager;
    Call call;
};

template <typename Call>
void ProductManager::notifyListeners (Call&& call)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        listeners.call (call);
        return;
    }

    using Stored = std::decay_t<Call>;
    (new PostedNotification<Stored> (*this, Stored (std::forward<Call> (call))))->post();
}

//==============================================================================
ProductManager::ProductManager (Kest::ServerLogin& login, Kest::JsonFile& applicationSettings)
    : serverLogin (login), settings (applicationSettings),
      wrongContentMemory (dataFolder.getChildFile (wrongContentFileName))
{
    // Workers copy this reference when they post; making it here keeps its shared state from
    // being created lazily by two threads at once.
    selfReference = this;

    // What a copy (a content move, a migration) was making when the program ended is told from
    // the user's own files by this record alone.
    Kest::Platform::setPartialCopyRecord (dataFolder.getChildFile (partialCopyRecordFileName));

    moveUserFilesOnce();
    setFixedPathVariables();
    readLastKnownStates();
}

ProductManager::~ProductManager()
{
    // A plug-in question ends within a few hundred milliseconds; its thread uses the manager.
    while (pluginQueriesRunning.load() > 0)
        juce::Thread::sleep (5);

    writeLastKnownStates();
    // The toasts go on a thread of their own; a notification server that does not answer
    // costs the shut-down no more than this short wait.
    Kest::clearToastNotifications();
    Kest::waitForToastNotifications (250);
    stopAll();
    masterReference.clear();
    delete multiplexedCurl;
    multiplexedCurl = nullptr;
}

//==============================================================================
void ProductManager::moveUserFilesOnce()
{
    static const char* const userFileNames[] = { "bookmarks.csv", "favorites.csv", "likes.csv", "preferences.json",
                                                 "user_tags.csv", "User presets",  "User samples" };

    for (const juce::String code : { "MORVA", "BRAMBLER" })
    {
        const auto folder = familyFolder (code);
        const auto target = getUserFolder (code);

        if (! folder.isDirectory() || target.isDirectory() || ! isOnPresentDrive (target))
            continue;

        target.createDirectory();

        // The children are listed before anything moves, so the listing never sees its own moves.
        // What is in them is carried as the file system holds it, names that are no valid text too.
        const auto folderPath = folder.getFullPathName().toStdString();
        const auto targetPath = target.getFullPathName().toStdString();
        std::vector<std::string> names;
        Kest::Platform::listFolder (folderPath, names);
        for (const auto& name : names)
        {
            if (std::none_of (std::begin (userFileNames), std::end (userFileNames),
                              [&name] (const char* userFile) { return name == userFile; }))
                continue;

            const auto child = folderPath + "/" + name;
            const auto destination = targetPath + "/" + name;
            juce::StringArray errors;
            if (Kest::Platform::moveFileReplacing (child, destination, errors))
                continue;

            Kest::Platform::copyTree (child, destination, {}, errors);
        }
    }
}

void ProductManager::setFixedPathVariables()
{
    // The user's own temporary folder: installers wait there for their run, which may be after
    // the program has ended, and no other account can take or replace what lies in it. When it
    // cannot be had, the folder of this run stands in, which goes when the program ends.
    juce::String whyNotLasting;
    const auto temporary = Kest::Platform::userTempFolder (whyNotLasting);
    if (whyNotLasting.isNotEmpty())
        Kest::Logging::logMessage ("The temporary folder " + Kest::Platform::dataFolder().getChildFile ("tmp").getFullPathName().quoted()
                                       + " cannot be used (" + whyNotLasting + "): " + temporary.getFullPathName().quoted()
                                       + " stands in while the program runs",
                                   Kest::LogLevel::warn);

    const juce::ScopedWriteLock lock (pathVariablesLock);
    pathVariables["$tmp$"] = temporary;
    pathVariables["$app$"] = Kest::Platform::environmentFolder ("ProgramData").getChildFile ("Kest");
}

void ProductManager::readLastKnownStates()
{
    // A few short members for each product of the catalogue.
    const auto read = Kest::Platform::readBoundedFile (dataFolder.getChildFile (lastKnownStateFileName), 64 * 1024 * 1024);
    if (! read.wasRead())
        return;

    juce::var parsed;
    const auto result = Kest::Platform::parseJson (read.text(), parsed);
    const auto* elements = parsed.getArray();
    if (elements == nullptr)
    {
        // Written over at the end of the run: what it held is kept aside first.
        Kest::Platform::keepUnusableFileAside (dataFolder.getChildFile (lastKnownStateFileName), read.bytes,
                                               result.failed() ? result.getErrorMessage() : juce::String ("not a JSON array"));
        return;
    }

    for (const auto& element : *elements)
    {
        LastKnownState state;
        state.status = Kest::Platform::intFromJson (element.getProperty ("status", 0), product::InstallState::Unknown);
        // The views index their tables by the state; a number we do not know is "not verified yet".
        if (! product::isValidInstallState (state.status))
            state.status = product::InstallState::Unknown;
        state.completion = (double) element.getProperty ("completion", 0.0);
        state.presetFolder = fileFromSavedPath (element.getProperty ("presetFolder", {}).toString());
        state.sampleFolder = fileFromSavedPath (element.getProperty ("sampleFolder", {}).toString());

        lastKnownStates[Kest::Platform::intFromJson (element.getProperty ("id", 0), 0)] = state;
    }
}

void ProductManager::writeLastKnownStates()
{
    // A run whose catalogue never arrived, or whose read was stopped partway, holds no records
    // worth saving (or only some): keep what the last run saved instead of replacing it.
    if (! catalogueLoaded || catalogueCutShort)
        return;

    const auto firstFolderWith = [this] (const product::Instance& record, const char* extension) -> juce::File
    {
        for (const auto& listed : record.files)
        {
            const auto path = expandPath (juce::String::fromUTF8 (listed.path.c_str()));
            if (! path.endsWithIgnoreCase (extension))
                continue;
            const auto file = fileFromSavedPath (path);
            return file.existsAsFile() ? file.getParentDirectory() : juce::File();
        }
        return {};
    };

    juce::Array<juce::var> states;
    for (const auto& [id, record] : products)
    {
        auto* state = new juce::DynamicObject();
        state->setProperty ("id", id);
        state->setProperty ("status", record.installState.load());
        state->setProperty ("completion", record.completion.load());
        if (const auto folder = firstFolderWith (record, ".fxp"); folder != juce::File())
            state->setProperty ("presetFolder", folder.getFullPathName());
        if (const auto folder = firstFolderWith (record, ".mvs"); folder != juce::File())
            state->setProperty ("sampleFolder", folder.getFullPathName());
        states.add (juce::var (state));
    }

    const auto text = juce::JSON::toString (juce::var (states), false, 15);

    // Replaced whole: a run that ends half-way through the write leaves the last complete list.
    const auto file = dataFolder.getChildFile (lastKnownStateFileName);
    if (! Kest::Platform::writeFileAtomically (file, text))
        Kest::Logging::logMessage ("Could not save " + file.getFullPathName() + ": " + juce::String::fromUTF8 (std::strerror (errno)),
                                   Kest::LogLevel::error);
}

//==============================================================================
void ProductManager::addListener (Listener* listener)
{
    listeners.add (listener);
}

void ProductManager::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

void ProductManager::sendProgressUpdate (int id)
{
    notifyListeners ([id] (Listener& l) { l.progressChanged (id); });
}

void ProductManager::sendStateUpdate (int id)
{
    notifyListeners ([id] (Listener& l) { l.productStateChanged (id); });
}

void ProductManager::sendFileListUpdated (int id)
{
    notifyListeners ([id] (Listener& l) { l.fileListUpdated (id); });
}

void ProductManager::sendQueueSizeChange (int count)
{
    notifyListeners ([count] (Listener& l) { l.queueSizeChanged (count); });
}

void ProductManager::sendError (const juce::String& message)
{
    notifyListeners ([text = juce::String (message)] (Listener& l)
                     {
                         const juce::String copy (text);
                         l.errorOccurred (copy);
                     });
}

void ProductManager::sendTaskState (Task task, State state, float progress)
{
    notifyListeners ([task, state, progress] (Listener& l) { l.taskStateChanged (task, state, progress); });
}

//==============================================================================
product::Instance& ProductManager::addProduct (product::Instance& product)
{
    productIds.push_back (product.id);

    if (const auto saved = lastKnownStates.find (product.id); saved == lastKnownStates.end())
    {
        product.installState = product::InstallState::Unknown;
        product.completion = 0;
    }
    else
    {
        const auto& state = saved->second;
        const bool contentGone = (state.presetFolder != juce::File() && ! state.presetFolder.isDirectory())
                              || (state.sampleFolder != juce::File() && ! state.sampleFolder.isDirectory());
        product.installState = contentGone ? (int) product::InstallState::NotInstalled : state.status;
        product.completion = contentGone ? 0.0 : state.completion;
    }
    // A file a deep scan found wrong stays broken for quick scans, also after a restart.
    product.wrongContent = wrongContentMemory.recall (product.id);

    catalogueLoaded = true;
    auto& stored = products[product.id];
    stored = std::move (product);
    return stored;
}

product::Instance& ProductManager::getProduct (int id)
{
    if (const auto found = products.find (id); found != products.end())
        return found->second;

    Kest::Logging::logMessage ("Unknown product id: " + juce::String (id), Kest::LogLevel::error);

    static product::Instance empty;
    // Nobody may change the shared empty record; callers that write check hasProduct first.
    jassert (empty.id == 0 && empty.files.empty() && empty.installState == product::InstallState::Unknown
             && empty.queueState == product::QueueState::Idle);
    return empty;
}

bool ProductManager::hasProduct (int id) const
{
    return products.find (id) != products.end();
}

juce::int64 ProductManager::getFamilySize (juce::String family) const
{
    // Valid UTF-8 names are equal exactly when their bytes are: only a record whose name is not
    // valid UTF-8 needs it turned into text to compare (a walk over thousands of records per call).
    const auto familyText = family.toStdString();
    const auto isOfFamily = [&] (const std::string& name)
    {
        if (name == familyText)
            return true;
        return ! juce::CharPointer_UTF8::isValidString (name.c_str(), (int) name.size())
            && juce::String::fromUTF8 (name.c_str()) == family;
    };

    juce::int64 total = 0;
    for (const auto& [id, record] : products)
        if (isOfFamily (record.family))
        {
            // Listed sizes can come near the largest number: the share is bounded before it is made whole.
            const double completion = record.completion;
            const auto share = (double) record.totalLength * (completion > 0.0 ? juce::jmin (1.0, completion) : 0.0);
            total = product::addSizes (total, share >= 9.2e18 ? std::numeric_limits<juce::int64>::max() : (juce::int64) share);
        }
    return total;
}

bool ProductManager::canUninstall (int id) const
{
    const auto isInstalled = [] (const product::Instance& record)
    {
        return record.installState == product::InstallState::Installed
            || record.installState == product::InstallState::UpdateAvailable;
    };

    const auto found = products.find (id);
    if (found == products.end() || ! isInstalled (found->second))
        return false;

    for (const auto parent : found->second.parents)
        if (const auto parentRecord = products.find (parent); parentRecord != products.end())
            if (isInstalled (parentRecord->second))
                return false;

    return true;
}

int ProductManager::getQueueSize() const
{
    const juce::ScopedLock lock (queueLock);
    return queue.size();
}

std::vector<int> ProductManager::getQueueIds() const
{
    const juce::ScopedLock lock (queueLock);
    std::vector<int> ids;
    ids.reserve ((size_t) queue.size());
    for (const auto& entry : queue)
        ids.push_back (entry.product->id);
    return ids;
}

int ProductManager::getQueuePosition (int id) const
{
    const juce::ScopedLock lock (queueLock);
    for (int i = 0; i < queue.size(); ++i)
        if (queue.getReference (i).product->id == id)
            return i;
    return -1;
}

bool ProductManager::isQueuedForVerify (int id) const
{
    const juce::ScopedLock lock (queueLock);
    for (const auto& entry : queue)
        if (entry.product->id == id)
            return entry.verify;
    return false;
}

//==============================================================================
void ProductManager::askAllJobsToStop()
{
    // No wait: each pool's queued jobs are deleted and its running job is asked to stop.
    for (auto* pool : { &taskPool, &downloadPool, &installerPool })
        pool->removeAllJobs (true, 0);
}

void ProductManager::removeAllJobs()
{
    // Every running job is asked before any is waited for, so that the pools wind down side by
    // side and one job's end may wait on another pool's.
    askAllJobsToStop();
    for (auto* pool : { &taskPool, &downloadPool, &installerPool })
        pool->removeAllJobs (true, jobStopWaitMs);
}

bool ProductManager::anyPoolBusy() const
{
    return taskPool.getNumJobs() > 0 || downloadPool.getNumJobs() > 0 || installerPool.getNumJobs() > 0;
}

void ProductManager::releaseRetiredProducts()
{
    if (! anyPoolBusy())
        retiredProducts.clear();
}

bool ProductManager::stopWorkOnRecords()
{
    removeAllJobs();
    releaseRetiredProducts();

    // Queue entries point into the records: they go before the records do.
    bool queueHadEntries = false;
    {
        const juce::ScopedLock lock (queueLock);
        queueHadEntries = ! queue.isEmpty();
        queue.clearQuick();
        queue.minimiseStorageOverheads();
        completedNames.clear();
        waitingFileLists.clear(); // lists for records that go now
    }

    // A job that ignored its stop request may still be using its record: keep the records
    // alive (at the same addresses) until every pool is idle.
    if (anyPoolBusy())
    {
        retiredProducts.push_back (std::move (products));
        products.clear();
    }

    ++catalogueNumber;
    return queueHadEntries;
}

product::Instance* ProductManager::findRecord (int id, int number)
{
    if (number != catalogueNumber.load())
        return nullptr;
    const auto found = products.find (id);
    return found != products.end() ? &found->second : nullptr;
}

void ProductManager::stopAll()
{
    downloadManager.cancelAllDownloads();
    serverLogin.cancelAll();
    removeAllJobs();
    releaseRetiredProducts();

    const juce::ScopedLock lock (queueLock);
    completedNames.clear();
    queue.clearQuick();
    queue.minimiseStorageOverheads();
    sendQueueSizeChange (0);
}

void ProductManager::reset()
{
    downloadManager.cancelAllDownloads();
    downloadSpeed = 0;
    const bool queueHadEntries = stopWorkOnRecords();

    autoDownloads.clear();
    families.clear();
    {
        const juce::ScopedWriteLock lock (pathVariablesLock);
        pathVariables.clear();
    }
    products.clear();
    productIds.clear();
    noFamilies = false;
    catalogueLoaded = false;
    catalogueCutShort = false;

    setFixedPathVariables();

    if (queueHadEntries)
        sendQueueSizeChange (0);
    listeners.call ([] (Listener& l) { l.productsChanged(); });
}

void ProductManager::pendingTaskDone()
{
    if (pendingTasks.fetch_sub (1) == 1)
        scheduleFirstRun();
}

//==============================================================================
juce::String ProductManager::expandPath (const juce::String& path) const
{
    if (! path.containsChar ('$'))
        return path;

    // Each "$name$" of the path itself is looked up once: a folder may hold "$" in its own name
    // (a library in "Samples $5 pack"), which is never read as a variable. A "$" of the path
    // that opens no known variable makes the whole path unknown.
    juce::String expanded;
    const juce::ScopedReadLock lock (pathVariablesLock);
    for (int start = 0;;)
    {
        const auto opening = path.indexOfChar (start, '$');
        if (opening < 0)
            return expanded + path.substring (start);
        const auto closing = path.indexOfChar (opening + 1, '$');
        if (closing < 0)
            return {};
        const auto found = pathVariables.find (path.substring (opening, closing + 1));
        if (found == pathVariables.end())
            return {};
        expanded << path.substring (start, opening) << found->second.getFullPathName();
        start = closing + 1;
    }
}

juce::String ProductManager::getPathVariable (const juce::String& name) const
{
    const juce::ScopedReadLock lock (pathVariablesLock);
    const auto found = pathVariables.find ("$" + name.toLowerCase() + "$");
    return found != pathVariables.end() ? found->second.getFullPathName() : juce::String();
}

juce::File ProductManager::getUserFolder (const juce::String& family) const
{
    Kest::JsonFile familySettings (familyFolder (family).getChildFile ("settings.json"));
    return fileFromSavedPath (familySettings.get ("/user_folder", juce::String()));
}

void ProductManager::handleAsyncUpdate()
{
    showDownloadCompleteToast();
}
