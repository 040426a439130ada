#include "products/Verification.h"

#include "modules/core/Checksums.h"
#include "modules/core/Logging.h"
#include "modules/core/SystemUtilities.h"
#include "modules/platform/FileStatus.h"
#include "modules/platform/FileTree.h"
#include "modules/platform/System.h"
#include "products/ContentReadAhead.h"
#include "products/DownloadJob.h"
#include "products/EntryReadAhead.h"
#include "products/FileListValues.h"
#include "products/FileListHold.h"
#include "products/ListedPathResolver.h"
#include "products/MessageThreadLock.h"
#include "products/PluginFiles.h"
#include "products/RealLocation.h"
#include "products/ServerPath.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include <unistd.h>

namespace
{
/** A listed file is judged by its directory entry only when its time is this far off (ms). */
constexpr juce::int64 allowedTimeDifferenceMs = 3000;
constexpr int pacingStepMs = 20; // how often a deep scan that waits for the clock asks whether to stop

/** The folder part of a full path: everything before its last "/". */
juce::String folderKeyOf (const juce::String& fullPath)
{
    const auto slash = fullPath.lastIndexOfChar ('/');
    return slash > 0 ? fullPath.substring (0, slash) : juce::String();
}

/** True when the listed path ends with `ending` (four lower-case ASCII characters, such as
    ".exe") in any case. */
bool hasEnding (const std::string& listed, const char (&ending)[5])
{
    // Plain ASCII endings are compared here; anything else as the framework compares text.
    if (listed.size() >= 4)
    {
        const auto* tail = listed.data() + listed.size() - 4;
        bool ascii = true, same = true;
        for (int i = 0; i < 4; ++i)
        {
            const auto c = (unsigned char) tail[i];
            ascii = ascii && c < 0x80;
            same = same && (c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c) == (unsigned char) ending[i];
        }
        if (ascii)
            return same;
    }
    return juce::String::fromUTF8 (listed.data(), (int) listed.size()).endsWithIgnoreCase (ending);
}

/** True for the listed path of a product's installer: it ends with ".exe" in any case. */
bool isInstallerPath (const std::string& listed)
{
    return hasEnding (listed, ".exe");
}

/** The entry of the file at `index` (full path `full`): as the read-ahead read it, or read now. */
Kest::Platform::FileStatus readEntry (EntryReadAhead* ahead, Kest::Platform::FileStatusReader& reader, size_t index,
                                     const juce::String& full)
{
    if (ahead != nullptr)
        if (auto status = ahead->take (index))
            return *status;
    return reader.status (full);
}

struct ScanCounters
{
    int missing = 0, sizeMismatch = 0, dateMismatch = 0, readFailed = 0, contentMismatch = 0, dateSetFailed = 0, listedTwice = 0;
};

juce::String cleanUpSampleFolder (ProductManager& manager, const product::Instance& product,
                                  const std::vector<juce::String>& fullPaths);
void removeLeftoverTemporaryFiles (ProductManager& manager, const product::Instance& product,
                                   const std::vector<juce::String>& fullPaths, const std::vector<size_t>& notInPlace,
                                   const std::vector<size_t>& installers, const juce::String& cleanedFolder);
} // namespace

//==============================================================================
juce::String runningSystemVersionName()
{
    using Type = juce::SystemStats::OperatingSystemType;
    switch (Kest::Platform::system().operatingSystemType())
    {
        case Type::Win2000:    return "5.0";
        case Type::WinXP:      return "5.1";
        case Type::WinVista:   return "6";
        case Type::Windows7:   return "7";
        case Type::Windows8_0: return "8.0";
        case Type::Windows8_1: return "8.1";
        case Type::Windows10:  return "10";
        case Type::Windows11:  return "11";
        default:               return "12";
    }
}

bool isOsVersionSupported (const juce::String& minWin)
{
    // compareVersions is positive when its second argument is the newer one.
    return compareVersions (runningSystemVersionName().toStdString(), minWin.toStdString()) <= 0;
}

//==============================================================================
void ProductManager::verifyProduct (int id, bool deep, bool updateIfOutdated)
{
    if (! hasProduct (id))
        return;

    auto& product = getProduct (id);
    if (product.queueState != product::QueueState::Idle)
        return;

    // A quick verification is made again for the catalogue that arrives; a deep one is the user's.
    if (deep && refuseWorkWhileCatalogueLoads())
        return;

    const auto libraryFolder = getPathVariable (juce::String::fromUTF8 (product.family.c_str()));
    if (libraryFolder.isEmpty() || ! juce::File::isAbsolutePath (libraryFolder) || ! juce::File (libraryFolder).isDirectory())
    {
        product.installState = product::InstallState::NotInstalled;
        sendStateUpdate (id);
        return;
    }

    if (deep)
    {
        const juce::ScopedLock lock (queueLock);
        product.queueState = product::QueueState::Queued;
        queue.add ({ &product, true });
        sendQueueSizeChange (queue.size());
    }

    taskPool.addJob (new VerifyJob (*this, id, deep, updateIfOutdated), true);
}

void ProductManager::finishVerification (int id)
{
    if (! hasProduct (id))
        return;

    const juce::ScopedLock lock (queueLock);
    for (int i = 0; i < queue.size(); ++i)
    {
        const auto& entry = queue.getReference (i);
        if (entry.verify && entry.product->id == id)
        {
            queue.remove (i);
            break;
        }
    }
    sendQueueSizeChange (queue.size());
}

//==============================================================================
ProductManager::VerifyJob::VerifyJob (ProductManager& owner, int productId, bool deepScan, bool updateWhenOutdated)
    : juce::ThreadPoolJob ("VerifyJob"), productManager (owner), id (productId), deep (deepScan),
      updateIfOutdated (updateWhenOutdated),
      record (owner.hasProduct (productId) ? &owner.getProduct (productId) : nullptr),
      catalogue (owner.getCatalogueNumber())
{
}

ProductManager::VerifyJob::VerifyJob (ProductManager& owner, product::Instance& product, int catalogueNumber, bool deepScan,
                                      bool updateWhenOutdated)
    : juce::ThreadPoolJob ("VerifyJob"), productManager (owner), id (product.id), deep (deepScan),
      updateIfOutdated (updateWhenOutdated), record (&product), catalogue (catalogueNumber)
{
}

ProductManager::VerifyJob::~VerifyJob()
{
    // A deep verification removed from its pool before it ran (all work stopped) leaves its
    // product Queued; nothing else would ever put it back, and a product that is not idle can
    // never be verified again.
    if (ran || ! deep || record == nullptr)
        return;

    {
        const juce::ScopedLock lock (productManager.queueLock);
        if (record->queueState != product::QueueState::Queued)
            return;
        record->queueState = product::QueueState::Idle;
    }
    productManager.sendStateUpdate (id);
}

bool ProductManager::VerifyJob::exitRequested() const
{
    if (shouldExit())
        return true;
    auto* current = juce::ThreadPoolJob::getCurrentThreadPoolJob();
    return current != nullptr && current != this && current->shouldExit();
}

namespace
{
/** Calls the download queue's entry point for a product; the download queue takes it from here. */
template <typename Manager>
void requestDownload (Manager& manager, int id)
{
    if constexpr (requires { manager.download (id, false); })
        manager.download (id, false);
}
} // namespace

juce::ThreadPoolJob::JobStatus ProductManager::VerifyJob::runJob()
{
    ran = true;
    downloadsPosted.clear();

    if (record == nullptr)
        return jobHasFinished;

    auto& product = *record;

    // The job whose run this is: this one on its pool, or the job it runs in place inside.
    auto* holder = juce::ThreadPoolJob::getCurrentThreadPoolJob();
    if (holder == nullptr)
        holder = this;
    const bool inPlace = holder != this;

    // The product's file list is held for the whole verification. A job that holds it already
    // (the product's download, verifying what it wrote) goes on with that list. Otherwise a
    // download or uninstall of the product that is queued or running comes first: this
    // verification steps aside (the download verifies its product itself, the uninstall sets its
    // state), rather than judge a half-written folder or meddle with the other job's files.
    bool busy = false;
    std::unique_ptr<FileListHold> hold;
    const bool settled = productManager.waitForFileLists ([&]
    {
        hold = FileListHold::tryNow (productManager, product, holder, [&]
        {
            busy = ! productManager.holdsFileList (product, holder) && productManager.isBusyWithFiles (product);
            return ! busy;
        });
        return hold != nullptr || busy;
    }, [this] { return exitRequested(); });
    if (! settled)
        return jobHasFinished;
    if (busy)
        Kest::Logging::logMessage (product.nameForLog() + ": verification left to the download or uninstall of the product",
                                   Kest::LogLevel::log);

    bool stopped = false;

    if (busy)
    {
        // Nothing is judged: the product's download or uninstall settles its state.
    }
    else if (product.minWin.empty() == false && ! isOsVersionSupported (juce::String::fromUTF8 (product.minWin.c_str())))
    {
        Kest::Logging::logMessage (product.nameForLog() + " is incompativle with your OS Version", Kest::LogLevel::error);
        product.installState = product::InstallState::Incompatible;
        product.completion = 0;
    }
    else if (product.totalLength == 0)
    {
        Kest::Logging::logMessage (juce::String (product.id) + " is not available", Kest::LogLevel::error);
        product.installState = product::InstallState::NotAvailable;
        product.completion = 0;
    }
    else
    {
        juce::int64 sum = 0;
        for (const auto& file : product.files)
            sum = product::addSizes (sum, file.size);

        if (deep)
            markVerifying (product, inPlace);

        const bool silent = product.installState == product::InstallState::NotInstalled;
        const auto result = productManager.scanProductFiles (product, catalogue, deep, silent, [this] { return exitRequested(); });

        if (exitRequested())
        {
            // A scan cut short has not seen every file: the product keeps the state it had.
            stopped = true;
        }
        else
        {
            auto state = (int) product::InstallState::NotInstalled;
            product.completion = sum > 0 ? (double) result.bytesOk / (double) sum : 0.0;

            const bool postDownloads = updateIfOutdated && productManager.autoUpdateEnabled;

            if (postDownloads)
            {
                // Other products' records are looked up with the message thread held off: a
                // catalogue being loaded meanwhile changes the map. A job told to stop posts none.
                const MessageThreadLock lock;
                if (lock.lockWasGained())
                    for (const auto requirement : product.requirements)
                        if (const auto* other = productManager.findRecord (requirement, catalogue))
                            if (other->installState == product::InstallState::NotInstalled
                                || other->installState == product::InstallState::UpdateAvailable)
                                downloadsPosted.push_back (requirement);
            }

            if (result.okCount > 0 || result.broken > 0)
            {
                state = product::InstallState::Installed;

                if (firstEntryNotInPlace (product, [] (const product::Filesystem::File& installer) { return installer.ok != 0; })
                        .isNotEmpty())
                {
                    if (result.bytesOk != sum)
                        Kest::Logging::logMessage (product.nameForLog() + ": Total length incorrect: " + juce::String (result.bytesOk)
                                                       + " vs " + juce::String (sum),
                                                   Kest::LogLevel::error);
                    if (result.broken > 0)
                        Kest::Logging::logMessage (product.nameForLog() + ": Files broken: " + juce::String (result.broken),
                                                   Kest::LogLevel::error);
                    if (product.entriesNotTaken > 0)
                        Kest::Logging::logMessage (product.nameForLog() + ": Entries of the file list not taken: "
                                                       + juce::String (product.entriesNotTaken) + ", the first "
                                                       + product.firstEntryNotTaken,
                                                   Kest::LogLevel::error);
                    state = product::InstallState::UpdateAvailable;

                    if (postDownloads)
                        downloadsPosted.push_back (id);
                }
            }

            product.installState = state;
        }
    }

    hold.reset();
    endQueueState (product, inPlace);

    // Whoever stopped the job (a cancellation, stopAll, reset) removes its queue entry.
    if (! stopped)
    {
        // Only into the catalogue the job was made in: a catalogue loaded since has records of
        // its own, which this job never looked at.
        juce::WeakReference<ProductManager> weakManager (&productManager);
        const auto productId = id;
        const auto number = catalogue;
        const auto inCatalogue = [weakManager, number] (int productToFind) -> ProductManager*
        {
            auto* manager = weakManager.get();
            return manager != nullptr && manager->findRecord (productToFind, number) != nullptr ? manager : nullptr;
        };
        juce::MessageManager::callAsync ([inCatalogue, productId]
                                         {
                                             if (auto* manager = inCatalogue (productId))
                                                 manager->finishVerification (productId);
                                         });

        // Posted after the removal, so the download queue finds the product free.
        for (const auto download : downloadsPosted)
            juce::MessageManager::callAsync ([inCatalogue, download]
                                             {
                                                 if (auto* manager = inCatalogue (download))
                                                     requestDownload (*manager, download);
                                             });
    }

    productManager.sendStateUpdate (id);
    return jobHasFinished;
}

juce::String ProductManager::firstEntryNotInPlace (const product::Instance& product,
                                                   const std::function<bool (const product::Filesystem::File&)>& installerInPlace)
{
    if (product.entriesNotTaken > 0)
        return product.firstEntryNotTaken;
    for (const auto& file : product.files)
        if (isInstallerPath (file.path) ? ! installerInPlace (file) : file.ok == 0)
            return ServerPath::forLog (juce::String::fromUTF8 (file.path.data(), (int) file.path.size())).quoted();
    return {};
}

bool entrySaysInPlace (const product::Filesystem::File& file, const juce::String& fullPath,
                       const std::unordered_set<std::string>& wrongContent)
{
    const auto status = Kest::Platform::fileStatus (fullPath);
    return status.isFile && status.size == file.size && wrongContent.count (file.path) == 0
        && ! (file.mtime != 0 && std::llabs (status.modifiedMs - file.mtime) >= allowedTimeDifferenceMs);
}

void ProductManager::VerifyJob::markVerifying (product::Instance& product, bool inPlace)
{
    // Only a product that nothing else has taken meanwhile: idle, or queued for this very
    // verification (run in place, a Queued product waits for its download).
    const juce::ScopedLock lock (productManager.queueLock);
    if (product.queueState == product::QueueState::Idle || (! inPlace && product.queueState == product::QueueState::Queued))
    {
        product.queueState = product::QueueState::Verifying;
        markedVerifying = true;
        productManager.sendStateUpdate (id);
    }
}

void ProductManager::VerifyJob::endQueueState (product::Instance& product, bool inPlace)
{
    // A quick verification never changed the queue state. A deep one puts back what it set: its
    // own Verifying, and, queued on its own, the Queued its entry showed (no download can have
    // been queued beside that entry).
    if (! deep)
        return;
    const juce::ScopedLock lock (productManager.queueLock);
    const auto state = product.queueState;
    if ((markedVerifying && state == product::QueueState::Verifying) || (! inPlace && state == product::QueueState::Queued))
        product.queueState = product::QueueState::Idle;
}

//==============================================================================
ProductManager::ScanResult ProductManager::scanProductFiles (product::Instance& product, int catalogue, bool deep, bool silent,
                                                             std::function<bool()> shouldStop)
{
    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    product.taskProgress = 0;

    ScanResult result;
    ScanCounters counters;

    // Full paths of the listed files, worked out once for the clean-up and the scan.
    std::vector<juce::String> fullPaths;
    fullPaths.reserve (product.files.size());
    ListedPathResolver resolve (*this);
    for (const auto& file : product.files)
        fullPaths.push_back (resolve (file.path));

    // An entry that names the file of an earlier one with other contents is never in place: no
    // content matches both (a download refuses such a list; an older one may have cached it).
    std::vector<bool> listedTwice;
    {
        ListedFileClashes clashes (false, product.files.size());
        for (size_t index = 0; index < product.files.size(); ++index)
        {
            const auto& file = product.files[index];
            if (fullPaths[index].isNotEmpty()
                && clashes.add (fullPaths[index], file.size, file.crc, file.mtime) != ListedFileClashes::Clash::none)
            {
                listedTwice.resize (product.files.size());
                listedTwice[index] = true;
            }
        }
    }

    juce::String cleanedFolder;
    if (! product.inDevelopment)
        cleanedFolder = cleanUpSampleFolder (*this, product, fullPaths);

    // A deep scan reads several files at once: readers of their own go through the list ahead
    // of the judging below, which stays one file after another in list order.
    std::unique_ptr<ContentReadAhead> readAhead;
    if (deep && deepScanThreads != 1 && product.files.size() > 1)
    {
        std::vector<ContentReadAhead::File> toRead (product.files.size());
        for (size_t index = 0; index < product.files.size(); ++index)
            if (! isInstallerPath (product.files[index].path))
                toRead[index] = { fullPaths[index], product.files[index].size };
        readAhead = std::make_unique<ContentReadAhead> (std::move (toRead), deepScanThreads);
    }

    // A quick scan of a large list has the entries of its files looked at on a few threads at
    // once, ahead of the judging below.
    std::unique_ptr<EntryReadAhead> entriesAhead;
    if (! deep && quickScanThreads != 1 && product.files.size() > 2 * EntryReadAhead::blockSize)
        entriesAhead = std::make_unique<EntryReadAhead> (fullPaths, quickScanThreads > 1 ? quickScanThreads : EntryReadAhead::defaultThreads());

    std::unordered_set<juce::String> missingFolders;
    // The listed files that are not in place where a folder holds them, and the installers: only
    // beside those can a download have been stopped part-way.
    std::vector<size_t> notInPlace, installers;
    Kest::Platform::FileStatusReader statusReader;
    juce::HeapBlock<char> buffer;
    const auto totalLength = product.totalLength;
    juce::int64 runningTotal = 0;

    for (size_t index = 0; index < product.files.size(); ++index)
    {
        if (shouldStop && shouldStop())
            break;

        auto& file = product.files[index];
        enum class Verdict { good, broken, missing, stopped } verdict = Verdict::missing;

        if (! listedTwice.empty() && listedTwice[index])
        {
            verdict = Verdict::broken;
            ++counters.listedTwice;
        }
        else if (isInstallerPath (file.path))
        {
            // An installer is judged by the plug-in files it puts in place; it is fetched
            // whatever they are. One that no download could put anywhere is missing.
            installers.push_back (index);
            const PluginInfo plugin (juce::String::fromUTF8 (product.family.c_str()), product.name, vst2Folder);
            if (fullPaths[index].isEmpty() || ! isPluginInstalled (plugin))
            {
                ++counters.missing;
            }
            else
            {
                verdict = Verdict::good;
                for (const auto& format : pluginFormats (plugin))
                    if (! format.exists || compareVersions (format.version.toStdString(), product.version) != 0)
                        verdict = Verdict::broken;
                if (verdict == Verdict::broken)
                    ++counters.sizeMismatch;
            }
        }
        else
        {
            const auto& full = fullPaths[index];

            if (full.isEmpty() || (! missingFolders.empty() && missingFolders.count (folderKeyOf (full)) > 0))
            {
                file.sizeOnDisk = 0;
                ++counters.missing;
            }
            else if (const auto status = readEntry (entriesAhead.get(), statusReader, index, full); ! status.isFile)
            {
                if (const auto folderKey = folderKeyOf (full); ! Kest::Platform::fileStatus (folderKey).isFolder)
                    missingFolders.insert (folderKey);
                else
                    notInPlace.push_back (index);
                file.sizeOnDisk = 0;
                ++counters.missing;
            }
            else
            {
                file.sizeOnDisk = status.size;
                const bool timeIsOff = file.mtime != 0 && std::llabs (status.modifiedMs - file.mtime) >= allowedTimeDifferenceMs;

                if (status.size != file.size)
                {
                    verdict = Verdict::broken;
                    ++counters.sizeMismatch;
                }
                else if (deep)
                {
                    juce::uint32 crc = 0;
                    juce::int64 bytesRead = -1;
                    const auto ahead = readAhead != nullptr ? readAhead->take (index, shouldStop) : ContentReadAhead::Result();
                    if (ahead.outcome == ContentReadAhead::Outcome::read)
                    {
                        bytesRead = ahead.bytesRead;
                        crc = ahead.crc;
                    }
                    else if (ahead.outcome == ContentReadAhead::Outcome::notRead)
                    {
                        if (buffer == nullptr)
                            buffer.malloc (ContentReadAhead::readChunkSize);
                        bytesRead = ContentReadAhead::readWithCrc (full, file.size, crc, buffer, shouldStop);
                    }
                    if (bytesRead < 0)
                    {
                        verdict = Verdict::stopped;
                    }
                    else if (bytesRead != file.size)
                    {
                        verdict = Verdict::broken;
                        ++counters.readFailed;
                        product.wrongContent.insert (file.path);
                    }
                    else if (crc != file.crc)
                    {
                        verdict = Verdict::broken;
                        ++counters.contentMismatch;
                        product.wrongContent.insert (file.path);
                    }
                    else
                    {
                        verdict = Verdict::good;
                        product.wrongContent.erase (file.path);
                        if (timeIsOff && ! Kest::Platform::setFileModificationTime (full, file.mtime))
                            ++counters.dateSetFailed;
                    }
                }
                else if (product.wrongContent.count (file.path) > 0)
                {
                    // Found wrong by a deep scan and not written since: its size and date say nothing.
                    verdict = Verdict::broken;
                    ++counters.contentMismatch;
                }
                else if (timeIsOff)
                {
                    verdict = Verdict::broken;
                    ++counters.dateMismatch;
                }
                else
                {
                    verdict = Verdict::good;
                }
            }
        }

        if (verdict == Verdict::stopped)
            break; // stopped part-way through a file: neither good nor broken

        if (verdict == Verdict::good)
        {
            result.bytesOk = product::addSizes (result.bytesOk, file.size);
            ++result.okCount;
        }
        else if (verdict == Verdict::broken)
        {
            ++result.broken;
            if (! isInstallerPath (file.path))
                notInPlace.push_back (index);
        }
        file.ok = verdict == Verdict::good ? 1 : 0;

        runningTotal = product::addSizes (runningTotal, file.size);
        const auto fraction = totalLength > 0 ? std::min (1.0, (double) runningTotal / (double) totalLength) : 1.0;

        if (! silent)
        {
            updateTaskProgress (product, fraction);

            if (deep)
            {
                // The progress never runs ahead of the clock: a visible deep scan lasts about a
                // second at least, unless it is asked to stop meanwhile.
                const auto dueMs = startMs + fraction * 1000.0;
                for (auto left = dueMs - juce::Time::getMillisecondCounterHiRes(); left > 0 && ! (shouldStop && shouldStop());
                     left = dueMs - juce::Time::getMillisecondCounterHiRes())
                    juce::Thread::sleep ((int) std::ceil (std::min (left, (double) pacingStepMs)));
            }
        }
    }

    removeLeftoverTemporaryFiles (*this, product, fullPaths, notInPlace, installers, cleanedFolder);

    // What this scan found wrong or right outlives the program.
    rememberWrongContent (product, catalogue);

    const std::pair<const char*, int> lines[] = { { "Files missing", counters.missing },
                                                  { "Size mismatch", counters.sizeMismatch },
                                                  { "Date mismatch", counters.dateMismatch },
                                                  { "File content read failed", counters.readFailed },
                                                  { "Content mismatch", counters.contentMismatch },
                                                  { "Date set failed", counters.dateSetFailed },
                                                  { "Files listed twice with other contents", counters.listedTwice } };
    for (const auto& [label, value] : lines)
        if (value > 0)
            Kest::Logging::logMessage (product.nameForLog() + ": " + label + ": " + juce::String (value), Kest::LogLevel::error);

    return result;
}

namespace
{
/** True when a product other than `product` is downloading: it may list one of the product's
    files and be writing its temporary file. Call with the message thread held off. */
bool anotherProductDownloads (const ProductManager& manager, const product::Instance& product)
{
    for (const auto& [otherId, other] : manager.products)
        if (otherId != product.id && other.queueState == product::QueueState::Downloading)
            return true;
    return false;
}

/** Removes the temporary files that stopped downloads of the product's listed files left behind,
    outside `cleanedFolder` (the sample folder whose clean-up took them already, or none).
    A download streams only a file that is not in place into its temporary file, and puts it in
    place only whole, so a leftover lies beside a file that is still missing or wrong:
    `notInPlace` holds those files' indices, and the folders they lie in are read once each for
    what is there. An installer is fetched whatever its plug-in files are, into a folder that may
    hold much else: its temporary file is removed by name (`installers`). A scan of a product
    whose files are in place touches nothing more. Scans of the product never overlap its
    download's passes; while another product downloads, the files stay. */
void removeLeftoverTemporaryFiles (ProductManager& manager, const product::Instance& product,
                                   const std::vector<juce::String>& fullPaths, const std::vector<size_t>& notInPlace,
                                   const std::vector<size_t>& installers, const juce::String& cleanedFolder)
{
    std::vector<juce::String> temporaries;
    for (const auto index : notInPlace)
        if (const auto& full = fullPaths[index]; juce::File::isAbsolutePath (full) && folderKeyOf (full) != cleanedFolder)
            temporaries.push_back (ProductManager::DownloadJob::temporaryPathFor (full));
    if (temporaries.empty() && installers.empty())
        return;

    {
        const MessageThreadLock lock;
        if (! lock.lockWasGained() || anotherProductDownloads (manager, product))
            return;
    }

    auto stayed = ProductManager::DownloadJob::removeListedTemporaryFiles (temporaries);
    for (const auto index : installers)
        if (! ProductManager::DownloadJob::removeTemporaryFileOf (fullPaths[index]))
            stayed.add (ProductManager::DownloadJob::temporaryPathFor (fullPaths[index]));
    for (const auto& path : stayed)
        Kest::Logging::logMessage (product.nameForLog() + ": Could not delete " + path, Kest::LogLevel::warn);
}

/** Deletes the files directly inside the product's sample folder that its list does not name,
    and the temporary files that stopped downloads of the listed ones left there. Returns the
    folder when it was cleaned up so, otherwise nothing. */
juce::String cleanUpSampleFolder (ProductManager& manager, const product::Instance& product, const std::vector<juce::String>& fullPaths)
{
    // The sample folder: the folder of the first listed ".mvs" file.
    juce::String sampleFolderPath;
    for (size_t index = 0; index < product.files.size(); ++index)
    {
        if (hasEnding (product.files[index].path, ".mvs"))
        {
            sampleFolderPath = folderKeyOf (fullPaths[index]);
            break;
        }
    }
    if (sampleFolderPath.isEmpty())
        return {};

    const juce::File sampleFolder (sampleFolderPath);
    if (! sampleFolder.isDirectory())
        return {};

    // Only ever inside the family's library folder, and never the library folder itself.
    const auto libraryFolder = manager.getPathVariable (juce::String::fromUTF8 (product.family.c_str()));
    if (libraryFolder.isEmpty() || ! liesWithinFolder (sampleFolder, juce::File (libraryFolder)))
        return {};

    // A folder that another product also fills is shared: what looks stray may be that product's.
    // Each other list is held while it is read, so that a new one waits instead of freeing the
    // records under the loop; a list that is being replaced cannot be read: its folders count as
    // shared. The holds are keyed by this call alone, never by a job that may hold lists itself.
    // The other records are taken from the map with the message thread held off, as a catalogue
    // being loaded changes it, and only while the product is still one of the catalogue's: for a
    // record that has left it, the map no longer tells what is stray. Records stay where they are
    // while a job may use them, so the list can be walked after the lock is gone.
    std::vector<product::Instance*> others;
    bool downloadsElsewhere = false;
    {
        const MessageThreadLock lock;
        if (! lock.lockWasGained() || ! manager.hasProduct (product.id) || &manager.getProduct (product.id) != &product)
            return {};
        for (auto& [otherId, other] : manager.products)
            if (otherId != product.id)
                others.push_back (&other);
        downloadsElsewhere = anotherProductDownloads (manager, product);
    }

    const char holdKey = 0;
    const auto* holder = reinterpret_cast<const juce::ThreadPoolJob*> (&holdKey);
    ListedPathResolver resolve (manager);
    for (auto* record : others)
    {
        auto& other = *record;
        const auto hold = ProductManager::FileListHold::tryNow (manager, other, holder, [] { return true; });
        if (hold == nullptr)
            return {};
        for (const auto& file : other.files)
            if (folderKeyOf (resolve (file.path)) == sampleFolderPath)
                return {};
    }

    // The names of the listed files directly inside the folder (the resolved paths are in the
    // framework's normal form already), and of the temporary files a download of them streams
    // into: those are no strays. What a stopped download left goes without a word; while another
    // product downloads, it stays, as that download may be writing it.
    const auto prefix = sampleFolderPath + "/";
    const auto* prefixBytes = prefix.toRawUTF8();
    const auto prefixSize = std::strlen (prefixBytes);
    std::unordered_set<std::string> listedNames, temporaryNames;
    for (const auto& path : fullPaths)
    {
        // Compared as bytes: the paths are all in the framework's normal form.
        const auto* bytes = path.toRawUTF8();
        if (std::strncmp (bytes, prefixBytes, prefixSize) != 0 || std::strchr (bytes + prefixSize, '/') != nullptr)
            continue;
        const auto name = juce::String::fromUTF8 (bytes + prefixSize);
        listedNames.insert (name.toStdString());
        temporaryNames.insert (ProductManager::DownloadJob::temporaryNameFor (name).toStdString());
    }

    // The names as the folder holds them, byte for byte: one that is no valid text is a stray
    // file like any other, and is removed under its own name, never under an altered one.
    for (const auto& name : Kest::Platform::bytesOfFileNamesIn (sampleFolderPath))
    {
        if (listedNames.count (name) > 0)
            continue;

        // Joined by hand: the framework would read a name such as "~user" as a path of its own.
        const auto path = prefix.toStdString() + name;
        const auto shown = Kest::Platform::displayPath (path);

        if (temporaryNames.count (name) > 0)
        {
            if (! downloadsElsewhere && ::unlink (path.c_str()) != 0 && errno != ENOENT)
                Kest::Logging::logMessage (product.nameForLog() + ": Could not delete " + shown, Kest::LogLevel::warn);
            continue;
        }

        if (::unlink (path.c_str()) == 0)
            Kest::Logging::logMessage (product.nameForLog() + ": Deleted file not in the product's list: " + shown,
                                       Kest::LogLevel::info);
        else
            Kest::Logging::logMessage (product.nameForLog() + ": Could not delete file not in the product's list: " + shown,
                                       Kest::LogLevel::warn);
    }
    return sampleFolderPath;
}
} // namespace

void ProductManager::rememberWrongContent (product::Instance& product, int catalogue)
{
    if (catalogue == getCatalogueNumber())
        wrongContentMemory.remember (product);
}
