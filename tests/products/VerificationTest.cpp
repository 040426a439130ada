/*
 * Tests how the product manager judges an installed product against its listed files, sets its
 * install state, tidies the folders it scans and queues verifications, on trees it writes into a
 * scratch library folder. A quick scan goes by each file's entry (whether it exists, its size, its
 * time); a deep scan also reads the content and puts a listed time back. Most tests follow one
 * order: addListed makes the record, writeTree writes the files, the case damages the disk or the
 * record, markLog marks the log, runInPlace scans, and logSince returns only that scan's lines.
 * Other tests cover the remembered wrong-content store, queue handling, stopped jobs, unprivileged
 * runs in a child process, and scans on several threads judged against a scan on one.
 */
#include "tests/products/VerificationTestSupport.h"

#include "products/DownloadJob.h"
#include "products/ReadAheadThreads.h"

#include "modules/platform/Folders.h"
#include "tests/products/FileCallCounter.h"
#include "tests/support/ChildTest.h"
#include "tests/support/PeImage.h"
#include "tests/support/PostedMessages.h"

#include <atomic>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Kest::Test::listedTimeMs;
using Kest::Test::TreeFile;
using Kest::Test::VerificationFixture;
using Kest::Test::WindowsRelease;

namespace
{
using Verification = VerificationFixture;
using SampleCleanUp = VerificationFixture;
using StoppedScan = VerificationFixture;

using Type = juce::SystemStats::OperatingSystemType;

// Three files in two top-level folders; the big file's size is the one knob. At the default sizes
// the list totals 1000 + 5000 + 300 = 6300 bytes, and losing b.bin leaves 1300, which are the
// numbers the "Total length incorrect" lines expect.
std::vector<TreeFile> caseFiles (int index, int bigSize = 5000)
{
    // A folder per case index keeps each case's files out of every other case's folders, so a scan
    // or clean-up in one case cannot meet another case's files.
    const auto folder = "case" + std::to_string (index);
    return { { "Samples/" + folder + "/a.mvs", 1000, index * 10 + 1 },
             { "Samples/" + folder + "/b.bin", bigSize, index * 10 + 2 },
             { "Presets/" + folder + "/c.fxp", 300, index * 10 + 3 } };
}

/** `count` files of `size` bytes in one folder below "Samples". */
std::vector<TreeFile> filesInFolder (const std::string& folder, int count, int size)
{
    std::vector<TreeFile> files;
    for (int i = 0; i < count; ++i)
        files.push_back ({ "Samples/" + folder + "/" + std::to_string (i) + ".mvs", size, i });
    return files;
}

// Sets the file's time relative to listedTimeMs, the time the fixture lists for each file, so a
// shift of 0 puts the listed time back. Because this helper returns void, a failing ASSERT_TRUE
// ends only the helper, and the calling test goes on.
void shiftTime (const juce::File& file, juce::int64 byMs)
{
    ASSERT_TRUE (Kest::Platform::setFileModificationTime (file.getFullPathName(), listedTimeMs + byMs));
}

// Changes one byte and keeps the size and the listed time, so the file differs from its list only
// in content, which only a deep scan can see.
void flipByte (const juce::File& file, juce::int64 at)
{
    juce::MemoryBlock block;
    ASSERT_TRUE (file.loadFileAsData (block));
    // XOR with a non-zero mask always changes the byte. `at` must lie inside the file, because
    // nothing here checks it.
    static_cast<char*> (block.getData())[at] ^= 0x40;
    ASSERT_TRUE (file.replaceWithData (block.getData(), block.getSize()));
    // Rewriting the file moves its time, so the listed time is set again; without this the date
    // check would fire as well and mask the content check.
    shiftTime (file, 0);
}

juce::String joined (const juce::StringArray& lines)
{
    return lines.joinIntoString ("\n");
}
} // namespace

//==============================================================================
// Every install-state outcome, each from its own generated tree.
TEST_F (Verification, InstallStateFollowsWhatIsOnDisk)
{
    // One outcome: the scan kind, the size of the big file, what is damaged after the tree is
    // written, the state expected, and log text that must or must not appear.
    struct Case
    {
        const char* what;
        bool deep;
        int bigSize;
        // Runs after writeTree, so it can delete, grow or change the files just written, or edit
        // the record's own list.
        std::function<void (VerificationFixture&, product::Instance&, const std::vector<TreeFile>&)> arrange;
        int expectedState;
        std::vector<const char*> expectedLines; // "<level> " + text after "Product <id>: "
        // Plain substrings that must be missing from the scan's log. Unlike expectedLines, no
        // placeholders are replaced in them.
        std::vector<const char*> absentLines;
    };

    // For cases whose tree stays exactly as written.
    const auto nothing = [] (VerificationFixture&, product::Instance&, const std::vector<TreeFile>&) {};

    // The time cases put the tolerance between 2.9 s, which passes either way, and 3.0 s, which is
    // a date mismatch. A deep scan still passes at 3.0 s, because the content matches and it sets
    // the time back. The large-file cases use (3 << 20) + 17 = 3,145,745 bytes and flip the byte
    // at 3,145,731, past the first 3,145,728 bytes.
    const std::vector<Case> cases {
        { "all good, quick", false, 5000, nothing, product::Installed, {}, { "Files", "Total length" } },
        { "all good, deep", true, 5000, nothing, product::Installed, {}, { "Files", "Total length" } },
        { "one file missing", false, 5000,
          [] (auto& f, auto&, const auto& files) { f.onDisk (files[1]).deleteFile(); },
          product::UpdateAvailable, { "4 %: Files missing: 1", "4 %: Total length incorrect: 1300 vs 6300" }, { "Files broken" } },
        { "wrong size", false, 5000,
          [] (auto& f, auto&, const auto& files) { f.onDisk (files[1]).appendText ("x"); shiftTime (f.onDisk (files[1]), 0); },
          product::UpdateAvailable, { "4 %: Size mismatch: 1", "4 %: Files broken: 1", "4 %: Total length incorrect: 1300 vs 6300" }, {} },
        { "wrong CRC, deep", true, 5000,
          [] (auto& f, auto&, const auto& files) { flipByte (f.onDisk (files[1]), 17); },
          product::UpdateAvailable, { "4 %: Content mismatch: 1", "4 %: Files broken: 1" }, { "Files missing" } },
        { "wrong CRC, quick (contents are not read)", false, 5000,
          [] (auto& f, auto&, const auto& files) { flipByte (f.onDisk (files[1]), 17); },
          product::Installed, {}, { "Content mismatch" } },
        { "wrong CRC after the first chunk of a large file, deep", true, (3 << 20) + 17,
          [] (auto& f, auto&, const auto& files) { flipByte (f.onDisk (files[1]), (3 << 20) + 3); },
          product::UpdateAvailable, { "4 %: Content mismatch: 1" }, {} },
        { "large file intact, deep", true, (3 << 20) + 17, nothing, product::Installed, {}, { "Content mismatch" } },
        { "time 2.9 s late, quick", false, 5000,
          [] (auto& f, auto&, const auto& files) { shiftTime (f.onDisk (files[0]), 2900); },
          product::Installed, {}, { "Date mismatch" } },
        { "time 2.9 s early, quick", false, 5000,
          [] (auto& f, auto&, const auto& files) { shiftTime (f.onDisk (files[0]), -2900); },
          product::Installed, {}, { "Date mismatch" } },
        { "time 3.0 s late, quick", false, 5000,
          [] (auto& f, auto&, const auto& files) { shiftTime (f.onDisk (files[0]), 3000); },
          product::UpdateAvailable, { "4 %: Date mismatch: 1", "4 %: Files broken: 1" }, {} },
        { "time 3.0 s early, quick", false, 5000,
          [] (auto& f, auto&, const auto& files) { shiftTime (f.onDisk (files[0]), -3000); },
          product::UpdateAvailable, { "4 %: Date mismatch: 1" }, {} },
        { "time 3.0 s late, deep (the time is put right)", true, 5000,
          [] (auto& f, auto&, const auto& files) { shiftTime (f.onDisk (files[0]), 3000); },
          product::Installed, {}, { "Date" } },
        { "no listed time is never compared", false, 5000,
          [] (auto& f, auto& record, const auto& files)
          {
              // A listed time of 0 turns the date check off, so even a file a whole day
              // (86,400,000 ms) early passes.
              record.files[0].mtime = 0;
              shiftTime (f.onDisk (files[0]), -86400000);
          },
          product::Installed, {}, { "Date mismatch" } },
        { "every file missing", false, 5000,
          [] (auto& f, auto&, const auto& files) { for (auto& file : files) f.onDisk (file).deleteFile(); },
          product::NotInstalled, { "4 %: Files missing: 3" }, { "Total length incorrect" } },
        { "folders missing", true, 5000,
          [] (auto& f, auto&, const auto& files) { f.onDisk (files[0]).getParentDirectory().deleteRecursively(); },
          product::UpdateAvailable, { "4 %: Files missing: 2" }, {} },
        { "empty list", false, 5000,
          [] (auto&, auto& record, const auto&)
          {
              // With no files and no total length there is nothing to judge, so the product is
              // NotAvailable rather than NotInstalled.
              record.files.clear();
              record.totalLength = 0;
          },
          product::NotAvailable, { "4 # is not available" }, { "Files" } },
        { "total length 0", true, 5000, [] (auto&, auto& record, const auto&) { record.totalLength = 0; },
          product::NotAvailable, { "4 # is not available" }, { "Files" } },
    };

    // Each case gets its own id and its own case folder, so records and trees from earlier cases
    // do not disturb the later ones.
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.what);
        const int id = 100 + (int) i;
        const auto files = caseFiles ((int) i, c.bigSize);
        auto& record = addListed (id, files);
        record.installState = product::NotInstalled; // silent: no pacing
        writeTree (files);
        c.arrange (*this, record, files);

        // Marked before the scan, so the checks below see only this case's lines.
        markLog();
        runInPlace (id, c.deep);

        EXPECT_EQ (record.installState, c.expectedState);
        EXPECT_EQ (record.queueState, product::Idle);
        const auto log = joined (logSince());
        const auto name = "Product " + juce::String (id);
        // "%" becomes "Product <id>" and "#" becomes the bare id. For example, case 2 gets id 102,
        // and "4 %: Files missing: 1" is searched as "4 Product 102: Files missing: 1".
        for (juce::String line : c.expectedLines)
            EXPECT_TRUE (log.contains (line.replace ("%", name).replace ("#", juce::String (id)))) << line << "\nlog:\n" << log;
        for (juce::String part : c.absentLines)
            EXPECT_FALSE (log.contains (part)) << part << "\nlog:\n" << log;

        // An Installed verdict must also leave every file marked good and the completion at the
        // whole.
        if (c.expectedState == product::Installed)
        {
            EXPECT_DOUBLE_EQ (record.completion, 1.0);
            for (const auto& file : record.files)
                EXPECT_EQ (file.ok, 1);
        }
        // A product with nothing to judge ends at zero completion, whatever the record held
        // before.
        if (c.expectedState == product::NotAvailable)
        {
            EXPECT_EQ (record.completion, 0.0);
        }
    }
}

TEST_F (Verification, DeepScanPutsTheListedTimeBack)
{
    // c.fxp is set 5 s early, beyond the 3 s tolerance. The deep scan finds the content right, so
    // it restores the listed time instead of calling the file broken.
    const auto files = caseFiles (1);
    auto& record = addListed (7, files);
    writeTree (files);
    shiftTime (onDisk (files[2]), -5000);

    runInPlace (7, true);

    EXPECT_EQ (record.installState, product::Installed);
    EXPECT_EQ (Kest::Platform::fileStatus (onDisk (files[2]).getFullPathName()).modifiedMs, listedTimeMs);
    // sizeOnDisk is what the scan measured, here the listed 300 bytes.
    EXPECT_EQ (record.files[2].sizeOnDisk, 300);
}

// The content fault is flipped at offset 10 with the size and time kept, so only a deep scan can
// find it.
TEST_F (Verification, AFileADeepScanFoundWrongStaysBrokenForQuickScansUntilADeepScanFindsItRight)
{
    const auto files = caseFiles (1);
    auto& record = addListed (10, files);
    writeTree (files);
    flipByte (onDisk (files[1]), 10); // size and date stay

    runInPlace (10, false);
    EXPECT_EQ (record.installState, product::Installed) << "a quick scan cannot see it";

    markLog();
    runInPlace (10, true);
    // The deep scan reads the content and finds the flipped byte.
    EXPECT_EQ (record.installState, product::UpdateAvailable);
    // The quick scan sees only the entry, which is right, so the broken verdict can only come from
    // what the deep scan remembered.
    runInPlace (10, false);
    EXPECT_EQ (record.installState, product::UpdateAvailable) << "a quick scan forgot what the deep one found";
    EXPECT_EQ (record.files[1].ok, 0);
    EXPECT_TRUE (logSince().contains ("4 Product 10: Content mismatch: 1")) << joined (logSince());

    // Writing the right content again gives a deep scan the chance to clear the remembered fault.
    // A quick scan alone would keep the product broken.
    writeTree (files);
    runInPlace (10, true);
    runInPlace (10, false);
    EXPECT_EQ (record.installState, product::Installed);
}

//==============================================================================
// What a deep scan found wrong outlives the program and the next catalogue.
namespace
{
// Gives a product the same library folder again after the manager or its catalogue is thrown away,
// so that only what the manager stored can carry a verdict across.
class RememberedWrongContent : public VerificationFixture
{
protected:
    /** The program started again on the same data and library folders, the product listed again. */
    product::Instance& restart (int id, const std::vector<TreeFile>& files)
    {
        // The recorder is taken off before the manager it listens to is destroyed, and it is put
        // on the new manager afterwards, so the recorder keeps collecting from whichever manager
        // is current.
        manager->removeListener (&recorder);
        manager.reset();
        makeManager();
        manager->addListener (&recorder);
        // The new manager is told where the "morva" family's library is again, so the same listed
        // paths resolve to the same files.
        setLibraryVariable ("morva", library);
        return addListed (id, files);
    }

    /** The catalogue loaded again in the same run. */
    product::Instance& reload (int id, const std::vector<TreeFile>& files)
    {
        // This drops the catalogue's records. The test after next relies on it also changing the
        // catalogue number.
        manager->reset();
        setLibraryVariable ("morva", library);
        return addListed (id, files);
    }

    // The form in which a listed file's path is written, and the form the store keeps it in.
    static std::string listedPath (const TreeFile& file) { return "$morva$/" + file.relativePath; }
};
} // namespace

TEST_F (RememberedWrongContent, AFileADeepScanFoundWrongStaysBrokenAfterARestartUntilADeepScanFindsItRight)
{
    const auto files = caseFiles (1);
    addListed (11, files);
    writeTree (files);
    // Size and time stay right, so only the deep scan below can find the fault and store it.
    flipByte (onDisk (files[1]), 10); // size and date stay

    runInPlace (11, true);
    ASSERT_EQ (manager->getProduct (11).installState, product::UpdateAvailable);
    // The store now names exactly the broken file's listed path, under the product's id.
    EXPECT_EQ (Kest::Test::storedWrongContent (11), std::set<std::string> { listedPath (files[1]) });

    // The remembered fault must survive both a new manager and a new catalogue in the same
    // manager.
    for (const bool restarting : { true, false })
    {
        const char* const what = restarting ? "after a restart" : "after a catalogue reload";
        auto& record = restarting ? restart (11, files) : reload (11, files);
        markLog();
        // A quick scan cannot see the content, so any broken verdict here must come from the
        // store.
        runInPlace (11, false);
        EXPECT_EQ (record.installState, product::UpdateAvailable) << what;
        EXPECT_EQ (record.files[1].ok, 0) << what;
        EXPECT_EQ (record.files[0].ok, 1) << what;
        EXPECT_TRUE (logSince().contains ("4 Product 11: Content mismatch: 1")) << what << "\n" << joined (logSince());
    }

    // Found right by a deep scan: forgotten, on disk as well.
    writeTree (files);
    // Once a deep scan finds the file right again, the stored entry must be removed, and the
    // restart below shows that the change reached the disk too.
    runInPlace (11, true);
    EXPECT_EQ (manager->getProduct (11).installState, product::Installed);
    EXPECT_TRUE (Kest::Test::storedWrongContent (11).empty());
    auto& record = restart (11, files);
    runInPlace (11, false);
    EXPECT_EQ (record.installState, product::Installed) << "still remembered after the deep scan found it right";
}

// A job still running on a record of a catalogue loaded over since stores nothing: the new
// catalogue's records keep what their own scans found.
TEST_F (RememberedWrongContent, AJobOfAnEarlierCatalogueLeavesTheStoreAlone)
{
    const auto files = caseFiles (1);
    addListed (12, files);
    writeTree (files);
    flipByte (onDisk (files[1]), 10);
    // The deep scan stores the content fault, which gives the store a known entry for the checks
    // below.
    runInPlace (12, true);
    const std::set<std::string> found { listedPath (files[1]) };
    ASSERT_EQ (Kest::Test::storedWrongContent (12), found);

    // The number before the reload, standing for the catalogue an older, still running job was
    // started under.
    const auto earlier = manager->getCatalogueNumber();
    auto& record = reload (12, files);
    ASSERT_NE (manager->getCatalogueNumber(), earlier);

    // An empty set of wrong content would erase the stored entry if the job were allowed to store
    // it.
    record.wrongContent.clear(); // as an earlier job's record would hold it: the file written again
    // Stamped with the earlier catalogue number, this call must leave the store as it was.
    manager->rememberWrongContent (record, earlier);
    EXPECT_EQ (Kest::Test::storedWrongContent (12), found) << "an earlier catalogue's job overwrote the store";

    // Stamped with the current number, the same empty set does replace the entry.
    manager->rememberWrongContent (record, manager->getCatalogueNumber());
    EXPECT_TRUE (Kest::Test::storedWrongContent (12).empty());
}

// Whatever the store holds, only paths of the product's own list count; a store of another
// shape remembers nothing. The files on disk are all right, so only the store can make one broken.
namespace
{
// One parameter case: the store file's text, and whether the second file must come out broken.
struct StoreCase
{
    const char* name;
    std::string text; // "@" stands for the listed path of the second file, "!" for a file outside the library
    bool remembered;  // the second file counts as broken
};

// Tells googletest to print the case's name instead of the bytes of the struct when a case fails.
void PrintTo (const StoreCase& c, std::ostream* out) { *out << c.name; }

class WrongContentStore : public RememberedWrongContent, public ::testing::WithParamInterface<StoreCase>
{
};
} // namespace

// Every file on disk is right, so a broken verdict can only come from the store text written
// below.
TEST_P (WrongContentStore, NamesOnlyFilesOfTheProductsOwnList)
{
    const auto files = caseFiles (2);
    writeTree (files);
    const auto outside = scratch / "outside.bin";
    ASSERT_TRUE (outside.replaceWithText ("keep"));

    auto text = juce::String (GetParam().text);
    // Puts in the real listed path and the full path of a file outside the library, which are
    // known only at run time.
    text = text.replace ("@", listedPath (files[1])).replace ("!", outside.getFullPathName());
    // The store is written before the restart, so the new manager starts from this text.
    ASSERT_TRUE (Kest::Test::wrongContentStore().replaceWithText (text));

    auto& record = restart (12, files);
    runInPlace (12, false);

    EXPECT_EQ (record.installState, GetParam().remembered ? product::UpdateAvailable : product::Installed);
    EXPECT_EQ (record.files[1].ok, GetParam().remembered ? 0 : 1);
    // A path in the store, even one naming a file outside the library, must not lead the scan to
    // change that file.
    EXPECT_EQ (outside.loadFileAsString(), "keep");
    const auto kept = GetParam().remembered ? std::set<std::string> { listedPath (files[1]) } : std::set<std::string>();
    // After the scan, the store holds only the listed paths that are still wrong, and an unusable
    // store leaves nothing behind.
    EXPECT_EQ (Kest::Test::storedWrongContent (12), kept) << "what the list does not name is dropped from the store";
}

// The last argument names each instantiated test after its case, so a failure reads as, for
// example, "Table/WrongContentStore.NamesOnlyFilesOfTheProductsOwnList/cutShort".
INSTANTIATE_TEST_SUITE_P (
    Table, WrongContentStore,
    ::testing::Values (StoreCase { "listedPath", R"({"12": ["@"]})", true },
                       StoreCase { "pathsOutsideTheListBeside",
                                   R"({"12": ["$morva$/../../outside.bin", "!", "$morva$/Samples/case2/gone.bin", "@"]})", true },
                       StoreCase { "entriesNotText", R"({"12": [5, null, {}, "", "@"]})", true },
                       StoreCase { "keysOfANewerVersionBeside", R"({"12": ["@"], "format": 2, "13": "x"})", true },
                       StoreCase { "onlyPathsOutsideTheList", R"({"12": ["!", "$morva$/../../outside.bin"]})", false },
                       StoreCase { "anotherProduct", R"({"13": ["@"]})", false },
                       StoreCase { "idNotANumber", R"({"12x": ["@"], "twelve": ["@"]})", false },
                       StoreCase { "pathsNotAList", R"({"12": "@"})", false },
                       StoreCase { "listNotAnObject", R"(["@"])", false },
                       StoreCase { "cutShort", R"({"12": ["@")", false },
                       StoreCase { "empty", "", false }),
    [] (const ::testing::TestParamInfo<StoreCase>& info) { return std::string (info.param.name); });

TEST_F (Verification, CompletionCountsTheBytesOfGoodFiles)
{
    const auto files = caseFiles (1);
    auto& record = addListed (8, files);
    writeTree (files);
    // With b.bin gone, only a.mvs (1000) and c.fxp (300) are good.
    onDisk (files[1]).deleteFile();

    runInPlace (8, false);

    // Completion is the byte share of the good files: 1300 / 6300, about 0.206, not a count of
    // files.
    EXPECT_DOUBLE_EQ (record.completion, 1300.0 / 6300.0);
    EXPECT_EQ (record.files[0].ok, 1);
    EXPECT_EQ (record.files[1].ok, 0);
    // A missing file is recorded with a size on disk of 0.
    EXPECT_EQ (record.files[1].sizeOnDisk, 0);
}

// A product's name comes from the server: the log lines that name a product carry the name cut
// to a length that the log and its window take at once, whatever the name's length.
TEST_F (Verification, LogLinesCarryAProductNameCutToASaneLength)
{
    // Ten characters repeated 20,000 times.
    const auto huge = juce::String::repeatedString ("Huge name ", 20000); // 200,000 characters
    struct Case
    {
        const char* name;
        juce::String productName;
        juce::String logged;
    };
    // The expected forms: a long name is cut to its first 300 characters followed by "...", and a
    // line break becomes "?".
    const Case cases[] = {
        { "a normal name, whole", "Morva Strings", "Morva Strings" },
        { "200,000 characters, cut", huge, huge.substring (0, 300) + "..." },
        { "a line break, which would forge a line", "Two\nlines", "Two?lines" },
    };
    int id = 90;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto files = caseFiles (1);
        auto& record = addListed (++id, files);
        record.name = c.productName; // no file on disk: all three missing

        markLog();
        runInPlace (id, false);
        const auto log = logSince();
        // The cut name must be the one that appears in the line. The printout is itself cut to
        // 2000 characters, so a failure stays readable.
        EXPECT_TRUE (log.contains ("4 " + c.logged + ": Files missing: 3")) << joined (log).substring (0, 2000);
        // No line of this scan may come near the whole name's length, including lines that carry
        // the name in other places.
        for (const auto& line : log)
            EXPECT_LT (line.length(), 1000) << line.substring (0, 200);
    }
}

TEST_F (Verification, ScanResultCountsGoodBrokenAndMissing)
{
    const auto files = caseFiles (1);
    auto& record = addListed (9, files);
    writeTree (files);
    // a.mvs grows by 6 bytes, which is a size fault, and c.fxp goes missing.
    onDisk (files[0]).appendText ("longer");
    onDisk (files[2]).deleteFile();

    // Called directly, with no stop function, to get the counts the scan returns.
    const auto result = manager->scanProductFiles (record, manager->getCatalogueNumber(), false, true, {});

    // b.bin is the only good file, and its 5000 bytes are all of bytesOk. The grown file counts as
    // broken; the missing one counts as neither good nor broken.
    EXPECT_EQ (result.okCount, 1);
    EXPECT_EQ (result.broken, 1);
    EXPECT_EQ (result.bytesOk, 5000);
    // The measured size, 1000 + 6 = 1006, is recorded even for a broken file.
    EXPECT_EQ (record.files[0].sizeOnDisk, 1006);
}

//==============================================================================
TEST_F (Verification, OperatingSystemTooOldMakesTheProductIncompatible)
{
    WindowsRelease windows10 (Type::Windows10);
    // The running release reads as Windows 10 only while `scoped` lives.
    const Kest::Platform::ScopedSystem scoped (windows10);

    const auto files = caseFiles (1);
    auto& record = addListed (11, files);
    writeTree (files);
    // The required release is above the running one, and the completion is set to a non-zero
    // value, so the reset to 0 can be seen.
    record.minWin = "11";
    record.completion = 0.5;

    markLog();
    manager->verifyProduct (11, true, false);
    // Right after verifyProduct the deep verification is already in the queue. The loop below then
    // waits for the job, and the last pump runs what the job posted.
    EXPECT_EQ (manager->getQueueSize(), 1);
    while (manager->taskPool.getNumJobs() > 0)
        pump (5);
    pump();

    EXPECT_EQ (record.installState, product::Incompatible);
    EXPECT_EQ (record.queueState, product::Idle);
    EXPECT_EQ (record.completion, 0.0);
    EXPECT_EQ (manager->getQueueSize(), 0);
    EXPECT_TRUE (logSince().contains ("4 Product 11 is incompativle with your OS Version")) << joined (logSince());
}

TEST (OperatingSystemVersion, MinimumVersionComparedWithTheRunningRelease)
{
    struct Case
    {
        Type running;
        const char* minWin;
        bool supported;
    };

    // Each minimum is checked just above and at the running release, and the Windows rows also
    // check below it.
    const Case cases[] = {
        { Type::Windows10, "10", true },   { Type::Windows11, "10", true },  { Type::Windows10, "11", false },
        { Type::Windows11, "11", true },   { Type::Windows7, "8.1", false }, { Type::Windows8_1, "8.1", true },
        { Type::Windows8_0, "8.1", false }, { Type::WinXP, "5.1", true },    { Type::WinXP, "6", false },
        { Type::WinVista, "6", true },     { Type::Win2000, "5.1", false },  { Type::Linux, "11", true },
        { Type::Linux, "13", false },
    };

    for (const auto& c : cases)
    {
        WindowsRelease system (c.running);
        // A new scoped system is made on each pass and undone at the end of that pass, so no row
        // sees the release of the row before it.
        const Kest::Platform::ScopedSystem scoped (system);
        EXPECT_EQ (isOsVersionSupported (c.minWin), c.supported) << (int) c.running << " vs " << c.minWin;
    }
}

//==============================================================================
TEST_F (Verification, InstallerEntryIsJudgedByItsPluginFiles)
{
    // Set for the scope, so the plug-in locations used below fall in the scratch area, where each
    // case can clear them.
    const Kest::Test::ScopedEnvironment root ("KEST_PLUGIN_ROOT", (scratch / "system").getFullPathName());
    manager->vst2Folder = scratch / "vst";
    const auto common = Kest::Platform::environmentFolder ("CommonProgramFiles");

    const auto aax = common.getChildFile ("Avid/Audio/Plug-Ins/Morva.aaxplugin/Contents/x64/Morva.aaxplugin");
    const auto vst = manager->vst2Folder.getChildFile ("Morva.dll");
    const auto vst3 = common.getChildFile ("VST3/Morva.vst3");
    const auto dpm = Kest::Platform::environmentFolder ("CommonProgramFiles(x86)").getChildFile ("Digidesign/DAE/Plug-Ins/Morva.dpm");

    // Writes a PE image carrying the given version words, creating the folder first. All cases
    // share the high word; only the low word tells the cases apart.
    const auto write = [] (const juce::File& file, juce::uint32 ls)
    {
        file.getParentDirectory().createDirectory();
        Kest::Test::PeImage image;
        image.versionMs = 0x00010002;
        image.versionLs = ls;
        image.writeTo (file);
    };

    struct Case
    {
        const char* what;
        std::function<void()> arrange;
        int expectedState;
        const char* expectedLine;
    };

    // In the second case, every format carries the same version and the product counts as
    // installed. One format with a different version, or a missing format, counts as a size
    // mismatch.
    const Case cases[] = {
        { "no plug-in file at all", [] {}, product::NotInstalled, "Files missing: 1" },
        { "every format in the product's version",
          [&] { for (auto& f : { aax, vst, vst3 }) write (f, 0x00030000); }, product::Installed, nullptr },
        { "one format in another version",
          [&] { for (auto& f : { aax, vst }) write (f, 0x00030000); write (vst3, 0x00040000); }, product::UpdateAvailable,
          "Size mismatch: 1" },
        { "installed, but a format missing",
          [&] { write (dpm, 0x00030000); write (aax, 0x00030000); }, product::UpdateAvailable, "Size mismatch: 1" },
    };

    int id = 200;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        (scratch / "system").deleteRecursively();
        manager->vst2Folder.deleteRecursively();
        c.arrange();

        auto& record = add (++id, "MORVA");
        record.name = "MORVA";
        record.version = "1.2.3";
        product::Filesystem::File installer;
        // The only listed file is the installer under $tmp$, and it is never written. The verdict
        // comes from the plug-in files of the family instead.
        installer.path = "$tmp$/Morva Setup.EXE";
        installer.size = 4000;
        record.files.push_back (installer);
        record.totalLength = 4000;
        record.installState = product::NotInstalled; // silent: no pacing

        markLog();
        // A deep scan, with the state set to NotInstalled first so that the scan shows no
        // progress.
        runInPlace (id, true);
        EXPECT_EQ (record.installState, c.expectedState);
        if (c.expectedLine != nullptr)
        {
            EXPECT_TRUE (joined (logSince()).contains (c.expectedLine)) << joined (logSince());
        }
    }
}

//==============================================================================
TEST_F (Verification, VerifyProductWithoutALibraryFolderSetsNotInstalledAtOnce)
{
    const auto files = caseFiles (1);
    // The first product's family is given no library folder here, and the second one's points at a
    // folder that does not exist, so neither has a folder to scan.
    auto& record = addListed (20, files, "CRATES");
    record.installState = product::Installed;
    auto& other = addListed (21, files, "FERRITE");
    other.installState = product::Installed;
    setLibraryVariable ("ferrite", scratch / "no such folder");

    // One deep and one quick call. Both must end at once, without a queue entry or a job.
    manager->verifyProduct (20, true, true);
    manager->verifyProduct (21, false, false);

    EXPECT_EQ (record.installState, product::NotInstalled);
    EXPECT_EQ (other.installState, product::NotInstalled);
    EXPECT_EQ (record.queueState, product::Idle);
    EXPECT_EQ (manager->getQueueSize(), 0);
    EXPECT_EQ (manager->taskPool.getNumJobs(), 0);
    // The state notices arrive in call order while these calls are still running, with no pumping
    // of messages.
    EXPECT_EQ (recorder.states, (std::vector<int> { 20, 21 }));
}

TEST_F (Verification, VerifyProductIgnoresBusyAndUnknownProducts)
{
    const auto files = caseFiles (1);
    writeTree (files);
    auto& record = addListed (22, files);
    record.installState = product::UpdateAvailable;

    // For each of these queue states the call must do nothing: it makes no job, adds no queue
    // entry and changes no state.
    for (const auto state : { product::Queued, product::Downloading, product::Verifying, product::Deleting })
    {
        record.queueState = state;
        manager->verifyProduct (22, true, false);
        EXPECT_EQ (manager->taskPool.getNumJobs(), 0);
        EXPECT_EQ (manager->getQueueSize(), 0);
        EXPECT_EQ (record.installState, product::UpdateAvailable);
    }

    // An id with no record is ignored in the same way.
    manager->verifyProduct (999, true, false);
    EXPECT_EQ (manager->taskPool.getNumJobs(), 0);
}

TEST_F (Verification, DeepVerificationIsShownInTheQueueUntilItEnds)
{
    const auto files = caseFiles (1);
    writeTree (files);
    auto& record = addListed (23, files);
    record.installState = product::NotInstalled;

    // Reads the queue state on every notice, which shows what a view would show when the notice
    // arrives.
    struct QueueWatcher : public ProductManager::Listener
    {
        void productStateChanged (int id) override { seen.push_back (record->queueState); }
        const product::Instance* record = nullptr;
        std::vector<int> seen;
    } watcher;
    watcher.record = &record;
    manager->addListener (&watcher);

    // The task pool's one worker is kept busy, so that the verification is seen waiting in the
    // queue however fast it would run.
    struct Blocker : public juce::ThreadPoolJob
    {
        Blocker() : juce::ThreadPoolJob ("Blocker") {}
        JobStatus runJob() override
        {
            started.signal();
            release.wait (10000);
            return jobHasFinished;
        }
        juce::WaitableEvent started, release;
    } blocker;
    // The job lives on this stack, so the pool is told not to delete it (false).
    manager->taskPool.addJob (&blocker, false);
    // Waits until the blocker holds the worker before queuing. Otherwise the verification could
    // start before it was seen in the queue.
    ASSERT_TRUE (blocker.started.wait (10000));

    manager->verifyProduct (23, true, false);
    EXPECT_EQ (record.queueState, product::Queued);
    EXPECT_TRUE (manager->isQueuedForVerify (23));
    // Releasing the worker lets the queued verification run.
    blocker.release.signal();

    while (manager->taskPool.getNumJobs() > 0)
        pump (5);
    pump();
    manager->removeListener (&watcher);

    EXPECT_EQ (record.installState, product::Installed);
    EXPECT_EQ (record.queueState, product::Idle);
    EXPECT_EQ (manager->getQueueSize(), 0);
    // The queue size is reported twice: 1 when the verification was queued, 0 when it ended.
    EXPECT_EQ (recorder.queueSizes, (std::vector<int> { 1, 0 }));
    // Posted notifications are read when they arrive: the last one sees the end.
    ASSERT_FALSE (watcher.seen.empty());
    EXPECT_EQ (watcher.seen.back(), product::Idle);
}

TEST_F (Verification, QuickVerificationMakesNoQueueEntry)
{
    const auto files = caseFiles (1);
    writeTree (files);
    auto& record = addListed (24, files);

    // A quick verification skips the queue, and its state stays Idle while it runs.
    manager->verifyProduct (24, false, false);
    EXPECT_EQ (record.queueState, product::Idle);
    EXPECT_EQ (manager->getQueueSize(), 0);

    while (manager->taskPool.getNumJobs() > 0)
        pump (5);
    pump();

    EXPECT_EQ (record.installState, product::Installed);
    // Only one queue-size report is made, and it says 0.
    EXPECT_EQ (recorder.queueSizes, (std::vector<int> { 0 }));
}

TEST_F (Verification, FinishVerificationRemovesOnlyTheFirstVerificationEntry)
{
    auto& a = add (30);
    auto& b = add (31);
    {
        // The queue is changed only under queueLock, as the manager's own jobs change it.
        const juce::ScopedLock lock (manager->queueLock);
        // a's download entry, b's verification, then two verifications of a. Among a's entries
        // only the first verify entry may go.
        manager->queue.add ({ &a, false });
        manager->queue.add ({ &b, true });
        manager->queue.add ({ &a, true });
        manager->queue.add ({ &a, true });
    }

    // Removes the third entry, the first verification of a. The download entry before it and the
    // duplicate after it stay.
    manager->finishVerification (30);

    const juce::ScopedLock lock (manager->queueLock);
    ASSERT_EQ (manager->queue.size(), 3);
    EXPECT_FALSE (manager->queue[0].verify);
    EXPECT_EQ (manager->queue[1].product, &b);
    EXPECT_EQ (manager->queue[2].product, &a);
    // The size after removal, 3, is reported once.
    EXPECT_EQ (recorder.queueSizes, (std::vector<int> { 3 }));
}

//==============================================================================
TEST_F (Verification, OutdatedProductsAndRequirementsAreDownloadedWhenUpdatesAreOn)
{
    struct Case
    {
        const char* what;
        bool updateIfOutdated;
        bool autoUpdate;
        bool productOutdated;
        std::vector<int> expected;
    };

    // With updates on and the product outdated, the requirements that need a download (2
    // NotInstalled, 4 UpdateAvailable) come first and the product itself comes last. 3 is
    // installed, 5 is not available and 77 has no record, so none of those is posted.
    const Case cases[] = {
        { "outdated, switch on", true, true, true, { 2, 4, 1 } },
        { "up to date, switch on", true, true, false, { 2, 4 } },
        { "switch off", true, false, true, {} },
        { "not asked to update", false, true, true, {} },
    };

    const auto files = caseFiles (1);
    writeTree (files);
    auto& product = addListed (1, files);
    product.requirements = { 2, 3, 4, 5, 77 };
    add (2).installState = product::NotInstalled;
    add (3).installState = product::Installed;
    add (4).installState = product::UpdateAvailable;
    add (5).installState = product::NotAvailable;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The downloads the last case posted are gone again: a queued download of the product
        // would make its verification step aside.
        manager->cancelAll (false);
        pump();
        writeTree (files);
        if (c.productOutdated)
            onDisk (files[2]).deleteFile();
        manager->autoUpdateEnabled = c.autoUpdate;
        product.installState = product::NotInstalled; // silent: no pacing

        // The third argument asks the verification to post downloads when it finds the product
        // outdated.
        runInPlace (1, true, c.updateIfOutdated);

        EXPECT_EQ (product.installState, c.productOutdated ? product::UpdateAvailable : product::Installed);
        EXPECT_EQ (lastDownloadsPosted, c.expected);
    }
}

//==============================================================================
TEST_F (Verification, VisibleScanReportsProgressAndSilentScanDoesNot)
{
    // Forty files give the scan enough steps to report progress.
    const auto files = filesInFolder ("many", 40, 100);
    writeTree (files);

    auto& visible = addListed (40, files);
    // From the Installed state the scan shows its progress. The second run, from NotInstalled,
    // must report nothing.
    visible.installState = product::Installed;
    runInPlace (40, false);
    EXPECT_FALSE (recorder.progress.empty());
    EXPECT_EQ (visible.taskProgress, 1.0);

    recorder.progress.clear();
    auto& silent = addListed (41, files);
    silent.installState = product::NotInstalled;
    runInPlace (41, true);
    EXPECT_TRUE (recorder.progress.empty());
    EXPECT_EQ (silent.installState, product::Installed);
}

// The task pool's jobs write the record while the message thread reads what a card paints.
TEST_F (Verification, TheRecordIsReadAsTheViewsReadItWhileTaskPoolJobsWriteIt)
{
    // Sixty files of 20,000 bytes, so each job runs for a while as the loop below reads.
    const auto files = filesInFolder ("read", 60, 20000);
    writeTree (files);
    auto& record = addListed (42, files);
    record.installState = product::UpdateAvailable; // a state whose scan shows its progress

    struct Step
    {
        const char* name;
        std::function<void()> start;
        std::set<int> queueStates; // the states the job may show on its way
        int endState;
        double endCompletion;
    };
    // Each step lists the queue states it may show on its way, and the state and completion it
    // must end with.
    const Step steps[] = {
        { "deep verification", [&] { manager->verifyProduct (42, true, false); },
          { product::Idle, product::Queued, product::Verifying }, product::Installed, 1.0 },
        { "uninstall", [&] { ASSERT_TRUE (manager->deleteProduct (42)); },
          { product::Idle, product::Deleting }, product::NotInstalled, 0.0 },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        step.start();

        int unexpectedState = 0, outOfBounds = 0;
        // Copies each field once, as a painting view would, and then judges the copies rather than
        // the live record.
        const auto read = [&]
        {
            const int queueState = record.queueState;
            const int installState = record.installState;
            const double taskProgress = record.taskProgress, completion = record.completion;
            // A queue state outside the step's set, or an install state that is not valid, is
            // counted as an error.
            if (step.queueStates.count (queueState) == 0 || ! product::isValidInstallState (installState))
                ++unexpectedState;
            if (taskProgress < 0.0 || taskProgress > 1.0 || completion < 0.0 || completion > 1.0)
                ++outOfBounds;
        };
        // Reads in between pumps while the pool has jobs, so posted notices and reads take turns
        // with the writing job.
        while (manager->taskPool.getNumJobs() > 0)
        {
            read();
            pump (1);
        }
        // A last pump runs what the finished job posted, and a last read checks the end state.
        pump();
        read();

        EXPECT_EQ (unexpectedState, 0);
        EXPECT_EQ (outOfBounds, 0);
        EXPECT_EQ (record.queueState, product::Idle);
        EXPECT_EQ (record.installState, step.endState);
        EXPECT_EQ (record.completion, step.endCompletion);
    }
}

//==============================================================================
TEST_F (SampleCleanUp, StrayFilesDirectlyInTheSampleFolderAreDeletedByEveryScan)
{
    for (const bool deep : { false, true })
    {
        SCOPED_TRACE (deep ? "deep" : "quick");
        // Separate ids, and so separate sample folders, for the quick pass and the deep pass.
        const int id = deep ? 51 : 50;
        const std::vector<TreeFile> files { { "Samples/p" + std::to_string (id) + "/Kick.mvs", 500, 1 },
                                            { "Samples/p" + std::to_string (id) + "/Snare.mvs", 500, 2 } };
        writeTree (files);
        auto& record = addListed (id, files);
        const auto folder = onDisk (files[0]).getParentDirectory();

        const auto stray = folder.getChildFile ("old.mvs");
        const auto hidden = folder.getChildFile (".hidden");
        // Differs from the listed "Kick.mvs" only in case, so it counts as a stray and is deleted.
        const auto otherCase = folder.getChildFile ("kick.mvs"); // names are compared exactly
        // Lies in a subfolder, and the clean-up touches only files directly in the sample folder,
        // so this one stays.
        const auto inSubFolder = folder.getChildFile ("sub/keep.mvs");
        // A name the framework would read as a home folder is still a file in this folder.
        const juce::File tilde (folder.getFullPathName() + "/~root");
        // What a stopped download of a listed file left goes, as does a temporary of no listed file.
        const auto downloading = ProductManager::DownloadJob::temporaryFileFor (onDisk (files[1]));
        // Named like a download's temporary file, but of a file that no list names.
        const auto strayTemporary = ProductManager::DownloadJob::temporaryFileFor (stray);
        // Each file's folder is made first, since sub/ does not exist yet.
        for (auto f : { stray, hidden, otherCase, inSubFolder, tilde, downloading, strayTemporary })
        {
            f.getParentDirectory().createDirectory();
            f.replaceWithText ("user");
        }
        // A name that is no valid text is removed under its own name, and only it.
        const auto noText = folder.getFullPathName().toStdString() + "/R\xe9sum\xe9.mvs";
        {
            // Made with POSIX calls, because the name holds a lone 0xE9 byte, which is not valid
            // UTF-8, and a juce::File path is text.
            const int fd = ::open (noText.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ASSERT_GE (fd, 0);
            ::close (fd);
        }

        markLog();
        runInPlace (id, deep);

        EXPECT_FALSE (stray.exists());
        EXPECT_FALSE (hidden.exists());
        EXPECT_FALSE (otherCase.exists());
        EXPECT_TRUE (inSubFolder.exists());
        EXPECT_FALSE (tilde.exists());
        EXPECT_FALSE (downloading.exists());
        EXPECT_FALSE (strayTemporary.exists());
        // access() fails once the path no longer exists.
        EXPECT_NE (::access (noText.c_str(), F_OK), 0) << "the stray whose name is no text is gone";
        EXPECT_TRUE (onDisk (files[0]).existsAsFile());
        EXPECT_TRUE (onDisk (files[1]).existsAsFile());
        EXPECT_EQ (record.installState, product::Installed);
        // A level-2 line names each stray the scan deleted, with its full path.
        EXPECT_TRUE (logSince().contains ("2 Product " + juce::String (id)
                                          + ": Deleted file not in the product's list: " + stray.getFullPathName()))
            << joined (logSince());
    }
}

TEST_F (SampleCleanUp, EveryScanRemovesWhatStoppedDownloadsOfTheListedFilesLeftUnlessAnotherDownloadRuns)
{
    // An update stopped part-way: the listed files are newer than those on disk, or missing, and
    // beside them lie their partial temporary files, in the sample folder and anywhere else in the
    // library; the installer's lies beside where it goes. An in-development product keeps its
    // stray files but not these.
    struct Case
    {
        const char* what;
        bool deep, inDevelopment, otherDownloading;
        bool removed;
    };
    const Case cases[] {
        { "quick scan", false, false, false, true },
        { "deep scan", true, false, false, true },
        { "in development", false, true, false, true },
        { "while another product downloads", false, false, true, false },
    };

    int id = 60;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ++id;
        const auto folder = "p" + std::to_string (id);
        const std::vector<TreeFile> files { { "Samples/" + folder + "/Kick.mvs", 500, 1 },
                                            { "Presets/" + folder + "/deep/Lead.fxp", 300, 2 },
                                            { "Presets/" + folder + "/Missing.fxp", 300, 3 },
                                            { "Setup/" + folder + " Setup.exe", 100, 4 } };
        // Only the first two listed files are on disk, each with a size and content different from
        // its listing. The other two are missing, so the product is outdated in every case.
        writeTree ({ { files[0].relativePath, 400, 5 }, { files[1].relativePath, 200, 6 } });
        auto& record = addListed (id, files);
        record.inDevelopment = c.inDevelopment;
        // A product with an empty list, used only to show another download running or not.
        auto& other = addListed (id + 100, {});
        other.queueState = c.otherDownloading ? product::Downloading : product::Idle;

        std::vector<juce::File> parts;
        for (const auto& f : files)
        {
            // A temporary file is made beside every listed file, including the missing ones, the
            // one in a deeper folder and the installer.
            parts.push_back (ProductManager::DownloadJob::temporaryFileFor (onDisk (f)));
            ASSERT_TRUE (parts.back().getParentDirectory().createDirectory());
            ASSERT_TRUE (parts.back().replaceWithText ("partial"));
        }

        runInPlace (id, c.deep);
        // Reset so that the next case starts with no other download running.
        other.queueState = product::Idle;

        // In every case but the one with another download, all four temporary files are gone; with
        // another download running, all four stay.
        for (const auto& part : parts)
            EXPECT_EQ (part.exists(), ! c.removed) << part.getFullPathName();
        EXPECT_TRUE (onDisk (files[0]).existsAsFile());
        EXPECT_TRUE (onDisk (files[1]).existsAsFile());
        EXPECT_EQ (record.installState, product::UpdateAvailable);
    }
}

TEST_F (SampleCleanUp, AScanAsksForEachListedFileOnceAndReadsOnlyTheFoldersOfFilesNotInPlace)
{
    // Two folders of presets (no sample folder to clean up). Asked of the disk per file: its
    // entry, once; a folder is read, once, only where a file is not in place, as only there can a
    // download have been stopped part-way.
    constexpr int perFolder = 50;
    struct Case
    {
        const char* what;
        bool deep;
        std::vector<int> missing; // indices of files not on disk
        int listings;
    };
    const Case cases[] {
        { "all in place", false, {}, 0 },
        { "all in place, deep", true, {}, 0 },
        { "one missing in each folder", false, { 3, perFolder + 7 }, 2 },
        { "two missing in one folder", false, { 3, 4 }, 1 },
    };

    int id = 80;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ++id;
        std::vector<TreeFile> files;
        // i / perFolder gives bank 0 for files 0–49 and bank 1 for files 50–99.
        for (int i = 0; i < 2 * perFolder; ++i)
            files.push_back ({ "Presets/q" + std::to_string (id) + "/Bank " + std::to_string (i / perFolder) + "/" + std::to_string (i)
                                   + ".fxp",
                               100, i + 1 });
        writeTree (files);
        auto& record = addListed (id, files);
        // What a stopped download left beside each missing file.
        std::vector<juce::File> leftovers;
        // Each missing file is replaced by the temporary file a stopped download would leave.
        for (const auto index : c.missing)
        {
            ASSERT_TRUE (onDisk (files[(size_t) index]).deleteFile());
            leftovers.push_back (ProductManager::DownloadJob::temporaryFileFor (onDisk (files[(size_t) index])));
            ASSERT_TRUE (leftovers.back().replaceWithText ("partial"));
        }

        // Every read on this thread, where the calls are counted.
        manager->deepScanThreads = 1;
        manager->quickScanThreads = 1;
        ProductManager::ScanResult result;
        // Counts from its construction, so the writes made above are not counted.
        const Kest::Test::FileCallCounter calls;
        result = manager->scanProductFiles (record, manager->getCatalogueNumber(), c.deep, true, {});
        // The counts are taken right after the scan, before any later checks touch the disk.
        const auto lookups = calls.lookups, removals = calls.removals, listings = calls.listings;

        EXPECT_EQ (result.okCount, (int) (files.size() - c.missing.size()));
        // Two missing files give 100 + 2 = 102 lookups, whether they lie in one bank or two.
        EXPECT_EQ (lookups, (int) files.size() + (int) c.missing.size()) << "an entry per file, and a missing file's folder";
        EXPECT_EQ (removals, (int) leftovers.size());
        // Each bank with a missing file is listed once: two listings for files 3 and 57, one for
        // files 3 and 4.
        EXPECT_EQ (listings, c.listings);
        for (const auto& leftover : leftovers)
            EXPECT_FALSE (leftover.exists()) << leftover.getFullPathName();
    }
}

TEST_F (SampleCleanUp, FilesAreKeptWhereTheyMayBelongToSomeoneElse)
{
    const auto outside = scratch / "outside";
    outside.createDirectory();
    ASSERT_TRUE (outside.createSymbolicLink (library.getChildFile ("Linked"), true));

    struct Case
    {
        const char* what;
        std::string folder;       // sample folder below the library folder
        bool inDevelopment;
        bool sharedWithOther;     // another product lists a file in the same folder
        bool otherListBusy = false; // another product's list is being replaced meanwhile
    };

    // In each case the user's file must survive: in a folder another product also uses, in a
    // product in development, directly in the library folder, behind a link out of the library,
    // and while another product's list is being replaced.
    const Case cases[] = {
        { "a folder shared with another product", "Samples/Shared", false, true },
        { "a product in development", "Samples/Dev", true, false },
        { "the library folder itself", "", false, false },
        { "a folder that leads out of the library", "Linked", false, false },
        { "another product's list being replaced", "Samples/Busy", false, false, true },
    };

    int id = 60;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // With an empty folder the product's file lies directly in the library folder.
        const auto prefix = c.folder.empty() ? std::string() : c.folder + "/";
        const std::vector<TreeFile> files { { prefix + "Mine" + std::to_string (id) + ".mvs", 200, id } };
        writeTree (files);
        auto& record = addListed (++id, files);
        record.inDevelopment = c.inDevelopment;
        if (c.sharedWithOther)
        {
            const std::vector<TreeFile> others { { prefix + "Theirs.mvs", 100, 99 } };
            writeTree (others);
            // Another product lists a file in the same folder, so this folder is not this
            // product's alone.
            addListed (++id, others);
        }

        product::Instance* busy = nullptr;
        if (c.otherListBusy)
        {
            busy = &addListed (++id, { { "Elsewhere/x.mvs", 10, 5 } });
            // Set before the scan and cleared after it, so the scan sees another product's list in
            // the middle of being replaced.
            busy->fileListBusy = true;
        }

        // The file a wider clean-up would delete; each case asserts that it stays.
        const auto usersFile = onDisk (files[0]).getParentDirectory().getChildFile ("My own sample.wav");
        usersFile.replaceWithText ("made by the user");

        runInPlace (record.id, false);
        if (busy != nullptr)
            busy->fileListBusy = false;

        EXPECT_TRUE (usersFile.existsAsFile());
        EXPECT_EQ (record.installState, product::Installed);
    }
    // The link case put its listed file and the user's file into the folder outside the library,
    // and both must still be there: 2 files.
    EXPECT_EQ (outside.getNumberOfChildFiles (juce::File::findFiles), 2);
}

TEST_F (SampleCleanUp, ListedPathsNeverLeaveTheirFolder)
{
    const auto outside = scratch / "library/outside.mvs";
    outside.replaceWithText ("not ours");
    // The time before the scan, so the check below can show that the deep scan did not set it.
    const auto before = Kest::Platform::fileStatus (outside.getFullPathName()).modifiedMs;

    auto& record = add (70);
    // A parent part with either separator, an absolute path, and an unknown variable: each must be
    // refused before any file is touched.
    for (const auto* path : { "$morva$/../outside.mvs", "$morva$\\..\\outside.mvs", "/etc/hostname", "$nosuch$/a.mvs" })
    {
        product::Filesystem::File file;
        file.path = path;
        file.size = 8;
        file.mtime = listedTimeMs;
        record.files.push_back (file);
        record.totalLength += 8;
    }
    // Lies beside the library folder, which no clean-up may reach.
    const juce::File stray (library.getParentDirectory().getChildFile ("stray.mvs"));
    stray.replaceWithText ("x");

    markLog();
    runInPlace (70, true);

    // All four refused paths count as missing, so with nothing valid on disk the product is
    // NotInstalled.
    EXPECT_EQ (record.installState, product::NotInstalled);
    EXPECT_TRUE (outside.existsAsFile());
    EXPECT_TRUE (stray.existsAsFile());
    // An unchanged time shows that the deep scan set no time on a file outside its folder.
    EXPECT_EQ (Kest::Platform::fileStatus (outside.getFullPathName()).modifiedMs, before);
    EXPECT_TRUE (logSince().contains ("4 Product 70: Files missing: 4")) << joined (logSince());
}

//==============================================================================
TEST_F (StoppedScan, ScanEndsWhenAskedAndCountsOnlyWhatItSaw)
{
    const auto files = caseFiles (1);
    writeTree (files);
    auto& record = addListed (80, files);

    int asked = 0;
    // The stop function says no on its first call and yes from its second on, so the scan stops
    // after judging one file.
    const auto result = manager->scanProductFiles (record, manager->getCatalogueNumber(), true, true, [&asked] { return ++asked > 1; });

    // Only a.mvs was judged. Its 1000 bytes are all that counts, and the files not judged count as
    // neither broken nor missing.
    EXPECT_EQ (result.okCount, 1);
    EXPECT_EQ (result.bytesOk, 1000);
    EXPECT_EQ (result.broken, 0);
}

TEST_F (StoppedScan, AVisibleDeepScanThatWaitsForTheClockEndsWhenAsked)
{
    // One small file: the scan has judged it at once, and its progress would then wait for the
    // clock to reach a second.
    const std::vector<TreeFile> files { { "Samples/one/a.mvs", 1000, 5 } };
    writeTree (files);
    auto& record = addListed (83, files);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    // The scan is asked to stop as soon as its progress reports the whole, so it must not wait for
    // the clock after that.
    const auto result = manager->scanProductFiles (record, manager->getCatalogueNumber(), true, false,
                                                   [&record] { return record.taskProgress >= 1.0; });
    // 700 ms is well below the second the comment above says the progress would wait for.
    const auto elapsedMs = juce::Time::getMillisecondCounterHiRes() - start;

    EXPECT_EQ (result.okCount, 1);
    EXPECT_LT (elapsedMs, 700.0) << "the scan waited for the clock after it was asked to stop";
}

TEST_F (StoppedScan, StoppedVerificationLeavesTheStateAsItWas)
{
    // Nothing is on disk: a judged scan would make the product NotInstalled.
    const auto files = caseFiles (1);
    auto& record = addListed (81, files);
    record.installState = product::Installed;
    record.completion = 1.0;
    {
        const juce::ScopedLock lock (manager->queueLock);
        // A deep verification's entry, as queuing one would add it. The entry must still be there
        // at the end.
        manager->queue.add ({ &record, true });
    }

    // The verification runs in place inside another job that has been asked to exit.
    struct OuterJob : public juce::ThreadPoolJob
    {
        OuterJob (ProductManager& m, std::atomic<bool>& s) : juce::ThreadPoolJob ("DownloadJob"), manager (m), started (s) {}
        JobStatus runJob() override
        {
            started = true;
            // Runs the inner verification only after the pool has asked this thread's job to stop,
            // so the verification meets a stop request.
            while (! shouldExit())
                juce::Thread::sleep (1);
            ProductManager::VerifyJob inner (manager, 81, true, true);
            inner.runJob();
            // Starts as {-1}, so an empty list shows that the verification did set it and posted
            // no downloads.
            posted = inner.downloadsPosted;
            return jobHasFinished;
        }
        ProductManager& manager;
        std::atomic<bool>& started;
        std::vector<int> posted { -1 };
    };

    std::atomic<bool> started { false };
    juce::ThreadPool pool (1);
    auto* job = new OuterJob (*manager, started);
    pool.addJob (job, false);
    // Waits until the job is running, so the removal below asks a running job to stop rather than
    // taking one that never started.
    while (! started)
        juce::Thread::sleep (1);
    // removeJob with interrupt true asks the job to stop and waits up to 10 s for it.
    ASSERT_TRUE (pool.removeJob (job, true, 10000));
    // Runs whatever the stopped job posted, so the checks below see the final state.
    ASSERT_TRUE (Kest::Test::runPostedMessages());

    EXPECT_EQ (record.installState, product::Installed);
    EXPECT_EQ (record.completion, 1.0);
    EXPECT_TRUE (job->posted.empty());
    EXPECT_EQ (manager->getQueueSize(), 1) << "the canceller removes the entry, not the stopped job";
    // The pool was told not to delete the job (false), so the test deletes it.
    delete job;
}

TEST_F (StoppedScan, JobWaitingForAFileListReturnsWhenStopped)
{
    // The pool's worker thread, used to tell when the job sleeps in its wait.
    const auto worker = Kest::Test::threadOfPool (manager->taskPool);
    ASSERT_NE (worker, 0);
    const auto files = caseFiles (1);
    writeTree (files);
    auto& record = addListed (82, files);
    record.installState = product::UpdateAvailable;
    // A busy file list makes the verification wait before it scans.
    record.fileListBusy = true;

    // Stopped once it is seen waiting for the list: the stop request itself wakes it.
    manager->verifyProduct (82, true, false);
    // The job is seen sleeping in its wait before it is stopped, so the test shows that a waiting
    // job wakes on the stop request.
    ASSERT_TRUE (sleepsInItsJob (manager->taskPool, worker));
    ASSERT_TRUE (manager->taskPool.removeAllJobs (true, 10000));
    ASSERT_TRUE (Kest::Test::runPostedMessages());

    EXPECT_EQ (record.installState, product::UpdateAvailable);
    // The Queued state stays, because the stopped job changed nothing.
    EXPECT_EQ (record.queueState, product::Queued) << "nothing changed by the job itself";
    record.fileListBusy = false;
}

//==============================================================================
// As an unprivileged user: a file that cannot be read counts as broken, a time that cannot be
// set only in the log.
TEST (VerificationChild, DISABLED_UnreadableFileAndUnsettableTime)
{
    const juce::File tree (juce::SystemStats::getEnvironmentVariable ("KEST_TEST_TREE", {}));
    ASSERT_TRUE (tree.isDirectory());

    // Builds its own scratch folder, login, settings and manager, because this test runs in a
    // child process.
    Kest::Test::ScratchFolder scratch { "kest-verify-child" };
    Kest::ServerLogin login (scratch / "login", "zubit", serverBase);
    Kest::JsonFile settings (scratch / "settings.json");
    ProductManager manager (login, settings);
    {
        // pathVariables is written under its write lock.
        const juce::ScopedWriteLock lock (manager.pathVariablesLock);
        manager.pathVariables["$morva$"] = tree;
    }

    product::Instance record;
    record.id = 90;
    record.family = "MORVA";
    record.name = "Product 90";
    // The same three files as caseFiles(1), with each CRC worked out from the content the parent
    // wrote and the listed time set, so only the permissions make a file fail.
    for (const auto& listed : caseFiles (1))
    {
        product::Filesystem::File file;
        file.path = "$morva$/" + listed.relativePath;
        file.size = listed.size;
        file.crc = crc32c (listed.content());
        file.mtime = listedTimeMs;
        record.files.push_back (file);
        record.totalLength += listed.size;
    }
    auto& stored = manager.addProduct (record);
    stored.installState = product::Installed;

    // Counts the entries before the job, so only the job's own lines are read below.
    const auto mark = Kest::Logging::getInstance()->getEntries().size();
    // A deep verification, run in place on this thread.
    ProductManager::VerifyJob job (manager, 90, true, false);
    job.runJob();

    juce::StringArray lines;
    const auto entries = Kest::Logging::getInstance()->getEntries();
    for (int i = mark; i < entries.size(); ++i)
        lines.add (entries[i].text);

    EXPECT_EQ (stored.installState, product::UpdateAvailable);
    EXPECT_TRUE (lines.contains ("Product 90: File content read failed: 1")) << joined (lines);
    EXPECT_TRUE (lines.contains ("Product 90: Date set failed: 1")) << joined (lines);
    EXPECT_TRUE (lines.contains ("Product 90: Files broken: 1")) << joined (lines);
    // The time could not be set, but the content was right, so a.mvs stays good.
    EXPECT_EQ (stored.files[0].ok, 1) << "a time that cannot be set leaves the file good";
    // b.bin could not be read, so it is broken.
    EXPECT_EQ (stored.files[1].ok, 0);
}

TEST_F (Verification, UnreadableFileIsBrokenAndUnsettableTimeOnlyLogged)
{
    const auto tree = scratch / "tree";
    const auto files = caseFiles (1);
    for (const auto& listed : files)
    {
        const auto file = tree.getChildFile (listed.relativePath);
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithData (listed.content().getData(), (size_t) listed.size));
        ASSERT_TRUE (Kest::Platform::setFileModificationTime (file.getFullPathName(), listedTimeMs));
    }
    // Owned by root: the unprivileged user may read a.mvs but not set its time, and may not read b.bin.
    shiftTime (tree.getChildFile (files[0].relativePath), 60000);
    // Mode 0 lets nobody other than the owner read b.bin.
    ASSERT_EQ (::chmod (tree.getChildFile (files[1].relativePath).getFullPathName().toRawUTF8(), 0), 0);
    // Mode 0755 on every folder from the tree up to the scratch folder's parent lets the
    // unprivileged child go through and read, but not change anything.
    for (auto folder = tree; folder != scratch.file().getParentDirectory(); folder = folder.getParentDirectory())
        ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
    for (const auto& sub : { "Samples", "Samples/case1", "Presets", "Presets/case1" })
        ::chmod (tree.getChildFile (sub).getFullPathName().toRawUTF8(), 0755);

    // Tells the child test where the tree lies.
    const Kest::Test::ScopedEnvironment environment ("KEST_TEST_TREE", tree.getFullPathName());
    const auto child = Kest::Test::runTestInChild ("VerificationChild.DISABLED_UnreadableFileAndUnsettableTime", true);
    EXPECT_TRUE (child.passed()) << child.output;
}

//==============================================================================
namespace
{
/** While it lives, the `number`-th thread of every read-ahead cannot be made. */
struct ReadAheadThreadRefused
{
    // Number 0 means no thread is refused, and the destructor puts that back.
    explicit ReadAheadThreadRefused (int number) { ReadAheadThreads::failThreadNumber (number); }
    ~ReadAheadThreadRefused() { ReadAheadThreads::failThreadNumber (0); }
    // Copies are not allowed, so only one destructor resets the refusal.
    ReadAheadThreadRefused (const ReadAheadThreadRefused&) = delete;
    ReadAheadThreadRefused& operator= (const ReadAheadThreadRefused&) = delete;
};

/** Which of three read-ahead threads the system refuses: the scan goes on with those that
    started before, or with none. */
struct RefusedThread
{
    const char* what;
    int number;
};
const RefusedThread refusedThreads[] = {
    { "the first of three threads cannot be made", 1 },
    { "the second of three threads cannot be made", 2 },
    { "the last of three threads cannot be made", 3 },
};

/** A scan whose `refused`-th read-ahead thread could not be made says so once, that it reads
    ahead on the threads made before it, and otherwise logs what a scan on one thread logs. */
template <typename Outcome>
Outcome withoutRefusalLine (Outcome outcome, const RefusedThread& refused)
{
    // For example, with the second thread refused the line must read "Reading ahead on 1 of 3
    // threads: ", since only the first thread was made.
    const auto said = "Reading ahead on " + juce::String (refused.number - 1) + " of 3 threads: ";
    int lines = 0;
    // Walks backwards, so removing a line does not move the lines still to be visited.
    for (int i = outcome.log.size(); --i >= 0;)
        if (outcome.log[i].contains ("Reading ahead on "))
        {
            EXPECT_TRUE (outcome.log[i].contains (said)) << outcome.log[i];
            outcome.log.remove (i);
            ++lines;
        }
    // The refusal must be said once, not once per file or per thread.
    EXPECT_EQ (lines, 1);
    return outcome;
}
} // namespace

// The deep scan reads several files at once; its judgement is the one of a scan reading one
// file after another, file by file, count by count and line by line, also when some of the
// threads it asks for cannot be made.
TEST_F (Verification, ParallelDeepScanJudgesAsTheSerialOneDoes)
{
    std::vector<TreeFile> files;
    // Sizes grow by 3001 bytes per file, from 1000 up to 118,039 for s39, so the reads take
    // different times.
    for (int i = 0; i < 40; ++i)
        files.push_back ({ "Samples/many/s" + std::to_string (i) + ".mvs", 1000 + i * 3001, 200 + i });
    files.push_back ({ "Presets/many/gone/p.fxp", 500, 300 });
    auto& record = addListed (95, files);
    writeTree (files);

    // Every kind of fault, spread over the list.
    onDisk (files[3]).deleteFile();
    onDisk (files[7]).appendText ("x");
    flipByte (onDisk (files[11]), 17);
    flipByte (onDisk (files[12]), files[12].size - 1);
    shiftTime (onDisk (files[20]), -60000);           // good content, time put back
    shiftTime (onDisk (files[21]), 60000);
    flipByte (onDisk (files[21]), 0);                 // wrong content and time
    shiftTime (onDisk (files[21]), 60000);
    // The whole "gone" folder goes, so the preset is missing along with its folder.
    onDisk (files.back()).getParentDirectory().deleteRecursively();
    onDisk (files[30]).deleteFile();
    ASSERT_TRUE (onDisk (files[30]).createDirectory()); // a folder in the file's place

    const auto scan = [&] (int threads)
    {
        // Each scan meets the same files: the times the first one puts back are shifted again.
        shiftTime (onDisk (files[20]), -60000);
        manager->deepScanThreads = threads;
        return scanOutcome (record, true);
    };

    const auto serial = scan (1);
    // Of 41 files, 34 are good and 4 are broken (7, 11, 12 and 21). The other 3, which are 3, 30
    // and the preset, count as missing.
    EXPECT_EQ (serial.result.okCount, 34);
    EXPECT_EQ (serial.result.broken, 4);
    // Eight threads, three threads, and zero threads must each give the serial judgement.
    for (const int threads : { 8, 3, 0 })
    {
        SCOPED_TRACE ("threads " + std::to_string (threads));
        expectSameOutcome (scan (threads), serial);
    }
    for (const auto& refused : refusedThreads)
    {
        SCOPED_TRACE (refused.what);
        const ReadAheadThreadRefused refusal (refused.number);
        expectSameOutcome (withoutRefusalLine (scan (3), refused), serial);
    }
    // After every scan, the deep scan has left file 20 at its listed time.
    EXPECT_EQ (Kest::Platform::fileStatus (onDisk (files[20]).getFullPathName()).modifiedMs, listedTimeMs);
}

// So does the quick scan, whose entries are looked at on several threads at once.
TEST_F (Verification, QuickScanOfALargeListJudgesOnSeveralThreadsAsOnOne)
{
    // Enough files that the entries are looked at on threads of their own, in folders of 300.
    std::vector<TreeFile> files;
    // i / 300 spreads the files over five banks, 0 to 4, of 300 files each.
    for (int i = 0; i < 1500; ++i)
        files.push_back ({ "Presets/large/Bank " + std::to_string (i / 300) + "/" + std::to_string (i) + ".fxp", 10, i + 1 });
    auto& record = addListed (96, files);
    writeTree (files);

    // Every kind of fault a quick scan tells, spread over the list and its blocks.
    onDisk (files[3]).deleteFile();
    // 700 is grown and 1100 is early, the two faults a quick scan calls broken. 3 goes missing,
    // and 1030 becomes a folder.
    onDisk (files[700]).appendText ("x");
    shiftTime (onDisk (files[1100]), -60000);
    onDisk (files[1300]).getParentDirectory().deleteRecursively(); // the last bank, 1200 to 1499
    onDisk (files[1030]).deleteFile();
    ASSERT_TRUE (onDisk (files[1030]).createDirectory()); // a folder in the file's place

    const auto scan = [&] (int threads)
    {
        manager->quickScanThreads = threads;
        return scanOutcome (record, false);
    };

    const auto serial = scan (1);
    // The 300 files of the deleted bank, plus files 3, 1030, 700 and 1100, are not good: 1500 −
    // 304 = 1196.
    EXPECT_EQ (serial.result.okCount, 1500 - 300 - 4);
    EXPECT_EQ (serial.result.broken, 2);
    // Four, two and zero threads must each give the one-thread judgement.
    for (const int threads : { 4, 2, 0 })
    {
        SCOPED_TRACE ("threads " + std::to_string (threads));
        expectSameOutcome (scan (threads), serial);
    }
    for (const auto& refused : refusedThreads)
    {
        SCOPED_TRACE (refused.what);
        const ReadAheadThreadRefused refusal (refused.number);
        // The scan's own thread and three more.
        expectSameOutcome (withoutRefusalLine (scan (4), refused), serial);
    }
}
