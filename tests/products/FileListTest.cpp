/*
 * Tests how a product's server file list, given as JSON text, is checked, applied to a
 * product::Instance record and cached on disk. The fixture adds product 77 with a totalLength of
 * 999, so a test can tell an untouched total from an applied one. It also deletes the product's
 * cache file before and after each test. updateFileList parses on the calling thread, sets
 * fileListBusy and posts the application to the message thread, so those tests pump the loop
 * before checking; apply goes through applyFileList and is checked as soon as it returns. A
 * parameterised table feeds wrongly typed values and expects the good entries kept, a warning
 * logged and whyFileListIsNotWhole to call the list unreadable.
 */
#include "tests/products/CatalogueTestSupport.h"

#include "products/FileListValues.h"
#include "tests/support/PostedMessages.h"

#include <functional>
#include <unistd.h>

namespace
{
using json = nlohmann::json;
using Kest::Test::LogWatch;

class FileList : public Kest::Test::FamilyFixture
{
protected:
    void SetUp() override
    {
        // record points at what addProduct returns, so the checks below read the values the
        // manager's calls changed.
        product::Instance r;
        r.id = 77;
        r.family = "Morva";
        r.name = "Pads";
        record = &manager->addProduct (r);
        // 999 serves as a marker: tests that expect the total left alone compare against it.
        record->totalLength = 999;
        // Each test starts without a cache file for product 77; NoCacheFileQueuesNothing depends
        // on that.
        ProductManager::getFileListCacheFile (77).deleteFile();
    }

    void TearDown() override { ProductManager::getFileListCacheFile (77).deleteFile(); }

    /** Pumps the message loop until `done` holds (or a generous number of rounds has passed). */
    static void pumpUntil (const std::function<bool()>& done)
    {
        // At most 500 rounds of 10 ms, about five seconds, so a list that is never applied fails
        // the later checks instead of hanging the run.
        for (int i = 0; i < 500 && ! done(); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    // Goes through the test-access hook without the posting step.
    void apply (const json& document) { ProductManagerTestAccess::applyFileList (*manager, *record, document.dump()); }

    // Keeps the record's order, so comparisons also check the order in which entries are stored.
    std::vector<std::string> paths() const
    {
        std::vector<std::string> result;
        for (const auto& file : record->files)
            result.push_back (file.path);
        return result;
    }

    // size and crc are json so that callers can pass wrong types or numbers beyond 32 bits; every
    // entry gets the three keys NAME, SIZE and CRC32C.
    static json file (const char* name, json size = 10, json crc = 1)
    {
        return { { "NAME", name }, { "SIZE", size }, { "CRC32C", crc } };
    }

    /** The folder of every path variable a list names. */
    std::function<juce::File (const juce::String&)> library = [this] (const juce::String&) { return scratch / "library"; };

    // Nulled by AListPostedForARecordThatWasDroppedIsNotApplied once reset drops the record.
    product::Instance* record = nullptr;
};

TEST_F (FileList, UpdateFileListPostsAndTheMessageThreadApplies)
{
    json document;
    document["last_modification"] = "x";
    // The first entry carries the largest unsigned 32-bit CRC, a float size 12.0 that must come
    // out as the integer 12, and an MTIME; the second has a size beyond 32 bits and no MTIME.
    document["files"] = { { { "NAME", "$morva$/Presets/a.mvp" }, { "SIZE", 12.0 }, { "CRC32C", 4294967295u },
                            { "MTIME", "2026-03-01T12:00:00Z" } },
                          file ("$morva$/Presets/b.mvp", 5000000000ll, 0) };
    document["total_length"] = 5000000012ll;
    // URL names are decimal CRCs, here both extremes of the 32-bit range, stored in fileUrls under
    // numeric keys.
    document["urls"] = { { "4294967295", "https://x/a" }, { "0", "https://x/b" } };

    // An empty reason means the document counts as whole.
    EXPECT_EQ (whyFileListIsNotWhole (document, library), "");
    // Returns true once the text parses as an object and the application is posted.
    EXPECT_TRUE (ProductManagerTestAccess::updateFileList (*manager, *record, juce::String (document.dump())));
    EXPECT_TRUE (record->fileListBusy.load());
    EXPECT_EQ (record->totalLength, 999); // nothing changes before the message thread applies it

    pumpUntil ([this] { return ! record->fileListBusy.load(); });

    ASSERT_EQ (record->files.size(), 2u);
    const auto& a = record->files[0];
    EXPECT_EQ (a.path, "$morva$/Presets/a.mvp");
    EXPECT_EQ (a.size, 12);
    EXPECT_EQ (a.crc, 4294967295u);
    // juce::Time counts months from zero, so the 2 here is the third month of the MTIME text;
    // false reads the fields as UTC, matching its trailing Z.
    EXPECT_EQ (a.mtime, juce::Time (2026, 2, 1, 12, 0, 0, 0, false).toMilliseconds());
    // Applying a list checks nothing on disk, so sizeOnDisk and ok stay at zero.
    EXPECT_EQ (a.sizeOnDisk, 0);
    EXPECT_EQ (a.ok, 0);
    EXPECT_EQ (record->files[1].size, 5000000000ll);
    // An entry without MTIME gets 0.
    EXPECT_EQ (record->files[1].mtime, 0);
    EXPECT_EQ (record->totalLength, 5000000012ll);
    EXPECT_EQ (record->fileUrls.at (4294967295u), "https://x/a");
    EXPECT_EQ (record->fileUrls.at (0), "https://x/b");
    // One change notice per applied list.
    EXPECT_EQ (recorder.count ("fileListUpdated:77"), 1);
}

TEST_F (FileList, TextThatIsNotAnObjectChangesNothing)
{
    // Empty text, text that is not JSON, an array, a string, an object with a trailing comma and
    // an object followed by more text are each refused before anything is posted, and busy is
    // never set.
    for (const char* text : { "", "not json", "[1, 2]", "\"text\"", "{\"files\": [],}", "{} trailing" })
    {
        EXPECT_FALSE (ProductManagerTestAccess::updateFileList (*manager, *record, text)) << text;
        EXPECT_FALSE (record->fileListBusy.load());
    }
    // Runs whatever might have been posted, to show that nothing was.
    ASSERT_TRUE (Kest::Test::runPostedMessages());
    EXPECT_EQ (record->totalLength, 999);
    EXPECT_TRUE (recorder.events.empty());
}

TEST_F (FileList, NksPresetsAndSystemFilesAreDropped)
{
    json document;
    // Entries ending in .nksf in any letter case and entries under $nks_system$ are dropped;
    // .nksfx is another extension and stays.
    document["files"] = { file ("$morva$/NKS/a.nksf"),  file ("$morva$/NKS/b.NKSF"),
                          file ("$morva$/$nks_system$/c"), file ("$morva$/NKS/d.nksfx"),
                          { { "NAME", "$morva$/e" }, { "SIZE", 1 }, { "CRC32C", 2 }, { "MTIME", "2020-01-01T00:00:00Z" } },
                          file ("$morva$/f") };
    apply (document);

    EXPECT_EQ (paths(), (std::vector<std::string> { "$morva$/NKS/d.nksfx", "$morva$/e", "$morva$/f" }));
    // $morva$/e keeps its parsed MTIME.
    EXPECT_NE (record->files[1].mtime, 0);
    EXPECT_EQ (record->files[2].mtime, 0); // no date of its own
}

TEST_F (FileList, UrlNamesAreDecimalCrcs)
{
    json document;
    // Of five names two keys remain: "x1" is not decimal and "4294967296" is one past the 32-bit
    // range, while "00042" and "42" both become 42.
    document["urls"] = { { "00042", "first" }, { "42", "second" }, { "x1", "bad" }, { "4294967296", "too big" },
                         { "0000000000000000000000007", "many zeros" } };
    apply (document);

    ASSERT_EQ (record->fileUrls.size(), 2u);
    EXPECT_EQ (record->fileUrls.at (7), "many zeros") << "leading zeros do not count against the size";
    // Members come in name order: "00042" then "42", the later replacing the earlier.
    EXPECT_EQ (record->fileUrls.at (42), "second");
}

TEST_F (FileList, AListAppliedAgainKeepsItsFilesInTheDownloadBatch)
{
    // Sizes 10, 20 and 30 make a batch total of 60.
    const json document { { "files", { file ("$morva$/a", 10, 1), file ("$morva$/b", 20, 2), file ("$morva$/c", 30, 3) } } };
    apply (document);

    // A download batch took the files: one arrived whole, one part of the way, one not yet.
    const juce::int64 received[] = { 10, 5, 0 };
    for (size_t i = 0; i < 3; ++i)
    {
        manager->addToBatch (*record, record->files[i]);
        manager->setBytesDone (*record, record->files[i], received[i]);
    }
    const auto figures = [this]
    {
        return std::vector<juce::int64> { manager->getBatchFileCount(), manager->getBatchCompletedFiles(),
                                          manager->getBatchTotalBytes(), manager->getBatchDownloadedBytes() };
    };
    ASSERT_EQ (figures(), (std::vector<juce::int64> { 3, 1, 60, 15 }));

    // The view that shows the product loads the same list again.
    apply (document);
    EXPECT_EQ (figures(), (std::vector<juce::int64> { 3, 1, 60, 15 }));

    // An entry that changed is another file: it is no longer the batch's.
    apply ({ { "files", { file ("$morva$/a", 10, 1), file ("$morva$/b", 20, 9), file ("$morva$/c", 30, 3) } } });
    // Dropping b (20 bytes, 5 received) leaves 2 files, 1 completed, 60 − 20 = 40 bytes and 15 − 5
    // = 10 received.
    EXPECT_EQ (figures(), (std::vector<juce::int64> { 2, 1, 40, 10 }));
}

TEST_F (FileList, ADocumentWithoutFilesEmptiesTheListAndKeepsTheTotal)
{
    apply ({ { "files", { file ("$morva$/a") } }, { "urls", { { "1", "u" } } } });
    ASSERT_EQ (record->files.size(), 1u);

    // Without files or urls both are emptied; without total_length the total stays 999, and this
    // apply still sends a notice, so the count reaches 2.
    apply (json::object());
    EXPECT_TRUE (record->files.empty());
    EXPECT_TRUE (record->fileUrls.empty());
    EXPECT_EQ (record->totalLength, 999);
    EXPECT_EQ (recorder.count ("fileListUpdated:77"), 2);
}

//==============================================================================
// Values of the wrong type: the application goes on, the flag ends false, entries that are fine
// are kept.

struct WrongTypeCase
{
    // Names the test instance and is all that PrintTo prints.
    const char* name;
    json document;
    // Paths expected to remain, in order.
    std::vector<std::string> paths;
    // Expected totalLength; 999 means the document's total was absent or not taken.
    juce::int64 total;
};

// Prints only the case name, keeping gtest's output short instead of dumping the JSON.
void PrintTo (const WrongTypeCase& c, std::ostream* out) { *out << c.name; }

// Each case gets a fresh record 77 from the FileList fixture.
class FileListWrongTypes : public FileList, public ::testing::WithParamInterface<WrongTypeCase>
{
};

TEST_P (FileListWrongTypes, LeaveTheApplicationRunning)
{
    LogWatch log;
    // Even a list with bad values parses as an object, so the update is posted.
    EXPECT_TRUE (ProductManagerTestAccess::updateFileList (*manager, *record, juce::String (GetParam().document.dump())));
    pumpUntil ([this] { return ! record->fileListBusy.load(); });

    EXPECT_FALSE (record->fileListBusy.load());
    EXPECT_EQ (paths(), GetParam().paths);
    EXPECT_EQ (record->totalLength, GetParam().total);
    EXPECT_EQ (recorder.count ("fileListUpdated:77"), 1);
    // The warning names product 77.
    EXPECT_TRUE (log.containsStart ("File list of 77: ", Kest::LogLevel::warn));
    EXPECT_TRUE (whyFileListIsNotWhole (GetParam().document, library).startsWith ("the server's file list could not be read"))
        << "a list read in part is not read whole";
}

// A valid entry set beside each bad one, to show that good entries are kept.
const json good = { { "NAME", "$morva$/good" }, { "SIZE", 1 }, { "CRC32C", 1 } };

// filesObject gives files as an object, so no paths are kept, yet its valid total_length of 7 is
// applied; totalText and totalBoolean keep 999 because the total is not a number; crcTooBig is one
// past the 32-bit range.
INSTANTIATE_TEST_SUITE_P (
    Table, FileListWrongTypes,
    ::testing::Values (
        WrongTypeCase { "nameNumber", { { "files", { good, { { "NAME", 5 }, { "SIZE", 1 }, { "CRC32C", 1 } } } } }, { "$morva$/good" }, 999 },
        WrongTypeCase { "nameMissing", { { "files", { { { "SIZE", 1 }, { "CRC32C", 1 } }, good } } }, { "$morva$/good" }, 999 },
        WrongTypeCase { "sizeText", { { "files", { { { "NAME", "$morva$/a" }, { "SIZE", "1" }, { "CRC32C", 1 } }, good } } }, { "$morva$/good" }, 999 },
        WrongTypeCase { "sizeFraction", { { "files", { { { "NAME", "$morva$/a" }, { "SIZE", 1.5 }, { "CRC32C", 1 } }, good } } }, { "$morva$/good" }, 999 },
        WrongTypeCase { "sizeNegative", { { "files", { { { "NAME", "$morva$/a" }, { "SIZE", -1 }, { "CRC32C", 1 } }, good } } }, { "$morva$/good" }, 999 },
        WrongTypeCase { "sizeMissing", { { "files", { { { "NAME", "$morva$/a" }, { "CRC32C", 1 } }, good } } }, { "$morva$/good" }, 999 },
        WrongTypeCase { "crcNull", { { "files", { { { "NAME", "$morva$/a" }, { "SIZE", 1 }, { "CRC32C", nullptr } }, good } } }, { "$morva$/good" }, 999 },
        WrongTypeCase { "crcTooBig", { { "files", { { { "NAME", "$morva$/a" }, { "SIZE", 1 }, { "CRC32C", 4294967296ll } }, good } } }, { "$morva$/good" }, 999 },
        WrongTypeCase { "entryNotObject", { { "files", { "text", 3, nullptr, good } } }, { "$morva$/good" }, 999 },
        WrongTypeCase { "filesObject", { { "files", good }, { "total_length", 7 } }, {}, 7 },
        WrongTypeCase { "urlsArray", { { "files", { good } }, { "urls", { "a" } } }, { "$morva$/good" }, 999 },
        WrongTypeCase { "urlValueNumber", { { "files", { good } }, { "urls", { { "1", 2 } } } }, { "$morva$/good" }, 999 },
        WrongTypeCase { "totalText", { { "files", { good } }, { "total_length", "12" } }, { "$morva$/good" }, 999 },
        WrongTypeCase { "totalBoolean", { { "files", { good } }, { "total_length", true } }, { "$morva$/good" }, 999 }),
    [] (const ::testing::TestParamInfo<WrongTypeCase>& info) { return std::string (info.param.name); });

TEST_F (FileList, PathsOutsideTheServerFormAreRefused)
{
    LogWatch log;
    // Paths climbing out with "..", absolute paths, backslash forms and drive letters are refused;
    // only a forward-slash path under a variable stays.
    apply ({ { "files", { file ("$morva$/../../etc/passwd"), file ("/etc/passwd"), file ("$morva$/a\\..\\..\\x"),
                          file ("C:\\Windows\\x.dll"), file ("$morva$/ok/file.mvp") } } });

    EXPECT_EQ (paths(), (std::vector<std::string> { "$morva$/ok/file.mvp" }));
    // The refusal is logged as an error quoting the path; this checks it for the first entry.
    EXPECT_TRUE (log.containsStart ("Refused path in the file list of 77: \"$morva$/../../etc/passwd\"", Kest::LogLevel::error));
}

TEST_F (FileList, AListPostedForARecordThatWasDroppedIsNotApplied)
{
    // The posted application holds product 77, and reset drops the record before the message runs.
    EXPECT_TRUE (ProductManagerTestAccess::updateFileList (*manager, *record, juce::String (json { { "files", { good } } }.dump())));
    manager->reset(); // drops the record the list was meant for
    record = nullptr;
    ASSERT_TRUE (Kest::Test::runPostedMessages()); // where the posted list would have been applied
    // Finding its record gone, the posted application sends no notice.
    EXPECT_EQ (recorder.count ("fileListUpdated:77"), 0);
}

//==============================================================================
TEST_F (FileList, CacheRoundTrip)
{
    json reply;
    reply["last_modification"] = "2026-05-01";
    reply["files"] = { file ("$morva$/Presets/a.mvp", 3, 11), file ("$morva$/Samples/b.wav", 4, 12) };
    reply["total_length"] = 7;
    reply["urls"] = { { "11", "https://x/a" }, { "12", "https://x/b" } };

    const auto cache = ProductManager::getFileListCacheFile (77);
    // The cache lives at cache/products/<id>.json under the data folder.
    EXPECT_EQ (cache, dataFolder.getChildFile ("cache/products/77.json"));

    // A longer old file is overwritten in place and cut to the new length.
    cache.getParentDirectory().createDirectory();
    // 10000 characters, longer than the new text, so any tail left behind would break the parse
    // below.
    cache.replaceWithText (juce::String::repeatedString ("x", 10000));
    // With true the text is parsed as a file list and stored without its urls; with false it is
    // stored unchanged.
    ASSERT_TRUE (ProductManager::writeFileListCache (77, juce::String (reply.dump()), true));

    const auto stored = json::parse (cache.loadFileAsString().toStdString());
    EXPECT_FALSE (stored.contains ("urls"));
    EXPECT_EQ (stored["last_modification"], "2026-05-01");
    EXPECT_EQ (stored["files"], reply["files"]);

    manager->loadCachedFileList (*record);
    // Loading the cache goes through the same posted application, so both the notice and a cleared
    // busy flag are waited for.
    pumpUntil ([this] { return recorder.count ("fileListUpdated:77") == 1 && ! record->fileListBusy.load(); });

    EXPECT_EQ (paths(), (std::vector<std::string> { "$morva$/Presets/a.mvp", "$morva$/Samples/b.wav" }));
    EXPECT_EQ (record->totalLength, 7);
    // urls were never cached, so none come back.
    EXPECT_TRUE (record->fileUrls.empty());

    // The product data is cached byte for byte.
    const juce::String raw ("{ \"files\" : [], \"total_length\" : 0 }");
    ASSERT_TRUE (ProductManager::writeFileListCache (77, raw, false));
    EXPECT_EQ (cache.loadFileAsString(), raw);
    // When parsing is asked for, text that does not parse is refused and the earlier cache stays
    // as it was.
    EXPECT_FALSE (ProductManager::writeFileListCache (77, "not json", true));
    EXPECT_EQ (cache.loadFileAsString(), raw);
}

// A cache is never rewritten in place, where a kill or a full disk half-way would leave it cut
// short: the new copy is written beside it and renamed over it, so a second name of the old
// file (a hard link) keeps the old bytes whole.
TEST_F (FileList, CacheFilesAreReplacedWholeNeverRewrittenInPlace)
{
    struct Case
    {
        const char* what;
        std::function<bool()> write;
        const char* written;
    };
    // One case for each way of writing: raw text kept as is, text stripped of its urls, and an
    // already parsed json.
    const Case cases[] = {
        { "the product data as it came", [] { return ProductManager::writeFileListCache (77, juce::String (R"({"files":[]})"), false); }, R"({"files":[]})" },
        { "a file list without its addresses",
          [] { return ProductManager::writeFileListCache (77, juce::String (R"({"files":[],"urls":{"1":"https://x/a"}})"), true); },
          R"({"files":[]})" },
        { "a parsed file list", [] { return ProductManager::writeFileListCache (77, json::parse (R"({"total_length":3})")); }, R"({"total_length":3})" },
    };

    const auto cache = ProductManager::getFileListCacheFile (77);
    // A hard link to the old cache; had a write gone into the same file, this name would see the
    // new bytes.
    const auto oldName = cache.getSiblingFile ("second-name-of-the-old-copy");
    const juce::String old = juce::String::repeatedString ("the old copy ", 1000);
    cache.getParentDirectory().createDirectory();
    for (const auto& c : cases)
    {
        // link fails when the target name exists, so the name left by the last case is removed
        // first.
        oldName.deleteFile();
        ASSERT_TRUE (cache.replaceWithText (old));
        // POSIX link returns 0 on success.
        ASSERT_EQ (::link (cache.getFullPathName().toRawUTF8(), oldName.getFullPathName().toRawUTF8()), 0);

        ASSERT_TRUE (c.write()) << c.what;
        EXPECT_EQ (cache.loadFileAsString(), c.written) << c.what;
        EXPECT_EQ (oldName.loadFileAsString(), old) << c.what << ": the old copy was not written over";
    }
    oldName.deleteFile();
}

TEST_F (FileList, NoCacheFileQueuesNothing)
{
    manager->loadCachedFileList (*record);
    // With no cache file, no job is queued and no notice follows.
    EXPECT_EQ (manager->taskPool.getNumJobs(), 0);
    ASSERT_TRUE (Kest::Test::runPostedMessages());
    EXPECT_TRUE (recorder.events.empty());
}
} // namespace
