// The demo account's catalogue and a product's file list, fetched from the stand-in server.
#include "tests/products/CatalogueTestSupport.h"
#include "tests/support/StandinServer.h"

#include <fstream>

namespace
{
using json = nlohmann::json;

bool pumpUntil (const std::function<bool()>& done)
{
    // A safety net against a reply that never arrives, not a speed check.
    for (int i = 0; i < 3000 && ! done(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return done();
}

class CatalogueFromServer : public Kest::Test::FamilyFixture
{
protected:
    static void SetUpTestSuite()
    {
        Kest::Test::StandinOptions options;
        options.fixturesDir = Kest::Test::StandinServer::demoFixtures();
        server = new Kest::Test::StandinServer (options);
    }

    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        Kest::setTrustedCaFile (juce::File (server->caFile()));
        savedBase = serverBase;
        serverBase = juce::String (server->baseUrl());
        // The sign-in state of the fixture was made with the old base: one of our own.
        signedIn = std::make_unique<Kest::ServerLogin> (scratch / "signed-in", "zubit", serverBase);
        manager->removeActionListener (&recorder);
        manager->removeListener (&recorder);
        manager = std::make_unique<ProductManager> (*signedIn, settings);
        manager->addListener (&recorder);
        manager->addActionListener (&recorder);
        manager->setUserFolder (scratch / "user", false);

        bool done = false, ok = false;
        signedIn->loginWithCredentials ("demo@example.com", "demo", {}, [&] (Kest::DownloadManager::DownloadResult r)
                                        {
                                            ok = r.ok;
                                            done = true;
                                        });
        ASSERT_TRUE (pumpUntil ([&] { return done; }));
        ASSERT_TRUE (ok);
    }

    void TearDown() override
    {
        // The manager of this test goes before its sign-in state; the fixture gets one back.
        manager->removeActionListener (&recorder);
        manager->removeListener (&recorder);
        manager.reset();
        signedIn.reset();
        makeManager();
        manager->addListener (&recorder);
        manager->addActionListener (&recorder);
        serverBase = savedBase;
        Kest::setTrustedCaFile ({});
    }

    static json demoCatalogue()
    {
        std::ifstream in (Kest::Test::StandinServer::demoFixtures() / "catalogue.json");
        return json::parse (in);
    }

    static Kest::Test::StandinServer* server;
    juce::String savedBase;
    std::unique_ptr<Kest::ServerLogin> signedIn;
};

Kest::Test::StandinServer* CatalogueFromServer::server = nullptr;

TEST_F (CatalogueFromServer, TheDemoCatalogueBecomesFamiliesAndRecords)
{
    const auto expected = demoCatalogue();
    size_t productCount = 0;
    for (const auto& [code, categories] : expected["data"].items())
        for (const auto& [category, list] : categories.items())
            productCount += list.size();

    manager->refreshProducts();
    ASSERT_TRUE (pumpUntil ([this] { return recorder.count ("productsChanged") == 1; }));

    EXPECT_EQ (manager->getProductIds().size(), productCount);
    EXPECT_EQ (manager->getFamilies().size(), expected["families"].size());
    EXPECT_FALSE (manager->noFamilies);
    ASSERT_TRUE (pumpUntil ([this] { return ! recorder.actions.empty(); }));
    EXPECT_EQ (recorder.actions.front(), "data_loaded");

    for (const auto& family : manager->getFamilies())
        EXPECT_NE (manager->getPathVariable (family), "") << family;

    // Every product of the reply is there with its family and dates.
    for (const auto& [code, categories] : expected["data"].items())
        for (const auto& [category, list] : categories.items())
            for (const auto& object : list)
            {
                const int id = std::stoi (object["PRODUCT_ID"].get<std::string>());
                ASSERT_TRUE (manager->hasProduct (id)) << id;
                const auto& record = manager->getProduct (id);
                EXPECT_EQ (record.family, object["FAMILY"].get<std::string>());
                EXPECT_EQ (record.category, category);
                const auto payment = object.value ("PAYMENT_DATE", std::string());
                if (payment.empty() || payment.rfind ("0000-", 0) == 0)
                    EXPECT_EQ (record.purchaseDate, record.releaseDate) << id;
                else
                    EXPECT_EQ (record.purchaseDate, payment) << id;
            }
}

TEST_F (CatalogueFromServer, AProductsFileListIsCachedAndApplied)
{
    manager->refreshProducts();
    ASSERT_TRUE (pumpUntil ([this] { return recorder.count ("productsChanged") == 1; }));
    const int id = manager->getProductIds().front();

    // The download job's form: the list with its URLs, cached without them.
    Kest::DownloadManager::DownloadResult reply;
    bool done = false;
    signedIn->serverGet (serverBase + "/products/urls/1.0.0/windows/" + juce::String (id) + "/",
                         [&] (Kest::DownloadManager::DownloadResult r)
                         {
                             reply = r;
                             done = true;
                         });
    ASSERT_TRUE (pumpUntil ([&] { return done; }));
    ASSERT_TRUE (reply.ok);
    const auto text = reply.data.toString();

    auto& record = manager->getProduct (id);
    ASSERT_TRUE (ProductManagerTestAccess::updateFileList (*manager, record, text));
    ASSERT_TRUE (pumpUntil ([&] { return ! record.fileListBusy.load(); }));

    const auto document = json::parse (text.toStdString());
    EXPECT_EQ (record.totalLength, document["total_length"].get<juce::int64>());
    EXPECT_EQ (record.files.size(), document["files"].size());
    EXPECT_EQ (record.fileUrls.size(), document["urls"].size());
    for (const auto& file : record.files)
    {
        EXPECT_NE (file.mtime, 0) << file.path;
        EXPECT_TRUE (manager->resolveServerPath (juce::String (file.path), "file list").isValid()) << file.path;
    }

    ASSERT_TRUE (ProductManager::writeFileListCache (id, text, true));
    record.files.clear();
    record.totalLength = 0;
    manager->loadCachedFileList (record);
    ASSERT_TRUE (pumpUntil ([&] { return record.totalLength != 0 && ! record.fileListBusy.load(); }));
    EXPECT_EQ (record.files.size(), document["files"].size());
    EXPECT_TRUE (record.fileUrls.empty());
    ProductManager::getFileListCacheFile (id).deleteFile();
}
} // namespace
