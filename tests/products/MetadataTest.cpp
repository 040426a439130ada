// The metadata fetcher: image cache names and stamps, the product data freshness test on the raw
// cache bytes, and batches of images and product data against the stand-in server.
#include <gtest/gtest.h>

#include "modules/core/Version.h"

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include "modules/Network/ServerLogin.h"
#include "modules/core/Globals.h"
#include "modules/core/JsonFile.h"
#include "modules/core/Logging.h"
#include "products/Metadata.h"
#include "products/ProductManager.h"
#include "tests/products/CatalogueTestSupport.h"
#include "tests/support/FlushWatch.h"
#include "tests/support/PostedMessages.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/StandinServer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using Kest::Test::ScratchFolder;

namespace
{
// The stamp every fixture image carries in its name. Cached files are dated a little before, at or
// after it to land on each side of the freshness test, and the name parser is expected to give it
// back exactly.
constexpr juce::int64 stampSeconds = 1700000000;

// Runs the message loop in 10 ms slices, at most 3000 of them (about 30 s), until done holds.
// Callbacks posted to the message thread run only while this loop turns. The last call to done
// lets a condition met in the final slice still count.
bool pumpUntil (const std::function<bool()>& done)
{
    // A safety net against a hanging request, not a speed check.
    for (int i = 0; i < 3000 && ! done(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return done();
}

/** Every line the watch has seen, with its level in front, for failure messages. */
juce::String allLines (const Kest::Test::LogWatch& log)
{
    juce::StringArray lines;
    // Each entry is a text and a level; the level goes in front so a failure message shows which
    // lines were errors.
    for (const auto& [text, level] : log.lines())
        lines.add (juce::String (level) + " " + text);
    return lines.joinIntoString ("\n");
}

juce::File imageCache()
{
    // Asks Metadata for the folder rather than building the path here, so the tests follow
    // wherever the fetcher really caches images.
    return Metadata::getImageCacheFolder();
}

void setModificationSeconds (const juce::File& file, juce::int64 seconds)
{
    // juce::Time takes milliseconds, so the seconds are scaled by 1000. A failed ASSERT in a void
    // helper ends only this helper; the test itself is still marked failed.
    ASSERT_TRUE (file.setLastModificationTime (juce::Time (seconds * 1000)));
}

std::string bytesOf (const juce::File& file)
{
    // The whole file as raw bytes, zero bytes included, so binary images compare exactly. A file
    // that cannot be read gives an empty string, which never equals a fixture's bytes.
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return std::string ((const char*) block.getData(), block.getSize());
}

/** A product manager and a metadata fetcher signed in (or not) against the current server base,
    with a catalogue of their own and clean caches. */
class Client
{
public:
    // serverBase is read here, so a Client built after MetadataWithServer has swapped it talks to
    // the local server. The state file and the cache in the shared data folder are removed before
    // the manager exists, so it cannot load what an earlier test left. The manager is built before
    // the fetcher, which is given *manager.
    Client()
        : login (scratch / "login", "zubit", serverBase),
          settings (scratch / "settings.json")
    {
        // dataFolder is shared by every test, unlike the scratch folder, so it has to be cleaned
        // by hand at both ends.
        stateFile().deleteFile();
        dataFolder.getChildFile ("cache").deleteRecursively();
        manager = std::make_unique<ProductManager> (login, settings);
        metadata = std::make_unique<Metadata> (*manager, login);
    }

    // Tears down in the reverse of construction: the fetcher, which was built on the manager, goes
    // first. The shared files are then removed again so the next test starts from nothing.
    ~Client()
    {
        metadata.reset();
        manager.reset();
        stateFile().deleteFile();
        dataFolder.getChildFile ("cache").deleteRecursively();
    }

    // Lives in the shared data folder, not in this client's scratch folder.
    static juce::File stateFile() { return dataFolder.getChildFile ("lastKnownState.json"); }

    // Returns a reference to the record the manager holds, not to the local copy. Tests keep it
    // and watch its files, totalLength and installState change as replies are handled.
    product::Instance& add (int id, const std::string& lastModification, const juce::String& name = "Deep Bass")
    {
        product::Instance record;
        record.id = id;
        record.family = "Morva";
        record.name = name;
        record.lastModification = lastModification;
        return manager->addProduct (record);
    }

    /** Gives the family a library folder that exists (and holds none of the product's files). */
    void setLibraryFolder()
    {
        // The folder is created but left empty, so a product whose list is loaded shows as not
        // installed.
        const auto folder = scratch / "Morva library";
        folder.createDirectory();
        // pathVariables is written only under the manager's write lock, the lock paired with that
        // map.
        const juce::ScopedWriteLock lock (manager->pathVariablesLock);
        manager->pathVariables["$morva$"] = folder;
    }

    // Declared before login and settings, so it is constructed first; the member initialisers in
    // the constructor use it to place their files.
    ScratchFolder scratch { "kest-metadata" };
    Kest::ServerLogin login;
    Kest::JsonFile settings;
    std::unique_ptr<ProductManager> manager;
    std::unique_ptr<Metadata> metadata;
};

//==============================================================================
// Small images in the formats the views show. PNG and JPEG are made here; the GIF is a 1x1
// picture written out byte by byte; WebP and SVG are only carried, never decoded here.

std::string encode (juce::ImageFileFormat& format)
{
    // A 4x4 opaque RGB picture filled with one colour, written through the given format into
    // memory. EXPECT rather than ASSERT is used because an ASSERT cannot appear in a function that
    // returns a value.
    juce::Image image (juce::Image::RGB, 4, 4, true);
    image.clear (image.getBounds(), juce::Colours::orange);
    juce::MemoryOutputStream out;
    EXPECT_TRUE (format.writeImageToStream (image, out));
    return std::string ((const char*) out.getData(), out.getDataSize());
}

/** A literal's bytes, zero bytes included (without the terminating one). */
template <size_t n>
std::string literalBytes (const char (&text)[n])
{
    // n counts the terminating zero, so n - 1 keeps every byte before it, including zeros inside.
    // Building the string from the pointer alone would stop at the first zero. For example, "a\0b"
    // has n = 4 and gives 3 bytes.
    return std::string (text, n - 1);
}

// Built through literalBytes because the picture's bytes contain zeros.
const std::string gifBytes = literalBytes ("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x21\xf9\x04\x01\x00\x00\x00\x00"
                                           "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b");

// One image format: its name extension, the bytes the server serves for it and whether the
// framework can decode it.
struct ImageKind
{
    const char* extension;
    std::string bytes;
    bool decodable; // by the framework's own formats
};

// Five kinds in a fixed order. Image i uses kinds[i % 5], so index 0 is PNG, 1 JPEG, 2 GIF, 3 WebP
// and 4 SVG. For example, image 7 is a GIF and image 3 a WebP, which is why the tests below name
// icon2.gif and icon3.webp.
std::vector<ImageKind> imageKinds()
{
    juce::PNGImageFormat png;
    juce::JPEGImageFormat jpeg;
    return {
        { ".png", encode (png), true },
        { ".jpg", encode (jpeg), true },
        { ".gif", gifBytes, true },
        { ".webp", literalBytes ("RIFF\x1a\x00\x00\x00WEBPVP8L\x0d\x00\x00\x00\x2f\x00\x00\x00\x10\x07\x10\x11\x11\x88\x88\xfe\x07\x00"), false },
        { ".svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"><rect width=\"4\" height=\"4\" fill=\"#e0e0e8\"/></svg>", false },
    };
}
} // namespace

//==============================================================================
TEST (MetadataCacheName, NamesAndStampsComeFromTheUrl)
{
    // One URL with the cache name and stamp expected from it, and whether isSafeCacheFileName
    // should accept that name.
    struct Case
    {
        const char* url;
        const char* fileName;
        juce::int64 stamp;
        bool usable;
    };
    // The worked example: in "77_deepbass_1700000000.png" the part before the first "_" is dropped
    // and the digits after the last "_" become the stamp, leaving "deepbass.png". Inner
    // underscores stay, as "header_logo.png" shows. An SVG keeps its first part. Without a stamp
    // the extension is added again, giving "deepbass.png.png". The stamp " +42x" reads as 42, and
    // a number too large clamps to the largest int64.
    const Case cases[] = {
        // the worked example and the other formats
        { "https://h/images/77_deepbass_1700000000.png", "deepbass.png", stampSeconds, true },
        { "https://h/images/12_pad_1700000001.jpg", "pad.jpg", 1700000001, true },
        { "https://h/images/12_pad_1700000002.gif", "pad.gif", 1700000002, true },
        { "https://h/images/12_pad_1700000003.webp", "pad.webp", 1700000003, true },
        { "/images/5_header_logo_1700000004.png", "header_logo.png", 1700000004, true },
        { "9_noslash_1700000005.png", "noslash.png", 1700000005, true },
        // SVG names keep their first part; the extension is compared without case
        { "https://h/images/logo_1700000000.svg", "logo.svg", stampSeconds, true },
        { "https://h/images/Morva_Logo_1700000006.SVG", "Morva_Logo.SVG", 1700000006, true },
        // no "_": nothing left of the name
        { "https://h/images/deepbass.png", "", 0, false },
        // no stamp: the name is used whole and the stamp is 0
        { "https://h/images/77_deepbass.png", "deepbass.png.png", 0, true },
        { "https://h/images/logo.svg", "logo.svg.svg", 0, true },
        // the stamp is read as the C library reads a number
        { "https://h/images/1_a_ +42x.png", "a.png", 42, true },
        { "https://h/images/1_a_-5.png", "a.png", -5, true },
        { "https://h/images/1_a_99999999999999999999999.png", "a.png", std::numeric_limits<juce::int64>::max(), true },
        // hostile names: they would leave the cache folder or could not be a file of it
        { "https://h/images/1_._17.", "..", 17, false },
        { "https://h/images/1__17.", ".", 17, false },
        { "https://h/images/1_..\\..\\evil_1800000000.png", "..\\..\\evil.png", 1800000000, false },
        { "https://h/images/1_c:evil_1800000000.png", "c:evil.png", 1800000000, false },
        { "https://h/images/1_a\nb_1800000000.png", "a\nb.png", 1800000000, false },
        { "https://h/images/1_a\x7f_1800000000.png", "a\x7f.png", 1800000000, false },
        { "https://h/images/1_a\xc2\x85_1800000000.png", "a\xc2\x85.png", 1800000000, false },
        // a leading "~" is a home folder to the framework
        { "/images/1_~kzcanary_1700000000.png", "~kzcanary.png", stampSeconds, false },
        { "/images/1_~john_5.doe", "~john.doe", 5, false },
        { "/images/~_1700000000.svg", "~.svg", stampSeconds, false },
        { "/images/1_a~b_1700000000.png", "a~b.png", stampSeconds, true },
    };

    for (const auto& c : cases)
    {
        // The URL goes through fromUTF8, so multi-byte sequences such as \xc2\x85 become one
        // character, as the fetcher would see them.
        const auto name = Metadata::getIconCacheName (juce::String::fromUTF8 (c.url));
        EXPECT_EQ (name.fileName, juce::String::fromUTF8 (c.fileName)) << c.url;
        EXPECT_EQ (name.stamp, c.stamp) << c.url;
        // The name is kept even when it is refused, so the parse and the safety check are each
        // tested on their own.
        EXPECT_EQ (Metadata::isSafeCacheFileName (name.fileName), c.usable) << c.url;
    }
}

//==============================================================================
using MetadataRequests = ::testing::Test;

// No message loop is pumped in this test, so queued requests stay in iconRequests and can be
// inspected.
TEST_F (MetadataRequests, ImageIsQueuedOnlyWhenItsStampIsLaterThanTheCachedFile)
{
    Client client;
    auto& metadata = *client.metadata;
    // The cache name the URL below yields, following the rules tested above.
    const auto cached = imageCache().getChildFile ("deepbass.png");
    const std::string url = "https://h/images/77_deepbass_1700000000.png";

    imageCache().createDirectory();
    cached.replaceWithText ("old");

    // A file dated exactly at the stamp counts as current; only a strictly older file is fetched
    // again.
    setModificationSeconds (cached, stampSeconds);
    metadata.requestIcon (url, [] {});
    EXPECT_TRUE (metadata.iconRequests.isEmpty()) << "a file as new as the stamp is current";

    // One second older is enough to queue the image. It is asked for twice and queued twice.
    setModificationSeconds (cached, stampSeconds - 1);
    metadata.requestIcon (url, [] {});
    metadata.requestIcon (url, [] {});
    ASSERT_EQ (metadata.iconRequests.size(), 2) << "no de-duplication within one pass";
    // Images are not tied to a product, so their requests carry product id 0.
    EXPECT_EQ (metadata.iconRequests[0].productId, 0);
    // toString (true) keeps any parameters, so the queued address is compared whole.
    EXPECT_EQ (metadata.iconRequests[0].url.toString (true), juce::String (url));
    EXPECT_EQ (metadata.iconRequests[0].target, cached);

    metadata.iconRequests.clear();
    cached.deleteFile();
    // The cached file is gone, so this image is missing rather than stale. Its relative address is
    // joined to serverBase.
    metadata.requestIcon ("/images/3_relative_1700000000.png", [] {});
    ASSERT_EQ (metadata.iconRequests.size(), 1);
    EXPECT_EQ (metadata.iconRequests[0].url.toString (true), serverBase + "/images/3_relative_1700000000.png");

    metadata.iconRequests.clear();
    metadata.requestIcon ("", [] {});
    metadata.requestIcon ("https://h/images/deepbass.png", [] {});
    metadata.requestIcon ("https://h/images/77_deepbass.png", [] {});
    EXPECT_TRUE (metadata.iconRequests.isEmpty()) << "an empty URL, an empty name and a missing stamp fetch nothing";
    // The only file in the folder was deleted above, so a count of 0 shows that queueing alone
    // wrote nothing.
    EXPECT_EQ (cached.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

// A reply's part file left behind by a crash or a kill goes when the fetcher starts again;
// nothing else in the cache does, not even what only looks like a part file.
TEST_F (MetadataRequests, PartFilesLeftBehindGoAtStartAndNothingElse)
{
    Client client;
    // The fetcher is removed while the leftovers are laid down; the one made below does the
    // cleanup as it starts.
    client.metadata.reset();

    // A name in the cache, whether it is a folder and whether it must survive the fetcher's start.
    // Only files whose names begin with ".incoming-" go. A name without the dash, one with
    // ".incoming-" later in it and a folder all stay.
    struct Case
    {
        const char* name;
        bool folder;
        bool stays;
    };
    const Case cases[] = {
        { ".incoming-1700000000000-3", false, false },
        { ".incoming-x", false, false },
        { "deepbass.png", false, true },
        { "x.incoming-1700000000000-4", false, true },
        { ".incoming", false, true },
        { ".incoming-folder", true, true },
    };
    // The pictures' cache and the product data's.
    const juce::File caches[] = { imageCache(), ProductManager::getFileListCacheFile (0).getParentDirectory() };
    // The target of the links below. If the cleanup followed a link, this file would be removed or
    // changed.
    const auto outside = client.scratch / "kept.png";
    ASSERT_TRUE (outside.replaceWithText ("bytes"));
    for (const auto& cache : caches)
    {
        ASSERT_TRUE (cache.createDirectory());
        for (const auto& c : cases)
            ASSERT_TRUE (c.folder ? cache.getChildFile (c.name).createDirectory() : cache.getChildFile (c.name).replaceWithText ("bytes"));
        // Creates ".incoming-link" inside the cache, pointing at the outside file. Its name begins
        // like a part file's, yet it must stay.
        ASSERT_TRUE (outside.createSymbolicLink (cache.getChildFile (".incoming-link"), true));
    }

    // A fresh fetcher over the same manager and login; its start is what clears the part files.
    client.metadata = std::make_unique<Metadata> (*client.manager, client.login);

    for (const auto& cache : caches)
    {
        for (const auto& c : cases)
            EXPECT_EQ (cache.getChildFile (c.name).exists(), c.stays) << cache.getFullPathName() << ": " << c.name;
        EXPECT_TRUE (cache.getChildFile (".incoming-link").isSymbolicLink()) << "a link is no part file";
    }
    // The link's target is untouched as well as the link itself.
    EXPECT_EQ (outside.loadFileAsString(), "bytes");
}

TEST_F (MetadataRequests, RefusedNamesAndAddressesAreLoggedAndNotQueued)
{
    Client client;
    auto& metadata = *client.metadata;

    struct Case
    {
        std::string url;
        const char* logged;
    };
    // Each refused URL with the start of the error line it must log. A line break inside the name
    // is logged as "?", so the name cannot start a log line of its own. An address with a query
    // but no usable name is logged without the query. Plain HTTP and file addresses are refused as
    // not HTTPS.
    const Case cases[] = {
        { "https://h/images/1_._1800000000.", "Image name refused: \"..\"" },
        { "https://h/images/1__1800000000.", "Image name refused: \".\"" },
        { "https://h/images/1_..\\..\\evil_1800000000.png", "Image name refused: \"..\\..\\evil.png\"" },
        { "https://h/images/1_~kzcanary_1800000000.png", "Image name refused: \"~kzcanary.png\"" },
        { "https://h/images/1_a\r\nERR - forged_1800000000.png", "Image name refused: \"a??ERR - forged.png\"" },
        { "https://h/images/deepbass.png?sig=secret", "Image name refused: \"\" from https://h/images/deepbass.png" },
        { "http://h/images/7_plain_1800000000.png", "Image address refused, not HTTPS: http://h/images/7_plain_1800000000.png" },
        { "file:///etc/7_passwd_1800000000.png", "Image address refused, not HTTPS: file:///etc/7_passwd_1800000000.png" },
    };

    for (const auto& c : cases)
    {
        // A fresh watch per case, so each case sees only its own log lines.
        const Kest::Test::LogWatch log;
        bool called = false;
        metadata.requestIcon (c.url, [&] { called = true; });

        EXPECT_TRUE (metadata.iconRequests.isEmpty()) << c.url;
        EXPECT_TRUE (log.containsStart (c.logged, Kest::LogLevel::error)) << c.url << "\n" << allLines (log);
        // The query's value must never reach the log, whatever the case.
        EXPECT_FALSE (allLines (log).contains ("secret")) << c.url;
        EXPECT_FALSE (called);
    }
    // The Client constructor removed the cache folder, so its absence shows that no refused
    // request even created it.
    EXPECT_FALSE (imageCache().exists()) << "nothing was written anywhere near the cache";
}

TEST_F (MetadataRequests, QueuedRequestsAreReleasedUncalledWhenTheFetcherGoes)
{
    Client client;
    // The shared pointer counts copies: each queued callback captures one. A count of 3 is the
    // local plus one in each of the two queued callbacks.
    auto token = std::make_shared<int> (0);
    bool called = false;

    client.metadata->requestIcon ("https://h/images/77_deepbass_1700000000.png", [token, &called] { called = true; });
    client.add (77, "v2");
    // The product has no cached data, so this queues a request and takes a pending task on the
    // manager.
    client.metadata->requestProductJson (client.manager->getProduct (77), [token, &called] { called = true; });
    EXPECT_EQ (token.use_count(), 3);

    client.metadata.reset();
    // Runs whatever the teardown posted to the message thread before the counts are read.
    ASSERT_TRUE (Kest::Test::runPostedMessages());

    // Back to 1: both callbacks were destroyed without being run.
    EXPECT_EQ (token.use_count(), 1);
    EXPECT_FALSE (called);
    EXPECT_EQ (client.manager->pendingTasks, 0) << "the request that never went out gave its pending task back";
}

//==============================================================================
TEST_F (MetadataRequests, ProductDataIsCurrentWhenItParsesAndItsLastModificationMatches)
{
    Client client;
    auto& metadata = *client.metadata;
    auto& product = client.add (42, "2024-05-06 07:08:09");
    const auto file = ProductManager::getFileListCacheFile (42);

    // The cached file's content (none means no file at all) and whether it counts as current.
    // Current needs a file that parses as JSON whose top-level "last_modification" text equals the
    // product's exactly. The same text inside a file entry, a number, a cut or broken document and
    // an empty value all fail.
    struct Case
    {
        const char* what;
        std::optional<std::string> content; // none: no file
        bool current;
    };
    const Case cases[] = {
        { "same value", R"({"last_modification":"2024-05-06 07:08:09","files":[]})", true },
        { "different value", R"({"last_modification":"2024-05-06 07:08:10","files":[]})", false },
        { "letter case counts", R"({"last_modification":"2024-05-06 07:08:09Z"})", false },
        { "pretty-printed, blank before the colon", "{\n  \"files\" : [ ],\n  \"last_modification\" : \"2024-05-06 07:08:09\"\n}\n", true },
        { "cut short after the value", R"({"last_modification":"2024-05-06 07:08:09",)", false },
        { "cut short in the file list", R"({"last_modification":"2024-05-06 07:08:09","files":[{"NAME":"$morva$/a)", false },
        { "broken after the value", R"({"last_modification":"2024-05-06 07:08:09",,,})", false },
        { "the key only inside a file entry", R"({"files":[{"last_modification":"2024-05-06 07:08:09"}]})", false },
        { "the value is no text", R"({"last_modification":20240506})", false },
        { "a 16-byte file", "last_modificatio", false },
        { "the bare key, no value", "last_modification", false },
        { "the raw key and value outside any document", R"("last_modification":"2024-05-06 07:08:09")", false },
        { "no key", R"({"lastModification":"2024-05-06 07:08:09"})", false },
        { "empty value", R"({"last_modification":"","x":"2024-05-06 07:08:09"})", false },
        { "no closing quote", R"({"last_modification":"2024-05-06 07:08:09)", false },
        { "empty file", "", false },
        { "no file", std::nullopt, false },
    };

    // Created once; each case deletes the file first, so the "no file" case really sees none.
    file.getParentDirectory().createDirectory();
    for (const auto& c : cases)
    {
        file.deleteFile();
        if (c.content)
        {
            // Writes the exact bytes, with no newline added, so the truncated cases stay
            // truncated.
            ASSERT_TRUE (file.replaceWithData (c.content->data(), c.content->size()));
        }

        // The freshness test is called directly on the file, apart from any request.
        EXPECT_EQ (Metadata::isProductDataCurrent (file, product.lastModification), c.current) << c.what;

        // Measured per case, because requests cleared below are not assumed to give their tasks
        // back.
        const int pendingBefore = client.manager->pendingTasks;
        metadata.jsonRequests.clear();
        // requestProductJson returns the same verdict. When current, it queues nothing and leaves
        // the count alone; otherwise it queues one request and adds one pending task.
        EXPECT_EQ (metadata.requestProductJson (product, [] {}), c.current) << c.what;

        if (c.current)
        {
            EXPECT_TRUE (metadata.jsonRequests.isEmpty()) << c.what;
            EXPECT_EQ (client.manager->pendingTasks, pendingBefore) << c.what;
            continue;
        }

        EXPECT_EQ (client.manager->pendingTasks, pendingBefore + 1) << c.what;
        ASSERT_EQ (metadata.jsonRequests.size(), 1) << c.what;
        const auto& request = metadata.jsonRequests.getReference (0);
        EXPECT_EQ (request.productId, 42);
        // The list address is built from serverBase, the "windows" path and the product id.
        EXPECT_EQ (request.url.toString (true), serverBase + "/products/list/windows/42.json");
        EXPECT_EQ (request.target, file);
    }
}

//==============================================================================
// Against the stand-in server

namespace
{
const std::string account = "dana@example.org";
const std::string password = "bass";
constexpr int productId = 77;
// Three files of 12, 3000 and 2000 bytes, which is where the product's total length of 5012
// checked below comes from.
const std::vector<Kest::Test::FixtureFile> productFiles = {
    { "$morva$/Presets/Deep Bass/Lead.fxp", "preset bytes", "2024-05-06T07:08:09Z" },
    { "$morva$/Samples/Deep Bass/Kick.mvs", std::string (3000, 'k'), "" },
    { "$morva$/Samples/Deep Bass/Snare.mvs", std::string (2000, 's'), "" },
};

// Builds its fixtures once for the whole suite: one account, one product with its file list and
// 300 images. It then starts the shared server, trusts its certificate authority and points
// serverBase at it. TearDownTestSuite undoes these steps in reverse order.
class MetadataWithServer : public Kest::Test::StandinServerSuite
{
protected:
    static void SetUpTestSuite()
    {
        fixtures = std::make_unique<ScratchFolder> ("kest-metadata-fixture");
        Kest::Test::FixtureWriter writer (fixtures->file().getFullPathName().toStdString());
        writer.addUser (account, password);
        writer.addProduct ("MORVA", "Morva",
                           { { "PRODUCT_ID", productId }, { "DISPLAY_NAME", "Deep_Bass" }, { "LAST_MODIFICATION", "2024-05-06 07:08:09" } },
                           productFiles);
        writer.save();

        const auto kinds = imageKinds();
        // The 300 images cycle through the five kinds, with the same naming the tests use to
        // request them.
        for (int i = 0; i < 300; ++i)
        {
            const auto& kind = kinds[(size_t) i % kinds.size()];
            writer.writeFile ("images/" + imageName (i, kind.extension), kind.bytes);
        }

        Kest::Test::StandinOptions options;
        options.fixturesDir = writer.dir();
        startShared (options);

        // Image addresses must be HTTPS, so the server's own authority has to be trusted before
        // any request.
        Kest::setTrustedCaFile (juce::File (server().caFile()));
        // Kept so the teardown can restore it. Every Client built during the suite reads the
        // swapped value.
        previousServerBase = serverBase;
        serverBase = juce::String (server().baseUrl());
    }

    static void TearDownTestSuite()
    {
        // Restored in the reverse of the setup order: the address, then the trust, then the
        // server, then the fixture files.
        serverBase = previousServerBase;
        Kest::setTrustedCaFile ({});
        stopShared();
        fixtures.reset();
    }

    // For i = 0 and ".png" this gives "0_icon0_1700000000.png", which caches as "icon0.png". An
    // SVG name has no leading id part ("icon4_1700000000.svg"), since SVG names keep their first
    // part and still cache as "icon4.svg".
    static std::string imageName (int i, const char* extension)
    {
        const auto base = "icon" + std::to_string (i);
        return std::string (extension) == ".svg" ? base + "_" + std::to_string (stampSeconds) + extension
                                                 : std::to_string (i) + "_" + base + "_" + std::to_string (stampSeconds) + extension;
    }

    // The file as the server serves it, used to compare the cache byte for byte.
    static juce::File fixtureFile (const std::string& relative)
    {
        return fixtures->file().getChildFile (juce::String (relative));
    }

    static void signIn (Client& client)
    {
        std::optional<Kest::DownloadManager::DownloadResult> reply;
        // Pumps until the login reply arrives, then requires the session cookie; the reply body is
        // printed if it is missing.
        client.login.loginWithCredentials (account, password, {}, [&] (auto result) { reply = result; });
        ASSERT_TRUE (pumpUntil ([&] { return reply.has_value(); })) << "the sign-in never completed";
        ASSERT_TRUE (client.login.getCookieHeader().contains ("kest_session=")) << reply->data.toString();
    }

    // Adds up the server's per-path request counters for every path that begins with prefix; rfind
    // with position 0 is a starts-with test.
    static int requestsFor (const std::string& prefix)
    {
        int count = 0;
        const auto counters = server().counters();
        for (const auto& [path, n] : counters["requests"].items())
            if (path.rfind (prefix, 0) == 0)
                count += n.get<int>();
        return count;
    }

    static std::unique_ptr<ScratchFolder> fixtures;
    static juce::String previousServerBase;
};

// Static members of the suite, defined once outside the class.
std::unique_ptr<ScratchFolder> MetadataWithServer::fixtures;
juce::String MetadataWithServer::previousServerBase;
} // namespace

TEST_F (MetadataWithServer, ThreeHundredImagesTravelInOneBatchOnOneConnection)
{
    Client client;
    const auto kinds = imageKinds();

    // Atomic because the callbacks run on the request thread while this test reads the counts on
    // the message thread.
    std::atomic<int> called { 0 };
    std::atomic<int> calledWrongly { 0 };
    for (int i = 0; i < 300; ++i)
    {
        client.metadata->requestIcon (server().url ("/images/" + imageName (i, kinds[(size_t) i % kinds.size()].extension)),
                                      [&]
                                      {
                                          const auto* thread = juce::Thread::getCurrentThread();
                                          // Right means running on the thread named
                                          // "IconRequestThread" while holding the message
                                          // manager's lock.
                                          const bool right = thread != nullptr && thread->getThreadName() == "IconRequestThread"
                                                          && juce::MessageManager::getInstance()->currentThreadHasLockedMessageManager();
                                          ++(right ? called : calledWrongly);
                                      });
    }
    // All 300 are queued before the loop is pumped, so they go out as one pass.
    ASSERT_EQ (client.metadata->iconRequests.size(), 300);

    ASSERT_TRUE (pumpUntil ([&] { return called + calledWrongly == 300; })) << called.load();
    EXPECT_EQ (calledWrongly, 0) << "callbacks run on the request thread with the message thread locked";
    EXPECT_EQ (client.metadata->requestThreads.size(), 1) << "one request thread for the whole pass";

    const auto counters = server().counters();
    // 300 requests over one HTTP/2 session and one TLS connection. The peak count of streams open
    // at once must be above 1 and at most 30.
    EXPECT_EQ (requestsFor ("/images/"), 300);
    EXPECT_EQ (counters["http2Sessions"], 1);
    EXPECT_EQ (counters["tlsConnections"], 1);
    EXPECT_LE (counters["peakStreamsPerConnection"].get<int>(), 30);
    EXPECT_GT (counters["peakStreamsPerConnection"].get<int>(), 1) << "the images are fetched side by side";

    const auto logged = server().requests ("/images/" + imageName (0, kinds[0].extension));
    ASSERT_FALSE (logged.empty());
    // Images are sent with the user agent built from the login's name and the program version, and
    // without the session cookie.
    EXPECT_EQ (logged.back()["headers"]["user-agent"], "zubit/" + std::string (Kest::programVersion));
    EXPECT_FALSE (logged.back()["headers"].contains ("cookie")) << "images are fetched without the account's cookies";

    for (int i = 0; i < 300; ++i)
    {
        const auto& kind = kinds[(size_t) i % kinds.size()];
        // Each image is cached under its parsed name, "icon" plus the index plus the kind's
        // extension.
        const auto cached = imageCache().getChildFile ("icon" + juce::String (i) + kind.extension);
        ASSERT_EQ (bytesOf (cached), kind.bytes) << cached.getFullPathName();
        // Only the first image of each kind that the framework can decode is opened; the byte
        // comparison above covers the rest.
        if (kind.decodable && i < (int) kinds.size())
        {
            EXPECT_TRUE (juce::ImageFileFormat::loadFrom (cached).isValid()) << cached.getFullPathName();
        }
    }
}

TEST_F (MetadataWithServer, StaleImageIsOverwrittenAndTheCurrentOneIsLeftAlone)
{
    Client client;
    // icon0.png is dated 60 s before the stamp and will be fetched. icon2.gif is dated 60 s after
    // it and must be left alone.
    const auto stale = imageCache().getChildFile ("icon0.png");
    const auto current = imageCache().getChildFile ("icon2.gif");
    imageCache().createDirectory();
    stale.replaceWithText ("an older and longer picture than the one on the server");
    setModificationSeconds (stale, stampSeconds - 60);
    current.replaceWithText ("keep");
    setModificationSeconds (current, stampSeconds + 60);

    int called = 0;
    // Relative: fetched from the catalogue server's base address. Asked twice in one pass.
    client.metadata->requestIcon ("/images/" + imageName (0, ".png"), [&] { ++called; });
    // The same image twice is queued twice. The current GIF is not queued, so two callbacks and
    // two server requests are expected.
    client.metadata->requestIcon ("/images/" + imageName (0, ".png"), [&] { ++called; });
    client.metadata->requestIcon ("/images/" + imageName (2, ".gif"), [&] { ++called; });

    ASSERT_TRUE (pumpUntil ([&] { return called == 2; }));
    EXPECT_EQ (requestsFor ("/images/"), 2);
    // The stale text is longer than the reply, so equal bytes show the file was also cut to the
    // reply's length.
    EXPECT_EQ (bytesOf (stale), bytesOf (fixtureFile ("images/" + imageName (0, ".png")))) << "replaced and cut to length";
    // The new file is dated at or after the stamp, so the request below finds it current.
    EXPECT_GE (stale.getLastModificationTime().toMilliseconds() / 1000, stampSeconds);
    EXPECT_EQ (current.loadFileAsString(), "keep");

    client.metadata->requestIcon ("/images/" + imageName (0, ".png"), [&] { ++called; });
    EXPECT_TRUE (client.metadata->iconRequests.isEmpty()) << "fetched once, current from then on";
}

TEST_F (MetadataWithServer, FailedImageKeepsTheOldFileAndSkipsTheCallback)
{
    Client client;
    const auto cached = imageCache().getChildFile ("icon1.jpg");
    imageCache().createDirectory();
    cached.replaceWithText ("old");
    setModificationSeconds (cached, stampSeconds - 60);

    const auto path = "/images/" + imageName (1, ".jpg");
    // The 404 keeps being served on every attempt, as the count of 10 requests below shows.
    server().setFaults (path, nlohmann::json::array ({ { { "status", 404 } } }), true);

    const Kest::Test::LogWatch log;
    bool called = false;
    // A query is added to the address; the expected log line names the address without it.
    client.metadata->requestIcon (server().url (path) + "?sig=secret", [&] { called = true; });

    const juce::String expected = "Failed to download: HTTP Error 404 " + juce::String (server().url (path));
    ASSERT_TRUE (pumpUntil ([&] { return log.contains (expected, Kest::LogLevel::error); })) << allLines (log);
    // Ten requests for one image: the transfer layer's attempts come before the single failure is
    // reported.
    EXPECT_EQ (requestsFor (path), 10) << "the transfer layer's attempts, then the failure";
    const auto lines = log.lines();
    const auto failures = std::count_if (lines.begin(), lines.end(),
                                         [] (const auto& line) { return line.first.startsWith ("Failed to download: "); });
    EXPECT_EQ (failures, 1) << "only the last attempt counts";
    EXPECT_FALSE (called);
    // The failed reply leaves the old file's content in place.
    EXPECT_EQ (cached.loadFileAsString(), "old");
    EXPECT_FALSE (allLines (log).contains ("secret"));
}

TEST_F (MetadataWithServer, UnwritableImageIsLoggedAndTheCallbackStillRuns)
{
    Client client;
    // A link in the cache pointing out of it: the reply is not written through it.
    const auto outside = client.scratch / "outside.webp";
    const auto link = imageCache().getChildFile ("icon3.webp");
    imageCache().createDirectory();
    // Creates icon3.webp in the cache as a link to a file outside it that does not exist yet.
    ASSERT_TRUE (outside.createSymbolicLink (link, true));

    const Kest::Test::LogWatch log;
    bool called = false;
    client.metadata->requestIcon (server().url ("/images/" + imageName (3, ".webp")), [&] { called = true; });

    ASSERT_TRUE (pumpUntil ([&] { return called; }));
    // The write is refused and logged under the link's own path, yet the callback still ran.
    EXPECT_TRUE (log.contains ("Write failed: " + link.getFullPathName(), Kest::LogLevel::error)) << allLines (log);
    EXPECT_FALSE (outside.exists());
}

TEST_F (MetadataWithServer, ProductDataIsCachedLoadedAndQuicklyVerified)
{
    Client client;
    signIn (client);
    client.setLibraryFolder();
    auto& product = client.add (productId, "2024-05-06 07:08:09");
    const auto cache = ProductManager::getFileListCacheFile (productId);

    // No cached data, so the request is queued and false returned. The callback must not run:
    // ADD_FAILURE marks the test failed if it does.
    EXPECT_FALSE (client.metadata->requestProductJson (product, [] { ADD_FAILURE() << "the completion verifies by itself"; }));
    EXPECT_EQ (client.manager->pendingTasks, 1);

    // Done when the pending task is given back, all three files are listed and the product shows
    // as not installed, since the library folder is empty.
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return client.manager->pendingTasks == 0 && product.files.size() == productFiles.size()
                                    && product.installState == product::InstallState::NotInstalled;
                            }))
        << "pending " << client.manager->pendingTasks.load() << ", files " << product.files.size() << ", state " << product.installState;

    EXPECT_EQ (bytesOf (cache), bytesOf (fixtureFile ("products/" + std::to_string (productId) + ".json"))) << "the reply byte for byte";
    EXPECT_EQ (product.totalLength, 5012);
    EXPECT_EQ (product.files[0].path, "$morva$/Presets/Deep Bass/Lead.fxp");

    const auto logged = server().requests ("/products/list/windows/" + std::to_string (productId) + ".json");
    ASSERT_EQ (logged.size(), 1u);
    // The list goes over HTTP/2 with the session cookie. Its user agent starts with "curl/",
    // unlike the images' agent.
    EXPECT_EQ (logged[0]["httpVersion"], "2.0");
    EXPECT_NE (logged[0]["headers"]["cookie"].get<std::string>().find ("kest_session="), std::string::npos);
    EXPECT_EQ (logged[0]["headers"]["user-agent"].get<std::string>().rfind ("curl/", 0), 0u);
    // Product data has its own request thread, distinct from the images' thread.
    EXPECT_EQ (client.metadata->requestThreads[0]->getThreadName(), "JsonRequestThread");

    // The reply is now the cache, so the same request is current and takes no task.
    EXPECT_TRUE (client.metadata->requestProductJson (product, [] {})) << "current once fetched";
    EXPECT_EQ (client.manager->pendingTasks, 0);
}

// The replies go into the cache on the request thread as they arrive, whole for every reader
// and without a flush to the disk; only what follows them waits for the message thread.
TEST_F (MetadataWithServer, RepliesAreCachedWithoutHoldingTheMessageThreadOrFlushing)
{
    Client client;
    signIn (client);
    client.setLibraryFolder();
    auto& product = client.add (productId, "2024-05-06 07:08:09");
    const auto kinds = imageKinds();
    const Kest::Test::FlushWatch flushes;

    // One reply of each kind: a request thread waits for the message thread after each reply.
    std::vector<std::pair<juce::File, std::string>> expected;
    std::atomic<int> called { 0 };
    // One image and one product list, so each request thread handles one reply.
    client.metadata->requestIcon (server().url ("/images/" + imageName (0, kinds[0].extension)), [&] { ++called; });
    expected.emplace_back (imageCache().getChildFile ("icon0" + juce::String (kinds[0].extension)), kinds[0].bytes);
    EXPECT_FALSE (client.metadata->requestProductJson (product, [] {}));
    expected.emplace_back (ProductManager::getFileListCacheFile (productId),
                           bytesOf (fixtureFile ("products/" + std::to_string (productId) + ".json")));
    // Starts the queued requests on this thread without pumping the message loop, as the single
    // request thread seen later in this file shows.
    client.metadata->handleUpdateNowIfNeeded();

    // The message thread stays busy here: a write that needed it could not happen meanwhile.
    const auto allCached = [&]
    {
        return std::all_of (expected.begin(), expected.end(), [] (const auto& e) { return bytesOf (e.first) == e.second; });
    };
    // Sleeps rather than pumps, so the message thread stays busy; the cache files can only appear
    // if they are written without it. The limit is about 20 s.
    for (int i = 0; i < 2000 && ! allCached(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    ASSERT_TRUE (allCached()) << "the replies wait for the message thread to be written: "
                              << [&]
                                 {
                                     juce::StringArray missing;
                                     for (const auto& [file, bytes] : expected)
                                         if (bytesOf (file) != bytes)
                                             missing.add (file.getFileName() + " (" + juce::String (file.getSize()) + " bytes)");
                                     return missing.joinIntoString (", ");
                                 }();
    // The callback needs the message thread's lock, which this thread holds while it sleeps, so
    // none has run yet.
    EXPECT_EQ (called, 0) << "the callbacks run with the message thread locked";

    ASSERT_TRUE (pumpUntil ([&] { return called == 1 && client.manager->pendingTasks == 0; }));
    ASSERT_TRUE (pumpUntil ([&] { return product.files.size() == productFiles.size(); })) << "the cached list is loaded";
    // The flush watch saw no file under the cache folder flushed to disk.
    EXPECT_TRUE (flushes.pathsIn (dataFolder.getChildFile ("cache")).empty()) << flushes.pathsIn (dataFolder.getChildFile ("cache")).front();
}

TEST_F (MetadataWithServer, FailedProductDataKeepsTheOldCacheFile)
{
    const std::string path = "/products/list/windows/" + std::to_string (productId) + ".json";
    const std::string oldCache = R"({"last_modification":"2023-01-01 00:00:00","files":[],"total_length":0})";

    struct Case
    {
        const char* what;
        nlohmann::json fault;
        int attempts;
    };
    // Each failing reply and the number of requests it should cause: ten for a server error, one
    // for an empty body. The broken connection's count is not checked.
    const Case cases[] = {
        { "server error", { { "status", 500 } }, 10 },
        { "empty body", { { "status", 200 }, { "body", "" } }, 1 },
        { "broken connection", { { "reset", true } }, -1 },
    };

    for (const auto& c : cases)
    {
        // Counters and injected replies start fresh for each case, with a new client each time.
        server().reset();
        Client client;
        signIn (client);
        client.setLibraryFolder();
        auto& product = client.add (productId, "2024-05-06 07:08:09", "Deep Bass");
        const auto cache = ProductManager::getFileListCacheFile (productId);
        cache.getParentDirectory().createDirectory();
        // The old cache has an earlier last modification, so it is not current and a request goes
        // out.
        cache.replaceWithText (oldCache);
        server().setFaults (path, nlohmann::json::array ({ c.fault }), true);

        const Kest::Test::LogWatch log;
        EXPECT_FALSE (client.metadata->requestProductJson (product, [] {})) << c.what;
        ASSERT_TRUE (pumpUntil ([&] { return client.manager->pendingTasks == 0; })) << c.what;

        // The error line names the product as the client added it.
        EXPECT_TRUE (log.contains ("Failed to download json for: Deep Bass", Kest::LogLevel::error)) << c.what << "\n"
                                                                                                      << allLines (log);
        // The old cache survives the failed request byte for byte.
        EXPECT_EQ (cache.loadFileAsString().toStdString(), oldCache) << c.what;
        if (c.attempts > 0)
        {
            EXPECT_EQ (requestsFor (path), c.attempts) << c.what;
        }
        EXPECT_TRUE (product.files.empty()) << c.what;
    }
}

// A reply that came whole but cannot be written (here the cache's folder is a file) is fetched
// once: the write fails again at every attempt. The failure is the write's, and the product
// is loaded and verified from what it has, as after any failed write.
TEST_F (MetadataWithServer, ProductDataThatCannotBeWrittenIsFetchedOnceAndTheWriteIsBlamed)
{
    const std::string path = "/products/list/windows/" + std::to_string (productId) + ".json";
    Client client;
    signIn (client);
    client.setLibraryFolder();
    auto& product = client.add (productId, "2024-05-06 07:08:09", "Deep Bass");
    const auto cache = ProductManager::getFileListCacheFile (productId);
    // The cache's folder is replaced by a plain file, so writing the reply can never succeed.
    cache.getParentDirectory().deleteRecursively();
    ASSERT_TRUE (cache.getParentDirectory().getParentDirectory().createDirectory());
    ASSERT_TRUE (cache.getParentDirectory().replaceWithText ("a file where the folder goes"));

    const Kest::Test::LogWatch log;
    EXPECT_FALSE (client.metadata->requestProductJson (product, [] {}));
    ASSERT_TRUE (pumpUntil ([&] { return client.manager->pendingTasks == 0; }));

    // The reply came whole, so the failed write is not retried as a download.
    EXPECT_EQ (requestsFor (path), 1);
    EXPECT_TRUE (log.contains ("Write failed: " + cache.getFullPathName(), Kest::LogLevel::error)) << allLines (log);
    EXPECT_FALSE (log.containsStart ("Failed to download json for: ", Kest::LogLevel::error)) << allLines (log);
    EXPECT_TRUE (cache.getParentDirectory().existsAsFile());
}

TEST_F (MetadataWithServer, ProductLeavingTheCatalogueCountsItsPendingTaskDown)
{
    Client client;
    signIn (client);
    auto& product = client.add (productId, "2024-05-06 07:08:09");
    const auto cache = ProductManager::getFileListCacheFile (productId);

    const Kest::Test::LogWatch log;
    EXPECT_FALSE (client.metadata->requestProductJson (product, [] {}));
    // The catalogue is emptied while the request is in flight.
    client.manager->reset();

    ASSERT_TRUE (pumpUntil ([&] { return client.manager->pendingTasks == 0; }));
    EXPECT_EQ (requestsFor ("/products/list/"), 1);
    // The reply is still written to the cache although its product has left the catalogue.
    EXPECT_EQ (bytesOf (cache), bytesOf (fixtureFile ("products/" + std::to_string (productId) + ".json")))
        << "the reply is kept: it is the product's current data all the same";
    // Neither a download failure nor any other line about the product's data is logged.
    EXPECT_FALSE (allLines (log).contains ("json for")) << allLines (log);
}

TEST_F (MetadataWithServer, ProductDataCutOffByTheStopGivesItsPendingTaskBack)
{
    Client client;
    signIn (client);
    auto& product = client.add (productId, "2024-05-06 07:08:09");
    // The list request is accepted but no reply is ever sent.
    server().setFaults ("/products/list/*", nlohmann::json::array ({ { { "stall", 0 } } }));

    EXPECT_FALSE (client.metadata->requestProductJson (product, [] {}));
    client.metadata->handleUpdateNowIfNeeded();
    // Waits until the server holds the request open, so the stop below interrupts a live transfer.
    ASSERT_TRUE (pumpUntil ([] { return server().counters()["currentStreams"] == 1; }));
    EXPECT_EQ (client.manager->pendingTasks, 1);

    client.metadata.reset();
    // Checked without pumping: removing the fetcher gives the pending task back by itself.
    EXPECT_EQ (client.manager->pendingTasks, 0);
    // No partial reply was left under the cache name.
    EXPECT_FALSE (ProductManager::getFileListCacheFile (productId).exists());
}

TEST_F (MetadataWithServer, StoppingDuringABatchCallsNothingAndLeavesNoCutFile)
{
    Client client;
    const auto kinds = imageKinds();
    // Twelve images cycling through the five kinds; the first one stalls.
    constexpr int count = 12;

    // The first image never comes; the others arrive while the message thread is busy here, so
    // their callbacks are still waiting for it when the fetcher goes.
    server().setFaults ("/images/" + imageName (0, kinds[0].extension), nlohmann::json::array ({ { { "stall", 0 } } }));

    std::atomic<int> called { 0 };
    for (int i = 0; i < count; ++i)
        client.metadata->requestIcon (server().url ("/images/" + imageName (i, kinds[(size_t) i % kinds.size()].extension)),
                                      [&] { ++called; });
    client.metadata->handleUpdateNowIfNeeded();
    // Started without pumping, and one request thread serves the whole pass.
    ASSERT_EQ (client.metadata->requestThreads.size(), 1);

    // Waits without serving the message thread until every image but the stalled one is sent.
    const auto allButOneSent = []
    {
        const auto counters = server().counters();
        return counters["totalRequests"] == count && counters["currentStreams"] == 1;
    };
    for (int i = 0; i < 3000 && ! allButOneSent(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    ASSERT_TRUE (allButOneSent()) << server().counters().dump();

    // The fetcher goes while eleven callbacks wait for the message thread and one reply is still
    // open.
    client.metadata.reset();
    // Runs whatever the teardown posted, so a callback that slipped through would have run by now.
    ASSERT_TRUE (Kest::Test::runPostedMessages());

    EXPECT_EQ (called, 0);
    // What arrived before the stop may be in the cache, each file whole; the image that never
    // came is not, and nothing else is there.
    EXPECT_FALSE (imageCache().getChildFile ("icon0" + juce::String (kinds[0].extension)).exists());
    for (const auto& file : imageCache().findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
    {
        // The index comes from the name: "icon7.gif" gives 7. An unexpected name gives 0 and fails
        // the range check.
        const auto i = file.getFileNameWithoutExtension().fromFirstOccurrenceOf ("icon", false, false).getIntValue();
        ASSERT_TRUE (i > 0 && i < count) << file.getFileName();
        // A file that arrived before the stop must hold exactly its kind's bytes, never a partial
        // reply.
        EXPECT_EQ (bytesOf (file), kinds[(size_t) i % kinds.size()].bytes) << file.getFileName();
    }
}
