// A product's file-list document, as the download job takes the server's reply and the cache
// job the cached copy: the cached copy's currency check (its "last_modification", read by the
// streaming parser), then parsed, posted to the message thread and brought into the record, then
// written to the cache without its addresses.
#include "fuzz/FuzzManager.h"

#include "modules/platform/JsonDocument.h"
#include "products/Metadata.h"

namespace
{
ProductManager* manager = nullptr;
product::Instance* record = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    Kest::Fuzz::prepare();
    manager = &Kest::Fuzz::makeManager();

    product::Instance r;
    r.id = 410001;
    r.family = "Morva";
    r.name = "Morva";
    record = &manager->addProduct (r);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The cached copy is current exactly when the document's own top-level "last_modification"
    // is the catalogue's.
    const std::string stamp = "2024-01-02T18:23:30Z";
    const auto cache = ProductManager::getFileListCacheFile (record->id);
    cache.getParentDirectory().createDirectory();
    cache.replaceWithData (data, size);
    const auto document = Kest::Platform::parseJsonDocument (reinterpret_cast<const char*> (data), size);
    const bool stampMatches = document.is_object() && document.contains ("last_modification")
                              && document["last_modification"].is_string() && document["last_modification"].get<std::string>() == stamp;
    if (Metadata::isProductDataCurrent (cache, stamp) != stampMatches)
        __builtin_trap();

    const auto text = Kest::Fuzz::juceText (data, size);
    if (ProductManagerTestAccess::updateFileList (*manager, *record, text))
    {
        Kest::Fuzz::dispatchPosted();
        if (const auto document = ProductManagerTestAccess::parseFileList (text))
            ProductManager::writeFileListCache (record->id, *document);
    }
    ProductManager::writeFileListCache (record->id, text, true);
    Kest::Fuzz::endRun();
    return 0;
}
