// Uninstalling products and deleting the catalogue's delete-list, against files in a scratch
// library folder.
#include "tests/products/CatalogueTestSupport.h"
#include "tests/products/DownloadTestSupport.h"
#include "tests/products/VerificationTestSupport.h"
#include "tests/support/ChildTest.h"
#include "tests/support/PostedMessages.h"

#include "products/DownloadJob.h"
#include "products/PluginFiles.h"
#include "products/Uninstall.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

using Kest::Test::LogWatch;
using Kest::Test::ScopedEnvironment;
using Kest::Test::TreeFile;
using Kest::Test::Downloads::ActionRecorder;
using Kest::Test::Downloads::pumpUntil;

namespace
{
/** A manager whose "Morva" family has a library folder in the scratch folder; records the
    broadcasts and the errors. */
class Uninstall : public Kest::Test::VerificationFixture
{
protected:
    Uninstall()
    {
        manager->addActionListener (&actions);
        manager->addListener (&errors);
    }

    ~Uninstall() override
    {
        manager->taskPool.removeAllJobs (true, 10000);
        manager->removeListener (&errors);
        manager->removeActionListener (&actions);
    }

    /** Uninstalls through the queue and waits until the job and whatever it posted have run. */
    void uninstall (int id)
    {
        ASSERT_TRUE (manager->deleteProduct (id));
        ASSERT_TRUE (pumpUntil ([&] { return actions.messages.contains ("flash:delete:" + juce::String (id)); }));
        ASSERT_TRUE (pumpUntil ([&] { return manager->taskPool.getNumJobs() == 0; }));
        pump (30);
    }

    int stateUpdates (int id) const { return (int) std::count (recorder.states.begin(), recorder.states.end(), id); }
    int progressUpdates (int id) const { return (int) std::count (recorder.progress.begin(), recorder.progress.end(), id); }

    ActionRecorder actions;
    Kest::Test::Downloads::RecordingListener errors;
};

juce::String joined (const juce::StringArray& lines) { return lines.joinIntoString ("\n"); }

/** Two files in a folder that the unprivileged user may not change, one in a folder it may. */
std::vector<TreeFile> readOnlyCaseFiles()
{
    return { { "Locked/a.mvs", 40, 1 }, { "Locked/b.mvs", 50, 2 }, { "Open/c.mvs", 60, 3 } };
}
} // namespace

TEST_F (Uninstall, InstalledProductLosesItsFilesAndTheFoldersTheyLeaveEmpty)
{
    const std::vector<TreeFile> files { { "Samples/Pads/a.mvs", 100, 1 }, { "Samples/Pads/b.mvs", 200, 2 },
                                        { "Presets/Pads/c.fxp", 50, 3 },  { "Presets/Keys/d.fxp", 60, 4 },
                                        { "Presets/Keys/gone.fxp", 70, 5 } };
    writeTree ({ files.begin(), files.end() - 1 }); // the last one is missing already
    const auto userFile = library.getChildFile ("Presets/Keys/mine.fxp");
    ASSERT_TRUE (userFile.replaceWithText ("the user's own preset"));

    // Server paths that the resolver refuses count as deleted and touch nothing. A folder link
    // the user made (content moved to another drive) is followed: the product's file there goes,
    // but neither the link nor the folder it leads to is removed.
    const auto outside = scratch / "outside";
    ASSERT_TRUE (outside.createDirectory());
    ASSERT_TRUE (outside.getChildFile ("x.mvs").replaceWithText ("moved by the user"));
    ASSERT_TRUE (outside.createSymbolicLink (library.getChildFile ("Linked"), true));
    ASSERT_TRUE ((scratch / "library/escape.mvs").replaceWithText ("not ours"));

    auto& record = addListed (7, files);
    for (const auto* path : { "$morva$/../escape.mvs", "$nowhere$/a.mvs", "$morva$/Linked/x.mvs" })
        record.files.push_back ({ path, 8 });
    record.installState = product::Installed;
    record.completion = 1;
    markLog();

    uninstall (7);

    for (const auto& listed : files)
        EXPECT_FALSE (onDisk (listed).exists()) << listed.relativePath;
    EXPECT_FALSE (library.getChildFile ("Samples/Pads").exists());
    EXPECT_FALSE (library.getChildFile ("Presets/Pads").exists());
    EXPECT_TRUE (userFile.existsAsFile()) << "a folder with a file of the user's stays";
    EXPECT_TRUE (library.getChildFile ("Samples").isDirectory()) << "parents of the emptied folders are not touched";
    EXPECT_TRUE (library.isDirectory());
    EXPECT_FALSE (outside.getChildFile ("x.mvs").exists());
    EXPECT_TRUE (outside.isDirectory()) << "a folder reached through a link is never removed";
    EXPECT_TRUE (library.getChildFile ("Linked").isSymbolicLink());
    EXPECT_TRUE ((scratch / "library/escape.mvs").existsAsFile());

    EXPECT_EQ (record.installState, product::NotInstalled);
    EXPECT_EQ (record.completion, 0.0);
    EXPECT_EQ (record.queueState, product::Idle);
    EXPECT_EQ (record.taskProgress, 1.0);
    EXPECT_EQ (record.files.size(), files.size() + 3) << "the file list itself is kept";
    EXPECT_TRUE (errors.errors.isEmpty()) << joined (errors.errors);
    EXPECT_EQ (actions.messages, juce::StringArray ({ "flash:delete:7" }));
    EXPECT_EQ (stateUpdates (7), 4) << "queued as Deleting, the animation's start and end, the result";
    EXPECT_GE (progressUpdates (7), 1);

    const auto log = logSince();
    EXPECT_TRUE (log.contains ("3 Deleting product: Product 7")) << joined (log);
    EXPECT_TRUE (log.contains ("4 Refused path in the file list: \"$morva$/../escape.mvs\" (relative path part)")) << joined (log);
    EXPECT_TRUE (log.contains ("4 Refused path in the file list: \"$nowhere$/a.mvs\" (unknown path variable)")) << joined (log);
}

TEST_F (Uninstall, WhatStoppedDownloadsLeftOfTheListedFilesGoesWithThem)
{
    // A download killed in the middle leaves its temporary files beside the targets, also of a
    // file that never arrived; the folder they were in is empty once they are gone.
    const std::vector<TreeFile> files { { "Samples/Left/a.mvs", 100, 1 }, { "Samples/Left/b.mvs", 200, 2 } };
    writeTree ({ files.begin(), files.end() - 1 });
    const auto partOfPresent = ProductManager::DownloadJob::temporaryFileFor (onDisk (files[0]));
    const auto partOfMissing = ProductManager::DownloadJob::temporaryFileFor (onDisk (files[1]));
    const auto partOfOther = onDisk (files[0]).getSiblingFile ("c.mvs.kestpart");
    for (const auto& part : { partOfPresent, partOfMissing, partOfOther })
        ASSERT_TRUE (part.replaceWithText ("partial"));

    auto& record = addListed (8, files);
    record.installState = product::Installed;
    uninstall (8);

    EXPECT_FALSE (partOfPresent.exists());
    EXPECT_FALSE (partOfMissing.exists());
    EXPECT_TRUE (partOfOther.existsAsFile()) << "a temporary of a file the product does not list is not its to remove";
    EXPECT_EQ (record.installState, product::NotInstalled);
    EXPECT_TRUE (errors.errors.isEmpty()) << joined (errors.errors);

    // Without the stranger, the folder goes too.
    ASSERT_TRUE (partOfOther.deleteFile());
    writeTree (files);
    ASSERT_TRUE (partOfMissing.replaceWithText ("partial"));
    record.installState = product::Installed;
    actions.messages.clear();
    uninstall (8);
    EXPECT_FALSE (partOfMissing.exists());
    EXPECT_FALSE (onDisk (files[0]).getParentDirectory().exists());
}

TEST_F (Uninstall, InstallerEntryRemovesThePluginFilesAndKeepsTheInstaller)
{
    Kest::Platform::LinuxSystem::setLocalMachineOverride ("Software\\VST", "VSTPluginsPath", juce::var (""));
    const ScopedEnvironment pluginRoot ("KEST_PLUGIN_ROOT", (scratch / "system").getFullPathName());
    manager->vst2Folder = scratch / "VST";

    const std::vector<TreeFile> files { { "Installers/Morva Setup.exe", 64, 9 } };
    writeTree (files);
    auto& record = addListed (8, files);
    record.installState = product::Installed;
    record.completion = 1;

    // Every place the plug-in may lie: files, and bundle folders for the bundle formats.
    const auto candidates = installedPluginFiles (PluginInfo ("MORVA", record.name, manager->vst2Folder));
    ASSERT_EQ (candidates.size(), 7);
    for (const auto& candidate : candidates)
    {
        if (candidate.hasFileExtension (".aaxplugin;.vst3"))
            ASSERT_TRUE (candidate.getChildFile ("Contents/x64/plugin.bin").create().wasOk());
        else
            ASSERT_TRUE (candidate.create().wasOk());
    }
    const auto otherFamily = manager->vst2Folder.getChildFile ("Brambler.dll");
    ASSERT_TRUE (otherFamily.create().wasOk());
    markLog();

    uninstall (8);
    Kest::Platform::LinuxSystem::setLocalMachineOverride ("Software\\VST", "VSTPluginsPath", {});

    for (const auto& candidate : candidates)
        EXPECT_FALSE (candidate.exists()) << candidate.getFullPathName();
    EXPECT_TRUE (otherFamily.existsAsFile()) << "another family's plug-in stays";
    EXPECT_TRUE (onDisk (files[0]).existsAsFile()) << "the installer itself is not deleted";
    EXPECT_EQ (record.installState, product::NotInstalled);
    EXPECT_EQ (record.completion, 0.0);
    EXPECT_TRUE (logSince().contains ("3 Requesting admin access to uninstall plugin")) << joined (logSince());
}

TEST_F (Uninstall, DeleteListDeletesOnlyExistingFilesInsideTheirFolder)
{
    const std::vector<TreeFile> files { { "Old/stale.mvs", 10, 1 }, { "Old/Folder/inside.mvs", 10, 2 }, { "keep.mvs", 10, 3 } };
    writeTree (files);
    const auto outside = scratch / "outside";
    ASSERT_TRUE (outside.createDirectory());
    ASSERT_TRUE (outside.getChildFile ("victim.mvs").replaceWithText ("not ours"));
    ASSERT_TRUE (outside.createSymbolicLink (library.getChildFile ("Linked"), true));
    ASSERT_TRUE ((scratch / "library/escape.mvs").replaceWithText ("not ours"));

    // An empty list queues nothing. (Automatic updates are off: the catalogue's own pass would
    // queue its trigger job.)
    manager->setAutoUpdate (false);
    ProductManagerTestAccess::parseCatalogue (*manager, R"({ "delete-list": [] })");
    EXPECT_EQ (manager->taskPool.getNumJobs(), 0);

    LogWatch log;
    nlohmann::json catalogue;
    catalogue["delete-list"] = { "$morva$/Old/stale.mvs", "$morva$/Old/Folder", "$morva$/Old/Folder/", "$morva$/Old/missing.mvs",
                                 "$morva$/../escape.mvs", "$nowhere$/keep.mvs", "$morva$/Linked/victim.mvs",
                                 (scratch / "library/escape.mvs").getFullPathName().toStdString() };
    ProductManagerTestAccess::parseCatalogue (*manager, catalogue.dump());
    ASSERT_TRUE (pumpUntil ([&] { return manager->taskPool.getNumJobs() == 0; }));

    EXPECT_FALSE (onDisk (files[0]).exists());
    EXPECT_TRUE (onDisk (files[1]).existsAsFile()) << "a folder in the list is left alone";
    EXPECT_TRUE (onDisk (files[2]).existsAsFile());
    EXPECT_TRUE (outside.getChildFile ("victim.mvs").existsAsFile());
    EXPECT_TRUE ((scratch / "library/escape.mvs").existsAsFile());
    EXPECT_FALSE (library.getChildFile ("Old/missing.mvs").exists());

    EXPECT_TRUE (log.contains ("Refused path in the delete list: \"$morva$/../escape.mvs\" (relative path part)", Kest::LogLevel::error));
    EXPECT_TRUE (log.contains ("Refused path in the delete list: \"$nowhere$/keep.mvs\" (unknown path variable)", Kest::LogLevel::error));
    EXPECT_TRUE (log.contains ("Refused path in the delete list: \"$morva$/Linked/victim.mvs\" (reached through a link outside "
                               "the variable's folder)",
                               Kest::LogLevel::error));
    EXPECT_TRUE (log.containsStart ("Refused path in the delete list: \"/", Kest::LogLevel::error));
}

TEST_F (Uninstall, StoppedUninstallIsNoSuccessAndLeavesTheProductToBeVerified)
{
    const std::vector<TreeFile> files { { "Samples/Keys/a.mvs", 30, 1 }, { "Samples/Keys/b.mvs", 40, 2 } };
    writeTree (files);
    auto& record = addListed (10, files);
    record.installState = product::Installed;
    record.completion = 1;

    // Run in place inside a job that has been asked to stop: the uninstall takes the request as its own.
    struct StoppedJob : juce::ThreadPoolJob
    {
        StoppedJob (ProductManager& m, juce::WaitableEvent& s) : juce::ThreadPoolJob ("StoppedJob"), manager (m), started (s) {}
        JobStatus runJob() override
        {
            started.signal();
            while (! shouldExit())
                juce::Thread::sleep (1);
            ProductManager::DeleteProductJob (manager, 10).runJob();
            return jobHasFinished;
        }
        ProductManager& manager;
        juce::WaitableEvent& started;
    };
    juce::WaitableEvent started;
    juce::ThreadPool pool (1);
    pool.addJob (new StoppedJob (*manager, started), true);
    ASSERT_TRUE (started.wait (10000));
    ASSERT_TRUE (pool.removeAllJobs (true, 10000));

    ASSERT_TRUE (pumpUntil ([&] { return actions.messages.contains ("flash:delete:10"); }));
    // The stopped job posted the verification before it ended: once that has run, the
    // verification is in the pool; once the pool is empty, what it posted is run.
    ASSERT_TRUE (Kest::Test::runPostedMessages());
    ASSERT_TRUE (pumpUntil ([&] { return manager->taskPool.getNumJobs() == 0; }));
    ASSERT_TRUE (Kest::Test::runPostedMessages());

    for (const auto& listed : files)
        EXPECT_TRUE (onDisk (listed).existsAsFile()) << listed.relativePath;
    EXPECT_TRUE (errors.errors.isEmpty()) << joined (errors.errors);
    EXPECT_EQ (record.installState, product::Installed) << "the posted verification found every file";
    EXPECT_EQ (record.files[0].ok, 1);
}

TEST_F (Uninstall, AnimationShowsTheQueueStateAndEndsWithTheFullProgress)
{
    auto& record = addListed (9, {});
    record.queueState = product::Idle;
    // A last report in the future holds back every step but the final one.
    record.lastProgressTime = juce::Time::getCurrentTime() + juce::RelativeTime::hours (1);

    std::thread worker ([&] { manager->animateProgress (record, 1500, product::Deleting); });
    const bool sawDeleting = pumpUntil ([&] { return record.queueState == product::Deleting; }, 1400);
    worker.join();
    ASSERT_TRUE (Kest::Test::runPostedMessages());

    EXPECT_TRUE (sawDeleting);
    EXPECT_EQ (record.queueState, product::Idle) << "the former queue state is back";
    EXPECT_EQ (record.taskProgress, 1.0);
    EXPECT_EQ (progressUpdates (9), 1) << "the final value is always reported";
    EXPECT_EQ (stateUpdates (9), 2);
}

TEST_F (Uninstall, DeleteProductRefusesWhatCannotBeUninstalled)
{
    struct Case
    {
        int installState, queueState;
        bool accepted;
    };
    const Case cases[] = { { product::Unknown, product::Idle, false },       { product::NotAvailable, product::Idle, false },
                           { product::Installed, product::Queued, false },    { product::UpdateAvailable, product::Verifying, false },
                           { product::Installed, product::Idle, true },       { product::UpdateAvailable, product::Idle, true } };

    // Each lists one file directly in the library folder; those of the products that may be
    // uninstalled are all the folder holds.
    int id = 20;
    for (const auto& c : cases)
    {
        const std::vector<TreeFile> files { { "only " + std::to_string (++id) + ".mvs", 10, id } };
        if (c.accepted)
            writeTree (files);
        auto& record = addListed (id, files);
        record.installState = c.installState;
        record.queueState = c.queueState;
        EXPECT_EQ (manager->deleteProduct (id), c.accepted) << "case " << id;
    }
    EXPECT_FALSE (manager->deleteProduct (12345)) << "an unknown id";

    ASSERT_TRUE (pumpUntil ([&] { return manager->taskPool.getNumJobs() == 0; }));
    ASSERT_TRUE (Kest::Test::runPostedMessages());
    EXPECT_EQ (actions.messages, juce::StringArray ({ "flash:delete:25", "flash:delete:26" }));
    EXPECT_EQ (library.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_TRUE (library.isDirectory()) << "the library folder itself is never removed";
}

//==============================================================================
// Runs in a child process as the user nobody: two listed files lie in a folder it may not
// change, a third in one it may.
TEST_F (Uninstall, DISABLED_UnprivilegedUninstallOfAReadOnlyFolder)
{
    ASSERT_NE (getuid(), 0u);
    const juce::File tree (juce::SystemStats::getEnvironmentVariable ("KEST_TEST_TREE", {}));
    ASSERT_TRUE (tree.isDirectory());
    setLibraryVariable ("morva", tree);
    library = tree;

    auto& record = addListed (90, readOnlyCaseFiles());
    record.installState = product::Installed;
    record.completion = 1;

    uninstall (90);

    EXPECT_TRUE (onDisk (readOnlyCaseFiles()[0]).existsAsFile());
    EXPECT_TRUE (onDisk (readOnlyCaseFiles()[1]).existsAsFile());
    EXPECT_FALSE (onDisk (readOnlyCaseFiles()[2]).exists()) << "the other files are still deleted";
    EXPECT_EQ (errors.errors, juce::StringArray ({ "Unable to delete all files in \"Product 90\"" }));
    EXPECT_EQ (actions.messages, juce::StringArray ({ "flash:delete:90" }));

    // The quick verification posted after the failure has judged what is left.
    ASSERT_TRUE (pumpUntil ([&] { return record.files[0].ok == 1; }));
    EXPECT_EQ (record.files[1].ok, 1);
    EXPECT_EQ (record.files[2].ok, 0);
    EXPECT_EQ (record.installState, product::UpdateAvailable);
    EXPECT_EQ (record.queueState, product::Idle);
}

TEST_F (Uninstall, ReadOnlyFolderKeepsItsFilesAndLeavesTheProductToBeVerified)
{
    const auto files = readOnlyCaseFiles();
    writeTree (files);
    // Owned by root: "Locked" may be read but not changed by nobody, "Open" may be changed.
    for (auto folder = library; folder != scratch.file().getParentDirectory(); folder = folder.getParentDirectory())
        ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0755), 0);
    ASSERT_EQ (::chmod (library.getChildFile ("Locked").getFullPathName().toRawUTF8(), 0755), 0);
    ASSERT_EQ (::chmod (library.getChildFile ("Open").getFullPathName().toRawUTF8(), 0777), 0);

    const ScopedEnvironment environment ("KEST_TEST_TREE", library.getFullPathName());
    const auto child = Kest::Test::runTestInChild ("Uninstall.DISABLED_UnprivilegedUninstallOfAReadOnlyFolder", true);
    EXPECT_TRUE (child.passed()) << child.output;
}
