// The families' content folders: the free-space test, missing library drives, creating the
// library and path-variable folders (with a stand-in for the elevation) and moving a family's
// content folder, including a move that fails half-way as an unprivileged user.
#include "tests/products/CatalogueTestSupport.h"

#include "modules/core/ElevatedFileOperations.h"
#include "modules/platform/Elevation.h"
#include "modules/platform/FileTree.h"
#include "products/ContentFolders.h"
#include "products/LibraryFolderChecks.h"
#include "tests/support/ChildTest.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/GateJob.h"
#include "tests/support/PostedMessages.h"
#include "tests/support/RawFiles.h"
#include "tests/support/ScopedMemoryFileSystem.h"
#include "tests/support/WaitingPkexec.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Kest::Test;
using Kest::Platform::Elevator;

namespace
{
/** Stands in for the elevation: counts the requests and refuses them, as a user would. */
struct RefusingElevator : Elevator
{
    Result runElevated (const juce::File&, const juce::StringArray&, const std::function<bool()>&) override
    {
        ++calls;
        return { Outcome::refused, 126 };
    }
    std::atomic<int> calls { 0 };
};

struct TaskEvent
{
    ProductManager::State state;
    float progress;
};

/** Records the errors and the task states the manager reports. */
struct TaskListener : ProductManager::Listener
{
    void errorOccurred (const juce::String& message) override { errors.add (message); }
    void taskStateChanged (ProductManager::Task task, ProductManager::State state, float progress) override
    {
        if (task == ProductManager::Task::MoveContentFolder)
            states.push_back ({ state, progress });
    }
    bool finished() const { return ! states.empty() && states.back().state == ProductManager::State::Finished; }

    juce::StringArray errors;
    std::vector<TaskEvent> states;
};

bool pumpUntil (const std::function<bool()>& done, int maxMs = 60000)
{
    for (int waited = 0; waited < maxMs && ! done(); waited += 10)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return done();
}

void writeFile (const juce::File& file, const juce::String& text)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText (text));
}

/** Every file, folder and link below `folder` by its relative path, with a file's text: what a
    folder holds, empty folders included. */
std::map<juce::String, juce::String> contentsOf (const juce::File& folder)
{
    std::map<juce::String, juce::String> contents;
    for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
        contents[entry.getRelativePathFrom (folder)] = entry.existsAsFile() ? entry.loadFileAsString() : juce::String ("<folder>");
    return contents;
}

class ContentFolders : public FamilyFixture
{
protected:
    ContentFolders()
    {
        Elevator::setCurrent (elevator);
        manager->addListener (&tasks);
        // A new library folder starts the family's first run; the automatic-update pass after it
        // would create folders of its own.
        manager->setAutoUpdate (false);
        // The shared application-data folder is one of the path-variable folders.
        Kest::Platform::environmentFolder ("ProgramData").getChildFile ("Kest").createDirectory();
    }

    ~ContentFolders() override
    {
        manager->taskPool.removeAllJobs (true, 10000);
        manager->removeListener (&tasks);
        Elevator::setCurrent (previousElevator);
    }

    const std::shared_ptr<Elevator> previousElevator = Elevator::current();

    /** Registers a family and points its library folder at `folder` (nothing is created). */
    void addFamilyAt (const juce::String& family, const juce::File& folder)
    {
        manager->addFamily (family);
        manager->setLibraryFolder (family, folder, false);
        // The family's first run, queued with the folder, has ended.
        ASSERT_TRUE (pumpUntil ([&] { return manager->taskPool.getNumJobs() == 0; }));
    }

    /** Moves Morva's folder to `target`, with nothing reported so far, and runs the message loop
        until the move has ended. */
    void moveUntilItEnds (const juce::File& target)
    {
        tasks.states.clear();
        tasks.errors.clear();
        manager->moveContentFolder ("Morva", target);
        ASSERT_TRUE (pumpUntil ([&] { return tasks.finished(); }));
        ASSERT_TRUE (Kest::Test::runPostedMessages());
    }

    /** The same for a move that must report no error. */
    void moveWithoutError (const juce::File& target)
    {
        moveUntilItEnds (target);
        EXPECT_TRUE (tasks.errors.isEmpty()) << tasks.errors.joinIntoString ("\n");
    }

    /** A path below a plain file: no folder can ever be made there, whatever the rights. */
    juce::File uncreatable (const juce::String& name)
    {
        const auto blocker = drive().getChildFile ("blocker.txt");
        blocker.replaceWithText ("a file, not a folder");
        return blocker.getChildFile (name);
    }

    /** Runs the message loop until the move has finished, signalling `progressSeen` once the
        move has reported progress (a move held until then goes on). */
    bool finishSignallingProgress (juce::WaitableEvent& progressSeen)
    {
        return pumpUntil ([&]
        {
            for (const auto& e : tasks.states)
                if (e.state == ProductManager::State::Progress)
                    progressSeen.signal();
            return tasks.finished();
        });
    }

    std::shared_ptr<RefusingElevator> elevator = std::make_shared<RefusingElevator>();
    TaskListener tasks;
};
} // namespace

//==============================================================================
TEST_F (ContentFolders, FreeSpaceCountsTheProductAndTheQueuedDownloadsLessWhatIsOnDisk)
{
    constexpr juce::int64 GB = 1000000000;
    struct Other
    {
        juce::int64 total, onDisk;
        int queueState;
    };
    struct Case
    {
        const char* what;
        juce::int64 free, total, onDisk;
        std::vector<Other> others;
        const char* error;      // nullptr: the download fits
        juce::int64 listed = 0; // the size its list gives its file when it is not the total
    };
    const Case cases[] = {
        { "complete on disk, nothing queued: fits on a full disk", 0, 8 * GB, 8 * GB, {}, nullptr },
        { "fits alone", 10 * GB, 8 * GB, 0, {}, nullptr },
        { "a queued product makes it too much", 10 * GB, 8 * GB, 0, { { 3 * GB, 0, product::Queued } },
          "Insufficent free space on content drive. 10 GB avaliable. 11 GB required." },
        { "a download counts what it still misses", 10 * GB, 8 * GB, 0, { { 5 * GB, GB / 2 * 5, product::Downloading } },
          "Insufficent free space on content drive. 10 GB avaliable. 10.5 GB required." },
        { "a file listed larger than the list's total counts with its size", 10 * GB, GB, 0, {},
          "Insufficent free space on content drive. 10 GB avaliable. 20 GB required.", 20 * GB },
        { "sizes that add up past the largest number stay too much", 10 * GB, GB, 0,
          { { GB, 0, product::Queued } }, "Insufficent free space on content drive. 10 GB avaliable. 9.2 EB required.",
          std::numeric_limits<juce::int64>::max() },
        { "verifying, deleting and idle products add nothing", 10 * GB, 8 * GB, 0,
          { { 3 * GB, 0, product::Verifying }, { 3 * GB, 0, product::Deleting }, { 3 * GB, 0, product::Idle } }, nullptr },
    };

    struct Disk : FakeMachine
    {
        juce::int64 volumeFreeBytes (const juce::String& path) override
        {
            asked = path;
            return free;
        }
        juce::int64 free = 0;
        juce::String asked;
    } disk;
    disk.volumeList = machine.volumeList;
    const Kest::Platform::ScopedSystem scoped (disk);

    const auto library = drive().getChildFile ("Morva library");
    for (const auto& c : cases)
    {
        manager->reset();
        addFamilyAt ("Morva", library);
        tasks.errors.clear();
        disk.free = c.free;

        auto& p = add (1);
        p.totalLength = c.total;
        p.files.push_back ({ "$morva$/a.mvs", c.listed > 0 ? c.listed : c.total, c.onDisk });
        int id = 2;
        for (const auto& o : c.others)
        {
            auto& other = add (id++);
            other.totalLength = o.total;
            other.files.push_back ({ "$morva$/o" + std::to_string (id) + ".mvs", o.total, o.onDisk });
            other.queueState = o.queueState;
        }

        const bool fits = manager->checkFreeSpace (1);
        EXPECT_EQ (fits, c.error == nullptr) << c.what;
        EXPECT_EQ (tasks.errors, c.error == nullptr ? juce::StringArray() : juce::StringArray (c.error)) << c.what;
        if (c.free > 0)
        {
            EXPECT_EQ (disk.asked, library.getFullPathName()) << c.what << ": the library's own drive is asked";
        }
    }

    manager->reset();
    add (1, "Nowhere").totalLength = 10;
    EXPECT_FALSE (manager->checkFreeSpace (1));
    EXPECT_EQ (tasks.errors.joinIntoString ("|"), "Library folder can not be found.");
}

TEST_F (ContentFolders, AnUnpluggedLibraryDriveIsMissingThoughItsPathLiesOnTheSystemVolume)
{
    // Every path lies below the system's volume; the library was set on a drive mounted below it.
    const auto system = scratch.file(), usb = scratch / "media/usb";
    usb.createDirectory();
    machine.setVolumes ({ { system.getFullPathName(), "" }, { usb.getFullPathName(), "Samples", true } });
    const auto library = usb.getChildFile ("Morva library");
    addFamilyAt ("Morva", library);
    EXPECT_TRUE (manager->findMissingLibraryDrives().ok);

    // Unplugged: the mount point stays as an empty folder of the system volume.
    machine.setVolumes ({ { system.getFullPathName(), "" } });
    const auto missing = manager->findMissingLibraryDrives();
    EXPECT_FALSE (missing.ok);
    EXPECT_EQ (missing.families, juce::StringArray ({ "Morva" }));

    EXPECT_TRUE (manager->createLibraryFolders());
    EXPECT_FALSE (library.exists()) << "the library is not made again on the system disk";
    EXPECT_EQ (elevator->calls.load(), 0) << "and no administrator rights are asked for";

    // Plugged in again.
    machine.setVolumes ({ { system.getFullPathName(), "" }, { usb.getFullPathName(), "Samples", true } });
    EXPECT_TRUE (manager->findMissingLibraryDrives().ok);
}

TEST_F (ContentFolders, LibraryOfAnEarlierVersionRemembersItsVolumeWhenItIsThere)
{
    const auto usb = scratch / "media/usb";
    const auto library = usb.getChildFile ("Brambler library");
    library.createDirectory();
    machine.setVolumes ({ { scratch.file().getFullPathName(), "" }, { usb.getFullPathName(), "" } });
    Kest::JsonFile familySettings (Kest::Platform::sharedDocumentsFolder().getChildFile ("Kest/brambler/settings.json"));
    familySettings.setString ("/library_folder", library.getFullPathName());
    ASSERT_TRUE (familySettings.save());

    manager->addFamily ("Brambler");
    EXPECT_TRUE (manager->findMissingLibraryDrives().ok);
    machine.setVolumes ({ { scratch.file().getFullPathName(), "" } });
    EXPECT_EQ (manager->findMissingLibraryDrives().families, juce::StringArray ({ "Brambler" }));
}

TEST_F (ContentFolders, MissingLibraryDrivesAreListedAndSkippedWhenCreatingTheFolders)
{
    const auto present = drive().getChildFile ("Morva library");
    const auto unplugged = (scratch / "unplugged").getChildFile ("Brambler library");
    addFamilyAt ("Morva", present);
    addFamilyAt ("Brambler", unplugged);
    addFamilyAt ("Zeta", {});

    const auto missing = manager->findMissingLibraryDrives();
    EXPECT_FALSE (missing.ok);
    EXPECT_EQ (missing.families, juce::StringArray ({ "Brambler", "Zeta" }))
        << "a family without a library folder counts as missing";

    const auto relocated = manager->checkRelocatedItems();
    EXPECT_TRUE (relocated.ok);
    EXPECT_TRUE (relocated.families.isEmpty());

    recorder.events.clear();
    EXPECT_TRUE (manager->createLibraryFolders());
    EXPECT_TRUE (present.isDirectory());
    EXPECT_FALSE (unplugged.exists()) << "nothing is created on a drive that is not there";
    EXPECT_EQ (elevator->calls.load(), 0);
    EXPECT_EQ (recorder.count ("foldersChanged"), 0);
    for (const auto* sub : { "NKS", "Presets", "Samples", "Skins" })
        EXPECT_FALSE (present.getChildFile (sub).exists()) << "the write probe leaves no " << sub;

    // A folder that cannot be made even with administrator rights ends in an error.
    const auto blocked = uncreatable ("Morva library");
    manager->setLibraryFolder ("Morva", blocked, false);
    manager->setLibraryFolder ("Brambler", present, false);
    recorder.events.clear();
    LogWatch log;

    EXPECT_FALSE (manager->createLibraryFolders());
    EXPECT_EQ (elevator->calls.load(), 1);
    EXPECT_TRUE (log.contains ("Requesting admin access to create " + blocked.getFullPathName(), Kest::LogLevel::warn));
    EXPECT_EQ (recorder.count ("foldersChanged"), 1);
    EXPECT_EQ (tasks.errors, juce::StringArray ("Library folder not found: \n" + blocked.getFullPathName()));
}

// The folders of many families are probed side by side: each verdict is its own folder's, the
// requests for rights come in the families' order, and every probe leaves its folder as it was.
TEST_F (ContentFolders, CreatingTheFoldersOfManyFamiliesJudgesEachFolderOnItsOwn)
{
    std::vector<juce::File> folders;
    juce::StringArray expectedRequests;
    for (int i = 0; i < 40; ++i)
    {
        const auto name = "Many" + juce::String (i);
        const auto folder = drive().getChildFile (name + " library");
        addFamilyAt (name, folder);
        folders.push_back (folder);
        if (i % 7 == 3)
        {
            ASSERT_TRUE (folder.createDirectory());
            machine.lockedPaths.add (folder.getFullPathName());
        }
    }
    // The families' order is the manager's (by name), as the requests follow it.
    for (const auto& family : manager->getFamilies())
        if (machine.lockedPaths.contains (drive().getChildFile (family + " library").getFullPathName()))
            expectedRequests.add ("Requesting admin access to create " + drive().getChildFile (family + " library").getFullPathName());
    recorder.events.clear();
    LogWatch log;

    EXPECT_FALSE (manager->createLibraryFolders());
    juce::StringArray requests;
    for (const auto& [line, level] : log.lines())
        if (line.startsWith ("Requesting admin access to create "))
            requests.add (line);
    EXPECT_EQ (requests, expectedRequests);
    ASSERT_EQ (tasks.errors.size(), 1);
    EXPECT_TRUE (tasks.errors[0].startsWith ("No write access to library folder: \n")) << tasks.errors[0];

    for (const auto& folder : folders)
    {
        EXPECT_TRUE (folder.isDirectory()) << folder.getFullPathName();
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 0)
            << folder.getFullPathName() << ": the probe left something";
    }
}

TEST_F (ContentFolders, VerifyContentFoldersCreatesMissingFoldersAndElevatesForTheRest)
{
    const auto library = drive().getChildFile ("Morva library");
    addFamilyAt ("Morva", library);
    ASSERT_FALSE (library.exists());

    EXPECT_TRUE (manager->verifyContentFolders());
    EXPECT_TRUE (library.isDirectory());
    EXPECT_EQ (manager->taskPool.getNumJobs(), 0);
    EXPECT_EQ (elevator->calls.load(), 0);

    const auto blocked = uncreatable ("Morva library");
    manager->setLibraryFolder ("Morva", blocked, false);
    LogWatch log;

    EXPECT_FALSE (manager->verifyContentFolders());
    EXPECT_TRUE (log.contains ("Content folder " + blocked.getFullPathName() + " missing", Kest::LogLevel::error));

    const auto failure = "verifycontent:fail: " + blocked.getFullPathName();
    ASSERT_TRUE (pumpUntil ([&] { return ! recorder.actions.empty(); }));
    EXPECT_EQ (recorder.actions, std::vector<juce::String> { failure });
    EXPECT_EQ (elevator->calls.load(), 1) << "one elevated batch for everything missing";
    EXPECT_TRUE (log.contains ("Requesting admin access to create content folders", Kest::LogLevel::warn));
}

TEST_F (ContentFolders, AFolderCheckStoppedWhileItWaitsForTheRightsEndsAtOnceAndSaysNothing)
{
    const Kest::Test::WaitingPkexec prompt (scratch / "bin");
    Elevator::setCurrent (std::make_shared<Kest::Platform::PkexecElevator> (prompt.program()));
    addFamilyAt ("Morva", uncreatable ("Morva library"));

    EXPECT_FALSE (manager->verifyContentFolders());
    ASSERT_TRUE (prompt.waitUntilRunning());

    // The program quits: all work stops while the prompt waits for a password (for a minute).
    manager->stopAll();
    EXPECT_EQ (manager->taskPool.getNumJobs(), 0) << "the check still waits for the rights";
    EXPECT_TRUE (prompt.waitUntilGone());

    // Whatever the check posted has arrived once this call does.
    bool delivered = false;
    juce::MessageManager::callAsync ([&] { delivered = true; });
    ASSERT_TRUE (pumpUntil ([&] { return delivered; }));
    EXPECT_TRUE (recorder.actions.empty()) << recorder.actions.front();
    EXPECT_TRUE (tasks.errors.isEmpty()) << tasks.errors.joinIntoString ("\n");

    // A check that outlived the request ends with the prompt's minute.
    ASSERT_TRUE (pumpUntil ([&] { return manager->taskPool.getNumJobs() == 0; }, 90000));
}

//==============================================================================
TEST_F (ContentFolders, MoveCopiesEverythingReportsProgressAndSwitchesTheFamily)
{
    const auto old = drive().getChildFile ("Old library");
    const auto target = drive().getChildFile ("New library");
    const auto outside = scratch / "outside";
    addFamilyAt ("Morva", old);

    const juce::Time stamp (2021, 4, 5, 6, 7, 8, 0, false);
    writeFile (old.getChildFile ("Samples/a.mvs"), "sample a");
    writeFile (old.getChildFile ("Samples/deep/b.mvs"), "sample b");
    writeFile (old.getChildFile ("Presets/p.fxp"), "preset");
    writeFile (old.getChildFile ("readme.txt"), "read me");
    ASSERT_TRUE (old.getChildFile ("Samples/a.mvs").setLastModificationTime (stamp));
    writeFile (outside.getChildFile ("keep.txt"), "not part of the library");
    writeFile (outside.getChildFile ("large.bin"), juce::String::repeatedString ("x", 1 << 20));
    ASSERT_TRUE (outside.createSymbolicLink (old.getChildFile ("elsewhere"), true));
    {
        // A link to a large file elsewhere adds nothing to the folder's size either.
        const auto fileLink = old.getChildFile ("large link.bin");
        ASSERT_TRUE (outside.getChildFile ("large.bin").createSymbolicLink (fileLink, true));
        EXPECT_LT (getFolderSize (old), 1 << 20);
        ASSERT_TRUE (fileLink.deleteFile());
    }

    // What lies behind the link is no part of the folder.
    EXPECT_EQ (countFiles (old), 4);
    EXPECT_GE (getFolderSize (old), 29);
    EXPECT_LT (getFolderSize (old), 1 << 20);

    // "Samples" is in the target already, so it is copied into it (not renamed).
    writeFile (target.getChildFile ("Samples/existing.mvs"), "already there");

    auto* job = new ProductManager::MoveContentFolderJob (*manager, "Morva", target);
    // Holds the move once the target has gained a file, until its progress has been seen.
    juce::WaitableEvent progressSeen (true);
    job->afterEntry = [&]
    {
        if (countFiles (target) > 1)
            progressSeen.wait (30000);
    };
    manager->taskPool.addJob (job, true);

    ASSERT_TRUE (finishSignallingProgress (progressSeen));

    EXPECT_TRUE (tasks.errors.isEmpty()) << tasks.errors.joinIntoString ("\n");
    ASSERT_GE (tasks.states.size(), 3u);
    EXPECT_EQ (tasks.states.front().state, ProductManager::State::Started);
    float last = 0;
    for (size_t i = 1; i + 1 < tasks.states.size(); ++i)
    {
        EXPECT_EQ (tasks.states[i].state, ProductManager::State::Progress);
        EXPECT_GT (tasks.states[i].progress, last);
        // The count of the target's files passes through the old folder's count on the way (the
        // target held a file of its own), where the move may read as whole for a moment.
        EXPECT_LE (tasks.states[i].progress, 1.0f);
        last = tasks.states[i].progress;
    }
    EXPECT_EQ (tasks.states.back().progress, 0.0f);

    for (const auto& [path, text] : { std::pair { "Samples/a.mvs", "sample a" }, { "Samples/deep/b.mvs", "sample b" },
                                      { "Presets/p.fxp", "preset" }, { "readme.txt", "read me" },
                                      { "Samples/existing.mvs", "already there" } })
        EXPECT_EQ (target.getChildFile (path).loadFileAsString(), text) << path;
    EXPECT_EQ (target.getChildFile ("Samples/a.mvs").getLastModificationTime(), stamp) << "the copy keeps the file's time";
    EXPECT_TRUE (target.getChildFile ("elsewhere").isSymbolicLink()) << "a link moves as a link";
    EXPECT_EQ (outside.getChildFile ("keep.txt").loadFileAsString(), "not part of the library");
    EXPECT_FALSE (old.exists());

    EXPECT_EQ (manager->getPathVariable ("Morva"), target.getFullPathName());
    EXPECT_EQ (manager->getLibraryFolder ("Morva"), target);
    EXPECT_GE (recorder.count ("foldersChanged"), 1);
}

TEST_F (ContentFolders, StoppedMoveLeavesTheOldFolderWhole)
{
    const auto old = drive().getChildFile ("Old library");
    const auto target = drive().getChildFile ("New library");
    addFamilyAt ("Morva", old);
    for (const auto* name : { "A/a.mvs", "B/b.mvs", "C/c.mvs" })
        writeFile (old.getChildFile (name), name);
    ASSERT_TRUE (target.createDirectory());

    auto* job = new ProductManager::MoveContentFolderJob (*manager, "Morva", target);
    job->afterEntry = [job] { job->signalJobShouldExit(); }; // asked to stop after the first entry
    manager->taskPool.addJob (job, true);
    ASSERT_TRUE (pumpUntil ([&] { return tasks.finished(); }));
    ASSERT_TRUE (Kest::Test::runPostedMessages());

    EXPECT_EQ (tasks.errors, juce::StringArray ("Failed to move content folder"));
    for (const auto* name : { "A/a.mvs", "B/b.mvs", "C/c.mvs" })
        EXPECT_EQ (old.getChildFile (name).loadFileAsString(), name);
    EXPECT_EQ (target.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_EQ (manager->getLibraryFolder ("Morva"), old);
}

// The folders made for a move as it was accepted ("Kest" and the library folder in it) go again
// with a move that does not complete, as far as they are empty; a folder that was there before,
// or that holds anything, stays.
TEST_F (ContentFolders, AMoveThatDoesNotCompleteRemovesTheEmptyFoldersMadeForIt)
{
    const auto old = drive().getChildFile ("Old library");
    addFamilyAt ("Morva", old);
    const auto kest = drive().getChildFile ("Kest");
    const auto target = kest.getChildFile ("Morva library");

    enum class End { completes, stoppedAfterAnEntry, stoppedBeforeItRan };
    struct Case
    {
        const char* what;
        End end;
        bool kestThere;   // "Kest" was there before the move was accepted
        bool usersFile;   // the user put a file into "Kest" while the move ran
        bool kestStays, targetStays;
        bool targetGone = false; // an earlier move that was stopped took the target away again
    };
    const Case cases[] = {
        { "stopped after an entry", End::stoppedAfterAnEntry, false, false, false, false },
        { "stopped before it ran", End::stoppedBeforeItRan, false, false, false, false },
        { "stopped, with a file of the user's beside the target", End::stoppedAfterAnEntry, false, true, true, false },
        { "stopped, \"Kest\" there before", End::stoppedAfterAnEntry, true, false, true, false },
        { "completes", End::completes, false, false, true, true },
        { "completes, its target made again", End::completes, false, false, true, true, true },
        { "stopped, its target made again", End::stoppedAfterAnEntry, false, false, false, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        kest.deleteRecursively();
        for (const auto* name : { "A/a.mvs", "B/b.mvs" })
            writeFile (old.getChildFile (name), name);
        if (c.kestThere)
            ASSERT_TRUE (kest.createDirectory());
        if (c.usersFile)
            writeFile (kest.getChildFile ("notes.txt"), "the user's");

        // Accepted: the folders are made for the write test, the outermost of them handed on.
        auto made = outermostMissingFolder (target);
        EXPECT_EQ (made, c.kestThere || c.usersFile ? target : kest);
        ASSERT_TRUE (target.createDirectory());
        if (c.targetGone)
        {
            ASSERT_TRUE (kest.deleteRecursively());
            made = juce::File();
        }

        tasks.states.clear();
        tasks.errors.clear();
        auto* job = new ProductManager::MoveContentFolderJob (*manager, "Morva", target, made);
        if (c.end == End::stoppedBeforeItRan)
        {
            // Queued behind another job, and all work stops before its turn.
            manager->taskPool.addJob (new Kest::Test::GateJob (std::make_shared<juce::WaitableEvent>()), true);
            manager->taskPool.addJob (job, true);
            manager->stopAll();
            EXPECT_TRUE (tasks.states.empty());
        }
        else
        {
            if (c.end == End::stoppedAfterAnEntry)
                job->afterEntry = [job] { job->signalJobShouldExit(); };
            manager->taskPool.addJob (job, true);
            ASSERT_TRUE (pumpUntil ([&] { return tasks.finished(); }));
        }
        ASSERT_TRUE (pumpUntil ([&] { return manager->taskPool.getNumJobs() == 0; }));
        // What the ended job posted has run.
        ASSERT_TRUE (Kest::Test::runPostedMessages());

        EXPECT_EQ (kest.isDirectory(), c.kestStays);
        EXPECT_EQ (target.isDirectory(), c.targetStays);
        if (c.usersFile)
            EXPECT_EQ (kest.getChildFile ("notes.txt").loadFileAsString(), "the user's");
        const auto library = c.end == End::completes ? target : old;
        EXPECT_EQ (manager->getLibraryFolder ("Morva"), library);
        for (const auto* name : { "A/a.mvs", "B/b.mvs" })
            EXPECT_EQ (library.getChildFile (name).loadFileAsString(), name);

        if (c.end == End::completes)
            addFamilyAt ("Morva", old);
    }
}

TEST_F (ContentFolders, ADifferentFileInTheNewFolderStopsTheMoveUntilItIsGone)
{
    const auto old = drive().getChildFile ("Old library");
    const auto target = drive().getChildFile ("Kest/Morva library");
    addFamilyAt ("Morva", old);
    for (const auto& [path, text] : { std::pair { "Samples/a.mvs", "sample a" }, { "Samples/same.mvs", "same" },
                                      { "Presets/p.fxp", "preset" }, { "readme.txt", "read me" } })
        writeFile (old.getChildFile (path), text);
    const auto oldContents = contentsOf (old);

    // The new folder holds the user's own "a.mvs", and a "same.mvs" as the move brings it. The
    // folder "Samples" being there already, its entries are copied, not renamed.
    writeFile (target.getChildFile ("Samples/a.mvs"), "the user's");
    writeFile (target.getChildFile ("Samples/same.mvs"), "same");
    const auto targetContents = contentsOf (target);

    manager->moveContentFolder ("Morva", target);
    ASSERT_TRUE (pumpUntil ([&] { return tasks.finished(); }));
    ASSERT_TRUE (Kest::Test::runPostedMessages());

    EXPECT_EQ (tasks.errors, juce::StringArray ("Failed to move content folder\n\nThe new folder already holds a different file "
                                                "of the same name: " + target.getChildFile ("Samples/a.mvs").getFullPathName()));
    EXPECT_EQ (contentsOf (target), targetContents) << "the new folder holds what it held, and nothing more";
    EXPECT_EQ (contentsOf (old), oldContents);
    EXPECT_EQ (manager->getLibraryFolder ("Morva"), old);

    // Once the user has put their file away, the same move goes through; the identical file stays.
    ASSERT_TRUE (target.getChildFile ("Samples/a.mvs").deleteFile());
    tasks.states.clear();
    tasks.errors.clear();
    manager->moveContentFolder ("Morva", target);
    ASSERT_TRUE (pumpUntil ([&] { return tasks.finished(); }));
    ASSERT_TRUE (Kest::Test::runPostedMessages());

    EXPECT_TRUE (tasks.errors.isEmpty()) << tasks.errors.joinIntoString ("\n");
    EXPECT_EQ (contentsOf (target), oldContents);
    EXPECT_FALSE (old.exists());
    EXPECT_EQ (manager->getLibraryFolder ("Morva"), target);
}

// What the user, or another program, puts into the old library while the copy runs exists only
// there: the end of the move deletes only what it copied and what is unchanged since, and the
// log says what it left and where. "Samples" is in the new folder already, so it is copied.
TEST_F (ContentFolders, WhatChangesOrArrivesInTheOldFolderDuringTheCopyStaysThereAndTheLogNamesIt)
{
    const auto old = drive().getChildFile ("Old library");
    const auto target = drive().getChildFile ("New library");
    addFamilyAt ("Morva", old);
    const std::map<juce::String, juce::String> moved {
        { "Samples/a.mvs", "sample a" }, { "Samples/b.mvs", "sample b" }, { "Samples/deep/c.mvs", "sample c" },
        { "Presets/p.fxp", "preset" }, { "readme.txt", "read me" },
    };
    for (const auto& [path, text] : moved)
        writeFile (old.getChildFile (path), text);
    writeFile (target.getChildFile ("Samples/existing.mvs"), "already there");

    // Once "Samples" is copied, before the renames: a file arrives in it, one changes keeping its
    // size (a later time), one changes its size, and a new entry arrives beside it.
    auto* job = new ProductManager::MoveContentFolderJob (*manager, "Morva", target);
    job->afterEntry = [old, target, once = false]() mutable
    {
        if (once || ! target.getChildFile ("Samples/deep/c.mvs").exists())
            return;
        once = true;
        const auto a = old.getChildFile ("Samples/a.mvs");
        const auto copied = a.getLastModificationTime();
        writeFile (a, "sample A");
        ASSERT_TRUE (a.setLastModificationTime (copied + juce::RelativeTime::seconds (10)));
        writeFile (old.getChildFile ("Samples/b.mvs"), "sample b, longer");
        writeFile (old.getChildFile ("Samples/new.mvs"), "arrived");
        writeFile (old.getChildFile ("Late/late.mvs"), "arrived late");
    };
    LogWatch log;
    manager->taskPool.addJob (job, true);
    ASSERT_TRUE (pumpUntil ([&] { return tasks.finished(); }));
    ASSERT_TRUE (Kest::Test::runPostedMessages());

    EXPECT_TRUE (tasks.errors.isEmpty()) << tasks.errors.joinIntoString ("\n");
    EXPECT_EQ (manager->getLibraryFolder ("Morva"), target);
    auto expected = moved;
    expected["Samples/existing.mvs"] = "already there";
    for (const auto* folder : { "Samples", "Samples/deep", "Presets" })
        expected[folder] = "<folder>";
    EXPECT_EQ (contentsOf (target), expected) << "the library as it was copied";

    const std::map<juce::String, juce::String> left {
        { "Samples", "<folder>" },       { "Samples/a.mvs", "sample A" }, { "Samples/b.mvs", "sample b, longer" },
        { "Samples/new.mvs", "arrived" }, { "Late", "<folder>" },         { "Late/late.mvs", "arrived late" },
    };
    EXPECT_EQ (contentsOf (old), left);

    const auto start = "Left in " + old.getFullPathName() + " what changed or arrived there during the move to " + target.getFullPathName() + ": ";
    ASSERT_TRUE (log.containsStart (start, Kest::LogLevel::warn));
    for (const auto& [line, level] : log.lines())
        if (line.startsWith (start))
        {
            auto named = juce::StringArray::fromTokens (line.fromFirstOccurrenceOf (start, false, false), ", ", "");
            named.removeEmptyStrings();
            named.sort (false);
            EXPECT_EQ (named, juce::StringArray ({ "Late/late.mvs", "Samples/a.mvs", "Samples/b.mvs", "Samples/new.mvs" }));
        }
}

// Nothing that walks a library runs while the move holds the message thread: the window answers
// (a posted call runs) while the old folder is deleted after a move, and while a move that failed
// after copying (the family's settings refused, as on a full system drive) removes its copies.
// "A" is in the new folder already, so it is copied.
TEST_F (ContentFolders, TheWindowAnswersWhileAMoveDeletesTheOldFolderOrRemovesItsCopies)
{
    const auto old = drive().getChildFile ("Old library");
    const auto target = drive().getChildFile ("New library");
    for (const bool failing : { false, true })
    {
        SCOPED_TRACE (failing ? "a failed move removes its copies" : "a move deletes the old folder");
        removeFolder (old);
        removeFolder (target);
        addFamilyAt ("Morva", old);
        for (const auto* name : { "A/a.mvs", "B/b.mvs", "readme.txt" })
            writeFile (old.getChildFile (name), name);
        ASSERT_TRUE (target.getChildFile ("A").createDirectory());

        // Held there until a call posted to the message thread has run (a safety net of 20 s
        // against a thread that never answers).
        std::atomic<bool> held { false }, answered { false };
        const auto waitForAnAnswer = [&]
        {
            held = true;
            auto ran = std::make_shared<juce::WaitableEvent>();
            juce::MessageManager::callAsync ([ran] { ran->signal(); });
            answered = ran->wait (20000);
        };
        auto* job = new ProductManager::MoveContentFolderJob (*manager, "Morva", target);
        (failing ? job->beforeUndo : job->beforeRemoval) = waitForAnAnswer;
        tasks.states.clear();
        tasks.errors.clear();
        {
            // The drive of the shared documents takes no file as large as the family's settings.
            std::optional<FileSizeLimit> full;
            if (failing)
                full.emplace (64);
            manager->taskPool.addJob (job, true);
            ASSERT_TRUE (pumpUntil ([&] { return tasks.finished(); }));
        }
        ASSERT_TRUE (Kest::Test::runPostedMessages());

        EXPECT_TRUE (held.load());
        EXPECT_TRUE (answered.load()) << "the message thread was held";
        EXPECT_EQ (manager->getLibraryFolder ("Morva"), failing ? old : target);
        EXPECT_EQ (old.exists(), failing);
        EXPECT_EQ (target.getChildFile ("A/a.mvs").exists(), ! failing);
    }
}

// A file of the user's in the new folder keeps whatever name it has: one named as a copy's new
// file (".kest-copy-" and six letters or digits) is no partial copy of this program's, whether
// the move renames its entries beside it or copies them into its folder.
TEST_F (ContentFolders, AMoveKeepsTheUsersFilesNamedAsPartialCopies)
{
    const auto old = drive().getChildFile ("Old library");
    const auto target = drive().getChildFile ("Kest/Morva library");
    addFamilyAt ("Morva", old);
    for (const auto& [path, text] : { std::pair { "Samples/a.mvs", "sample a" }, { "readme.txt", "read me" } })
        writeFile (old.getChildFile (path), text);
    auto expected = contentsOf (old);
    // "Samples" being in the new folder already, the old one's entries are copied into it.
    for (const auto* path : { ".kest-copy-abc123", "Samples/.kest-copy-abc123" })
        writeFile (target.getChildFile (path), "the user's");
    for (const auto& [path, text] : contentsOf (target))
        expected[path] = text;

    moveWithoutError (target);

    EXPECT_EQ (contentsOf (target), expected);
    EXPECT_EQ (manager->getLibraryFolder ("Morva"), target);
}

TEST_F (ContentFolders, MoveOntoOrIntoTheOldFolderNeverDeletesIt)
{
    const auto old = drive().getChildFile ("Old library");
    addFamilyAt ("Morva", old);
    writeFile (old.getChildFile ("Samples/a.mvs"), "sample");

    // Links lead to the old folder and into it: where a folder really is decides.
    const auto linkToOld = drive().getChildFile ("Link library");
    const auto linkIntoOld = drive().getChildFile ("Inner link");
    old.getChildFile ("Inner").createDirectory();
    ASSERT_TRUE (old.createSymbolicLink (linkToOld, true));
    ASSERT_TRUE (old.getChildFile ("Inner").createSymbolicLink (linkIntoOld, true));

    struct Case
    {
        const char* what;
        juce::File target;
        bool fails; // false: the move succeeds without moving anything
    };
    const Case cases[] = { { "onto itself", old, false },
                           { "into itself", old.getChildFile ("Inner"), true },
                           { "into itself through a link", linkIntoOld, true },
                           { "onto itself through a link", linkToOld, false } };

    for (const auto& c : cases)
    {
        c.target.createDirectory();
        tasks.states.clear();
        tasks.errors.clear();
        manager->moveContentFolder ("Morva", c.target);
        ASSERT_TRUE (pumpUntil ([&] { return tasks.finished(); })) << c.what;
        ASSERT_TRUE (Kest::Test::runPostedMessages()) << c.what;

        // A move that cannot be made says why.
        EXPECT_EQ (tasks.errors.joinIntoString ("|"), c.fails ? "Failed to move content folder\n\nThe new folder " + c.target.getFullPathName()
                                                                     + " is inside the old one"
                                                               : juce::String()) << c.what;
        EXPECT_EQ (old.getChildFile ("Samples/a.mvs").loadFileAsString(), "sample") << c.what;
        EXPECT_EQ (manager->getLibraryFolder ("Morva"), c.target == linkToOld ? linkToOld : old) << c.what;
    }
}

// A new folder that cannot be made (its drive gone, its parent read-only, or a file in its way)
// ends the move with that cause, whatever the old folder holds: the family keeps its folder, in
// this run and at the next start.
TEST_F (ContentFolders, ANewFolderThatCannotBeMadeFailsTheMove)
{
    const auto old = drive().getChildFile ("Old library");
    const auto target = uncreatable ("New library");
    const auto cause = "Cannot create " + target.getFullPathName() + ": " + juce::File (target).createDirectory().getErrorMessage();

    struct Case
    {
        const char* what;
        bool oldThere;
        std::vector<const char*> files;
    };
    const Case cases[] = {
        { "no old folder", false, {} },
        { "an empty old folder", true, {} },
        { "an old folder with files", true, { "Samples/a.mvs", "readme.txt" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        old.deleteRecursively();
        if (c.oldThere)
        {
            ASSERT_TRUE (old.createDirectory());
        }
        for (const auto* name : c.files)
            writeFile (old.getChildFile (name), name);
        addFamilyAt ("Morva", old);
        const auto oldContents = contentsOf (old);

        tasks.states.clear();
        tasks.errors.clear();
        manager->taskPool.addJob (new ProductManager::MoveContentFolderJob (*manager, "Morva", target), true);
        ASSERT_TRUE (pumpUntil ([&] { return tasks.finished(); }));
        ASSERT_TRUE (Kest::Test::runPostedMessages());

        EXPECT_EQ (tasks.errors, juce::StringArray ("Failed to move content folder\n\n" + cause));
        EXPECT_EQ (manager->getPathVariable ("Morva"), old.getFullPathName());
        EXPECT_EQ (manager->getLibraryFolder ("Morva"), old) << "the next start reads the old folder";
        EXPECT_EQ (old.isDirectory(), c.oldThere);
        EXPECT_EQ (contentsOf (old), oldContents);
    }
}

TEST (VolatileFolders, AreTheSystemsTemporaryAndRunTimeFoldersUnlessNamed)
{
    {
        const ScopedEnvironment unset ("KEST_VOLATILE_DIRS", {});
        ::unsetenv ("KEST_VOLATILE_DIRS");
        EXPECT_EQ (volatileFolders(),
                   juce::Array<juce::File> ({ juce::File ("/tmp"), juce::File ("/var/tmp"), juce::File ("/dev/shm"), juce::File ("/run") }));
        EXPECT_TRUE (isInVolatileFolder (juce::File ("/dev/shm/Morva library")));
        EXPECT_TRUE (isInVolatileFolder (juce::File ("/tmp")));
        EXPECT_FALSE (isInVolatileFolder (juce::File ("/tmpfiles/Morva library")));
    }
    {
        const ScopedEnvironment named ("KEST_VOLATILE_DIRS", "/a:relative:/b/c");
        EXPECT_EQ (volatileFolders(), juce::Array<juce::File> ({ juce::File ("/a"), juce::File ("/b/c") }));
    }
    const ScopedEnvironment none ("KEST_VOLATILE_DIRS", "");
    EXPECT_TRUE (volatileFolders().isEmpty());
}

//==============================================================================
using Kest::Test::readRawFile;
using Kest::Test::writeRawFile;

// Runs in a child process with a mount namespace of its own: one target lies on another file
// system, so that everything is copied.
TEST_F (ContentFolders, DISABLED_NamesThatAreNoValidTextMoveByteForByte)
{
    // Names of an older system's encoding: "R\xe9sum\xe9s" is no UTF-8.
    const std::vector<std::pair<std::string, std::string>> files {
        { "Samples/R\xe9sum\xe9s/notes.txt", "notes" },
        { "Samples/R\xe9sum\xe9s/Sub\xff/deep.mvs", "deep" },
        { "Caf\xe9.txt", "top level" },
        { "Samples/plain.mvs", "plain" },
    };
    const auto otherDrive = drive().getChildFile ("Other drive");
    ASSERT_TRUE (otherDrive.createDirectory());
    const ScopedMemoryFileSystem otherFileSystem (otherDrive, "size=4m");
    ASSERT_TRUE (otherFileSystem.mounted) << otherFileSystem.error;

    struct Case
    {
        const char* what;
        juce::File old, target;
        bool targetHoldsSamples; // copied into the folder there, not renamed
    };
    const Case cases[] = {
        { "onto another file system", drive().getChildFile ("Old library"), otherDrive.getChildFile ("New library"), false },
        { "into a folder the target holds", otherDrive.getChildFile ("New library"), drive().getChildFile ("Third library"), true },
    };

    bool first = true;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        if (first)
        {
            addFamilyAt ("Morva", c.old);
            for (const auto& [path, content] : files)
                writeRawFile (c.old.getFullPathName().toStdString() + "/" + path, content);
        }
        first = false;
        ASSERT_EQ (manager->getLibraryFolder ("Morva"), c.old);
        EXPECT_EQ (countFiles (c.old), (juce::int64) files.size());
        if (c.targetHoldsSamples)
            ASSERT_TRUE (c.target.getChildFile ("Samples").createDirectory());
        else
            ASSERT_TRUE (c.target.createDirectory());

        tasks.states.clear();
        tasks.errors.clear();
        manager->taskPool.addJob (new ProductManager::MoveContentFolderJob (*manager, "Morva", c.target), true);
        ASSERT_TRUE (pumpUntil ([&] { return tasks.finished(); }));
        ASSERT_TRUE (Kest::Test::runPostedMessages());

        EXPECT_TRUE (tasks.errors.isEmpty()) << tasks.errors.joinIntoString ("\n");
        for (const auto& [path, content] : files)
            EXPECT_EQ (readRawFile (c.target.getFullPathName().toStdString() + "/" + path), content) << path;
        EXPECT_EQ (countFiles (c.target), (juce::int64) files.size()) << "nothing else arrived, no name was altered";
        EXPECT_FALSE (c.old.exists()) << "the old folder is gone, names that are no text too";
        EXPECT_EQ (manager->getLibraryFolder ("Morva"), c.target);
    }
}

TEST (ContentFolderMove, NamesThatAreNoValidTextMoveByteForByte)
{
    const auto result = runTestInOwnMountNamespace ("ContentFolders.DISABLED_NamesThatAreNoValidTextMoveByteForByte");
    EXPECT_TRUE (result.passed()) << result.output;
}

//==============================================================================
// Run in child processes with a mount namespace of their own: the new folder lies on another
// file system, so that the content is copied.
namespace
{
constexpr int bigFileBytes = 8 << 20;

/** A library holding one large file, and a new folder for it on another file system. */
class ContentFoldersOnAnotherDrive : public ContentFolders
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (mount.mounted) << mount.error;
        addFamilyAt ("Morva", old);
        const auto big = old.getChildFile ("Samples/big.bin");
        ASSERT_TRUE (big.getParentDirectory().createDirectory());
        juce::MemoryBlock block ((size_t) bigFileBytes);
        for (size_t i = 0; i < block.getSize(); ++i)
            static_cast<char*> (block.getData())[i] = (char) (i * 7 % 251);
        ASSERT_TRUE (big.replaceWithData (block.getData(), block.getSize()));
        ASSERT_TRUE (target.createDirectory());
    }

    static juce::File made (const juce::File& folder)
    {
        folder.createDirectory();
        return folder;
    }

    const juce::File otherDrive = made (drive().getChildFile ("Other drive"));
    ScopedMemoryFileSystem mount { otherDrive, "size=32m" };
    const juce::File old = drive().getChildFile ("Old library");
    const juce::File target = otherDrive.getChildFile ("Kest/Morva library");
};
} // namespace

TEST_F (ContentFoldersOnAnotherDrive, DISABLED_ProgressFollowsTheBytes)
{
    // Holds the copy after the first chunk of the file until the progress of that moment is seen.
    auto* job = new ProductManager::MoveContentFolderJob (*manager, "Morva", target);
    juce::WaitableEvent progressSeen (true);
    std::atomic<bool> held { false };
    job->afterChunk = [&]
    {
        if (! held.exchange (true))
            progressSeen.wait (30000);
    };
    manager->taskPool.addJob (job, true);

    ASSERT_TRUE (finishSignallingProgress (progressSeen));

    EXPECT_TRUE (tasks.errors.isEmpty()) << tasks.errors.joinIntoString ("\n");
    std::vector<float> progress;
    for (const auto& e : tasks.states)
        if (e.state == ProductManager::State::Progress)
            progress.push_back (e.progress);
    ASSERT_FALSE (progress.empty());
    // One chunk of the file was in the new folder when the first progress was sent: a file begun
    // is no file moved.
    EXPECT_GT (progress.front(), 0.0f);
    EXPECT_LE (progress.front(), 0.13f) << "1 MiB of 8 MiB";
    EXPECT_TRUE (std::is_sorted (progress.begin(), progress.end()));
    EXPECT_EQ (target.getChildFile ("Samples/big.bin").getSize(), bigFileBytes);
    EXPECT_FALSE (old.exists());
}

TEST (ContentFolderMove, ProgressOnAnotherDriveFollowsTheBytes)
{
    const auto result = runTestInOwnMountNamespace ("ContentFoldersOnAnotherDrive.DISABLED_ProgressFollowsTheBytes");
    EXPECT_TRUE (result.passed()) << result.output;
}

TEST_F (ContentFoldersOnAnotherDrive, DISABLED_AStopInTheMiddleOfAFileRemovesWhatWasCopied)
{
    for (const auto& [path, text] : { std::pair { "Samples/small.mvs", "small" }, { "Presets/p.fxp", "preset" },
                                      { "readme.txt", "read me" } })
        writeFile (old.getChildFile (path), text);
    writeFile (target.getChildFile ("Samples/mine.txt"), "the user's");
    const auto oldContents = contentsOf (old);
    const auto targetContents = contentsOf (target);

    // The stop comes while the large file is being written (its partial copy is the only file
    // of the new folder that has reached a whole chunk); nothing more may be written after it.
    auto* job = new ProductManager::MoveContentFolderJob (*manager, "Morva", target);
    std::atomic<bool> stopped { false };
    std::atomic<int> chunksAfterStop { 0 };
    job->afterChunk = [&, job]
    {
        if (stopped)
        {
            ++chunksAfterStop;
            return;
        }
        for (const auto& file : target.getChildFile ("Samples").findChildFiles (juce::File::findFiles, false, ".kest-copy-*"))
        {
            if (file.getSize() >= (1 << 20))
            {
                stopped = true;
                job->signalJobShouldExit();
            }
        }
    };
    manager->taskPool.addJob (job, true);
    ASSERT_TRUE (pumpUntil ([&] { return tasks.finished(); }));
    ASSERT_TRUE (Kest::Test::runPostedMessages());

    ASSERT_TRUE (stopped.load());
    EXPECT_EQ (chunksAfterStop.load(), 0) << "the copy of the file ends at the stop";
    EXPECT_EQ (tasks.errors, juce::StringArray ("Failed to move content folder"));
    EXPECT_EQ (contentsOf (target), targetContents) << "what was copied is gone, the user's file stays";
    EXPECT_EQ (contentsOf (old), oldContents);
    EXPECT_EQ (manager->getLibraryFolder ("Morva"), old);
}

TEST (ContentFolderMove, AStopInTheMiddleOfAFileOnAnotherDriveRemovesWhatWasCopied)
{
    const auto result = runTestInOwnMountNamespace ("ContentFoldersOnAnotherDrive.DISABLED_AStopInTheMiddleOfAFileRemovesWhatWasCopied");
    EXPECT_TRUE (result.passed()) << result.output;
}

// A path that the old drive holds can be too long on the new one, whose folder lies deeper: the
// move fails, says why and where, and loses nothing of the user's.
TEST_F (ContentFoldersOnAnotherDrive, DISABLED_APathTooLongForTheNewFolderSaysWhy)
{
    constexpr size_t longestPath = PATH_MAX - 1;
    const auto oldPath = old.getFullPathName().toStdString();
    const auto targetPath = target.getFullPathName().toStdString();
    const auto deeper = targetPath.size() - oldPath.size();

    /** A folder below the old one, "Deep/...", whose path has `length` bytes; its last name is
        longer than the new folder lies deeper, so that only the last can be too long there. */
    const auto folderOfLength = [&] (size_t length)
    {
        auto path = oldPath + "/Deep";
        while (length - path.size() > 230)
            path += "/" + std::string (200, 'a');
        return path + "/" + std::string (length - path.size() - 1, 'b');
    };

    struct Case
    {
        const char* what;
        std::string file;      // in the old folder
        std::string tooLong;   // its place (or that of its folder) in the new folder
    };
    const auto folder = folderOfLength (longestPath - 8);
    const auto fileName = std::string (40, 'c');
    const auto fileFolder = folderOfLength (longestPath - 1 - fileName.size());
    ASSERT_LT (fileFolder.size() + deeper, longestPath) << "only the file's own path is too long";
    const Case cases[] = {
        { "a folder", folder + "/f.txt", targetPath + folder.substr (oldPath.size()) },
        { "a file", fileFolder + "/" + fileName, targetPath + (fileFolder + "/" + fileName).substr (oldPath.size()) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_LE (c.file.size(), longestPath);
        ASSERT_GT (c.tooLong.size(), longestPath);
        ASSERT_TRUE (juce::File (juce::String (oldPath + "/Deep")).deleteRecursively());
        writeRawFile (c.file, "the user's sample");
        writeRawFile (targetPath + "/Samples/mine.txt", "the user's");
        const auto oldContents = rawTree (oldPath);
        const auto targetContents = rawTree (targetPath);
        LogWatch log;

        moveUntilItEnds (target);

        const auto cause = "Cannot read " + Kest::Platform::displayPath (c.tooLong) + ": " + juce::String (std::strerror (ENAMETOOLONG));
        EXPECT_EQ (tasks.errors, juce::StringArray ("Failed to move content folder\n\n" + cause));
        EXPECT_TRUE (log.contains ("Failed to copy " + old.getFullPathName() + "/Deep to " + target.getFullPathName() + "/Deep: " + cause,
                                   Kest::LogLevel::error));
        EXPECT_EQ (rawTree (oldPath), oldContents) << "the old folder stays whole";
        EXPECT_EQ (rawTree (targetPath), targetContents) << "the new folder holds what it held";
        EXPECT_EQ (manager->getLibraryFolder ("Morva"), old);
    }
}

TEST (ContentFolderMove, APathTooLongForTheNewFolderSaysWhy)
{
    const auto result = runTestInOwnMountNamespace ("ContentFoldersOnAnotherDrive.DISABLED_APathTooLongForTheNewFolderSaysWhy");
    EXPECT_TRUE (result.passed()) << result.output;
}

//==============================================================================
// Runs in a child process as the user nobody, for whom read-only folders really are read-only.
TEST_F (ContentFolders, DISABLED_FailedMoveLeavesTheOldFolderWhole)
{
    ASSERT_NE (::getuid(), 0u);
    const auto old = drive().getChildFile ("Old library");
    addFamilyAt ("Morva", old);
    const std::pair<const char*, const char*> files[] = { { "Instruments/i.mvs", "instrument" },
                                                          { "Samples/a.mvs", "sample" },
                                                          { "readme.txt", "read me" } };
    for (const auto& [path, text] : files)
        writeFile (old.getChildFile (path), text);

    const auto expectOldWhole = [&] (const char* when)
    {
        for (const auto& [path, text] : files)
            EXPECT_EQ (old.getChildFile (path).loadFileAsString(), text) << path << " " << when;
        EXPECT_EQ (manager->getLibraryFolder ("Morva"), old) << when;
        EXPECT_EQ (manager->getPathVariable ("Morva"), old.getFullPathName()) << when;
    };

    // A target that stays unwritable after the request for administrator rights: no move.
    const auto locked = drive().getChildFile ("Locked");
    ASSERT_TRUE (locked.createDirectory());
    ASSERT_TRUE (locked.setReadOnly (true));
    {
        LogWatch log;
        manager->moveContentFolder ("Morva", locked);
        EXPECT_TRUE (log.contains ("Requesting admin access to move content", Kest::LogLevel::warn));
    }
    EXPECT_EQ (tasks.errors, juce::StringArray ("No write access to library folder: \n" + locked.getFullPathName()));
    EXPECT_EQ (manager->taskPool.getNumJobs(), 0);
    expectOldWhole ("after the refused target");

    // A target whose "Instruments" cannot be written: that entry fails part-way through the move.
    const auto target = drive().getChildFile ("New library");
    const auto instruments = target.getChildFile ("Instruments");
    ASSERT_TRUE (instruments.createDirectory());
    ASSERT_TRUE (instruments.setReadOnly (true));
    tasks.errors.clear();
    LogWatch log;

    manager->moveContentFolder ("Morva", target);
    ASSERT_TRUE (pumpUntil ([&] { return tasks.finished(); }));
    ASSERT_TRUE (Kest::Test::runPostedMessages());

    // The message and the log say what failed where, and why.
    const auto cause = "Cannot write in " + instruments.getFullPathName() + ": " + juce::String (std::strerror (EACCES));
    EXPECT_EQ (tasks.errors, juce::StringArray ("Failed to move content folder\n\n" + cause));
    EXPECT_TRUE (log.contains ("Failed to copy " + old.getChildFile ("Instruments").getFullPathName() + " to "
                                   + instruments.getFullPathName() + ": " + cause,
                               Kest::LogLevel::error));
    EXPECT_EQ (tasks.states.front().state, ProductManager::State::Started);
    expectOldWhole ("after the failed move");
    EXPECT_FALSE (target.getChildFile ("readme.txt").exists()) << "entries moved before the failure went back";
    EXPECT_FALSE (target.getChildFile ("Samples").exists());

    instruments.setReadOnly (false);
    locked.setReadOnly (false);
}

TEST (ContentFolderMove, FailedMoveLeavesTheOldFolderWholeForAnUnprivilegedUser)
{
    const auto result = runTestInChild ("ContentFolders.DISABLED_FailedMoveLeavesTheOldFolderWhole", true);
    EXPECT_TRUE (result.passed()) << result.output;
}

//==============================================================================
// Run in a child process with a mount namespace of its own: the old and the new folder lie on one
// small file system, and the new folder holds a "Samples" folder already, so that the old
// folder's "Samples" is copied into it byte by byte, not renamed.
namespace
{
constexpr int sampleBytes = 3 << 20;

class ContentFoldersOnASmallDrive : public ContentFolders
{
protected:
    void SetUp() override { ASSERT_TRUE (mount.mounted) << mount.error; }

    static juce::File made (const juce::File& folder)
    {
        folder.createDirectory();
        return folder;
    }

    /** Fills the drive with a file of its own until `bytes` are free. */
    void leaveFree (juce::int64 bytes)
    {
        const auto filler = smallDrive.getChildFile ("filler.bin");
        const auto room = smallDrive.getBytesFreeOnVolume() - bytes;
        ASSERT_GT (room, 0);
        juce::MemoryBlock block ((size_t) room, true);
        ASSERT_TRUE (filler.replaceWithData (block.getData(), block.getSize()));
        ASSERT_EQ (smallDrive.getBytesFreeOnVolume(), bytes);
    }

    const juce::File smallDrive = made (drive().getChildFile ("Small drive"));
    ScopedMemoryFileSystem mount { smallDrive, "size=8m" };
    const juce::File old = smallDrive.getChildFile ("Old library");
    const juce::File target = smallDrive.getChildFile ("Kest/Morva library");
};
} // namespace

// A copy on the move's own drive starts only when the drive has room for what it writes (the
// files the new folder holds already with the same size need none), and a move that finds no
// room, or runs out of it in the middle of a file, says why. Either way the old folder stays
// whole and the new one holds what it held.
TEST_F (ContentFoldersOnASmallDrive, DISABLED_ACopyWithoutRoomOnTheDriveSaysWhy)
{
    struct Case
    {
        const char* what;
        bool targetHoldsTheSample; // the new folder holds the large file already, as an earlier move left it
        bool driveClaimsRoom;      // the drive reports more room than it has
        bool moves;
    };
    const Case cases[] = {
        { "the drive has too little room for the copy", false, false, false },
        { "the drive runs full in the middle of the file", false, true, false },
        { "the new folder holds the file already: nothing to copy", true, false, true },
    };

    juce::MemoryBlock sample ((size_t) sampleBytes);
    for (size_t i = 0; i < sample.getSize(); ++i)
        static_cast<char*> (sample.getData())[i] = (char) (i * 13 % 251);

    struct RoomyDisk : FakeMachine
    {
        juce::int64 volumeFreeBytes (const juce::String&) override { return (juce::int64) 1 << 40; }
    } roomyDisk;
    roomyDisk.volumeList = machine.volumeList;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        for (const auto& entry : smallDrive.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            ASSERT_TRUE (entry.deleteRecursively());
        addFamilyAt ("Morva", old);
        ASSERT_TRUE (old.getChildFile ("Samples").createDirectory());
        ASSERT_TRUE (old.getChildFile ("Samples/big.mvs").replaceWithData (sample.getData(), sample.getSize()));
        writeFile (old.getChildFile ("readme.txt"), "read me");
        writeFile (target.getChildFile ("Samples/mine.txt"), "the user's");
        if (c.targetHoldsTheSample)
        {
            ASSERT_TRUE (target.getChildFile ("Samples/big.mvs").replaceWithData (sample.getData(), sample.getSize()));
        }
        leaveFree (1 << 20);
        const auto oldContents = contentsOf (old);
        const auto targetContents = contentsOf (target);

        std::optional<Kest::Platform::ScopedSystem> claim;
        if (c.driveClaimsRoom)
            claim.emplace (roomyDisk);
        LogWatch log;
        moveUntilItEnds (target);
        claim.reset();

        if (c.moves)
        {
            EXPECT_TRUE (tasks.errors.isEmpty()) << tasks.errors.joinIntoString ("\n");
            EXPECT_EQ (target.getChildFile ("readme.txt").loadFileAsString(), "read me");
            EXPECT_EQ (target.getChildFile ("Samples/big.mvs").getSize(), sampleBytes);
            EXPECT_FALSE (old.exists());
            EXPECT_EQ (manager->getLibraryFolder ("Morva"), target);
            continue;
        }

        EXPECT_EQ (tasks.errors, juce::StringArray ("Failed to move content folder\n\nThe destination drive does not have "
                                                    "enough free space for the content folder."))
            << tasks.errors.joinIntoString ("\n");
        if (! c.driveClaimsRoom)
        {
            EXPECT_TRUE (log.containsStart ("Not enough free space to copy " + old.getChildFile ("Samples").getFullPathName(),
                                            Kest::LogLevel::error));
        }
        EXPECT_EQ (contentsOf (old), oldContents);
        EXPECT_EQ (contentsOf (target), targetContents) << "what was copied is gone, the user's file stays";
        EXPECT_EQ (manager->getLibraryFolder ("Morva"), old);
    }
}

TEST (ContentFolderMove, ACopyWithoutRoomOnTheDriveSaysWhy)
{
    const auto result = runTestInOwnMountNamespace ("ContentFoldersOnASmallDrive.DISABLED_ACopyWithoutRoomOnTheDriveSaysWhy");
    EXPECT_TRUE (result.passed()) << result.output;
}

//==============================================================================
// A move killed in the middle of a file leaves that file's partial copy (a hidden ".kest-copy-"
// file) in the new folder; the next move into that folder removes it. The folders lie in a
// scratch folder that the parent test names to its children; the new folder holds a "Samples"
// folder already, so that the old one's is copied into it.
namespace
{
juce::File killedMoveFolder()
{
    return juce::File (juce::SystemStats::getEnvironmentVariable ("KEST_TEST_MOVE_FOLDER", {}));
}

/** A folder "tmp" in `folder`, for the temporary folders of a child that may be killed: a
    killed child leaves its own (its test environment among them) behind. */
juce::File temporaryFolderIn (const juce::File& folder)
{
    const auto temporary = folder.getChildFile ("tmp");
    temporary.createDirectory();
    return temporary;
}

/** The partial copies below the folder, hidden files included. */
juce::Array<juce::File> partialCopiesIn (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFiles, true, ".kest-copy-*", juce::File::FollowSymlinks::no);
}

/** The two runs keep their record of partial copies in one data folder, as two runs of the
    program do. */
void shareTheRecordOfPartialCopies()
{
    Kest::Platform::setPartialCopyRecord (killedMoveFolder().getChildFile ("partialCopies.list"));
}
} // namespace

TEST_F (ContentFolders, DISABLED_MoveUntilKilled)
{
    const auto shared = killedMoveFolder();
    ASSERT_TRUE (shared.isDirectory());
    shareTheRecordOfPartialCopies();
    addFamilyAt ("Morva", shared.getChildFile ("Old library"));

    // Held after the first chunk of the large file until the parent kills the process.
    auto* job = new ProductManager::MoveContentFolderJob (*manager, "Morva", shared.getChildFile ("New library"));
    juce::WaitableEvent never;
    job->afterChunk = [&never] { never.wait (120000); };
    manager->taskPool.addJob (job, true);
    pumpUntil ([] { return false; }, 120000);
}

TEST_F (ContentFolders, DISABLED_MoveAfterAKilledMove)
{
    const auto shared = killedMoveFolder();
    const auto old = shared.getChildFile ("Old library");
    const auto target = shared.getChildFile ("New library");
    ASSERT_FALSE (partialCopiesIn (target).isEmpty()) << "the killed move left its partial copy";
    shareTheRecordOfPartialCopies();
    addFamilyAt ("Morva", old);

    // What either folder holds, the partial copy left out (entries the killed move renamed are
    // in the new folder already).
    auto expected = contentsOf (target);
    for (const auto& file : partialCopiesIn (target))
        expected.erase (file.getRelativePathFrom (target));
    for (const auto& [path, text] : contentsOf (old))
        expected[path] = text;

    moveWithoutError (target);

    EXPECT_TRUE (partialCopiesIn (target).isEmpty()) << partialCopiesIn (target)[0].getFullPathName();
    EXPECT_EQ (contentsOf (target), expected);
    EXPECT_EQ (expected.count ("Samples/mine.txt"), 1u);
    EXPECT_EQ (expected.count ("Samples/big.mvs"), 1u);
    EXPECT_EQ (manager->getLibraryFolder ("Morva"), target);
}

TEST (ContentFolderMove, APartialCopyAKilledMoveLeftGoesWithTheNextMove)
{
    ScratchFolder shared ("kest-move-killed");
    const ScopedEnvironment environment ("KEST_TEST_MOVE_FOLDER", shared.file().getFullPathName());
    const auto old = shared / "Old library";
    const auto target = shared / "New library";
    juce::MemoryBlock sample ((size_t) (4 << 20));
    for (size_t i = 0; i < sample.getSize(); ++i)
        static_cast<char*> (sample.getData())[i] = (char) (i * 7 % 251);
    ASSERT_TRUE (old.getChildFile ("Samples").createDirectory());
    ASSERT_TRUE (old.getChildFile ("Samples/big.mvs").replaceWithData (sample.getData(), sample.getSize()));
    writeFile (old.getChildFile ("readme.txt"), "read me");
    writeFile (target.getChildFile ("Samples/mine.txt"), "the user's");

    auto child = [&]
    {
        const ScopedEnvironment temporary ("TMPDIR", temporaryFolderIn (shared.file()).getFullPathName());
        return startTestInChild ("ContentFolders.DISABLED_MoveUntilKilled");
    }();
    ASSERT_NE (child, nullptr);

    // Wait until part of the file is in the new folder (a safety net against a hang, not a timing).
    bool partial = false;
    for (int i = 0; i < 6000 && ! partial && child->isRunning(); ++i)
    {
        for (const auto& file : partialCopiesIn (target))
            partial = partial || file.getSize() >= (1 << 20);
        if (! partial)
            juce::Thread::sleep (10);
    }
    child->kill();
    child->waitForProcessToFinish (10000);
    ASSERT_TRUE (partial) << child->readAllProcessOutput();

    const auto result = runTestInChild ("ContentFolders.DISABLED_MoveAfterAKilledMove");
    EXPECT_TRUE (result.passed()) << result.output;
}

//==============================================================================
// A move ended at any step, and the start after it. A child process moves Morva's library and
// ends as its parent says: killed where a crash or a power cut could end it, stopped, failing, or
// complete. The parent then starts afresh on the same shared documents folder, as the next run of
// the program would, and looks at the library that start uses and at the registry value through
// which the Morva plug-in finds it. "A" and "B" are in the new folder already, so that they are
// copied into it; the other entries are renamed, unless the new folder holds them all already
// (", every entry copied"), as when it lies on another drive.
namespace
{
const std::pair<const char*, const char*> movedLibrary[] = {
    { "A/a.mvs", "sample a" }, { "B/b.mvs", "sample b" }, { "C/c.mvs", "sample c" }, { "readme.txt", "read me" },
};

/** How the child's move ends (KEST_TEST_MOVE_ENDING). */
juce::String moveEnding()
{
    return juce::SystemStats::getEnvironmentVariable ("KEST_TEST_MOVE_ENDING", {});
}

/** The shared documents folder of the moving run and of the start after it. */
juce::File movedDocuments()
{
    return killedMoveFolder().getChildFile ("documents");
}

/** Ends the process at once, as a crash or a power cut would, with a note that it got here. */
void killHere()
{
    killedMoveFolder().getChildFile ("killed").replaceWithText (moveEnding());
    ::kill (::getpid(), SIGKILL);
    for (;;)
        ::pause();
}
} // namespace

TEST_F (ContentFolders, DISABLED_MoveEndingAsTheParentSays)
{
    const auto shared = killedMoveFolder();
    const ScopedEnvironment documents ("KEST_SHARED_DIR", movedDocuments().getFullPathName());
    const auto old = shared.getChildFile ("Old library");
    const auto target = shared.getChildFile ("New library");
    for (const auto& [path, text] : movedLibrary)
        writeFile (old.getChildFile (path), text);
    for (const auto* folder : { "A", "B" })
        ASSERT_TRUE (target.getChildFile (folder).createDirectory());
    const auto fullEnding = moveEnding();
    const auto ending = fullEnding.upToFirstOccurrenceOf (", every entry copied", false, false);
    if (ending != fullEnding)
    {
        ASSERT_TRUE (target.getChildFile ("C").createDirectory());
        writeFile (target.getChildFile ("readme.txt"), "read me");
    }
    machine.registryStore = shared.getChildFile ("registry.json");
    addFamilyAt ("Morva", old);

    if (ending.contains ("the registry takes"))
    {
        const auto value = (ending.contains ("the old folder back") ? old : target).getFullPathName();
        const bool afterIt = ending.contains ("killed after");
        machine.registryWriteSeen = [value, afterIt] (const juce::String& written, bool done)
        {
            if (written == value && done == afterIt)
                killHere();
        };
    }

    auto* job = new ProductManager::MoveContentFolderJob (*manager, "Morva", target);
    if (ending == "killed while copying")
        job->afterChunk = [] { killHere(); };
    else if (ending == "stopped while copying")
        job->afterChunk = [job] { job->signalJobShouldExit(); };
    else if (ending == "killed among the renames" || ending.startsWith ("stopped among the renames") || ending.startsWith ("a rename fails"))
        job->afterEntry = [job, target, ending, once = false]() mutable
        {
            // One of the two entries that are renamed is in the new folder, the other is not yet.
            const bool renamedC = target.getChildFile ("C").exists();
            if (once || ! (renamedC || target.getChildFile ("readme.txt").exists()))
                return;
            once = true;
            if (ending == "killed among the renames")
                killHere();
            if (ending.startsWith ("stopped among the renames"))
            {
                job->signalJobShouldExit();
                return;
            }

            // Something of the other one's name turns up in the new folder, so that its rename
            // fails: what the copy that follows finds there, or a file of the user's.
            const bool same = ! ending.contains ("its copy");
            if (renamedC)
                writeFile (target.getChildFile ("readme.txt"), same ? "read me" : "the user's");
            else if (same)
                ASSERT_TRUE (target.getChildFile ("C").createDirectory());
            else
                writeFile (target.getChildFile ("C/c.mvs"), "the user's");
        };
    else if (ending == "killed before the old folder goes")
        job->beforeRemoval = [] { killHere(); };
    else if (ending == "killed while the old folder goes")
        job->beforeRemoval = [old]
        {
            // The deletion had gone as far as the first entry.
            removeFolder (old.getChildFile ("A"));
            killHere();
        };
    else if (ending.startsWith ("the new drive goes away") || ending.startsWith ("a copied file leaves the new folder"))
    {
        // The new folder's drive is unplugged, or a file the move copied goes from it: either
        // before the new folder is recorded (after the copies, before the renames) or before the
        // old folder goes. Where the drive was, its bare mount point lies on another file system.
        const auto gone = std::make_shared<std::atomic<bool>>(false);
        machine.fileSystemSeen = [this, gone, target] (const juce::String& path) -> std::optional<juce::uint64>
        {
            const auto real = machine.System::fileSystemOf (path);
            const bool onIt = path == target.getFullPathName() || juce::File (path).isAChildOf (target);
            return gone->load() && onIt && real.has_value() ? std::optional<juce::uint64> (*real + 1) : real;
        };
        const auto strike = [gone, target, drive = ending.startsWith ("the new drive")]
        {
            if (drive)
                gone->store (true);
            else
                ASSERT_TRUE (target.getChildFile ("A/a.mvs").deleteFile());
        };
        if (ending.endsWith ("before the old folder goes"))
            job->beforeRemoval = strike;
        else
            job->afterEntry = [target, strike, once = false]() mutable
            {
                // The two copies are in the new folder ("A" and "B"), nothing is renamed yet.
                if (! once && target.getChildFile ("A/a.mvs").exists() && target.getChildFile ("B/b.mvs").exists())
                {
                    once = true;
                    strike();
                }
            };
    }
    else
    {
        ASSERT_TRUE (ending == "completes" || ending == "the new folder cannot be saved" || ending.contains ("the registry takes"))
            << ending;
    }

    LogWatch log;
    {
        // The drive of the shared documents takes no file as large as the family's settings.
        std::optional<FileSizeLimit> full;
        if (ending == "the new folder cannot be saved")
            full.emplace (64);
        manager->taskPool.addJob (job, true);
        ASSERT_TRUE (pumpUntil ([&] { return tasks.finished(); }));
    }
    ASSERT_TRUE (Kest::Test::runPostedMessages());

    // What the user was told goes to the parent. This run, the settings the next start reads and
    // the registry value name one folder.
    ASSERT_TRUE (shared.getChildFile ("reported").replaceWithText (tasks.errors.joinIntoString ("|"), false, false, "\n"));
    if (ending.startsWith ("a rename fails"))
    {
        EXPECT_TRUE (log.containsStart ("Cannot rename " + old.getFullPathName(), Kest::LogLevel::warn));
    }
    const auto inUse = manager->getPathVariable ("Morva");
    EXPECT_EQ (manager->getLibraryFolder ("Morva").getFullPathName(), inUse);
    EXPECT_EQ (machine.morvaContentPath(), inUse);
}

TEST_F (ContentFolders, AMoveEndedAtAnyStepLeavesAWholeLibraryForTheNextStart)
{
    const auto reference = scratch / "reference";
    for (const auto& [path, text] : movedLibrary)
        writeFile (reference.getChildFile (path), text);
    const auto library = contentsOf (reference);

    enum class InUse { oldFolder, newFolder };
    struct Case
    {
        const char* ending;
        bool killed;
        InUse inUse;
        const char* reported = ""; // what the user was told, for a run that was not killed
        bool usersFile = false;    // a file of the user's turned up in the new folder
    };
    const auto sameName = "Failed to move content folder\n\nThe new folder already holds a different file of the same name: ";
    // "<new>" stands for the new folder's path.
    const auto offTheDrive = "Failed to move content folder\n\nThe new folder <new> is no longer on the drive it was on when the move began";
    const auto aFileGone = "Failed to move content folder\n\nThe new folder no longer holds <new>/A/a.mvs as the move left it";
    const Case cases[] = {
        { "completes", false, InUse::newFolder },
        { "stopped while copying", false, InUse::oldFolder, "Failed to move content folder" },
        { "killed while copying", true, InUse::oldFolder },
        { "killed among the renames", true, InUse::newFolder },
        { "stopped among the renames", false, InUse::oldFolder, "Failed to move content folder" },
        { "a rename fails", false, InUse::newFolder },
        { "a rename fails, and so does its copy", false, InUse::oldFolder, sameName, true },
        { "killed before the old folder goes", true, InUse::newFolder },
        { "killed while the old folder goes", true, InUse::newFolder },
        { "killed while the old folder goes, every entry copied", true, InUse::newFolder },
        { "killed before the registry takes the new folder", true, InUse::newFolder },
        { "killed after the registry takes the new folder", true, InUse::newFolder },
        { "killed before the registry takes the new folder, every entry copied", true, InUse::newFolder },
        { "stopped among the renames, killed before the registry takes the old folder back", true, InUse::oldFolder },
        { "stopped among the renames, killed after the registry takes the old folder back", true, InUse::oldFolder },
        { "the new folder cannot be saved", false, InUse::oldFolder, "Failed to move content folder\n\nCannot save " },
        { "the new drive goes away while copying", false, InUse::oldFolder, offTheDrive },
        { "the new drive goes away before the old folder goes", false, InUse::oldFolder, offTheDrive },
        { "a copied file leaves the new folder while copying", false, InUse::oldFolder, aFileGone },
        { "a copied file leaves the new folder before the old folder goes", false, InUse::oldFolder, aFileGone },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.ending);
        ScratchFolder shared ("kest-move-ended");
        const ScopedEnvironment folder ("KEST_TEST_MOVE_FOLDER", shared.file().getFullPathName());
        const ScopedEnvironment ending ("KEST_TEST_MOVE_ENDING", c.ending);
        const auto old = shared / "Old library";
        const auto target = shared / "New library";

        const auto result = [&]
        {
            const ScopedEnvironment temporary ("TMPDIR", temporaryFolderIn (shared.file()).getFullPathName());
            return runTestInChild ("ContentFolders.DISABLED_MoveEndingAsTheParentSays");
        }();
        // The file of the user's, in the place of one of the two entries that are renamed.
        const auto usersFile = target.getChildFile (target.getChildFile ("readme.txt").existsAsFile() ? "readme.txt" : "C/c.mvs");
        if (c.killed)
        {
            EXPECT_EQ ((shared / "killed").loadFileAsString(), c.ending) << result.output;
        }
        else
        {
            EXPECT_TRUE (result.passed()) << result.output;
            auto reported = juce::String (c.reported);
            if (reported.endsWith ("Cannot save "))
                reported << (shared / "documents/Kest/morva/settings.json").getFullPathName();
            if (c.usersFile)
                reported << usersFile.getFullPathName();
            reported = reported.replace ("<new>", target.getFullPathName());
            EXPECT_EQ ((shared / "reported").loadFileAsString(), reported);
        }

        // The next start, and the Morva plug-in that finds the library through the registry.
        const ScopedEnvironment documents ("KEST_SHARED_DIR", (shared / "documents").getFullPathName());
        machine.registryStore = shared / "registry.json";
        makeManager().addFamily ("Morva");
        ASSERT_TRUE (pumpUntil ([&] { return manager->taskPool.getNumJobs() == 0; }));
        const auto inUse = manager->getPathVariable ("Morva");
        EXPECT_EQ (inUse, (c.inUse == InUse::oldFolder ? old : target).getFullPathName());
        EXPECT_EQ (manager->getLibraryFolder ("Morva").getFullPathName(), inUse);
        EXPECT_EQ (machine.morvaContentPath(), inUse);
        EXPECT_EQ (contentsOf (juce::File (inUse)), library) << "the library in use is whole";
        if (c.inUse == InUse::oldFolder && ! c.killed)
        {
            std::map<juce::String, juce::String> held { { "A", "<folder>" }, { "B", "<folder>" } };
            if (c.usersFile)
            {
                held[usersFile.getRelativePathFrom (target)] = "the user's";
                if (usersFile.getParentDirectory() != target)
                    held["C"] = "<folder>";
            }
            EXPECT_EQ (contentsOf (target), held) << "the new folder holds what it held";
        }

        // Its products are installed for it.
        auto& product = add (1);
        for (const auto& [path, text] : movedLibrary)
        {
            product.files.push_back ({ std::string ("$morva$/") + path, (juce::int64) std::strlen (text) });
            product.totalLength += (juce::int64) std::strlen (text);
        }
        manager->verifyProduct (1, false, false);
        ASSERT_TRUE (pumpUntil ([&] { return manager->taskPool.getNumJobs() == 0; }));
        EXPECT_EQ (manager->getProduct (1).installState, product::Installed);
        if (c.inUse == InUse::newFolder && ! c.killed)
        {
            EXPECT_FALSE (old.exists());
        }
    }
}

//==============================================================================
// A move takes no folder that is, holds or lies inside another folder the program keeps: the
// move would carry that folder off, or delete what it holds with the old folder. It is refused
// with a message naming the other folder, and nothing is moved or made.
TEST_F (ContentFolders, AMoveRefusesFoldersThatOverlapAnotherKeptFolder)
{
    const auto libraries = scratch / "libraries";
    const auto brambler = libraries.getChildFile ("Brambler library");
    const auto settingsFolder = ProductManager::getFamilySettingsFile ("Morva").getParentDirectory();
    const auto userFolder = scratch / "user/morva";
    struct Case
    {
        const char* what;
        juce::File old, target;
        juce::String subject; // the folder the message is about
        juce::String overlap; // how and with what
    };
    const auto inBrambler = brambler.getChildFile ("Morva library");
    const auto moved = scratch / "elsewhere/Morva library";
    const Case cases[] = {
        { "into another family's library", libraries.getChildFile ("Morva library"), inBrambler, "The new folder " + inBrambler.getFullPathName(),
          "lies inside the library folder of Brambler, " + brambler.getFullPathName() },
        { "onto the family's user folder", libraries.getChildFile ("Morva library"), userFolder, "The new folder " + userFolder.getFullPathName(),
          "is the user folder of Morva, " + userFolder.getFullPathName() },
        { "onto the family's settings folder", libraries.getChildFile ("Morva library"), settingsFolder,
          "The new folder " + settingsFolder.getFullPathName(), "is the settings folder of Morva, " + settingsFolder.getFullPathName() },
        { "into the program's data folder", libraries.getChildFile ("Morva library"), Kest::Platform::dataFolder().getChildFile ("Morva library"),
          "The new folder " + Kest::Platform::dataFolder().getChildFile ("Morva library").getFullPathName(),
          "lies inside the program's data folder, " + Kest::Platform::dataFolder().getFullPathName() },
        { "a library that holds another family's", libraries, moved, "The library folder " + libraries.getFullPathName(),
          "holds the library folder of Brambler, " + brambler.getFullPathName() },
    };

    writeFile (brambler.getChildFile ("Samples/b.wav"), "brambler's");
    addFamilyAt ("Brambler", brambler);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        writeFile (c.old.getChildFile ("Samples/m.wav"), "morva's");
        addFamilyAt ("Morva", c.old);
        const auto oldContents = contentsOf (c.old);
        const auto bramblerContents = contentsOf (brambler);
        const bool targetThere = c.target.exists();
        const auto settingsText = ProductManager::getFamilySettingsFile ("Morva").loadFileAsString();

        tasks.states.clear();
        tasks.errors.clear();
        manager->moveContentFolder ("Morva", c.target);
        ASSERT_TRUE (pumpUntil ([&] { return tasks.finished() || ! tasks.errors.isEmpty(); }));
        ASSERT_TRUE (pumpUntil ([&] { return manager->taskPool.getNumJobs() == 0; }));
        ASSERT_TRUE (Kest::Test::runPostedMessages());

        EXPECT_EQ (tasks.errors, juce::StringArray ("Failed to move content folder\n\n" + c.subject + " " + c.overlap + "."));
        EXPECT_EQ (manager->getPathVariable ("Morva"), c.old.getFullPathName());
        EXPECT_EQ (manager->getLibraryFolder ("Morva"), c.old);
        EXPECT_EQ (contentsOf (c.old), oldContents);
        EXPECT_EQ (contentsOf (brambler), bramblerContents);
        EXPECT_EQ (c.target.exists(), targetThere) << "nothing is made for a refused move";
        EXPECT_EQ (manager->getPathVariable ("Brambler"), brambler.getFullPathName());
        if (c.target == settingsFolder)
        {
            EXPECT_EQ (ProductManager::getFamilySettingsFile ("Morva").loadFileAsString(), settingsText);
        }
        c.old.getChildFile ("Samples/m.wav").deleteFile();
    }
}

// What slips past the checks (a move queued without them) still tells no lie: a family whose
// library lay in the moved folder is verified again, so its products no longer say installed
// over what the move took away, and the old folder, which holds that library, is not deleted.
TEST_F (ContentFolders, AMoveVerifiesAgainTheFamiliesWhoseLibraryLayInTheOldFolder)
{
    const auto old = scratch / "libraries/Morva library";
    const auto brambler = old.getChildFile ("Brambler library");
    const auto target = scratch / "elsewhere/Morva library";
    writeFile (old.getChildFile ("Samples/m.wav"), "morva's");
    writeFile (brambler.getChildFile ("Samples/b.wav"), "brambler's");
    addFamilyAt ("Morva", old);
    addFamilyAt ("Brambler", brambler);

    auto& product = add (7, "Brambler");
    product.files.push_back ({ "$brambler$/Samples/b.wav", 10 });
    product.totalLength = 10;
    manager->verifyProduct (7, false, false);
    ASSERT_TRUE (pumpUntil ([&] { return manager->taskPool.getNumJobs() == 0 && manager->getProduct (7).queueState == product::Idle; }));
    ASSERT_EQ (manager->getProduct (7).installState, product::Installed);

    LogWatch log;
    tasks.states.clear();
    tasks.errors.clear();
    manager->taskPool.addJob (new ProductManager::MoveContentFolderJob (*manager, "Morva", target), true);
    ASSERT_TRUE (pumpUntil ([&] { return tasks.finished(); }));
    ASSERT_TRUE (pumpUntil ([&] { return manager->taskPool.getNumJobs() == 0 && manager->getProduct (7).queueState == product::Idle; }));
    ASSERT_TRUE (Kest::Test::runPostedMessages());

    EXPECT_EQ (manager->getPathVariable ("Morva"), target.getFullPathName());
    EXPECT_EQ (target.getChildFile ("Brambler library/Samples/b.wav").loadFileAsString(), "brambler's") << "it went with the move";
    EXPECT_NE (manager->getProduct (7).installState, product::Installed);
    EXPECT_TRUE (old.isDirectory()) << "the old folder holds another family's library";
    EXPECT_TRUE (log.containsStart ("Kept " + old.getFullPathName() + ": It holds the library folder of Brambler", Kest::LogLevel::warn));
}
