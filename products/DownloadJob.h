#pragma once

#include "modules/Network/MultiplexedCurl.h"
#include "products/ProductManager.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace Kest
{
class WriteBehind;
}

/** Brings one product from the catalogue server to disk, on the download pool.

    Fetches the product's file list with the download address of every file, caches the list,
    fetches what is missing or wrong in up to five passes over the shared transfer set, and
    verifies the product. Every file streams into a temporary file beside its target (see
    `temporaryFileFor`); only a file whose size and CRC-32C match replaces its target, so a broken
    or partial download never overwrites a good file, and memory stays bounded whatever the
    file sizes. A file or file list that fails is asked for again after growing waits
    (`retryDelaysMs`); one that still fails ends the download with a message that says why, and
    with it the rest of the queue when it was the connection to the server that failed. A
    server that sends nothing at all is given up on once it has been silent for
    `serverSilenceLimitMs`, however many files wait; a file that comes longer than its listed
    size is stopped there. The job's end is reported once, by its destructor, through
    `downloadFinished`. */
class ProductManager::DownloadJob : public juce::ThreadPoolJob,
                                    private juce::Thread::Listener
{
public:
    /** Message thread, from `download`: makes the product's queue entry. */
    DownloadJob (ProductManager& productManager, int id);
    ~DownloadJob() override;

    JobStatus runJob() override;

    int getProductId() const noexcept { return id; }

    /** Makes a running pass, or a wait before the next attempt, look at its stop test at once
        instead of at its wait's end. Callable from any thread. */
    void wakeUpTransfers();

    /** The temporary file a download of `target` streams into, beside it. */
    static juce::File temporaryFileFor (const juce::File& target);
    /** The same for a target's full path. */
    static juce::String temporaryPathFor (const juce::String& targetPath);
    /** The name of the temporary file of a file named `fileName`. */
    static juce::String temporaryNameFor (const juce::String& fileName);
    /** Removes what a download of the file at `targetPath` left behind when it was stopped (the
        temporary file itself, never what a link there leads to). True when nothing is left. */
    static bool removeTemporaryFileOf (const juce::String& targetPath);
    /** Removes those of the temporary files at `temporaryPaths` (full paths, see
        `temporaryPathFor`) that their folders hold: each folder is read once, and only the names
        it lists are removed (the entries themselves, never what a link there leads to), with
        the partial copies that the record names as left there by an ended process
        (Kest::Platform::removePartialCopies).
        Returns the listed ones that could not be removed. */
    static juce::StringArray removeListedTemporaryFiles (const std::vector<juce::String>& temporaryPaths);

    /** Called on the job's thread once the job has posted the file list it fetched, before it
        takes the hold on it; empty by default. Lets a test bring other lists in at that moment. */
    std::function<void()> afterFileListPosted;

    /** Takes the message a failure sends to the message thread (the cancellations it makes) and
        posts it; posted at once when empty. Lets a test choose whether that message reaches the
        job while it runs or only after its end. Called on the thread that failed. */
    std::function<void (std::function<void()>)> postFailureMessage;

private:
    class TemporaryFileSink;
    class FolderCache;

    /** What a failed request met, in words for the user, and whether it was the connection to the
        server that failed (the other downloads of the queue would meet the same). */
    struct RequestFailure
    {
        juce::String cause;
        bool connection = false;
    };
    static RequestFailure describeRequestFailure (int curlCode, int status);

    void run();
    juce::String fetchUrls();
    /** One request for the file list: the reply, or nothing and what went wrong; `worthRetrying`
        when another attempt may go better (the connection failed, the server had an error).
        `heardAt` becomes the time (ms counter) of the server's answer when there was one. */
    juce::String requestFileList (RequestFailure& failure, bool& worthRetrying, double& heardAt);
    /** Waits before the attempt that follows the `failedAttempts`-th; false when the job was
        stopped meanwhile. */
    bool waitBeforeRetry (int failedAttempts);
    /** The job was asked to stop: a wait before the next attempt ends. */
    void exitSignalSent() override;
    /** False when the job was asked to stop before it could take the list. */
    bool processFileList (const juce::String& reply);
    /** False, with the download failed saying why, when the files still to fetch need more room
        than the drive of the family's library folder has free (their listed sizes, whatever
        total the list claims). */
    bool checkFreeSpaceForListedFiles();
    bool downloadFiles();
    void addUrl (Kest::MultiplexedCurl& transferSet, product::Filesystem::File& file, juce::String url);
    /** An installer that arrived: checked, then put in place and started unless it is not needed. */
    void writeDownloadedFile (product::Filesystem::File& file, const Kest::MultiplexedCurl::Transfer& transfer,
                              TemporaryFileSink& sink);
    /** Logs a size or CRC-32C that differs from the listed one: true when one did. */
    static bool reportMismatch (const TemporaryFileSink& sink, const juce::URL& address);
    /** On a writer thread: a content file's end ran. */
    void fileEnded (product::Filesystem::File& file, TemporaryFileSink& sink);
    /** On the transfer thread: reports the content files whose end ran since the last call. */
    void reportEndedFiles();
    void failWrite (const TemporaryFileSink& sink, bool installer);
    /** On the transfer thread: a file of the pass did not arrive, for `failure`. Every ending of a
        transfer that leaves its file missing comes here, also one that got no last call. */
    void noteMissingFile (const product::Filesystem::File& file, bool installer, const RequestFailure& failure);
    /** On the transfer thread: a file came longer than its listed size and was stopped there. */
    void noteOversizedFile (const product::Filesystem::File& file, bool installer);
    /** On the transfer thread: a file's transfer gave up after its attempts. */
    void noteFailedTransfer (const product::Filesystem::File& file, const Kest::MultiplexedCurl::Transfer& transfer,
                             bool installer);
    /** `cause`: what a failed write met, said after the product's name; empty for none. */
    void failDownload (bool cancelAll, bool permission, const juce::String& cause = {});
    void verifyAfterDownload();
    void scanFiles (std::function<bool()> shouldStop);
    /** Works out the file of every entry of the product's list (see ListedTarget). */
    void resolveTargets (const product::Instance& product);
    /** The full path of the file an entry names, empty when there is none; a refused path is
        logged at every look-up. */
    const juce::String& targetOf (const product::Instance& product, const product::Filesystem::File& file) const;

    ProductManager& productManager;
    const int id;
    // The product's record, taken on the message thread as the job was made; records outlive the
    // jobs that hold them, and the job never looks its product up again.
    product::Instance& record;
    // The catalogue the record belongs to: the job's end reports into nothing else.
    const int catalogue;

    /** The file an entry of the list names and its temporary file, worked out once for the
        stage of the job that uses them: the list is held and cannot change meanwhile. */
    struct ListedTarget
    {
        juce::String path;      // full path; empty when refused or a folder
        juce::String temporary; // full path of the temporary file
        juce::String refusal;   // the log line of a refused path
        juce::String reason;    // why it was refused
    };
    std::vector<ListedTarget> targets;
    // The file list reply, parsed once for the product and its cache file.
    std::shared_ptr<const nlohmann::json> fileListDocument;

public:
    bool failed = false;
    std::atomic<bool> cancelled { false };
    std::atomic<bool> deleteAfterCancel { false };

private:
    // The failure was already announced with "flash:failed:" (or will be by a posted message).
    bool failureAnnounced = false;
    // The job failed, and told so, before anything cancelled it: it ends as failed.
    std::atomic<bool> failedBeforeCancel { false };
    // The run went to its end without being asked to stop.
    bool ranToEnd = false;
    // The product's file list, held from its arrival to the end of the run.
    std::unique_ptr<FileListHold> fileListHold;
    // Set by a file the server refused for good; ends the running pass.
    std::atomic<bool> passFailed { false };
    // A content file of the running pass could not be had within its attempts: no pass follows.
    bool transferGaveUp = false;
    // Why the files are not all in place, in words for the user (what the last failure met);
    // empty while nothing failed.
    juce::String failureCause;
    // The connection to the server failed for good: the queue's other downloads would fail too.
    bool connectionFailed = false;
    // The installer went to the installer pool, which verifies the product once it has run.
    bool installerStarted = false;
    // Installers whose last transfer gave up or arrived damaged (every pass fetches them anew).
    std::unordered_set<const product::Filesystem::File*> missingInstallers;
    // Cuts a wait before the next attempt short when the job is stopped.
    juce::WaitableEvent wakeUp;
    // Writes the files behind their transfers (made by the first pass, ended with the run).
    std::unique_ptr<Kest::WriteBehind> writer;
    // The temporary files of the running pass.
    std::vector<std::shared_ptr<TemporaryFileSink>> passSinks;
    // Content files whose end ran on a writer thread, not yet reported.
    std::mutex endedLock;
    std::vector<std::pair<product::Filesystem::File*, TemporaryFileSink*>> endedFiles;
    // A file's end failed: ends the running pass, which then reports it.
    std::atomic<bool> endFailed { false };
    std::shared_ptr<FolderCache> passFolders;
    juce::uint32 lastProgressUpdate = 0;
    // A write failure has asked for the whole queue to be cancelled; ends the running pass.
    std::atomic<bool> queueCancelled { false };
    // The transfer set while a pass runs it, so that a cancellation can wake it.
    juce::CriticalSection runningTransferSetLock;
    Kest::MultiplexedCurl* runningTransferSet = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DownloadJob)
};

/** Asks the running application to quit, 50 ms after it ran on the task pool. The quit queues it
    once every pool's queued jobs are gone, so it runs as soon as the task pool's running job has
    ended on its stop request. */
class ProductManager::QuitJob : public juce::ThreadPoolJob
{
public:
    QuitJob();
    JobStatus runJob() override;
};

/** The self-update check in front of a batch's first download, on the download pool. */
class ProductManager::UpdateZubitJob : public juce::ThreadPoolJob
{
public:
    /** Message thread: makes the job's updater (none when the application set no maker). */
    explicit UpdateZubitJob (ProductManager& productManager);
    ~UpdateZubitJob() override;

    JobStatus runJob() override;

private:
    ProductManager& productManager;
    std::unique_ptr<SelfUpdater> autoUpdater;
};
