// A product's file-list document (the product data the server sends and the cached copy on disk),
// parsed and brought into a record as the download job and the cache do it.
#include "fuzz/FuzzManager.h"

#include <nlohmann/json.hpp>

struct ProductManagerTestAccess
{
    static void applyFileList (ProductManager& manager, product::Instance& record, const nlohmann::json& document)
    {
        manager.applyFileList (record, document);
    }
};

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
    const auto text = Kest::Fuzz::text (data, size);
    const auto document = nlohmann::json::parse (text, nullptr, false);
    if (! document.is_discarded() && document.is_object())
        ProductManagerTestAccess::applyFileList (*manager, *record, document);

    // The cache keeps the document without its addresses.
    ProductManager::writeFileListCache (record->id, Kest::Fuzz::juceText (data, size), true);
    return 0;
}
