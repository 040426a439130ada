// A product's file-list document, as the download job takes the server's reply and the cache
// job the cached copy: parsed, posted to the message thread and brought into the record, then
// written to the cache without its addresses.
#include "fuzz/FuzzManager.h"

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
