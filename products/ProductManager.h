#pragma once

#include <juce_events/juce_events.h>

#include "modules/Network/DownloadManager.h"
#include "modules/core/GlobalNotifications.h"
#include "products/OrderedListenerList.h"
#include "products/Product.h"
#include "products/ServerPath.h"
#include "products/WrongContentMemory.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Kest
{
class JsonFile;
class MultiplexedCurl;
class ServerLogin;
} // namespace Kest

/** Owner of the account's catalogue, the download and verification queue and every background
    job; the hub that the views and the controller talk to.

    Threads: everything that changes the listeners, the records map, the id list, the families or
    the path variables runs on the message thread. Records are read and written in place from the
    message thread and the three pool workers without a lock; the map itself only changes on the
    message thread, and never while a job could still hold a record (see `stopWorkOnRecords`).
    A job takes its product's record when it is made, on the message thread, and works on that
    record to its end; the map is looked up from a pool thread only with the message thread held
    off (MessageThreadLock). The queue and the names completed since the last notification are
    guarded by `queueLock`, the path variables by `pathVariablesLock`. */
class ProductManager : public juce::ActionBroadcaster,
                       public juce::AsyncUpdater
{
public:
    /** The long-running task reported by `taskStateChanged`. */
    enum class Task : int
    {
        MoveContentFolder = 0 // the move of a family's content folder
    };

    /** The state of that task. */
    enum class State : int
    {
        Started = 0,  // progress 0
        Progress = 1, // progress between 0 and 1
        Finished = 2  // progress 0
    };

    /** Receives the manager's notifications, always on the message thread (or on a worker that
        holds the message-manager lock). Every listener removes itself before it is destroyed. */
    class Listener
    {
    public:
        virtual ~Listener() = default;

        virtual void familyAdded (const juce::String& family) {}
        virtual void foldersChanged() {}
        virtual void productsChanged() {}
        virtual void productStateChanged (int id) {}
        virtual void fileListUpdated (int id) {}
        virtual void progressChanged (int id) {}
        virtual void queueSizeChanged (int count) {}
        virtual void errorOccurred (const juce::String& message) {}
        /** The catalogue request failed or its reply could not be read; `reason` says why, as
            the user is told. A catalogue loaded before stays as it was. */
        virtual void catalogueFailed (const juce::String& reason) {}
        virtual void taskStateChanged (Task task, State state, float progress) {}
    };

    /** The state saved for one product at the last exit. */
    struct LastKnownState
    {
        int status = product::InstallState::Unknown;
        double completion = 0;
        juce::File presetFolder; // folder of the product's first ".fxp" file; empty when none was saved
        juce::File sampleFolder; // folder of its first ".mvs" file; empty when none was saved
    };

    /** Message thread. Moves the families' user files once, sets "$tmp$" and "$app$" and reads
        "lastKnownState.json" and "wrongContent.json" from the data folder. */
    ProductManager (Kest::ServerLogin& serverLogin, Kest::JsonFile& settings);

    /** Message thread. Writes "lastKnownState.json", removes the desktop notifications shown,
        stops every job and drops notifications still on their way. */
    ~ProductManager() override;

    ProductManager (const ProductManager&) = delete;
    ProductManager& operator= (const ProductManager&) = delete;

    //==============================================================================
    // Listeners and notifications

    /** Appends a listener; null and listeners already registered are ignored. Message thread. */
    void addListener (Listener* listener);
    /** Removes a listener; safe inside a notification. Message thread. */
    void removeListener (Listener* listener);

    // Callable from any thread; they return at once. On the message thread the listeners are
    // called now; from any other thread the call is posted and dropped if the manager is gone
    // by the time it arrives.
    void sendProgressUpdate (int id);
    void sendStateUpdate (int id);
    void sendFileListUpdated (int id);
    void sendQueueSizeChange (int count);
    void sendError (const juce::String& message);
    void sendTaskState (Task task, State state, float progress);

    //==============================================================================
    // Records

    /** Enters a record built by the catalogue parser, restoring the state saved at the last
        exit, and returns the stored record. Message thread. */
    product::Instance& addProduct (product::Instance& product);

    /** The record of an id. An unknown id is logged and answered with one shared empty record,
        which nobody may write to: code that changes a record checks `hasProduct` first.
        Takes no lock: the map changes only on the message thread, so another thread looks up
        only while it holds the message thread off (a job works on the record it was given). */
    product::Instance& getProduct (int id);
    bool hasProduct (int id) const;

    /** Bytes of the family's products present on disk (family compared case-sensitively). */
    juce::int64 getFamilySize (juce::String family) const;
    /** Whether the product may be uninstalled now: installed, and no parent installed. */
    bool canUninstall (int id) const;

    int getQueueSize() const;
    /** The product ids of the queue's entries, front first. */
    std::vector<int> getQueueIds() const;
    /** 0-based index of the first queue entry for the id, or -1. */
    int getQueuePosition (int id) const;
    /** True when the first queue entry for the id is a verification entry. */
    bool isQueuedForVerify (int id) const;

    //==============================================================================
    // Life of the catalogue

    /** Cancels every request and job and empties the queue. Message thread. */
    void stopAll();
    /** How long `stopAll`, `reset` and a catalogue reload wait for each pool's running job to
        stop before they go on without it. */
    int jobStopWaitMs = 5000;
    /** Stops all work, empties the queue and drops the catalogue, ready for a new one; tells the
        listeners `productsChanged`. Message thread. */
    void reset();
    /** Requests the account's catalogue. Message thread. */
    void refreshProducts();
    /** Requests the account's catalogue again while one is loaded: the loaded one stays until
        a readable reply has arrived, which then replaces it as `reset` and a new catalogue
        would; after a failure it stays as it was (listeners hear `catalogueFailed`). Message
        thread. */
    void reloadProducts();
    /** True once a catalogue was read, until `reset`. */
    bool hasCatalogue() const noexcept { return catalogueLoaded; }
    /** True while a catalogue request has not been answered (nor cancelled). Its reply replaces
        the records, stopping every job and emptying the queue, so work asked for meanwhile
        (a download, a deep verification, an uninstall, a content-folder move) is refused and the
        user told why (`workRefusedWhileLoadingReason`, through `errorOccurred`). Message thread. */
    bool isCatalogueRequestRunning() const;
    /** What the user is told about work refused while the catalogue loads. */
    static constexpr const char* workRefusedWhileLoadingReason =
        "The product list is being loaded. Please try again once it has arrived.";
    /** Why a catalogue request's result is no catalogue, as the user is told; empty when it
        arrived whole with status 200. */
    static juce::String catalogueFailureReason (const Kest::DownloadManager::DownloadResult& result);
    /** The reason given for a reply that arrived whole but is no catalogue. */
    static constexpr const char* unreadableCatalogueReason = "The server's reply could not be read.";

    bool isPaused() const noexcept { return paused; }
    void pause() noexcept { paused = true; }
    void resume() noexcept { paused = false; }

    /** Numbers the catalogues: a new number whenever the records are dropped or replaced (by
        `reset`, or by a catalogue read over one whose jobs were still running). Jobs note the
        number they were made in; what they report afterwards goes only into the records of that
        catalogue. Any thread. */
    int getCatalogueNumber() const noexcept { return catalogueNumber.load(); }
    /** The record of the id, when catalogue `number` is still the current one and holds the id;
        null otherwise. Message thread. */
    product::Instance* findRecord (int id, int number);

    /** Counts the pending tasks down by one; the first-run pass is scheduled when none is left. */
    void pendingTaskDone();

    //==============================================================================
    // Pending tasks of the metadata fetcher

    /** Counts one more pending task: one for every product-data request that the metadata
        fetcher queues, counted down by `pendingTaskDone` when its completion has run. */
    void addPendingTask() { ++pendingTasks; }

    //==============================================================================
    // First run and automatic updates (FirstRun.cpp)

    class FirstRunJob;
    class TriggerAutoUpdatesJob;

    /** Queues a FirstRunJob on `taskPool` for each family not yet deep-verified (each counted as a
        pending task); when none was queued, automatic updates are on and no task is pending,
        queues a TriggerAutoUpdatesJob. Message thread, or a thread holding the message-manager
        lock. */
    void scheduleFirstRun();
    /** Downloads every installed product with an update, in name order, when every family's
        library drive is present and the folders could be created. Message thread. */
    void autoUpdate();

    //==============================================================================
    // Path variables

    /** The path with every path variable ("$tmp$", "$app$", "$<family>$") replaced by its folder;
        empty when the path names a variable that is not known. Any thread. */
    juce::String expandPath (const juce::String& path) const;
    /** Full path of the folder of "$" + lower-case name + "$"; empty when there is none. Any thread. */
    juce::String getPathVariable (const juce::String& name) const;
    /** The family's user folder from its settings file; an empty file when none is set. */
    juce::File getUserFolder (const juce::String& family) const;


    //==============================================================================
    // Download queue and download jobs (DownloadQueue.cpp, DownloadJob.cpp)

    class DownloadJob;
    class QuitJob;
    class UpdateZubitJob;

    /** What `getExpansionsToInstall` reports. */
    struct ExpansionsToInstall
    {
        int count = 0;
        juce::int64 bytes = 0;
    };

    /** Queues the product's download, and with it the family's missing expansions (withExpansions)
        or the product's own requirements. Refuses silently, except while the catalogue loads
        (isCatalogueRequestRunning). Message thread. */
    void download (int id, bool withExpansions);
    /** The expansions `download (id, true)` would add, and their total size. */
    ExpansionsToInstall getExpansionsToInstall (int id);
    /** Stops the product's download job and its verification job, if any. */
    void cancelDownload (int id, bool deleteAfterCancel);
    /** Empties the queue and cancels every entry. Any thread; see the definition for the lock. */
    void cancelAll (bool deleteAfterCancel);
    /** Queues the product's DeleteProductJob on `taskPool`; false, with nothing queued, when its
        install state is Unknown or NotAvailable or the queue is busy with it, or while the
        catalogue loads (isCatalogueRequestRunning). */
    bool deleteProduct (int id);
    /** Hands a written installer to the installer pool. Message thread. */
    void startInstaller (const juce::String& installerPath, int id);
    /** The same for the record a job holds, made in catalogue `catalogue`. Any thread. */
    void startInstaller (const juce::String& installerPath, product::Instance& product, int catalogue);
    /** Recomputes the download progress from the sums of its list (product::Instance::listed),
        notifying at most every 0.05 s. */
    void updateProductProgress (product::Instance& product);

    bool hasDownloadsInQueue();
    bool hasInstallerInQueue();
    /** The figures of the current download batch: the files of every product that joined it
        (the finished ones too), those received whole, and their bytes. Kept as running sums
        (product::Instance::inBatch), so that they cost what the batch's products number,
        whatever the length of their lists. */
    struct BatchFigures
    {
        int files = 0, completedFiles = 0;
        juce::int64 totalBytes = 0, downloadedBytes = 0;
    };
    /** Adds up the sums of the products that joined the batch: it costs what the batch's
        products number, whatever the size of the catalogue and of their lists. Any thread. */
    BatchFigures getBatchFigures();
    juce::int64 getBatchTotalBytes();
    juce::int64 getBatchDownloadedBytes();
    int getBatchFileCount();
    int getBatchCompletedFiles();
    /** Puts a file of the product into the current download batch, whose figures count it from
        now on. Any thread. */
    void addToBatch (product::Instance& product, product::Filesystem::File& file);
    /** Sets the bytes a file of the product has received, and the product's sums with them.
        The thread of the job that holds the product's list, or the message thread. */
    void setBytesDone (product::Instance& product, product::Filesystem::File& file, juce::int64 bytes);
    /** Works the product's sums out afresh from its whole list: after a new list, and when a
        download starts or is cancelled. */
    void recountFiles (product::Instance& product);
    /** The list entries that recountFiles and hasInstallerInQueue have walked so far, counted
        for the tests. */
    std::atomic<juce::int64> filesWalked { 0 };
    double getDownloadSpeed() const noexcept { return downloadSpeed.load(); }
    /** Every byte the downloads have received since the manager was made, retried ones again:
        what arrives over a span is the difference of two readings. Any thread. */
    juce::int64 getReceivedBytes() const noexcept { return receivedBytes.load(); }
    /** Counts bytes a download has received. Any thread. */
    void addReceivedBytes (juce::int64 bytes) noexcept { receivedBytes += bytes; }

    /** Ends the work for the application's end and asks the application to quit: every pool's
        queued jobs are deleted without running and its running job is asked to stop; then a
        QuitJob is queued on the task pool, behind only the task that is winding down. Nothing
        is waited for here (the shut-down waits for the other pools' running jobs, see stopAll).
        The running application's systemRequestedQuit asks again should the queue have filled
        meanwhile. Message thread. */
    void quit();
    /** The end of a download: removes the entry and reports it. A failed download (not
        cancelled) is reported with "flash:failed:" unless that was announced already, and counts
        as no finished one. Message thread. */
    void downloadFinished (int id, bool cancelled, bool deleteAfterCancel, bool failed = false, bool failureAnnounced = false);
    /** Once the queue is empty: announces the batch's finished downloads on the desktop and
        ends the batch, whether or not anything finished (failed and cancelled downloads leave
        nothing in the next batch's figures). Message thread. */
    void showDownloadCompleteToast();
    /** Starts a new batch number and forgets the products of the one that ends. */
    void endBatch();
    /** The notification text for the names of a finished batch; empty for none. */
    static juce::String completionToastBody (const juce::StringArray& names);

    /** The application's self-updater, as the update check of a download batch uses it. Both
        calls end early, as failures, when the job that runs them is asked to stop. */
    class SelfUpdater
    {
    public:
        /** How an update attempt ended. */
        enum class Outcome
        {
            started,        // the installer runs and the application was asked to quit
            downloadFailed, // the installer could not be had
            startFailed     // the installer arrived but could not be put in place or started
        };

        virtual ~SelfUpdater() = default;
        /** Blocking: asks the server for a newer program; true when an installer is offered. */
        virtual bool checkForUpdates() = 0;
        /** Blocking: fetches and starts the offered installer and asks the application to quit.
            Unless it started, the program goes on as it was. */
        virtual Outcome updateNow() = 0;
    };

    /** What the user is told (through `sendError`) when an offered update could not be
        downloaded, or not started; the batch's downloads then go on. */
    static constexpr const char* selfUpdateDownloadFailedMessage =
        "Kest Zubit could not download its update. Your downloads will continue; the update will be tried again with your next download.";
    static constexpr const char* selfUpdateStartFailedMessage =
        "Kest Zubit downloaded its update but could not start it. Your downloads will continue; the update will be tried again with your next download.";

    /** Set by the application: makes one updater for each batch's check. When unset, no
        check is made and every batch proceeds. */
    std::function<std::unique_ptr<SelfUpdater>()> createSelfUpdater;


    //==============================================================================
    // Families, folders, filter, catalogue and file lists (PathVariables.cpp, Catalogue.cpp,
    // FileList.cpp)

    /** Resolves a path given by the server (see ServerPath) against the path variables; a path
        that is refused is logged with `purpose` ("file list", "delete list", ...). Any thread. */
    ServerPath resolveServerPath (const juce::String& path, const juce::String& purpose) const;
    /** The folder of a path variable ("$morva$"), or an empty file when it is unknown. Any thread. */
    juce::File pathVariableFolder (const juce::String& variable) const;

    /** True when the family's variable names an existing folder that passes
        `isLibraryFolderWritable`. */
    bool isFamilyFolderAvailable (const juce::String& family) const;
    const std::vector<juce::String>& getFamilies() const noexcept { return families; }
    const std::vector<int>& getProductIds() const noexcept { return productIds; }

    /** Sets every product's `visible` flag from the search text and a filter code (0 all,
        1 installed, 2 not installed, 3 update available, 4 in the queue, 5 free, 6 new). */
    void applyFilter (const juce::String& search, int filter);

    /** The test applyFilter makes of each product, for a caller that asks about a few products
        only: the name (no-break spaces read as spaces) against "*" + search + "*" without
        regard to case, then the filter code. Made once for any number of products; filter 6
        counts from the moment it was made. */
    class Filter
    {
    public:
        Filter (const juce::String& search, int filterCode);
        bool admits (const product::Instance& product) const;

    private:
        bool nameMatches (const juce::String& name) const;
        std::u32string pattern;
        int code = 0;
        juce::Time now;
    };

    void setAutoUpdate (bool enabled) noexcept { autoUpdateEnabled = enabled; }
    void setNotifications (bool enabled) noexcept { notificationsEnabled = enabled; }

    /** New user-content root; with `move`, each family's user files follow it. A root that
        overlaps another folder the program keeps (findOverlap), or a move whose old user folders
        do, is refused before anything is made or moved: logged, the root stays as it was, and the
        result says why. */
    juce::Result setUserFolder (const juce::File& root, bool move);

    /** What a folder is to be, for findOverlap. */
    enum class FolderRole
    {
        library,    // a family's library folder
        userFolder, // the user-content root or a family's user folder
    };

    /** A folder the program keeps that another one overlaps, and how. */
    struct FolderOverlap
    {
        juce::String relation; // "is", "holds" or "lies inside"
        juce::String what;     // "the library folder of BRAMBLER"
        juce::File folder;

        /** subject + " " + relation + " " + what + ", " + the folder's path + ".". */
        juce::String describe (const juce::String& subject) const;
    };

    /** The first folder the program keeps that `folder`, as `family`'s library or as a user
        folder (`role`), is, holds or lies inside, where the folders really are (links resolved,
        folders not made yet taken by name); nothing when there is none. Kept for a library: the
        other families' libraries (in use and stored), the user-content root and every family's
        user folder (as the root names it and as stored); for a user folder: every family's
        library. For both: every family's settings folder, the program's data folder and its
        temporary folders. The settings page, a move, a move of the user folders and a start
        check every folder they take with it, and a move checks its old folder again right before
        it deletes it. */
    std::optional<FolderOverlap> findOverlap (const juce::File& folder, const juce::String& family, FolderRole role) const;

    /** What the folders the program keeps are made of, copied from the manager (message thread):
        every family (those of `extraFamilies` too, in the order of `families`) with its library
        in use and its settings file, and the user-content root. */
    struct KeptState
    {
        struct Family
        {
            juce::String name;
            juce::File library;
        };
        std::vector<Family> families;
        juce::File userFolder;
        juce::StringArray extraSettingsOf; // families whose settings folder comes last
    };
    KeptState keptState (const juce::String& family = {}, const juce::StringArray& extraFamilies = {}) const;

    /** A folder the program keeps, where it really is, for findOverlapIn. */
    struct KeptFolder
    {
        enum class Kind { library, userFolder, userRoot, settings, program };
        juce::String what;
        juce::File folder;
        juce::String owner;
        Kind kind;
        std::string nameKey, placeKey; // the path and where it really is, each ending in "/"
    };
    using KeptFolders = std::vector<KeptFolder>;

    /** The folders kept, gathered once: each family's settings file read once and each folder
        resolved once. Reads files, holds no lock: any thread. */
    static KeptFolders gatherKeptFolders (const KeptState& state);
    /** findOverlap against folders gathered once; compares names only (the folder itself is
        resolved once). */
    static std::optional<FolderOverlap> findOverlapIn (const KeptFolders& kept, const juce::File& folder, const juce::String& family,
                                                       FolderRole role);
    /** New VST2 folder; with `move`, the families' VST2 plug-ins follow it (elevated). */
    void setVst2Folder (const juce::File& folder, bool move);

    /** The family's first-run deep verification has finished (settings file or this run). */
    bool isDeepVerified (const juce::String& family);
    /** Records that deep verification; any thread (takes the message-manager lock). */
    void setDeepVerified (const juce::String& family);

    /** Registers a family of the catalogue: user folder, library folder, path variable,
        `familyAdded`. */
    void addFamily (const juce::String& family);
    juce::File getLibraryFolder (const juce::String& family) const;
    /** True when the volume the family's library folder was set on is mounted (for a folder set
        by an earlier version: when the folder lies on a present volume). */
    bool isLibraryDrivePresent (const juce::String& family) const;
    /** Stores a library folder (the family's settings file, which a start reads, and for Morva
        the registry value) and then uses it (useLibraryFolder). A folder that cannot be stored is
        not used either: the family keeps its folder, and the failure is logged and returned with
        its cause ("Cannot save <file>"). */
    juce::Result setLibraryFolder (const juce::String& family, const juce::File& folder, bool createFolders);
    /** A proposed library folder named family + " library", or an empty file. */
    juce::File getDefaultLibraryFolder (const juce::String& family, bool preferSibling) const;
    /** For each local fixed drive: its "Kest" folder's full path and the drive's free bytes,
        most free space first. */
    std::vector<std::pair<juce::String, juce::int64>> getDefaultFolderCandidates() const;

    /** The family's settings file: shared documents + "Kest/<family lower case>/settings.json". */
    static juce::File getFamilySettingsFile (const juce::String& family);

    /** The cached copy of a product's data and file list: data folder + "cache/products/<id>.json". */
    static juce::File getFileListCacheFile (int id);
    /** Replaces a cache file of the data folder whole (a reader, or a crash half-way, sees the
        old copy or the new one, never a cut one), creating its folder; a symbolic link there is
        not written through, so a cache never writes outside its folder. Nothing is forced to the
        disk: a copy lost with the machine's power is fetched again. True when written. Any
        thread; never call it while the message thread is held off. */
    static bool writeCacheFile (const juce::File& file, const void* data, size_t size);
    /** The largest cached product data or file list that is read back. */
    static constexpr size_t maxFileListCacheSize = 256 * 1024 * 1024;
    /** Writes a file-list reply into the product's cache file (writeCacheFile); with
        `dropUrls` the document is re-serialised without its "urls" member (an unparsable text
        is then not written). True when written. */
    static bool writeFileListCache (int id, const juce::String& text, bool dropUrls);
    /** Writes a parsed file-list reply into the product's cache file without its "urls" member,
        as the text form with `dropUrls` does. True when written. */
    static bool writeFileListCache (int id, const nlohmann::json& document);

    /** Queues an UpdateFileListJob when the product's cache file exists. */
    void loadCachedFileList (product::Instance& product);

    class UpdateFileListJob;

    /** A job's hold on a product's file list (FileListHold.h). The jobs that walk a product's
        files (download, verification, uninstall) hold its list for their whole walk; a list
        that arrives meanwhile waits, with the product's `fileListBusy` set, until the last
        holder lets go, and is applied then. */
    class FileListHold;

    /** True when the job holds the product's file list (also when it holds it more than once). */
    bool holdsFileList (const product::Instance& product, const juce::ThreadPoolJob* job) const;
    /** True while a download of the product is queued or running (it has a download entry), or
        an uninstall of it (it shows as Deleting). Any thread. */
    bool isBusyWithFiles (const product::Instance& product) const;

    /** Remembers a file that the catalogue keeps up to date (a server path and its address) and
        fetches it now. Message thread. */
    void addAutoDownload (juce::String target, juce::String url);

    /** Brings the synth's factory presets and skins into the current layout (MorvaContentCleanup.h). */
    class CleanupMorvaContentJob;

    //==============================================================================
    // Rename list and migrations of older content layouts (Migrations.cpp). They run on the
    // calling thread: the message thread after a catalogue parse, the installer pool's thread
    // after an installer.

    /** Moves a file or (a path ending in "/") a folder of the catalogue's rename list, both
        server paths, and renames the moved presets in the family's "likes.csv", "history.csv"
        and "bookmarks.csv". */
    void applyRename (const juce::String& oldPath, const juce::String& newPath);
    /** Each checks the product's family and version and does nothing for an unknown id; all but
        the first run once and record that in the application settings. */
    void moveMorvaUserContent (int id);
    void mergeContent (int id);
    void renameFxPresets (int id);
    void renameTrancegatePresets (int id);
    /** A copy of the product's catalogue part, or nothing for an unknown id (or a worker told to
        stop before it could look). Any thread. */
    std::optional<product::Info> catalogueInfo (int id);

    //==============================================================================
    // Installers and running plug-ins (Installers.cpp)

    class StartInstallerJob;

    /** Asks the family's plug-ins through cross-process events whether one of them is running;
        waits at most about 150 ms for the answer, after the end of an earlier answer that may
        still be signalled (up to 500 ms). Never on the message thread (the answer is delivered
        there). Questions from several threads take turns. Asked by a pool's job, it ends at
        once, false, when the job is asked to stop. */
    bool isPluginRunning (const juce::String& name);
    /** The same on a thread of its own; `callback` (not empty) gets the answer on the message
        thread, unless the manager is gone by then. */
    void isPluginRunning (const juce::String& name, std::function<void (bool)> callback);
    /** Asks for every family in turn on a thread of its own; `callback` runs once on the message
        thread with the first family that answered and true, or with an empty name and false. */
    void isAnyPluginRunning (std::function<void (const juce::String&, bool)> callback);

    juce::CriticalSection pluginQueryLock;        // one plug-in question at a time
    std::atomic<int> pluginQueriesRunning { 0 };  // asynchronous questions still using the manager

    //==============================================================================
    // Verification (Verification.cpp)

    /** The result of one scan of a product's files. */
    struct ScanResult
    {
        juce::int64 bytesOk = 0; // sum of the listed sizes of the files judged good
        int okCount = 0;         // files judged good
        int broken = 0;          // files present but wrong
    };

    class VerifyJob;

    /** The one test of a product being installed: every entry of its file list is in place.
        The list was taken whole (no entry that it names left out for a name the program refuses
        or a value it cannot read), and the last scan of its files found each one good; an
        installer is in place when `installerInPlace` says so (for a verification, the scan's
        verdict on the plug-in files it installs; for a download, whether it arrived). The end
        of a download and every verification judge by it. Returns the first entry that is not
        in place, described for the log; empty when every one is. Called by the job that holds
        the product's list. */
    static juce::String firstEntryNotInPlace (const product::Instance& product,
                                              const std::function<bool (const product::Filesystem::File&)>& installerInPlace);

    /** Queues a verification of the product on `taskPool`; a deep one gets a queue entry and is
        shown as Queued. A product whose family's library folder is missing becomes NotInstalled at
        once. Does nothing for an unknown id or a product the queue is busy with, nor (deep) while the
        catalogue loads (isCatalogueRequestRunning). Message thread. */
    void verifyProduct (int id, bool deep, bool updateIfOutdated);

    /** Compares the product's listed files with the disk: quick (presence, size, time) or deep
        (presence, size, content; the time put right). Also removes stray files from the product's
        sample folder, and the temporary files that stopped downloads left beside listed files that
        are not in place. `silent` suppresses progress notifications and pacing; an empty `shouldStop`
        never stops. What it found wrong is stored for later runs only while `catalogue` (the one
        the record was made in) is still the current one. Runs on the calling thread. */
    ScanResult scanProductFiles (product::Instance& product, int catalogue, bool deep, bool silent, std::function<bool()> shouldStop);

    /** Stores the record's files found wrong, unless the record belongs to a catalogue loaded
        over since: the new catalogue's records keep what they found. Any thread. */
    void rememberWrongContent (product::Instance& product, int catalogue);

    /** Removes the product's first verification entry from the queue. Message thread. */
    void finishVerification (int id);

    //==============================================================================
    // Content folders and moves (ContentFolders.cpp)

    class VerifyContentFolderJob;
    class MoveContentFolderJob;

    /** The result of the drive checks: the families found, ok exactly when there are none. */
    struct DriveCheck
    {
        bool ok = true;
        juce::StringArray families;
    };

    /** True when the product and the queued downloads fit on the family's library drive;
        otherwise reports the reason through `sendError`. Message thread. */
    bool checkFreeSpace (int id);
    /** Bytes of the product not on disk yet: its total length less what its files hold now, or
        what its listed files still miss when that is more (a list's total is only its word). */
    static juce::int64 missingBytes (const product::Instance& product);
    /** The families whose library folder lies on no present drive (or that have none). */
    DriveCheck findMissingLibraryDrives() const;
    /** Families whose folders the system relocated; there are none on this platform. */
    DriveCheck checkRelocatedItems() const;
    /** Creates every family's library folder, asking once for administrator rights for those
        that need them; false (after an error) when one is still missing or not writable. */
    bool createLibraryFolders();
    /** Creates every path-variable folder; when some fail, queues a VerifyContentFolderJob that
        creates them with administrator rights, and returns false. Message thread. */
    bool verifyContentFolders();
    /** Makes sure the target can be written (elevated when needed), then stops all work and
        queues the move of the family's content folder to it; refused while the catalogue loads
        (isCatalogueRequestRunning). Message thread. `madeFolder` is the outermost folder the
        caller made for the target (the target itself or a folder holding it; empty for none):
        with the folders made here, a move that is refused, fails or is stopped removes those
        that are still empty. */
    void moveContentFolder (const juce::String& family, const juce::File& target, const juce::File& madeFolder = {});

    //==============================================================================
    // Uninstall and file deletion (Uninstall.cpp)

    class DeleteProductJob;
    class DeleteFilesJob;

    /** Queues a DeleteFilesJob for the catalogue's delete-list on `taskPool`; returns at once. */
    void deleteFiles (juce::StringArray paths);
    /** Shows `queueState` on the product for about `durationMs` while its task progress runs from
        0 to 1 in 20 steps, then puts its former queue state back. Blocks the calling worker
        thread for that time; never call it on the message thread. */
    void animateProgress (product::Instance& product, int durationMs, int queueState);
    /** Stores a running task's progress (0..1) and reports it: the end always, other values
        when they moved by at least 0.001 and 0.05 s have passed since the last report. */
    void updateTaskProgress (product::Instance& product, double value);

    //==============================================================================
    // Members. Read freely on the message thread; see the class comment for the other threads.

    OrderedListenerList<Listener> listeners;
    std::vector<int> productIds;                          // ids in catalogue order
    std::unordered_map<int, product::Instance> products;  // the records by id
    std::vector<juce::String> families;                   // registered families, kept sorted
    std::unordered_map<juce::String, juce::File> pathVariables; // "$name$" -> folder
    /** Guards `pathVariables` against reads from the pools while the message thread changes it. */
    juce::ReadWriteLock pathVariablesLock;
    std::map<juce::String, bool> deepVerifiedFamilies;
    std::atomic<double> downloadSpeed { 0.0 };            // bytes per second
    std::atomic<juce::int64> receivedBytes { 0 };         // see getReceivedBytes
    std::vector<std::pair<juce::String, juce::String>> autoDownloads; // {target path, address}
    Kest::DownloadManager downloadManager { 30000, 30000 };
    Kest::ServerLogin& serverLogin;
    Kest::JsonFile& settings;

private:
    // Catalogues dropped while a job that ignored its stop request may still hold their records;
    // released once every pool is idle. Declared before the pools so that it outlives them.
    std::vector<std::unordered_map<int, product::Instance>> retiredProducts;
    // The files deep scans found wrong, kept on disk as they change ("wrongContent.json").
    // Declared before the pools, as a job that outlives its stop request may still store into it.
    product::WrongContentMemory wrongContentMemory;
    // Copied by worker threads when they post; created once, so no thread creates it lazily.
    juce::WeakReference<ProductManager> selfReference;

public:
    juce::ThreadPool taskPool { 1, 0, juce::Thread::Priority::low };
    juce::ThreadPool downloadPool { 1, 0, juce::Thread::Priority::low };
    juce::ThreadPool installerPool { 1, 0, juce::Thread::Priority::low };
    juce::CriticalSection queueLock;   // guards queue, completedNames and the batch counters
    juce::Array<QueueEntry> queue;
    bool silentInstall = true;
    bool autoUpdateEnabled = true;
    bool notificationsEnabled = true;
    bool paused = false;
    bool noFamilies = false;
    int maxStreams = 8;
    /** How long a download waits before its next attempt at a file or at a file list (ms): entry
        n - 1 after the n-th failed attempt, the last entry for every later one. A server that is
        away for less than their sum (half a minute) costs a download nothing; one that stays
        away ends it with the reason. */
    static constexpr int defaultRetryDelaysMs[] = { 2000, 4000, 8000, 16000 };
    std::vector<int> retryDelaysMs { std::begin (defaultRetryDelaysMs), std::end (defaultRetryDelaysMs) };
    /** How long a download goes on asking a server that sends nothing at all (it takes the
        requests and never answers them) before it gives up saying that the connection timed out,
        whatever the number of files: counted from the last thing the server sent, over the
        attempts and the waits between them. Longer than the waits above, so that an outage they
        bridge is no silence that ends a download. */
    int serverSilenceLimitMs = 40000;
    /** Files a deep scan reads at once: 0 for one per processor core (at most 8), 1 for one
        file after another. */
    int deepScanThreads = 0;
    /** Threads that look at the entries of a quick scan of a large list, the scan's own included:
        0 for one per processor core (at most 4), 1 for the scan's own alone. */
    int quickScanThreads = 0;
    std::atomic<int> pendingTasks { 0 }; // changed on the message thread, request threads and the task pool
    product::RelaxedAtomic<int> batchNumber = 1; // changed on the message thread under queueLock, read by the jobs
    std::unordered_set<int> batchProducts; // the products with files in the current batch (queueLock)
    juce::Time batchStartTime;
    juce::StringArray completedNames;
    juce::File vst2Folder;
    juce::File userFolder;
    std::map<int, LastKnownState> lastKnownStates;
    Kest::GlobalNotifications globalNotifications;
    Kest::MultiplexedCurl* multiplexedCurl = nullptr; // owned; the download job's transfer batch

protected:
    void handleAsyncUpdate() override;

private:
    template <typename Call>
    void notifyListeners (Call&& call);
    template <typename Call>
    class PostedNotification;

    void moveUserFilesOnce();
    void setFixedPathVariables();
    void readLastKnownStates();
    void writeLastKnownStates();
    /** Asks every pool's running job to stop and deletes the queued ones, without waiting. */
    void askAllJobsToStop();
    /** askAllJobsToStop, then waits up to `jobStopWaitMs` for each pool's running job. */
    void removeAllJobs();
    void releaseRetiredProducts();
    bool anyPoolBusy() const;
    /** Before the records go or are replaced: stops every job, empties the queue and starts a new
        catalogue number. A job that ignored its stop request may still use its record: the
        records then move aside (at their addresses) until every pool is idle, leaving the map
        empty. True when the queue had entries. Message thread. */
    bool stopWorkOnRecords();

    std::atomic<int> catalogueNumber { 1 };

    // True once the catalogue has entered records since the start or the last reset: only then
    // is there anything to save at exit.
    bool catalogueLoaded = false;
    // True when the last catalogue read was stopped partway (the program is ending): its records
    // are only part of the catalogue, and the states saved at exit stay those of the last whole one.
    bool catalogueCutShort = false;

    // While a catalogue is read, the product list grows on the message thread: a family's first
    // run, which walks that list on the task pool, waits until the whole catalogue is in.
    bool readingCatalogue = false;
    juce::StringArray firstRunsAfterCatalogue;

    /** While a catalogue is read: the families added whose library folders the default proposal
        has not looked at yet, and those found to be folders, in the order of `families`. */
    struct FamilyOrder
    {
        bool operator() (const juce::String& a, const juce::String& b) const
        {
            const auto order = a.compareIgnoreCase (b);
            return order != 0 ? order < 0 : a < b;
        }
    };
    mutable std::vector<juce::String> siblingsToLookAt;
    /** While a catalogue is read: the folders kept, gathered once for every family it names and
        grown by each library a family takes, so that each start check reads no file. */
    std::optional<KeptFolders> keptDuringRead;
    /** Adds a family's library in use to keptDuringRead, while a catalogue is read. */
    void keepDuringRead (const juce::String& family, const juce::File& library);
    mutable std::map<juce::String, juce::File, FamilyOrder> siblingLibraries;
    void queueFirstRun (const juce::String& family);

    /** Makes a folder the family's library folder for this run, stored or not: its path
        variable; the library folders made with `createFolders`; the family's products verified
        in depth, its first run and the automatic downloads queued again; `foldersChanged`. */
    void useLibraryFolder (const juce::String& family, const juce::File& folder, bool createFolders);
    /** Stores a library folder where the next start reads it without using it: the family's
        settings file and then, for Morva, the registry value (the file put back when the registry
        takes no value; one left to write is written by the next start, writePendingContentPath).
        With `movedFrom`, the record of a move from that folder whose remaining entries, named by
        `toRename` (as the file system holds the names), are still to be renamed into this one,
        which a start finishes (finishLibraryMove); without, any such record goes. A failure is
        logged and returned with its cause ("Cannot save <file>"). */
    juce::Result storeLibraryFolder (const juce::String& family, const juce::File& folder, const juce::File& movedFrom = {},
                                     const std::vector<std::string>& toRename = {});
    /** Verifies again, in depth, the products of every family but `except` whose library folder
        in use is `tree` or lies inside it: what a move took away from them shows. */
    void verifyFamiliesInside (const juce::File& tree, const juce::String& except);
    /** The same for several trees at once: each family is verified once. */
    void verifyFamiliesInside (const std::vector<juce::File>& trees, const juce::String& except);
    /** Finishes a move of the family's library that ended among its closing renames, as its
        record in the family's settings names it: each entry the record names that the old folder
        still holds and the library folder lacks is renamed into it, without replacing anything,
        and the record goes. Nothing is deleted. What cannot be renamed is logged, and the record
        stays for the next start. A record that could not have been written by a move of this
        family (its folder into is not the library in use, its old folder could not be a library
        of the family, it names no entries or names that are no entry of a folder) is dropped with
        a log line naming it, and nothing is renamed. False when an entry could not be renamed,
        the library folder is not there or the record was dropped. */
    bool finishLibraryMove (const juce::String& family);
    /** Writes Morva's registry value when the family's settings say that a store saved the
        library folder and ended before it got to the registry. */
    void writePendingContentPath (const juce::String& family);

    //==============================================================================
    // Catalogue and file lists (Catalogue.cpp, FileList.cpp)

    /** The completion of the catalogue request. */
    void parseCatalogue (const Kest::DownloadManager::DownloadResult& result);
    /** The same; with `replacesLoaded`, a reply that can be read first resets the manager (see
        reloadProducts). The reply's text is parsed once. */
    void receiveCatalogue (const Kest::DownloadManager::DownloadResult& result, bool replacesLoaded);
    /** Parses a catalogue reply's text; a discarded value when it is no JSON. */
    nlohmann::json parseCatalogueText (const char* text, size_t size);
    /** Passes over a catalogue reply's text (parseCatalogueText), counted for the tests. */
    int catalogueParses = 0;
    /** Steps of the catalogue parse that may throw the JSON library's exceptions; false when
        the document was no readable catalogue (what was read up to the fault stays). */
    bool readCatalogue (const nlohmann::json& root);
    /** The same for a reply's text. */
    bool readCatalogue (const std::string& text);
    /** Sends the catalogue request; with `replacesLoaded`, see reloadProducts. */
    void requestCatalogue (bool replacesLoaded);
    /** One flag per catalogue request sent, held by its completion: true until the completion
        runs; gone (expired) when the request was cancelled with its completion. */
    std::vector<std::weak_ptr<bool>> catalogueRequests;
    /** True while a catalogue request runs: then tells the user, once for all refusals made
        before the message loop turns again, that the work has to wait. Message thread. */
    bool refuseWorkWhileCatalogueLoads();
    bool workRefusalPosted = false;
    /** Tells the listeners that no catalogue arrived, and why. */
    void catalogueFailedWith (const juce::String& reason);
    /** Parses a file-list document and posts it for application; false when the text is empty,
        not JSON or not an object. Pool threads (the download job, UpdateFileListJob); changes
        only `fileListBusy`. */
    bool updateFileList (product::Instance& product, juce::String text);
    /** The parse of `updateFileList`: null when the text is empty, not JSON or not an object. */
    static std::shared_ptr<const nlohmann::json> parseFileList (const juce::String& text);
    /** The rest of `updateFileList`: marks the list busy and posts it for application. With
        `handOverTo`, the list is that job's own, and the job takes the hold on it as it is
        applied (FileListHold's hand-over form), so that no other list comes in between. */
    void postFileList (product::Instance& product, std::shared_ptr<const nlohmann::json> document,
                       const juce::ThreadPoolJob* handOverTo = nullptr);
    /** Brings a parsed file list into the product; message thread. */
    void applyFileList (product::Instance& product, const nlohmann::json& document);
    /** Applies a parsed file list now, or, while a job holds the product's list, keeps it until
        the last holder lets go (the newest one wins). A list posted for a hand-over that its job
        still waits for is applied with the hold taken for the job; while it waits, it waits
        apart and goes first, and lists offered after it wait for the job's end. Message thread. */
    void offerFileList (product::Instance& product, std::shared_ptr<const nlohmann::json> document,
                        const juce::ThreadPoolJob* handOverTo = nullptr);
    /** Ends a job's wait for the hand-over of its list (FileListHold): a hold already taken for
        it is given back, and its list, when it still waits, waits as any other list. Any thread. */
    void cancelFileListHandOver (product::Instance& product, const juce::ThreadPoolJob* job);

    /** Takes the product's list for the job: false while a new list is on its way, and, with
        `exclusive`, while another job holds it. A job that holds it already holds it again.
        Any thread. */
    bool tryHoldFileList (product::Instance& product, const juce::ThreadPoolJob* job, bool exclusive);
    /** Gives one hold back; when the last one goes, a list that waited is applied. Any thread. */
    void releaseFileList (product::Instance& product, const juce::ThreadPoolJob* job);

    // Guarded by queueLock: the jobs holding each product's file list (a job once per hold), and
    // the lists that wait for them to let go.
    std::map<const product::Instance*, std::vector<const juce::ThreadPoolJob*>> fileListHolders;
    std::map<const product::Instance*, std::shared_ptr<const nlohmann::json>> waitingFileLists;
    /** A job's own list on its way to the product (postFileList with a job): the job it goes
        to, the list while it waits for the holders to let go, and whether the hold was taken
        for the job (`granted`) and the list applied (`applied`). */
    struct FileListHandOver
    {
        const juce::ThreadPoolJob* job = nullptr;
        std::shared_ptr<const nlohmann::json> waiting;
        bool granted = false, applied = false;
    };
    // Guarded by queueLock: one hand-over per product at a time (its download).
    std::map<const product::Instance*, FileListHandOver> fileListHandOvers;

    /** Runs `attempt` until it answers true. Between tries the calling thread sleeps until the
        file lists change (a list is applied, a hold is given back) or the job that runs on it
        is asked to stop; it never wakes by itself. False, without a further try, once
        `shouldStop` answers true. Pool threads. */
    bool waitForFileLists (const std::function<bool()>& attempt, const std::function<bool()>& shouldStop);
    /** Wakes the threads that wait in waitForFileLists to try again. Any thread. */
    void fileListsChanged();
    std::mutex fileListWaitLock;
    std::condition_variable fileListChange;
    juce::uint64 fileListChanges = 0; // guarded by fileListWaitLock

    /** Fetches a remembered auto-download and writes it over its target (AutoDownloads.cpp). */
    void runAutoDownload (juce::String target, juce::String url);

    friend struct ProductManagerTestAccess; // tests and benchmarks drive the private completions directly

    JUCE_DECLARE_WEAK_REFERENCEABLE (ProductManager)
};
