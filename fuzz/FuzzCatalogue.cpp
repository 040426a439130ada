// The catalogue reply ("/products/owned/") as the catalogue request's completion reads it: families,
// records, auto-downloads, the delete and rename lists, and the jobs they set going, which run to
// their end before the next input.
#include "fuzz/FuzzManager.h"

namespace
{
ProductManager* manager = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    Kest::Fuzz::prepare();
    manager = &Kest::Fuzz::makeManager();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    ProductManagerTestAccess::readCatalogue (*manager, Kest::Fuzz::text (data, size));
    ProductManagerTestAccess::runJobs (*manager, 5000);

    // As after a sign-in: the catalogue goes, and so does every job it set going.
    manager->reset();
    Kest::Fuzz::endRun();
    return 0;
}
