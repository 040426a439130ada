// The catalogue reply ("/products/owned/") as the catalogue request's completion reads it: families,
// records, auto-downloads, the delete and rename lists, and what they set going.
#include "fuzz/FuzzManager.h"

struct ProductManagerTestAccess
{
    static void readCatalogue (ProductManager& manager, const std::string& text) { manager.readCatalogue (text); }
};

namespace
{
ProductManager* manager = nullptr;
int runs = 0;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    Kest::Fuzz::prepare();
    manager = &Kest::Fuzz::makeManager();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // As after a sign-in: the old catalogue goes, and so does every job it set going.
    manager->reset();
    manager->stopAll();
    ProductManagerTestAccess::readCatalogue (*manager, Kest::Fuzz::text (data, size));
    if (++runs % 64 == 0)
        Kest::Fuzz::dispatchPosted();
    return 0;
}
