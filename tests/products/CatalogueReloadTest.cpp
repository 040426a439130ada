// The catalogue loaded again while verifications of its products run: the jobs never walk a
// record that the new catalogue replaces, and nothing they report lands in the new records.
#include "tests/products/CatalogueTestSupport.h"
#include "tests/products/VerificationTestSupport.h"

#include "modules/core/Checksums.h"
#include "modules/core/JsonFile.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <string>

using namespace Kest::Test;

namespace
{
constexpr int firstId = 5001;
constexpr int productCount = 6;
constexpr int filesPerProduct = 24;
constexpr int fileSize = 48 * 1024;

/** How the catalogue comes back. */
enum class Reload
{
    parsedAgain,   // a second reply parsed over the loaded catalogue
    resetAndParsed // what a sign-in does: reset, stop all work, then the reply
};

std::string reloadName (const testing::TestParamInfo<Reload>& info)
{
    return info.param == Reload::parsedAgain ? "ParsedAgain" : "ResetAndParsed";
}

/** A file of a product, with contents of its own. */
TreeFile fileOf (int id, int index)
{
    return { "Samples/P" + std::to_string (id) + "/f" + std::to_string (index) + ".mvs", fileSize, id * 131 + index };
}

bool pumpUntil (const std::function<bool()>& done)
{
    // A safety net against a hang, not a timing.
    for (int i = 0; i < 3000 && ! done(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    return done();
}

class CatalogueReload : public FamilyFixture, public testing::WithParamInterface<Reload>
{
protected:
    CatalogueReload()
    {
        library = drive().getChildFile ("Morva library");
        library.createDirectory();
        Kest::JsonFile familySettings (ProductManager::getFamilySettingsFile ("Morva"));
        familySettings.setString ("/library_folder", library.getFullPathName());
        familySettings.save();

        nlohmann::json products = nlohmann::json::array();
        for (int p = 0; p < productCount; ++p)
        {
            const int id = firstId + p;
            products.push_back ({ { "PRODUCT_ID", std::to_string (id) },
                                  { "FAMILY", "Morva" },
                                  { "CATEGORY", "exp" },
                                  { "DISPLAY_NAME", "Product_" + std::to_string (id) },
                                  { "LAST_MODIFICATION", "1" } });

            nlohmann::json files = nlohmann::json::array();
            for (int i = 0; i < filesPerProduct; ++i)
            {
                const auto listed = fileOf (id, i);
                const auto content = listed.content();
                const auto file = library.getChildFile (listed.relativePath);
                file.getParentDirectory().createDirectory();
                file.replaceWithData (content.getData(), content.getSize());
                files.push_back ({ { "NAME", "$morva$/" + listed.relativePath }, { "SIZE", listed.size }, { "CRC32C", crc32c (content) } });
            }
            fileLists[id] = nlohmann::json { { "files", files }, { "total_length", fileSize * filesPerProduct } }.dump();
        }

        catalogue = nlohmann::json { { "families", { "MV" } },
                                     { "familyNames", { { "MV", "Morva" } } },
                                     { "categories", { { "MV", { "exp" } } } },
                                     { "data", { { "MV", { { "exp", products } } } } } }
                        .dump();
    }

    void load()
    {
        const auto before = recorder.count ("productsChanged");
        ProductManagerTestAccess::parseCatalogue (*manager, catalogue);
        ASSERT_EQ (recorder.count ("productsChanged"), before + 1);
    }

    void reload()
    {
        if (GetParam() == Reload::resetAndParsed)
        {
            manager->reset();
            manager->stopAll();
        }
        load();
    }

    /** Gives every product its file list and queues a verification of each (a deep one shows
        its progress over about a second). */
    void verifyAll (bool deep)
    {
        for (const auto& [id, list] : fileLists)
        {
            ASSERT_TRUE (manager->hasProduct (id));
            ProductManagerTestAccess::applyFileList (*manager, manager->getProduct (id), list);
        }
        for (const auto& [id, list] : fileLists)
            manager->verifyProduct (id, deep, false);
    }

    bool anyVerifying()
    {
        for (const auto& [id, list] : fileLists)
            if (manager->getProduct (id).queueState == product::QueueState::Verifying)
                return true;
        return false;
    }

    bool poolsIdle() const
    {
        return manager->taskPool.getNumJobs() == 0 && manager->downloadPool.getNumJobs() == 0
               && manager->installerPool.getNumJobs() == 0;
    }

    /** The records as the reply made them: nothing verified, nothing queued, no file list. */
    void expectFreshRecords()
    {
        EXPECT_EQ (manager->getQueueSize(), 0);
        for (const auto& [id, list] : fileLists)
        {
            ASSERT_TRUE (manager->hasProduct (id));
            const auto& record = manager->getProduct (id);
            EXPECT_EQ (record.installState, product::InstallState::Unknown) << id;
            EXPECT_EQ (record.queueState, product::QueueState::Idle) << id;
            EXPECT_TRUE (record.files.empty()) << id;
            EXPECT_EQ (record.completion, 0.0) << id;
        }
    }

    juce::File library;
    std::string catalogue;
    std::map<int, std::string> fileLists;
};
} // namespace

TEST_P (CatalogueReload, VerificationsUnderWayNeverReachTheNewRecords)
{
    // One file at a time, so that a scan is under way for a while.
    manager->deepScanThreads = 1;
    load();

    for (int round = 0; round < 8; ++round)
    {
        SCOPED_TRACE (round);
        verifyAll (true);
        ASSERT_TRUE (pumpUntil ([&] { return anyVerifying(); }));

        reload();
        expectFreshRecords();

        // What the stopped verifications still post arrives now: none of it is for these records.
        ASSERT_TRUE (pumpUntil ([&] { return poolsIdle(); }));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        expectFreshRecords();
    }

    // The new records verify as before.
    verifyAll (false);
    ASSERT_TRUE (pumpUntil ([&]
    {
        for (const auto& [id, list] : fileLists)
            if (manager->getProduct (id).installState != product::InstallState::Installed)
                return false;
        return manager->getQueueSize() == 0;
    }));
}

INSTANTIATE_TEST_SUITE_P (Products, CatalogueReload, testing::Values (Reload::parsedAgain, Reload::resetAndParsed), reloadName);
