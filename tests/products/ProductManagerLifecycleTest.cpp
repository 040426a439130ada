/*
 * Tests the product manager's lifetime: its path variables, a one-time move of a family's user
 * files into the family's user folder, the saved last-known states, its three worker pools, and
 * how reset and stopAll wind down running and queued jobs. Each test drives a run through the
 * fixture: makeManager starts one, add puts records in its catalogue, and manager.reset() destroys
 * it, which is when the states are written that the next makeManager reads back. Two disabled
 * tests run only through a child process, one as another user id and one in its own mount
 * namespace. TestJob wraps a lambda so a test decides when a pool job ends and whether it heeds
 * shouldExit.
 */
#include "tests/products/CatalogueTestSupport.h"

#include "modules/platform/Folders.h"
#include "tests/support/ChildTest.h"
#include "tests/support/RawFiles.h"
#include "tests/support/ScopedMemoryFileSystem.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <sys/stat.h>
#include <unistd.h>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

using Kest::Test::ProductManagerFixture;

namespace
{
using Lifecycle = ProductManagerFixture;
using ResetWithJobs = ProductManagerFixture;

/** A job that runs a function and can be told to keep going after it was asked to stop. */
class TestJob : public juce::ThreadPoolJob
{
public:
    explicit TestJob (std::function<void (TestJob&)> body) : juce::ThreadPoolJob ("TestJob"), work (std::move (body)) {}

    // Runs the body once, passing the job itself so the body can poll shouldExit, and always
    // reports jobHasFinished, so the pool never runs it again.
    JobStatus runJob() override
    {
        work (*this);
        return jobHasFinished;
    }

    using juce::ThreadPoolJob::shouldExit;

private:
    // The body given at construction, called by runJob on the pool's thread.
    std::function<void (TestJob&)> work;
};

// Polls every 2 ms with no timeout: a flag that is never set hangs the test.
void waitFor (const std::atomic<bool>& flag)
{
    while (! flag.load())
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
}

// Reads the states file the manager saves, lastKnownState.json in dataFolder, as parsed JSON.
juce::var readStateFile()
{
    return juce::JSON::parse (juce::File (dataFolder.getChildFile ("lastKnownState.json")).loadFileAsString());
}

// Linear search by id; the pointer goes into states' own array, so it is valid only while that var
// lives unchanged, and it is nullptr when states is no array or no element has the id.
const juce::var* findState (const juce::var& states, int id)
{
    if (auto* array = states.getArray())
        for (auto& element : *array)
            if ((int) element["id"] == id)
                return &element;
    return nullptr;
}
} // namespace

//==============================================================================
// As each of two accounts in turn: "$tmp$" is a folder of the account's own, open to nobody else,
// that stays when the program ends, and an installer can be put there whatever the other
// account left in its own.
TEST_F (Lifecycle, DISABLED_TempVariableIsTheAccountsOwnFolder)
{
    auto& pm = makeManager();
    // The variable name is given here without its dollar signs.
    const juce::File temp (pm.getPathVariable ("tmp"));
    struct stat st {};
    // lstat, not stat, so a symbolic link put in place of the folder fails the directory check
    // rather than being followed.
    ASSERT_EQ (::lstat (temp.getFullPathName().toRawUTF8(), &st), 0) << temp.getFullPathName();
    EXPECT_TRUE (S_ISDIR (st.st_mode));
    EXPECT_EQ (st.st_uid, ::geteuid());
    // Exactly owner-only permissions, no more and no fewer.
    EXPECT_EQ (st.st_mode & 0777, 0700u);
    EXPECT_FALSE (temp.isAChildOf (Kest::Platform::privateTempFolder())) << "not a folder of this run only";
    EXPECT_NE (temp, Kest::Platform::privateTempFolder());

    // Written as the download job writes: a file beside the target, renamed into place.
    const juce::File installer (pm.expandPath ("$tmp$/Kest Zubit Setup.exe"));
    // The part file sits beside the installer with the extra ".kestpart" suffix and is renamed
    // over it.
    const auto part = installer.getSiblingFile (installer.getFileName() + ".kestpart");
    ASSERT_TRUE (part.replaceWithText ("installer of uid " + juce::String ((int) ::geteuid())));
    ASSERT_TRUE (part.moveFileTo (installer));
    EXPECT_EQ (installer.loadFileAsString(), "installer of uid " + juce::String ((int) ::geteuid()));

    // Destroying the manager must leave the installer in place.
    manager.reset();
    EXPECT_TRUE (installer.existsAsFile()) << "it outlives the manager";
    EXPECT_EQ (juce::File (makeManager().getPathVariable ("tmp")), temp) << "the same folder every run";
}

TEST (TempVariable, EveryAccountHasItsOwn)
{
    // Runs the disabled test above in a child process as each of these two user ids in turn; the
    // child's output is printed when it fails.
    for (const int uid : { 65534, 65533 })
    {
        const auto result = Kest::Test::runTestInChildAs ("Lifecycle.DISABLED_TempVariableIsTheAccountsOwnFolder", uid);
        EXPECT_TRUE (result.passed()) << "uid " << uid << ":\n" << result.output;
    }
}

TEST_F (Lifecycle, FixedPathVariablesExpandAndComeBackAfterReset)
{
    auto& pm = makeManager();
    // Expected locations, built straight from the platform folders.
    const auto temp = Kest::Platform::dataFolder().getChildFile ("tmp");
    const auto app = Kest::Platform::environmentFolder ("ProgramData").getChildFile ("Kest");

    EXPECT_EQ (pm.getPathVariable ("tmp"), temp.getFullPathName());
    // "APP" here and "$app$" below reach the same folder, so the name's case does not matter for
    // this variable.
    EXPECT_EQ (pm.getPathVariable ("APP"), app.getFullPathName());
    EXPECT_EQ (pm.expandPath ("$tmp$/x/y.dat"), temp.getFullPathName() + "/x/y.dat");
    EXPECT_EQ (pm.expandPath ("$app$/a"), app.getFullPathName() + "/a");
    EXPECT_EQ (pm.expandPath ("plain/path"), "plain/path");
    // An unknown variable gives an empty result, not the path unchanged.
    EXPECT_EQ (pm.expandPath ("$morva$/Samples/a.mvs"), "") << "an unknown variable gives no location";

    {
        // The map is keyed with the dollar signs included and written only under the write lock.
        const juce::ScopedWriteLock lock (pm.pathVariablesLock);
        pm.pathVariables["$morva$"] = scratch / "Morva library";
    }
    EXPECT_EQ (pm.expandPath ("$morva$/Samples/a.mvs"), (scratch / "Morva library").getFullPathName() + "/Samples/a.mvs");

    pm.reset();
    // Two entries, tmp and app: reset drops every variable a family added and sets the fixed ones
    // again.
    EXPECT_EQ (pm.pathVariables.size(), 2u) << "family variables go, the fixed ones come back";
    EXPECT_EQ (pm.getPathVariable ("morva"), "");
    EXPECT_EQ (pm.getPathVariable ("tmp"), temp.getFullPathName());
}

TEST_F (Lifecycle, MovesTheFamiliesUserFilesOnce)
{
    // The family folder lies in shared documents, outside scratch, so the test clears it itself.
    const auto shared = Kest::Platform::sharedDocumentsFolder();
    const auto familyFolder = shared.getChildFile ("Kest/morva");
    const auto userFolder = scratch / "user/morva";
    const auto writeFamilySettings = [&] (const juce::String& userPath)
    {
        familyFolder.createDirectory();
        auto settingsObject = std::make_unique<juce::DynamicObject>();
        if (userPath.isNotEmpty())
            settingsObject->setProperty ("user_folder", userPath);
        familyFolder.getChildFile ("settings.json").replaceWithText (juce::JSON::toString (juce::var (settingsObject.release())));
    };
    // User files (the User presets folder and likes.csv) next to files that must stay: notes.txt,
    // and Likes.csv, whose name differs only in case.
    const auto fillFamilyFolder = [&]
    {
        familyFolder.getChildFile ("User presets/Lead.fxp").create();
        familyFolder.getChildFile ("likes.csv").replaceWithText ("1;2");
        familyFolder.getChildFile ("notes.txt").replaceWithText ("stays");
        familyFolder.getChildFile ("Likes.csv").replaceWithText ("other case stays");
    };

    struct Case
    {
        const char* what;
        std::function<void()> prepare;
        bool moves;
    };
    // Only the last case moves: a move needs user_folder set, the family folder present and the
    // user folder not yet there.
    const Case cases[] = {
        { "no user folder set", [&] { writeFamilySettings (""); fillFamilyFolder(); }, false },
        { "user folder already there", [&] { writeFamilySettings (userFolder.getFullPathName()); fillFamilyFolder(); userFolder.createDirectory(); }, false },
        { "family folder missing", [&] { writeFamilySettings (userFolder.getFullPathName()); familyFolder.deleteRecursively(); }, false },
        { "moves", [&] { writeFamilySettings (userFolder.getFullPathName()); fillFamilyFolder(); }, true },
    };

    for (const auto& c : cases)
    {
        // Every case starts with both trees gone.
        shared.getChildFile ("Kest").deleteRecursively();
        (scratch / "user").deleteRecursively();
        c.prepare();
        // Noted before the manager runs, to compare with what is left after it.
        const bool familyFolderExisted = familyFolder.isDirectory();
        const bool userFolderExisted = userFolder.isDirectory();

        // One whole manager life; the move must be done by the time it is destroyed.
        makeManager();
        manager.reset();

        if (c.moves)
        {
            EXPECT_TRUE (userFolder.getChildFile ("User presets/Lead.fxp").existsAsFile()) << c.what;
            EXPECT_EQ (userFolder.getChildFile ("likes.csv").loadFileAsString(), "1;2") << c.what;
            // What moved is gone from the family folder, not copied; names differing only in case
            // and settings.json stay, and nothing else is carried over.
            EXPECT_FALSE (familyFolder.getChildFile ("User presets").exists()) << c.what;
            EXPECT_FALSE (familyFolder.getChildFile ("likes.csv").exists()) << c.what;
            EXPECT_TRUE (familyFolder.getChildFile ("notes.txt").existsAsFile()) << c.what;
            EXPECT_TRUE (familyFolder.getChildFile ("Likes.csv").existsAsFile()) << c.what;
            EXPECT_TRUE (familyFolder.getChildFile ("settings.json").existsAsFile()) << c.what;
            EXPECT_FALSE (userFolder.getChildFile ("notes.txt").exists()) << c.what;
        }
        else
        {
            // Without a move the user folder exists exactly when it did before, and nothing was
            // copied into it.
            EXPECT_EQ (userFolder.isDirectory(), userFolderExisted) << c.what;
            EXPECT_FALSE (userFolder.getChildFile ("likes.csv").exists()) << c.what;
            // In the missing family folder case there is nothing left there to check.
            if (familyFolderExisted)
            {
                EXPECT_TRUE (familyFolder.getChildFile ("likes.csv").existsAsFile()) << c.what;
            }
        }
    }
    // Shared documents lie outside scratch, so they are cleared here.
    shared.getChildFile ("Kest").deleteRecursively();
}

// Runs in a child process with a mount namespace of its own: the user folder lies on another file
// system, so that the user files and folders are copied there.
TEST_F (Lifecycle, DISABLED_MovesUserFilesWithNamesThatAreNoValidTextByteForByte)
{
    // Names of an older system's encoding, and bytes from 0x80 up after two that a loose reading
    // takes for "/" (0xc0 0xaf).
    const std::string resume = "R\xe9sum\xe9s", loose = "x\xc0\xaf\x80\xff";
    const auto familyFolder = Kest::Platform::sharedDocumentsFolder().getChildFile ("Kest/morva");
    const auto otherDrive = scratch / "other drive";
    ASSERT_TRUE (otherDrive.createDirectory());
    // A 4 MB memory file system is mounted over the other drive folder, so the user folder lies on
    // a different file system from the family folder.
    const Kest::Test::ScopedMemoryFileSystem otherFileSystem (otherDrive, "size=4m");
    // error holds why the mount failed.
    ASSERT_TRUE (otherFileSystem.mounted) << otherFileSystem.error;
    const auto userFolder = otherDrive.getChildFile ("morva");

    ASSERT_TRUE (familyFolder.createDirectory());
    // user_folder is written as a quoted JSON string of the path.
    ASSERT_TRUE (familyFolder.getChildFile ("settings.json").replaceWithText ("{\"user_folder\": " + userFolder.getFullPathName().quoted() + "}"));

    struct Row
    {
        // Both are raw bytes; path is relative to the family folder.
        std::string path, content; // below the family folder
        bool isUserFile;
    };
    // Rows under User presets, User samples and likes.csv are user files and must move; the same
    // names elsewhere must stay.
    const Row rows[] = {
        { "User presets/" + resume + "/notes.txt", "notes", true },
        { "User presets/" + loose + ".fxp", "loose", true },
        { "User samples/" + resume + "/Sub\xff/deep.mvs", "deep", true },
        { "likes.csv", "1;2", true },
        { resume + "/notes.txt", "no user file", false },
        { loose, "no user file either", false },
    };
    // Kept as std::string so the raw helpers write and read the names as bytes, with no text
    // conversion.
    const auto familyPath = familyFolder.getFullPathName().toStdString();
    // The tree the user folder must hold afterwards: relative path to content, user files only.
    std::map<std::string, std::string> moved;
    for (const auto& row : rows)
    {
        Kest::Test::writeRawFile (familyPath + "/" + row.path, row.content);
        if (row.isUserFile)
            moved[row.path] = row.content;
    }

    makeManager();
    manager.reset();

    // The whole user folder tree is compared, so a name altered by a text conversion, an extra
    // file or a lost one all fail.
    EXPECT_EQ (Kest::Test::rawTree (userFolder.getFullPathName().toStdString()), moved);
    // likes.csv is gone from the family folder, so it was moved and not only copied.
    EXPECT_EQ (Kest::Test::readRawFile (familyPath + "/likes.csv"), "<missing>") << "a file is moved";
    for (const auto& row : rows)
    {
        // Files outside the user folders stay with their content unchanged.
        if (! row.isUserFile)
        {
            EXPECT_EQ (Kest::Test::readRawFile (familyPath + "/" + row.path), row.content) << "stays: " << row.path;
        }
    }
}

TEST (LifecycleOnTwoFileSystems, MovesUserFilesWithNamesThatAreNoValidTextByteForByte)
{
    // Runs the disabled test above in a child process with its own mount namespace, so the mount
    // stays inside the child.
    const auto result = Kest::Test::runTestInOwnMountNamespace ("Lifecycle.DISABLED_MovesUserFilesWithNamesThatAreNoValidTextByteForByte");
    EXPECT_TRUE (result.passed()) << result.output;
}

TEST_F (Lifecycle, SavesTheStatesOfTheRecordsHeldAtExit)
{
    const auto content = scratch / "content";
    const auto presetFolder = content.getChildFile ("Presets");
    const auto sampleFolder = content.getChildFile ("Samples");
    // Only the lower-case b.fxp and b.mvs exist on disk.
    presetFolder.getChildFile ("b.fxp").create();
    sampleFolder.getChildFile ("b.mvs").create();
    // The states saved before hold a product 404 that the catalogue below does not have.
    ASSERT_TRUE (stateFile().replaceWithText (R"([{"id": 404, "status": 3, "completion": 1}])"));

    auto& pm = makeManager();
    {
        const juce::ScopedWriteLock lock (pm.pathVariablesLock);
        // Points $morva$ at the content folder, so the listed files resolve there.
        pm.pathVariables["$morva$"] = content;
    }

    auto& full = add (1);
    full.installState = product::Installed;
    full.completion = 1.0;
    // The sample folder comes from the first listed .mvs file, b.mvs, which exists; readme.txt
    // comes earlier but is no .mvs file.
    full.files = { { "$morva$/Samples/readme.txt", 1, 0, 1, 0, 0, 0, 0 },
                   { "$morva$/Presets/B.FXP", 1, 0, 2, 0, 0, 0, 0 },  // missing: upper case is another file here
                   { "$morva$/Presets/b.fxp", 1, 0, 3, 0, 0, 0, 0 },
                   { "$morva$/Samples/b.mvs", 1, 0, 4, 0, 0, 0, 0 } };

    auto& partial = add (2);
    partial.installState = product::UpdateAvailable;
    partial.completion = 0.25;
    partial.files = { { "$morva$/Presets/missing.fxp", 1, 0, 5, 0, 0, 0, 0 },
                      { "$morva$/Presets/b.fxp", 1, 0, 6, 0, 0, 0, 0 } }; // only the first ".fxp" counts

    manager.reset();

    const auto states = readStateFile();
    ASSERT_TRUE (states.isArray());
    // Only records held at exit are saved.
    EXPECT_EQ (states.size(), 2) << "product 404 left the catalogue and loses its state";

    const auto* first = findState (states, 1);
    ASSERT_NE (first, nullptr);
    EXPECT_EQ ((int) (*first)["status"], product::Installed);
    EXPECT_DOUBLE_EQ ((double) (*first)["completion"], 1.0);
    // The preset folder is left out because B.FXP, the first .fxp file listed, does not exist,
    // even though b.fxp later in the list does.
    EXPECT_FALSE (first->hasProperty ("presetFolder")) << "the first listed .fxp file is missing";
    EXPECT_EQ ((*first)["sampleFolder"].toString(), sampleFolder.getFullPathName());

    const auto* second = findState (states, 2);
    ASSERT_NE (second, nullptr);
    EXPECT_EQ ((int) (*second)["status"], product::UpdateAvailable);
    EXPECT_DOUBLE_EQ ((double) (*second)["completion"], 0.25);
    EXPECT_FALSE (second->hasProperty ("presetFolder"));
    // Record 2 has no presetFolder since missing.fxp comes first, and no sampleFolder since no
    // .mvs file is listed.
    EXPECT_FALSE (second->hasProperty ("sampleFolder"));

    auto keys = first->getDynamicObject()->getProperties();
    // Four keys in this order; a folder that was not found is left out, not written empty.
    ASSERT_EQ (keys.size(), 4);
    EXPECT_EQ (keys.getName (0).toString(), "id");
    EXPECT_EQ (keys.getName (1).toString(), "status");
    EXPECT_EQ (keys.getName (2).toString(), "completion");
    EXPECT_EQ (keys.getName (3).toString(), "sampleFolder");

    // The next run reads them back, and a shorter file leaves nothing of the longer one behind.
    auto& next = makeManager();
    // The next run loads both states, and a folder comes back as a juce::File.
    EXPECT_EQ (next.lastKnownStates.size(), 2u);
    EXPECT_EQ (next.lastKnownStates.at (1).sampleFolder, sampleFolder);
    // Only record 1 is held in this run, so the file must shrink from two entries to one.
    add (1);
    manager.reset();
    EXPECT_EQ (readStateFile().size(), 1);
}

// The states are replaced whole: a second name of the old file (a hard link) keeps the old
// bytes, which an in-place rewrite would have changed.
TEST_F (Lifecycle, TheStatesAreReplacedWholeNeverRewrittenInPlace)
{
    const juce::String old = R"([{"id": 5, "status": 3, "completion": 1}, {"id": 6, "status": 3, "completion": 1}])";
    ASSERT_TRUE (stateFile().replaceWithText (old));
    const auto oldName = scratch / "second-name-of-the-old-states";
    // A second hard link to the old states file: writing over that file would change what this
    // name reads too.
    ASSERT_EQ (::link (stateFile().getFullPathName().toRawUTF8(), oldName.getFullPathName().toRawUTF8()), 0);

    makeManager();
    add (1);
    manager.reset();

    EXPECT_EQ (readStateFile().size(), 1);
    // The old bytes are still there under the second name, so the manager wrote a new file and
    // replaced the name.
    EXPECT_EQ (oldName.loadFileAsString(), old) << "the old file was not written over";
}

TEST_F (Lifecycle, ARunWithoutACatalogueKeepsTheStatesSavedBefore)
{
    const juce::String saved = R"([{"id": 5, "status": 3, "completion": 1}])";

    struct Case
    {
        const char* what;
        std::function<void (ProductManager&)> run;
    };
    // Two ways a run ends without a catalogue: none ever loaded, or one loaded and then cleared by
    // pm.reset.
    const Case cases[] = {
        { "no catalogue at all", [] (ProductManager&) {} },
        { "a catalogue, then a reset and no new one", [this] (ProductManager& pm) { add (5); pm.reset(); } },
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (stateFile().replaceWithText (saved));
        c.run (makeManager());
        manager.reset();
        // The file is compared byte for byte, so it was not rewritten either.
        EXPECT_EQ (stateFile().loadFileAsString(), saved) << c.what;
    }

    stateFile().deleteFile();
    makeManager();
    manager.reset();
    // With no states file and no catalogue, no file is created.
    EXPECT_FALSE (stateFile().exists()) << "nothing to save, nothing written";
}

TEST_F (Lifecycle, SavedNumbersOutsideTheirRangeAreNoIdsOrStates)
{
    // Ids outside int's range, a status outside its range, and a status written as a string.
    ASSERT_TRUE (stateFile().replaceWithText (R"([{"id": 1e300, "status": 3, "completion": 1},
        {"id": 4294967303, "status": 3, "completion": 1}, {"id": 8, "status": 1e300, "completion": 1},
        {"id": 9, "status": "2", "completion": 0.5}])"));
    auto& pm = makeManager();

    // An id of 1e300 is not clamped to int's lowest value; the entry is dropped.
    EXPECT_EQ (pm.lastKnownStates.count (std::numeric_limits<int>::min()), 0u) << "no id of its own";
    // 4294967303 is 2^32 + 7, so a cut down to 32 bits would give 7; the entry is dropped instead.
    EXPECT_EQ (pm.lastKnownStates.count (7), 0u) << "4294967303 is not 7";
    ASSERT_EQ (pm.lastKnownStates.count (8), 1u);
    // A status out of range keeps the entry but turns into Unknown.
    EXPECT_EQ (pm.lastKnownStates.at (8).status, (int) product::InstallState::Unknown);
    ASSERT_EQ (pm.lastKnownStates.count (9), 1u);
    // A status given as the string "2" is read as 2.
    EXPECT_EQ (pm.lastKnownStates.at (9).status, 2);
}

TEST_F (Lifecycle, AnEmptyCatalogueStillReplacesTheStatesSavedBefore)
{
    ASSERT_TRUE (stateFile().replaceWithText (R"([{"id": 5, "status": 3, "completion": 1}])"));
    // "{}" counts as a catalogue with no products, so exit writes an empty array over the old
    // states.
    ProductManagerTestAccess::parseCatalogue (makeManager(), "{}");
    manager.reset();

    const auto states = readStateFile();
    ASSERT_TRUE (states.isArray()) << "the account owns no product any more";
    EXPECT_EQ (states.size(), 0);
}

TEST_F (Lifecycle, ThreePoolsOfOneWorkerNamedPool)
{
    auto& pm = makeManager();
    std::vector<juce::String> names (3);
    std::vector<int> order;
    juce::CriticalSection orderLock;
    std::atomic<int> finished { 0 };

    // Each of the three pools must have exactly one thread named "Pool".
    juce::ThreadPool* pools[] = { &pm.taskPool, &pm.downloadPool, &pm.installerPool };
    for (int p = 0; p < 3; ++p)
    {
        EXPECT_EQ (pools[p]->getNumThreads(), 1);
        // Each job writes only its own slot in names; the test reads it after finished counts
        // every job.
        pools[p]->addJob (new TestJob ([&, p] (TestJob&)
                          {
                              names[(size_t) p] = juce::Thread::getCurrentThread()->getThreadName();
                              ++finished;
                          }), true);
    }
    // Five more jobs on the task pool record the order in which they ran.
    for (int i = 0; i < 5; ++i)
        pm.taskPool.addJob (new TestJob ([&, i] (TestJob&)
                            {
                                {
                                    const juce::ScopedLock lock (orderLock);
                                    order.push_back (i);
                                }
                                ++finished;
                            }), true);

    // 8 is the three name jobs plus the five order jobs; there is no timeout.
    while (finished.load() < 8)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    for (const auto& name : names)
        EXPECT_EQ (name, "Pool");
    EXPECT_EQ (order, (std::vector<int> { 0, 1, 2, 3, 4 })) << "one worker: jobs run in the order queued";
}

TEST_F (Lifecycle, ResetTellsProductsChangedOnceWithRecordsAndQueueGone)
{
    // Fill every piece of state that reset must clear or keep.
    auto& pm = makeManager();
    auto& a = add (1);
    add (2);
    {
        const juce::ScopedLock lock (pm.queueLock);
        // The queue entry points at record a, which reset drops.
        pm.queue.add ({ &a, false });
        pm.completedNames.add ("Product 1");
    }
    pm.families.push_back ("Morva");
    pm.autoDownloads.push_back ({ "$tmp$/x", "https://example.invalid/x" });
    pm.noFamilies = true;
    pm.downloadSpeed = 1000.0;
    pm.vst2Folder = scratch / "vst";
    pm.lastKnownStates[3] = {};

    // Records what the manager shows during the notification; the starting values would fail the
    // checks if productsChanged were never called.
    struct Listener : ProductManager::Listener
    {
        ProductManager& pm;
        int productsChangedCalls = 0;
        bool sawRecords = true;
        int queueSizeSeen = -1;
        explicit Listener (ProductManager& m) : pm (m) {}
        void productsChanged() override
        {
            ++productsChangedCalls;
            sawRecords = ! pm.products.empty() || ! pm.productIds.empty();
            queueSizeSeen = pm.getQueueSize();
        }
    } listener (pm);
    pm.addListener (&listener);

    pm.reset();

    // One notification, sent after the records and the queue were already empty.
    EXPECT_EQ (listener.productsChangedCalls, 1);
    EXPECT_FALSE (listener.sawRecords);
    EXPECT_EQ (listener.queueSizeSeen, 0) << "no queue entry may point at a dropped record";
    EXPECT_TRUE (pm.families.empty());
    EXPECT_TRUE (pm.autoDownloads.empty());
    EXPECT_TRUE (pm.completedNames.isEmpty());
    EXPECT_FALSE (pm.noFamilies);
    EXPECT_EQ (pm.downloadSpeed.load(), 0.0);
    EXPECT_EQ (pm.vst2Folder, scratch / "vst") << "reset keeps the folders";
    // Reset keeps both the folders and the saved states.
    EXPECT_EQ (pm.lastKnownStates.count (3), 1u) << "and the saved states";
    pm.removeListener (&listener);
}

TEST_F (Lifecycle, PauseOnlyChangesTheFlag)
{
    auto& pm = makeManager();
    EXPECT_FALSE (pm.isPaused());
    // Pausing touches only the flag, no job or queue.
    pm.pause();
    EXPECT_TRUE (pm.isPaused());
    pm.resume();
    EXPECT_FALSE (pm.isPaused());
}

TEST_F (Lifecycle, PendingTasksCountDownFromManyThreads)
{
    auto& pm = makeManager();
    // 4 threads times 1000 calls bring 4000 down to exactly 0 only if each decrement is atomic.
    pm.pendingTasks = 4000;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&pm] { for (int i = 0; i < 1000; ++i) pm.pendingTaskDone(); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ (pm.pendingTasks.load(), 0);
}

//==============================================================================
// reset while every pool has a running job and more queued behind it. Run under
// AddressSanitizer in the sanitizer build: a record freed too early shows up there.

TEST_F (ResetWithJobs, QueuedJobsAreDroppedAndRunningOnesNeverReachFreedRecords)
{
    auto& pm = makeManager();
    juce::ThreadPool* pools[] = { &pm.taskPool, &pm.downloadPool, &pm.installerPool };

    std::atomic<int> queuedJobsRun { 0 };
    std::atomic<int> running { 0 };
    std::atomic<bool> releaseStubborn { false }, stubbornDone { false };

    // For each pool: a record, a queue entry for it, one job working on the record until asked to
    // stop, and three jobs queued behind that one.
    for (int p = 0; p < 3; ++p)
    {
        auto& r = add (100 + p);
        {
            const juce::ScopedLock lock (pm.queueLock);
            pm.queue.add ({ &r, p == 0 });
        }

        // The running job works on its record until it is asked to stop.
        auto* recordPointer = &r;
        // Keeps writing to the record until shouldExit, so the sanitizer reports a record freed
        // while the job still runs; files is cleared past 64 entries to keep it small.
        pools[p]->addJob (new TestJob ([&, recordPointer] (TestJob& job)
                          {
                              ++running;
                              while (! job.shouldExit())
                              {
                                  recordPointer->taskProgress = recordPointer->taskProgress + 0.001;
                                  recordPointer->files.push_back ({ "$tmp$/f", 1, 0, 1, 0, 0, 0, 0 });
                                  if (recordPointer->files.size() > 64)
                                      recordPointer->files.clear();
                              }
                          }), true);

        // With one worker per pool, these three stay queued while the job above runs.
        for (int i = 0; i < 3; ++i)
            pools[p]->addJob (new TestJob ([&, recordPointer] (TestJob&)
                              {
                                  ++queuedJobsRun;
                                  recordPointer->completion = 1.0;
                              }), true);
    }

    // All three long jobs must be running before reset, or a queued job could start first.
    while (running.load() < 3)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));

    pm.reset();

    // None of the queued jobs ran: reset deleted them from the queues.
    EXPECT_EQ (queuedJobsRun.load(), 0) << "queued jobs are deleted without running";
    EXPECT_TRUE (pm.products.empty());
    EXPECT_EQ (pm.getQueueSize(), 0);
    for (auto* pool : pools)
        EXPECT_EQ (pool->getNumJobs(), 0);

    // A job that ignores the stop request outlives the wait and keeps writing to its record
    // after reset returned.
    auto& stubbornRecord = add (200);
    // This job ignores shouldExit and keeps writing to record 200 until released.
    pm.installerPool.addJob (new TestJob ([&, recordPointer = &stubbornRecord] (TestJob&)
                             {
                                 ++running;
                                 while (! releaseStubborn.load())
                                 {
                                     recordPointer->name = "still working";
                                     recordPointer->files.assign (8, { "$tmp$/g", 1, 0, 1, 0, 0, 0, 0 });
                                     std::this_thread::sleep_for (std::chrono::milliseconds (1));
                                 }
                                 recordPointer->installState = product::Installed;
                                 recordPointer->files.clear();
                                 stubbornDone = true;
                             }), true);
    // 4 counts the three earlier long jobs and this one.
    while (running.load() < 4)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));

    pm.reset(); // waits 5000 ms for the installer pool, then goes on without the job
    // Record 200 has left the catalogue, yet the job still writes to it, so its memory must
    // outlive this reset.
    EXPECT_TRUE (pm.products.empty());
    EXPECT_FALSE (pm.hasProduct (200));

    // Let the job finish; its last writes land after reset returned.
    releaseStubborn = true;
    waitFor (stubbornDone);
    // Wait until the pool has dropped the finished job, so the pools are idle for the next reset.
    while (pm.installerPool.getNumJobs() > 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));

    // The next reset finds every pool idle and lets the old records go.
    pm.reset();
    // Destroys the manager after everything has ended.
    manager.reset();
}

// Every pool's running job is asked to stop before the first of them is waited for: a job whose
// end waits on another pool's job ending (a download handing its installer over, say) does not
// hold the others up for the whole wait, and the pools wind down side by side.
TEST_F (ResetWithJobs, EveryPoolIsAskedToStopBeforeAnyIsWaitedFor)
{
    auto& pm = makeManager();
    // A wait this long is reached only by a hang, so the test turns on the order of the stop
    // requests, not on timing out.
    pm.jobStopWaitMs = 60000; // only a hang reaches it

    std::atomic<int> running { 0 };
    std::atomic<bool> downloadStopAsked { false }, installerStopAsked { false };
    std::atomic<bool> taskSawTheOthersAsked { false };

    pm.taskPool.addJob (new TestJob ([&] (TestJob& job)
                        {
                            ++running;
                            while (! job.shouldExit())
                                std::this_thread::sleep_for (std::chrono::milliseconds (1));
                            // Asked to stop: ends once the other pools' jobs have been asked too.
                            for (int waited = 0; waited < 20000 && ! (downloadStopAsked && installerStopAsked); ++waited)
                                std::this_thread::sleep_for (std::chrono::milliseconds (1));
                            taskSawTheOthersAsked = downloadStopAsked && installerStopAsked;
                        }), true);
    // Adds a job that sets its flag once it sees shouldExit, then ends.
    const auto addJobNotingItsStop = [&running] (juce::ThreadPool& pool, std::atomic<bool>& stopAsked)
    {
        pool.addJob (new TestJob ([&running, &stopAsked] (TestJob& job)
                     {
                         ++running;
                         while (! job.shouldExit())
                             std::this_thread::sleep_for (std::chrono::milliseconds (1));
                         stopAsked = true;
                     }), true);
    };
    addJobNotingItsStop (pm.downloadPool, downloadStopAsked);
    addJobNotingItsStop (pm.installerPool, installerStopAsked);
    // All three jobs must be running before stopAll.
    while (running.load() < 3)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));

    // Must ask every pool's job to stop, then wait for them all.
    pm.stopAll();

    EXPECT_TRUE (taskSawTheOthersAsked.load()) << "the task pool's job was waited for before the other pools were asked";
    // Every pool is empty after stopAll.
    for (auto* pool : { &pm.taskPool, &pm.downloadPool, &pm.installerPool })
        EXPECT_EQ (pool->getNumJobs(), 0);
}
