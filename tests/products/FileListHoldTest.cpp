// Jobs and the file lists they walk: a list that arrives while a verification or an uninstall of
// its product runs waits for the job's end, and a verification steps aside for a download or an
// uninstall of its product.
#include "tests/products/CatalogueTestSupport.h"
#include "tests/products/DownloadTestSupport.h"
#include "tests/products/VerificationTestSupport.h"

#include "products/Uninstall.h"

using Kest::Test::TreeFile;
using Kest::Test::Downloads::ActionRecorder;
using Kest::Test::Downloads::PoolGate;
using Kest::Test::Downloads::pumpUntil;

namespace
{
using json = nlohmann::json;

class FileListHolds : public Kest::Test::VerificationFixture
{
protected:
    FileListHolds() { manager->addActionListener (&actions); }

    ~FileListHolds() override
    {
        manager->cancelAll (false);
        for (auto* pool : { &manager->taskPool, &manager->downloadPool })
            pool->removeAllJobs (true, 10000);
        manager->removeActionListener (&actions);
        pump (20);
    }

    /** A file-list document naming the files (as "$morva$/<relative path>"). */
    static juce::String listOf (const std::vector<TreeFile>& files)
    {
        json list = json::array();
        juce::int64 total = 0;
        for (const auto& listed : files)
        {
            list.push_back ({ { "NAME", "$morva$/" + listed.relativePath }, { "SIZE", listed.size }, { "CRC32C", crc32c (listed.content()) } });
            total += listed.size;
        }
        return juce::String (json { { "files", list }, { "total_length", total } }.dump());
    }

    static std::vector<std::string> pathsOf (const product::Instance& record)
    {
        std::vector<std::string> paths;
        for (const auto& file : record.files)
            paths.push_back (file.path);
        return paths;
    }

    bool logged (const juce::String& line) const { return logSince().contains (line); }

    ActionRecorder actions;
};

const std::vector<TreeFile> oldFiles { { "Samples/Old/a.mvs", 300, 1 }, { "Samples/Old/b.mvs", 300, 2 },
                                       { "Samples/Old/c.mvs", 300, 3 } };
const std::vector<TreeFile> newFiles { { "Samples/New/n.mvs", 200, 4 } };
} // namespace

TEST_F (FileListHolds, AListArrivingDuringAVerificationWaitsForItsEnd)
{
    writeTree (oldFiles);
    auto& record = addListed (1, oldFiles);
    record.installState = product::Installed; // a visible deep scan, paced to about a second

    manager->verifyProduct (1, true, false);
    ASSERT_TRUE (pumpUntil ([&] { return record.queueState == product::Verifying; }));
    ASSERT_TRUE (ProductManagerTestAccess::updateFileList (*manager, record, listOf (newFiles)));
    pump (100);
    EXPECT_EQ (record.files.size(), oldFiles.size()) << "the verification still walks the list it started with";
    EXPECT_TRUE (record.fileListBusy.load());

    ASSERT_TRUE (pumpUntil ([&] { return manager->taskPool.getNumJobs() == 0 && ! record.fileListBusy.load(); }));
    pump (20);
    EXPECT_EQ (record.installState, product::Installed) << "judged by the list it walked";
    EXPECT_EQ (pathsOf (record), std::vector<std::string> { "$morva$/Samples/New/n.mvs" }) << "the new list came after it";
}

TEST_F (FileListHolds, AListArrivingDuringAnUninstallWaitsForItsEnd)
{
    writeTree (oldFiles);
    writeTree (newFiles);
    auto& record = addListed (2, oldFiles);
    record.installState = product::Installed;

    ASSERT_TRUE (manager->deleteProduct (2));
    ASSERT_TRUE (pumpUntil ([&] { return record.taskProgress > 0.0 && record.taskProgress < 1.0; }));
    ASSERT_TRUE (ProductManagerTestAccess::updateFileList (*manager, record, listOf (newFiles)));
    ASSERT_TRUE (pumpUntil ([&] { return actions.messages.contains ("flash:delete:2"); }));
    ASSERT_TRUE (pumpUntil ([&] { return manager->taskPool.getNumJobs() == 0 && ! record.fileListBusy.load(); }));

    for (const auto& listed : oldFiles)
        EXPECT_FALSE (onDisk (listed).exists()) << listed.relativePath;
    EXPECT_TRUE (onDisk (newFiles[0]).existsAsFile()) << "a file of the list that came later is not uninstalled";
    EXPECT_EQ (pathsOf (record), std::vector<std::string> { "$morva$/Samples/New/n.mvs" });
}

// A job that finds its product's list on its way sleeps until the list is applied (no time-out
// wakes it meanwhile), then walks the new list.
TEST_F (FileListHolds, AJobWaitingForAListOnItsWaySleepsUntilItIsApplied)
{
    const auto worker = Kest::Test::threadOfPool (manager->taskPool);
    ASSERT_NE (worker, 0);

    struct Case
    {
        const char* what;
        bool uninstall; // otherwise a verification
    };
    const Case cases[] = { { "verification", false }, { "uninstall", true } };

    int id = 30;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ++id;
        const std::vector<TreeFile> before { { "Samples/Before" + std::to_string (id) + "/a.mvs", 300, id } };
        const std::vector<TreeFile> after { { "Samples/After" + std::to_string (id) + "/n.mvs", 200, id + 100 } };
        writeTree (before);
        writeTree (after);
        auto& record = addListed (id, before);
        record.installState = product::UpdateAvailable;

        // The list is posted to the message thread, which is not served until the job waits.
        ASSERT_TRUE (ProductManagerTestAccess::updateFileList (*manager, record, listOf (after)));
        if (c.uninstall)
            ASSERT_TRUE (manager->deleteProduct (id));
        else
            manager->verifyProduct (id, false, false);

        EXPECT_TRUE (sleepsInItsJob (manager->taskPool, worker)) << "the job polls, or never waited";
        EXPECT_EQ (pathsOf (record), std::vector<std::string> { "$morva$/" + before[0].relativePath });

        ASSERT_TRUE (pumpUntil ([&] { return manager->taskPool.getNumJobs() == 0; }));
        EXPECT_EQ (pathsOf (record), std::vector<std::string> { "$morva$/" + after[0].relativePath });
        if (c.uninstall)
        {
            EXPECT_FALSE (onDisk (after[0]).exists()) << "the new list's files were uninstalled";
            EXPECT_TRUE (onDisk (before[0]).existsAsFile());
        }
        else
        {
            EXPECT_EQ (record.installState, product::Installed) << "judged by the new list";
        }
    }
}

TEST_F (FileListHolds, AVerificationStepsAsideForADownloadOrUninstallOfItsProduct)
{
    struct Case
    {
        const char* name;
        bool download; // otherwise an uninstall
    };
    const Case cases[] = { { "download queued", true }, { "uninstall queued", false } };

    int id = 10;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ++id;
        const std::vector<TreeFile> files { { "Samples/P" + std::to_string (id) + "/a.mvs", 100, id } };
        writeTree (files);
        auto& record = addListed (id, files);
        record.installState = product::UpdateAvailable;
        const auto stray = onDisk (files[0]).getParentDirectory().getChildFile ("stray.mvs");
        ASSERT_TRUE (stray.replaceWithText ("stray"));

        // The quick verification waits behind a held task pool while the other job is queued
        // (a download behind a held download pool, an uninstall behind the verification).
        juce::WaitableEvent taskGate, downloadGate;
        manager->taskPool.addJob (new PoolGate (taskGate), true);
        manager->downloadPool.addJob (new PoolGate (downloadGate), true);
        manager->verifyProduct (id, false, false);
        if (c.download)
            manager->download (id, false);
        else
            ASSERT_TRUE (manager->deleteProduct (id));
        markLog();

        taskGate.signal();
        ASSERT_TRUE (pumpUntil ([&] { return logged ("1 Product " + juce::String (id)
                                                     + ": verification left to the download or uninstall of the product"); }))
            << logSince().joinIntoString ("\n");
        ASSERT_TRUE (pumpUntil ([&] { return manager->taskPool.getNumJobs() == 0; }));

        if (c.download)
        {
            EXPECT_EQ (record.installState, product::UpdateAvailable) << "nothing was judged";
            EXPECT_TRUE (stray.existsAsFile()) << "nothing was cleaned up";
            EXPECT_EQ (record.queueState, product::Queued);
        }
        else
        {
            EXPECT_EQ (record.installState, product::NotInstalled) << "the uninstall ran after it";
        }
        manager->cancelAll (false);
        downloadGate.signal();
        ASSERT_TRUE (pumpUntil ([&] { return manager->downloadPool.getNumJobs() == 0; }));
        pump (20);
    }
}

TEST_F (FileListHolds, TheSampleCleanUpReadsOtherProductsListsWhileNewOnesArrive)
{
    // The clean-up of one product's sample folder reads every other product's list to find a
    // shared folder. New lists for another product keep arriving meanwhile, as product data
    // does while the catalogue is fetched; reading the records a new list frees would be a
    // use after free (which the AddressSanitizer pass reports).
    const std::vector<TreeFile> cleaned { { "Samples/Cleaned/a.mvs", 100, 1 } };
    writeTree (cleaned);
    auto& record = addListed (1, cleaned);
    record.installState = product::Installed;
    const auto stray = onDisk (cleaned[0]).getParentDirectory().getChildFile ("stray.mvs");

    auto& other = addListed (2, {});
    std::vector<juce::String> lists;
    for (const auto* folder : { "Samples/Elsewhere/one-long-folder-name-", "Samples/Elsewhere/another-long-folder-name-" })
    {
        std::vector<TreeFile> files;
        for (int i = 0; i < 2000; ++i)
            files.push_back ({ folder + std::to_string (i) + "/file-with-a-long-name.mvs", 1, i });
        lists.push_back (listOf (files));
    }

    for (int round = 0; round < 20; ++round)
    {
        ASSERT_TRUE (stray.replaceWithText ("stray"));
        manager->verifyProduct (1, false, false);
        ASSERT_TRUE (ProductManagerTestAccess::updateFileList (*manager, other, lists[(size_t) round % 2]));
        ASSERT_TRUE (pumpUntil ([&] { return ! other.fileListBusy.load(); }));
        ASSERT_TRUE (pumpUntil ([&] { return manager->taskPool.getNumJobs() == 0; }));
    }

    // With no list on its way, the other product's list is read to its end: the folder is the
    // product's own and its stray file goes.
    EXPECT_EQ (other.files.size(), 2000u);
    ASSERT_TRUE (stray.replaceWithText ("stray"));
    manager->verifyProduct (1, false, false);
    ASSERT_TRUE (pumpUntil ([&] { return manager->taskPool.getNumJobs() == 0; }));
    EXPECT_FALSE (stray.exists());
}
