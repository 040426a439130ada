#include "products/Metadata.h"

#include "modules/Network/CurlSupport.h"
#include "modules/Network/MultiplexedCurl.h"
#include "modules/Network/ServerLogin.h"
#include "modules/core/Globals.h"
#include "modules/core/Logging.h"
#include "modules/platform/BoundedRead.h"
#include "modules/platform/FileTree.h"
#include "modules/platform/JsonDocument.h"
#include "products/ProductManager.h"
#include "products/ServerPath.h"

#include "modules/core/Version.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <limits>
#include <optional>
#include <string_view>


namespace
{
constexpr int maxStreamsPerBatch = 30;

const char* const imageUserAgent = "zubit/" KEST_APP_VERSION;

/** Reads a decimal number as the C library would: leading blanks and a sign allowed, reading
    stops at the first character that is not a digit, 0 when there is no digit. Saturates
    instead of overflowing. */
juce::int64 readDecimal (const juce::String& text)
{
    auto p = text.getCharPointer();
    while (juce::CharacterFunctions::isWhitespace (*p))
        ++p;

    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = (p.getAndAdvance() == '-');

    constexpr auto limit = std::numeric_limits<juce::int64>::max();
    juce::int64 value = 0;
    for (; juce::CharacterFunctions::isDigit (*p); ++p)
    {
        const auto digit = (juce::int64) (*p - '0');
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
    return negative ? -value : value;
}

/** What became of a reply that was to go into the cache. */
enum class Stored
{
    nothing, // the transfer failed, or its reply is not kept
    written,
    failed   // the write failed; logged with the message thread held
};

//==============================================================================
/** What both request threads share: one batch of transfers that a stop request can interrupt at
    once. Every thread object stops its thread in its own destructor, before its members go. */
class BatchThread : public juce::Thread
{
public:
    BatchThread (const juce::String& name, const juce::Array<Metadata::Request>& requestsToFetch)
        : juce::Thread (name), requests (requestsToFetch)
    {
    }

    /** Makes a batch that waits for data look at once whether it is to stop. Any thread. */
    void wakeBatch()
    {
        const juce::ScopedLock lock (batchLock);
        if (batch != nullptr)
            batch->wakeUp();
    }

protected:
    /** Asks the thread to exit, wakes a batch that waits for data, and waits however long the
        thread takes to end. */
    void stopAndWait()
    {
        signalThreadShouldExit();
        wakeBatch();
        waitForThreadToExit (-1);
    }

    /** True once the batch is to end without the thread being asked to exit. */
    virtual bool batchStopped() const { return false; }

    /** Where a request's reply goes as it arrives: a file beside its target. */
    virtual std::shared_ptr<Kest::MultiplexedCurl::Sink> sinkFor (const Metadata::Request&) = 0;

    /** Fetches the whole batch as one set of multiplexed transfers, until every transfer has
        ended or the thread is asked to exit. An empty user agent keeps the transfer layer's own;
        `headerText`, when set, gives each request's header lines, read on this thread. */
    void fetchAll (const juce::String& userAgent, const std::function<juce::String()>& headerText)
    {
        Kest::MultiplexedCurl curl (maxStreamsPerBatch);
        if (userAgent.isNotEmpty())
            curl.userAgent = userAgent;
        curl.shouldCancel = [this] { return threadShouldExit() || batchStopped(); };

        for (const auto& request : requests)
        {
            curl.addTransfer (
                request.url,
                [this, request] (Kest::MultiplexedCurl::Transfer& t)
                {
                    // The transfer layer calls for every piece of data and every failed attempt;
                    // only the last call counts. A thread being stopped writes nothing and cannot
                    // gain the lock.
                    if (! t.finished || threadShouldExit())
                        return;
                    // The reply goes into the cache here, before the message thread is held off:
                    // the window never waits for the disk.
                    const auto stored = store (request, t);
                    const juce::MessageManagerLock lock (this);
                    if (lock.lockWasGained())
                        completed (request, t, stored);
                },
                headerText ? headerText() : juce::String(),
                sinkFor (request));
        }

        {
            const juce::ScopedLock lock (batchLock);
            batch = &curl;
        }
        curl.run();
        {
            const juce::ScopedLock lock (batchLock);
            batch = nullptr;
        }
    }

    /** A transfer has ended: writes what is kept of its reply into the request's target. Called
        on this thread, without the message thread held off. */
    virtual Stored store (const Metadata::Request& request, const Kest::MultiplexedCurl::Transfer& t) = 0;

    /** Then, on this thread with the message thread locked, what follows. */
    virtual void completed (const Metadata::Request& request, Kest::MultiplexedCurl::Transfer& t, Stored stored) = 0;

    static void logFailedWrite (const Metadata::Request& request)
    {
        Kest::Logging::logMessage ("Write failed: " + request.target.getFullPathName(), Kest::LogLevel::error);
    }

    const juce::Array<Metadata::Request> requests;

private:
    juce::CriticalSection batchLock;
    Kest::MultiplexedCurl* batch = nullptr;
};

//==============================================================================
/** A reply for the cache, streamed into a file of its own beside the target as it arrives: no
    reply is held in memory, however long it is and however many arrive at once. The file is
    removed with the sink unless it has taken the target's place. A reply longer than `maxBytes`
    ends the transfer at once. */
class ReplyFileSink final : public Kest::MultiplexedCurl::FileSink
{
public:
    // A cache: a reply lost with the system is fetched again, so nothing waits for the disk.
    ReplyFileSink (const juce::File& target, juce::int64 maxBytesToTake)
        : FileSink (partFileFor (target)), maxBytes (maxBytesToTake)
    {
        flushedToDisk = false;
    }
    ~ReplyFileSink() override { getFile().deleteFile(); }

    bool restart() override
    {
        tooLarge = false;
        // Made here when missing, the folders above it too: the fetchers of pictures and of
        // product data may make them at the same moment, which one making them all takes in.
        writeFailed = ! (Kest::Platform::createFolders (getFile().getParentDirectory().getFullPathName().toStdString())
                         && FileSink::restart());
        return ! writeFailed;
    }

    bool write (const void* data, size_t size) override
    {
        if (getBytesWritten() + (juce::int64) size > maxBytes)
        {
            tooLarge = true;
            return false;
        }
        writeFailed = writeFailed || ! FileSink::write (data, size);
        return ! writeFailed;
    }

    bool finish() override
    {
        writeFailed = writeFailed || ! FileSink::finish();
        return ! writeFailed;
    }

    // Another attempt writes no better: the reply is too long, or the file cannot be written.
    bool failedForGood() const override { return tooLarge || writeFailed; }

    /** Puts the whole reply in the target's place, in one step: a reader finds the old copy or
        the new one. A target that is a link is left alone. */
    bool replace (const juce::File& target) const
    {
        return ! target.isSymbolicLink()
            && std::rename (getFile().getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
    }

    const juce::int64 maxBytes;
    bool tooLarge = false;    // the last attempt's reply outgrew maxBytes
    bool writeFailed = false; // the last attempt's file could not be made or written

private:
    /** A hidden name of its own in the target's folder, whatever the target is called. */
    static juce::File partFileFor (const juce::File& target)
    {
        static std::atomic<juce::uint32> count { 0 };
        return target.getParentDirectory().getChildFile (".incoming-" + juce::String (juce::Time::currentTimeMillis()) + "-"
                                                         + juce::String (++count));
    }
};
} // namespace

//==============================================================================
class Metadata::IconRequestThread final : public BatchThread
{
public:
    IconRequestThread (const juce::Array<Request>& batch, std::shared_ptr<std::atomic<bool>> stopFlag)
        : BatchThread ("IconRequestThread", batch), stop (std::move (stopFlag))
    {
        startThread (juce::Thread::Priority::low);
    }

    ~IconRequestThread() override { stopAndWait(); }

    void run() override { fetchAll (imageUserAgent, {}); }

    /** The flag its requests were made with (null for none). */
    const std::shared_ptr<std::atomic<bool>> stop;

private:
    bool batchStopped() const override { return stop != nullptr && stop->load(); }

    std::shared_ptr<Kest::MultiplexedCurl::Sink> sinkFor (const Request& request) override
    {
        return std::make_shared<ReplyFileSink> (request.target, maxImageReplyBytes);
    }

    Stored store (const Request& request, const Kest::MultiplexedCurl::Transfer& t) override
    {
        const auto* sink = dynamic_cast<const ReplyFileSink*> (t.sink.get());
        if (! t.ok || sink == nullptr)
            return Stored::nothing;
        return sink->replace (request.target) ? Stored::written : Stored::failed;
    }

    void completed (const Request& request, Kest::MultiplexedCurl::Transfer& t, Stored stored) override
    {
        if (! t.ok)
        {
            const auto* sink = dynamic_cast<const ReplyFileSink*> (t.sink.get());
            const auto why = sink != nullptr && sink->tooLarge ? "Reply larger than " + juce::String (maxImageReplyBytes) + " bytes" : t.errorText;
            Kest::Logging::logMessage ("Failed to download: " + why + " " + ServerPath::forLog (Kest::CurlSupport::urlForLog (request.url)),
                                       Kest::LogLevel::error);
            if (request.failed)
                request.failed();
            return;
        }

        if (stored == Stored::failed)
            logFailedWrite (request);

        if (request.callback)
            request.callback();
    }
};

//==============================================================================
class Metadata::JsonRequestThread final : public BatchThread
{
public:
    JsonRequestThread (ProductManager& manager, Kest::ServerLogin& login, const juce::Array<Request>& batch)
        : BatchThread ("JsonRequestThread", batch), productManager (manager), serverLogin (login)
    {
        startThread (juce::Thread::Priority::low);
    }

    ~JsonRequestThread() override { stopAndWait(); }

    void run() override
    {
        fetchAll ({}, [this] { return serverLogin.getCookieHeader(); });
        giveBackUnansweredTasks();
    }

private:
    /** Every request counted a pending task of the manager. One whose completion never ran (the
        batch was stopped, or the transfer layer dropped it) gives it back here, or the first run
        and the automatic updates would wait for it for the rest of the session. */
    void giveBackUnansweredTasks()
    {
        const auto unanswered = requests.size() - answered;
        if (unanswered <= 0)
            return;

        // While the fetcher goes (the application quits) nothing new is scheduled.
        if (! threadShouldExit())
        {
            const juce::MessageManagerLock lock (this);
            if (lock.lockWasGained())
            {
                for (int i = 0; i < unanswered; ++i)
                    productManager.pendingTaskDone();
                return;
            }
        }
        productManager.pendingTasks -= unanswered;
    }

    std::shared_ptr<Kest::MultiplexedCurl::Sink> sinkFor (const Request& request) override
    {
        return std::make_shared<ReplyFileSink> (request.target, maxDataReplyBytes);
    }

    Stored store (const Request& request, const Kest::MultiplexedCurl::Transfer& t) override
    {
        // Written whether or not the product is still in the catalogue, which only the message
        // thread may look at: a copy of a product that left is current data for its id all the same.
        const auto* sink = dynamic_cast<const ReplyFileSink*> (t.sink.get());
        if (sink != nullptr && sink->writeFailed)
            return Stored::failed; // the reply came, the disk did not take it
        if (! t.ok || sink == nullptr || sink->getBytesWritten() == 0)
            return Stored::nothing;
        return sink->replace (request.target) ? Stored::written : Stored::failed;
    }

    void completed (const Request& request, Kest::MultiplexedCurl::Transfer&, Stored stored) override
    {
        ++answered;

        if (productManager.hasProduct (request.productId))
        {
            auto& product = productManager.getProduct (request.productId);

            if (stored == Stored::nothing)
            {
                Kest::Logging::logMessage ("Failed to download json for: " + product.nameForLog(), Kest::LogLevel::error);
            }
            else
            {
                if (stored == Stored::failed)
                    logFailedWrite (request);
                productManager.loadCachedFileList (product);
                productManager.verifyProduct (product.id, false, false);
            }
        }

        productManager.pendingTaskDone();
    }

    ProductManager& productManager;
    Kest::ServerLogin& serverLogin;
    int answered = 0; // completions run so far; only this thread counts them
};

//==============================================================================
Metadata::Metadata (ProductManager& manager, Kest::ServerLogin& login)
    : productManager (manager), serverLogin (login)
{
    // A reply's part file goes when its transfer ends; one a crash or a kill left behind is
    // only found here. Nothing but the part files' own names goes, and only plain files.
    for (const auto& folder : { getImageCacheFolder(), ProductManager::getFileListCacheFile (0).getParentDirectory() })
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, ".incoming-*"))
            if (! file.isSymbolicLink() && file.existsAsFile())
                file.deleteFile();
}

Metadata::~Metadata()
{
    while (! requestThreads.isEmpty())
        requestThreads.removeLast();

    cancelPendingUpdate();
    iconRequests.clear();

    // Product-data requests that never went out give their pending tasks back.
    productManager.pendingTasks -= jsonRequests.size();
    jsonRequests.clear();
}

//==============================================================================
Metadata::IconCacheName Metadata::getIconCacheName (const juce::String& url)
{
    const auto afterLast = [] (const juce::String& text, juce::juce_wchar c)
    {
        const auto i = text.lastIndexOfChar (c);
        return i < 0 ? text : text.substring (i + 1);
    };
    const auto fromLast = [] (const juce::String& text, juce::juce_wchar c)
    {
        const auto i = text.lastIndexOfChar (c);
        return i < 0 ? text : text.substring (i);
    };
    const auto beforeLast = [] (const juce::String& text, juce::juce_wchar c)
    {
        const auto i = text.lastIndexOfChar (c);
        return i < 0 ? text : text.substring (0, i);
    };

    auto name = afterLast (url, '/');

    if (! name.endsWithIgnoreCase (".svg"))
    {
        const auto firstUnderscore = name.indexOfChar ('_');
        name = firstUnderscore < 0 ? juce::String() : name.substring (firstUnderscore + 1);
    }

    const auto extension = fromLast (name, '.');
    const auto base = beforeLast (name, '_');
    const auto stampText = beforeLast (afterLast (name, '_'), '.');

    return { base + extension, readDecimal (stampText) };
}

bool Metadata::isSafeCacheFileName (const juce::String& name)
{
    // A leading "~" is a home folder to the framework ("~x.png" is the working folder's file
    // or, when x is a user's name, a file of that user's home).
    if (name.isEmpty() || name == "." || name == ".." || name.startsWithChar ('~'))
        return false;

    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        const bool control = c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0);
        if (control || c == '/' || c == '\\' || c == ':')
            return false;
    }
    return true;
}

bool Metadata::isProductDataCurrent (const juce::File& file, const std::string& lastModification)
{
    // Reads the whole document without building it: only the top level's "last_modification"
    // is kept. A copy cut short (a crash or a full disk while it was written) does not parse.
    struct LastModification final : public nlohmann::json_sax<nlohmann::json>
    {
        bool null() override { return value(); }
        bool boolean (bool) override { return value(); }
        bool number_integer (number_integer_t) override { return value(); }
        bool number_unsigned (number_unsigned_t) override { return value(); }
        bool number_float (number_float_t, const string_t&) override { return value(); }
        bool string (string_t& text) override
        {
            if (depth == 1 && atKey)
                found = text;
            return value();
        }
        bool binary (binary_t&) override { return value(); }
        bool start_object (std::size_t) override { return open(); }
        bool end_object() override { return close(); }
        bool start_array (std::size_t) override { return open(); }
        bool end_array() override { return close(); }
        bool key (string_t& name) override
        {
            atKey = depth == 1 && name == "last_modification";
            return true;
        }
        bool parse_error (std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

        bool value()
        {
            atKey = false;
            return true;
        }
        bool open()
        {
            ++depth;
            return value();
        }
        bool close()
        {
            --depth;
            return value();
        }

        int depth = 0;
        bool atKey = false;
        std::optional<std::string> found;
    };

    const auto read = Kest::Platform::readBoundedFile (file, ProductManager::maxFileListCacheSize);
    if (! read.wasRead() || read.bytes.isEmpty())
        return false;

    const auto* begin = static_cast<const char*> (read.bytes.getData());
    LastModification reader;
    if (! Kest::Platform::parseJsonEvents (begin, read.bytes.getSize(), reader))
        return false;
    return reader.found.has_value() && ! reader.found->empty() && *reader.found == lastModification;
}

juce::File Metadata::getImageCacheFolder()
{
    return dataFolder.getChildFile ("cache/images");
}

juce::File Metadata::getImageCacheFile (const juce::String& fileName)
{
    if (! isSafeCacheFileName (fileName))
        return {};
    const auto folder = getImageCacheFolder();
    const auto file = folder.getChildFile (fileName);
    // Whatever the framework makes of a name, only a child of the folder itself is used.
    return file.getParentDirectory() == folder && file.getFileName() == fileName ? file : juce::File();
}

//==============================================================================
bool Metadata::requestIcon (const std::string& url, std::function<void()> callback, std::shared_ptr<std::atomic<bool>> stop,
                            std::function<void()> failed)
{
    if (url.empty())
        return false;

    const auto address = juce::String::fromUTF8 (url.data(), (int) url.size());
    const auto name = getIconCacheName (address);

    const auto target = getImageCacheFile (name.fileName);
    if (target == juce::File())
    {
        Kest::Logging::logMessage ("Image name refused: \"" + ServerPath::forLog (name.fileName) + "\" from "
                                       + ServerPath::forLog (Kest::CurlSupport::urlForLog (juce::URL::createWithoutParsing (address))),
                                   Kest::LogLevel::error);
        return false;
    }

    const auto cached = target.exists() ? target.getLastModificationTime().toMilliseconds() / 1000 : 0;
    if (cached >= name.stamp)
        return false;

    const auto fullAddress = address.startsWith ("/") ? serverBase + address : address;
    if (! fullAddress.startsWithIgnoreCase ("https://"))
    {
        Kest::Logging::logMessage ("Image address refused, not HTTPS: "
                                       + ServerPath::forLog (Kest::CurlSupport::urlForLog (juce::URL::createWithoutParsing (fullAddress))),
                                   Kest::LogLevel::error);
        return false;
    }

    Request request { 0, juce::URL::createWithoutParsing (fullAddress), target, std::move (callback), std::move (stop), std::move (failed) };
    if (collecting != nullptr)
    {
        collecting->icons.add (std::move (request));
        return true;
    }

    iconRequests.add (std::move (request));
    triggerAsyncUpdate();
    return true;
}

bool Metadata::requestProductJson (product::Instance& product, std::function<void()> callback)
{
    const auto file = ProductManager::getFileListCacheFile (product.id);
    if (isProductDataCurrent (file, product.lastModification))
        return true;

    productManager.addPendingTask();

    const auto address = serverBase + "/products/list/" + platformName + "/" + juce::String (product.id) + ".json";
    Request request { product.id, juce::URL::createWithoutParsing (address), file, std::move (callback) };
    if (collecting != nullptr)
    {
        collecting->json.add (std::move (request));
        return false;
    }

    jsonRequests.add (std::move (request));
    triggerAsyncUpdate();
    return false;
}

void Metadata::submit (Batch& batch)
{
    if (batch.icons.isEmpty() && batch.json.isEmpty())
        return;

    iconRequests.addArray (batch.icons);
    jsonRequests.addArray (batch.json);
    batch.icons.clear();
    batch.json.clear();
    triggerAsyncUpdate();
}

void Metadata::stopIconFetches (const std::shared_ptr<std::atomic<bool>>& stop)
{
    if (stop == nullptr)
        return;
    stop->store (true);
    iconRequests.removeIf ([&stop] (const Request& r) { return r.stop == stop; });
    for (auto* thread : requestThreads)
        if (auto* icons = dynamic_cast<IconRequestThread*> (thread); icons != nullptr && icons->stop == stop)
            icons->wakeBatch();
}

void Metadata::handleAsyncUpdate()
{
    // One batch per requester, so that each one's batch can be stopped alone; a request whose
    // requester stopped it meanwhile is dropped.
    while (! iconRequests.isEmpty())
    {
        const auto stop = iconRequests.getFirst().stop;
        juce::Array<Request> batch;
        for (const auto& request : iconRequests)
            if (request.stop == stop)
                batch.add (request);
        iconRequests.removeIf ([&stop] (const Request& r) { return r.stop == stop; });
        if (stop == nullptr || ! stop->load())
            requestThreads.add (new IconRequestThread (batch, stop));
    }

    if (! jsonRequests.isEmpty())
    {
        requestThreads.add (new JsonRequestThread (productManager, serverLogin, jsonRequests));
        jsonRequests.clear();
    }
}
