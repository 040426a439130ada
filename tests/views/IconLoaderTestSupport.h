#pragma once

// A product manager signed in to the stand-in server with the demo catalogue loaded, a metadata
// fetcher and a clean image cache, for the icon loader's tests.

#include "modules/Network/ServerLogin.h"
#include "modules/core/Globals.h"
#include "products/Metadata.h"
#include "tests/products/CatalogueTestSupport.h"
#include "tests/support/StandinServer.h"
#include "views/IconLoader.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace Kest::Test
{
inline bool pumpUntil (const std::function<bool()>& done)
{
    // A safety net against a reply that never arrives, not a speed check.
    for (int i = 0; i < 3000 && ! done(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return done();
}

inline void pumpFor (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** Counts what an icon loader tells its listeners. */
struct IconRecorder : GUI_IconLoader::Listener
{
    explicit IconRecorder (GUI_IconLoader& l) : loader (l) { loader.listeners.add (this); }
    ~IconRecorder() override { loader.listeners.remove (this); }

    void iconLoaded (int productId) override { ++calls[productId]; }

    int count (int productId) const
    {
        const auto found = calls.find (productId);
        return found == calls.end() ? 0 : found->second;
    }

    int total() const
    {
        int sum = 0;
        for (const auto& [id, n] : calls)
            sum += n;
        return sum;
    }

    GUI_IconLoader& loader;
    std::map<int, int> calls;
};

class DemoCatalogueFixture : public FamilyFixture
{
protected:
    static void SetUpTestSuite()
    {
        StandinOptions options;
        options.fixturesDir = StandinServer::demoFixtures();
        server = new StandinServer (options);
    }

    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        server->reset();
        Kest::setTrustedCaFile (juce::File (server->caFile()));
        savedBase = serverBase;
        serverBase = juce::String (server->baseUrl());
        Metadata::getImageCacheFolder().getParentDirectory().deleteRecursively();

        signedIn = std::make_unique<Kest::ServerLogin> (scratch / "signed-in", "zubit", serverBase);
        manager->removeActionListener (&recorder);
        manager->removeListener (&recorder);
        manager = std::make_unique<ProductManager> (*signedIn, settings);
        manager->addListener (&recorder);
        manager->addActionListener (&recorder);
        manager->setUserFolder (scratch / "user", false);
        metadata = std::make_unique<Metadata> (*manager, *signedIn);

        bool done = false, ok = false;
        signedIn->loginWithCredentials ("demo@example.com", "demo", {}, [&] (Kest::DownloadManager::DownloadResult r)
                                        {
                                            ok = r.ok;
                                            done = true;
                                        });
        ASSERT_TRUE (pumpUntil ([&] { return done; }));
        ASSERT_TRUE (ok);
        loadCatalogue();
    }

    void TearDown() override
    {
        loaders.clear();
        metadata.reset();
        manager->removeActionListener (&recorder);
        manager->removeListener (&recorder);
        manager.reset();
        signedIn.reset();
        makeManager();
        manager->addListener (&recorder);
        manager->addActionListener (&recorder);
        serverBase = savedBase;
        Kest::setTrustedCaFile ({});
        Metadata::getImageCacheFolder().getParentDirectory().deleteRecursively();
    }

    /** Fetches the demo catalogue and waits for its records. */
    void loadCatalogue()
    {
        const auto before = recorder.count ("productsChanged");
        manager->refreshProducts();
        ASSERT_TRUE (pumpUntil ([&] { return recorder.count ("productsChanged") == before + 1; }));
        ASSERT_FALSE (manager->getProductIds().empty());
    }

    /** A loader of its own, as each content area has; destroyed before the fetcher. */
    GUI_IconLoader& makeLoader()
    {
        loaders.push_back (std::make_unique<GUI_IconLoader> (*manager, *metadata));
        return *loaders.back();
    }

    /** The first product of the catalogue whose logo URL ends with the extension. */
    int productWithIcon (const std::string& extension) const
    {
        for (const int id : manager->getProductIds())
        {
            const auto& url = manager->getProduct (id).logoUrl;
            if (url.size() > extension.size() && url.compare (url.size() - extension.size(), extension.size(), extension) == 0)
                return id;
        }
        ADD_FAILURE() << "no product with a " << extension << " icon";
        return 0;
    }

    /** The demo's picture of the product, as the stand-in serves it. */
    juce::File servedIcon (int id) const
    {
        const auto url = juce::String (manager->getProduct (id).logoUrl);
        return juce::File (server->fixturesDir().string()).getChildFile ("images").getChildFile (url.fromLastOccurrenceOf ("/", false, false));
    }

    /** Puts the product's served picture into the image cache, current, as a fetch would. */
    void cacheIcon (int id) const
    {
        const auto target = GUI_IconLoader::getCacheFile (manager->getProduct (id).logoUrl);
        target.getParentDirectory().createDirectory();
        ASSERT_TRUE (servedIcon (id).copyFileTo (target)) << target.getFullPathName();
        ASSERT_TRUE (target.setLastModificationTime (juce::Time::getCurrentTime()));
    }

    void cacheEveryIcon() const
    {
        for (const int id : manager->getProductIds())
            cacheIcon (id);
    }

    /** How often the stand-in was asked for the path. */
    int requestsFor (const std::string& path) const
    {
        const auto counters = server->counters();
        const auto& requests = counters["requests"];
        return requests.contains (path) ? requests[path].get<int>() : 0;
    }

    static StandinServer* server;
    juce::String savedBase;
    std::unique_ptr<Kest::ServerLogin> signedIn;
    std::unique_ptr<Metadata> metadata;
    std::vector<std::unique_ptr<GUI_IconLoader>> loaders;
};

inline StandinServer* DemoCatalogueFixture::server = nullptr;
} // namespace Kest::Test
