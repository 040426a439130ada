// Download jobs against the stand-in server: a product from the catalogue to verified files on
// disk, every fault mode of the server on a file, cancellation in the middle, a write failure in
// a read-only library folder (as an unprivileged user) and a process killed in the middle.
#include "tests/products/DownloadTestSupport.h"

#include "modules/Network/CurlSupport.h"
#include "modules/core/Checksums.h"
#include "modules/core/GlobalNotifications.h"
#include "modules/core/Logging.h"
#include "modules/core/Version.h"
#include "products/FileListHold.h"
#include "modules/platform/FileTree.h"
#include "modules/platform/Folders.h"
#include "modules/platform/System.h"
#include "tests/support/ThreadWaits.h"
#include "products/Verification.h"
#include "tests/support/ChildTest.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/PeImage.h"
#include "tests/support/PostedMessages.h"
#include "tests/support/ProgramServer.h"
#include "tests/support/ScopedMemoryFileSystem.h"
#include "tests/support/StandinServer.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

#include <cstring>

using namespace Kest::Test;
using namespace Kest::Test::Downloads;

namespace
{
constexpr int plainProduct = 101;
constexpr int faultProduct = 102;
constexpr int largeProduct = 103;
constexpr int installerProduct = 104;
constexpr int repeatedProduct = 105;   // entries for one file that agree
constexpr int clashingProduct = 106;   // two spellings of one file with other contents
constexpr int longNameProduct = 107;   // names as long as the file system takes
constexpr int temporaryProduct = 108;  // a name that is another entry's temporary file
constexpr int tildeProduct = 109;      // names that begin with "~"
constexpr int emptyProduct = 110;      // empty files, one in a folder of its own
constexpr int manyFilesProduct = 111;  // many small files
constexpr int manyFiles = 40;
constexpr int eightFilesProduct = 112;  // small files, as many as the streams of a pass
constexpr int eightyFilesProduct = 113; // small files, ten times the streams of a pass
constexpr int largeFileSize = 3 * 1024 * 1024;
// The waits between attempts run this many times faster than the program's: 1.5 s in all.
constexpr int retryDelayDivisor = 20;

const char* const accountName = "dana@example.org";
const char* const accountPassword = "secret";

std::string patternText (size_t size, uint32_t seed)
{
    std::string text (size, '\0');
    fillPattern (0, reinterpret_cast<uint8_t*> (text.data()), size, seed);
    return text;
}

struct ListedFile
{
    std::string name, content, mtime;
};

const std::vector<ListedFile>& plainFiles()
{
    static const std::vector<ListedFile> files {
        { "$morva$/Samples/Plain/one.mvs", patternText (70000, 1), "2023-03-04T05:06:07Z" },
        { "$morva$/Presets/Plain/deep/two.fxp", patternText (1234, 2), "2022-01-02T03:04:05Z" },
        { "$morva$/Samples/Plain/three.mvs", patternText (200001, 3), "" },
    };
    return files;
}

const std::vector<ListedFile>& faultFiles()
{
    static const std::vector<ListedFile> files {
        { "$morva$/Samples/Fault/target.mvs", patternText (40000, 4), "2021-05-06T07:08:09Z" },
        { "$morva$/Samples/Fault/other.mvs", patternText (30000, 5), "" },
    };
    return files;
}

const std::vector<ListedFile>& largeFiles()
{
    static const std::vector<ListedFile> files {
        { "$morva$/Samples/Large/a.mvs", patternText (largeFileSize, 6), "2020-01-01T00:00:00Z" },
        { "$morva$/Samples/Large/b.mvs", patternText (largeFileSize, 7), "2020-01-01T00:00:00Z" },
    };
    return files;
}

const std::vector<ListedFile>& installerFiles()
{
    static const std::vector<ListedFile> files {
        // Records its arguments beside itself when it runs.
        { "$morva$/Setup/Morva Setup.exe", "#!/bin/sh\nprintf '%s|' \"$@\" > \"$0.ran\"\n", "" },
        { "$morva$/Samples/Main/core.mvs", patternText (5000, 8), "" },
    };
    return files;
}

/** A name of `bytes` bytes in all, ending in `ending`. */
std::string nameOfLength (size_t bytes, const std::string& ending)
{
    return std::string (bytes - ending.size(), 'n') + ending;
}

const std::vector<ListedFile>& repeatedFiles()
{
    static const std::vector<ListedFile> files {
        { "$morva$/Samples/Twice/same.mvs", patternText (9000, 11), "2021-01-01T00:00:00Z" },
        { "$morva$/Samples/Twice/same.mvs", patternText (9000, 11), "2021-01-01T00:00:00Z" },
        { "$morva$/Samples\\Twice\\same.mvs", patternText (9000, 11), "2021-01-01T00:00:00Z" },
        { "$morva$/Samples/Twice/other.mvs", patternText (3000, 12), "" },
    };
    return files;
}

const std::vector<ListedFile>& clashingFiles()
{
    static const std::vector<ListedFile> files {
        { "$morva$/Samples/Clash/one.mvs", patternText (5000, 13), "" },
        { "$morva$/Samples\\Clash\\one.mvs", patternText (5000, 14), "" },
    };
    return files;
}

const std::vector<ListedFile>& longNameFiles()
{
    static const std::vector<ListedFile> files {
        { "$morva$/Samples/Long/" + nameOfLength (250, "a.mvs"), patternText (4000, 15), "" },
        { "$morva$/Samples/Long/" + nameOfLength (255, "b.mvs"), patternText (4000, 16), "" },
        { "$morva$/Samples/Long/" + nameOfLength (247, "c.mvs"), patternText (4000, 17), "" },
    };
    return files;
}

const std::vector<ListedFile>& temporaryFiles()
{
    static const std::vector<ListedFile> files {
        { "$morva$/Samples/Temp/a.mvs", patternText (2000, 18), "" },
        { "$morva$/Samples/Temp/a.mvs.kestpart", patternText (2000, 19), "" },
    };
    return files;
}

const std::vector<ListedFile>& tildeFiles()
{
    static const std::vector<ListedFile> files {
        { "$morva$/Samples/Tilde/~one.mvs", patternText (3000, 20), "2022-02-02T02:02:02Z" },
        { "$morva$/Samples/Tilde/~", patternText (1000, 21), "" },
    };
    return files;
}

const std::vector<ListedFile>& emptyFiles()
{
    static const std::vector<ListedFile> files {
        { "$morva$/Samples/Empty/deeper/nothing.mvs", "", "2020-01-01T01:01:01Z" },
        { "$morva$/Samples/Empty/one.mvs", patternText (5000, 22), "" },
        { "$morva$/Samples/Empty/none.mvs", "", "" },
    };
    return files;
}

/** `count` files of 1000 bytes, numbered, in a folder of their own. */
std::vector<ListedFile> numberedFiles (const std::string& folder, int count, uint32_t firstSeed)
{
    std::vector<ListedFile> made;
    for (int i = 0; i < count; ++i)
        made.push_back ({ "$morva$/Samples/" + folder + "/" + std::to_string (i) + ".mvs", patternText (1000, firstSeed + (uint32_t) i), "" });
    return made;
}

const std::vector<ListedFile>& manySmallFiles()
{
    static const auto files = numberedFiles ("Many", manyFiles, 100);
    return files;
}

/** The library folder of a test: a shared one when a parent test names it. */
juce::File libraryFolder (const ScratchFolder& scratch)
{
    const auto shared = juce::SystemStats::getEnvironmentVariable ("KEST_TEST_LIBRARY", {});
    return shared.isNotEmpty() ? juce::File (shared) : scratch / "Morva Library";
}

int count (const juce::StringArray& messages, const juce::String& message)
{
    int n = 0;
    for (const auto& m : messages)
        n += m == message ? 1 : 0;
    return n;
}

/** How many lines the log holds that begin with the text. */
int loggedLines (const juce::String& start)
{
    int n = 0;
    for (const auto& entry : Kest::Logging::getInstance()->getEntries())
        n += entry.text.startsWith (start) ? 1 : 0;
    return n;
}

uint32_t crcOf (const std::string& content)
{
    return fixtureCrc32c (content.data(), content.size());
}

/** Holds a product's file list on a pool's thread, as a verification does while it scans, until
    the gate opens. */
struct ListHolder : juce::ThreadPoolJob
{
    ListHolder (ProductManager& m, int productId, juce::WaitableEvent& g)
        : juce::ThreadPoolJob ("ListHolder"), manager (m), id (productId), gate (g)
    {
    }
    JobStatus runJob() override
    {
        const ProductManager::FileListHold hold (manager, manager.getProduct (id), this, false, {});
        held = hold.isHeld();
        gate.wait (60000);
        return jobHasFinished;
    }
    ProductManager& manager;
    const int id;
    juce::WaitableEvent& gate;
    std::atomic<bool> held { false };
};

class DownloadWithServer : public ProgramServerSuite
{
protected:
    static void SetUpTestSuite()
    {
        auto writer = newFixtures ("kest-download-fixture");
        writer.addUser (accountName, accountPassword);

        const auto addProduct = [&] (int id, const std::vector<ListedFile>& files, const char* category)
        {
            std::vector<FixtureFile> listed;
            for (const auto& f : files)
                listed.push_back ({ f.name, f.content, f.mtime });
            writer.addProduct ("morva", "Morva", { { "PRODUCT_ID", id }, { "CATEGORY", category } }, listed);
        };
        addProduct (plainProduct, plainFiles(), "exp");
        addProduct (faultProduct, faultFiles(), "exp");
        addProduct (largeProduct, largeFiles(), "exp");
        addProduct (installerProduct, installerFiles(), "main");
        addProduct (repeatedProduct, repeatedFiles(), "exp");
        addProduct (clashingProduct, clashingFiles(), "exp");
        addProduct (longNameProduct, longNameFiles(), "exp");
        addProduct (temporaryProduct, temporaryFiles(), "exp");
        addProduct (tildeProduct, tildeFiles(), "exp");
        addProduct (emptyProduct, emptyFiles(), "exp");
        addProduct (manyFilesProduct, manySmallFiles(), "exp");
        addProduct (eightFilesProduct, numberedFiles ("Eight", 8, 200), "exp");
        addProduct (eightyFilesProduct, numberedFiles ("Eighty", 80, 300), "exp");
        writer.save();

        startForProgram (writer.dir());
    }

    void SetUp() override
    {
        ProgramServerSuite::SetUp();
        wrongContentStore().deleteFile();
        // The states the last case's manager saved at its end would come back into this one's
        // records (a download stopped part-way leaves its completion there).
        dataFolder.getChildFile ("lastKnownState.json").deleteFile();
        signIn();
        makeManager();
    }

    void TearDown() override
    {
        if (manager != nullptr)
        {
            manager->cancelAll (false);
            manager->downloadPool.removeAllJobs (true, 10000);
            manager->removeActionListener (&actions);
            manager->removeListener (&listener);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
            manager.reset();
        }
    }

    void signIn()
    {
        std::optional<bool> signedIn;
        login.loginWithCredentials (accountName, accountPassword, {},
                                    [&] (Kest::DownloadManager::DownloadResult result) { signedIn = result.ok; });
        ASSERT_TRUE (pumpUntil ([&] { return signedIn.has_value(); }));
        ASSERT_TRUE (login.getCookieHeader().contains ("kest_session"));
    }

    void makeManager()
    {
        manager = std::make_unique<ProductManager> (login, settings);
        auto& pm = *manager;
        pm.retryDelaysMs = retryDelaysDividedBy (retryDelayDivisor);
        {
            // The family's settings name its library folder, as after the first start.
            Kest::JsonFile familySettings (ProductManager::getFamilySettingsFile ("Morva"));
            familySettings.setString ("/library_folder", library.getFullPathName());
            familySettings.save();
        }
        pm.addActionListener (&actions);
        pm.addListener (&listener);
        enterCatalogue();
    }

    /** Enters the family and its products as the catalogue parser would, all of them or all but
        one. */
    void enterCatalogue (int leftOut = 0)
    {
        auto& pm = *manager;
        {
            const juce::ScopedWriteLock lock (pm.pathVariablesLock);
            pm.pathVariables["$morva$"] = library;
        }

        for (const auto& [id, category] : { std::pair { plainProduct, "exp" }, { faultProduct, "exp" },
                                            { largeProduct, "exp" }, { installerProduct, "main" },
                                            { repeatedProduct, "exp" }, { clashingProduct, "exp" },
                                            { longNameProduct, "exp" }, { temporaryProduct, "exp" },
                                            { tildeProduct, "exp" }, { emptyProduct, "exp" },
                                            { manyFilesProduct, "exp" }, { eightFilesProduct, "exp" },
                                            { eightyFilesProduct, "exp" } })
        {
            if (id == leftOut)
                continue;
            product::Instance r;
            r.id = id;
            r.family = "Morva";
            r.category = category;
            r.name = "Morva " + juce::String (id);
            pm.addProduct (r).installState = product::InstallState::NotInstalled;
        }
    }

    /** Waits until every pool is idle and what their jobs posted has arrived. */
    void settle()
    {
        ASSERT_TRUE (pumpUntil ([&] { return manager->downloadPool.getNumJobs() == 0 && manager->taskPool.getNumJobs() == 0
                                             && manager->installerPool.getNumJobs() == 0; }));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }

    /** Starts a case of a table afresh: a server without faults, nothing recorded, no library
        folder, the product not installed. */
    void startCase (int id)
    {
        server().reset();
        settle();
        actions.messages.clear();
        listener.errors.clear();
        library.deleteRecursively();
        manager->getProduct (id).installState = product::InstallState::NotInstalled;
        manager->getProduct (id).completion = 0;
    }

    /** Downloads one product and waits for the end of its entry. */
    void downloadAndWait (int id)
    {
        manager->download (id, false);
        ASSERT_TRUE (pumpUntil ([&] { return ended (id); }, 120000)) << "the download never ended";
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }

    /** When the server heard the first request for `path` (an exact path, or a prefix ending in
        "*") since its last reset, as it logged it. */
    std::optional<juce::Time> firstRequestTime (const std::string& path)
    {
        const auto prefix = path.substr (0, path.find ('*'));
        for (const auto& request : server().requests())
        {
            const auto requested = request["path"].get<std::string>();
            if (path.back() == '*' ? requested.rfind (prefix, 0) == 0 : requested == path)
                return juce::Time::fromISO8601 (request["time"].get<std::string>());
        }
        return std::nullopt;
    }

    bool ended (int id) const
    {
        for (const auto* prefix : { "flash:finished:", "flash:failed:", "flash:cancel:" })
            if (actions.messages.contains (prefix + juce::String (id)))
                return manager->getQueuePosition (id) < 0;
        return false;
    }

    juce::File target (const std::string& listed) const
    {
        return library.getChildFile (juce::String (listed).fromFirstOccurrenceOf ("$morva$/", false, false).replaceCharacter ('\\', '/'));
    }

    /** Every listed file is on disk with its content, size, CRC and listed time. */
    void expectFilesInPlace (const std::vector<ListedFile>& files) const
    {
        for (const auto& f : files)
        {
            const auto file = target (f.name);
            juce::MemoryBlock data;
            ASSERT_TRUE (file.loadFileAsData (data)) << f.name;
            EXPECT_EQ (data.getSize(), f.content.size()) << f.name;
            EXPECT_EQ (crc32c (data), crcOf (f.content)) << f.name;
            if (! f.mtime.empty())
            {
                EXPECT_EQ (file.getLastModificationTime().toMilliseconds(), juce::Time::fromISO8601 (f.mtime).toMilliseconds())
                    << f.name;
            }
        }
    }

    /** Requests for product files since the server's last reset. */
    static int fileRequests()
    {
        const auto counters = server().counters();
        int n = 0;
        for (const auto& [path, requests] : counters["requests"].items())
            if (path.rfind ("/download/", 0) == 0)
                n += requests.get<int>();
        return n;
    }

    /** Downloads the product at the program's own times while every request to `path` meets
        `fault`: the download ends within a minute, saying that the connection timed out. */
    void expectTimedOutWithinAMinuteAtTheProgramsOwnTimes (int id, const std::string& path, const nlohmann::json& fault)
    {
        manager->retryDelaysMs.assign (std::begin (ProductManager::defaultRetryDelaysMs), std::end (ProductManager::defaultRetryDelaysMs));
        server().setFaults (path, nlohmann::json::array ({ fault }), true);

        const auto started = juce::Time::getMillisecondCounterHiRes();
        downloadAndWait (id);
        const auto tookMs = juce::Time::getMillisecondCounterHiRes() - started;

        EXPECT_EQ (listener.errors, juce::StringArray ("Failed to download \"Morva " + juce::String (id)
                                                       + "\": the connection to the server timed out."));
        EXPECT_LT (tookMs, 60000);
        server().reset();
    }

    /** Requests since the server's last reset whose path begins with `start`. */
    static int requestsTo (const std::string& start)
    {
        int n = 0;
        for (auto& request : server().requests())
            n += request["path"].get<std::string>().rfind (start, 0) == 0 ? 1 : 0;
        return n;
    }

    /** The address of a listed file's download, as the stand-in serves it. */
    static std::string downloadPath (int id, const ListedFile& file)
    {
        return "/download/" + std::to_string (id) + "/" + std::to_string (crcOf (file.content)) + "/";
    }

    /** Changes a byte of the file as a failing disk does: its size and date stay. */
    static void damageKeepingSizeAndDate (const juce::File& file)
    {
        const auto modified = file.getLastModificationTime();
        juce::MemoryBlock data;
        ASSERT_TRUE (file.loadFileAsData (data));
        static_cast<char*> (data.getData())[100] ^= 0x40;
        {
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk());
            out.setPosition (0);
            out.write (data.getData(), data.getSize());
        }
        ASSERT_TRUE (file.setLastModificationTime (modified));
    }

    /** Downloads the product again, which must fetch one file and leave every file in place. */
    void updateFetchingOneFile (int id, const std::vector<ListedFile>& files)
    {
        actions.messages.clear();
        server().reset();
        downloadAndWait (id);
        EXPECT_TRUE (actions.messages.contains ("flash:finished:" + juce::String (id)));
        EXPECT_EQ (fileRequests(), 1);
        expectFilesInPlace (files);
    }

    /** Runs a verification of the product to its end on this thread. */
    void verifyInPlace (int id, bool deep)
    {
        ProductManager::VerifyJob verify (*manager, id, deep, false);
        verify.runJob();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }

    /** Puts the list the server gives for the product into its cache, as a download stores it
        (without the addresses). */
    void cacheServedList (int id)
    {
        const juce::File served (juce::String ((server().fixturesDir() / "products" / (std::to_string (id) + ".json")).string()));
        ASSERT_TRUE (ProductManager::writeFileListCache (id, served.loadFileAsString(), true));
    }

    /** Loads the served list from the cache (cacheServedList) as the views do, and waits until
        the product holds its `files` entries and every pool is idle. */
    void loadServedListFromCache (int id, size_t files)
    {
        cacheServedList (id);
        auto& record = manager->getProduct (id);
        manager->loadCachedFileList (record);
        ASSERT_TRUE (pumpUntil ([&] { return record.files.size() == files && ! record.fileListBusy; }));
        settle();
    }

    /** The list the server gives for the product's files: each with its size, CRC and time,
        the address of each, and their total. */
    static nlohmann::json listWithAddresses (int id, const std::vector<ListedFile>& files)
    {
        nlohmann::json list { { "files", nlohmann::json::array() }, { "urls", nlohmann::json::object() } };
        size_t total = 0;
        for (const auto& f : files)
        {
            const auto crc = crcOf (f.content);
            nlohmann::json entry { { "NAME", f.name }, { "SIZE", f.content.size() }, { "CRC32C", crc } };
            if (! f.mtime.empty())
                entry["MTIME"] = f.mtime;
            list["files"].push_back (entry);
            list["urls"][std::to_string (crc)] = server().url ("/download/" + std::to_string (id) + "/" + std::to_string (crc) + "/f");
            total += f.content.size();
        }
        list["total_length"] = total;
        return list;
    }

    /** Puts the family's plug-in in place in every format, in version 1.2.3, as its installer
        would (below the plug-in root that KEST_PLUGIN_ROOT names, and in `vst2`). */
    static void placePluginVersion123 (const juce::File& vst2)
    {
        const auto common = Kest::Platform::environmentFolder ("CommonProgramFiles");
        for (const auto& file : { common.getChildFile ("Avid/Audio/Plug-Ins/Morva.aaxplugin/Contents/x64/Morva.aaxplugin"),
                                  common.getChildFile ("VST3/Morva.vst3"), vst2.getChildFile ("Morva.dll") })
        {
            ASSERT_TRUE (file.getParentDirectory().createDirectory());
            PeImage image;
            image.versionMs = 0x00010002;
            image.versionLs = 0x00030000;
            image.writeTo (file);
        }
    }

    /** Puts the listed files on disk with their contents and times, as a finished download
        leaves them. */
    void placeFiles (const std::vector<ListedFile>& files) const
    {
        for (const auto& f : files)
        {
            const auto file = target (f.name);
            ASSERT_TRUE (file.getParentDirectory().createDirectory());
            ASSERT_TRUE (file.replaceWithData (f.content.data(), f.content.size()));
            if (! f.mtime.empty())
            {
                ASSERT_TRUE (file.setLastModificationTime (juce::Time::fromISO8601 (f.mtime)));
            }
        }
    }

    int leftoverTemporaryFiles() const
    {
        return library.findChildFiles (juce::File::findFiles, true, "*.kestpart").size();
    }

    ScratchFolder scratch { "kest-download" };
    juce::File library = libraryFolder (scratch);
    Kest::ServerLogin login { scratch / "login", "zubit", serverBase };
    Kest::JsonFile settings { scratch / "settings.json" };
    std::unique_ptr<ProductManager> manager;
    ActionRecorder actions;
    RecordingListener listener;
};

/** Notes `file` in the record of partial copies as a process that was ended in the middle of its
    copy leaves it: begun, never ended. */
void recordAsLeftByAnEndedCopy (const juce::File& file)
{
    const auto record = Kest::Platform::partialCopyRecordFile();
    ASSERT_NE (record, juce::File()) << "the product manager keeps a record";
    const auto entry = "+" + file.getFullPathName().toStdString() + '\0';
    juce::FileOutputStream out (record);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (out.write (entry.data(), entry.size()));
}

/** True when the record of partial copies holds the file's path. */
bool recordNames (const juce::File& file)
{
    juce::MemoryBlock bytes;
    Kest::Platform::partialCopyRecordFile().loadFileAsData (bytes);
    const auto path = file.getFullPathName().toStdString();
    return std::string (static_cast<const char*> (bytes.getData()), bytes.getSize()).find (path) != std::string::npos;
}
} // namespace

TEST_F (DownloadWithServer, TemporaryFilesAreNewFilesNeverWrittenThroughALink)
{
    // Someone placed a link where the download's temporary file goes, and a leftover beside it.
    const auto outside = scratch / "outside.txt";
    outside.replaceWithText ("keep");
    const auto first = ProductManager::DownloadJob::temporaryFileFor (target (plainFiles()[0].name));
    const auto second = ProductManager::DownloadJob::temporaryFileFor (target (plainFiles()[1].name));
    ASSERT_TRUE (first.getParentDirectory().createDirectory());
    ASSERT_TRUE (second.getParentDirectory().createDirectory());
    ASSERT_TRUE (outside.createSymbolicLink (first, true));
    ASSERT_TRUE (second.replaceWithText ("a leftover of an earlier run, longer than what comes now"));

    downloadAndWait (plainProduct);
    EXPECT_TRUE (actions.messages.contains ("flash:finished:" + juce::String (plainProduct)));
    EXPECT_EQ (outside.loadFileAsString(), "keep");
    expectFilesInPlace (plainFiles());
    EXPECT_FALSE (target (plainFiles()[0].name).isSymbolicLink());
    EXPECT_EQ (leftoverTemporaryFiles(), 0);
}

TEST_F (DownloadWithServer, TemporaryFilesOfNamesBeginningWithATildeLieBesideTheirTargets)
{
    // The framework reads a path beginning with "~" as a home folder or as relative to the
    // working folder: the temporary files of "~one.mvs" and "~" must not be looked for there.
    const auto workingFolder = scratch / "working";
    ASSERT_TRUE (workingFolder.createDirectory());
    // Joined by hand, for the same reason.
    const auto inWorkingFolder = [&] (const char* name) { return juce::File (workingFolder.getFullPathName() + "/" + name); };
    for (const auto* name : { "~one.mvs.kestpart", "~.kestpart" })
        ASSERT_TRUE (inWorkingFolder (name).replaceWithText ("keep"));
    const auto previousWorkingFolder = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (workingFolder.setAsCurrentWorkingDirectory());

    downloadAndWait (tildeProduct);
    previousWorkingFolder.setAsCurrentWorkingDirectory();

    EXPECT_TRUE (actions.messages.contains ("flash:finished:" + juce::String (tildeProduct))) << actions.messages.joinIntoString (" ");
    expectFilesInPlace (tildeFiles());
    EXPECT_EQ (leftoverTemporaryFiles(), 0);
    for (const auto* name : { "~one.mvs.kestpart", "~.kestpart" })
        EXPECT_EQ (inWorkingFolder (name).loadFileAsString(), "keep") << name;
    EXPECT_EQ (ProductManager::DownloadJob::temporaryFileFor (target (tildeFiles()[0].name)).getFullPathName(),
               library.getFullPathName() + "/Samples/Tilde/~one.mvs.kestpart");
    EXPECT_EQ (manager->getProduct (tildeProduct).installState, product::InstallState::Installed);
}

TEST_F (DownloadWithServer, EmptyFilesArriveAsFilesWithTheirTimes)
{
    // An empty file gets no data to write: it is made at its end, in a folder of its own too.
    downloadAndWait (emptyProduct);
    EXPECT_TRUE (actions.messages.contains ("flash:finished:" + juce::String (emptyProduct))) << actions.messages.joinIntoString (" ");
    expectFilesInPlace (emptyFiles());
    EXPECT_EQ (leftoverTemporaryFiles(), 0);
    EXPECT_EQ (manager->getProduct (emptyProduct).installState, product::InstallState::Installed);
}

TEST_F (DownloadWithServer, ProductArrivesVerifiedWithSizesCrcsAndTimes)
{
    // The family's plug-ins hear that new content arrived.
    std::atomic<int> newContent { 0 };
    Kest::GlobalNotifications plugin;
    plugin.addListener ("com.kest.morva.new_content", [&] { ++newContent; });

    downloadAndWait (plainProduct);
    EXPECT_TRUE (pumpUntil ([&] { return newContent.load() > 0; }, 10000)) << "com.kest.morva.new_content";
    plugin.removeListener ("com.kest.morva.new_content");

    const auto id = juce::String (plainProduct);
    EXPECT_EQ (actions.messages, juce::StringArray (juce::Array<juce::String> { "flash:queued:" + id, "flash:download:" + id, "flash:finished:" + id }));
    expectFilesInPlace (plainFiles());
    EXPECT_EQ (leftoverTemporaryFiles(), 0);

    auto& p = manager->getProduct (plainProduct);
    EXPECT_EQ (p.installState, product::InstallState::Installed);
    EXPECT_EQ (p.queueState, product::QueueState::Idle);
    EXPECT_DOUBLE_EQ (p.completion, 1.0);
    EXPECT_EQ (manager->batchNumber, 2) << "the finished batch was announced and the next one begins";
    juce::int64 listedBytes = 0;
    for (const auto& file : p.files)
        listedBytes += file.size;
    EXPECT_EQ (manager->getReceivedBytes(), listedBytes) << "what arrived, as the speed counts it";
    EXPECT_TRUE (listener.errors.isEmpty()) << listener.errors.joinIntoString ("\n");

    // The file list went out with the account's cookie and is cached without its addresses.
    const auto request = server().requests ("/products/urls/" + std::string (Kest::programVersion) + "/windows/" + std::to_string (plainProduct) + "/");
    ASSERT_EQ (request.size(), 1u);
    const auto cached = juce::JSON::parse (dataFolder.getChildFile ("cache/products/" + id + ".json"));
    EXPECT_FALSE (cached.hasProperty ("urls"));
    EXPECT_EQ (cached["files"].size(), 3);

    // A second download of the complete product fetches nothing again.
    p.installState = product::InstallState::UpdateAvailable;
    actions.messages.clear();
    server().reset();
    downloadAndWait (plainProduct);
    EXPECT_TRUE (actions.messages.contains ("flash:finished:" + id));
    EXPECT_EQ (server().counters()["requests"].size(), 1u) << server().counters().dump();
}

// A library may lie in a folder whose own name holds "$" ("Samples $5 pack", even the names of
// path variables): only a variable in the listed part of a path counts as one. The family's
// products download into such a library and are found whole there.
TEST_F (DownloadWithServer, ALibraryInAFolderWhoseNameHoldsADollarSignTakesDownloadsAndIsFoundWhole)
{
    for (const auto* folder : { "Samples $5 pack", "$tmp$ and $morva$ kit", "Kit $" })
    {
        SCOPED_TRACE (folder);
        TearDown();
        dataFolder.getChildFile ("lastKnownState.json").deleteFile();
        library = (scratch / folder).getChildFile ("Morva library");
        makeManager();
        startCase (plainProduct);

        downloadAndWait (plainProduct);
        EXPECT_TRUE (actions.messages.contains ("flash:finished:" + juce::String (plainProduct))) << actions.messages.joinIntoString (" ");
        EXPECT_TRUE (listener.errors.isEmpty()) << listener.errors.joinIntoString ("\n");
        expectFilesInPlace (plainFiles());
        EXPECT_EQ (manager->getProduct (plainProduct).installState, product::InstallState::Installed);

        // A later look at the whole product finds it installed.
        manager->getProduct (plainProduct).installState = product::InstallState::NotInstalled;
        verifyInPlace (plainProduct, false);
        EXPECT_EQ (manager->getProduct (plainProduct).installState, product::InstallState::Installed);
    }
}

TEST_F (DownloadWithServer, AFileADeepVerificationFoundWrongIsFetchedAgainThoughItsSizeAndDateLookRight)
{
    downloadAndWait (plainProduct);
    damageKeepingSizeAndDate (target (plainFiles()[1].name));

    verifyInPlace (plainProduct, true);
    ASSERT_EQ (manager->getProduct (plainProduct).installState, product::InstallState::UpdateAvailable);

    // The update fetches that file alone and puts it right.
    updateFetchingOneFile (plainProduct, plainFiles());
    EXPECT_EQ (manager->getProduct (plainProduct).installState, product::InstallState::Installed);

    // Written again, the file counts as good for a quick look too.
    verifyInPlace (plainProduct, false);
    EXPECT_EQ (manager->getProduct (plainProduct).installState, product::InstallState::Installed);
}

TEST_F (DownloadWithServer, AFileADeepVerificationFoundWrongIsFetchedAgainAfterARestart)
{
    downloadAndWait (plainProduct);
    const auto& listed = plainFiles()[1];
    damageKeepingSizeAndDate (target (listed.name));
    verifyInPlace (plainProduct, true);
    ASSERT_EQ (manager->getProduct (plainProduct).installState, product::InstallState::UpdateAvailable);

    // The program starts again: its first quick look, on the cached list, still sees the file broken.
    TearDown();
    makeManager();
    auto& record = manager->getProduct (plainProduct);
    manager->loadCachedFileList (record);
    ASSERT_TRUE (pumpUntil ([&] { return record.files.size() == plainFiles().size() && ! record.fileListBusy; }));
    verifyInPlace (plainProduct, false);
    ASSERT_EQ (record.installState, product::InstallState::UpdateAvailable);
    EXPECT_EQ (storedWrongContent (plainProduct), std::set<std::string> { listed.name });

    // The update fetches that file alone; written again, it is forgotten, on disk as well.
    updateFetchingOneFile (plainProduct, plainFiles());
    EXPECT_EQ (record.installState, product::InstallState::Installed);
    EXPECT_TRUE (storedWrongContent (plainProduct).empty());
}

TEST_F (DownloadWithServer, EveryFaultEndsInACorrectRetryOrAClearFailureWithNoWrongFileInPlace)
{
    struct Case
    {
        const char* what;
        nlohmann::json attempts;
        bool repeat;
        bool succeeds;
        int wrongCrcLines = 0;    // one for every received copy that was not the listed file
        const char* cause = "";   // what the message of a failure says after the product's name
    };
    const Case cases[] = {
        { "404 then 200", { { { "status", 404 } } }, false, true },
        { "server errors", { { { "status", 500 } }, { { "status", 503 } }, { { "status", 500 } } }, false, true },
        { "forbidden", { { { "status", 403 } } }, true, false, 0, "the server answered with error 403" },
        { "server error every time", { { { "status", 503 } } }, true, false, 0, "the server answered with error 503" },
        { "truncated once", { { { "truncate", 1000 } } }, false, true },
        { "always truncated", { { { "truncate", 1000 } } }, true, false, 0, "the server's reply was cut off" },
        { "byte flipped once", { { { "flip", 12345 } } }, false, true, 1 },
        { "byte always flipped", { { { "flip", 12345 } } }, true, false, 5, "a file arrived damaged" },
        { "stream reset", { { { "disconnect", 2000 } } }, false, true },
        { "stalled for a while", { { { "stall", 5000 }, { "stallMs", 1500 } } }, false, true },
    };

    const auto& wanted = faultFiles()[0];
    const auto faultPath = "/download/" + std::to_string (faultProduct) + "/" + std::to_string (crcOf (wanted.content)) + "/*";
    const auto id = juce::String (faultProduct);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        server().reset();
        actions.messages.clear();
        listener.errors.clear();
        library.deleteRecursively();

        // An older copy of the file is in place: a failure must leave it as it was.
        const auto file = target (wanted.name);
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithText ("an older copy"));
        manager->getProduct (faultProduct).installState = product::InstallState::UpdateAvailable;

        server().setFaults (faultPath, c.attempts, c.repeat);
        const auto wrongCrcBefore = loggedLines ("wrong crc: ");
        downloadAndWait (faultProduct);

        EXPECT_EQ (loggedLines ("wrong crc: ") - wrongCrcBefore, c.wrongCrcLines);
        EXPECT_EQ (leftoverTemporaryFiles(), 0);
        if (c.succeeds)
        {
            EXPECT_TRUE (actions.messages.contains ("flash:finished:" + id)) << actions.messages.joinIntoString (" ");
            EXPECT_FALSE (actions.messages.contains ("flash:failed:" + id));
            expectFilesInPlace (faultFiles());
            EXPECT_EQ (manager->getProduct (faultProduct).installState, product::InstallState::Installed);
        }
        else
        {
            EXPECT_EQ (count (actions.messages, "flash:failed:" + id), 1);
            EXPECT_TRUE (actions.messages.contains ("flash:failed:" + id)) << actions.messages.joinIntoString (" ");
            EXPECT_FALSE (actions.messages.contains ("flash:finished:" + id));
            EXPECT_EQ (listener.errors, juce::StringArray ("Failed to download \"Morva " + id + "\": " + c.cause + "."));
            EXPECT_EQ (file.loadFileAsString(), "an older copy");
            EXPECT_FALSE (manager->completedNames.contains ("Morva " + id));
            EXPECT_NE (manager->getProduct (faultProduct).installState, product::InstallState::Installed);
        }
    }
}

TEST_F (DownloadWithServer, AServerAwayForAMomentCostsNothingAndOneThatStaysAwayEndsTheQueueSayingWhy)
{
    struct Case
    {
        const char* what;
        bool whileFilesCome; // the server stops once the files are coming, else before the download
        int outageMs;
        int divisor;         // the waits between attempts run this many times faster than the program's
        bool succeeds;
    };
    const Case cases[] = {
        { "stopped for a moment while the files come", true, 2000, 5, true },
        { "stopped for a moment as the file list is asked for", false, 2000, 5, true },
        { "stopped for longer than the attempts last, while the files come", true, 6000, 20, false },
        { "stopped for longer than the attempts last, before the download", false, 6000, 20, false },
    };

    const auto large = juce::String (largeProduct), plain = juce::String (plainProduct);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (server().waitUntilAnswering());
        server().reset();
        settle();
        actions.messages.clear();
        listener.errors.clear();
        library.deleteRecursively();
        for (const auto id : { largeProduct, plainProduct })
            manager->getProduct (id).installState = product::InstallState::NotInstalled;
        manager->retryDelaysMs = retryDelaysDividedBy (c.divisor);
        int allWaitsMs = 0;
        for (const auto ms : manager->retryDelaysMs)
            allWaitsMs += ms;
        const auto attemptLinesBefore = loggedLines ("Morva " + large + ": Download Attempt");
        const auto failedBefore = loggedLines ("Download failed: ");

        // The files come slowly enough to be cut off.
        server().setThrottle (2000000);
        double stoppedAt = 0;
        if (! c.whileFilesCome)
        {
            server().stopFor (c.outageMs);
            stoppedAt = juce::Time::getMillisecondCounterHiRes();
        }
        manager->download (largeProduct, false);
        manager->download (plainProduct, false);
        if (c.whileFilesCome)
        {
            ASSERT_TRUE (pumpUntil ([&] { return manager->getBatchDownloadedBytes() > 100000; }));
            server().stopFor (c.outageMs);
            stoppedAt = juce::Time::getMillisecondCounterHiRes();
        }

        ASSERT_TRUE (pumpUntil ([&] { return ended (largeProduct) && ended (plainProduct); }, 120000))
            << actions.messages.joinIntoString (" ");
        const auto endedAfterMs = juce::Time::getMillisecondCounterHiRes() - stoppedAt;
        EXPECT_EQ (leftoverTemporaryFiles(), 0);

        if (c.succeeds)
        {
            EXPECT_TRUE (listener.errors.isEmpty()) << listener.errors.joinIntoString ("\n");
            for (const auto& id : { large, plain })
                EXPECT_TRUE (actions.messages.contains ("flash:finished:" + id)) << actions.messages.joinIntoString (" ");
            expectFilesInPlace (largeFiles());
            expectFilesInPlace (plainFiles());
            if (c.whileFilesCome)
            {
                EXPECT_GE (loggedLines ("Download failed: ") - failedBefore, 2) << "the outage cut the transfers";
            }
        }
        else
        {
            // Told once, with the cause; the queue behind it would only fail the same way.
            EXPECT_EQ (listener.errors, juce::StringArray ("Failed to download \"Morva " + large + "\": the server could not be reached."));
            EXPECT_TRUE (actions.messages.contains ("flash:cancel:" + plain)) << actions.messages.joinIntoString (" ");
            for (const auto& id : { large, plain })
                EXPECT_FALSE (actions.messages.contains ("flash:finished:" + id)) << actions.messages.joinIntoString (" ");
            EXPECT_EQ (manager->getQueueSize(), 0);
            for (const auto& f : largeFiles())
                EXPECT_FALSE (target (f.name).exists()) << f.name;

            // Every attempt waited its turn, and there were as many as a file gets: the cut one
            // and four more, in one pass.
            EXPECT_GE (endedAfterMs, allWaitsMs);
            if (c.whileFilesCome)
            {
                EXPECT_EQ (loggedLines ("Morva " + large + ": Download Attempt") - attemptLinesBefore, 1);
                EXPECT_EQ (loggedLines ("Download failed: ") - failedBefore, 5 * (int) largeFiles().size());
            }
            else
            {
                EXPECT_GE (loggedLines ("Morva " + large + ": File list request failed: the server could not be reached"), 1);
            }
        }
    }
    ASSERT_TRUE (server().waitUntilAnswering());
}

TEST_F (DownloadWithServer, AServerThatStallsEveryReplyIsGivenUpOnAfterTheAttemptsOfOnePassSayingWhy)
{
    const Kest::CurlSupport::ScopedLowSpeedAbort quick ({ 100, 1 });
    const auto& wanted = faultFiles()[0];
    const auto crc = std::to_string (crcOf (wanted.content));
    server().setFaults ("/download/" + std::to_string (faultProduct) + "/" + crc + "/*", { { { "stall", 0 } } }, true);
    const auto id = juce::String (faultProduct);
    const auto attemptLinesBefore = loggedLines ("Morva " + id + ": Download Attempt");

    downloadAndWait (faultProduct);

    int requestsForFile = 0;
    for (auto& request : server().requests())
        requestsForFile += request["path"].get<std::string>().find (crc) != std::string::npos ? 1 : 0;
    EXPECT_EQ (requestsForFile, 5);
    EXPECT_EQ (loggedLines ("Morva " + id + ": Download Attempt") - attemptLinesBefore, 1);
    EXPECT_EQ (listener.errors, juce::StringArray ("Failed to download \"Morva " + id + "\": the connection to the server timed out."));
    EXPECT_FALSE (target (wanted.name).exists());
}

TEST_F (DownloadWithServer, AServerThatTakesRequestsAndNeverAnswersIsGivenUpOnWithinOneBoundWhateverTheFileCount)
{
    // Each attempt stalls for a second and the waits between attempts add up to 15 s: without a
    // bound on the whole, a file would take 20 s, and 40 files five attempts each, eight at a time.
    const Kest::CurlSupport::ScopedLowSpeedAbort quick ({ 100, 1 });
    constexpr int silenceLimitMs = 2500;
    constexpr int stallTimeoutMs = 1000;
    manager->retryDelaysMs = retryDelaysDividedBy (2);
    manager->serverSilenceLimitMs = silenceLimitMs;

    struct Case
    {
        const char* what;
        int id;
        std::string neverAnswered;
    };
    const Case cases[] = {
        { "the file list", plainProduct, "/products/urls/*" },
        { "every file of a product of 3", plainProduct, "/download/" + std::to_string (plainProduct) + "/*" },
        { "every file of a product of 40", manyFilesProduct, "/download/" + std::to_string (manyFilesProduct) + "/*" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        startCase (c.id);
        server().setFaults (c.neverAnswered, { { { "hang", true } } }, true);

        downloadAndWait (c.id);
        const auto endedAt = juce::Time::getCurrentTime();

        const auto id = juce::String (c.id);
        EXPECT_EQ (listener.errors, juce::StringArray ("Failed to download \"Morva " + id + "\": the connection to the server timed out."));
        EXPECT_FALSE (actions.messages.contains ("flash:finished:" + id));
        EXPECT_EQ (leftoverTemporaryFiles(), 0);
        // Given up once the server has said nothing for the bound, at most one attempt's stall
        // later, however many files wait. Counted from the first request the server left
        // unanswered: what comes before it (the queue, the file list, the connection) is not
        // silence, and a loaded machine may make it long. The margin is for the end of the job.
        const auto firstUnanswered = firstRequestTime (c.neverAnswered);
        ASSERT_TRUE (firstUnanswered.has_value()) << "the server never heard the request";
        EXPECT_LT ((endedAt - *firstUnanswered).inMilliseconds(), silenceLimitMs + stallTimeoutMs + 4000);
    }
}

TEST_F (DownloadWithServer, AServerThatTakesEveryRequestAndNeverAnswersEndsTheDownloadWithinAMinuteAtTheProgramsOwnTimes)
{
    expectTimedOutWithinAMinuteAtTheProgramsOwnTimes (plainProduct, "/*", { { "hang", true } });
}

TEST_F (DownloadWithServer, AServerThatSendsALittleOfEveryFileAndThenStallsIsGivenUpOnWithinTheSilenceBoundWhateverTheFileCount)
{
    // Every reply stops after its first 100 bytes and stays open. A stalled attempt is cut after
    // 2 s, the waits between attempts are a tenth of the program's (0.2 to 1.6 s, 3 s in all)
    // and the bound is 4 s: were each new attempt's reply taken for news from the server, a
    // file's five attempts would keep the download going for 13 s, and 80 files far longer.
    const Kest::CurlSupport::ScopedLowSpeedAbort quick ({ 100, 2 });
    constexpr int silenceLimitMs = 4000;
    constexpr int stallTimeoutMs = 2000;
    manager->retryDelaysMs = retryDelaysDividedBy (10);
    manager->serverSilenceLimitMs = silenceLimitMs;

    for (const auto id : { eightFilesProduct, eightyFilesProduct })
    {
        SCOPED_TRACE (id);
        startCase (id);
        const auto stalled = "/download/" + std::to_string (id) + "/*";
        server().setFaults (stalled, { { { "stall", 100 } } }, true);

        downloadAndWait (id);
        const auto endedAt = juce::Time::getCurrentTime();

        const auto name = juce::String (id);
        EXPECT_EQ (listener.errors, juce::StringArray ("Failed to download \"Morva " + name + "\": the connection to the server timed out."));
        EXPECT_FALSE (actions.messages.contains ("flash:finished:" + name));
        EXPECT_EQ (leftoverTemporaryFiles(), 0);
        EXPECT_GE (requestsTo ("/download/" + std::to_string (id) + "/"), 8) << "the files were asked for";
        // The last new bytes came with the first replies of the pass's second round at the
        // latest: given up at most one stall after the bound. Counted from the first file
        // request, as what comes before it (the queue, the file list) is not the server's
        // silence and a loaded machine may make it long; the margin is for the end of the job.
        const auto firstRequest = firstRequestTime (stalled);
        ASSERT_TRUE (firstRequest.has_value()) << "the server never heard the request";
        EXPECT_LT ((endedAt - *firstRequest).inMilliseconds(), silenceLimitMs + 2 * stallTimeoutMs + 3000);
    }
}

TEST_F (DownloadWithServer, AServerThatSendsALittleOfEveryFileAndThenStallsEndsTheDownloadWithinAMinuteAtTheProgramsOwnTimes)
{
    expectTimedOutWithinAMinuteAtTheProgramsOwnTimes (eightFilesProduct, "/download/" + std::to_string (eightFilesProduct) + "/*",
                                                      { { "stall", 100 } });
}

TEST_F (DownloadWithServer, AnAddressThatIsNotHttpsIsAskedForOnceAndTheDownloadSaysWhy)
{
    // Every attempt would be refused before a byte is sent: the waits for the next ones (half a
    // minute at the program's own times) would lead nowhere.
    const auto& wanted = faultFiles()[0];
    const auto filePath = "/download/" + std::to_string (faultProduct) + "/" + std::to_string (crcOf (wanted.content)) + "/";
    struct Case
    {
        const char* what;
        std::string path; // redirected to an http:// address
    };
    const Case cases[] = {
        { "a file", filePath },
        { "the file list", "/products/urls/" },
    };

    const auto id = juce::String (faultProduct);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        startCase (faultProduct);
        server().setFaults (c.path + "*", { { { "redirect", 1 }, { "scheme", "http" } } }, true);

        downloadAndWait (faultProduct);

        int asked = 0;
        for (auto& request : server().requests())
            asked += request["path"].get<std::string>().rfind (c.path, 0) == 0 ? 1 : 0;
        EXPECT_EQ (asked, 1);
        EXPECT_EQ (listener.errors, juce::StringArray ("Failed to download \"Morva " + id
                                                       + "\": the server sent the download to an address that is not https."))
            << listener.errors.joinIntoString ("\n");
        EXPECT_FALSE (actions.messages.contains ("flash:finished:" + id));
        EXPECT_FALSE (target (wanted.name).exists());
        EXPECT_EQ (leftoverTemporaryFiles(), 0);
    }
}

TEST_F (DownloadWithServer, AFileThatComesLongerThanListedIsStoppedThereAndFailsTheDownloadSayingWhy)
{
    // Its address serves 256 MiB more than the listed file, with the length declared.
    constexpr juce::int64 extra = juce::int64 (256) << 20;
    const auto& wanted = faultFiles()[0];
    const auto crc = std::to_string (crcOf (wanted.content));
    server().setFaults ("/download/" + std::to_string (faultProduct) + "/" + crc + "/*", { { { "extra", extra } } }, true);

    downloadAndWait (faultProduct);

    int requestsForFile = 0;
    for (auto& request : server().requests())
        requestsForFile += request["path"].get<std::string>().find (crc) != std::string::npos ? 1 : 0;
    EXPECT_EQ (requestsForFile, 1) << "what the address serves is not the listed file: it is not asked for again";
    EXPECT_EQ (listener.errors, juce::StringArray ("Failed to download \"Morva " + juce::String (faultProduct)
                                                   + "\": a file came larger than its listed size."));
    // Stopped once past the listed size: the server sent no more than the connection had in flight.
    EXPECT_LT (server().counters()["bytesSent"].get<juce::int64>(), extra / 4);
    EXPECT_GE (loggedLines ("Larger than listed (" + juce::String (wanted.content.size()) + " bytes), stopped: "), 1);
    EXPECT_FALSE (target (wanted.name).exists());
    EXPECT_EQ (leftoverTemporaryFiles(), 0);
}

TEST_F (DownloadWithServer, AnErrorPageLongerThanASmallFileIsNoPartOfItAndTheNextAttemptBringsTheFile)
{
    // The page of the error is longer than the listed file: only the reply that is the file
    // counts against the file's size, and the error's status keeps its retries.
    const std::string page = "<html><body>" + std::string (4000, '.') + "</body></html>";
    struct Case
    {
        const char* what;
        int id;
        const ListedFile& file;
        const std::vector<ListedFile>& all;
        int status;
    };
    const Case cases[] = {
        { "a preset, 503 then 200", plainProduct, plainFiles()[1], plainFiles(), 503 },
        { "a preset, 404 then 200", plainProduct, plainFiles()[1], plainFiles(), 404 },
        { "an empty file, 503 then 200", emptyProduct, emptyFiles()[2], emptyFiles(), 503 },
        { "an empty file, 404 then 200", emptyProduct, emptyFiles()[2], emptyFiles(), 404 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        startCase (c.id);
        const auto path = downloadPath (c.id, c.file);
        server().setFaults (path + "*", { { { "status", c.status }, { "body", page } } }, false);

        downloadAndWait (c.id);

        const auto id = juce::String (c.id);
        EXPECT_TRUE (listener.errors.isEmpty()) << listener.errors.joinIntoString ("\n");
        EXPECT_TRUE (actions.messages.contains ("flash:finished:" + id)) << actions.messages.joinIntoString (" ");
        expectFilesInPlace (c.all);
        EXPECT_GE (requestsTo (path), 2) << "asked for again after the error";
        EXPECT_EQ (leftoverTemporaryFiles(), 0);
    }
}

TEST_F (DownloadWithServer, FilesThatNeedMoreThanTheDriveHasFreeAreNotFetchedAndTheDownloadSaysWhy)
{
    // No list of the product was known when it was queued, so the queue's test had no size to go
    // by; the list that arrives lists 6 MiB for a drive with 1 MB free.
    struct SmallDrive : Kest::Platform::LinuxSystem
    {
        juce::int64 volumeFreeBytes (const juce::String&) override { return 1000000; }
    } smallDrive;
    const Kest::Platform::ScopedSystem scoped (smallDrive);
    ASSERT_TRUE (manager->checkFreeSpace (largeProduct));

    downloadAndWait (largeProduct);

    EXPECT_EQ (fileRequests(), 0);
    EXPECT_EQ (listener.errors, juce::StringArray ("Failed to download \"Morva " + juce::String (largeProduct)
                                                   + "\": the files need 6.2 MB on the drive of " + library.getFullPathName()
                                                   + ", which has 1 MB free."))
        << listener.errors.joinIntoString ("\n");
    for (const auto& f : largeFiles())
        EXPECT_FALSE (target (f.name).exists()) << f.name;
    EXPECT_EQ (manager->getQueueSize(), 0);
}

TEST_F (DownloadWithServer, AMainProductRepairedWithoutItsInstallerShowsTheStateOfItsFiles)
{
    // The product's plug-in is in place in the product's version: its installer need not run.
    const ScopedEnvironment pluginRoot ("KEST_PLUGIN_ROOT", (scratch / "system").getFullPathName());
    manager->vst2Folder = scratch / "vst";
    auto& product = manager->getProduct (installerProduct);
    product.version = "1.2.3";
    placePluginVersion123 (manager->vst2Folder);
    const auto& content = installerFiles()[1];
    const auto ran = target (installerFiles()[0].name).withFileExtension (".exe.ran");

    downloadAndWait (installerProduct);
    EXPECT_EQ (product.installState, product::InstallState::Installed);

    // A content file goes bad; the user's deep verification finds it and has it fetched again.
    damageKeepingSizeAndDate (target (content.name));
    actions.messages.clear();
    manager->verifyProduct (installerProduct, true, true);
    ASSERT_TRUE (pumpUntil ([&] { return ended (installerProduct); }, 60000)) << actions.messages.joinIntoString (" ");

    EXPECT_TRUE (actions.messages.contains ("flash:finished:" + juce::String (installerProduct))) << actions.messages.joinIntoString (" ");
    expectFilesInPlace ({ content });
    EXPECT_EQ (product.installState, product::InstallState::Installed);
    EXPECT_FALSE (ran.exists()) << "no installer ran";
    EXPECT_TRUE (listener.errors.isEmpty()) << listener.errors.joinIntoString ("\n");
}

TEST_F (DownloadWithServer, ForbiddenFileEndsThePassWithoutFurtherAttempts)
{
    const auto& wanted = faultFiles()[0];
    server().setFaults ("/download/" + std::to_string (faultProduct) + "/" + std::to_string (crcOf (wanted.content)) + "/*",
                        { { { "status", 403 } } }, true);
    downloadAndWait (faultProduct);

    int requestsForFile = 0;
    for (auto& request : server().requests())
        if (request["path"].get<std::string>().find (std::to_string (crcOf (wanted.content))) != std::string::npos)
            ++requestsForFile;
    EXPECT_EQ (requestsForFile, 1);
    EXPECT_EQ (listener.errors.size(), 1) << "the failure is reported once";
}

TEST_F (DownloadWithServer, InstallerIsCheckedWrittenAndHandedOverAndAMainProductWithoutOneIsVerified)
{
    const auto& setup = installerFiles()[0];
    const auto ran = target (setup.name).withFileExtension (".exe.ran");

    juce::WaitableEvent gate;
    manager->installerPool.addJob (new PoolGate (gate), true);
    downloadAndWait (installerProduct);
    EXPECT_EQ (manager->installerPool.getNumJobs(), 2) << "the installer waits on the installer pool";
    expectFilesInPlace (installerFiles());
    EXPECT_EQ (manager->getProduct (installerProduct).installState, product::InstallState::NotInstalled)
        << "a main product with an installer is verified when its installer has run";

    gate.signal();
    ASSERT_TRUE (pumpUntil ([&] { return actions.messages.contains ("install:finished"); }));
    EXPECT_EQ (ran.loadFileAsString(), "/verysilent|/sp-|/DIR=\"\"|") << "the written installer ran";

    // An installer that arrives damaged is not handed over and is not left in place.
    ran.deleteFile();
    target (setup.name).deleteFile();
    server().setFaults ("/download/" + std::to_string (installerProduct) + "/" + std::to_string (crcOf (setup.content)) + "/*",
                        { { { "flip", 3 } } }, true);
    actions.messages.clear();
    // The verification the installer job asked for has run before the product is made new again.
    ASSERT_TRUE (pumpUntil ([&] { return manager->installerPool.getNumJobs() == 0; }));
    ASSERT_TRUE (Kest::Test::runPostedMessages());
    ASSERT_TRUE (pumpUntil ([&] { return manager->taskPool.getNumJobs() == 0; }));
    ASSERT_TRUE (Kest::Test::runPostedMessages());
    manager->getProduct (installerProduct).installState = product::InstallState::NotInstalled;
    downloadAndWait (installerProduct);
    EXPECT_EQ (manager->installerPool.getNumJobs(), 0);
    EXPECT_FALSE (actions.messages.contains ("install:finished"));
    EXPECT_FALSE (target (setup.name).exists());
    EXPECT_FALSE (ran.exists());
}

TEST_F (DownloadWithServer, AnInstallerThatCannotBeHadFailsTheDownloadSayingWhy)
{
    struct Case
    {
        const char* what;
        nlohmann::json attempts;
        const char* cause; // what the message says after the product's name
    };
    const Case cases[] = {
        { "server error every time", { { { "status", 503 } } }, "the server answered with error 503" },
        { "forbidden", { { { "status", 403 } } }, "the server answered with error 403" },
        { "always cut off", { { { "truncate", 10 } } }, "the server's reply was cut off" },
        { "byte always flipped", { { { "flip", 3 } } }, "a file arrived damaged" },
    };

    const auto& setup = installerFiles()[0];
    const auto id = juce::String (installerProduct);
    const auto installerPath = "/download/" + id.toStdString() + "/" + std::to_string (crcOf (setup.content)) + "/*";
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        startCase (installerProduct);
        const auto successesBefore = loggedLines ("Morva " + id + ": Download completed successfully");

        server().setFaults (installerPath, c.attempts, true);
        downloadAndWait (installerProduct);

        EXPECT_EQ (listener.errors, juce::StringArray ("Failed to download \"Morva " + id + "\": " + c.cause + "."))
            << listener.errors.joinIntoString ("\n");
        EXPECT_EQ (count (actions.messages, "flash:failed:" + id), 1) << actions.messages.joinIntoString (" ");
        EXPECT_FALSE (actions.messages.contains ("flash:finished:" + id));
        EXPECT_EQ (loggedLines ("Morva " + id + ": Download completed successfully"), successesBefore);
        EXPECT_FALSE (manager->completedNames.contains ("Morva " + id));
        EXPECT_FALSE (target (setup.name).exists());
        EXPECT_EQ (manager->installerPool.getNumJobs(), 0) << "nothing to install";
    }
}

TEST_F (DownloadWithServer, EveryWayAListedFileCanEndReachesTheVerdictOfTheDownloadForAContentFileAndAnInstaller)
{
    // Shortened times: a stalled attempt is cut after a second and a server that sends nothing
    // new ends the pass after 4 s, before the attempts at a file that never comes are over
    // (6.5 s with the waits between them).
    const Kest::CurlSupport::ScopedLowSpeedAbort quick ({ 100, 1 });
    manager->serverSilenceLimitMs = 4000;

    enum class Verdict { finished, cancelled, failed };
    enum class Act { nothing, cancel, blockTarget };
    struct Ending
    {
        const char* what;
        nlohmann::json fault;  // on every request for the file; null for none
        Act act;
        Verdict verdict;
    };
    const Ending endings[] = {
        { "answered", nullptr, Act::nothing, Verdict::finished },
        { "failed", { { "status", 503 } }, Act::nothing, Verdict::failed },
        { "cancelled", { { "hang", true } }, Act::cancel, Verdict::cancelled },
        { "ended by the silence bound", { { "hang", true } }, Act::nothing, Verdict::failed },
        { "stopped by the size cap", { { "extra", 100000 } }, Act::nothing, Verdict::failed },
        { "a failed write", nullptr, Act::blockTarget, Verdict::failed },
    };

    const auto id = juce::String (installerProduct);
    for (const auto installer : { false, true })
    {
        const auto& file = installerFiles()[installer ? 0 : 1];
        const auto written = target (file.name);
        for (const auto& ending : endings)
        {
            SCOPED_TRACE (juce::String (installer ? "installer, " : "content file, ") + ending.what);
            startCase (installerProduct);
            const auto path = downloadPath (installerProduct, file);
            if (! ending.fault.is_null())
                server().setFaults (path + "*", nlohmann::json::array ({ ending.fault }), true);
            if (ending.act == Act::blockTarget)
                ASSERT_TRUE (written.getChildFile ("inside").createDirectory());
            const auto successesBefore = loggedLines ("Morva " + id + ": Download completed successfully");

            if (ending.act == Act::cancel)
            {
                manager->download (installerProduct, false);
                ASSERT_TRUE (pumpUntil ([&] { return requestsTo (path) > 0; }));
                manager->cancelDownload (installerProduct, false);
                ASSERT_TRUE (pumpUntil ([&] { return ended (installerProduct); }));
                juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
            }
            else
            {
                downloadAndWait (installerProduct);
            }
            settle();

            const auto causes = [&]() -> juce::String
            {
                if (ending.fault.contains ("status"))
                    return "the server answered with error 503";
                if (ending.fault.contains ("hang"))
                    return "the connection to the server timed out";
                if (ending.fault.contains ("extra"))
                    return "a file came larger than its listed size";
                const auto folder = installer ? written.getParentDirectory() : library;
                return "the files cannot be written to " + folder.getFullPathName() + " (" + juce::String (std::strerror (EISDIR)) + ")";
            };
            const bool succeeded = loggedLines ("Morva " + id + ": Download completed successfully") > successesBefore;
            switch (ending.verdict)
            {
                case Verdict::finished:
                    EXPECT_TRUE (listener.errors.isEmpty()) << listener.errors.joinIntoString ("\n");
                    EXPECT_TRUE (actions.messages.contains ("flash:finished:" + id)) << actions.messages.joinIntoString (" ");
                    EXPECT_TRUE (succeeded);
                    break;
                case Verdict::cancelled:
                    EXPECT_TRUE (listener.errors.isEmpty()) << listener.errors.joinIntoString ("\n");
                    EXPECT_TRUE (actions.messages.contains ("flash:cancel:" + id)) << actions.messages.joinIntoString (" ");
                    EXPECT_FALSE (actions.messages.contains ("flash:finished:" + id));
                    EXPECT_FALSE (succeeded);
                    EXPECT_FALSE (manager->completedNames.contains ("Morva " + id));
                    break;
                case Verdict::failed:
                    EXPECT_EQ (listener.errors, juce::StringArray ("Failed to download \"Morva " + id + "\": " + causes() + "."))
                        << listener.errors.joinIntoString ("\n");
                    EXPECT_FALSE (actions.messages.contains ("flash:finished:" + id)) << actions.messages.joinIntoString (" ");
                    EXPECT_FALSE (succeeded);
                    EXPECT_FALSE (manager->completedNames.contains ("Morva " + id));
                    break;
            }
            if (ending.verdict != Verdict::finished && ending.act != Act::blockTarget)
                EXPECT_FALSE (written.exists()) << "nothing of the file is in place";
            EXPECT_EQ (leftoverTemporaryFiles(), 0);
            manager->completedNames.clear();
        }
    }
}

TEST_F (DownloadWithServer, FileListThatCannotBeReadWholeFailsTheDownloadOnce)
{
    struct Case
    {
        const char* name;
        nlohmann::json fault;
    };
    const Case cases[] = {
        { "length beyond memory", { { "contentLength", false },
                                    { "headers", { { "content-length", "1125899906842624" }, { "connection", "close" } } } } },
        { "cut off", { { "truncate", 20 } } },
    };

    const auto id = juce::String (plainProduct);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        server().reset();
        actions.messages.clear();
        server().setFaults ("/products/urls/*", nlohmann::json::array ({ c.fault }), true);

        downloadAndWait (plainProduct);
        EXPECT_EQ (count (actions.messages, "flash:failed:" + id), 1) << actions.messages.joinIntoString (" ");
        EXPECT_FALSE (actions.messages.contains ("flash:finished:" + id));
        EXPECT_TRUE (manager->getProduct (plainProduct).files.empty()) << "no list was taken";
        EXPECT_EQ (manager->getQueueSize(), 0);
    }
}

// A list with entries whose values cannot be read (here sizes that no byte count holds) would
// install the product without those files: it fails the download as any unreadable list does,
// nothing is fetched or written, and the list cached before stays the product's.
TEST_F (DownloadWithServer, AListWithSizesNoByteCountHoldsIsNoListToInstallFrom)
{
    const char* const sizes[] = { "18446744073709551615", "18446744073709551616", "1e300", "-1", "-9223372036854775808" };
    const auto id = juce::String (plainProduct);
    const auto cacheFile = ProductManager::getFileListCacheFile (plainProduct);

    for (const auto* size : sizes)
    {
        SCOPED_TRACE (size);
        startCase (plainProduct);
        loadServedListFromCache (plainProduct, plainFiles().size());
        const auto cached = cacheFile.loadFileAsString();
        const auto successes = loggedLines ("Morva " + id + ": Download completed successfully");

        // The served list with its addresses, and one more entry of the case's size.
        auto list = listWithAddresses (plainProduct, plainFiles());
        list["files"].push_back ({ { "NAME", "$morva$/Samples/Plain/four.mvs" }, { "SIZE", "@size@" }, { "CRC32C", 7 } });
        list["urls"]["7"] = server().url ("/download/" + id.toStdString() + "/7/four.mvs");
        auto body = list.dump();
        body.replace (body.find ("\"@size@\""), std::string ("\"@size@\"").size(), size);
        server().setFaults ("/products/urls/*", nlohmann::json::array ({ { { "status", 200 }, { "body", body } } }), true);

        downloadAndWait (plainProduct);

        EXPECT_EQ (listener.errors, juce::StringArray ("Failed to download \"Morva " + id
                                                       + "\": the server's file list could not be read at \"$morva$/Samples/Plain/four.mvs\"."))
            << listener.errors.joinIntoString ("\n");
        EXPECT_EQ (count (actions.messages, "flash:failed:" + id), 1) << actions.messages.joinIntoString (" ");
        EXPECT_FALSE (actions.messages.contains ("flash:finished:" + id));
        EXPECT_EQ (loggedLines ("Morva " + id + ": Download completed successfully"), successes);
        EXPECT_EQ (fileRequests(), 0);
        for (const auto& f : plainFiles())
            EXPECT_FALSE (target (f.name).exists()) << f.name;
        const auto& product = manager->getProduct (plainProduct);
        EXPECT_EQ (product.installState, product::InstallState::NotInstalled);
        EXPECT_EQ (cacheFile.loadFileAsString(), cached) << "the cached list stays";
        EXPECT_EQ (product.files.size(), plainFiles().size()) << "the product keeps the list it had";
        EXPECT_TRUE (product.fileUrls.empty());
    }
}

// "Installed" means every entry of the product's list is in place. A list the program cannot
// carry out whole (a name it refuses to write or has no place for, a value it cannot read, a file
// without an address, no files at all or none but those left out) fails the download with a
// message that names the entry, and leaves the cached list and the disk as they were; a
// verification of such a list, the files it can place all in place, finds the product not
// installed either. Entries left out on purpose (".nksf" presets, "$nks_system$" files) are no
// such entry, but a list of nothing else lists no file to install.
TEST_F (DownloadWithServer, AListThatCannotBeCarriedOutWholeIsNeverInstalledFrom)
{
    // The product's plug-in is in place in the product's version: a verification finds an
    // installer entry good wherever the list gives it a place.
    const ScopedEnvironment pluginRoot ("KEST_PLUGIN_ROOT", (scratch / "system").getFullPathName());
    const auto vst2 = scratch / "vst";
    placePluginVersion123 (vst2);
    const auto asAtStart = [&]
    {
        manager->vst2Folder = vst2;
        manager->getProduct (plainProduct).version = "1.2.3";
    };
    asAtStart();

    using json = nlohmann::json;
    const auto id = juce::String (plainProduct);
    const auto address = [&] (int crc) { return server().url ("/download/" + id.toStdString() + "/" + std::to_string (crc) + "/x"); };
    // An entry of ten bytes under CRC 7, with an address.
    const auto withEntry = [&] (const std::string& name)
    {
        return [&, name] (json& list)
        {
            list["files"].push_back ({ { "NAME", name }, { "SIZE", 10 }, { "CRC32C", 7 } });
            list["urls"]["7"] = address (7);
        };
    };
    const auto withoutAddressOf = [] (const ListedFile& file)
    {
        return [&file] (json& list) { list["urls"].erase (std::to_string (crcOf (file.content))); };
    };
    const auto outside = scratch / "x.wav";
    const auto escaped = library.getChildFile ("Samples/Plain/../../../escape.mvs");
    const auto installer = "$tmp$/Morva Setup.exe";
    const auto cannotBeWritten = [] (const char* name, const char* why)
    { return juce::String ("the server's file list names a file that cannot be written: \"") + name + "\" (" + why + ")"; };

    // The product as a user leaves it to be repaired: its files in place but for one deleted and
    // one changed as a failing disk changes it, which a deep verification found.
    const auto toBeRepaired = [&]
    {
        placeFiles (plainFiles());
        ASSERT_TRUE (target (plainFiles()[0].name).deleteFile());
        damageKeepingSizeAndDate (target (plainFiles()[2].name));
        verifyInPlace (plainProduct, true);
        ASSERT_EQ (manager->getProduct (plainProduct).installState, product::InstallState::UpdateAvailable);
    };
    // Addresses for the listed files at these indices only.
    const auto onlyAddressesOf = [] (std::vector<size_t> indices)
    {
        return [indices] (json& list)
        {
            list["urls"] = json::object();
            for (const auto index : indices)
            {
                const auto crc = std::to_string (crcOf (plainFiles()[index].content));
                list["urls"][crc] = listWithAddresses (plainProduct, plainFiles())["urls"][crc];
            }
        };
    };

    enum class Verdict { finished, failed };
    struct Shape
    {
        const char* what;
        std::function<void (json&)> change; // to the list as served
        Verdict verdict;
        juce::String cause;  // what the failure says after the product's name
        int verifiedState;   // of a verification of the list, every file it can place in place
        std::function<void()> before = {}; // the library before the download (empty when unset)
        int transfers = 3;   // requests for files of a download that finished
    };
    const Shape shapes[] = {
        { "as served", [] (json&) {}, Verdict::finished, {}, product::InstallState::Installed },
        { "with entries left out on purpose",
          [&] (json& list)
          {
              withEntry ("$morva$/Presets/Plain/left out.NKSF") (list);
              list["files"].push_back ({ { "NAME", "$morva$/$nks_system$/db.nks" }, { "SIZE", 10 }, { "CRC32C", 8 } });
          },
          Verdict::finished, {}, product::InstallState::Installed },
        { "an empty name", withEntry (""), Verdict::failed, cannotBeWritten ("", "does not begin with a path variable"),
          product::InstallState::UpdateAvailable },
        { "a name that climbs out", withEntry ("$morva$/Samples/Plain/../../../escape.mvs"), Verdict::failed,
          cannotBeWritten ("$morva$/Samples/Plain/../../../escape.mvs", "relative path part"), product::InstallState::UpdateAvailable },
        { "a full path", withEntry (outside.getFullPathName().toStdString()), Verdict::failed,
          cannotBeWritten (outside.getFullPathName().toRawUTF8(), "does not begin with a path variable"),
          product::InstallState::UpdateAvailable },
        { "a drive name", withEntry ("$morva$/Samples/Plain/C:x.mvs"), Verdict::failed,
          cannotBeWritten ("$morva$/Samples/Plain/C:x.mvs", "drive or stream name"), product::InstallState::UpdateAvailable },
        { "a second variable", withEntry ("$morva$/Samples/Plain/a$b.mvs"), Verdict::failed,
          cannotBeWritten ("$morva$/Samples/Plain/a$b.mvs", "more than one path variable"), product::InstallState::UpdateAvailable },
        { "a list written for another system", withEntry ("$morva$\\Samples\\Plain\\bs.mvs"), Verdict::failed,
          cannotBeWritten ("$morva$\\Samples\\Plain\\bs.mvs", "no \"/\" after the path variable"), product::InstallState::UpdateAvailable },
        { "one refused name among 10,000 good entries",
          [&] (json& list)
          {
              // The files as served, listed again and again: every entry good. (100,000 entries
              // judge alike, but cost a quarter of a minute under the sanitizers.)
              const auto served = list["files"];
              for (size_t i = served.size(); i < 10000; ++i)
                  list["files"].push_back (served[i % served.size()]);
              withEntry ("$morva$/Samples/Plain/../../../escape.mvs") (list);
          },
          Verdict::failed, cannotBeWritten ("$morva$/Samples/Plain/../../../escape.mvs", "relative path part"),
          product::InstallState::UpdateAvailable },
        { "an unknown path variable", withEntry ("$nosuch$/Samples/x.mvs"), Verdict::failed,
          cannotBeWritten ("$nosuch$/Samples/x.mvs", "unknown path variable"), product::InstallState::UpdateAvailable },
        { "an installer under an unknown path variable", withEntry ("$nosuch$/Morva Setup.exe"), Verdict::failed,
          cannotBeWritten ("$nosuch$/Morva Setup.exe", "unknown path variable"), product::InstallState::UpdateAvailable },
        { "a size that is no whole number",
          [] (json& list) { list["files"][1]["SIZE"] = list["files"][1]["SIZE"].get<double>() + 0.5; },
          Verdict::failed, "the server's file list could not be read at \"" + juce::String (plainFiles()[1].name) + "\"",
          product::InstallState::UpdateAvailable },
        { "a file without an address", withoutAddressOf (plainFiles()[2]), Verdict::failed,
          "the server named no address for \"" + juce::String (plainFiles()[2].name) + "\"", product::InstallState::Installed },
        { "an installer without an address",
          [&] (json& list) { list["files"].push_back ({ { "NAME", installer }, { "SIZE", 10 }, { "CRC32C", 7 } }); },
          Verdict::failed, "the server named no address for \"" + juce::String (installer) + "\"", product::InstallState::Installed },
        { "a repair whose addresses are those of the files to fetch", onlyAddressesOf ({ 0, 2 }), Verdict::finished, {},
          product::InstallState::Installed, toBeRepaired, 2 },
        { "a repair without the address of a file found wrong", onlyAddressesOf ({ 0 }), Verdict::failed,
          "the server named no address for \"" + juce::String (plainFiles()[2].name) + "\"", product::InstallState::Installed,
          toBeRepaired },
        { "an installer without an address, the other files in place",
          [&] (json& list)
          {
              onlyAddressesOf ({}) (list);
              list["files"].push_back ({ { "NAME", installer }, { "SIZE", 10 }, { "CRC32C", 7 } });
          },
          Verdict::failed, "the server named no address for \"" + juce::String (installer) + "\"", product::InstallState::Installed,
          [&] { placeFiles (plainFiles()); } },
        { "one file named twice with other contents",
          [&] (json& list)
          {
              auto twice = list["files"][1];
              twice["CRC32C"] = twice["CRC32C"].get<std::uint32_t>() ^ 1u;
              list["files"].push_back (twice);
              list["urls"][std::to_string (twice["CRC32C"].get<std::uint32_t>())] = address (7);
          },
          Verdict::failed,
          "the server's file list names one file twice with different contents: \"" + juce::String (plainFiles()[1].name) + "\"",
          product::InstallState::UpdateAvailable },
        { "one file named twice in two spellings with other sizes", withEntry ("$morva$/Samples\\Plain\\one.mvs"), Verdict::failed,
          "the server's file list names one file twice with different contents: \"$morva$/Samples\\Plain\\one.mvs\"",
          product::InstallState::UpdateAvailable },
        { "a file named as another's temporary file", withEntry ("$morva$/Samples/Plain/one.mvs.kestpart"), Verdict::failed,
          "the server's file list names the temporary file of another of its files: \"$morva$/Samples/Plain/one.mvs.kestpart\"",
          product::InstallState::UpdateAvailable },
        { "no files at all", [] (json& list) { list = json::object(); }, Verdict::failed, "the server's file list names no files",
          product::InstallState::NotAvailable },
        { "an empty list of files",
          [] (json& list) { list = { { "files", json::array() }, { "total_length", 0 } }; },
          Verdict::failed, "the server's file list names no files", product::InstallState::NotAvailable },
        { "only entries left out on purpose",
          [&] (json& list)
          {
              list["files"] = json::array();
              withEntry ("$morva$/Presets/Plain/left out.nksf") (list);
              list["files"].push_back ({ { "NAME", "$morva$/$nks_system$/db.nks" }, { "SIZE", 10 }, { "CRC32C", 8 } });
              list["total_length"] = 20;
          },
          Verdict::failed, "the server's file list names no files", product::InstallState::NotInstalled },
    };

    // What the library holds: each file's path and content.
    const auto libraryContents = [&]
    {
        std::map<juce::String, juce::String> contents;
        for (const auto& file : library.findChildFiles (juce::File::findFiles, true))
        {
            juce::MemoryBlock data;
            file.loadFileAsData (data);
            contents[file.getRelativePathFrom (library)] = data.toString();
        }
        return contents;
    };
    // What deep verifications of a case found wrong goes with it.
    const auto forgetWrongContent = [&]
    {
        auto& record = manager->getProduct (plainProduct);
        record.wrongContent.clear();
        manager->rememberWrongContent (record, manager->getCatalogueNumber());
    };

    const auto cacheFile = ProductManager::getFileListCacheFile (plainProduct);
    for (const auto& shape : shapes)
    {
        SCOPED_TRACE (shape.what);
        startCase (plainProduct);
        loadServedListFromCache (plainProduct, plainFiles().size());
        forgetWrongContent();
        if (shape.before)
            shape.before();
        const auto cachedBefore = cacheFile.loadFileAsString();
        const auto libraryBefore = libraryContents();
        const int stateBefore = manager->getProduct (plainProduct).installState;
        const double completionBefore = manager->getProduct (plainProduct).completion;
        const auto successes = loggedLines ("Morva " + id + ": Download completed successfully");

        auto list = listWithAddresses (plainProduct, plainFiles());
        shape.change (list);
        server().setFaults ("/products/urls/*", json::array ({ { { "status", 200 }, { "body", list.dump() } } }), true);
        downloadAndWait (plainProduct);
        settle();

        const bool succeeded = loggedLines ("Morva " + id + ": Download completed successfully") > successes;
        const auto& product = manager->getProduct (plainProduct);
        if (shape.verdict == Verdict::finished)
        {
            EXPECT_TRUE (listener.errors.isEmpty()) << listener.errors.joinIntoString ("\n");
            EXPECT_TRUE (actions.messages.contains ("flash:finished:" + id)) << actions.messages.joinIntoString (" ");
            EXPECT_TRUE (succeeded);
            EXPECT_EQ (product.installState, product::InstallState::Installed);
            EXPECT_EQ (fileRequests(), shape.transfers);
            expectFilesInPlace (plainFiles());
            auto carriedOut = list;
            carriedOut.erase ("urls");
            EXPECT_EQ (cacheFile.loadFileAsString(), juce::String (carriedOut.dump())) << "the list that was carried out is cached";
        }
        else
        {
            EXPECT_EQ (listener.errors, juce::StringArray ("Failed to download \"Morva " + id + "\": " + shape.cause + "."))
                << listener.errors.joinIntoString ("\n");
            EXPECT_EQ (count (actions.messages, "flash:failed:" + id), 1) << actions.messages.joinIntoString (" ");
            EXPECT_FALSE (actions.messages.contains ("flash:finished:" + id));
            EXPECT_FALSE (succeeded);
            EXPECT_FALSE (manager->completedNames.contains ("Morva " + id));
            EXPECT_EQ (product.installState, stateBefore);
            EXPECT_EQ (fileRequests(), 0);
            EXPECT_TRUE (libraryContents() == libraryBefore) << "nothing was written";
            EXPECT_EQ (cacheFile.loadFileAsString(), cachedBefore) << "the cached list stays";
            EXPECT_EQ (product.files.size(), plainFiles().size()) << "the product keeps the list it had";
        }
        EXPECT_FALSE (outside.exists());
        EXPECT_FALSE (escaped.exists());

        // What the next start sees.
        TearDown();
        makeManager();
        asAtStart();
        ASSERT_EQ (manager->lastKnownStates.count (plainProduct), 1u);
        const auto& saved = manager->lastKnownStates.at (plainProduct);
        EXPECT_EQ (saved.status, shape.verdict == Verdict::finished ? product::InstallState::Installed : stateBefore);
        EXPECT_DOUBLE_EQ (saved.completion, shape.verdict == Verdict::finished ? 1.0 : completionBefore);

        // The same list as the product's data brings it into the cache, the files it can place all
        // on disk: a verification judges the product by the whole list.
        placeFiles (plainFiles());
        forgetWrongContent();
        list.erase ("urls");
        ASSERT_TRUE (ProductManager::writeFileListCache (plainProduct, juce::String (list.dump()), false));
        auto& record = manager->getProduct (plainProduct);
        manager->loadCachedFileList (record);
        settle();
        ASSERT_TRUE (pumpUntil ([&] { return ! record.fileListBusy; }));
        verifyInPlace (plainProduct, false);
        EXPECT_EQ (record.installState, shape.verifiedState);
    }
}

// An installed product whose new list names one of its files twice, with the same size and time
// but another CRC-32C: no content matches both. The download refuses the list before the product
// or its cache takes it, saying why; and where such a list is the product's all the same (cached
// by an earlier version), neither a quick nor a deep verification judges the product installed.
TEST_F (DownloadWithServer, AListNamingOneFileTwiceWithOtherContentsIsNeverInstalledFrom)
{
    using json = nlohmann::json;
    const auto id = juce::String (plainProduct);
    downloadAndWait (plainProduct);
    ASSERT_TRUE (actions.messages.contains ("flash:finished:" + id));
    auto& installed = manager->getProduct (plainProduct);
    ASSERT_EQ (installed.installState, product::InstallState::Installed);
    const auto cacheFile = ProductManager::getFileListCacheFile (plainProduct);
    const auto cachedBefore = cacheFile.loadFileAsString();

    auto list = listWithAddresses (plainProduct, plainFiles());
    auto twice = list["files"][1];
    twice["CRC32C"] = twice["CRC32C"].get<std::uint32_t>() ^ 0x100u;
    list["files"].push_back (twice);
    list["urls"][std::to_string (twice["CRC32C"].get<std::uint32_t>())] = server().url ("/download/" + id.toStdString() + "/1/x");
    server().reset();
    server().setFaults ("/products/urls/*", json::array ({ { { "status", 200 }, { "body", list.dump() } } }), true);
    actions.messages.clear();
    listener.errors.clear();
    // The catalogue offers the new version, which the user takes.
    installed.installState = product::InstallState::UpdateAvailable;
    downloadAndWait (plainProduct);
    settle();

    EXPECT_EQ (listener.errors, juce::StringArray ("Failed to download \"Morva " + id
                                                   + "\": the server's file list names one file twice with different contents: \""
                                                   + plainFiles()[1].name + "\"."));
    EXPECT_EQ (count (actions.messages, "flash:failed:" + id), 1) << actions.messages.joinIntoString (" ");
    EXPECT_EQ (fileRequests(), 0);
    EXPECT_EQ (cacheFile.loadFileAsString(), cachedBefore) << "the cached list stays";
    EXPECT_EQ (installed.files.size(), plainFiles().size()) << "the product keeps the list it had";
    EXPECT_EQ (installed.installState, product::InstallState::UpdateAvailable) << "the state it had";
    expectFilesInPlace (plainFiles());

    // What the next start sees.
    TearDown();
    makeManager();
    ASSERT_EQ (manager->lastKnownStates.count (plainProduct), 1u);
    EXPECT_EQ (manager->lastKnownStates.at (plainProduct).status, product::InstallState::UpdateAvailable);
    EXPECT_DOUBLE_EQ (manager->lastKnownStates.at (plainProduct).completion, 1.0);

    // The same list, cached as an earlier version cached it: every verification finds an entry
    // that is not in place.
    list.erase ("urls");
    ASSERT_TRUE (ProductManager::writeFileListCache (plainProduct, juce::String (list.dump()), false));
    auto& record = manager->getProduct (plainProduct);
    manager->loadCachedFileList (record);
    settle();
    ASSERT_TRUE (pumpUntil ([&] { return ! record.fileListBusy && record.files.size() == plainFiles().size() + 1; }));
    for (const bool deep : { false, true })
    {
        SCOPED_TRACE (deep ? "deep" : "quick");
        record.installState = product::InstallState::Installed;
        verifyInPlace (plainProduct, deep);
        EXPECT_EQ (record.installState, product::InstallState::UpdateAvailable);
        EXPECT_LT (record.completion, 1.0);
        EXPECT_GE (loggedLines ("Morva " + id + ": Files listed twice with other contents: 1"), 1);
    }
    expectFilesInPlace (plainFiles());

    TearDown();
    makeManager();
    ASSERT_EQ (manager->lastKnownStates.count (plainProduct), 1u);
    EXPECT_EQ (manager->lastKnownStates.at (plainProduct).status, product::InstallState::UpdateAvailable);
    EXPECT_LT (manager->lastKnownStates.at (plainProduct).completion, 1.0);
}

TEST_F (DownloadWithServer, FileListsAsACarelessOrHostileServerSendsThem)
{
    struct Case
    {
        const char* name;
        int id;
        const std::vector<ListedFile>& (*files)();
        bool succeeds;
        int transfers; // requests for files
        juce::String cause = {}; // what a failure says after the product's name
    };
    const Case cases[] = {
        { "one file listed three times, also in another spelling", repeatedProduct, repeatedFiles, true, 2 },
        { "two spellings of one file with other contents", clashingProduct, clashingFiles, false, 0,
          "the server's file list names one file twice with different contents: \"$morva$/Samples\\Clash\\one.mvs\"" },
        { "names as long as the file system takes", longNameProduct, longNameFiles, true, 3 },
        { "a name that is another entry's temporary file", temporaryProduct, temporaryFiles, false, 0,
          "the server's file list names the temporary file of another of its files: \"$morva$/Samples/Temp/a.mvs.kestpart\"" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        server().reset();
        actions.messages.clear();
        listener.errors.clear();
        const auto id = juce::String (c.id);

        downloadAndWait (c.id);

        EXPECT_EQ (fileRequests(), c.transfers) << server().counters()["requests"].dump();
        EXPECT_EQ (leftoverTemporaryFiles(), 0);
        EXPECT_FALSE (actions.messages.joinIntoString (" ").contains ("permission_error")) << actions.messages.joinIntoString (" ");
        EXPECT_EQ (manager->getQueueSize(), 0);

        if (c.succeeds)
        {
            EXPECT_TRUE (actions.messages.contains ("flash:finished:" + id)) << actions.messages.joinIntoString (" ");
            expectFilesInPlace (c.files());
            EXPECT_EQ (manager->getProduct (c.id).installState, product::InstallState::Installed);
            EXPECT_TRUE (listener.errors.isEmpty()) << listener.errors.joinIntoString ("\n");
        }
        else
        {
            EXPECT_EQ (count (actions.messages, "flash:failed:" + id), 1) << actions.messages.joinIntoString (" ");
            EXPECT_EQ (listener.errors, juce::StringArray ("Failed to download \"Morva " + id + "\": " + c.cause + "."));
            EXPECT_GE (loggedLines ("Morva " + id + ": File list refused: " + c.cause), 1);
            EXPECT_FALSE (ProductManager::getFileListCacheFile (c.id).exists()) << "the refused list is not cached";
            for (const auto& f : c.files())
                EXPECT_FALSE (target (f.name).exists()) << f.name;
        }
    }
}

TEST_F (DownloadWithServer, AWriteFailureOtherThanAPermissionIsNoPermissionError)
{
    // A folder in the place of a listed file: the file can be written beside it but not put there.
    const auto blocked = target (plainFiles()[1].name);
    ASSERT_TRUE (blocked.getChildFile ("inside").createDirectory());

    downloadAndWait (plainProduct);
    const auto id = juce::String (plainProduct);
    EXPECT_FALSE (actions.messages.joinIntoString (" ").contains ("permission_error")) << actions.messages.joinIntoString (" ");
    EXPECT_EQ (listener.errors, juce::StringArray ("Failed to download \"Morva " + id + "\": the files cannot be written to "
                                                   + library.getFullPathName() + " (" + juce::String (std::strerror (EISDIR)) + ")."));
    EXPECT_FALSE (actions.messages.contains ("flash:finished:" + id));
    EXPECT_TRUE (blocked.isDirectory());
    EXPECT_EQ (leftoverTemporaryFiles(), 0);
}

TEST_F (DownloadWithServer, AWriteFailureInTheMiddleOfAFileEndsTheDownloadOnce)
{
    // The file system takes no file past 2 MiB, as a full disk would stop it: the failure comes
    // from the writer thread while the transfers go on receiving.
    const auto id = juce::String (largeProduct);
    {
        const FileSizeLimit limit (2 * 1024 * 1024);
        downloadAndWait (largeProduct);
    }

    EXPECT_EQ (listener.errors, juce::StringArray ("Failed to download \"Morva " + id + "\": a file is larger than the drive of "
                                                   + library.getFullPathName() + " takes."));
    EXPECT_FALSE (actions.messages.joinIntoString (" ").contains ("permission_error")) << actions.messages.joinIntoString (" ");
    EXPECT_FALSE (actions.messages.contains ("flash:finished:" + id));
    EXPECT_GE (loggedLines ("Write failed: "), 1);
    bool toldWhy = false;
    for (const auto& entry : Kest::Logging::getInstance()->getEntries())
        toldWhy = toldWhy || (entry.text.startsWith ("Write failed: ") && entry.text.endsWith ("(" + juce::String (std::strerror (EFBIG)) + ")"));
    EXPECT_TRUE (toldWhy);
    for (const auto& f : largeFiles())
        EXPECT_FALSE (target (f.name).exists()) << f.name;
    EXPECT_EQ (leftoverTemporaryFiles(), 0);
}

// A write failure stops the queue. The product that failed ends as failed and the one queued
// behind it as cancelled, whether the cancellations that the failure sends reach the failed job
// while it still runs or only once it has ended.
TEST_F (DownloadWithServer, AFailureThatStopsTheQueueEndsTheFailedProductAsFailedAndTheOthersAsCancelled)
{
    struct Case
    {
        const char* what;
        bool reachesTheRunningJob; // else the job ends before the cancellations arrive
    };
    const Case cases[] = { { "the cancellations reach the job while it runs", true },
                           { "the job ends before the cancellations arrive", false } };
    const auto failing = juce::String (plainProduct), behind = juce::String (faultProduct);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        startCase (plainProduct);
        manager->getProduct (faultProduct).installState = product::InstallState::NotInstalled;
        // A folder in the place of a listed file: the file cannot be put there.
        ASSERT_TRUE (target (plainFiles()[1].name).getChildFile ("inside").createDirectory());

        std::mutex heldLock;
        std::function<void()> held;
        auto* job = new ProductManager::DownloadJob (*manager, plainProduct);
        job->postFailureMessage = [&, job] (std::function<void()> message)
        {
            if (! c.reachesTheRunningJob)
            {
                const std::lock_guard<std::mutex> lock (heldLock);
                held = std::move (message);
                return;
            }
            juce::MessageManager::callAsync (std::move (message));
            // The job goes on only once the cancellation has reached it.
            for (int waited = 0; waited < 60000 && ! job->cancelled; waited += 2)
                juce::Thread::sleep (2);
        };
        manager->downloadPool.addJob (job, true);
        // The download behind it waits at a gate: it is still queued when the queue is cancelled.
        juce::WaitableEvent gate;
        manager->downloadPool.addJob (new PoolGate (gate), true);
        manager->downloadPool.addJob (new ProductManager::DownloadJob (*manager, faultProduct), true);

        ASSERT_TRUE (pumpUntil ([&] { return ended (plainProduct); }, 120000)) << actions.messages.joinIntoString (" ");
        if (! c.reachesTheRunningJob)
        {
            std::function<void()> message;
            {
                const std::lock_guard<std::mutex> lock (heldLock);
                message = std::move (held);
            }
            ASSERT_TRUE (message != nullptr) << "the failure sent no message";
            message();
        }
        ASSERT_TRUE (pumpUntil ([&] { return ended (faultProduct); }, 120000)) << actions.messages.joinIntoString (" ");
        gate.signal();
        settle();

        EXPECT_EQ (count (actions.messages, "flash:failed:" + failing), 1) << actions.messages.joinIntoString (" ");
        EXPECT_FALSE (actions.messages.contains ("flash:cancel:" + failing)) << actions.messages.joinIntoString (" ");
        EXPECT_EQ (count (actions.messages, "flash:cancel:" + behind), 1) << actions.messages.joinIntoString (" ");
        for (const auto& id : { failing, behind })
            EXPECT_FALSE (actions.messages.contains ("flash:finished:" + id)) << actions.messages.joinIntoString (" ");
        EXPECT_EQ (listener.errors.size(), 1) << listener.errors.joinIntoString ("\n");
        EXPECT_EQ (manager->getQueueSize(), 0);
    }
}

// Runs in a child process with a mount namespace of its own: the library folder is a file system
// of 1 MiB, full before the first of the large product's files is whole. The drive claims room
// for the files, as when another program fills it while they come.
TEST_F (DownloadWithServer, DISABLED_DownloadOntoAFullDisk)
{
    ASSERT_TRUE (library.createDirectory());
    const ScopedMemoryFileSystem smallDisk (library, "size=1m");
    ASSERT_TRUE (smallDisk.mounted) << smallDisk.error;
    struct RoomyClaim : Kest::Platform::LinuxSystem
    {
        juce::int64 volumeFreeBytes (const juce::String&) override { return juce::int64 (1) << 40; }
    } roomyClaim;
    const Kest::Platform::ScopedSystem claims (roomyClaim);

    server().reset();
    downloadAndWait (largeProduct);
    const auto id = juce::String (largeProduct);

    // The first write that fails ends the job: no file is fetched again, no further pass runs.
    EXPECT_LE (fileRequests(), (int) largeFiles().size());
    EXPECT_EQ (loggedLines ("Morva " + id + ": Download Attempt"), 1);
    EXPECT_EQ (listener.errors, juce::StringArray ("Failed to download \"Morva " + id + "\": the drive of "
                                                   + library.getFullPathName() + " is full."));
    EXPECT_FALSE (actions.messages.joinIntoString (" ").contains ("permission_error")) << actions.messages.joinIntoString (" ");
    EXPECT_FALSE (actions.messages.contains ("flash:finished:" + id));
    for (const auto& f : largeFiles())
        EXPECT_FALSE (target (f.name).exists()) << f.name;
    EXPECT_EQ (leftoverTemporaryFiles(), 0);
}

TEST (DownloadFullDisk, EndsTheJobAtTheFirstFailedWriteAndNamesTheCause)
{
    const auto result = runTestInOwnMountNamespace ("DownloadWithServer.DISABLED_DownloadOntoAFullDisk");
    EXPECT_TRUE (result.passed()) << result.output;
}

TEST_F (DownloadWithServer, FolderLinksTheUserMadeAreFollowedByDownloadVerificationAndUninstall)
{
    // The user moved the product's samples to another drive and left a link in their place.
    const auto moved = scratch / "other drive/Plain samples";
    ASSERT_TRUE (moved.createDirectory());
    ASSERT_TRUE (library.getChildFile ("Samples").createDirectory());
    ASSERT_TRUE (moved.createSymbolicLink (library.getChildFile ("Samples/Plain"), true));
    const auto id = juce::String (plainProduct);
    auto& product = manager->getProduct (plainProduct);

    downloadAndWait (plainProduct);
    EXPECT_TRUE (actions.messages.contains ("flash:finished:" + id));
    expectFilesInPlace (plainFiles());
    EXPECT_TRUE (moved.getChildFile ("one.mvs").existsAsFile()) << "written through the link";
    EXPECT_EQ (product.installState, product::InstallState::Installed);

    ASSERT_TRUE (manager->deleteProduct (plainProduct));
    ASSERT_TRUE (pumpUntil ([&] { return actions.messages.contains ("flash:delete:" + id); }));
    ASSERT_TRUE (pumpUntil ([&] { return manager->taskPool.getNumJobs() == 0; }));
    ASSERT_TRUE (Kest::Test::runPostedMessages());
    EXPECT_EQ (product.installState, product::InstallState::NotInstalled);
    for (const auto& f : plainFiles())
        EXPECT_FALSE (target (f.name).exists()) << "removed through the link: " << f.name;
    EXPECT_TRUE (moved.isDirectory()) << "the folder the link leads to stays";
    EXPECT_TRUE (library.getChildFile ("Samples/Plain").isSymbolicLink());
    EXPECT_FALSE (library.getChildFile ("Presets/Plain/deep").exists()) << "an emptied folder of the library goes";

    manager->verifyProduct (plainProduct, false, false);
    ASSERT_TRUE (pumpUntil ([&] { return manager->taskPool.getNumJobs() == 0; }));
    ASSERT_TRUE (Kest::Test::runPostedMessages());
    EXPECT_EQ (product.installState, product::InstallState::NotInstalled) << "the verification agrees";
}

TEST_F (DownloadWithServer, CancelInTheMiddleLeavesNoPartialFile)
{
    server().configure ({ { "throttle", 400000 } });
    manager->download (largeProduct, false);

    ASSERT_TRUE (pumpUntil ([&] { return manager->getBatchDownloadedBytes() > 100000; }));
    manager->cancelDownload (largeProduct, false);
    ASSERT_TRUE (pumpUntil ([&] { return ended (largeProduct); }));
    server().configure ({ { "throttle", 0 } });

    EXPECT_TRUE (actions.messages.contains ("flash:cancel:" + juce::String (largeProduct)));
    EXPECT_FALSE (actions.messages.contains ("flash:finished:" + juce::String (largeProduct)));
    for (const auto& f : largeFiles())
        EXPECT_FALSE (target (f.name).exists()) << f.name;
    EXPECT_EQ (leftoverTemporaryFiles(), 0);
    EXPECT_EQ (manager->getBatchFileCount(), 0) << "a cancelled download leaves the batch";
}

TEST_F (DownloadWithServer, AListArrivingDuringTheDownloadWaitsForItsEnd)
{
    server().configure ({ { "throttle", 400000 } });
    manager->download (largeProduct, false);
    ASSERT_TRUE (pumpUntil ([&] { return manager->getBatchDownloadedBytes() > 100000; }));

    // The product data arrives meanwhile, as the metadata fetcher would bring it: a list of as
    // many files, without download addresses.
    auto& product = manager->getProduct (largeProduct);
    const auto later = nlohmann::json { { "files", { { { "NAME", "$morva$/Samples/Later/x.mvs" }, { "SIZE", 3 }, { "CRC32C", 1 } },
                                                     { { "NAME", "$morva$/Samples/Later/y.mvs" }, { "SIZE", 4 }, { "CRC32C", 2 } } } },
                                        { "total_length", 7 } };
    ASSERT_TRUE (ProductManager::getFileListCacheFile (largeProduct).replaceWithText (later.dump()));
    manager->loadCachedFileList (product);
    ASSERT_TRUE (pumpUntil ([&] { return manager->taskPool.getNumJobs() == 0; }));
    ASSERT_TRUE (Kest::Test::runPostedMessages()); // the list the job posted has been applied, or refused
    EXPECT_EQ (product.files[0].path.rfind ("$morva$/Samples/Large/", 0), 0u) << "the download keeps its list";

    server().configure ({ { "throttle", 0 } });
    ASSERT_TRUE (pumpUntil ([&] { return ended (largeProduct); }, 120000));
    EXPECT_TRUE (actions.messages.contains ("flash:finished:" + juce::String (largeProduct))) << actions.messages.joinIntoString (" ");
    expectFilesInPlace (largeFiles());
    EXPECT_EQ (leftoverTemporaryFiles(), 0);

    ASSERT_TRUE (pumpUntil ([&] { return ! product.fileListBusy.load(); }));
    EXPECT_EQ (product.files[0].path, "$morva$/Samples/Later/x.mvs") << "the list that waited is applied after the job";
}

// The list a download fetched, with the download addresses, is the one it works on: a list
// from the cache (without them, as the views load it for a card's icon or a header) that is
// offered in the moment between the job's posting its list and its taking the hold waits for
// the job's end, whichever of the two lists the message thread has applied by then.
TEST_F (DownloadWithServer, ACachedListOfferedAsTheJobTakesItsOwnWaitsForTheJobsEnd)
{
    struct Case
    {
        const char* what;
        bool ownListAppliedFirst; // the job's list has been applied before the cached one is posted
    };
    const Case cases[] = { { "the cached list comes after the job's was applied", true },
                           { "the cached list comes right behind the job's", false } };

    // The cache holds the list the server gives, without its addresses.
    cacheServedList (plainProduct);

    // Waits on a pool thread until the message thread has run what was posted before.
    const auto messageThreadCaughtUp = []
    {
        auto ran = std::make_shared<juce::WaitableEvent>();
        juce::MessageManager::callAsync ([ran] { ran->signal(); });
        return ran->wait (60000);
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        library.deleteRecursively();
        actions.messages.clear();
        auto& product = manager->getProduct (plainProduct);
        const auto missingAddresses = loggedLines ("Download URL missing");

        auto* job = new ProductManager::DownloadJob (*manager, plainProduct);
        std::atomic<bool> offered { false };
        job->afterFileListPosted = [&]
        {
            if (c.ownListAppliedFirst && ! messageThreadCaughtUp())
                return;
            // As a card or header loads the cached list: read on the task pool, then posted.
            manager->loadCachedFileList (product);
            while (manager->taskPool.getNumJobs() > 0)
                juce::Thread::sleep (5);
            offered = messageThreadCaughtUp();
        };
        manager->downloadPool.addJob (job, true);
        ASSERT_TRUE (pumpUntil ([&] { return ended (plainProduct); }, 120000)) << "the download never ended";
        ASSERT_TRUE (Kest::Test::runPostedMessages());

        EXPECT_TRUE (offered.load()) << "the cached list was offered while the job ran";
        EXPECT_EQ (loggedLines ("Download URL missing"), missingAddresses) << "the job kept its addresses";
        EXPECT_TRUE (actions.messages.contains ("flash:finished:" + juce::String (plainProduct))) << actions.messages.joinIntoString (" ");
        expectFilesInPlace (plainFiles());
        EXPECT_TRUE (product.fileUrls.empty()) << "the cached list, applied after the job, has no addresses";
        EXPECT_FALSE (product.fileListBusy.load());
    }
}

TEST_F (DownloadWithServer, TheDownloadWaitsForAVerificationUnderWay)
{
    // A job on the task pool holds the product's list, as a verification does while it scans.
    const auto downloader = Kest::Test::threadOfPool (manager->downloadPool);
    ASSERT_NE (downloader, 0);
    juce::WaitableEvent gate;
    auto* holder = new ListHolder (*manager, plainProduct, gate);
    manager->taskPool.addJob (holder, true);
    ASSERT_TRUE (pumpUntil ([&] { return holder->held.load(); }));

    manager->download (plainProduct, false);
    ASSERT_TRUE (pumpUntil ([&] { return server().counters()["requests"].size() > 0; }));
    // Its list in, the download sleeps until the verification lets go: a wait without a time-out.
    juce::StringArray seen;
    EXPECT_TRUE (Kest::Test::waitsWithoutTimeout (Kest::Test::futexWaitOf (downloader, seen, 20000)))
        << "the download polls, or never waited: " << seen.joinIntoString (" ");
    EXPECT_TRUE (manager->getProduct (plainProduct).files.empty()) << "its own list waits for the verification too";
    EXPECT_EQ (fileRequests(), 0) << "no file is fetched while the verification runs";

    gate.signal();
    ASSERT_TRUE (pumpUntil ([&] { return ended (plainProduct); }));
    EXPECT_TRUE (actions.messages.contains ("flash:finished:" + juce::String (plainProduct)));
    expectFilesInPlace (plainFiles());
}

// A list from the cache that waited for a verification is older than the download's own list,
// which arrives after it: the download works on its own list, and the older one is not applied
// after the download's end either.
TEST_F (DownloadWithServer, ACachedListThatWaitedBeforeTheDownloadsOwnIsReplacedByIt)
{
    // The hold is taken on a pool of its own, so that the task pool reads the cached list.
    juce::WaitableEvent gate;
    auto* holder = new ListHolder (*manager, plainProduct, gate);
    manager->installerPool.addJob (holder, true);
    ASSERT_TRUE (pumpUntil ([&] { return holder->held.load(); }));

    const auto older = nlohmann::json { { "files", { { { "NAME", "$morva$/Samples/Older/x.mvs" }, { "SIZE", 3 }, { "CRC32C", 1 } } } },
                                        { "total_length", 3 } };
    const auto cacheFile = ProductManager::getFileListCacheFile (plainProduct);
    ASSERT_TRUE (cacheFile.getParentDirectory().createDirectory());
    ASSERT_TRUE (cacheFile.replaceWithText (older.dump()));
    auto& product = manager->getProduct (plainProduct);
    manager->loadCachedFileList (product);
    ASSERT_TRUE (pumpUntil ([&] { return manager->taskPool.getNumJobs() == 0; }));
    ASSERT_TRUE (Kest::Test::runPostedMessages()); // the cached list was offered and waits

    // The download's list waits for the verification too, behind the cached one.
    auto* job = new ProductManager::DownloadJob (*manager, plainProduct);
    std::atomic<bool> posted { false };
    job->afterFileListPosted = [&posted] { posted = true; };
    manager->downloadPool.addJob (job, true);
    ASSERT_TRUE (pumpUntil ([&] { return posted.load(); }));
    ASSERT_TRUE (Kest::Test::runPostedMessages());
    EXPECT_EQ (fileRequests(), 0) << "no file is fetched while the verification runs";

    gate.signal();
    ASSERT_TRUE (pumpUntil ([&] { return ended (plainProduct); }));
    ASSERT_TRUE (Kest::Test::runPostedMessages());

    EXPECT_TRUE (actions.messages.contains ("flash:finished:" + juce::String (plainProduct))) << actions.messages.joinIntoString (" ");
    expectFilesInPlace (plainFiles());
    ASSERT_EQ (product.files.size(), plainFiles().size()) << "the product keeps the download's list";
    EXPECT_EQ (product.files[0].path, plainFiles()[0].name);
    EXPECT_FALSE (product.fileListBusy.load());
}

TEST_F (DownloadWithServer, StoppingAllWorkInTheMiddleIsACancellation)
{
    server().configure ({ { "throttle", 400000 } });
    manager->download (largeProduct, false);
    ASSERT_TRUE (pumpUntil ([&] { return manager->getBatchDownloadedBytes() > 100000; }));
    manager->stopAll();
    ASSERT_TRUE (pumpUntil ([&] { return actions.messages.contains ("flash:cancel:" + juce::String (largeProduct)); }));
    server().configure ({ { "throttle", 0 } });
    // The job has ended and what it posted has run.
    ASSERT_TRUE (pumpUntil ([&] { return manager->downloadPool.getNumJobs() == 0; }));
    ASSERT_TRUE (Kest::Test::runPostedMessages());

    EXPECT_FALSE (actions.messages.contains ("flash:finished:" + juce::String (largeProduct)));
    EXPECT_TRUE (manager->completedNames.isEmpty()) << "no finished download to announce";
    EXPECT_EQ (manager->batchNumber, 2) << "the emptied queue ended the batch, though nothing was completed";
    EXPECT_EQ (manager->getProduct (largeProduct).queueState, product::QueueState::Idle);
    EXPECT_EQ (leftoverTemporaryFiles(), 0);
}

TEST_F (DownloadWithServer, TheRecordIsReadAsTheViewsReadItWhileTheJobWritesIt)
{
    // Slow enough that many turns of the message loop fall inside the transfers.
    server().configure ({ { "throttle", 2000000 } });
    const auto& product = manager->getProduct (largeProduct);
    manager->download (largeProduct, false);

    // Every turn reads what a card paints, what the queue's figures add up and what the
    // free-space test of another download counts, while the job's threads write it.
    std::set<int> queueStates;
    double lastCompletion = 0;
    int outOfBounds = 0, completionWentBack = 0, moreDoneThanListed = 0, refusedSpace = 0;
    ASSERT_TRUE (pumpUntil ([&]
    {
        const int queueState = product.queueState;
        const int installState = product.installState;
        const double completion = product.completion, fileProgress = product.fileProgress, taskProgress = product.taskProgress;
        queueStates.insert (queueState);
        if (! product::isValidInstallState (installState))
            ++outOfBounds;
        for (const auto fraction : { completion, fileProgress, taskProgress })
            if (fraction < 0.0 || fraction > 1.0)
                ++outOfBounds;
        if (queueState == product::QueueState::Downloading)
        {
            if (completion < lastCompletion)
                ++completionWentBack;
            lastCompletion = completion;
        }

        {
            // The batch ends with the queue: its figures are read while the entry is in it.
            const juce::ScopedLock lock (manager->queueLock);
            if (manager->getQueueSize() > 0 && manager->getBatchDownloadedBytes() > manager->getBatchTotalBytes())
                ++moreDoneThanListed;
        }
        if (! manager->checkFreeSpace (plainProduct))
            ++refusedSpace;
        return ended (largeProduct);
    }, 120000));
    server().configure ({ { "throttle", 0 } });
    ASSERT_TRUE (pumpUntil ([&] { return manager->downloadPool.getNumJobs() == 0 && manager->taskPool.getNumJobs() == 0; }));
    ASSERT_TRUE (Kest::Test::runPostedMessages());

    EXPECT_EQ (outOfBounds, 0);
    EXPECT_EQ (completionWentBack, 0) << "the download's progress only grows";
    EXPECT_EQ (moreDoneThanListed, 0);
    EXPECT_EQ (refusedSpace, 0);
    EXPECT_EQ (queueStates.count (product::QueueState::Downloading), 1u);
    EXPECT_TRUE (actions.messages.contains ("flash:finished:" + juce::String (largeProduct))) << actions.messages.joinIntoString (" ");
    EXPECT_EQ (product.queueState, product::QueueState::Idle);
    EXPECT_EQ (product.installState, product::InstallState::Installed);
    EXPECT_EQ (product.completion, 1.0);
    expectFilesInPlace (largeFiles());
}

//==============================================================================
// Run in a child process as the user nobody: the library folder, or every folder the files go
// to, cannot be written.
class DownloadIntoReadOnlyFolders : public DownloadWithServer
{
protected:
    /** Downloads the plain product, which must end in one permission error and no files. */
    void expectOnePermissionError()
    {
        // The job stops at the failure: it reports it once and makes no second attempt.
        manager->download (plainProduct, false);
        ASSERT_TRUE (pumpUntil ([&] { return ended (plainProduct); }));
        ASSERT_TRUE (pumpUntil ([&] { return manager->downloadPool.getNumJobs() == 0 && manager->taskPool.getNumJobs() == 0; }));
        ASSERT_TRUE (Kest::Test::runPostedMessages());

        const auto folder = library.getFullPathName();
        const auto expected = "permission_error:" + folder + ":Failed to download *Morva " + juce::String (plainProduct)
                              + "*.\n\nKest Zubit can not create files in *" + folder
                              + "*.\n\nEnsure you have write access to this folder and try again.";
        EXPECT_EQ (count (actions.messages, expected), 1);
        EXPECT_TRUE (actions.messages.contains (expected)) << actions.messages.joinIntoString ("\n");
        EXPECT_FALSE (actions.messages.contains ("flash:finished:" + juce::String (plainProduct)));

        // The job stopped at the failure and reported it once, as a refused write.
        EXPECT_TRUE (listener.errors.isEmpty()) << listener.errors.joinIntoString ("\n");
        EXPECT_EQ (loggedLines ("Morva " + juce::String (plainProduct) + ": Download Attempt"), 1);
        EXPECT_GE (loggedLines ("Write failed: " + folder), 1);
        EXPECT_EQ (loggedLines ("wrong size"), 0);
        EXPECT_EQ (library.findChildFiles (juce::File::findFiles, true).size(), 0);
    }
};

TEST_F (DownloadIntoReadOnlyFolders, DISABLED_ReadOnlyLibrary)
{
    ASSERT_NE (getuid(), 0u);
    ASSERT_TRUE (library.createDirectory());
    ASSERT_TRUE (library.setReadOnly (true));
    expectOnePermissionError();
    EXPECT_EQ (library.findChildFiles (juce::File::findFilesAndDirectories, true).size(), 0);
}

TEST_F (DownloadIntoReadOnlyFolders, DISABLED_ReadOnlyFoldersInAWritableLibrary)
{
    // The folders are there: only the files cannot be made in them.
    ASSERT_NE (getuid(), 0u);
    for (const auto& file : plainFiles())
    {
        const auto folder = target (file.name).getParentDirectory();
        ASSERT_TRUE (folder.createDirectory());
        ASSERT_TRUE (folder.setReadOnly (true));
    }
    expectOnePermissionError();
}

TEST (DownloadPermission, ReadOnlyFoldersReportAPermissionErrorToAnUnprivilegedUser)
{
    for (const auto* name : { "DownloadIntoReadOnlyFolders.DISABLED_ReadOnlyLibrary",
                              "DownloadIntoReadOnlyFolders.DISABLED_ReadOnlyFoldersInAWritableLibrary" })
    {
        const auto result = runTestInChild (name, true);
        EXPECT_TRUE (result.passed()) << name << "\n" << result.output;
    }
}

//==============================================================================
// Runs in a child process that the parent kills with SIGKILL in the middle of the download.
TEST_F (DownloadWithServer, DISABLED_DownloadUntilKilled)
{
    server().configure ({ { "throttle", 300000 } });
    manager->download (largeProduct, false);
    pumpUntil ([] { return false; }, 120000);
}

TEST (DownloadKilled, WhatTheKilledRunLeftIsRemovedByTheNextScanOrDownload)
{
    // After the kill, the next start verifies the product from its cached list, or downloads it.
    for (const auto* next : { "DownloadWithServer.DISABLED_ScanAfterAnInterruptedRun",
                              "DownloadWithServer.DISABLED_LargeProductAfterAnInterruptedRun" })
    {
        SCOPED_TRACE (next);
        ScratchFolder shared ("kest-download-killed");
        const auto library = shared / "Morva Library";
        ScopedEnvironment environment ("KEST_TEST_LIBRARY", library.getFullPathName());

        auto child = startTestInChild ("DownloadWithServer.DISABLED_DownloadUntilKilled");
        ASSERT_NE (child, nullptr);

        // Wait until part of a file is on disk (a safety net against a hang, not a timing).
        bool partial = false;
        for (int i = 0; i < 6000 && ! partial && child->isRunning(); ++i)
        {
            for (const auto& file : library.findChildFiles (juce::File::findFiles, true, "*.kestpart"))
                partial = partial || file.getSize() > 50000;
            juce::Thread::sleep (10);
        }
        ASSERT_TRUE (partial) << child->readAllProcessOutput();
        child->kill();
        child->waitForProcessToFinish (10000);

        for (const auto& f : largeFiles())
            EXPECT_FALSE (library.getChildFile (juce::String (f.name).fromFirstOccurrenceOf ("$morva$/", false, false)).exists())
                << "nothing unchecked is in place";

        const auto result = runTestInChild (next);
        EXPECT_TRUE (result.passed()) << result.output;
    }
}

TEST_F (DownloadWithServer, DISABLED_ScanAfterAnInterruptedRun)
{
    ASSERT_GT (leftoverTemporaryFiles(), 0) << "the killed run left its partial files";
    // The list the killed run cached (in a data folder of its own): the one the server gives.
    loadServedListFromCache (largeProduct, largeFiles().size());
    auto& record = manager->getProduct (largeProduct);

    verifyInPlace (largeProduct, false);
    EXPECT_EQ (record.installState, product::InstallState::NotInstalled);
    EXPECT_EQ (leftoverTemporaryFiles(), 0);
}

// A content move ended with the program leaves the partial copy of the file it was copying
// (a hidden ".kest-copy-" file of six letters or digits) in the folder, noted in the record of
// partial copies: the next scan that finds files missing there removes it, as does the next
// download, as they remove the temporary files of stopped downloads. Only what the record names
// goes: a file of the user's of such a name stays, as do a folder or link of a recorded name and a
// file of another name.
TEST_F (DownloadWithServer, PartialCopiesOfAnEndedMoveGoWithTheNextScan)
{
    struct Case
    {
        const char* what;
        std::function<void()> run;
    };
    const Case cases[] = {
        { "the next scan", [&] { verifyInPlace (plainProduct, false); } },
        { "the next download", [&] { downloadAndWait (plainProduct); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        startCase (plainProduct);
        loadServedListFromCache (plainProduct, plainFiles().size());

        // Not the product's sample folder, whose clean-up removes whatever its list does not name.
        const auto folder = library.getChildFile ("Presets/Plain/deep");
        ASSERT_TRUE (folder.createDirectory());
        const auto leftover = folder.getChildFile (".kest-copy-Ab12Cd");
        ASSERT_TRUE (leftover.replaceWithText (juce::String::repeatedString ("x", 5000)));
        const auto folderOfThatName = folder.getChildFile (".kest-copy-Xy34Zw");
        ASSERT_TRUE (folderOfThatName.createDirectory());
        const auto linkOfThatName = folder.getChildFile (".kest-copy-Lk56Mn");
        ASSERT_TRUE (leftover.createSymbolicLink (linkOfThatName, true));
        for (const auto& recorded : { leftover, folderOfThatName, linkOfThatName })
            recordAsLeftByAnEndedCopy (recorded);
        const auto usersOwn = folder.getChildFile (".kest-copy-abc123");
        ASSERT_TRUE (usersOwn.replaceWithText ("the user's"));
        const auto otherName = folder.getChildFile (".kest-copy-of-mine");
        ASSERT_TRUE (otherName.replaceWithText ("the user's"));

        c.run();

        EXPECT_FALSE (leftover.exists());
        EXPECT_TRUE (folderOfThatName.isDirectory());
        EXPECT_TRUE (linkOfThatName.isSymbolicLink());
        EXPECT_EQ (usersOwn.loadFileAsString(), "the user's");
        EXPECT_EQ (otherName.loadFileAsString(), "the user's");
        EXPECT_FALSE (recordNames (leftover)) << "the record forgets what is gone";
        for (const auto& file : { folderOfThatName, linkOfThatName, usersOwn, otherName })
            file.deleteRecursively();
    }
}

TEST_F (DownloadWithServer, DISABLED_LargeProductAfterAnInterruptedRun)
{
    ASSERT_GT (leftoverTemporaryFiles(), 0) << "the killed run left its partial files";
    downloadAndWait (largeProduct);
    EXPECT_TRUE (actions.messages.contains ("flash:finished:" + juce::String (largeProduct)));
    expectFilesInPlace (largeFiles());
    EXPECT_EQ (manager->getProduct (largeProduct).installState, product::InstallState::Installed);
    EXPECT_EQ (leftoverTemporaryFiles(), 0);
}

TEST_F (DownloadWithServer, ADownloadThatOutlivesAReloadLeavesTheNewCatalogueAlone)
{
    struct Case
    {
        const char* name;
        bool readOver;    // a catalogue reply read over the loaded one; otherwise a sign-in's reset first
        bool staysListed; // the new catalogue still lists the product
    };
    for (const auto& c : { Case { "reset, still listed", false, true }, Case { "reset, no longer listed", false, false },
                           Case { "read over, still listed", true, true }, Case { "read over, no longer listed", true, false } })
    {
        SCOPED_TRACE (c.name);

        // The file-list request hangs for longer than a reload waits for the job to stop: the job
        // goes on after the new catalogue is in.
        auto attempts = nlohmann::json::array();
        attempts.push_back ({ { "delayMs", 1000 } });
        server().setFaults ("/products/urls/*", attempts, true);
        manager->jobStopWaitMs = 50;
        manager->download (plainProduct, false);
        ASSERT_TRUE (pumpUntil ([&] { return manager->getProduct (plainProduct).queueState == product::QueueState::Downloading; }));

        if (c.readOver)
        {
            auto listed = nlohmann::json::array();
            for (const auto id : { plainProduct, faultProduct, largeProduct })
                if (id != plainProduct || c.staysListed)
                    listed.push_back ({ { "PRODUCT_ID", std::to_string (id) }, { "FAMILY", "Morva" }, { "CATEGORY", "exp" },
                                        { "DISPLAY_NAME", "Morva_" + std::to_string (id) }, { "LAST_MODIFICATION", "1" } });
            const nlohmann::json catalogue { { "families", { "MV" } },
                                             { "familyNames", { { "MV", "Morva" } } },
                                             { "categories", { { "MV", { "exp" } } } },
                                             { "data", { { "MV", { { "exp", listed } } } } } };
            auto reply = nlohmann::json::array();
            reply.push_back ({ { "body", catalogue.dump() } });
            server().setFaults ("/products/owned/", reply, true);

            manager->refreshProducts();
            ASSERT_TRUE (pumpUntil ([&] { return actions.messages.contains ("data_loaded"); }));
        }
        else
        {
            // What a sign-in does, then the new catalogue's records.
            manager->reset();
            manager->stopAll();
            enterCatalogue (c.staysListed ? 0 : plainProduct);
        }
        // The stop ends the job's hanging request at once, so the job may or may not still
        // run here (under load it can outlive the short wait); either way nothing it reports may
        // land in the new catalogue.
        EXPECT_EQ (manager->hasProduct (plainProduct), c.staysListed);
        EXPECT_TRUE (manager->hasProduct (faultProduct));
        const auto& ids = manager->getProductIds();
        EXPECT_EQ (std::count (ids.begin(), ids.end(), plainProduct), c.staysListed ? 1 : 0) << "the list is the new catalogue's";
        actions.messages.clear();
        const auto progressBefore = listener.progress.size();

        ASSERT_TRUE (pumpUntil ([&] { return manager->downloadPool.getNumJobs() == 0; }));
        ASSERT_TRUE (Kest::Test::runPostedMessages());

        // Whatever the old job did or reported went into its own record, none of the new ones.
        const auto& now = c.staysListed ? manager->getProduct (plainProduct) : manager->getProduct (999999);
        EXPECT_EQ (now.queueState, product::QueueState::Idle);
        EXPECT_EQ (now.completion, 0.0);
        EXPECT_EQ (now.fileProgress, 0.0);
        EXPECT_TRUE (now.files.empty());
        EXPECT_EQ (manager->getQueueSize(), 0);
        EXPECT_EQ (listener.progress.size(), progressBefore);
        for (const auto* prefix : { "flash:finished:", "flash:failed:", "flash:cancel:" })
            EXPECT_FALSE (actions.messages.contains (prefix + juce::String (plainProduct))) << prefix;

        // The new record downloads as any other.
        server().clearFaults();
        if (c.staysListed)
        {
            manager->getProduct (plainProduct).installState = product::InstallState::NotInstalled;
            downloadAndWait (plainProduct);
            expectFilesInPlace (plainFiles());
            EXPECT_EQ (manager->getProduct (plainProduct).installState, product::InstallState::Installed);
            library.getChildFile ("Samples").deleteRecursively();
            library.getChildFile ("Presets").deleteRecursively();
        }

        // The next case starts from the whole catalogue.
        manager->reset();
        manager->stopAll();
        enterCatalogue();
    }
}
