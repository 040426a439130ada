// The demo account's catalogue and a product's file list, fetched from the stand-in server.
#include "tests/products/DemoCatalogueFixture.h"
#include "modules/Network/CurlSupport.h"
#include "tests/support/PostedMessages.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <vector>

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

// The message thread parses a reply once, also when it replaces a loaded catalogue, which goes
// only for a reply that can be read.
TEST_F (CatalogueFromServer, EachReplyIsParsedOnce)
{
    loadCatalogue();
    const auto loaded = manager->getProductIds().size();
    ASSERT_GT (loaded, 0u);

    struct Case
    {
        const char* what;
        bool reload;
        nlohmann::json fault; // on the catalogue's request
        size_t products;      // afterwards
    };
    const Case cases[] = {
        { "first load", false, nullptr, loaded },
        { "loaded again", true, nullptr, loaded },
        { "loaded again, unreadable", true, { { "status", 200 }, { "body", "<html>catalogue</html>" } }, loaded },
        { "loaded again, not an object", true, { { "status", 200 }, { "body", "[]" } }, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        server->reset();
        if (! c.fault.is_null())
            server->setFault ("/products/owned/", c.fault);
        if (! c.reload)
            manager->reset();

        const auto parses = ProductManagerTestAccess::catalogueParses (*manager);
        c.reload ? manager->reloadProducts() : manager->refreshProducts();
        ASSERT_TRUE (manager->isCatalogueRequestRunning());
        ASSERT_TRUE (pumpUntil ([&] { return ! manager->isCatalogueRequestRunning(); })) << "the reply was handled";

        EXPECT_EQ (ProductManagerTestAccess::catalogueParses (*manager), parses + 1);
        EXPECT_EQ (manager->getProductIds().size(), c.products);
    }
}

// A server that took the request and sent nothing until the stall time-out was there all along:
// the reason says the connection timed out, not that it could not be reached.
TEST_F (CatalogueFromServer, AFailedRequestNamesWhatItMet)
{
    const Kest::CurlSupport::ScopedLowSpeedAbort quick ({ 100, 1 });
    struct Case
    {
        const char* what;
        nlohmann::json fault; // on the catalogue's request
        const char* reason;
    };
    const Case cases[] = {
        { "never answered", { { "hang", true } }, "The connection to the server timed out." },
        { "connection cut", { { "reset", true }, { "scope", "connection" } }, "The server could not be reached." },
        { "answered with an error", { { "status", 503 } }, "The server answered with error 503." },
    };

    struct FailureListener : public ProductManager::Listener
    {
        void catalogueFailed (const juce::String& reason) override { reasons.add (reason); }
        juce::StringArray reasons;
    } failures;
    manager->addListener (&failures);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        server->reset();
        server->setFault ("/products/owned/", c.fault);
        failures.reasons.clear();

        manager->refreshProducts();
        ASSERT_TRUE (pumpUntil ([&] { return ! manager->isCatalogueRequestRunning(); })) << "the reply was handled";
        EXPECT_EQ (failures.reasons, juce::StringArray (c.reason));
    }
    manager->removeListener (&failures);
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

namespace
{
/** The errors the manager reports, as the main window would show them. */
struct ErrorRecorder : ProductManager::Listener
{
    void errorOccurred (const juce::String& message) override { errors.push_back (message); }
    std::vector<juce::String> errors;
};

/** True while the product has work queued or running. */
bool hasWork (ProductManager& manager, int id)
{
    return manager.hasProduct (id)
           && (manager.getQueuePosition (id) >= 0 || manager.getProduct (id).queueState == product::QueueState::Deleting);
}
} // namespace

// "Check for updates" stops the work of the catalogue on screen, then asks for the catalogue again;
// its reply replaces the records, and with them every job and queue entry. Work the user asks for
// while that reply is on its way is refused and the user told, never taken and dropped unseen.
TEST_F (CatalogueFromServer, WorkAskedForWhileTheCatalogueReloadsIsNeverDroppedUnseen)
{
    loadCatalogue();
    ASSERT_GE (manager->getProductIds().size(), 2u);
    const int earlier = manager->getProductIds()[0];
    const int during = manager->getProductIds()[1];
    ASSERT_NE (manager->getPathVariable (juce::String (manager->getProduct (during).family)), "");

    ErrorRecorder reported;
    manager->addListener (&reported);

    struct Case
    {
        const char* what;
        int state;
        std::function<void (ProductManager&, int)> ask;
    };
    const Case cases[] {
        { "install", product::InstallState::NotInstalled, [] (ProductManager& m, int id) { m.download (id, false); } },
        { "update", product::InstallState::UpdateAvailable, [] (ProductManager& m, int id) { m.download (id, false); } },
        { "deep verification", product::InstallState::Installed, [] (ProductManager& m, int id) { m.verifyProduct (id, true, true); } },
        { "uninstall", product::InstallState::Installed, [] (ProductManager& m, int id) { m.deleteProduct (id); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        reported.errors.clear();

        // With no reload under way the same work is taken at once.
        manager->getProduct (earlier).installState = c.state;
        c.ask (*manager, earlier);
        ASSERT_TRUE (hasWork (*manager, earlier));
        ASSERT_TRUE (reported.errors.empty()) << reported.errors.front();

        // What "Check for updates" does; the server holds the reply back for a while.
        server->setFault ("/products/owned/", { { "delayMs", 1500 } }, false);
        const auto requestsBefore = server->requestCount ("/products/owned/");
        const auto catalogues = recorder.count ("productsChanged");
        manager->stopAll();
        manager->reloadProducts();
        ASSERT_TRUE (pumpUntil ([&] { return server->requestCount ("/products/owned/") > requestsBefore; }));
        ASSERT_EQ (recorder.count ("productsChanged"), catalogues) << "the reply came too early to ask in between";

        manager->getProduct (during).installState = c.state;
        c.ask (*manager, during);

        ASSERT_TRUE (pumpUntil ([&] { return recorder.count ("productsChanged") > catalogues; }));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

        const bool kept = hasWork (*manager, during);
        const bool told = std::find (reported.errors.begin(), reported.errors.end(),
                                     juce::String (ProductManager::workRefusedWhileLoadingReason))
                          != reported.errors.end();
        EXPECT_TRUE (kept || told) << "the work was dropped without a word";
        EXPECT_LE (reported.errors.size(), 1u) << "one notice for one refusal";

        manager->stopAll();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    // A reload given up on (stopAll cancels its request) leaves nothing waiting: work is taken.
    server->setFault ("/products/owned/", { { "delayMs", 1500 } }, false);
    const auto requestsBefore = server->requestCount ("/products/owned/");
    manager->reloadProducts();
    ASSERT_TRUE (pumpUntil ([&] { return server->requestCount ("/products/owned/") > requestsBefore; }));
    manager->stopAll();
    reported.errors.clear();
    manager->getProduct (during).installState = product::InstallState::NotInstalled;
    manager->download (during, false);
    EXPECT_TRUE (hasWork (*manager, during));
    ASSERT_TRUE (Kest::Test::runPostedMessages());
    EXPECT_TRUE (reported.errors.empty());
    manager->stopAll();

    manager->removeListener (&reported);
}
