// The icon loader against a real product manager and the stand-in's demo catalogue: what it asks
// the server for, where the work runs, and what happens when the catalogue or the loader goes
// while icons are being decoded.
#include "tests/views/IconLoaderTestSupport.h"

#include "tests/support/PostedMessages.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <unistd.h>

namespace Kest::Test
{
namespace
{
std::string productDataPath (int id)
{
    return "/products/list/windows/" + std::to_string (id) + ".json";
}

bool allNull (const std::array<juce::Image, 6>& icons)
{
    for (const auto& image : icons)
        if (image.isValid())
            return false;
    return true;
}

void waitForIdlePool (GUI_IconLoader& loader)
{
    // Without pumping the message loop: the pool works on its own.
    for (int i = 0; i < 2000 && loader.pool.getNumJobs() > 0; ++i)
        juce::Thread::sleep (5);
}

/** Until the fetcher and the loaders have nothing left: the loaders' pools idle, what they and
    the fetcher posted run, nothing queued for the fetcher and none of its request threads
    running, so that whatever was asked for has reached the server and been handled. */
bool waitUntilAllIsDone (Metadata& metadata, std::initializer_list<GUI_IconLoader*> loaders = {})
{
    const auto poolsIdle = [&]
    {
        return std::all_of (loaders.begin(), loaders.end(), [] (GUI_IconLoader* l) { return l->pool.getNumJobs() == 0; });
    };
    return pumpUntil ([&]
    {
        return poolsIdle() && runPostedMessages() && poolsIdle() && metadata.iconRequests.isEmpty()
               && metadata.jsonRequests.isEmpty()
               && std::none_of (metadata.requestThreads.begin(), metadata.requestThreads.end(),
                                [] (juce::Thread* t) { return t->isThreadRunning(); });
    });
}

using IconLoaderRequests = DemoCatalogueFixture;

TEST_F (IconLoaderRequests, ACachedIconIsMadeOffTheMessageThreadAndStoredOnIt)
{
    const int id = productWithIcon (".png");
    cacheIcon (id);
    auto& loader = makeLoader();
    IconRecorder told (loader);
    auto& record = manager->getProduct (id);

    loader.loadIconAsync (id);
    EXPECT_TRUE (record.imageRequestPending);
    EXPECT_TRUE (loader.isRequested (id));

    // The message thread sleeps here while the pool decodes the icon and makes its variants.
    waitForIdlePool (loader);
    ASSERT_EQ (loader.pool.getNumJobs(), 0);
    EXPECT_FALSE (record.iconsReady) << "records are written on the message thread only";
    EXPECT_EQ (told.total(), 0);

    ASSERT_TRUE (pumpUntil ([&] { return told.count (id) == 1; }));
    EXPECT_TRUE (record.iconsReady);
    for (const auto& image : record.icons)
        EXPECT_TRUE (image.isValid());

    ASSERT_TRUE (waitUntilAllIsDone (*metadata, { &loader }));
    EXPECT_EQ (told.count (id), 1) << "a current cached icon is decoded once";
    EXPECT_EQ (requestsFor (record.logoUrl), 0) << "and not fetched";
    EXPECT_TRUE (record.imageRequestPending);
}

TEST_F (IconLoaderRequests, ACachedIconNestedTooDeepIsDrawnAsMissingAndEmptiedInTheCache)
{
    // Twenty thousand nested groups in 140 KB: the recursive parsers would end the process on
    // the decoding worker, and again at every start while the file stayed cached.
    const int id = productWithIcon (".svg");
    auto& record = manager->getProduct (id);
    const auto cached = GUI_IconLoader::getCacheFile (record.logoUrl);
    cached.getParentDirectory().createDirectory();
    ASSERT_TRUE (cached.replaceWithText ("<svg xmlns=\"http://www.w3.org/2000/svg\">" + juce::String::repeatedString ("<g>", 20000)
                                         + juce::String::repeatedString ("</g>", 20000) + "</svg>"));
    ASSERT_TRUE (cached.setLastModificationTime (juce::Time::getCurrentTime()));
    auto& loader = makeLoader();
    IconRecorder told (loader);

    loader.loadIconAsync (id);
    ASSERT_TRUE (pumpUntil ([&] { return told.count (id) == 1; }));
    EXPECT_TRUE (record.iconsReady);
    EXPECT_TRUE (allNull (record.icons));
    EXPECT_EQ (cached.getSize(), 0);
}

// A refused picture is remembered in the cache by its name and time: the next start neither
// fetches nor parses it again, until the server offers a newer copy.
TEST_F (IconLoaderRequests, ARefusedIconIsNotFetchedAgainUntilTheServerHasANewerCopy)
{
    const int id = productWithIcon (".svg");
    auto& record = manager->getProduct (id);
    const auto refusedPath = record.logoUrl;
    // Nested deeper than any artwork: refused before any parser sees it.
    const auto refused = "<svg xmlns=\"http://www.w3.org/2000/svg\">" + juce::String::repeatedString ("<g>", 300).toStdString()
                         + juce::String::repeatedString ("</g>", 300).toStdString() + "</svg>";
    server->setFaults (refusedPath, nlohmann::json::array ({ { { "status", 200 }, { "body", refused } } }), true);

    for (int run = 1; run <= 3; ++run)
    {
        SCOPED_TRACE (run);
        loaders.clear();
        metadata = std::make_unique<Metadata> (*manager, *signedIn);
        auto& loader = makeLoader();
        IconRecorder told (loader);
        loader.loadIconAsync (id);

        // The first start finds nothing cached and then the fetched copy; later ones the cache.
        ASSERT_TRUE (pumpUntil ([&] { return told.count (id) == (run == 1 ? 2 : 1); }));
        ASSERT_TRUE (waitUntilAllIsDone (*metadata, { &loader }));
        EXPECT_TRUE (allNull (record.icons));
        EXPECT_EQ (requestsFor (refusedPath), 1) << "fetched once, then remembered as refused";
    }

    // The server's copy changes, and with it the stamp in the picture's address: fetched again.
    const auto stamped = juce::String (refusedPath).upToLastOccurrenceOf ("_", true, false);
    const auto newer = (stamped + juce::String (juce::Time::getCurrentTime().toMilliseconds() / 1000 + 3600) + ".svg").toStdString();
    server->setFaults (newer, nlohmann::json::array ({ { { "status", 200 },
                                                         { "body", "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 4 4\">"
                                                                   "<rect width=\"4\" height=\"4\" fill=\"#ff0000\"/></svg>" } } }),
                       true);
    record.logoUrl = newer;
    loaders.clear();
    metadata = std::make_unique<Metadata> (*manager, *signedIn);
    auto& loader = makeLoader();
    IconRecorder told (loader);
    loader.loadIconAsync (id);
    ASSERT_TRUE (pumpUntil ([&] { return told.count (id) == 2; }));
    EXPECT_EQ (requestsFor (newer), 1);
    EXPECT_TRUE (record.icons[GUI_IconLoader::plain].isValid());
}

// An icon whose cache name would leave the cache folder is neither read nor fetched nor written:
// the card draws it as missing, as a picture that cannot be decoded.
TEST_F (IconLoaderRequests, AnIconNameThatWouldLeaveTheCacheIsRefusedAndNothingOutsideIsReadOrWritten)
{
    const int id = productWithIcon (".png");
    auto& record = manager->getProduct (id);
    const EscapingPictureNames names (scratch / "working");

    for (const auto& c : EscapingPictureNames::cases())
    {
        record.logoUrl = c.url;
        record.iconsReady = false;
        record.imageRequestPending = false;
        loaders.clear();
        auto& loader = makeLoader();
        IconRecorder told (loader);
        const LogWatch log;

        loader.loadIconAsync (id);
        ASSERT_TRUE (pumpUntil ([&] { return told.count (id) == 1; })) << c.url;
        ASSERT_TRUE (waitUntilAllIsDone (*metadata, { &loader })) << c.url;

        EXPECT_TRUE (record.iconsReady) << c.url;
        EXPECT_TRUE (allNull (record.icons)) << c.url << ": read from " << (c.reached != nullptr ? c.reached : "?");
        EXPECT_EQ (told.count (id), 1) << c.url;
        EXPECT_EQ (requestsFor (c.url), 0) << c.url;
        EXPECT_TRUE (log.containsStart ("Image name refused: ", Kest::LogLevel::error)) << c.url;
        EXPECT_TRUE (names.untouched()) << c.url;
        EXPECT_TRUE (Metadata::getImageCacheFolder().findChildFiles (juce::File::findFiles, true, "*").isEmpty()) << c.url;
    }
}

TEST_F (IconLoaderRequests, AFetchedIconReplacesTheEmptyFirstResult)
{
    const int id = productWithIcon (".webp");
    auto& record = manager->getProduct (id);
    server->setFaults (record.logoUrl, nlohmann::json::array ({ { { "delayMs", 400 } } }));
    auto& loader = makeLoader();
    IconRecorder told (loader);

    loader.loadIconAsync (id);

    // Nothing is cached yet: the first result holds six empty images, and still counts.
    ASSERT_TRUE (pumpUntil ([&] { return told.count (id) == 1; }));
    EXPECT_TRUE (record.iconsReady);
    EXPECT_TRUE (allNull (record.icons));
    EXPECT_TRUE (record.imageRequestPending);

    ASSERT_TRUE (pumpUntil ([&] { return told.count (id) == 2; }));
    EXPECT_FALSE (record.imageRequestPending) << "cleared when the fetched icon is in the cache";
    EXPECT_TRUE (record.icons[GUI_IconLoader::plain].isValid());
    EXPECT_TRUE (GUI_IconLoader::getCacheFile (record.logoUrl).existsAsFile());
    EXPECT_EQ (requestsFor (record.logoUrl), 1);
}

TEST_F (IconLoaderRequests, AFetchedIconWaitingForItsDecodeKeepsItsPlaceWhenTheViewMoves)
{
    const int id = productWithIcon (".png");
    auto& record = manager->getProduct (id);
    server->setFaults (record.logoUrl, nlohmann::json::array ({ { { "delayMs", 400 } } }));
    auto& loader = makeLoader();
    IconRecorder told (loader);

    // Near the view, nothing cached yet: the first result holds six empty images.
    loader.setWanted ({ id });
    ASSERT_TRUE (pumpUntil ([&] { return told.count (id) == 1; }));
    ASSERT_TRUE (record.iconsReady);
    ASSERT_FALSE (record.icons[GUI_IconLoader::plain].isValid());

    // The fetched icon waits behind a decode that holds the pool's one thread, while the view
    // is laid out again with the product still in it.
    auto started = std::make_shared<juce::WaitableEvent>();
    auto release = std::make_shared<juce::WaitableEvent>();
    loader.pool.addJob ([started, release] { started->signal(); release->wait (20000); });
    ASSERT_TRUE (started->wait (20000));
    ASSERT_TRUE (pumpUntil ([&] { return ! record.imageRequestPending; }));
    ASSERT_EQ (loader.getQueuedIds(), std::vector<int> { id });
    loader.setWanted ({ id });
    EXPECT_EQ (loader.getQueuedIds(), std::vector<int> { id });

    release->signal();
    ASSERT_TRUE (pumpUntil ([&] { return told.count (id) == 2; }));
    EXPECT_TRUE (record.icons[GUI_IconLoader::plain].isValid());
}

TEST_F (IconLoaderRequests, TheProductDataIsFetchedOnceAppliedAndVerified)
{
    const int id = productWithIcon (".png");
    auto& record = manager->getProduct (id);
    ASSERT_EQ (record.totalLength, 0);

    makeLoader().loadIconAsync (id);
    ASSERT_TRUE (pumpUntil ([&] { return record.totalLength > 0 && ! record.fileListBusy.load(); }));
    ASSERT_TRUE (pumpUntil ([&] { return record.installState == product::NotInstalled; }))
        << "the quick verification finds none of the files";
    EXPECT_EQ (requestsFor (productDataPath (id)), 1);

    // Another area's loader finds the cached data current: it applies it without a fetch.
    record.totalLength = 0;
    makeLoader().loadIconAsync (id);
    ASSERT_TRUE (pumpUntil ([&] { return record.totalLength > 0 && ! record.fileListBusy.load(); }));
    EXPECT_EQ (requestsFor (productDataPath (id)), 1);
}

TEST_F (IconLoaderRequests, IdsOutsideTheCatalogueAskForNothing)
{
    auto& loader = makeLoader();
    IconRecorder told (loader);
    const LogWatch log;

    for (const int id : { 0, 999, -1 })
    {
        loader.loadIconAsync (id);
        EXPECT_FALSE (loader.isRequested (id)) << id;
    }

    EXPECT_EQ (loader.pool.getNumJobs(), 0);
    EXPECT_TRUE (metadata->iconRequests.isEmpty());
    EXPECT_TRUE (metadata->jsonRequests.isEmpty());
    EXPECT_FALSE (log.containsStart ("Unknown product id", Kest::LogLevel::error)) << "no record was looked up";

    ASSERT_TRUE (waitUntilAllIsDone (*metadata, { &loader }));
    EXPECT_EQ (requestsFor (productDataPath (0)), 0);
    EXPECT_EQ (requestsFor (productDataPath (999)), 0);
    EXPECT_EQ (told.total(), 0);

    const auto& shared = manager->getProduct (0);
    EXPECT_FALSE (shared.imageRequestPending) << "the shared empty record is never written";
    EXPECT_FALSE (shared.iconsReady);
    EXPECT_TRUE (allNull (shared.icons));
}

TEST_F (IconLoaderRequests, EachLoaderTracksItsOwnRequests)
{
    const int id = productWithIcon (".png");
    cacheIcon (id);
    auto& familyArea = makeLoader();
    auto& queueArea = makeLoader();
    IconRecorder familyCards (familyArea), queueCards (queueArea);
    auto& record = manager->getProduct (id);

    familyArea.loadIconAsync (id);
    familyArea.loadIconAsync (id);
    ASSERT_TRUE (pumpUntil ([&] { return familyCards.count (id) == 1; }));

    // The record says a request is pending; the queue area's loader asks all the same, so its
    // own cards hear about the icon.
    ASSERT_TRUE (record.imageRequestPending);
    EXPECT_FALSE (queueArea.isRequested (id));
    queueArea.loadIconAsync (id);
    ASSERT_TRUE (pumpUntil ([&] { return queueCards.count (id) == 1; }));

    ASSERT_TRUE (waitUntilAllIsDone (*metadata, { &familyArea, &queueArea }));
    EXPECT_EQ (familyCards.count (id), 1) << "a second call of the same loader queues nothing";
    EXPECT_EQ (queueCards.count (id), 1);
}

//==============================================================================
/** Records the order in which a loader's listeners hear of icons. */
struct IconOrder : GUI_IconLoader::Listener
{
    explicit IconOrder (GUI_IconLoader& l) : loader (l) { loader.listeners.add (this); }
    ~IconOrder() override { loader.listeners.remove (this); }
    void iconLoaded (int productId) override { ids.push_back (productId); }
    GUI_IconLoader& loader;
    std::vector<int> ids;
};

TEST_F (IconLoaderRequests, ALoaderThatFollowsTheViewMakesOnlyWantedIconsNearestFirstAndLetsGoOfTheRest)
{
    cacheEveryIcon();
    auto& loader = makeLoader();
    loader.setWanted ({}); // as a content area does before it makes its cards
    IconOrder told (loader);
    const auto all = manager->getProductIds();
    ASSERT_GE (all.size(), 6u);

    // Every card asks when it is given its product, but nothing is near the view yet.
    for (const int id : all)
        loader.loadIconAsync (id);
    ASSERT_TRUE (waitUntilAllIsDone (*metadata, { &loader }));
    EXPECT_TRUE (told.ids.empty());
    for (const int id : all)
        EXPECT_FALSE (manager->getProduct (id).iconsReady) << id;

    // The cards in view first, then those just outside: made in that order.
    const std::vector<int> wanted { all[4], all[1], all[5], all[0] };
    loader.setWanted (wanted);
    ASSERT_TRUE (pumpUntil ([&] { return told.ids.size() == wanted.size(); }));
    EXPECT_EQ (told.ids, wanted);
    for (const int id : wanted)
        EXPECT_TRUE (manager->getProduct (id).icons[GUI_IconLoader::greyShadow].isValid()) << id;

    // Scrolled on: what left the view's neighbourhood holds no images any more, unless another
    // area's loader still shows it; what stays is not made again.
    auto& other = makeLoader();
    other.setWanted ({ all[1] });
    told.ids.clear();
    loader.setWanted ({ all[0], all[2] });
    ASSERT_TRUE (pumpUntil ([&] { return told.ids.size() == 1; }));
    ASSERT_TRUE (waitUntilAllIsDone (*metadata, { &loader, &other }));
    EXPECT_EQ (told.ids, std::vector<int> { all[2] });
    for (const int id : { all[4], all[5] })
    {
        EXPECT_FALSE (manager->getProduct (id).iconsReady) << id;
        EXPECT_TRUE (allNull (manager->getProduct (id).icons)) << id;
    }
    EXPECT_TRUE (manager->getProduct (all[1]).iconsReady) << "the other area still shows it";
    EXPECT_TRUE (manager->getProduct (all[0]).iconsReady);
    EXPECT_TRUE (loader.isWanted (all[2]));
    EXPECT_FALSE (loader.isWanted (all[4]));

    // A hidden area wants nothing; the loaders' wishes go with them.
    loader.setWanted ({});
    EXPECT_FALSE (manager->getProduct (all[0]).iconsReady);
    loaders.pop_back(); // the other loader
    EXPECT_FALSE (manager->getProduct (all[1]).iconsReady);
}

TEST_F (IconLoaderRequests, WantedIconsWaitInTheOrderOfTheLatestView)
{
    cacheEveryIcon();
    auto& loader = makeLoader();
    loader.setWanted ({});
    const auto all = manager->getProductIds();
    for (const int id : all)
        loader.loadIconAsync (id);

    // The view moves twice before the pool gets to work: only the latest order counts. The
    // pool's one thread is held until the order has been looked at (a job that only slept
    // could end first on a loaded machine, and the thread would take the first id).
    auto started = std::make_shared<juce::WaitableEvent>();
    auto release = std::make_shared<juce::WaitableEvent>();
    loader.pool.addJob ([started, release] { started->signal(); release->wait (20000); });
    ASSERT_TRUE (started->wait (20000));
    loader.setWanted ({ all[0], all[1], all[2] });
    loader.setWanted ({ all[3], all[2], all[5] });
    EXPECT_EQ (loader.getQueuedIds(), (std::vector<int> { all[3], all[2], all[5] }));
    release->signal();
}

TEST_F (IconLoaderRequests, WhatALoaderLetsGoOfIsHandedBackToTheSystemOnceItIsStill)
{
    cacheEveryIcon();
    auto& loader = makeLoader();
    loader.setWanted ({});
    IconOrder told (loader);
    const auto all = manager->getProductIds();
    ASSERT_GE (all.size(), 2u);
    for (const int id : all)
        loader.loadIconAsync (id);
    loader.setWanted ({ all[0], all[1] });
    ASSERT_TRUE (pumpUntil ([&] { return told.ids.size() == 2; }));

    // Two steps of a scroll, closer together than the hand-backs while scrolling: the second
    // step's images go back to the system all the same, a moment after the view stops.
    loader.setWanted ({ all[0] });
    ASSERT_FALSE (manager->getProduct (all[1]).iconsReady);
    loader.setWanted ({});
    ASSERT_FALSE (manager->getProduct (all[0]).iconsReady);
    const int before = GUI_IconLoader::getNumTrims();
    EXPECT_TRUE (pumpUntil ([&] { return GUI_IconLoader::getNumTrims() > before; }))
        << "the pages freed by the last step stay with the process";
}

//==============================================================================
TEST_F (IconLoaderRequests, ACatalogueResetDuringADecodeStoresNothing)
{
    cacheEveryIcon();
    auto& loader = makeLoader();
    IconRecorder told (loader);
    const auto ids = manager->getProductIds();

    for (const int id : ids)
        loader.loadIconAsync (id);
    ASSERT_GT (loader.pool.getNumJobs(), 0) << "the pool is still decoding";

    manager->reset();
    EXPECT_FALSE (loader.isRequested (ids.front()));
    ASSERT_TRUE (waitUntilAllIsDone (*metadata, { &loader }));
    EXPECT_EQ (told.total(), 0);

    // The same ids come back in fresh records: nothing of the old catalogue lands in them, and
    // the loader asks again.
    loadCatalogue();
    ASSERT_TRUE (waitUntilAllIsDone (*metadata, { &loader }));
    for (const int id : ids)
        EXPECT_FALSE (manager->getProduct (id).iconsReady) << id;

    loader.loadIconAsync (ids.front());
    ASSERT_TRUE (pumpUntil ([&] { return told.count (ids.front()) == 1; }));
    EXPECT_TRUE (manager->getProduct (ids.front()).icons[GUI_IconLoader::plain].isValid());
}

TEST_F (IconLoaderRequests, ALoaderDestroyedDuringADecodeLeavesTheRecordsAlone)
{
    cacheEveryIcon();
    // One icon is still on its way when the loader goes; its fetch completes afterwards.
    const int late = productWithIcon (".svg");
    const auto lateUrl = manager->getProduct (late).logoUrl;
    GUI_IconLoader::getCacheFile (lateUrl).deleteFile();
    server->setFaults (lateUrl, nlohmann::json::array ({ { { "delayMs", 300 } } }));

    auto& loader = makeLoader();
    for (const int id : manager->getProductIds())
        loader.loadIconAsync (id);
    ASSERT_GT (loader.pool.getNumJobs(), 0);

    loaders.clear();

    ASSERT_TRUE (pumpUntil ([&] { return GUI_IconLoader::getCacheFile (lateUrl).existsAsFile(); }));
    ASSERT_TRUE (waitUntilAllIsDone (*metadata));
    for (const int id : manager->getProductIds())
        EXPECT_FALSE (manager->getProduct (id).iconsReady) << id;
    EXPECT_TRUE (manager->getProduct (late).imageRequestPending) << "only a loader that still exists clears it";
}

//==============================================================================
/** Pictures of the test's own, served by the stand-in under names no other test uses, each
    given as the icon of one product of the catalogue; removed with the object. */
class ServedIcons
{
public:
    ServedIcons (StandinServer& s, ProductManager& m) : server (s), manager (m) {}
    ~ServedIcons()
    {
        for (const auto& file : files)
            file.deleteFile();
    }

    /** Serves the bytes as the icon of the product; the icon's address. */
    std::string serve (int productId, const std::string& bytes)
    {
        // A stamp later than any cached copy: the icon is fetched.
        const auto name = "1_served" + std::to_string (::getpid()) + "-" + std::to_string (files.size()) + "_"
                          + std::to_string (juce::Time::getCurrentTime().toMilliseconds() / 1000 + 60) + ".png";
        const auto file = juce::File (juce::String (server.fixturesDir().string())).getChildFile ("images").getChildFile (name);
        EXPECT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        files.push_back (file);
        const auto url = "/images/" + name;
        manager.getProduct (productId).logoUrl = url;
        return url;
    }

    static std::string png (int width, int height)
    {
        juce::Image image (juce::Image::ARGB, width, height, true);
        image.clear ({ 0, 0, juce::jmin (width, 64), juce::jmin (height, 64) }, juce::Colours::orange);
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream (image, out);
        return std::string ((const char*) out.getData(), out.getDataSize());
    }

private:
    StandinServer& server;
    ProductManager& manager;
    std::vector<juce::File> files;
};

// However an icon goes wrong, the card meets it the same way: the first result, six empty
// images, stays, and nothing that the cache holds of it decodes at a later start. A reply longer
// than any icon and a picture of more pixels than any icon shown end like damaged bytes, a cut-off
// reply and a server that stalls (before, a 9 MB reply and a 4096 x 1536 picture were taken and
// shown).
TEST_F (IconLoaderRequests, EveryWayAnIconGoesWrongEndsAsAMissingIcon)
{
    const auto good = ServedIcons::png (64, 64);
    struct Ending
    {
        const char* name;
        std::string bytes;
        nlohmann::json fault; // on every attempt; null for none
        bool fetchEnds;       // false: the transfer is still stalled when the others have ended
    };
    const std::vector<Ending> endings {
        { "bad bytes", "not a picture at all", nullptr, true },
        { "cut off", good, { { "truncate", 40 } }, true },
        { "oversized reply", good, { { "extra", Metadata::maxImageReplyBytes } }, true },
        { "oversized dimensions", ServedIcons::png (4096, 1536), nullptr, true },
        { "stalled", good, { { "stall", 0 } }, false },
    };

    ServedIcons served (*server, *manager);
    const auto ids = manager->getProductIds();
    ASSERT_GE (ids.size(), endings.size() + 1);
    std::vector<std::string> urls;
    for (size_t i = 0; i < endings.size(); ++i)
    {
        urls.push_back (served.serve (ids[i], endings[i].bytes));
        if (! endings[i].fault.is_null())
            server->setFaults (urls.back(), nlohmann::json::array ({ endings[i].fault }), true);
    }
    // A good icon beside them shows that the batch itself went through.
    const int control = ids[endings.size()];
    served.serve (control, good);

    const LogWatch log;
    auto& loader = makeLoader();
    auto told = std::make_unique<IconRecorder> (loader);
    for (size_t i = 0; i <= endings.size(); ++i)
        loader.loadIconAsync (ids[i]);

    const auto failed = [&] (const juce::String& start, size_t i)
    {
        const auto url = juce::String (server->url (urls[i]));
        for (const auto& [line, level] : log.lines())
            if (level == Kest::LogLevel::error && line.startsWith (start) && line.endsWith (" " + url))
                return true;
        return false;
    };
    // A fetch ends as a failure, or with a picture in the cache that is decoded then.
    const auto ended = [&] (size_t i) { return failed ("Failed to download: ", i) || told->count (ids[i]) == 2; };
    ASSERT_TRUE (pumpUntil ([&]
    {
        for (size_t i = 0; i < endings.size(); ++i)
            if (endings[i].fetchEnds && ! ended (i))
                return false;
        return told->count (control) == 2;
    }));
    ASSERT_TRUE (pumpUntil ([&] { return loader.pool.getNumJobs() == 0 && runPostedMessages() && loader.pool.getNumJobs() == 0; }));
    ASSERT_TRUE (manager->getProduct (control).icons[GUI_IconLoader::plain].isValid());

    for (size_t i = 0; i < endings.size(); ++i)
    {
        SCOPED_TRACE (endings[i].name);
        const auto& record = manager->getProduct (ids[i]);
        EXPECT_TRUE (record.iconsReady);
        EXPECT_TRUE (allNull (record.icons)) << "drawn as a missing icon";
        EXPECT_FALSE (GUI_IconLoader::decodeIcon (GUI_IconLoader::getCacheFile (urls[i])).isValid()) << "nothing that a later start shows";
    }
    EXPECT_TRUE (failed ("Failed to download: Reply larger than " + juce::String (Metadata::maxImageReplyBytes) + " bytes", 2));
    // Once the fetcher has gone (the stalled fetch with it), no reply is left in the cache folder
    // but the cached pictures themselves.
    told.reset();
    loaders.clear();
    metadata.reset();
    for (const auto& file : Metadata::getImageCacheFolder().findChildFiles (juce::File::findFiles, false, "*"))
        EXPECT_FALSE (file.getFileName().startsWith (".")) << file.getFileName();
}

// The icons of every family area are decoded on the same few threads: however many areas there
// are, the program has no more threads for it (before, every area had one of its own).
TEST_F (IconLoaderRequests, TheThreadsOfPicturesStayFewWithManyFamilies)
{
    const auto threads = []
    {
        return (int) juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false, "*").size();
    };
    const int before = threads();
    for (int areas = 0; areas < 300; ++areas)
        makeLoader();
    const int after = threads();

    EXPECT_LE (after - before, GUI_IconLoader::PictureThreads::numThreads);
    EXPECT_EQ (&loaders.front()->pool, &loaders.back()->pool);
    EXPECT_EQ (loaders.back()->pool.getNumThreads(), GUI_IconLoader::PictureThreads::numThreads);
}

// A family hidden while its icons are being fetched stops its fetches at once, and the family
// shown then gets its own; the hidden family asks again for what it did not get once it is
// shown again.
TEST_F (IconLoaderRequests, AHiddenFamilysIconFetchesStopWhenAnotherFamilyIsShown)
{
    ServedIcons served (*server, *manager);
    const auto ids = manager->getProductIds();
    ASSERT_GE (ids.size(), 4u);
    const std::vector<int> hidden { ids[0], ids[1], ids[2] };
    const int shown = ids[3];
    std::vector<std::string> hiddenUrls;
    for (const int id : hidden)
    {
        hiddenUrls.push_back (served.serve (id, ServedIcons::png (32, 32)));
        server->setFaults (hiddenUrls.back(), nlohmann::json::array ({ { { "stall", 0 } } }), true);
    }
    served.serve (shown, ServedIcons::png (32, 32));

    const LogWatch log;
    auto& first = makeLoader();
    auto& second = makeLoader();
    IconRecorder firstTold (first), secondTold (second);
    const auto threadsRunning = [this]
    {
        return std::count_if (metadata->requestThreads.begin(), metadata->requestThreads.end(),
                              [] (juce::Thread* t) { return t->isThreadRunning() && t->getThreadName() == "IconRequestThread"; });
    };

    first.setWanted (hidden);
    // The server's stream count takes in the product data fetched meanwhile: the requests
    // themselves tell when the three icons are on their way (stalled, they stay so).
    ASSERT_TRUE (pumpUntil ([&]
    {
        return std::all_of (hiddenUrls.begin(), hiddenUrls.end(), [&] (const std::string& url) { return requestsFor (url) == 1; });
    })) << "the hidden family's icons are all on their way";

    // The user picks the other family: the first area is hidden, the second shown.
    const auto switched = juce::Time::getMillisecondCounterHiRes();
    first.setWanted ({});
    second.setWanted ({ shown });
    // The hidden family's fetcher has ended: its stalled transfers are closed.
    ASSERT_TRUE (pumpUntil ([&] { return secondTold.count (shown) == 2 && threadsRunning() == 0; }));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - switched, 3000.0) << "the stalled fetches were stopped, not waited out";
    EXPECT_TRUE (manager->getProduct (shown).icons[GUI_IconLoader::plain].isValid());
    EXPECT_FALSE (log.containsStart ("Failed to download", Kest::LogLevel::error)) << "a stopped fetch is no failure";
    for (const auto& url : hiddenUrls)
        EXPECT_EQ (requestsFor (url), 1) << url;

    // The first family is shown again, its server answering now: its icons arrive.
    for (const auto& url : hiddenUrls)
        server->setFaults (url, nlohmann::json::array(), false);
    second.setWanted ({});
    first.setWanted (hidden);
    ASSERT_TRUE (pumpUntil ([&]
    {
        return std::all_of (hidden.begin(), hidden.end(), [&] (int id) { return manager->getProduct (id).icons[GUI_IconLoader::plain].isValid(); });
    }));
    for (const auto& url : hiddenUrls)
        EXPECT_EQ (requestsFor (url), 2) << url;
}

// An icon whose download failed, or that needed no fetch, is not fetched again each time its
// family is shown again: only a fetch that was stopped is asked for again.
TEST_F (IconLoaderRequests, AFailedIconIsNotFetchedAgainWhenItsFamilyIsShownAgain)
{
    ServedIcons served (*server, *manager);
    const auto ids = manager->getProductIds();
    ASSERT_GE (ids.size(), 3u);
    const int failing = ids[0], fetched = ids[1], other = ids[2];
    const auto failingUrl = served.serve (failing, ServedIcons::png (32, 32));
    server->setFaults (failingUrl, nlohmann::json::array ({ { { "status", 500 } } }), true);
    const auto fetchedUrl = served.serve (fetched, ServedIcons::png (32, 32));
    served.serve (other, ServedIcons::png (32, 32));

    auto& first = makeLoader();
    auto& second = makeLoader();
    IconRecorder firstTold (first);
    int failedAttempts = 0; // the transfer layer's own retries of the one fetch
    for (int shownAgain = 0; shownAgain < 3; ++shownAgain)
    {
        SCOPED_TRACE (shownAgain);
        first.setWanted ({ failing, fetched });
        ASSERT_TRUE (pumpUntil ([&] { return firstTold.count (failing) >= 1 && firstTold.count (fetched) >= 1; }));
        ASSERT_TRUE (waitUntilAllIsDone (*metadata, { &first, &second }));
        if (shownAgain == 0)
            failedAttempts = requestsFor (failingUrl);
        EXPECT_GE (failedAttempts, 1);
        EXPECT_EQ (requestsFor (failingUrl), failedAttempts) << "a failed download is not tried again at every return";
        EXPECT_EQ (requestsFor (fetchedUrl), 1) << "a current copy is not fetched again";
        EXPECT_TRUE (manager->getProduct (fetched).icons[GUI_IconLoader::plain].isValid());

        // The other family is shown, then this one again.
        first.setWanted ({});
        second.setWanted ({ other });
        ASSERT_TRUE (waitUntilAllIsDone (*metadata, { &first, &second }));
        second.setWanted ({});
    }
    EXPECT_FALSE (manager->getProduct (failing).icons[GUI_IconLoader::plain].isValid());
}

//==============================================================================
/** The demo catalogue replaced by one family of a few thousand products without icons. Their
    data files are cached and current but every fetchEvery-th one's, which is fetched (the
    stand-in has none to give). */
class DeferredPass : public DemoCatalogueFixture
{
protected:
    static constexpr int count = 3000, firstId = 700001, fetchEvery = 100, nearCount = 24;

    void SetUp() override
    {
        DemoCatalogueFixture::SetUp();
        if (HasFatalFailure())
            return;

        auto products = nlohmann::json::array();
        for (int i = 0; i < count; ++i)
        {
            const int id = firstId + i;
            products.push_back ({ { "PRODUCT_ID", std::to_string (id) }, { "FAMILY", "HEAP" }, { "CATEGORY", "expansion" },
                                  { "DISPLAY_NAME", "Heap " + std::to_string (i) }, { "VERSION", "1.0.0" },
                                  { "LAST_MODIFICATION", "2024-05-01 10:00:00" } });
            (i < nearCount ? near : far).push_back (id);
            if (i % fetchEvery == fetchEvery - 1)
                fetched.push_back (id);
            else
                ASSERT_TRUE (writeFile (ProductManager::getFileListCacheFile (id), R"({"last_modification":"2024-05-01 10:00:00","files":[]})"));
        }
        nlohmann::json catalogue;
        catalogue["families"] = { "HP" };
        catalogue["familyNames"] = { { "HP", "HEAP" } };
        catalogue["categories"] = { { "HP", { "expansion" } } };
        catalogue["data"]["HP"]["expansion"] = products;
        ProductManagerTestAccess::parseCatalogue (*manager, catalogue.dump());
        ASSERT_EQ ((int) manager->getProductIds().size(), count);

        // No library folder: a quick verification says "not installed" at once, as it starts.
        manager->setLibraryFolder ("HEAP", scratch / "no library", false);
    }

    static bool writeFile (const juce::File& file, const char* text)
    {
        return file.getParentDirectory().createDirectory() && file.replaceWithText (text);
    }

    /** A loader that follows the view, the first products near it, every product given to it as
        its card would. */
    GUI_IconLoader& startPass()
    {
        auto& loader = makeLoader();
        loader.setWanted (near);
        for (int id = firstId; id < firstId + count; ++id)
            loader.loadIconSoon (id);
        return loader;
    }

    int numAsked (const GUI_IconLoader& loader) const
    {
        return (int) std::count_if (far.begin(), far.end(), [&] (int id) { return loader.isRequested (id); });
    }

    /** How many answers to a fetch of each product's data have come since the log was watched
        (the stand-in has none for these products: each answer is a refusal, logged once). */
    std::map<int, int> fetchesAnswered (const LogWatch& log) const
    {
        const juce::String failed ("Failed to download json for: Heap ");
        std::map<int, int> answered;
        for (const auto& [line, level] : log.lines())
            if (line.startsWith (failed))
                ++answered[firstId + line.substring (failed.length()).getIntValue()];
        return answered;
    }

    /** Groups the far products whose data is current by the message the loader asked for them
        in: asking for one starts its quick verification, which finds no library folder and says
        so at once. The first such event of a message posts a marker, which runs right after that
        message (a later timer message is posted only once it has ended): what is heard before the
        marker runs was asked for in one message. */
    struct AskWatch : ProductManager::Listener
    {
        AskWatch (ProductManager& m, const std::vector<int>& farIds) : manager (m), far (farIds.begin(), farIds.end())
        {
            manager.addListener (this);
        }
        ~AskWatch() override
        {
            manager.removeListener (this);
            *open = false;
        }

        void productStateChanged (int id) override
        {
            if (far.count (id) == 0 || ! seen.insert (id).second)
                return;
            if (! *open)
            {
                *open = true;
                groups.push_back (0);
                juce::MessageManager::callAsync ([stillOpen = open] { *stillOpen = false; });
            }
            ++groups.back();
        }

        int largestGroup() const { return groups.empty() ? 0 : *std::max_element (groups.begin(), groups.end()); }

        ProductManager& manager;
        const std::set<int> far;
        std::set<int> seen;
        std::vector<int> groups; // products heard of in each message that asked for some
        std::shared_ptr<bool> open = std::make_shared<bool> (false);
    };

    std::vector<int> near, far, fetched;
};

TEST_F (DeferredPass, FarProductsAreAskedForInBoundedSlicesOnceEachAndFetchedTogether)
{
    AskWatch asks (*manager, far);
    const LogWatch log;
    auto& loader = startPass();
    for (const int id : near)
        ASSERT_TRUE (loader.isRequested (id));
    ASSERT_EQ (numAsked (loader), 0);
    ASSERT_EQ (loader.getNumDeferred(), (int) far.size());
    const int threadsBefore = metadata->requestThreads.size();

    ASSERT_TRUE (pumpUntil ([&] { return loader.getNumDeferred() == 0; }));
    EXPECT_EQ (numAsked (loader), (int) far.size());
    EXPECT_EQ (asks.seen.size(), far.size() - fetched.size()) << "every product whose data is current is verified";
    EXPECT_GT (asks.groups.size(), 1u);
    EXPECT_LE (asks.largestGroup(), GUI_IconLoader::deferredSliceSize) << "no message asks for more";

    // The data files that were not current are fetched once each, all on one request thread.
    ASSERT_TRUE (pumpUntil ([&] { return fetchesAnswered (log).size() == fetched.size(); }));
    ASSERT_TRUE (waitUntilAllIsDone (*metadata, { &loader }));
    std::map<int, int> once;
    for (const int id : fetched)
        once[id] = 1;
    EXPECT_EQ (fetchesAnswered (log), once);
    EXPECT_EQ (metadata->requestThreads.size(), threadsBefore + 1);
}

TEST_F (DeferredPass, ALoaderDestroyedDuringThePassAsksForNothingMoreAndSendsWhatItAsked)
{
    const LogWatch log;
    auto& loader = startPass();
    std::vector<int> asked;
    {
        // Until the first slices hold a product whose data is fetched (a loaded machine ends its
        // slices early, by time, so this may take more than one).
        AskWatch asks (*manager, far);
        for (int i = 0; i < 30000 && ! loader.isRequested (fetched.front()); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        ASSERT_FALSE (asks.seen.empty());
        for (const int id : far)
            if (loader.isRequested (id))
                asked.push_back (id);
        ASSERT_LT (asked.size(), far.size() / 2) << "the pass has only begun";
    }
    loaders.clear();

    // The fetches of what it had asked for go out; nothing else is asked, and nothing waits.
    std::map<int, int> askedOnce;
    for (const int id : fetched)
        if (std::count (asked.begin(), asked.end(), id) != 0)
            askedOnce[id] = 1;
    ASSERT_FALSE (askedOnce.empty()) << "the first slices hold some of the fetched products";
    ASSERT_TRUE (pumpUntil ([&] { return fetchesAnswered (log).size() == askedOnce.size(); }));
    ASSERT_TRUE (waitUntilAllIsDone (*metadata));
    EXPECT_EQ (fetchesAnswered (log), askedOnce);
    EXPECT_TRUE (metadata->jsonRequests.isEmpty());
    EXPECT_TRUE (metadata->iconRequests.isEmpty());
}
} // namespace
} // namespace Kest::Test
