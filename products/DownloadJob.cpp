#include "products/DownloadJob.h"

#include "modules/Network/CurlInputStream.h"
#include "modules/Network/CurlSupport.h"
#include "modules/Network/ServerLogin.h"
#include "modules/core/Globals.h"
#include "modules/core/Logging.h"
#include "modules/core/Version.h"
#include "modules/platform/FileStatus.h"
#include "products/PluginFiles.h"
#include "products/Verification.h"

#include "modules/core/Checksums.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace
{
constexpr int maxAttempts = 5;
constexpr int retryLimit = 5;
constexpr int fileListTimeoutMs = 5000;
const char* const temporarySuffix = ".kestpart";

bool isInstallerPath (const std::string& path)
{
    return juce::String::fromUTF8 (path.c_str()).endsWithIgnoreCase (".exe");
}

/** A file's listed path for a log line (server text, made safe). */
juce::String listedPath (const product::Filesystem::File& file)
{
    return ServerPath::forLog (juce::String::fromUTF8 (file.path.c_str()));
}

bool hasMissingContentFile (const product::Instance& product)
{
    for (const auto& file : product.files)
        if (! file.ok && ! isInstallerPath (file.path))
            return true;
    return false;
}

} // namespace

//==============================================================================
/** The folders a pass has made or found, so that thousands of files in a few folders do not
    each ask the file system again. */
class ProductManager::DownloadJob::FolderCache
{
public:
    bool isKnown (const juce::File& folder) const { return known.count (folder.getFullPathName()) != 0; }

    bool create (const juce::File& folder)
    {
        if (! folder.createDirectory().wasOk())
            return false;
        known.insert (folder.getFullPathName());
        return true;
    }

private:
    std::unordered_set<juce::String> known;
};

//==============================================================================
/** Streams one file into its temporary file beside the target, keeping the CRC-32C of what it
    wrote, and remembers when the file could not be created or written: that is a write failure,
    not a transfer failure. The data is not forced to the disk (no fsync per file): the file only
    takes its place by a rename once complete and checked, and a file lost to a power cut is
    found missing or wrong by the next verification. */
class ProductManager::DownloadJob::TemporaryFileSink : public Kest::MultiplexedCurl::Sink
{
public:
    TemporaryFileSink (const juce::File& targetFile, juce::int64 expectedSize, std::shared_ptr<FolderCache> folderCache)
        : target (targetFile),
          temporary (temporaryFileFor (targetFile)),
          folders (std::move (folderCache)),
          bufferSize ((size_t) juce::jlimit<juce::int64> (4096, maxBufferSize, expectedSize))
    {
    }

    ~TemporaryFileSink() override { close(); }

    bool restart() override
    {
        close();
        bytesWritten = 0;
        crc = 0;
        const auto path = temporary.getFullPathName();
        descriptor = folders->isKnown (target.getParentDirectory()) ? openForWriting (path) : -1;
        if (descriptor < 0)
        {
            // The folder is made once per pass, and again if it went away meanwhile.
            if (! folders->create (target.getParentDirectory()))
                return failWrite();
            descriptor = openForWriting (path);
        }
        if (descriptor < 0)
            return failWrite();
        temporaryExists = true;
        buffer.reset (new char[bufferSize]);
        buffered = 0;
        return true;
    }

    /** Closes and removes the temporary file if there is one. A pass of thousands of failing
        transfers must not keep a descriptor open for each. */
    void removeFile()
    {
        close();
        if (temporaryExists)
            ::unlink (temporary.getFullPathName().toRawUTF8());
        temporaryExists = false;
    }

    /** Puts the complete file in the place of the target in one step: the target is either
        the old file or the new one, never a mix, whatever happens to the process meanwhile. */
    bool moveIntoPlace()
    {
        if (::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
            return false;
        temporaryExists = false;
        return true;
    }

    bool write (const void* data, size_t size) override
    {
        if (descriptor < 0)
            return failWrite();

        // The data comes in pieces of a few KiB: they are gathered into large writes, which
        // costs the page cache far less than one write per piece.
        auto* bytes = static_cast<const char*> (data);
        crc = crc32cExtend (crc, bytes, size);
        bytesWritten += (juce::int64) size;
        while (size > 0)
        {
            if (buffered == 0 && size >= bufferSize)
                return writeAll (bytes, size) || failWrite();

            const auto n = std::min (size, bufferSize - buffered);
            std::memcpy (buffer.get() + buffered, bytes, n);
            buffered += n;
            bytes += n;
            size -= n;
            if (buffered == bufferSize && ! flushBuffer())
                return failWrite();
        }
        return true;
    }

    bool finish() override
    {
        if (descriptor < 0)
            return failWrite();
        const bool ok = flushBuffer();
        const bool closed = close();
        return (ok && closed) || failWrite();
    }

    juce::int64 getBytesWritten() const { return bytesWritten; }
    juce::uint32 getCrc() const { return crc; }

    const juce::File target;
    bool writeFailed = false;

private:
    static constexpr juce::int64 maxBufferSize = 256 * 1024;

    static int openForWriting (const juce::String& path)
    {
        // Always a new file: a leftover of an earlier run, or a link placed at the name, is
        // removed first and never written through.
        if (::unlink (path.toRawUTF8()) != 0 && errno != ENOENT)
            return -1;
        int fd;
        do
            fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        while (fd < 0 && errno == EINTR);
        return fd;
    }

    bool writeAll (const char* bytes, size_t size)
    {
        while (size > 0)
        {
            const auto written = ::write (descriptor, bytes, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            bytes += written;
            size -= (size_t) written;
        }
        return true;
    }

    bool flushBuffer()
    {
        const bool ok = writeAll (buffer.get(), buffered);
        buffered = 0;
        return ok;
    }

    bool failWrite()
    {
        writeFailed = true;
        return false;
    }

    bool close()
    {
        buffer.reset();
        buffered = 0;
        if (descriptor < 0)
            return true;
        const bool ok = ::close (descriptor) == 0;
        descriptor = -1;
        return ok;
    }

    const juce::File temporary;
    const std::shared_ptr<FolderCache> folders;
    const size_t bufferSize;
    bool temporaryExists = false;
    int descriptor = -1;
    std::unique_ptr<char[]> buffer;
    size_t buffered = 0;
    juce::int64 bytesWritten = 0;
    juce::uint32 crc = 0;
};

juce::File ProductManager::DownloadJob::temporaryFileFor (const juce::File& target)
{
    return target.getSiblingFile (target.getFileName() + temporarySuffix);
}

juce::File ProductManager::DownloadJob::resolveListedPath (const ProductManager& manager, const std::string& path)
{
    const auto resolved = manager.resolveServerPath (juce::String::fromUTF8 (path.c_str()), "download");
    return resolved.isValid() && ! resolved.isFolder ? resolved.file : juce::File();
}

//==============================================================================
ProductManager::DownloadJob::DownloadJob (ProductManager& manager, int productId)
    : juce::ThreadPoolJob ("DownloadJob"), productManager (manager), id (productId)
{
    auto& product = productManager.getProduct (id);

    const juce::ScopedLock lock (productManager.queueLock);
    product.fileUrls.clear();

    productManager.queue.add ({ &product, false });
    productManager.sendQueueSizeChange (productManager.queue.size());

    product.queueState = product::QueueState::Queued;
    productManager.sendActionMessage ("flash:queued:" + juce::String (id));
    productManager.sendStateUpdate (id);

    for (auto& file : product.files)
    {
        if (! file.ok || isInstallerPath (file.path))
        {
            file.batch = productManager.batchNumber;
            file.bytesDone = 0;
        }
    }
}

ProductManager::DownloadJob::~DownloadJob()
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr || messageManager->hasStopMessageBeenSent())
        return;

    juce::WeakReference<ProductManager> weakManager (productManager.selfReference);
    const bool wasCancelled = cancelled;
    const bool wasDeleteAfterCancel = deleteAfterCancel;
    const bool hasFailed = failed;
    const bool announced = failureAnnounced;
    const int productId = id;
    juce::MessageManager::callAsync ([weakManager, productId, wasCancelled, wasDeleteAfterCancel, hasFailed, announced]
    {
        if (auto* manager = weakManager.get())
            manager->downloadFinished (productId, wasCancelled, wasDeleteAfterCancel, hasFailed, announced);
    });
}

juce::ThreadPoolJob::JobStatus ProductManager::DownloadJob::runJob()
{
    auto& product = productManager.getProduct (id);
    const auto name = product.name;

    const auto text = fetchUrls();
    if (text.isEmpty())
        return jobHasFinished;

    processFileList (text);

    for (int attempt = 1;; ++attempt)
    {
        Kest::Logging::logMessage (name + juce::String::formatted (": Download Attempt %d", attempt), Kest::LogLevel::info);

        if (! downloadFiles())
        {
            Kest::Logging::logMessage (name + ": Failed to download", Kest::LogLevel::error);
            break;
        }

        scanFiles ({});

        if (! hasMissingContentFile (product) || cancelled || attempt == maxAttempts)
            break;
    }

    if (! shouldExit())
    {
        verifyAfterDownload();
        if (hasMissingContentFile (product))
            failDownload (false, false);
    }

    if (! failed && ! cancelled)
        Kest::Logging::logMessage (name + ": Download completed successfully", Kest::LogLevel::info);

    return jobHasFinished;
}

juce::String ProductManager::DownloadJob::fetchUrls()
{
    auto& product = productManager.getProduct (id);
    product.queueState = product::QueueState::Downloading;
    productManager.sendActionMessage ("flash:download:" + juce::String (id));
    productManager.sendStateUpdate (id);

    juce::String reply;
    if (! cancelled)
    {
        const juce::URL address (serverBase + "/products/urls/" + Kest::programVersion + "/" + platformName + "/"
                                 + juce::String (id) + "/");
        Kest::CurlInputStream stream (address, false);
        stream.withExtraHeaders (productManager.serverLogin.getCookieHeader()).withConnectionTimeout (fileListTimeoutMs);

        // Only a complete answer with status 200 is a file list: an error page must not replace
        // the product's list.
        if (stream.connect (nullptr) && stream.getStatusCode() == 200)
        {
            reply = stream.readEntireStreamAsString();
            if (! stream.isComplete())
                reply = {};
        }
    }

    if (reply.isNotEmpty() && productManager.updateFileList (product, reply))
        return reply;

    productManager.sendActionMessage ("flash:failed:" + juce::String (id));
    failed = true;
    failureAnnounced = true;
    return {};
}

void ProductManager::DownloadJob::processFileList (const juce::String& reply)
{
    auto& product = productManager.getProduct (id);

    // The cached copy is the list without its download addresses. The reply was accepted as a
    // JSON object by the file-list parse, so a refusal here is a failed write.
    const auto cacheFile = getFileListCacheFile (id);
    cacheFile.getParentDirectory().createDirectory();
    if (! writeFileListCache (id, reply, true))
        Kest::Logging::logMessage ("Write failed: " + cacheFile.getFullPathName(), Kest::LogLevel::error);

    while (product.fileListBusy && ! shouldExit())
        juce::Thread::yield();

    scanFiles ([this] { return shouldExit(); });

    // What an interrupted run left behind goes now; a fresh download starts it again.
    for (const auto& file : product.files)
        if (const auto target = resolveListedPath (productManager, file.path); target != juce::File())
            ::unlink (temporaryFileFor (target).getFullPathName().toRawUTF8());

    int marked = 0;
    for (auto& file : product.files)
    {
        if (file.ok && ! isInstallerPath (file.path))
            file.bytesDone = file.size;
        if (! file.ok)
        {
            file.batch = productManager.batchNumber;
            ++marked;
        }
    }
    if (marked > 0)
        Kest::Logging::logMessage (juce::String (marked) + " files queued for download ", Kest::LogLevel::info);
}

void ProductManager::DownloadJob::scanFiles (std::function<bool()> shouldStop)
{
    productManager.scanProductFiles (productManager.getProduct (id), false, true, std::move (shouldStop));
}

bool ProductManager::DownloadJob::downloadFiles()
{
    auto& product = productManager.getProduct (id);
    passFailed = false;

    if (productManager.multiplexedCurl == nullptr)
    {
        productManager.multiplexedCurl = new Kest::MultiplexedCurl (productManager.maxStreams);
        productManager.multiplexedCurl->userAgent = juce::String ("zubit/") + Kest::programVersion;
    }
    auto& transferSet = *productManager.multiplexedCurl;

    transferSet.onDownloadRate = [this] (double bytesPerSecond) { productManager.downloadSpeed = bytesPerSecond; };
    transferSet.shouldGiveUp = [this] (int status)
    {
        if (status != 404 && status < 499)
        {
            passFailed = true;
            return true;
        }
        return false;
    };
    transferSet.shouldCancel = [this] { return cancelled || passFailed || queueCancelled || shouldExit(); };
    transferSet.retryLimit = retryLimit;
    transferSet.setMaxConcurrentStreams (productManager.maxStreams);

    std::vector<std::pair<product::Filesystem::File*, juce::String>> list;
    for (auto& file : product.files)
    {
        if (file.ok && ! isInstallerPath (file.path))
            continue;
        const auto found = product.fileUrls.find (file.crc);
        if (found == product.fileUrls.end())
        {
            Kest::Logging::logMessage ("Download URL missing for: " + listedPath (file), Kest::LogLevel::error);
            continue;
        }
        list.emplace_back (&file, juce::String::fromUTF8 (found->second.c_str()));
    }

    juce::Random random;
    random.setSeedRandomly();
    for (int i = (int) list.size(); i >= 2; --i)
        std::swap (list[(size_t) i - 1], list[(size_t) random.nextInt (i)]);

    passFolders = std::make_shared<FolderCache>();
    for (auto& [file, url] : list)
        addUrl (transferSet, *file, url);

    {
        const juce::ScopedLock lock (runningTransferSetLock);
        runningTransferSet = &transferSet;
    }
    transferSet.run();
    {
        const juce::ScopedLock lock (runningTransferSetLock);
        runningTransferSet = nullptr;
    }

    transferSet.onDownloadRate = nullptr;
    transferSet.shouldGiveUp = nullptr;
    transferSet.shouldCancel = nullptr;

    // Transfers still in flight when the pass was ended get no last call: their partial files
    // go here.
    for (auto& sink : passSinks)
        sink->removeFile();
    passSinks.clear();
    passFolders.reset();
    productManager.updateProductProgress (product);

    if (const auto error = transferSet.getLastError(); error.isNotEmpty())
        Kest::Logging::logMessage (error, Kest::LogLevel::error);

    if (productManager.downloadPool.getNumJobs() <= 1)
    {
        delete productManager.multiplexedCurl;
        productManager.multiplexedCurl = nullptr;
    }

    return ! passFailed;
}

void ProductManager::DownloadJob::wakeUpTransfers()
{
    const juce::ScopedLock lock (runningTransferSetLock);
    if (runningTransferSet != nullptr)
        runningTransferSet->wakeUp();
}

void ProductManager::DownloadJob::addUrl (Kest::MultiplexedCurl& transferSet, product::Filesystem::File& file, juce::String url)
{
    const auto target = resolveListedPath (productManager, file.path);
    if (target == juce::File())
    {
        Kest::Logging::logMessage ("Refused path: " + listedPath (file), Kest::LogLevel::error);
        return;
    }

    auto sink = std::make_shared<TemporaryFileSink> (target, file.size, passFolders);
    passSinks.push_back (sink);
    transferSet.addTransfer (url, [this, &file, sink] (Kest::MultiplexedCurl::Transfer& transfer)
    {
        if (transfer.finished)
        {
            if (transfer.errorText.isNotEmpty())
                Kest::Logging::logMessage (ServerPath::forLog (transfer.errorText) + ": " + listedPath (file), Kest::LogLevel::error);

            if (transfer.ok)
            {
                writeDownloadedFile (file, transfer, *sink);
            }
            else if (sink->writeFailed)
            {
                Kest::Logging::logMessage ("Write failed: " + sink->target.getFullPathName(), Kest::LogLevel::error);
                failDownload (true, ! isInstallerPath (file.path));
            }
            sink->removeFile();
        }

        file.bytesDone = transfer.bytesReceived;

        // The product's figures add up every file: worked out at most every 20 ms while data
        // streams in, and whenever a file ends.
        const auto now = juce::Time::getMillisecondCounter();
        if (transfer.finished || now - lastProgressUpdate >= 20)
        {
            lastProgressUpdate = now;
            productManager.updateProductProgress (productManager.getProduct (id));
        }
    }, {}, sink);
}

void ProductManager::DownloadJob::writeDownloadedFile (product::Filesystem::File& file,
                                                       const Kest::MultiplexedCurl::Transfer& transfer,
                                                       TemporaryFileSink& sink)
{
    auto& product = productManager.getProduct (id);
    const auto received = sink.getBytesWritten();
    if (received != file.size)
    {
        Kest::Logging::logMessage ("wrong size: " + ServerPath::forLog (Kest::CurlSupport::urlForLog (transfer.url)) + " (expected: "
                                       + juce::String (file.size) + " / actual: " + juce::String (received) + ")",
                                   Kest::LogLevel::error);
        return;
    }

    // Installers are checked like every other file before anything runs them.
    if (sink.getCrc() != file.crc)
    {
        Kest::Logging::logMessage ("wrong crc: " + ServerPath::forLog (Kest::CurlSupport::urlForLog (transfer.url)) + " (expected: "
                                       + juce::String ((juce::uint32) file.crc) + " / actual: "
                                       + juce::String ((juce::uint32) sink.getCrc()) + ")",
                                   Kest::LogLevel::error);
        file.ok = 0;
        return;
    }

    file.ok = 0;
    const auto& target = sink.target;

    if (isInstallerPath (file.path))
    {
        const PluginInfo plugin (juce::String::fromUTF8 (product.family.c_str()), product.name, productManager.vst2Folder);
        const bool pluginCurrent = isPluginUpToDate (plugin, juce::String::fromUTF8 (product.version.c_str()));
        if (! pluginCurrent)
        {
            if (! sink.moveIntoPlace())
            {
                Kest::Logging::logMessage ("Write failed: " + target.getFullPathName(), Kest::LogLevel::error);
                failDownload (true, false);
            }
            else
            {
                file.ok = 1;
                file.sizeOnDisk = file.size;
                productManager.startInstaller (target.getFullPathName(), id);
            }
        }
        file.bytesDone = file.size;
        return;
    }

    if (! sink.moveIntoPlace())
    {
        Kest::Logging::logMessage ("Write failed: " + target.getFullPathName(), Kest::LogLevel::error);
        failDownload (true, true);
        return;
    }

    if (file.mtime != 0 && ! Kest::Platform::setFileModificationTime (target.getFullPathName(), file.mtime))
        Kest::Logging::logMessage ("Set date failed: " + target.getFullPathName(), Kest::LogLevel::error);

    file.bytesDone = file.size;
}

void ProductManager::DownloadJob::failDownload (bool cancelEverything, bool permission)
{
    failed = true;

    // One write failure is enough: the other files of the pass would only repeat it.
    if (cancelEverything && queueCancelled)
        return;
    if (cancelEverything)
        queueCancelled = true;

    if (! productManager.hasProduct (id))
    {
        Kest::Logging::logMessage ("Invalid product id: " + juce::String (id), Kest::LogLevel::error);
        return;
    }
    auto& product = productManager.getProduct (id);

    if (! cancelled)
    {
        if (permission)
        {
            const auto family = juce::String::fromUTF8 (product.family.c_str());
            const auto folder = productManager.getLibraryFolder (family).getFullPathName();
            productManager.sendActionMessage ("permission_error:" + folder + ":Failed to download *" + product.name
                                              + "*.\n\nKest Zubit can not create files in *" + folder
                                              + "*.\n\nEnsure you have write access to this folder and try again.");
        }
        else
        {
            productManager.sendError ("Failed to download \"" + product.name + "\".");
        }
    }

    juce::Array<int> ids;
    {
        const juce::ScopedLock lock (productManager.queueLock);
        for (const auto& entry : productManager.queue)
            ids.add (entry.product->id);
    }

    if (! cancelEverything)
        failureAnnounced = true;

    // The cancellations are made on the message thread without holding the queue lock while
    // the jobs stop: a job that is stopping may need that lock itself.
    juce::WeakReference<ProductManager> weakManager (productManager.selfReference);
    juce::MessageManager::callAsync ([weakManager, cancelEverything, ids, productId = id]
    {
        auto* manager = weakManager.get();
        if (manager == nullptr)
            return;

        if (cancelEverything)
        {
            for (int i = ids.size(); --i >= 0;)
                if (manager->hasProduct (ids[i]))
                    manager->cancelDownload (ids[i], false);
        }
        else
        {
            manager->cancelDownload (productId, false);
            manager->sendActionMessage ("flash:failed:" + juce::String (productId));
        }
    });
}

void ProductManager::DownloadJob::verifyAfterDownload()
{
    auto& product = productManager.getProduct (id);

    // A main product is verified again when its installer has run; one without an installer
    // has nothing that would do it, so it is verified now like every other product.
    bool hasInstaller = false;
    for (const auto& file : product.files)
        hasInstaller = hasInstaller || isInstallerPath (file.path);
    if (product.category == "main" && hasInstaller)
        return;

    VerifyJob verification (productManager, id, false, false);
    verification.runJob();
}
