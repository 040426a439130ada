// The account's catalogue: the reply of "/products/owned/" turned into families and records.

#include "products/ProductManager.h"

#include "modules/Network/ServerLogin.h"
#include "modules/core/Globals.h"
#include "modules/core/Logging.h"

#include "modules/platform/JsonDocument.h"
#include "modules/platform/QuitSignals.h"
#include "modules/platform/System.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <memory>
#include <unordered_set>
#include <utility>
#include <stdexcept>

namespace
{
using json = nlohmann::json;

/** A value of the wrong type or a missing required member; handled like the library's errors. */
struct CatalogueFormatError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

/** A read given up because the program is asked to end. */
struct ReadingStopped
{
};

/** Leaves the read when the system has asked the program to end: thousands of families would
    otherwise keep the message thread, and the request behind it, for many seconds. */
void stopWhenTheProgramEnds()
{
    if (Kest::Platform::QuitSignals::wasDemanded())
        throw ReadingStopped {};
}

/** The member of an object, or null when it is absent; anything but an object is a fault. */
const json* member (const json& object, const char* key)
{
    if (! object.is_object())
        throw CatalogueFormatError ("not an object");
    const auto found = object.find (key);
    return found != object.end() ? &*found : nullptr;
}

const json& required (const json& object, const char* key)
{
    if (const auto* value = member (object, key))
        return *value;
    throw CatalogueFormatError ("missing member");
}

const std::string& asString (const json& value)
{
    if (! value.is_string())
        throw CatalogueFormatError ("not a string");
    return value.get_ref<const std::string&>();
}

const json::array_t& asArray (const json& value)
{
    if (! value.is_array())
        throw CatalogueFormatError ("not an array");
    return value.get_ref<const json::array_t&>();
}

/** A member that stands for a list: absent is empty, present must be an array. */
const json::array_t& listMember (const json* value)
{
    static const json::array_t none;
    return value != nullptr ? asArray (*value) : none;
}

std::string optionalString (const json& object, const char* key, const char* defaultValue)
{
    const auto* value = member (object, key);
    return value != nullptr ? asString (*value) : std::string (defaultValue);
}

std::vector<int> optionalIds (const json& object, const char* key)
{
    std::vector<int> ids;
    if (const auto* value = member (object, key))
    {
        const auto& elements = asArray (*value);
        ids.reserve (elements.size());
        for (const auto& element : elements)
        {
            if (! element.is_number())
                throw CatalogueFormatError ("not a number");
            const auto number = element.get<double>();
            ids.push_back (number >= (double) INT_MAX ? INT_MAX : number <= (double) INT_MIN ? INT_MIN : (int) number);
        }
    }
    return ids;
}

/** Decimal text as the server writes ids: leading blanks and a sign allowed, reading stops at the
    first non-digit, 0 when no digit comes. */
int parseProductId (const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'
                               || text[i] == '\f' || text[i] == '\v'))
        ++i;

    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';

    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min<long long> (value * 10 + (text[i] - '0'), (long long) INT_MAX + 1);

    value = negative ? -value : std::min<long long> (value, INT_MAX);
    return (int) std::max<long long> (value, INT_MIN);
}

/** Fills a fresh record from one product object, key by key. */
void readProduct (const json& object, product::Instance& record)
{
    record.id = parseProductId (asString (required (object, "PRODUCT_ID")));
    record.family = asString (required (object, "FAMILY"));
    record.category = asString (required (object, "CATEGORY"));

    const auto* status = member (object, "STATUS");
    record.inDevelopment = status != nullptr && status->is_string() && status->get_ref<const std::string&>() == "IN DEVELOPMENT";

    record.name = juce::String::fromUTF8 (asString (required (object, "DISPLAY_NAME")).c_str())
                      .replaceCharacter ('_', (juce::juce_wchar) 0x00a0);
    record.version = optionalString (object, "VERSION", "0.0.0");

    if (const auto* free = member (object, "FREE"))
    {
        if (! free->is_boolean())
            throw CatalogueFormatError ("not a boolean");
        record.isFree = free->get<bool>();
    }

    record.logoUrl = optionalString (object, "LOGO", "");
    record.minWin = optionalString (object, "MIN_WIN", "");
    record.requirements = optionalIds (object, "ZUBIT_REQUIREMENTS");
    record.parents = optionalIds (object, "ZUBIT_PARENTS");
    record.headerLogoUrl = optionalString (object, "ZUBIT_LOGO", "");
    record.screenshotUrl = optionalString (object, "ZUBIT_SCREENSHOT", "");
    record.description = optionalString (object, "ZUBIT_DESCRIPTION", "");
    record.lastModification = asString (required (object, "LAST_MODIFICATION"));
    record.releaseDate = optionalString (object, "RELEASEDATE", "");
    record.purchaseDate = optionalString (object, "PAYMENT_DATE", "");

    // A purchase date of zeros stands for none.
    if (record.purchaseDate.empty() || record.purchaseDate.rfind ("0000-", 0) == 0)
        record.purchaseDate = record.releaseDate;
}

juce::String fromUtf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}
} // namespace

//==============================================================================
void ProductManager::refreshProducts()
{
    requestCatalogue (false);
}

void ProductManager::reloadProducts()
{
    requestCatalogue (true);
}

void ProductManager::requestCatalogue (bool replacesLoaded)
{
    juce::WeakReference<ProductManager> weakManager (this);

    // The flag lives as long as the completion: a cancelled request (stopAll) takes it along.
    const auto running = std::make_shared<bool> (true);
    catalogueRequests.erase (std::remove_if (catalogueRequests.begin(), catalogueRequests.end(),
                                             [] (const auto& flag) { return flag.expired(); }),
                             catalogueRequests.end());
    catalogueRequests.push_back (running);

    serverLogin.serverGet (serverBase + "/products/owned/",
                           [manager = this, weakManager, replacesLoaded, running] (Kest::DownloadManager::DownloadResult result)
                           {
                               *running = false;
                               if (weakManager.get() != nullptr)
                                   manager->receiveCatalogue (result, replacesLoaded);
                           });
}

bool ProductManager::isCatalogueRequestRunning() const
{
    return std::any_of (catalogueRequests.begin(), catalogueRequests.end(), [] (const auto& flag)
    {
        const auto running = flag.lock();
        return running != nullptr && *running;
    });
}

bool ProductManager::refuseWorkWhileCatalogueLoads()
{
    if (! isCatalogueRequestRunning())
        return false;

    Kest::Logging::logMessage ("Work refused while the product catalog loads", Kest::LogLevel::warn);
    if (! std::exchange (workRefusalPosted, true))
    {
        juce::MessageManager::callAsync ([weakManager = selfReference]
        {
            if (auto* manager = weakManager.get())
            {
                manager->workRefusalPosted = false;
                manager->sendError (workRefusedWhileLoadingReason);
            }
        });
    }
    return true;
}

juce::String ProductManager::catalogueFailureReason (const Kest::DownloadManager::DownloadResult& result)
{
    if (result.ok)
        return {};
    // Reached, but it sent nothing, or stopped sending, for the whole stall time-out.
    if (result.curlCode == CURLE_OPERATION_TIMEDOUT)
        return "The connection to the server timed out.";
    if (result.httpCode == 0)
        return "The server could not be reached.";
    if (result.httpCode == 200)
        return "The server's reply was cut off.";
    return "The server answered with error " + juce::String (result.httpCode) + ".";
}

void ProductManager::catalogueFailedWith (const juce::String& reason)
{
    Kest::Logging::logMessage ("Product catalog request failed: " + reason, Kest::LogLevel::error);
    listeners.call ([&reason] (Listener& l) { l.catalogueFailed (reason); });
}

void ProductManager::parseCatalogue (const Kest::DownloadManager::DownloadResult& result)
{
    receiveCatalogue (result, false);
}

void ProductManager::receiveCatalogue (const Kest::DownloadManager::DownloadResult& result, bool replacesLoaded)
{
    // The reply is parsed once: the same document decides whether a loaded catalogue goes and
    // then becomes the records.
    const auto root = result.ok ? parseCatalogueText (static_cast<const char*> (result.data.getData()), result.data.getSize())
                                : json (json::value_t::discarded);

    if (replacesLoaded && result.ok)
    {
        // The loaded catalogue goes only for one that can be read; after a failure it stays as
        // it was.
        if (root.is_discarded())
        {
            sendActionMessage ("data_loaded");
            catalogueFailedWith (unreadableCatalogueReason);
            return;
        }
        reset();
    }

    sendActionMessage ("data_loaded");

    if (const auto reason = catalogueFailureReason (result); reason.isNotEmpty())
    {
        catalogueFailedWith (reason);
        return;
    }

    if (! readCatalogue (root))
        catalogueFailedWith (unreadableCatalogueReason);
}

nlohmann::json ProductManager::parseCatalogueText (const char* text, size_t size)
{
    ++catalogueParses;
    return Kest::Platform::parseJsonDocument (text, size);
}

bool ProductManager::readCatalogue (const std::string& text)
{
    return readCatalogue (parseCatalogueText (text.data(), text.size()));
}

bool ProductManager::readCatalogue (const nlohmann::json& root)
{
    // Every family's folders are checked against the volumes: the mount table is read once.
    const Kest::Platform::VolumeSnapshot volumes;

    // First runs asked for while the catalogue is read start once it is read, whether it was read
    // whole or up to a fault.
    readingCatalogue = true;
    catalogueCutShort = false;
    // A new family's folder goes beside that of a family known already, also one known before
    // this read; each is looked at once.
    siblingsToLookAt = families;
    siblingLibraries.clear();
    const juce::ScopeGuard startFirstRuns { [this]
    {
        readingCatalogue = false;
        siblingsToLookAt.clear();
        siblingLibraries.clear();
        keptDuringRead.reset();
        const auto families = std::exchange (firstRunsAfterCatalogue, {});
        for (const auto& family : families)
            queueFirstRun (family);
    } };

    try
    {
        if (! root.is_object()) // also a text that was no JSON
            throw CatalogueFormatError ("not an object");

        // A reply read over a loaded catalogue replaces its records: the work on them stops
        // first, as a sign-in's reset stops it, so that no job walks a record while it is
        // replaced and nothing a job reports later lands in the new one.
        const bool readOver = ! products.empty();
        if (readOver)
        {
            const bool queueHadEntries = stopWorkOnRecords();
            // The id list becomes the new catalogue's, whether the records stayed in place (each
            // replaced by its new one) or moved aside for a job that is still stopping.
            productIds.clear();
            if (queueHadEntries)
                sendQueueSizeChange (0);
        }

        const auto* familyNames = member (root, "familyNames");
        const auto* categories = member (root, "categories");
        const auto* data = member (root, "data");

        // Each family's library is checked against every folder the program keeps, those of the
        // families listed after it too: the folders are gathered once for the whole read, each
        // settings file read once, not once for every family added before.
        {
            juce::StringArray listed;
            if (familyNames != nullptr && familyNames->is_object())
                for (const auto& codeValue : listMember (member (root, "families")))
                    if (codeValue.is_string())
                        if (const auto found = familyNames->find (codeValue.get_ref<const std::string&>());
                            found != familyNames->end() && found->is_string())
                            if (const auto name = fromUtf8 (found->get_ref<const std::string&>()); ServerPath::isUsableFamilyName (name))
                                listed.add (name);
            keptDuringRead = gatherKeptFolders (keptState ({}, listed));
        }

        for (const auto& codeValue : listMember (member (root, "families")))
        {
            stopWhenTheProgramEnds();
            const auto& code = asString (codeValue);

            const json* nameValue = nullptr;
            if (familyNames != nullptr && familyNames->is_object())
                if (const auto found = familyNames->find (code); found != familyNames->end() && found->is_string())
                    nameValue = &*found;

            if (nameValue == nullptr)
            {
                Kest::Logging::logMessage (ServerPath::forLog (fromUtf8 (code)) + " is missing a family name", Kest::LogLevel::error);
                continue;
            }

            // The name becomes folder, file, variable and event names: nothing else gets through.
            const auto name = fromUtf8 (nameValue->get_ref<const std::string&>());
            if (! ServerPath::isUsableFamilyName (name))
            {
                Kest::Logging::logMessage (ServerPath::forLog (fromUtf8 (code)) + " has an unusable family name", Kest::LogLevel::error);
                continue;
            }

            addFamily (name);

            const auto* familyCategories = categories != nullptr ? member (*categories, code.c_str()) : nullptr;
            const auto* familyData = data != nullptr ? member (*data, code.c_str()) : nullptr;

            for (const auto& categoryValue : listMember (familyCategories))
            {
                const auto& category = asString (categoryValue);
                const auto* productsValue = familyData != nullptr ? member (*familyData, category.c_str()) : nullptr;

                for (const auto& object : listMember (productsValue))
                {
                    stopWhenTheProgramEnds();
                    product::Instance record;
                    readProduct (object, record);

                    if (! ServerPath::isUsableFamilyName (fromUtf8 (record.family)))
                    {
                        Kest::Logging::logMessage ("Product " + juce::String (record.id) + " has an unusable family name",
                                                   Kest::LogLevel::error);
                        continue;
                    }

                    addProduct (record);
                }
            }
        }

        // Records that stayed in place but are not in the new catalogue go with the old one.
        if (readOver)
        {
            const std::unordered_set<int> listed (productIds.begin(), productIds.end());
            for (auto it = products.begin(); it != products.end();)
                it = listed.count (it->first) > 0 ? std::next (it) : products.erase (it);
        }

        if (const auto* autoDownloadList = member (root, "auto-downloads"))
        {
            for (const auto& entry : asArray (*autoDownloadList))
            {
                const auto& name = asString (required (entry, "NAME"));
                const auto& url = asString (required (entry, "URL"));
                addAutoDownload (fromUtf8 (name), fromUtf8 (url));
            }
        }

        createLibraryFolders();

        if (const auto* deleteList = member (root, "delete-list"))
        {
            juce::StringArray paths;
            for (const auto& entry : asArray (*deleteList))
                paths.add (fromUtf8 (asString (entry)));
            // One deletion job for the whole list; every path goes through resolveServerPath there.
            if (! paths.isEmpty())
                deleteFiles (paths);
        }

        moveMorvaUserContent (230447);
        mergeContent (230447);
        mergeContent (227757);
        renameFxPresets (251439);
        renameTrancegatePresets (251439);

        // The product list is complete: the first runs asked for while it grew can start.
        readingCatalogue = false;
        for (const auto& family : std::exchange (firstRunsAfterCatalogue, {}))
            queueFirstRun (family);

        scheduleFirstRun();

        noFamilies = families.empty();
        // An account that owns nothing any more still has a catalogue: its old states go at exit.
        catalogueLoaded = true;

        if (const auto* renameList = member (root, "rename-list"))
        {
            for (const auto& entry : asArray (*renameList))
            {
                const auto rename = fromUtf8 (asString (entry));
                const auto separator = rename.indexOf (" > ");
                if (separator < 0)
                    continue;
                const auto oldName = rename.substring (0, separator);
                const auto newName = rename.substring (separator + 3);
                applyRename (oldName, newName);
            }
        }

        listeners.call ([] (Listener& l) { l.productsChanged(); });
        return true;
    }
    catch (const json::exception&)
    {
        Kest::Logging::logMessage ("Error parsing product data", Kest::LogLevel::error);
    }
    catch (const CatalogueFormatError&)
    {
        Kest::Logging::logMessage ("Error parsing product data", Kest::LogLevel::error);
    }
    catch (const ReadingStopped&)
    {
        // Nothing of it counts as a catalogue: the states saved at the end stay those of the
        // last whole one (the records read so far are not saved over them), and no view is
        // built for a program that is ending.
        catalogueCutShort = true;
        Kest::Logging::logMessage ("Catalogue reading stopped: the program is ending", Kest::LogLevel::info);
        firstRunsAfterCatalogue.clear();
        return true;
    }
    return false;
}
