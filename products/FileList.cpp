// Product file lists: parsed on a pool thread, applied on the message thread, cached in the data
// folder as "cache/products/<id>.json".

#include "products/FileListHold.h"
#include "products/FileListValues.h"
#include "products/ListedPathResolver.h"

#include "modules/core/Globals.h"
#include "modules/core/Logging.h"
#include "modules/platform/AtomicFile.h"
#include "modules/platform/BoundedRead.h"
#include "modules/platform/JsonDocument.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace
{
using json = nlohmann::json;

/** Refused paths are logged one by one up to this many per list, then only counted. */
constexpr int maxRefusedPathsLogged = 10;

bool isDroppedName (const std::string& name)
{
    static const std::string extension = ".nksf";
    const auto hasExtension = name.size() >= extension.size()
                           && juce::String (name.substr (name.size() - extension.size())).equalsIgnoreCase (juce::String (extension));
    return hasExtension || name.find ("$nks_system$") != std::string::npos;
}

/** A whole number of bytes from a JSON number. False for anything else, a fraction too: no file
    holds half a byte, and a list that claims one was not written for this program. */
bool readSize (const json& value, juce::int64& size)
{
    if (value.is_number_unsigned())
    {
        const auto n = value.get<std::uint64_t>();
        if (n > (std::uint64_t) std::numeric_limits<juce::int64>::max())
            return false;
        size = (juce::int64) n;
        return true;
    }
    if (value.is_number_integer())
    {
        size = value.get<std::int64_t>();
        return size >= 0;
    }
    if (value.is_number_float())
    {
        const auto n = value.get<double>();
        if (! (n >= 0.0 && n < 9.2e18) || n != std::floor (n))
            return false;
        size = (juce::int64) n;
        return true;
    }
    return false;
}

bool readCrc (const json& value, std::uint32_t& crc)
{
    juce::int64 n = 0;
    if (! readSize (value, n) || n > (juce::int64) std::numeric_limits<std::uint32_t>::max())
        return false;
    crc = (std::uint32_t) n;
    return true;
}

/** A "urls" member name: an unsigned decimal number that fits 32 bits (leading zeros allowed). */
bool readCrcName (const std::string& name, std::uint32_t& crc)
{
    if (name.empty())
        return false;
    std::uint64_t n = 0;
    for (const char c : name)
    {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + (std::uint64_t) (c - '0');
        if (n > std::numeric_limits<std::uint32_t>::max())
            return false;
    }
    crc = (std::uint32_t) n;
    return true;
}

/** The name of a file object; null when the entry is no object or its "NAME" is missing or no text. */
const std::string* readName (const json& entry)
{
    if (! entry.is_object())
        return nullptr;
    const auto name = entry.find ("NAME");
    return name != entry.end() && name->is_string() ? &name->get_ref<const std::string&>() : nullptr;
}

/** The size and CRC of a file object; false when either is missing or holds no byte count or CRC. */
bool readSizeAndCrc (const json& entry, product::Filesystem::File& file)
{
    const auto size = entry.find ("SIZE");
    const auto crc = entry.find ("CRC32C");
    return size != entry.end() && crc != entry.end() && readSize (*size, file.size) && readCrc (*crc, file.crc);
}

/** A member of "urls": its name the CRC of a file, its value the file's address. */
bool readUrl (const std::string& name, const json& value, std::uint32_t& crc)
{
    return readCrcName (name, crc) && value.is_string();
}

juce::int64 readMtime (const json& object)
{
    const auto found = object.find ("MTIME");
    if (found == object.end() || ! found->is_string())
        return 0;
    return juce::Time::fromISO8601 (juce::String::fromUTF8 (found->get_ref<const std::string&>().c_str())).toMilliseconds();
}

/** How a product's list takes one entry of its "files". */
enum class Taken
{
    file,       // a file of the list
    leftOut,    // left out on purpose (isDroppedName)
    unreadable, // no object, no name that is text, or a size or CRC that cannot be read
    refused     // a name that the server-path rules refuse: it decides where a file is written
};

/** Takes one entry of "files" into `file`; `refusal` says why a refused name was refused. The
    application of a list and the download's test of a whole list take entries only here. */
Taken takeEntry (const json& entry, product::Filesystem::File& file, juce::String& refusal)
{
    const auto* name = readName (entry);
    if (name == nullptr)
        return Taken::unreadable;
    if (isDroppedName (*name))
        return Taken::leftOut;
    if (const auto form = ServerPath::parse (juce::String::fromUTF8 (name->data(), (int) name->size())); ! form.isValid())
    {
        refusal = form.error;
        return Taken::refused;
    }
    if (! readSizeAndCrc (entry, file))
        return Taken::unreadable;
    file.path = *name;
    file.mtime = readMtime (entry);
    return Taken::file;
}

/** A listed name for a log line or a message: made safe and quoted. */
juce::String quotedName (const std::string& name)
{
    return ServerPath::forLog (juce::String::fromUTF8 (name.data(), (int) name.size())).quoted();
}

/** An entry that a list could not take, described for the log: its name, or what it lacks. */
juce::String describeEntryNotTaken (const json& entry, Taken taken, const juce::String& refusal)
{
    const auto* name = readName (entry);
    if (name == nullptr)
        return "an entry without a name";
    return quotedName (*name) + " (" + (taken == Taken::refused ? refusal : juce::String ("values that cannot be read")) + ")";
}

const char* const unreadableListCause = "the server's file list could not be read";
const char* const noFilesCause = "the server's file list names no files";

} // namespace

juce::String unplaceableFileCause (const juce::String& listedPath, const juce::String& reason)
{
    return "the server's file list names a file that cannot be written: " + ServerPath::forLog (listedPath).quoted() + " ("
         + reason + ")";
}

juce::String missingAddressCause (const juce::String& listedPath)
{
    return "the server named no address for " + ServerPath::forLog (listedPath).quoted();
}

//==============================================================================
class ProductManager::UpdateFileListJob final : public juce::ThreadPoolJob
{
public:
    UpdateFileListJob (ProductManager& owner, product::Instance& record, juce::File cache)
        : juce::ThreadPoolJob ("UpdateFileListJob"), manager (owner), product (record), file (std::move (cache))
    {
    }

    JobStatus runJob() override
    {
        // A file that vanished or cannot be read gives an empty text, which changes nothing.
        manager.updateFileList (product, Kest::Platform::readBoundedFile (file, maxFileListCacheSize).text());
        return jobHasFinished;
    }

private:
    ProductManager& manager;
    product::Instance& product;
    juce::File file;
};

//==============================================================================
juce::File ProductManager::getFileListCacheFile (int id)
{
    return dataFolder.getChildFile ("cache/products/" + juce::String (id) + ".json");
}

bool ProductManager::writeFileListCache (int id, const juce::String& text, bool dropUrls)
{
    const auto file = getFileListCacheFile (id);

    if (! dropUrls)
    {
        const auto utf8 = text.toRawUTF8();
        return writeCacheFile (file, utf8, text.getNumBytesAsUTF8());
    }

    const auto document = Kest::Platform::parseJsonDocument (text.toRawUTF8(), text.getNumBytesAsUTF8());
    if (document.is_discarded())
        return false;
    return writeFileListCache (id, document);
}

bool ProductManager::writeFileListCache (int id, const nlohmann::json& document)
{
    // The members but "urls", written as the document's own serialisation writes them (in the
    // order it keeps them), without copying the rest of the document.
    std::string serialised;
    if (document.is_object())
    {
        serialised = "{";
        for (auto member = document.begin(); member != document.end(); ++member)
        {
            if (member.key() == "urls")
                continue;
            if (serialised.size() > 1)
                serialised += ',';
            serialised += json (member.key()).dump();
            serialised += ':';
            serialised += member.value().dump();
        }
        serialised += '}';
    }
    else
    {
        serialised = document.dump();
    }
    return writeCacheFile (getFileListCacheFile (id), serialised.data(), serialised.size());
}

bool ProductManager::writeCacheFile (const juce::File& file, const void* data, size_t size)
{
    if (file.isSymbolicLink())
        return false;
    const auto folder = file.getParentDirectory();
    return (folder.isDirectory() || folder.createDirectory())
        && Kest::Platform::writeFileAtomically (file, data, size, 0666, Kest::Platform::Durability::cache);
}

void ProductManager::loadCachedFileList (product::Instance& product)
{
    const auto file = getFileListCacheFile (product.id);
    if (file.existsAsFile())
        taskPool.addJob (new UpdateFileListJob (*this, product, file), true);
}

bool ProductManager::updateFileList (product::Instance& product, juce::String text)
{
    const auto document = parseFileList (text);
    if (document == nullptr)
        return false;
    postFileList (product, document);
    return true;
}

std::shared_ptr<const nlohmann::json> ProductManager::parseFileList (const juce::String& text)
{
    if (text.isEmpty())
        return {};

    auto document = std::make_shared<json> (Kest::Platform::parseJsonDocument (text.toRawUTF8(), text.getNumBytesAsUTF8()));
    if (document->is_discarded() || ! document->is_object())
        return {};
    return document;
}

juce::String clashingEntryCause (const juce::String& listedPath)
{
    return "the server's file list names one file twice with different contents: " + ServerPath::forLog (listedPath).quoted();
}

juce::String temporaryFileEntryCause (const juce::String& listedPath)
{
    return "the server's file list names the temporary file of another of its files: " + ServerPath::forLog (listedPath).quoted();
}

juce::String whyFileListIsNotWhole (const nlohmann::json& document,
                                    const std::function<juce::File (const juce::String& variable)>& folderOf,
                                    const std::function<bool (const product::Filesystem::File&, const juce::String&)>& inPlace)
{
    // Every value that applyFileList reads: what it would skip as unreadable makes the whole
    // list unreadable here. Any other fault is told once the whole list proved readable.
    juce::String fault;
    const auto noteFault = [&fault] (const juce::String& cause)
    {
        if (fault.isEmpty())
            fault = cause;
    };

    std::unordered_set<std::uint32_t> addressed;
    if (const auto urls = document.find ("urls"); urls != document.end())
    {
        if (! urls->is_object())
            return unreadableListCause;
        for (const auto& [name, value] : urls->items())
        {
            std::uint32_t crc = 0;
            if (! readUrl (name, value, crc))
                return unreadableListCause;
            addressed.insert (crc);
        }
    }

    // A list without a file to take (none at all, or only entries left out on purpose) would
    // install nothing, and a product installed from it would be installed with none of its files.
    bool namesAFile = false;
    if (const auto files = document.find ("files"); files != document.end())
    {
        if (! files->is_array())
            return unreadableListCause;

        ListedPathResolver placeOf (folderOf);
        ListedFileClashes clashes (true, files->size());
        for (const auto& entry : *files)
        {
            product::Filesystem::File file;
            juce::String refusal;
            const auto taken = takeEntry (entry, file, refusal);
            namesAFile = namesAFile || taken == Taken::file;
            switch (taken)
            {
                case Taken::leftOut:
                    continue;
                case Taken::unreadable:
                    if (const auto* name = readName (entry))
                        return juce::String (unreadableListCause) + " at " + quotedName (*name);
                    return unreadableListCause;
                case Taken::refused:
                {
                    const auto* name = readName (entry);
                    noteFault (unplaceableFileCause (juce::String::fromUTF8 (name->data(), (int) name->size()), refusal));
                    continue;
                }
                case Taken::file:
                    break;
            }
            if (! fault.isEmpty())
                continue;

            const auto full = placeOf (file.path);
            const auto listed = [&file] { return juce::String::fromUTF8 (file.path.data(), (int) file.path.size()); };
            if (full.isEmpty())
            {
                // Refused for the variable or the folder it lies in, or a name no file can have.
                const auto whole = ServerPath::resolve (listed(), folderOf);
                noteFault (unplaceableFileCause (listed(), ! whole.isValid() ? whole.error
                                                         : whole.isFolder ? juce::String ("names a folder")
                                                                          : juce::String ("control character")));
            }
            else if (const auto clash = clashes.add (full, file.size, file.crc, file.mtime); clash != ListedFileClashes::Clash::none)
            {
                // No file can be in place for both entries, nor be fetched for both.
                noteFault (clash == ListedFileClashes::Clash::otherContents ? clashingEntryCause (listed())
                                                                            : temporaryFileEntryCause (listed()));
            }
            else if (addressed.count (file.crc) == 0 && ! (inPlace && inPlace (file, full)))
            {
                // Only a file that must be fetched needs an address.
                noteFault (missingAddressCause (listed()));
            }
        }
    }
    if (! namesAFile)
        noteFault (noFilesCause);

    if (const auto total = document.find ("total_length"); total != document.end())
        if (juce::int64 length = 0; ! readSize (*total, length))
            return unreadableListCause;
    return fault;
}

void ProductManager::postFileList (product::Instance& product, std::shared_ptr<const nlohmann::json> document,
                                   const juce::ThreadPoolJob* handOverTo)
{
    if (handOverTo != nullptr)
    {
        const juce::ScopedLock lock (queueLock);
        fileListHandOvers[&product] = { handOverTo, nullptr, false, false };
    }
    product.fileListBusy.exchange (true);

    juce::MessageManager::callAsync (
        [manager = this, weakManager = selfReference, document, record = &product, id = product.id, handOverTo]
        {
            if (weakManager.get() == nullptr)
                return;
            // The catalogue may have been replaced since the list was posted: only a record that
            // is still in the map is touched.
            if (! manager->hasProduct (id) || &manager->getProduct (id) != record)
                return;
            manager->offerFileList (*record, document, handOverTo);
        });
}

void ProductManager::offerFileList (product::Instance& product, std::shared_ptr<const nlohmann::json> document,
                                    const juce::ThreadPoolJob* handOverTo)
{
    bool handedOver = false;
    {
        const juce::ScopedLock lock (queueLock);
        // A job's own list goes to it only while it still waits for it.
        const auto handOver = fileListHandOvers.find (&product);
        const bool forItsJob = handOverTo != nullptr && handOver != fileListHandOvers.end()
                            && handOver->second.job == handOverTo && ! handOver->second.granted;

        // A list that waits was offered before the job's own, which replaces it.
        if (forItsJob)
            waitingFileLists.erase (&product);

        // A job walks the product's files: the list waits for it (and new jobs wait for the list).
        if (fileListHolders.count (&product) > 0)
        {
            if (forItsJob)
                handOver->second.waiting = std::move (document);
            else
                waitingFileLists[&product] = std::move (document);
            product.fileListBusy.exchange (true);
            return;
        }

        if (forItsJob)
        {
            // The job holds the list from now on: a list offered after this one waits for its end.
            handOver->second.waiting = nullptr;
            handOver->second.granted = true;
            fileListHolders[&product].push_back (handOverTo);
            handedOver = true;
        }
        else
        {
            waitingFileLists.erase (&product);
        }
    }
    applyFileList (product, *document);

    if (handedOver)
    {
        {
            const juce::ScopedLock lock (queueLock);
            if (const auto handOver = fileListHandOvers.find (&product);
                handOver != fileListHandOvers.end() && handOver->second.job == handOverTo)
                handOver->second.applied = true;
        }
        fileListsChanged();
    }
}

void ProductManager::cancelFileListHandOver (product::Instance& product, const juce::ThreadPoolJob* job)
{
    bool granted = false;
    {
        const juce::ScopedLock lock (queueLock);
        const auto handOver = fileListHandOvers.find (&product);
        if (handOver == fileListHandOvers.end() || handOver->second.job != job)
            return;
        granted = handOver->second.granted;
        // The job's list is the newest only while no other waits behind it.
        if (handOver->second.waiting != nullptr && waitingFileLists.count (&product) == 0)
            waitingFileLists[&product] = std::move (handOver->second.waiting);
        fileListHandOvers.erase (handOver);
    }
    if (granted)
        releaseFileList (product, job);
}

bool ProductManager::holdsFileList (const product::Instance& product, const juce::ThreadPoolJob* job) const
{
    const juce::ScopedLock lock (queueLock);
    const auto found = fileListHolders.find (&product);
    return found != fileListHolders.end() && std::find (found->second.begin(), found->second.end(), job) != found->second.end();
}

bool ProductManager::isBusyWithFiles (const product::Instance& product) const
{
    const juce::ScopedLock lock (queueLock);
    if (product.queueState == product::QueueState::Deleting)
        return true;
    for (const auto& entry : queue)
        if (entry.product == &product && ! entry.verify)
            return true;
    return false;
}

bool ProductManager::tryHoldFileList (product::Instance& product, const juce::ThreadPoolJob* job, bool exclusive)
{
    const juce::ScopedLock lock (queueLock);
    auto& holders = fileListHolders[&product];
    const bool nested = std::find (holders.begin(), holders.end(), job) != holders.end();
    const bool othersHold = std::any_of (holders.begin(), holders.end(), [job] (auto* other) { return other != job; });

    if (! nested && (product.fileListBusy.load() || (exclusive && othersHold)))
    {
        if (holders.empty())
            fileListHolders.erase (&product);
        return false;
    }
    holders.push_back (job);
    return true;
}

void ProductManager::releaseFileList (product::Instance& product, const juce::ThreadPoolJob* job)
{
    {
        const juce::ScopedLock lock (queueLock);
        const auto found = fileListHolders.find (&product);
        if (found == fileListHolders.end())
            return;
        auto& holders = found->second;
        if (const auto at = std::find (holders.begin(), holders.end(), job); at != holders.end())
            holders.erase (at);
        if (! holders.empty())
            return;
        fileListHolders.erase (found);
    }

    // A job that waits to hold the list alone may go on now.
    fileListsChanged();

    {
        const juce::ScopedLock lock (queueLock);
        const auto handOver = fileListHandOvers.find (&product);
        if (waitingFileLists.count (&product) == 0 && (handOver == fileListHandOvers.end() || handOver->second.waiting == nullptr))
            return;
    }

    // The list that waited is applied on the message thread, unless a job holds the list again
    // by then (it then waits for that one). A job's own list goes first, to its job.
    juce::MessageManager::callAsync ([manager = this, weakManager = selfReference, record = &product, id = product.id]
    {
        if (weakManager.get() == nullptr || ! manager->hasProduct (id) || &manager->getProduct (id) != record)
            return;

        std::shared_ptr<const nlohmann::json> document;
        const juce::ThreadPoolJob* handOverTo = nullptr;
        {
            const juce::ScopedLock lock (manager->queueLock);
            if (const auto handOver = manager->fileListHandOvers.find (record);
                handOver != manager->fileListHandOvers.end() && handOver->second.waiting != nullptr)
            {
                document = handOver->second.waiting;
                handOverTo = handOver->second.job;
            }
            else
            {
                const auto waiting = manager->waitingFileLists.find (record);
                if (waiting == manager->waitingFileLists.end())
                    return;
                document = waiting->second;
            }
        }
        manager->offerFileList (*record, std::move (document), handOverTo);
    });
}

//==============================================================================
ProductManager::FileListHold::FileListHold (ProductManager& owner, product::Instance& record, const juce::ThreadPoolJob* holder)
    : manager (owner), product (record), job (holder), held (true)
{
}

ProductManager::FileListHold::FileListHold (ProductManager& owner, product::Instance& record, const juce::ThreadPoolJob* holder,
                                            bool exclusive, const std::function<bool()>& shouldStop)
    : manager (owner), product (record), job (holder)
{
    held = manager.waitForFileLists ([this, exclusive] { return manager.tryHoldFileList (product, job, exclusive); }, shouldStop);
}

ProductManager::FileListHold::FileListHold (ProductManager& owner, product::Instance& record, const juce::ThreadPoolJob* holder,
                                            HandOver, const std::function<bool()>& shouldStop)
    : manager (owner), product (record), job (holder)
{
    held = manager.waitForFileLists ([this]
    {
        const juce::ScopedLock lock (manager.queueLock);
        const auto handOver = manager.fileListHandOvers.find (&product);
        if (handOver == manager.fileListHandOvers.end() || handOver->second.job != job || ! handOver->second.applied)
            return false;
        manager.fileListHandOvers.erase (handOver);
        return true;
    }, shouldStop);

    if (! held)
        manager.cancelFileListHandOver (product, job);
}

ProductManager::FileListHold::~FileListHold()
{
    if (held)
        manager.releaseFileList (product, job);
}

std::unique_ptr<ProductManager::FileListHold> ProductManager::FileListHold::tryNow (ProductManager& manager, product::Instance& product,
                                                                                   const juce::ThreadPoolJob* job,
                                                                                   const std::function<bool()>& mayHold)
{
    const juce::ScopedLock lock (manager.queueLock);
    if (! mayHold() || ! manager.tryHoldFileList (product, job, false))
        return nullptr;
    return std::unique_ptr<FileListHold> (new FileListHold (manager, product, job));
}

void ProductManager::applyFileList (product::Instance& product, const nlohmann::json& document)
{
    int unusable = 0;
    int refused = 0;

    // A file of a download batch stays in it with what it received when its entry comes again
    // unchanged (the views load a product's cached list again when it comes into view): the
    // batch's figures count every product of the batch, the finished ones too.
    std::vector<product::Filesystem::File> previous;
    previous.swap (product.files);
    std::unordered_map<std::string, const product::Filesystem::File*> previousInBatch;
    for (const auto& file : previous)
        if (file.batch != 0)
            previousInBatch.emplace (file.path, &file);

    product.fileUrls.clear();

    if (const auto urls = document.find ("urls"); urls != document.end())
    {
        if (urls->is_object())
        {
            for (const auto& [name, value] : urls->items())
            {
                std::uint32_t crc = 0;
                if (! readUrl (name, value, crc))
                {
                    ++unusable;
                    continue;
                }
                product.fileUrls[crc] = value.get<std::string>();
            }
        }
        else
        {
            ++unusable;
        }
    }

    // An entry the list names but cannot take has no file on disk that could stand for it: the
    // list is not taken whole, and the product is never judged installed by it.
    product.entriesNotTaken = 0;
    product.firstEntryNotTaken.clear();
    const auto notTaken = [&product] (const juce::String& description)
    {
        if (product.entriesNotTaken++ == 0)
            product.firstEntryNotTaken = description;
    };

    if (const auto files = document.find ("files"); files != document.end())
    {
        if (files->is_array())
        {
            product.files.reserve (files->size());

            for (const auto& entry : *files)
            {
                product::Filesystem::File file;
                juce::String refusal;
                const auto taken = takeEntry (entry, file, refusal);
                if (taken == Taken::leftOut)
                    continue;

                if (taken != Taken::file)
                {
                    // Names decide where files are written: only the server-path form gets in.
                    if (taken == Taken::unreadable)
                        ++unusable;
                    else if (++refused <= maxRefusedPathsLogged)
                        Kest::Logging::logMessage ("Refused path in the file list of " + juce::String (product.id) + ": "
                                                       + quotedName (*readName (entry)) + " (" + refusal + ")",
                                                   Kest::LogLevel::error);
                    notTaken (describeEntryNotTaken (entry, taken, refusal));
                    continue;
                }

                if (const auto before = previousInBatch.find (file.path); before != previousInBatch.end()
                    && before->second->size == file.size && before->second->crc == file.crc)
                {
                    file.batch = before->second->batch;
                    file.bytesDone = before->second->bytesDone;
                }
                product.files.push_back (std::move (file));
            }
        }
        else
        {
            ++unusable;
            notTaken ("the list of files, which is no list");
        }
    }

    if (const auto total = document.find ("total_length"); total != document.end())
    {
        juce::int64 length = 0;
        if (readSize (*total, length))
            product.totalLength = length;
        else
            ++unusable;
    }

    recountFiles (product);

    if (refused > maxRefusedPathsLogged)
        Kest::Logging::logMessage (juce::String (refused) + " paths refused in the file list of " + juce::String (product.id),
                                   Kest::LogLevel::error);
    if (unusable > 0)
        Kest::Logging::logMessage ("File list of " + juce::String (product.id) + ": " + juce::String (unusable)
                                       + " values of the wrong type skipped",
                                   Kest::LogLevel::warn);

    listeners.call ([id = product.id] (Listener& l) { l.fileListUpdated (id); });
    product.fileListBusy.exchange (false);
    fileListsChanged();
}

bool ProductManager::waitForFileLists (const std::function<bool()>& attempt, const std::function<bool()>& shouldStop)
{
    // A stop request to the job on this thread wakes the wait like a change of the lists.
    struct StopRequest final : juce::Thread::Listener
    {
        explicit StopRequest (ProductManager& m) : manager (m) {}
        void exitSignalSent() override { manager.fileListsChanged(); }
        ProductManager& manager;
    } stopRequest (*this);

    auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
    if (job != nullptr)
        job->addListener (&stopRequest);
    const juce::ScopeGuard stopListening { [job, &stopRequest]
    {
        if (job != nullptr)
            job->removeListener (&stopRequest);
    } };

    for (;;)
    {
        // The count is read before the try: a change that comes after it wakes the wait below.
        juce::uint64 seen = 0;
        {
            const std::lock_guard<std::mutex> lock (fileListWaitLock);
            seen = fileListChanges;
        }
        if (attempt())
            return true;
        if (shouldStop && shouldStop())
            return false;

        std::unique_lock<std::mutex> lock (fileListWaitLock);
        fileListChange.wait (lock, [this, seen] { return fileListChanges != seen; });
    }
}

void ProductManager::fileListsChanged()
{
    {
        const std::lock_guard<std::mutex> lock (fileListWaitLock);
        ++fileListChanges;
    }
    fileListChange.notify_all();
}
