// A product's file-list document as the program takes it. The download job asks the target's own
// server (see FuzzServer.h) for the list, which answers with the input (the header lines before a
// blank line, if any, then the body); the job reads it, brings it into the record, caches it
// without its addresses and works on it (the files it names resolved, checked and asked for; the
// server has none of them). Then the same bytes as the cached copy: its currency check (its
// "last_modification", read by the streaming parser), and the cached list loaded into the record
// as the views load it.
#include "fuzz/FuzzManager.h"
#include "fuzz/FuzzServer.h"

#include "modules/core/Version.h"
#include "modules/platform/JsonDocument.h"
#include "products/Metadata.h"

namespace
{
constexpr int productId = 410001;
ProductManager* manager = nullptr;
product::Instance* record = nullptr;
Kest::Fuzz::ReplyServer* server = nullptr;
juce::File library;

bool idle()
{
    return manager->downloadPool.getNumJobs() == 0 && manager->taskPool.getNumJobs() == 0 && manager->getQueuePosition (productId) < 0;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    Kest::Fuzz::prepare();
    server = new Kest::Fuzz::ReplyServer();
    manager = &Kest::Fuzz::makeManager();
    // A file the server lacks is asked for again at once.
    manager->retryDelaysMs = { 0 };

    // The family's library, as after its first start.
    library = dataFolder.getChildFile ("morva-library");
    Kest::JsonFile familySettings (ProductManager::getFamilySettingsFile ("Morva"));
    familySettings.setString ("/library_folder", library.getFullPathName());
    familySettings.save();
    {
        const juce::ScopedWriteLock lock (manager->pathVariablesLock);
        manager->pathVariables["$morva$"] = library;
    }

    product::Instance r;
    r.id = productId;
    r.family = "Morva";
    r.category = "exp";
    r.name = "Morva";
    record = &manager->addProduct (r);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    library.deleteRecursively();
    library.createDirectory();
    record->installState = product::InstallState::NotInstalled;
    // Every input starts from a product without a list: one input's list (a huge size that the
    // free-space check refuses, say) must not decide what the next one reaches.
    record->files.clear();
    record->fileUrls.clear();
    record->totalLength = 0;
    manager->recountFiles (*record);

    const auto input = Kest::Fuzz::text (data, size);
    const auto reply = Kest::Fuzz::replyFromInput (input);
    const auto listTarget = "/products/urls/" + std::string (Kest::programVersion) + "/";
    server->answerWith ([reply, listTarget] (const std::string&, const std::string& target, const std::string&)
                        { return target.compare (0, listTarget.size(), listTarget) == 0 ? reply : Kest::Fuzz::makeReply (404, {}, {}); });
    manager->download (productId, false);
    while (! idle())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    server->answerWith ({});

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

    manager->loadCachedFileList (*record);
    ProductManagerTestAccess::runJobs (*manager, 5000);
    Kest::Fuzz::endRun();
    return 0;
}
