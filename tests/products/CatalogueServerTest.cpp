// The demo account's catalogue and a product's file list, fetched from the stand-in server.
#include "tests/products/DemoCatalogueFixture.h"

#include <fstream>

namespace
{
using json = nlohmann::json;
using Kest::Test::pumpUntil;

class CatalogueFromServer : public Kest::Test::SignedInFixture
{
protected:
    static json demoCatalogue()
    {
        std::ifstream in (Kest::Test::StandinServer::demoFixtures() / "catalogue.json");
        return json::parse (in);
    }
};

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
