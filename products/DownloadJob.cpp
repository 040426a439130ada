#include "products/DownloadJob.h"

#include "modules/Network/CurlInputStream.h"
#include "modules/Network/CurlSupport.h"
#include "modules/Network/ServerLogin.h"
#include "modules/core/Globals.h"
#include "modules/core/Logging.h"
#include "modules/core/SystemUtilities.h"
#include "modules/core/Version.h"
#include "modules/platform/FileStatus.h"
#include "modules/platform/FileTree.h"
#include "modules/platform/System.h"
#include "modules/platform/TextInput.h"
#include "products/FileListHold.h"
#include "products/FileListValues.h"
#include "products/ListedPathResolver.h"
#include "products/MessageThreadLock.h"
#include "products/PluginFiles.h"
#include "products/Verification.h"

#include "modules/core/Checksums.h"
#include "modules/core/WriteBehind.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace
{
constexpr int maxAttempts = 5;
constexpr int retryLimit = 5;
constexpr int fileListTimeoutMs = 5000;
constexpr juce::int64 maxFileListBytes = juce::int64 (64) << 20;
const char* const temporarySuffix = ".kestpart";
constexpr size_t maxFileNameBytes = 255; // the longest file name the file systems take
// Data received and not yet written, at most, per job: the transfers wait beyond it. The files
// are written by a few threads: writing into the page cache costs more than receiving.
constexpr size_t writeQueueBytes = size_t (32) << 20;
constexpr int writerThreads = 4;
// The most handed to one write(): the page cache takes a large write into pages it allocates in
// one piece, and pages of a megabyte and more come much slower on virtual machines (the host
// backs them anew) than pieces of a quarter of it.
constexpr size_t maxWriteBytes = size_t (256) << 10;
// A large file is handed to the disk as it comes, a few megabytes at a time, and its pages leave
// the cache once written: the download does not fill memory with gigabytes waiting to be written
// (nor push out what the user's other programs keep cached), and the pages it frees are taken
// again for the next data instead of new ones.
constexpr juce::int64 writeBackBytes = juce::int64 (8) << 20;
constexpr juce::int64 writeBackFrom = 4 * writeBackBytes;
// How often a file's received data goes to a writer when it comes too slowly to fill a buffer.
constexpr juce::uint32 maxHoldMs = 250;

bool isInstallerPath (const std::string& path)
{
    return juce::String::fromUTF8 (path.c_str()).endsWithIgnoreCase (".exe");
}

/** A file's listed path for a log line (server text, made safe). */
juce::String listedPath (const product::Filesystem::File& file)
{
    return ServerPath::forLog (juce::String::fromUTF8 (file.path.c_str()));
}

/** A folder's full path and a name in it. */
juce::String joinedPath (const juce::String& folder, const juce::String& name)
{
    return folder.endsWithChar ('/') ? folder + name : folder + "/" + name;
}

/** Makes a folder and its missing parents: 0, or the error of the first that failed. */
int makeFolders (const juce::File& folder)
{
    if (folder.isDirectory())
        return 0;
    if (const auto parent = folder.getParentDirectory(); parent != folder)
        if (const auto error = makeFolders (parent); error != 0)
            return error;
    if (::mkdir (folder.getFullPathName().toRawUTF8(), 0777) != 0 && ! (errno == EEXIST && folder.isDirectory()))
        return errno;
    return 0;
}

/** The files that arrived were not the listed ones (size or CRC-32C). */
const char* const damagedCause = "a file arrived damaged";

} // namespace

//==============================================================================
/** The folders a pass has made or found, so that thousands of files in a few folders do not
    each ask the file system again. */
class ProductManager::DownloadJob::FolderCache
{
public:
    bool isKnown (const juce::File& folder) const { return known.count (folder.getFullPathName()) != 0; }

    /** Makes the folder and its missing parents: 0, or the error of the first that failed. */
    int create (const juce::File& folder)
    {
        const auto error = makeFolders (folder);
        if (error == 0)
            known.insert (folder.getFullPathName());
        return error;
    }

private:
    std::unordered_set<juce::String> known;
};

//==============================================================================
/** Streams one file into its temporary file beside the target, keeping the CRC-32C of what it
    wrote, and remembers when the file could not be created or written: that is a write failure,
    not a transfer failure. The file's folder is made here, on the transfer thread; the file is
    made and written by the job's writer threads as its data reaches them (an empty file at its
    end), so that the next data is received while the last is written and the transfer thread
    never waits for the folder, which the writers' renames hold; a failure there ends the
    transfer at its next piece of data, or at its end. Data that arrives slowly goes to the file
    every quarter of a second rather than waiting in memory for its buffer to fill.

    A content file's end runs on a writer thread too, behind its last buffer: the file is closed,
    its size and CRC-32C checked, and only a file that passes takes its target's place (by a
    rename) and gets its listed time; anything else is removed. `onEnded` then tells the job,
    which reports the outcome on the transfer thread. An installer ends on the transfer thread,
    where the job decides whether it is wanted at all.

    The data is not forced to the disk (no fsync per file; a large file is handed to the disk as
    it comes, but not waited for to be lasting): the file only takes its place by a rename once
    complete and checked, and a file lost to a power cut is found missing or wrong by the next
    verification. */
class ProductManager::DownloadJob::TemporaryFileSink : public Kest::MultiplexedCurl::Sink
{
public:
    /** How a content file's end went. */
    enum class Ending
    {
        placed,      // checked and in its target's place
        wrongSize,
        wrongCrc,
        failed       // could not be written, closed or put in place: errorText()
    };

    TemporaryFileSink (const juce::File& targetFile, const juce::File& temporaryFile, const product::Filesystem::File& listedFile,
                       const juce::String& url, std::shared_ptr<FolderCache> folderCache, Kest::WriteBehind& writeBehind,
                       std::function<void (TemporaryFileSink&)> endedCallback)
        : listed (listedFile),
          target (targetFile),
          address (juce::URL::createWithoutParsing (url)),
          expectedSize (listedFile.size),
          expectedCrc (listedFile.crc),
          modificationTime (listedFile.mtime),
          installer (isInstallerPath (listedFile.path)),
          temporary (temporaryFile),
          folders (std::move (folderCache)),
          writer (writeBehind),
          bufferSize ((size_t) juce::jlimit<juce::int64> (4096, (juce::int64) Kest::WriteBehind::maxBufferSize, listedFile.size)),
          onEnded (std::move (endedCallback))
    {
    }

    ~TemporaryFileSink() override { close(); }

    bool restart() override
    {
        close();
        endQueued = false;
        received = 0;
        oversized = false;
        bytesWritten = 0;
        writtenBack = 0;
        crc = 0;
        // The folder is made once per pass; a folder that went away meanwhile is made again when
        // the file cannot be made in it.
        if (! folders->isKnown (target.getParentDirectory()))
            if (const auto folderError = folders->create (target.getParentDirectory()); folderError != 0)
                return failWrite (folderError);
        stream = writer.open ([this] (const char* data, size_t size) { return writeOut (data, size); }, bufferSize);
        lastHandOverMs = juce::Time::getMillisecondCounter();
        return true;
    }

    /** Closes and removes the temporary file if there is one, dropping what still waits to be
        written. A pass of thousands of failing transfers must not keep a descriptor open for each. */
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
            return failWrite (errno);
        temporaryExists = false;
        return true;
    }

    bool write (const void* data, size_t size) override
    {
        // A reply longer than the listed file is not that file: it stops here rather than
        // filling the drive with whatever the address serves.
        received += (juce::int64) size;
        if (received > expectedSize)
        {
            oversized = true;
            return false;
        }
        if (stream == nullptr || ! stream->write (data, size))
            return failWrite (0);
        // A file whose data comes slowly does not keep it in memory until its buffer is full.
        if (const auto now = juce::Time::getMillisecondCounter(); now - lastHandOverMs >= maxHoldMs)
        {
            lastHandOverMs = now;
            if (! stream->flush())
                return failWrite (0);
        }
        return true;
    }

    bool finish() override
    {
        if (stream == nullptr)
            return failWrite (0);
        if (! installer)
        {
            // The transfer thread goes on with the next data at once.
            endQueued = stream->finish ([this] (bool written) { end (written); });
            return endQueued || failWrite (0);
        }
        if (! stream->drain())
            return failWrite (0);
        stream.reset();
        // An empty installer had no data to make its file with.
        if (! makeFile())
            return false;
        return close() || failWrite (errno);
    }

    /** Waits for a content file's end, when it was queued. */
    void awaitEnd()
    {
        if (endQueued && stream != nullptr)
            stream->drain();
    }

    /** The size and CRC-32C of what was written: complete once finish() answered true, or once
        a content file's end ran. */
    juce::int64 getBytesWritten() const { return bytesWritten; }
    juce::uint32 getCrc() const { return crc; }

    /** What was written against the listed size and CRC-32C. */
    Ending check() const
    {
        if (bytesWritten != expectedSize)
            return Ending::wrongSize;
        return crc != expectedCrc ? Ending::wrongCrc : Ending::placed;
    }

    /** A content file's end, once `onEnded` was called. */
    Ending getEnding() const { return ending; }
    bool modificationTimeRefused() const { return dateRefused; }

    /** What the file system said when writing failed. */
    juce::String errorText() const { return juce::String::fromUTF8 (std::strerror (error)); }

    /** What a failed write met, in words for the user, naming the folder the files go to. */
    juce::String failureCause (const juce::String& folder) const
    {
        switch (error)
        {
            case ENOSPC: return "the drive of " + folder + " is full";
            case EDQUOT: return "the disk quota of " + folder + " is used up";
            case EIO:    return "the drive of " + folder + " reported an input/output error";
            case EFBIG:  return "a file is larger than the drive of " + folder + " takes";
            case EROFS:  return "the drive of " + folder + " is read-only";
            default:     return "the files cannot be written to " + folder + " (" + errorText() + ")";
        }
    }

    /** A file that cannot be written is not fetched again: the disk would refuse it the same way.
        Nor is one whose address served more than its listed size. */
    bool failedForGood() const override { return writeFailed || oversized; }

    /** The reply of the current attempt went past the listed size and was stopped there. */
    bool cameOversized() const { return oversized; }

    /** Only the file system's refusal is a missing permission: anything else (a name too long,
        a full disk, a folder in the file's place) is another kind of write failure. */
    bool failedForPermission() const { return error == EACCES || error == EPERM || error == EROFS; }

    const product::Filesystem::File& listed;
    const juce::File target;
    const juce::URL address;
    const juce::int64 expectedSize;
    const juce::uint32 expectedCrc;
    const juce::int64 modificationTime;
    const bool installer;
    std::atomic<bool> writeFailed { false };
    // The transfer's last call came (on the transfer thread): its ending was taken into account.
    bool lastCallCame = false;

private:
    /** Makes the temporary file unless it was made, on the thread that writes it first, and the
        folder made for it again when it went away. */
    bool makeFile()
    {
        if (descriptor >= 0)
            return true;
        const auto path = temporary.getFullPathName();
        descriptor = openForWriting (path);
        if (descriptor < 0 && errno == ENOENT)
        {
            if (const auto folderError = makeFolders (target.getParentDirectory()); folderError != 0)
                return failWrite (folderError);
            descriptor = openForWriting (path);
        }
        if (descriptor < 0)
            return failWrite (errno);
        temporaryExists = true;
        return true;
    }

    static int openForWriting (const juce::String& path)
    {
        // Always a new file: a leftover of an earlier run, or a link placed at the name, is
        // removed and never written through.
        for (bool removed = false;;)
        {
            const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0)
                return fd;
            if (errno == EINTR)
                continue;
            if (errno != EEXIST || removed)
                return -1;
            // Removed only when it is there: most names are new, and removing takes the
            // folder's lock, which the writers' renames take too.
            if (::unlink (path.toRawUTF8()) != 0 && errno != ENOENT)
                return -1;
            removed = true;
        }
    }

    /** On a writer thread: starts writing back what was written since the last call, whole
        slices at a time, and lets go of the slice before once it is on its way to the disk.
        Advice only: a failure here is the kernel's to report at the next write or the close. */
    void writeBack()
    {
        while (bytesWritten - writtenBack >= writeBackBytes)
        {
            ::sync_file_range (descriptor, writtenBack, writeBackBytes, SYNC_FILE_RANGE_WRITE);
            writtenBack += writeBackBytes;
            if (writtenBack >= 2 * writeBackBytes)
            {
                const auto before = writtenBack - 2 * writeBackBytes;
                ::sync_file_range (descriptor, before, writeBackBytes,
                                   SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
                ::posix_fadvise (descriptor, before, writeBackBytes, POSIX_FADV_DONTNEED);
            }
        }
    }

    /** On a writer thread: one gathered buffer to the file. */
    bool writeOut (const char* bytes, size_t size)
    {
        if (! makeFile())
            return false;
        crc = crc32cExtend (crc, bytes, size);
        bytesWritten += (juce::int64) size;
        while (size > 0)
        {
            const auto written = ::write (descriptor, bytes, std::min (size, maxWriteBytes));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
            {
                error = written == 0 ? ENOSPC : errno;
                return false;
            }
            bytes += written;
            size -= (size_t) written;
        }
        if (expectedSize >= writeBackFrom)
            writeBack();
        return true;
    }

    bool failWrite (int errorCode)
    {
        writeFailed = true;
        if (errorCode != 0)
            error = errorCode;
        return false;
    }

    /** Stops the writing first: nothing is written to a descriptor after it is closed. */
    bool close()
    {
        stream.reset();
        return closeDescriptor();
    }

    bool closeDescriptor()
    {
        if (descriptor < 0)
            return true;
        const bool ok = ::close (descriptor) == 0;
        descriptor = -1;
        return ok;
    }

    /** On a writer thread, after the file's last buffer: closes the file, puts it in place when
        it is whole and right, removes it otherwise, and tells the job. */
    void end (bool written)
    {
        // An empty file had no data to make it with.
        if (written && ! makeFile())
            written = false;
        if (! closeDescriptor() && written)
        {
            error = errno;
            written = false;
        }
        ending = written ? check() : Ending::failed;
        if (ending == Ending::placed)
        {
            if (::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
            {
                temporaryExists = false;
                dateRefused = modificationTime != 0
                           && ! Kest::Platform::setFileModificationTime (target.getFullPathName(), modificationTime);
            }
            else
            {
                error = errno;
                ending = Ending::failed;
            }
        }
        if (ending == Ending::failed)
            writeFailed = true;
        if (temporaryExists)
            ::unlink (temporary.getFullPathName().toRawUTF8());
        temporaryExists = false;
        onEnded (*this);
    }

    const juce::File temporary;
    const std::shared_ptr<FolderCache> folders;
    Kest::WriteBehind& writer;
    const size_t bufferSize;
    const std::function<void (TemporaryFileSink&)> onEnded;
    bool temporaryExists = false;
    int descriptor = -1;
    std::unique_ptr<Kest::WriteBehind::Stream> stream;
    bool endQueued = false;
    juce::uint32 lastHandOverMs = 0;
    // Received by the current attempt, on the transfer thread.
    juce::int64 received = 0;
    bool oversized = false;
    // Written by the writer threads; read once the stream was drained or the end was told.
    juce::int64 bytesWritten = 0;
    juce::int64 writtenBack = 0;
    juce::uint32 crc = 0;
    int error = EIO;
    Ending ending = Ending::failed;
    bool dateRefused = false;
};

juce::File ProductManager::DownloadJob::temporaryFileFor (const juce::File& target)
{
    return juce::File (temporaryPathFor (target.getFullPathName()));
}

juce::String ProductManager::DownloadJob::temporaryPathFor (const juce::String& targetPath)
{
    // Joined by hand: the framework would read a name such as "~a.mvs.kestpart" as a path of
    // its own (a user's home, or a path relative to the working folder).
    const auto slash = targetPath.lastIndexOfChar ('/');
    return joinedPath (targetPath.substring (0, juce::jmax (1, slash)), temporaryNameFor (targetPath.substring (slash + 1)));
}

bool ProductManager::DownloadJob::removeTemporaryFileOf (const juce::String& targetPath)
{
    if (! juce::File::isAbsolutePath (targetPath))
        return true;
    return ::unlink (temporaryPathFor (targetPath).toRawUTF8()) == 0 || errno == ENOENT || errno == ENOTDIR;
}

juce::StringArray ProductManager::DownloadJob::removeListedTemporaryFiles (const std::vector<juce::String>& temporaryPaths)
{
    std::unordered_map<juce::String, std::vector<const juce::String*>> byFolder;
    for (const auto& temporary : temporaryPaths)
        if (juce::File::isAbsolutePath (temporary))
            byFolder[temporary.substring (0, juce::jmax (1, temporary.lastIndexOfChar ('/')))].push_back (&temporary);

    juce::StringArray stayed;
    for (const auto& [folder, inFolder] : byFolder)
    {
        const auto names = Kest::Platform::namesOfEntriesIn (folder);
        if (names.empty())
            continue;
        for (const auto* temporary : inFolder)
            if (names.count (temporary->substring (temporary->lastIndexOfChar ('/') + 1)) > 0
                && ::unlink (temporary->toRawUTF8()) != 0 && errno != ENOENT)
                stayed.add (*temporary);
        // A content move ended with the program leaves its partial copies beside such files.
        if (std::any_of (names.begin(), names.end(), [] (const juce::String& name)
                         { return name.startsWithChar ('.') && Kest::Platform::isPartialCopyName (name.toStdString()); }))
            Kest::Platform::removePartialCopies (folder.toStdString());
    }
    return stayed;
}

juce::String ProductManager::DownloadJob::temporaryNameFor (const juce::String& name)
{
    if (name.getNumBytesAsUTF8() + std::strlen (temporarySuffix) <= maxFileNameBytes)
        return name + temporarySuffix;

    // A long name is cut (at a character) to leave room for the suffix and a mark of the whole
    // name, so that two long names with one beginning keep their temporaries apart.
    const auto utf8 = name.toStdString();
    const auto mark = "~" + juce::String::toHexString ((int) crc32cExtend (0, utf8.data(), utf8.size())).paddedLeft ('0', 8);
    const auto room = maxFileNameBytes - std::strlen (temporarySuffix) - (size_t) mark.getNumBytesAsUTF8();
    int characters = 0;
    size_t bytes = 0;
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p, ++characters)
    {
        bytes += juce::CharPointer_UTF8::getBytesRequiredFor (*p);
        if (bytes > room)
            break;
    }
    return name.substring (0, characters) + mark + temporarySuffix;
}

void ProductManager::DownloadJob::resolveTargets (const product::Instance& product)
{
    // Paths are resolved folder by folder (ListedPathResolver), with the variables that
    // resolveServerPath looks up; only a refused path takes the whole way again, for its reason.
    const auto folderOf = [this] (const juce::String& variable) { return productManager.pathVariableFolder (variable); };
    ListedPathResolver resolve (folderOf);
    targets.assign (product.files.size(), {});
    for (size_t index = 0; index < product.files.size(); ++index)
    {
        auto& target = targets[index];
        const auto& listed = product.files[index].path;
        target.path = resolve (listed);
        if (target.path.isNotEmpty())
            target.temporary = temporaryPathFor (target.path);
        else if (const auto whole = ServerPath::resolve (juce::String::fromUTF8 (listed.c_str()), folderOf); ! whole.isValid())
        {
            target.refusal = whole.describeRefusal (juce::String::fromUTF8 (listed.c_str()), "download");
            target.reason = whole.error;
        }
    }
}

const juce::String& ProductManager::DownloadJob::targetOf (const product::Instance& product, const product::Filesystem::File& file) const
{
    const auto& target = targets[(size_t) (&file - product.files.data())];
    if (target.refusal.isNotEmpty())
        Kest::Logging::logMessage (target.refusal, Kest::LogLevel::error);
    return target.path;
}

ProductManager::DownloadJob::RequestFailure ProductManager::DownloadJob::describeRequestFailure (int curlCode, int status)
{
    switch (curlCode)
    {
        case CURLE_OK:
            break;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
            return { "the server could not be reached", true };
        case CURLE_OPERATION_TIMEDOUT:
            return { "the connection to the server timed out", true };
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_HTTP2:
            return { "the connection to the server was lost", true };
        // The server is there, but its reply ends early: a matter of the file, not of the
        // connection.
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2_STREAM:
            return { "the server's reply was cut off", false };
        // Only https is fetched, also at the end of a redirect.
        case CURLE_UNSUPPORTED_PROTOCOL:
            return { "the server sent the download to an address that is not https", false };
        default:
            return { "the connection to the server failed (" + juce::String (curl_easy_strerror ((CURLcode) curlCode)) + ")", false };
    }
    if (status <= 0)
        return { "the server could not be reached", true };
    return { "the server answered with error " + juce::String (status), false };
}

bool ProductManager::DownloadJob::waitBeforeRetry (int failedAttempts)
{
    const auto end = juce::Time::getMillisecondCounterHiRes()
                     + Kest::MultiplexedCurl::retryDelayAfter (productManager.retryDelaysMs, failedAttempts);
    while (! cancelled && ! shouldExit())
    {
        const auto left = end - juce::Time::getMillisecondCounterHiRes();
        if (left <= 0)
            return true;
        wakeUp.wait ((int) std::ceil (left));
    }
    return false;
}

void ProductManager::DownloadJob::exitSignalSent()
{
    wakeUp.signal();
}

//==============================================================================
ProductManager::DownloadJob::DownloadJob (ProductManager& manager, int productId)
    : juce::ThreadPoolJob ("DownloadJob"), productManager (manager), id (productId),
      record (manager.getProduct (productId)), catalogue (manager.getCatalogueNumber())
{
    auto& product = record;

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
            productManager.addToBatch (product, file);
            productManager.setBytesDone (product, file, 0);
        }
    }
    // The sums start from the list as it is now, whatever an earlier download left in them.
    productManager.recountFiles (product);
}

ProductManager::DownloadJob::~DownloadJob()
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr || messageManager->hasStopMessageBeenSent())
        return;

    // A job that never ran, or whose run was stopped by emptying the pool (all work stopped,
    // a content move), fetched nothing to the end: that is a cancellation, not a finished
    // download, unless it had failed already.
    juce::WeakReference<ProductManager> weakManager (productManager.selfReference);
    // A job that failed before it was cancelled ends as failed: the cancellation may be the one
    // its own failure sent to the whole queue, and it reaches the job before or after its end.
    const bool wasCancelled = (cancelled && ! failedBeforeCancel) || (! ranToEnd && ! failed);
    const bool wasDeleteAfterCancel = deleteAfterCancel;
    const bool hasFailed = failed;
    const bool announced = failureAnnounced;
    const int productId = id;
    const int number = catalogue;
    juce::MessageManager::callAsync ([weakManager, productId, number, wasCancelled, wasDeleteAfterCancel, hasFailed, announced]
    {
        // A catalogue loaded since the job was made has records of its own, which this job
        // never worked on.
        if (auto* manager = weakManager.get(); manager != nullptr && manager->findRecord (productId, number) != nullptr)
            manager->downloadFinished (productId, wasCancelled, wasDeleteAfterCancel, hasFailed, announced);
    });
}

juce::ThreadPoolJob::JobStatus ProductManager::DownloadJob::runJob()
{
    addListener (this);
    run();
    removeListener (this);
    writer.reset();
    fileListHold.reset();
    ranToEnd = ! shouldExit();
    return jobHasFinished;
}

void ProductManager::DownloadJob::run()
{
    auto& product = record;
    const auto name = product.nameForLog();

    const auto text = fetchUrls();
    if (text.isEmpty())
        return;

    if (! processFileList (text) || ! checkFreeSpaceForListedFiles())
        return;

    for (int attempt = 1;; ++attempt)
    {
        Kest::Logging::logMessage (name + juce::String::formatted (": Download Attempt %d", attempt), Kest::LogLevel::info);

        if (! downloadFiles())
        {
            Kest::Logging::logMessage (name + ": Failed to download", Kest::LogLevel::error);
            break;
        }

        scanFiles ({});

        // Another pass fetches the content files still missing; installers are fetched by every
        // pass anyway. A write failure has been reported and the queue is being cancelled:
        // another pass would only fail the same way.
        const bool contentMissing = ProductManager::firstEntryNotInPlace (product, [] (const auto&) { return true; }).isNotEmpty();
        if (! contentMissing || cancelled || queueCancelled || attempt == maxAttempts)
            break;
    }

    if (! shouldExit())
    {
        verifyAfterDownload();
        // An installer is in place once it arrived (or was not needed): the scans judge it by
        // the plug-in files it installs, which the installer pool puts in place later.
        const auto notInPlace = ProductManager::firstEntryNotInPlace (product, [this] (const product::Filesystem::File& installer)
                                                                      { return missingInstallers.count (&installer) == 0; });
        if (notInPlace.isNotEmpty() && ! failed)
            failDownload (connectionFailed, false, failureCause);
    }

    if (! failed && ! cancelled)
        Kest::Logging::logMessage (name + ": Download completed successfully", Kest::LogLevel::info);
}

juce::String ProductManager::DownloadJob::fetchUrls()
{
    auto& product = record;
    product.queueState = product::QueueState::Downloading;
    productManager.sendActionMessage ("flash:download:" + juce::String (id));
    productManager.sendStateUpdate (id);

    // A server that is away for a moment is asked again, as the files are.
    // One that takes the request and never answers is not asked again once it has been silent
    // for the download's bound: each attempt waits for it as long as its stall time-out.
    juce::String reply;
    RequestFailure failure;
    auto heardAt = juce::Time::getMillisecondCounterHiRes();
    for (int attempt = 1; ! cancelled && ! shouldExit(); ++attempt)
    {
        bool worthRetrying = false;
        reply = requestFileList (failure, worthRetrying, heardAt);
        if (reply.isNotEmpty() || ! worthRetrying || attempt >= retryLimit)
            break;
        const auto limit = productManager.serverSilenceLimitMs;
        const auto nextAttemptAt = juce::Time::getMillisecondCounterHiRes()
                                   + Kest::MultiplexedCurl::retryDelayAfter (productManager.retryDelaysMs, attempt);
        if (limit > 0 && nextAttemptAt - heardAt >= limit)
        {
            Kest::Logging::logMessage (product.nameForLog() + ": Nothing from the server for "
                                           + juce::String (juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - heardAt))
                                           + " ms: the file list is not asked for again",
                                       Kest::LogLevel::error);
            break;
        }
        if (! waitBeforeRetry (attempt))
            break;
    }

    // Stopped while asking (a cancellation, or all work stopped, which also ends the request):
    // the job ends as cancelled, not as a failed download.
    if (cancelled || shouldExit())
        return {};

    // Parsed once: the same document goes to the product and, in processFileList, to its cache.
    // A list that cannot be carried out whole (values that cannot be read, a file that cannot
    // be written or has no address) would install the product without some of its files: it is
    // no list to install from, and the product and its cache keep the list they have.
    if (reply.isNotEmpty())
    {
        auto document = ProductManager::parseFileList (reply);
        // A file in place needs no address: it is judged as the scan before the first pass
        // judges it (its entry, and what deep scans found wrong), and fetched if that scan
        // finds it wrong after all.
        std::optional<std::unordered_set<std::string>> foundWrong;
        const auto inPlace = [this, &foundWrong] (const product::Filesystem::File& file, const juce::String& fullPath)
        {
            if (isInstallerPath (file.path))
                return false;
            if (! foundWrong.has_value())
                foundWrong = productManager.wrongContentMemory.recall (id);
            return entrySaysInPlace (file, fullPath, *foundWrong);
        };
        const auto notWhole = document == nullptr ? juce::String ("the server's file list could not be read")
                                                  : whyFileListIsNotWhole (*document, [this] (const juce::String& variable)
                                                                           { return productManager.pathVariableFolder (variable); },
                                                                           inPlace);
        if (notWhole.isEmpty())
        {
            // The list goes to the product, and the job holds it from the moment it is applied
            // (processFileList): a list from the cache, without the addresses, cannot come between.
            productManager.postFileList (product, document, this);
            fileListDocument = std::move (document);
            if (afterFileListPosted)
                afterFileListPosted();
            return reply;
        }
        Kest::Logging::logMessage (product.nameForLog() + ": File list refused: " + notWhole, Kest::LogLevel::error);
        failDownload (false, false, notWhole);
        return {};
    }

    Kest::Logging::logMessage (product.nameForLog() + ": File list request failed: " + failure.cause, Kest::LogLevel::error);
    failDownload (failure.connection, false, failure.cause);
    return {};
}

juce::String ProductManager::DownloadJob::requestFileList (RequestFailure& failure, bool& worthRetrying, double& heardAt)
{
    const juce::URL address (serverBase + "/products/urls/" + Kest::programVersion + "/" + platformName + "/"
                             + juce::String (id) + "/");
    Kest::CurlInputStream stream (address, false);
    stream.withExtraHeaders (productManager.serverLogin.getCookieHeader()).withConnectionTimeout (fileListTimeoutMs);

    if (! stream.connect (nullptr))
    {
        failure = describeRequestFailure (stream.getLastErrorCode(), 0);
        worthRetrying = stream.getLastErrorCode() != CURLE_UNSUPPORTED_PROTOCOL;
        return {};
    }
    if (stream.getStatusCode() > 0)
        heardAt = juce::Time::getMillisecondCounterHiRes();

    // Only a complete answer with status 200 is a file list: an error page must not replace
    // the product's list. A missing list and a server error may be a passing state of the
    // server, as for the files.
    if (const auto status = stream.getStatusCode(); status != 200)
    {
        // A redirect that led to an address that is not https ends with the redirect's status.
        if (stream.getLastErrorCode() == CURLE_UNSUPPORTED_PROTOCOL)
        {
            failure = describeRequestFailure (CURLE_UNSUPPORTED_PROTOCOL, status);
            return {};
        }
        failure = describeRequestFailure (status > 0 ? CURLE_OK : stream.getLastErrorCode(), status);
        worthRetrying = status <= 0 || status == 404 || status >= 499;
        return {};
    }

    // A list longer than any product's is no list either.
    const auto body = Kest::readWholeBody (stream, maxFileListBytes);
    if (! body.has_value())
    {
        failure = { "the server's file list could not be read", false };
        return {};
    }
    if (! stream.isComplete())
    {
        const auto code = stream.getLastErrorCode();
        failure = code != CURLE_OK ? describeRequestFailure (code, 200) : RequestFailure { "the server's reply was cut off", false };
        worthRetrying = true;
        return {};
    }
    return Kest::Platform::textFromUtf8 (*body);
}

bool ProductManager::DownloadJob::processFileList (const juce::String& reply)
{
    auto& product = record;

    // The cached copy is the list without its download addresses. The reply was accepted as a
    // JSON object by the file-list parse, so a refusal here is a failed write.
    const auto cacheFile = getFileListCacheFile (id);
    cacheFile.getParentDirectory().createDirectory();
    if (! (fileListDocument != nullptr ? writeFileListCache (id, *fileListDocument) : writeFileListCache (id, reply, true)))
        Kest::Logging::logMessage ("Write failed: " + cacheFile.getFullPathName(), Kest::LogLevel::error);

    // The job works on this list to its end: a list that arrives meanwhile waits for it. It
    // also waits for a verification of the product that is under way, which must not judge the
    // files while they are written.
    fileListHold = std::make_unique<FileListHold> (productManager, product, this, FileListHold::HandOver {},
                                                   [this] { return shouldExit(); });
    if (! fileListHold->isHeld())
        return false;

    // Two entries that would write one file agree on it: a list where they do not was refused
    // (whyFileListIsNotWhole) before it came to the product.
    resolveTargets (product);
    scanFiles ([this] { return shouldExit(); });

    // What an interrupted run left behind goes now; a fresh download starts it again.
    std::vector<juce::String> temporaries;
    temporaries.reserve (product.files.size());
    for (size_t index = 0; index < product.files.size(); ++index)
        if (const auto& target = targetOf (product, product.files[index]); target.isNotEmpty())
            temporaries.push_back (targets[index].temporary);
    removeListedTemporaryFiles (temporaries);

    int marked = 0;
    for (auto& file : product.files)
    {
        if (file.ok && ! isInstallerPath (file.path))
            productManager.setBytesDone (product, file, file.size);
        if (! file.ok)
        {
            productManager.addToBatch (product, file);
            ++marked;
        }
    }
    if (marked > 0)
        Kest::Logging::logMessage (juce::String (marked) + " files queued for download ", Kest::LogLevel::info);
    return true;
}

bool ProductManager::DownloadJob::checkFreeSpaceForListedFiles()
{
    const auto& product = record;
    const auto folder = productManager.getPathVariable (juce::String::fromUTF8 (product.family.c_str()));
    if (folder.isEmpty())
        return true;

    // The queue's test saw only the product's last known list; this one is the list the files
    // are fetched by.
    const auto needed = ProductManager::missingBytes (product);
    if (needed <= 0)
        return true;
    const auto free = Kest::Platform::system().volumeFreeBytes (folder);
    if (needed <= free)
        return true;

    const auto sizeText = [] (juce::int64 bytes) { return formatSize (bytes, 1000, 1, true); };
    Kest::Logging::logMessage (product.nameForLog() + ": " + juce::String (needed) + " bytes listed, " + juce::String (free)
                                   + " bytes free in " + folder,
                               Kest::LogLevel::error);
    failDownload (false, false, "the files need " + sizeText (needed) + " on the drive of " + folder + ", which has "
                                    + sizeText (free) + " free");
    return false;
}

void ProductManager::DownloadJob::scanFiles (std::function<bool()> shouldStop)
{
    productManager.scanProductFiles (record, catalogue, false, true, std::move (shouldStop));
}

bool ProductManager::DownloadJob::downloadFiles()
{
    auto& product = record;
    passFailed = false;
    transferGaveUp = false;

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
    transferSet.shouldCancel = [this] { return cancelled || passFailed || queueCancelled || endFailed || shouldExit(); };
    transferSet.retryLimit = retryLimit;
    transferSet.retryDelaysMs = productManager.retryDelaysMs;
    transferSet.silenceLimitMs = productManager.serverSilenceLimitMs;
    transferSet.setMaxConcurrentStreams (productManager.maxStreams);

    // Entries for one target (they agree, see ListedFileClashes) are fetched once; the others
    // follow the one that is.
    resolveTargets (product);
    std::vector<std::pair<product::Filesystem::File*, juce::String>> list;
    std::unordered_map<juce::String, product::Filesystem::File*> fetched;
    std::vector<std::pair<product::Filesystem::File*, const product::Filesystem::File*>> followers;
    for (auto& file : product.files)
    {
        if (file.ok && ! isInstallerPath (file.path))
            continue;
        const auto found = product.fileUrls.find (file.crc);
        if (found == product.fileUrls.end())
        {
            // No later pass has an address for it either.
            Kest::Logging::logMessage ("Download URL missing for: " + listedPath (file), Kest::LogLevel::error);
            noteMissingFile (file, isInstallerPath (file.path),
                             { missingAddressCause (juce::String::fromUTF8 (file.path.data(), (int) file.path.size())), false });
            continue;
        }
        if (const auto& target = targetOf (product, file); target.isNotEmpty())
        {
            if (const auto [at, added] = fetched.emplace (target, &file); ! added)
            {
                followers.emplace_back (&file, at->second);
                continue;
            }
        }
        list.emplace_back (&file, juce::String::fromUTF8 (found->second.c_str()));
    }

    juce::Random random;
    random.setSeedRandomly();
    for (int i = (int) list.size(); i >= 2; --i)
        std::swap (list[(size_t) i - 1], list[(size_t) random.nextInt (i)]);

    passFolders = std::make_shared<FolderCache>();
    if (writer == nullptr)
        writer = std::make_unique<Kest::WriteBehind> (writeQueueBytes, writerThreads);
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
    transferSet.retryDelaysMs.clear();
    transferSet.silenceLimitMs = 0;

    // A transfer still open when the run ended got no last call: its file did not arrive,
    // installer or not. When the server sent nothing new for the whole bound, the files still to
    // come would wait for it in vain, and so would the queue's other downloads; otherwise what
    // ended the run (a cancellation, another file's failure) has said why.
    const auto endOfRun = transferSet.endedInSilence() ? describeRequestFailure (CURLE_OPERATION_TIMEDOUT, 0)
                                                       : RequestFailure { failureCause, connectionFailed };
    for (auto& sink : passSinks)
        if (! sink->lastCallCame)
            noteMissingFile (sink->listed, sink->installer, endOfRun);

    // The files that arrived whole end on the writer threads: the pass waits for them and
    // reports them, unless the job is stopping, when what has not begun to end is dropped.
    // Transfers still in flight when the pass was ended get no last call: their partial files go
    // here too.
    const bool stopping = cancelled || shouldExit();
    for (auto& sink : passSinks)
        if (! stopping)
            sink->awaitEnd();
    for (auto& sink : passSinks)
        sink->removeFile();
    reportEndedFiles();
    passSinks.clear();
    endFailed = false;

    for (const auto& [follower, leader] : followers)
        productManager.setBytesDone (product, *follower, leader->bytesDone);
    passFolders.reset();
    productManager.updateProductProgress (product);

    if (const auto error = transferSet.getLastError(); error.isNotEmpty())
        Kest::Logging::logMessage (error, Kest::LogLevel::error);

    if (productManager.downloadPool.getNumJobs() <= 1)
    {
        delete productManager.multiplexedCurl;
        productManager.multiplexedCurl = nullptr;
    }

    // A file that could not be had over the whole span of its attempts would not come in a
    // further pass either.
    return ! passFailed && ! transferGaveUp;
}

void ProductManager::DownloadJob::wakeUpTransfers()
{
    wakeUp.signal();
    const juce::ScopedLock lock (runningTransferSetLock);
    if (runningTransferSet != nullptr)
        runningTransferSet->wakeUp();
}

void ProductManager::DownloadJob::addUrl (Kest::MultiplexedCurl& transferSet, product::Filesystem::File& file, juce::String url)
{
    const auto& product = record;
    const auto& targetPath = targetOf (product, file);
    if (targetPath.isEmpty())
    {
        // No transfer, so no ending will count the file: it is missing from here on.
        Kest::Logging::logMessage ("Refused path: " + listedPath (file), Kest::LogLevel::error);
        const auto& reason = targets[(size_t) (&file - product.files.data())].reason;
        noteMissingFile (file, isInstallerPath (file.path),
                         { unplaceableFileCause (juce::String::fromUTF8 (file.path.data(), (int) file.path.size()),
                                                 reason.isNotEmpty() ? reason : juce::String ("names a folder")),
                           false });
        return;
    }

    const auto& temporaryPath = targets[(size_t) (&file - product.files.data())].temporary;
    auto sink = std::make_shared<TemporaryFileSink> (juce::File (targetPath), juce::File (temporaryPath), file, url, passFolders, *writer,
                                                     [this, &file] (TemporaryFileSink& ended) { fileEnded (file, ended); });
    passSinks.push_back (sink);
    transferSet.addTransfer (url, [this, &file, sink] (Kest::MultiplexedCurl::Transfer& transfer)
    {
        reportEndedFiles();

        if (transfer.finished)
        {
            sink->lastCallCame = true;
            if (transfer.errorText.isNotEmpty())
                Kest::Logging::logMessage (ServerPath::forLog (transfer.errorText) + ": " + listedPath (file), Kest::LogLevel::error);

            // A content file that arrived whole ends behind its last buffer, and is reported
            // once it did; the temporary file of anything else goes now. A failed transfer's
            // writing is stopped before what it met is read.
            if (! transfer.ok)
            {
                sink->removeFile();
                if (sink->writeFailed)
                    failWrite (*sink, sink->installer);
                else if (sink->cameOversized())
                    noteOversizedFile (file, sink->installer);
                else
                    noteFailedTransfer (file, transfer, sink->installer);
            }
            else if (sink->installer)
            {
                writeDownloadedFile (file, transfer, *sink);
                sink->removeFile();
            }
        }

        // What arrived since the last call (a retry starts again from nothing).
        if (const juce::int64 before = file.bytesDone; transfer.bytesReceived > before)
            productManager.addReceivedBytes (transfer.bytesReceived - before);
        productManager.setBytesDone (record, file, transfer.bytesReceived);

        // The product's figures add up every file: worked out at most every 20 ms while data
        // streams in, and whenever a file ends.
        const auto now = juce::Time::getMillisecondCounter();
        if (transfer.finished || now - lastProgressUpdate >= 20)
        {
            lastProgressUpdate = now;
            productManager.updateProductProgress (record);
        }
    }, {}, sink);
}

void ProductManager::DownloadJob::noteMissingFile (const product::Filesystem::File& file, bool installer,
                                                   const RequestFailure& failure)
{
    failureCause = failure.cause;
    connectionFailed = failure.connection;
    transferGaveUp = true;
    // The scans find a content file missing; an installer is counted here.
    if (installer)
        missingInstallers.insert (&file);
}

void ProductManager::DownloadJob::noteFailedTransfer (const product::Filesystem::File& file,
                                                      const Kest::MultiplexedCurl::Transfer& transfer, bool installer)
{
    noteMissingFile (file, installer, describeRequestFailure (transfer.curlCode, transfer.httpCode));
}

void ProductManager::DownloadJob::noteOversizedFile (const product::Filesystem::File& file, bool installer)
{
    Kest::Logging::logMessage ("Larger than listed (" + juce::String (file.size) + " bytes), stopped: " + listedPath (file),
                               Kest::LogLevel::error);
    noteMissingFile (file, installer, { "a file came larger than its listed size", false });
}

bool ProductManager::DownloadJob::reportMismatch (const TemporaryFileSink& sink, const juce::URL& address)
{
    const auto url = ServerPath::forLog (Kest::CurlSupport::urlForLog (address));
    switch (sink.check())
    {
        case TemporaryFileSink::Ending::wrongSize:
            Kest::Logging::logMessage ("wrong size: " + url + " (expected: " + juce::String (sink.expectedSize) + " / actual: "
                                           + juce::String (sink.getBytesWritten()) + ")",
                                       Kest::LogLevel::error);
            return true;
        case TemporaryFileSink::Ending::wrongCrc:
            Kest::Logging::logMessage ("wrong crc: " + url + " (expected: " + juce::String ((juce::uint32) sink.expectedCrc)
                                           + " / actual: " + juce::String ((juce::uint32) sink.getCrc()) + ")",
                                       Kest::LogLevel::error);
            return true;
        case TemporaryFileSink::Ending::placed:
        case TemporaryFileSink::Ending::failed:
            break;
    }
    return false;
}

void ProductManager::DownloadJob::writeDownloadedFile (product::Filesystem::File& file,
                                                       const Kest::MultiplexedCurl::Transfer& transfer, TemporaryFileSink& sink)
{
    // Installers are checked like every other file before anything runs them.
    if (reportMismatch (sink, transfer.url))
    {
        if (sink.check() == TemporaryFileSink::Ending::wrongCrc)
            file.ok = 0;
        failureCause = damagedCause;
        connectionFailed = false;
        missingInstallers.insert (&file);
        return;
    }
    missingInstallers.erase (&file);

    file.ok = 0;
    auto& product = record;
    const PluginInfo plugin (juce::String::fromUTF8 (product.family.c_str()), product.name, productManager.vst2Folder);
    const bool pluginCurrent = isPluginUpToDate (plugin, juce::String::fromUTF8 (product.version.c_str()));
    if (! pluginCurrent)
    {
        if (! sink.moveIntoPlace())
        {
            failWrite (sink, true);
        }
        else
        {
            file.ok = 1;
            file.sizeOnDisk = file.size;
            productManager.startInstaller (sink.target.getFullPathName(), record, catalogue);
            installerStarted = true;
        }
    }
    productManager.setBytesDone (record, file, file.size);
}

void ProductManager::DownloadJob::fileEnded (product::Filesystem::File& file, TemporaryFileSink& sink)
{
    {
        const std::lock_guard lock (endedLock);
        endedFiles.emplace_back (&file, &sink);
    }
    if (sink.getEnding() == TemporaryFileSink::Ending::failed)
    {
        endFailed = true;
        wakeUpTransfers();
    }
}

void ProductManager::DownloadJob::reportEndedFiles()
{
    std::vector<std::pair<product::Filesystem::File*, TemporaryFileSink*>> ended;
    {
        const std::lock_guard lock (endedLock);
        ended.swap (endedFiles);
    }
    for (const auto& [file, sink] : ended)
    {
        // A file that could not be made, written, closed or put in place is a write failure,
        // whatever size it reached.
        if (sink->getEnding() == TemporaryFileSink::Ending::failed)
        {
            file->ok = 0;
            failWrite (*sink, false);
            continue;
        }
        if (reportMismatch (*sink, sink->address))
        {
            if (sink->check() == TemporaryFileSink::Ending::wrongCrc)
                file->ok = 0;
            failureCause = damagedCause;
            connectionFailed = false;
            continue;
        }
        file->ok = 0;
        // Written again from the server: whatever a deep scan found wrong in it is gone.
        if (record.wrongContent.erase (file->path) > 0)
            productManager.rememberWrongContent (record, catalogue);
        if (sink->modificationTimeRefused())
            Kest::Logging::logMessage ("Set date failed: " + sink->target.getFullPathName(), Kest::LogLevel::error);
        productManager.setBytesDone (record, *file, file->size);
    }
}

void ProductManager::DownloadJob::failWrite (const TemporaryFileSink& sink, bool installer)
{
    Kest::Logging::logMessage ("Write failed: " + sink.target.getFullPathName() + " (" + sink.errorText() + ")",
                               Kest::LogLevel::error);
    // Only a content file the file system refused is the user's permission problem; the rest is
    // reported as a failed download that names the cause. Either way the queue stops: the next
    // product would fail the same way.
    auto folder = productManager.getPathVariable (juce::String::fromUTF8 (record.family.c_str()));
    if (installer || folder.isEmpty())
        folder = sink.target.getParentDirectory().getFullPathName();
    failDownload (true, ! installer && sink.failedForPermission(), sink.failureCause (folder));
}

void ProductManager::DownloadJob::failDownload (bool cancelEverything, bool permission, const juce::String& cause)
{
    failed = true;

    // One write failure is enough: the other files of the pass would only repeat it.
    if (cancelEverything && queueCancelled)
        return;
    if (cancelEverything)
        queueCancelled = true;

    // A product that left the catalogue (loaded again since the job was made) has nobody to tell.
    // The catalogue is looked at with the message thread held off; a job being stopped has
    // nothing left to report.
    {
        const MessageThreadLock lock;
        if (! lock.lockWasGained())
            return;
        if (productManager.findRecord (id, catalogue) != &record)
        {
            Kest::Logging::logMessage ("Invalid product id: " + juce::String (id), Kest::LogLevel::error);
            return;
        }
    }

    auto& product = record;

    if (! cancelled)
    {
        failedBeforeCancel = true;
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
            productManager.sendError (cause.isEmpty() ? "Failed to download \"" + product.name + "\"."
                                                      : "Failed to download \"" + product.name + "\": " + cause + ".");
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
    std::function<void()> message = [weakManager, cancelEverything, ids, productId = id, number = catalogue]
    {
        // Nothing of a catalogue loaded since is cancelled for this job's failure.
        auto* manager = weakManager.get();
        if (manager == nullptr || manager->getCatalogueNumber() != number)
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
    };
    if (postFailureMessage)
        postFailureMessage (std::move (message));
    else
        juce::MessageManager::callAsync (std::move (message));
}

void ProductManager::DownloadJob::verifyAfterDownload()
{
    auto& product = record;

    // A main product whose installer went to the installer pool is verified there once the
    // installer has run. Any other is verified now like every other product: one without an
    // installer, and one whose plug-in was current already, so that no installer runs.
    if (product.category == "main" && installerStarted)
        return;

    VerifyJob verification (productManager, record, catalogue, false, false);
    verification.runJob();
}
