// Files that the catalogue keeps up to date in the content folders, fetched from the stand-in.
#include "tests/products/CatalogueTestSupport.h"
#include "tests/support/ProgramServer.h"

#include <memory>

namespace
{
using json = nlohmann::json;
using Kest::Test::LogWatch;
using Kest::Test::ScratchFolder;

// This runs the message loop in 10 ms slices, at most 3000 times (about 30 s). It returns done()
// once more, so a condition met during the last slice still counts.
bool pumpUntil (const std::function<bool()>& done)
{
    // A safety net against a reply that never arrives, not a speed check.
    for (int i = 0; i < 3000 && ! done(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return done();
}

const char* const tagsPath = "/content/tags.json";
const char* const tagsText = "{\"tags\": [\"warm\", \"bright\"]}";

// This counts allDownloadsFinished callbacks. fetch compares the count against its value from
// before the call.
struct FinishedDownloads : Kest::DownloadManager::Listener
{
    void allDownloadsFinished() override { ++count; }
    int count = 0;
};

class AutoDownloads : public Kest::Test::FamilyFixture
{
protected:
    // The fixture files and server are built once for the whole suite. TearDownTestSuite releases
    // them in reverse order, because the scope holds the server and the server serves from the
    // fixture folder.
    static void SetUpTestSuite()
    {
        fixtures = std::make_unique<ScratchFolder> ("kest-autodownload-fixture");
        Kest::Test::FixtureWriter writer (fixtures->file().getFullPathName().toStdString());
        writer.writeFile (std::string ("content/tags.json"), tagsText);
        writer.save();

        Kest::Test::StandinOptions options;
        options.fixturesDir = writer.dir();
        server = std::make_unique<Kest::Test::StandinServer> (options);
        scope = std::make_unique<Kest::Test::ProgramServerScope> (*server);
    }

    static void TearDownTestSuite()
    {
        scope.reset();
        server.reset();
        fixtures.reset();
    }

    void SetUp() override
    {
        // Exact request counts such as the 2 expected later rely on every test starting from a
        // reset server.
        server->reset();
        // finished belongs to each test's fixture, so it is registered here and removed in
        // TearDown before it is destroyed.
        manager->downloadManager.addListener (&finished);
    }

    void TearDown() override { manager->downloadManager.removeListener (&finished); }

    static juce::String url (const std::string& path) { return juce::String (server->url (path)); }

    // A path the server has never seen counts as 0 requests.
    static int requestsFor (const std::string& path)
    {
        const auto requests = server->counters()["requests"];
        return requests.contains (path) ? requests[path].get<int>() : 0;
    }

    /** Starts one auto-download and, when it is expected to go out, waits until the download
        manager has delivered it. */
    void fetch (const juce::String& target, const juce::String& address, bool goesOut = true)
    {
        // The count is taken before the download starts, so a finish from an earlier fetch is not
        // mistaken for this one.
        const int before = finished.count;
        manager->addAutoDownload (target, address);
        if (goesOut)
            ASSERT_TRUE (pumpUntil ([&] { return finished.count > before; })) << target;
    }

    // This creates name/Data so targets under Data have a folder to land in. Writes do not create
    // missing folders.
    juce::File library (const juce::String& name) const
    {
        const auto folder = scratch / name;
        folder.getChildFile ("Data").createDirectory();
        return folder;
    }

    static std::unique_ptr<ScratchFolder> fixtures;
    static std::unique_ptr<Kest::Test::StandinServer> server;
    static std::unique_ptr<Kest::Test::ProgramServerScope> scope;
    FinishedDownloads finished;
};

std::unique_ptr<ScratchFolder> AutoDownloads::fixtures;
std::unique_ptr<Kest::Test::StandinServer> AutoDownloads::server;
std::unique_ptr<Kest::Test::ProgramServerScope> AutoDownloads::scope;

TEST_F (AutoDownloads, TheCataloguesFilesLandInTheLibraryAndFollowAFolderChange)
{
    const auto first = library ("first");
    const auto second = library ("second");
    {
        Kest::JsonFile morva (ProductManager::getFamilySettingsFile ("Morva"));
        morva.setString ("/library_folder", first.getFullPathName());
        ASSERT_TRUE (morva.save());
    }
    // Already there: overwritten all the same.
    ASSERT_TRUE (first.getChildFile ("Data/tags.json").replaceWithText ("old tags"));

    // One auto-download whose target starts with $morva$. The test expects it to land in the
    // library folder set for family Morva. Parsing starts the fetch, so the test waits for the
    // file's content rather than for a listener.
    const json catalogue = { { "families", { "MV" } },
                             { "familyNames", { { "MV", "Morva" } } },
                             { "auto-downloads", { { { "NAME", "$morva$/Data/tags.json" }, { "URL", url (tagsPath).toStdString() } } } } };
    ProductManagerTestAccess::parseCatalogue (*manager, catalogue.dump());
    ASSERT_EQ (manager->autoDownloads.size(), 1u);
    EXPECT_EQ (manager->autoDownloads.front().first, "$morva$/Data/tags.json");

    ASSERT_TRUE (pumpUntil ([&] { return first.getChildFile ("Data/tags.json").loadFileAsString() == tagsText; }));

    // Changing the library folder fetches the file again into the new folder. That is why the
    // server sees two requests in total.
    manager->setLibraryFolder ("Morva", second, false);
    ASSERT_TRUE (pumpUntil ([&] { return second.getChildFile ("Data/tags.json").loadFileAsString() == tagsText; }));
    EXPECT_EQ (requestsFor (tagsPath), 2);
    // No temporary file is left beside a target.
    EXPECT_EQ (second.getChildFile ("Data").getNumberOfChildFiles (juce::File::findFiles, "*"), 1);

    // The catalogue's next load starts from nothing.
    manager->reset();
    // After reset the list is empty, so the next catalogue load adds no stale entries.
    EXPECT_TRUE (manager->autoDownloads.empty());
}

TEST_F (AutoDownloads, NamesThatLeaveTheirFolderAreRefused)
{
    const auto lib = library ("lib");
    const auto outside = scratch / "outside";
    outside.createDirectory();
    ASSERT_TRUE (outside.createSymbolicLink (lib.getChildFile ("Link"), true));
    manager->setLibraryFolder ("Morva", lib, false);

    struct Case
    {
        const char* target;
        bool fetched; // refused only once the reply is there: the link is found when writing
    };
    // The cases are "..", an absolute path, an unknown placeholder, a folder name and a symlinked
    // folder. Only the link case makes a request, because it is refused at write time. Every case
    // must log the refusal with its target.
    const Case cases[] = { { "$morva$/../escape.json", false }, { "$morva$/Data/../../escape.json", false },
                           { "/tmp/escape.json", false },       { "$nowhere$/escape.json", false },
                           { "$morva$/Data/", false },          { "$morva$/Link/escape.json", true } };

    int expectedRequests = 0;
    for (const auto& c : cases)
    {
        LogWatch log;
        fetch (c.target, url (tagsPath), c.fetched);
        expectedRequests += c.fetched ? 1 : 0;
        EXPECT_TRUE (log.containsStart ("Refused path in the auto-download: \"" + juce::String (c.target) + "\"", Kest::LogLevel::error))
            << c.target;
        EXPECT_EQ (requestsFor (tagsPath), expectedRequests) << c.target;
    }

    // Nothing may be written outside the library, through the link or otherwise.
    EXPECT_EQ (outside.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
    EXPECT_FALSE ((scratch / "escape.json").exists());
    EXPECT_FALSE (juce::File ("/tmp/escape.json").exists());
}

TEST_F (AutoDownloads, AFailedDownloadOrWriteLeavesTheOldFile)
{
    const auto lib = library ("lib");
    manager->setLibraryFolder ("Morva", lib, false);
    const auto target = lib.getChildFile ("Data/tags.json");

    struct Case
    {
        const char* name;
        json fault; // for the server's reply
    };
    // Each fault spoils only the server's reply. The old file must stay, no temporary may be left,
    // and no "Write failed" may be logged, since no write begins.
    const Case cases[] = { { "server error", { { "status", 500 } } },
                           { "cut short", { { "truncate", 5 } } },
                           { "connection dropped", { { "disconnect", 3 } } } };

    for (const auto& c : cases)
    {
        ASSERT_TRUE (target.replaceWithText ("good tags"));
        server->setFaults (tagsPath, json::array ({ c.fault }));
        LogWatch log;
        fetch ("$morva$/Data/tags.json", url (tagsPath));
        EXPECT_EQ (target.loadFileAsString(), "good tags") << c.name;
        EXPECT_FALSE (log.containsStart ("Write failed", Kest::LogLevel::error)) << c.name;
        EXPECT_EQ (lib.getChildFile ("Data").getNumberOfChildFiles (juce::File::findFiles, "*"), 1) << c.name;
    }
    // Faults are cleared so the remaining fetches get a normal reply.
    server->clearFaults();

    // A folder that is not there is not made.
    {
        LogWatch log;
        fetch ("$morva$/Missing/tags.json", url (tagsPath));
        EXPECT_TRUE (log.contains ("Write failed: " + lib.getChildFile ("Missing/tags.json").getFullPathName()
                                       + ". Folder does not exist or is not writeable.",
                                   Kest::LogLevel::error));
        // The write fails and logs its message, and the missing folder is not created.
        EXPECT_FALSE (lib.getChildFile ("Missing").exists());
    }

    // A target that cannot be replaced (a folder of that name) stays as it was.
    {
        const auto blocker = lib.getChildFile ("Data/blocker");
        ASSERT_TRUE (blocker.getChildFile ("inside.txt").create());
        LogWatch log;
        // A folder with the target's name must fail the write and keep its contents.
        fetch ("$morva$/Data/blocker", url (tagsPath));
        EXPECT_TRUE (log.contains ("Write failed: " + blocker.getFullPathName(), Kest::LogLevel::error));
        EXPECT_TRUE (blocker.getChildFile ("inside.txt").existsAsFile());
    }

    // The same file again is written again.
    fetch ("$morva$/Data/tags.json", url (tagsPath));
    // With faults gone, the same target is fetched and written again, so earlier fetches of a
    // target do not block it.
    EXPECT_EQ (target.loadFileAsString(), tagsText);
}
} // namespace
