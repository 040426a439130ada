// The plug-in header over the demo catalogue's MORVA main product: button and version line by
// install state (installed versions read from plug-in files written here), badge and pictures
// from the image cache, decoded off the message thread once per picture, the menu, the requests
// it makes once, and callbacks and decodes that outlive it.
#include "tests/views/ProductViewFixture.h"
#include "tests/views/headers/HeaderTestSupport.h"

#include "modules/widgets/ImageLoading.h"
#include "tests/support/GateJob.h"
#include "tests/support/PeImage.h"
#include "tests/support/PeerEvents.h"
#include "views/Icons.h"
#include "views/Palette.h"
#include "views/headers/PluginHeader.h"

#include <atomic>
#include <thread>

using namespace Kest::Test;

namespace
{
constexpr int mainId = Demo::morvaMain;

class PluginHeaderFixture : public ProductViewFixture
{
protected:
    void SetUp() override
    {
        ProductViewFixture::SetUp();
        if (HasFatalFailure())
            return;
        manager->vst2Folder = scratch / "VST";
    }

    void TearDown() override
    {
        header = nullptr;
        ProductViewFixture::TearDown();
    }

    GUI_PluginHeader& makeHeader (int width = 1000)
    {
        header = std::make_unique<GUI_PluginHeader> (host, *manager, *metadata, decoder);
        header->setSize (width, header->getHeight());
        return *header;
    }

    /** Lets every decode asked for so far run and its result arrive. */
    void waitForPictures()
    {
        // A decode may still wait in a posted update (a newer copy reported by the fetcher): that
        // update runs first, then the decodes end, then their posted results run.
        ASSERT_TRUE (runPostedMessages());
        ASSERT_TRUE (pumpUntil ([this] { return decoder.getNumJobs() == 0; }, 20000)) << "a decode never ended";
        ASSERT_TRUE (runPostedMessages());
    }

    /** Holds the decoder until the returned event is signalled. */
    std::shared_ptr<juce::WaitableEvent> holdDecoder()
    {
        auto gate = std::make_shared<juce::WaitableEvent>();
        decoder.addJob (new GateJob (gate), true);
        return gate;
    }

    /** Marks the cached picture older than its address says, so that the header asks for it. */
    static void makeStale (const std::string& url)
    {
        ASSERT_TRUE (GUI_PluginHeader::pictureFile (url).setLastModificationTime (juce::Time (2001, 0, 1, 0, 0)));
    }

    /** The header's picture requests, taken from the fetcher before it sends them: a test calls
        their callbacks as a finished download would. */
    juce::Array<Metadata::Request> takePictureRequests()
    {
        auto requests = metadata->iconRequests;
        metadata->iconRequests.clear();
        return requests;
    }

    /** A new header showing the product, asking for its pictures: the requests, once the
        decodes of what the cache holds now have arrived. */
    juce::Array<Metadata::Request> showAskingForPictures()
    {
        makeHeader().update ({ mainId }, false);
        auto requests = takePictureRequests();
        waitForPictures();
        return requests;
    }

    /** Calls a picture request's callback as the fetcher does: on another thread while the
        message thread is locked. */
    static void newerCopyWritten (const Metadata::Request& request)
    {
        std::atomic<bool> called { false };
        std::thread fetcher ([&request, &called]
                             {
                                 const juce::MessageManagerLock lock;
                                 request.callback();
                                 called = true;
                             });
        // The lock is granted by the message loop.
        EXPECT_TRUE (pumpUntil ([&called] { return called.load(); }, 20000));
        fetcher.join();
    }

    /** The product in that state with its details marked as requested, so that nothing fetched
        changes the state behind the test. */
    product::Instance& prepare (int installState, int queueState = product::QueueState::Idle)
    {
        auto& p = manager->getProduct (mainId);
        p.installState = installState;
        p.queueState = queueState;
        p.imageRequestPending = true;
        return p;
    }

    /** A VST2 plug-in file of MORVA carrying that version. */
    void writePlugin (juce::uint32 ms, juce::uint32 ls)
    {
        manager->vst2Folder.createDirectory();
        PeImage image;
        image.versionMs = ms;
        image.versionLs = ls;
        image.writeTo (manager->vst2Folder.getChildFile ("Morva.dll"));
    }

    /** Copies the served picture of the address into the image cache. */
    void cachePicture (const std::string& url)
    {
        const DemoCatalogue demo (server->fixturesDir());
        const auto target = GUI_PluginHeader::pictureFile (url);
        target.getParentDirectory().createDirectory();
        ASSERT_TRUE (juce::File (juce::String (demo.imageFile (url).string())).copyFileTo (target));
    }

    /** Shows the product with its pictures decoded. */
    juce::Image draw()
    {
        header->update ({ mainId }, false);
        waitForPictures();
        return render (*header);
    }

    juce::ThreadPool decoder { 1, 0, juce::Thread::Priority::low }; // the area's icon decoder
    std::unique_ptr<GUI_PluginHeader> header;
};

bool sameShape (const juce::Path& a, const juce::Path& b) { return a.toString() == b.toString(); }

} // namespace

//==============================================================================
namespace
{
struct StateCase
{
    const char* name;
    int installState;
    juce::uint32 pluginMs, pluginLs; // the installed file's version; 0, 0: no file
    bool enabled;
    const char* text;
    bool tick;
    const char* version;
};

void PrintTo (const StateCase& c, std::ostream* os) { *os << c.name; }

class PluginHeaderStates : public PluginHeaderFixture,
                           public ::testing::WithParamInterface<StateCase>
{
};
} // namespace

TEST_P (PluginHeaderStates, ButtonAndVersionFollowTheInstallState)
{
    const auto& c = GetParam();
    prepare (c.installState);
    if (c.pluginMs != 0 || c.pluginLs != 0)
        writePlugin (c.pluginMs, c.pluginLs);
    auto& h = makeHeader();
    h.update ({ mainId }, false);

    EXPECT_EQ (h.downloadButton.isEnabled(), c.enabled);
    EXPECT_EQ (h.downloadButton.getButtonText(), c.text);
    EXPECT_TRUE (sameShape (h.downloadButton.icon, c.tick ? Icons::tick : Icons::download));
    EXPECT_EQ (h.downloadButton.iconColour.has_value(), c.tick);
    if (c.tick)
        EXPECT_EQ (*h.downloadButton.iconColour, juce::Colour (0xff01e789));
    EXPECT_EQ (h.versionLabel.getText(), juce::String (juce::CharPointer_UTF8 (c.version)));
}

INSTANTIATE_TEST_SUITE_P (
    Cases, PluginHeaderStates,
    ::testing::Values (
        StateCase { "NotInstalled", product::NotInstalled, 0, 0, true, "Install", false, "5.4.2" },
        StateCase { "Installed", product::Installed, 0x00050004, 0x00020000, true, "Latest Version", true, "5.4.2" },
        StateCase { "OutdatedPluginShowsBothVersions", product::UpdateAvailable, 0x00050004, 0x00010000, true, "Update",
                    false, "5.4.1 \xe2\x86\x92 5.4.2" },
        StateCase { "OutdatedFilesWithCurrentPlugin", product::UpdateAvailable, 0x00050004, 0x00020000, true, "Update",
                    false, "5.4.2" },
        StateCase { "OutdatedWithoutPluginFile", product::UpdateAvailable, 0, 0, true, "Update", false,
                    " \xe2\x86\x92 5.4.2" },
        StateCase { "Unknown", product::Unknown, 0, 0, false, "Install", false, "5.4.2" },
        StateCase { "NotAvailable", product::NotAvailable, 0, 0, false, "Install", false, "5.4.2" },
        StateCase { "Incompatible", product::Incompatible, 0, 0, false, "Install", false, "5.4.2" }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (PluginHeaderFixture, UnknownStateValueLeavesTheButtonAsItWas)
{
    prepare (product::Installed);
    auto& h = makeHeader();
    h.update ({ mainId }, false);
    manager->getProduct (mainId).installState = 17;
    h.update ({ mainId }, false);
    EXPECT_EQ (h.downloadButton.getButtonText(), "Latest Version");
    EXPECT_TRUE (h.downloadButton.isEnabled());
}

TEST_F (PluginHeaderFixture, ConstructedAndLaidOutAsTheAreaExpects)
{
    auto& h = makeHeader (1000);
    EXPECT_EQ (h.getHeight(), 232);
    EXPECT_EQ (h.getTitle(), "plugin");
    EXPECT_TRUE (h.isFocusContainer());
    EXPECT_EQ (h.title.getText(), "Plugin");
    EXPECT_EQ (h.title.getBounds(), juce::Rectangle<int> (0, 0, 471, 74));
    EXPECT_EQ (h.versionLabel.getBounds(), juce::Rectangle<int> (817, 117, 153, 15));
    EXPECT_EQ (h.downloadButton.getBounds(), juce::Rectangle<int> (817, 134, 153, 38));
    EXPECT_EQ (h.menuButton.getBounds(), juce::Rectangle<int> (769, 134, 38, 38));
    EXPECT_EQ (h.menuButton.getName(), "Menu");
    EXPECT_TRUE (sameShape (h.menuButton.icon, Icons::menu));
    EXPECT_TRUE (h.downloadButton.isToggleable());
    EXPECT_EQ (h.versionLabel.findColour (juce::Label::textColourId), juce::Colour (0xff677483));
}

TEST_F (PluginHeaderFixture, FollowsTheProductsStateAndProgress)
{
    prepare (product::NotInstalled, product::QueueState::Downloading);
    auto& h = makeHeader();
    h.update ({ mainId }, false);

    manager->getProduct (mainId).completion = 0.45;
    h.progressChanged (mainId);
    EXPECT_DOUBLE_EQ (h.downloadButton.progress, 0.45);
    h.progressChanged (Demo::bramblerMain);
    EXPECT_DOUBLE_EQ (h.downloadButton.progress, 0.45);

    manager->getProduct (mainId).installState = product::Installed;
    h.productStateChanged (mainId);
    EXPECT_EQ (h.downloadButton.getButtonText(), "Latest Version");
}

TEST_F (PluginHeaderFixture, EmptyListShowsTheEmptyRecordAndAsksNothing)
{
    auto& h = makeHeader();
    h.update ({}, false);
    EXPECT_FALSE (h.downloadButton.isEnabled());
    EXPECT_EQ (h.downloadButton.getButtonText(), "Install");
    EXPECT_EQ (h.versionLabel.getText(), "");
    EXPECT_FALSE (manager->getProduct (0).imageRequestPending) << "the shared empty record is never written";
    EXPECT_TRUE (metadata->iconRequests.isEmpty());
    EXPECT_TRUE (metadata->jsonRequests.isEmpty());

    h.update ({ 999999 }, false);
    EXPECT_FALSE (manager->getProduct (999999).imageRequestPending);
    EXPECT_TRUE (metadata->iconRequests.isEmpty());
    render (h); // paints with no pictures
}

TEST_F (PluginHeaderFixture, PicturesAndDetailsAreRequestedOncePerProduct)
{
    auto& h = makeHeader();
    h.update ({ mainId }, false);
    EXPECT_TRUE (manager->getProduct (mainId).imageRequestPending);
    ASSERT_EQ (metadata->iconRequests.size(), 2);
    EXPECT_TRUE (metadata->iconRequests[0].url.toString (false).contains ("morva-header"));
    EXPECT_TRUE (metadata->iconRequests[1].url.toString (false).contains ("morva-screenshot"));

    h.update ({ mainId }, false);
    h.productStateChanged (mainId);
    EXPECT_EQ (metadata->iconRequests.size(), 2);
}

TEST_F (PluginHeaderFixture, PictureAndDetailCallbacksAfterTheHeaderIsGoneDoNothing)
{
    // The task pool is held: whatever the callbacks would start stays queued behind the gate.
    const auto gate = std::make_shared<juce::WaitableEvent>();
    manager->taskPool.addJob (new GateJob (gate), true);
    makeHeader().update ({ mainId }, false);
    ASSERT_EQ (metadata->iconRequests.size(), 2);
    ASSERT_EQ (metadata->jsonRequests.size(), 1);
    // The requests leave the fetcher before it sends them (its own handling of the product data
    // loads and verifies the product): only their callbacks run here, as at the end of a fetch.
    auto callbacks = metadata->iconRequests;
    callbacks.addArray (metadata->jsonRequests);
    metadata->iconRequests.clear();
    metadata->jsonRequests.clear();
    const auto jobsBefore = manager->taskPool.getNumJobs();
    header = nullptr;
    {
        const juce::MessageManagerLock lock;
        for (auto& request : callbacks)
            if (request.callback)
                request.callback();
    }
    ASSERT_TRUE (runPostedMessages());
    EXPECT_EQ (manager->taskPool.getNumJobs(), jobsBefore) << "the product's details are loaded for a header that is gone";
    gate->signal();
}

TEST_F (PluginHeaderFixture, PaintingReadsNoFileAndEachPictureIsDecodedOnceOffTheMessageThread)
{
    auto& p = prepare (product::UpdateAvailable);
    cachePicture (p.screenshotUrl);
    cachePicture (p.headerLogoUrl);
    const auto loadsBefore = GUI_PluginHeader::getNumPictureLoads();
    const auto onMessageThreadBefore = GUI_PluginHeader::getNumPictureLoadsOnMessageThread();

    // While the decoder is held, paints show the header without its pictures.
    auto gate = holdDecoder();
    auto& h = makeHeader();
    h.update ({ mainId }, false);
    for (int i = 0; i < 3; ++i)
        render (h);
    EXPECT_EQ (h.logo, nullptr);
    EXPECT_EQ (h.screenshot, nullptr);
    EXPECT_EQ (GUI_PluginHeader::getNumPictureLoads(), loadsBefore) << "painting read a picture";

    gate->signal();
    waitForPictures();
    ASSERT_NE (h.logo, nullptr);
    ASSERT_NE (h.screenshot, nullptr);
    EXPECT_EQ (GUI_PluginHeader::getNumPictureLoads(), loadsBefore + 2);

    // State changes, refreshes and paints keep the pictures as decoded.
    const auto* logo = h.logo.get();
    const auto* screenshot = h.screenshot.get();
    for (int i = 0; i < 3; ++i)
    {
        h.productStateChanged (mainId);
        h.update ({ mainId }, false);
        render (h);
    }
    waitForPictures();
    EXPECT_EQ (h.logo.get(), logo);
    EXPECT_EQ (h.screenshot.get(), screenshot);
    EXPECT_EQ (GUI_PluginHeader::getNumPictureLoads(), loadsBefore + 2);
    EXPECT_EQ (GUI_PluginHeader::getNumPictureLoadsOnMessageThread(), onMessageThreadBefore);
}

TEST_F (PluginHeaderFixture, AFailedPictureIsTriedOnceUntilANewerCopyArrives)
{
    // Details not yet asked for: the header asks, and the test plays the fetcher.
    auto& p = manager->getProduct (mainId);
    p.installState = product::Installed;
    const auto screenshotFile = GUI_PluginHeader::pictureFile (p.screenshotUrl);
    screenshotFile.getParentDirectory().createDirectory();
    ASSERT_TRUE (screenshotFile.replaceWithText ("no picture at all")); // and no logo cached
    makeStale (p.screenshotUrl);
    const auto loadsBefore = GUI_PluginHeader::getNumPictureLoads();

    const auto requests = showAskingForPictures();
    ASSERT_EQ (requests.size(), 2);
    auto& h = *header;
    EXPECT_EQ (h.screenshot, nullptr);
    EXPECT_EQ (h.logo, nullptr);
    EXPECT_EQ (GUI_PluginHeader::getNumPictureLoads(), loadsBefore + 2);

    // Neither is read again by paints and refreshes, even once the file would decode.
    cachePicture (p.screenshotUrl);
    for (int i = 0; i < 3; ++i)
    {
        h.update ({ mainId }, false);
        render (h);
    }
    waitForPictures();
    EXPECT_EQ (h.screenshot, nullptr);
    EXPECT_EQ (GUI_PluginHeader::getNumPictureLoads(), loadsBefore + 2);

    // The fetcher reports a newer screenshot: that one is read again, and only that one.
    newerCopyWritten (requests[1]);
    waitForPictures();
    EXPECT_NE (h.screenshot, nullptr);
    EXPECT_EQ (h.logo, nullptr);
    EXPECT_EQ (GUI_PluginHeader::getNumPictureLoads(), loadsBefore + 3);
}

// A cached header picture of more pixels than a decode may take is drawn as missing, as damaged
// bytes are, before anything is allocated for it; one at the bound is shown. (Before, a PNG of
// 8192 x 8192 in a few hundred kB took 256 MB to decode, in every family area at every start.)
TEST_F (PluginHeaderFixture, APictureOfMorePixelsThanTheBoundIsDrawnAsMissingAsDamagedBytesAre)
{
    const auto& p = prepare (product::Installed);
    const auto file = GUI_PluginHeader::pictureFile (p.screenshotUrl);
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    const auto png = [] (int width, int height)
    {
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream (juce::Image (juce::Image::RGB, width, height, true), out);
        return out.getMemoryBlock();
    };
    const auto side = GUI_PluginHeader::maxDeclaredSide.load();
    const auto rowsAtTheBound = (int) (Kest::maxImagePixels / side);
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        bool shown;
    };
    const Case cases[] {
        { "damaged bytes", juce::MemoryBlock ("no picture at all", 17), false },
        { "at the bound", png (side, rowsAtTheBound), true },
        { "a row more than the bound", png (side, rowsAtTheBound + 1), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        header = nullptr;
        makeHeader();
        draw();
        EXPECT_EQ (header->screenshot != nullptr, c.shown);
    }
}

TEST_F (PluginHeaderFixture, APictureStaysShownUntilItsNewerCopyIsDecoded)
{
    auto& p = manager->getProduct (mainId);
    p.installState = product::Installed;
    cachePicture (p.screenshotUrl);
    cachePicture (p.headerLogoUrl);
    makeStale (p.screenshotUrl);
    makeStale (p.headerLogoUrl);
    const auto requests = showAskingForPictures();
    ASSERT_EQ (requests.size(), 2);
    auto& h = *header;
    ASSERT_NE (h.screenshot, nullptr);
    const auto* logo = h.logo.get();
    ASSERT_NE (logo, nullptr);

    auto gate = holdDecoder();
    newerCopyWritten (requests[1]);
    ASSERT_TRUE (pumpUntil ([this] { return decoder.getNumJobs() == 2; }, 20000)) << "no decode of the newer copy";
    EXPECT_NE (h.screenshot, nullptr) << "the screenshot went before its newer copy was decoded";
    EXPECT_EQ (h.logo.get(), logo) << "the logo was dropped for the screenshot's newer copy";

    const auto* old = h.screenshot.get();
    gate->signal();
    waitForPictures();
    EXPECT_NE (h.screenshot, nullptr);
    EXPECT_NE (h.screenshot.get(), old);
    EXPECT_EQ (h.logo.get(), logo);
}

TEST_F (PluginHeaderFixture, DecodesThatOutliveTheirHeaderOrAreDroppedByThePool)
{
    auto& p = prepare (product::Installed);
    cachePicture (p.screenshotUrl);
    cachePicture (p.headerLogoUrl);

    // The header goes while its decodes wait: they run and their results find no header.
    auto gate = holdDecoder();
    makeHeader().update ({ mainId }, false);
    header = nullptr;
    gate->signal();
    waitForPictures();

    // The pool drops the decodes before they run (as an area does when the catalogue changes):
    // the next refresh asks for them again.
    gate = holdDecoder();
    auto& h = makeHeader();
    h.update ({ mainId }, false);
    decoder.removeAllJobs (true, 1000);
    gate = nullptr;
    waitForPictures();
    EXPECT_EQ (h.screenshot, nullptr);
    h.update ({ mainId }, false);
    waitForPictures();
    EXPECT_NE (h.screenshot, nullptr);
    EXPECT_NE (h.logo, nullptr);
}

//==============================================================================
namespace
{
struct PictureCase
{
    const char* name;
    bool screenshot, logo;
    int installState;
    bool boughtRecently;
    const char* badge; // "UPDATE", "NEW" or ""
};

void PrintTo (const PictureCase& c, std::ostream* os) { *os << c.name; }

class PluginHeaderPictures : public PluginHeaderFixture,
                             public ::testing::WithParamInterface<PictureCase>
{
};
} // namespace

TEST_P (PluginHeaderPictures, ScreenshotLogoBadgeAndDescriptionFindTheirPlaces)
{
    const auto& c = GetParam();
    auto& p = prepare (c.installState);
    p.purchaseDate = c.boughtRecently ? juce::Time::getCurrentTime().formatted ("%Y-%m-%d").toStdString() : "2021-03-08";
    if (c.screenshot)
        cachePicture (p.screenshotUrl);
    if (c.logo)
        cachePicture (p.headerLogoUrl);

    auto& h = makeHeader (1000);
    const auto image = draw();
    EXPECT_EQ (h.screenshot != nullptr, c.screenshot);
    EXPECT_EQ (h.logo != nullptr, c.logo);

    // The screenshot is 138 high from y 84 at x 10; without it the area starts at x 10.
    const auto panel = image.getPixelAt (5, 200);
    EXPECT_EQ (image.getPixelAt (12, 150) != panel, c.screenshot);

    int shotRight = 10;
    if (c.screenshot)
    {
        const auto bounds = h.screenshot->getDrawableBounds();
        shotRight = 10 + juce::roundToInt (bounds.getWidth() * 138.0f / bounds.getHeight()) + 20;
    }
    const juce::Rectangle<int> badgeRow (shotRight, 114, 759 - shotRight, 30);
    const auto badgePixels = pixelsNear (image, badgeRow, juce::Colour (0xfffaa020), 20);
    EXPECT_EQ (badgePixels > 20, juce::String (c.badge).isNotEmpty());

    // The description starts below the logo, or at the top of the area without one.
    const juce::Rectangle<int> top (shotRight, 84, 300, 28), lower (shotRight, 154, 300, 40);
    EXPECT_EQ (pixelsNear (image, top, Palette::text, 40) > 20, ! c.logo);
    EXPECT_EQ (pixelsNear (image, lower, Palette::text, 40) > 20, c.logo);
}

INSTANTIATE_TEST_SUITE_P (
    Cases, PluginHeaderPictures,
    ::testing::Values (PictureCase { "EverythingOutdatedAndNewShowsUpdate", true, true, product::UpdateAvailable, true, "UPDATE" },
                       PictureCase { "NewPurchaseShowsNew", true, true, product::Installed, true, "NEW" },
                       PictureCase { "OldPurchaseShowsNoBadge", true, true, product::Installed, false, "" },
                       PictureCase { "NoScreenshotStartsAtTheLeft", false, true, product::UpdateAvailable, false, "UPDATE" },
                       PictureCase { "NoLogoNoBadgeDescriptionAtTheTop", true, false, product::UpdateAvailable, true, "" }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (PluginHeaderFixture, ACachedLogoNestedTooDeepIsDrawnAsMissingAndEmptiedInTheCache)
{
    // Twenty thousand nested groups in 140 KB: the recursive parsers would end the process from
    // the header's paint, and again at every start while the file stayed cached.
    auto& p = prepare (product::Installed);
    cachePicture (p.screenshotUrl);
    const auto logoFile = GUI_PluginHeader::pictureFile (p.headerLogoUrl);
    ASSERT_TRUE (logoFile.getFileName().endsWithIgnoreCase (".svg")) << logoFile.getFullPathName();
    ASSERT_TRUE (logoFile.replaceWithText ("<svg xmlns=\"http://www.w3.org/2000/svg\">" + juce::String::repeatedString ("<g>", 20000)
                                           + juce::String::repeatedString ("</g>", 20000) + "</svg>"));

    auto& h = makeHeader (1000);
    draw();
    EXPECT_EQ (h.logo, nullptr);
    EXPECT_NE (h.screenshot, nullptr);
    EXPECT_EQ (logoFile.getSize(), 0);
}

TEST_F (PluginHeaderFixture, ACachedLogoWhoseEntitiesTheReaderWouldExpandWithoutEndIsDrawnAsMissingAndEmptied)
{
    // An entity naming itself in a class or a namespace declaration: the XML reader's expansion
    // recursed through the stack as soon as the header's decoder read the logo, at every start.
    for (const auto* name : { "picture-svg-entity-in-class.svg", "picture-svg-entity-in-namespace.svg" })
    {
        SCOPED_TRACE (name);
        auto& p = prepare (product::Installed);
        cachePicture (p.screenshotUrl);
        const auto logoFile = GUI_PluginHeader::pictureFile (p.headerLogoUrl);
        ASSERT_TRUE (juce::File (KEST_SOURCE_DIR).getChildFile ("fuzz/regressions").getChildFile (name).copyFileTo (logoFile));

        auto& h = makeHeader (1000);
        draw();
        EXPECT_EQ (h.logo, nullptr);
        EXPECT_NE (h.screenshot, nullptr);
        EXPECT_EQ (logoFile.getSize(), 0);
    }
}

// The decode step the header's decoder runs (and the plug-in header fuzz target calls): the light
// grey of a logo's artwork is drawn in the text colour; a screenshot keeps its colours.
TEST_F (PluginHeaderFixture, TheLogosLightGreyTakesTheTextColourAndTheScreenshotKeepsItsOwn)
{
    auto& p = prepare (product::Installed);
    const juce::Colour grey (0xffe0e0e8);
    const auto logoFile = GUI_PluginHeader::pictureFile (p.headerLogoUrl);
    const auto screenshotFile = GUI_PluginHeader::pictureFile (p.screenshotUrl);
    ASSERT_TRUE (logoFile.getParentDirectory().createDirectory());
    ASSERT_TRUE (logoFile.replaceWithText ("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\">"
                                           "<rect width=\"4\" height=\"4\" fill=\"#e0e0e8\"/></svg>"));
    {
        juce::Image bitmap (juce::Image::ARGB, 4, 4, false);
        bitmap.clear (bitmap.getBounds(), grey);
        juce::MemoryOutputStream png;
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (bitmap, png));
        ASSERT_TRUE (screenshotFile.replaceWithData (png.getData(), png.getDataSize()));
    }
    const auto colourOf = [] (const juce::Drawable* picture)
    {
        juce::Image image (juce::Image::ARGB, 4, 4, true);
        juce::Graphics g (image);
        if (picture != nullptr)
            picture->drawWithin (g, image.getBounds().toFloat(), juce::RectanglePlacement::stretchToFit, 1.0f);
        return image.getPixelAt (2, 2).getARGB();
    };

    auto& h = makeHeader (1000);
    draw();
    EXPECT_EQ (colourOf (h.logo.get()), Palette::text.getARGB());
    EXPECT_EQ (colourOf (h.screenshot.get()), grey.getARGB());

    using Kind = GUI_PluginHeader::PictureKind;
    EXPECT_EQ (colourOf (GUI_PluginHeader::decodedPicture (Kind::logo, logoFile).get()), Palette::text.getARGB());
    EXPECT_EQ (colourOf (GUI_PluginHeader::decodedPicture (Kind::screenshot, screenshotFile).get()), grey.getARGB());
    EXPECT_EQ (colourOf (GUI_PluginHeader::decodedPicture (Kind::screenshot, logoFile).get()), grey.getARGB());
}

// Header pictures whose cache names would leave the cache folder: neither read nor asked for, the
// header shows no picture, as for a picture that cannot be decoded.
TEST_F (PluginHeaderFixture, PicturesWhoseNamesWouldLeaveTheCacheAreNeitherReadNorFetched)
{
    const EscapingPictureNames names (scratch / "working");
    for (const auto& c : EscapingPictureNames::cases())
    {
        auto& p = prepare (product::Installed);
        p.headerLogoUrl = c.url;
        p.screenshotUrl = c.url;

        makeHeader().update ({ mainId }, false);
        const auto requests = takePictureRequests();
        waitForPictures();

        EXPECT_EQ (header->logo, nullptr) << c.url << ": read from " << (c.reached != nullptr ? c.reached : "?");
        EXPECT_EQ (header->screenshot, nullptr) << c.url;
        EXPECT_TRUE (requests.isEmpty()) << c.url;
        EXPECT_TRUE (names.untouched()) << c.url;
        render (*header);
    }
}

TEST_F (PluginHeaderFixture, PictureNamesThatLeaveTheCacheAreRefused)
{
    EXPECT_EQ (GUI_PluginHeader::pictureFile ("/images/410001_morva-screenshot_1.webp"),
               Metadata::getImageCacheFolder().getChildFile ("morva-screenshot.webp"));
    EXPECT_EQ (GUI_PluginHeader::pictureFile ("/images/x_a\\..\\b_1.png"), juce::File());
    EXPECT_EQ (GUI_PluginHeader::pictureFile (""), juce::File());
    EXPECT_EQ (GUI_PluginHeader::loadPicture (juce::File()), nullptr);
}

//==============================================================================
namespace
{
struct MenuCase
{
    const char* name;
    int installState;
    int queueState;
    bool install, uninstall, verify;
};

void PrintTo (const MenuCase& c, std::ostream* os) { *os << c.name; }

class PluginHeaderMenu : public PluginHeaderFixture,
                         public ::testing::WithParamInterface<MenuCase>
{
};
} // namespace

TEST_P (PluginHeaderMenu, ItemsAreEnabledByTheProductsState)
{
    const auto& c = GetParam();
    prepare (c.installState, c.queueState);
    auto& h = makeHeader();
    h.update ({ mainId }, false);

    auto menu = h.createMenu();
    juce::StringArray texts;
    std::vector<bool> enabled;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        texts.add (it.getItem().text);
        enabled.push_back (it.getItem().isEnabled);
    }
    ASSERT_EQ (texts, (juce::StringArray { "Install", "Uninstall", "Verify", "Version History" }));
    EXPECT_EQ (enabled, (std::vector<bool> { c.install, c.uninstall, c.verify, true }));
}

INSTANTIATE_TEST_SUITE_P (
    Cases, PluginHeaderMenu,
    ::testing::Values (MenuCase { "NotInstalled", product::NotInstalled, product::QueueState::Idle, true, false, true },
                       MenuCase { "Installed", product::Installed, product::QueueState::Idle, false, true, true },
                       MenuCase { "Outdated", product::UpdateAvailable, product::QueueState::Idle, true, true, true },
                       MenuCase { "Downloading", product::UpdateAvailable, product::QueueState::Downloading, true, true, false },
                       MenuCase { "Incompatible", product::Incompatible, product::QueueState::Idle, false, false, true }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (PluginHeaderFixture, ButtonAndMenuAskTheHostOnTheShownProduct)
{
    prepare (product::NotInstalled);
    manager->getProduct (Demo::bramblerMain).installState = product::NotInstalled;
    manager->getProduct (Demo::bramblerMain).imageRequestPending = true;
    auto& h = makeHeader();
    h.update ({ Demo::bramblerMain }, false);
    h.downloadButton.triggerClick();
    ASSERT_TRUE (Kest::Test::runPostedMessages());
    const auto id = juce::String (Demo::bramblerMain);
    EXPECT_EQ (host.calls, (juce::StringArray { "download " + id }));

    host.calls.clear();
    auto menu = h.createMenu();
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().action)
            it.getItem().action();
    EXPECT_EQ (host.calls, (juce::StringArray { "download " + id, "deleteProduct " + id, "deepVerify " + id,
                                                "versionHistory " + id }));
    EXPECT_LT (manager->getQueuePosition (Demo::bramblerMain), 0); // the host decides, not the header
}

TEST_F (PluginHeaderFixture, InstalledProductsButtonDoesNothing)
{
    prepare (product::Installed);
    auto& h = makeHeader();
    h.update ({ mainId }, false);
    h.downloadButton.triggerClick();
    ASSERT_TRUE (Kest::Test::runPostedMessages());
    EXPECT_TRUE (host.calls.isEmpty());
    EXPECT_LT (manager->getQueuePosition (mainId), 0);
}
