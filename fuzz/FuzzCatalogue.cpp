// The catalogue reply ("/products/owned/") as the catalogue request's completion reads it: families,
// records, auto-downloads, the delete and rename lists, and the jobs they set going, which run to
// their end before the next input; then the views' filters over the records (the release date
// among them) and the records' picture addresses as the picture requests read them. Transfers
// the input starts go nowhere (see Kest::Fuzz::prepare).
#include "fuzz/FuzzManager.h"

#include "products/Metadata.h"

namespace
{
ProductManager* manager = nullptr;
Metadata* metadata = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    Kest::Fuzz::prepare();
    manager = &Kest::Fuzz::makeManager();
    static Kest::ServerLogin login (dataFolder.getChildFile ("login"), "zubit", serverBase);
    metadata = new Metadata (*manager, login);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    ProductManagerTestAccess::readCatalogue (*manager, Kest::Fuzz::text (data, size));
    ProductManagerTestAccess::runJobs (*manager, 5000);

    for (int filter = 0; filter <= 6; ++filter)
        manager->applyFilter (filter == 0 ? "mo" : "", filter);

    // The picture requests are only gathered, never fetched.
    {
        Metadata::Batch batch;
        const Metadata::ScopedCollect collect (*metadata, batch);
        for (const auto id : manager->getProductIds())
        {
            const auto& record = manager->getProduct (id);
            for (const auto* url : { &record.logoUrl, &record.headerLogoUrl, &record.screenshotUrl })
                metadata->requestIcon (*url, {});
        }
    }

    // As after a sign-in: the catalogue goes, and so does every job it set going.
    manager->reset();
    Kest::Fuzz::endRun();
    return 0;
}
