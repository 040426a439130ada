// The catalogue reply ("/products/owned/") as the program takes it: the catalogue request goes
// to the target's own server (see FuzzServer.h), which answers with the input (the header lines
// before a blank line, if any, then the body); the sign-in state's completion stores the reply's
// cookies and the catalogue's completion reads the reply: families, records, auto-downloads, the
// delete and rename lists, and the jobs they set going, which run to their end before the next
// input. Then the views' filters over the records (the release date among them) and the records'
// picture addresses as the picture requests read them.
#include "fuzz/FuzzManager.h"
#include "fuzz/FuzzServer.h"

#include "products/Metadata.h"

namespace
{
ProductManager* manager = nullptr;
Metadata* metadata = nullptr;
Kest::Fuzz::ReplyServer* server = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    Kest::Fuzz::prepare();
    server = new Kest::Fuzz::ReplyServer();
    manager = &Kest::Fuzz::makeManager();
    static Kest::ServerLogin login (dataFolder.getChildFile ("login"), "zubit", serverBase);
    metadata = new Metadata (*manager, login);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto reply = Kest::Fuzz::replyFromInput (Kest::Fuzz::text (data, size));
    server->answerWith ([reply] (const std::string&, const std::string& target, const std::string&)
                        { return target == "/products/owned/" ? reply : Kest::Fuzz::makeReply (404, {}, {}); });

    // A refresh adds to what is loaded, a reload replaces it: the input's length picks one.
    if (size % 2 == 0)
        manager->refreshProducts();
    else
        manager->reloadProducts();
    while (manager->isCatalogueRequestRunning())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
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
    server->answerWith ({});
    Kest::Fuzz::endRun();
    return 0;
}
