// Content areas as the main window builds them from the demo catalogue: which items each family
// shows, filter, sort and search, the layout with its sticky header, reuse of the item components
// across refreshes, and the queue area's order and empty text.
#include "tests/app/views/ViewsTestSupport.h"

#include "views/headers/ExpHeader.h"
#include "views/headers/PluginHeader.h"
#include "views/headers/QueueHeader.h"

using namespace Kest::Test;

namespace
{
// Layout checks read position and bounds from the parent of the component the grid made for an
// item, not from the component itself. Returns null when the grid has no component for that item,
// so callers must already know the item exists.
juce::Component* holderOf (GUI_ContentArea& area, int item)
{
    auto* component = area.grid.getComponentForItem (item);
    return component != nullptr ? component->getParentComponent() : nullptr;
}

// The sticky header slot holds whatever component the area pins. The cast gives null when nothing
// is pinned or when the pinned component is not an expansions header.
GUI_ExpHeader* expansionsHeader (GUI_ContentArea& area)
{
    return dynamic_cast<GUI_ExpHeader*> (area.stickyHeader.getComponent());
}

// Copies the area's expansion ids in the order the area keeps them. Filter checks sort the copy
// first; sort checks compare it as it is.
std::vector<int> shown (const GUI_ContentArea& area)
{
    return { area.expansionIds.begin(), area.expansionIds.end() };
}

/** Where the area keeps cards near its view: half a view ahead of the way it last moved
    (`direction` 1 down, -1 up; both sides before it moved) and a quarter of a view behind. */
juce::Rectangle<int> nearZone (const juce::Viewport& viewport, int direction)
{
    const auto view = viewport.getViewArea();
    // Worked example: a view at y 400 and 300 high gives ahead 150, and behind 75 unless direction
    // is 0.
    const int ahead = view.getHeight() / 2, behind = direction == 0 ? ahead : view.getHeight() / 4;
    // Moving down (1) the zone runs from 325 to 850, moving up (-1) from 250 to 775, and before
    // any move (0) from 250 to 850. Only the side the view is heading towards gets the larger
    // margin.
    return view.withTop (view.getY() - (direction > 0 ? behind : ahead)).withBottom (view.getBottom() + (direction < 0 ? behind : ahead));
}

// Adds nothing to the demo main-window fixture; it only gives these tests their suite name.
class ContentAreas : public DemoMainFixture
{
};
} // namespace

TEST_F (ContentAreas, EachFamilyShowsItsHeadersAndCards)
{
    openWithCatalogue();

    auto& morva = showFamily ("MORVA");
    // Items 0 and 1 are the two headers, so the cards start at item 2. Every later check in this
    // file that counts cards relies on that offset.
    ASSERT_EQ (morva.getNumItems(), 2 + 21) << "plug-in header, expansions header, the core library and 20 expansions";
    EXPECT_NE (dynamic_cast<GUI_PluginHeader*> (morva.grid.getComponentForItem (0)), nullptr);
    EXPECT_NE (dynamic_cast<GUI_ExpHeader*> (morva.grid.getComponentForItem (1)), nullptr);
    EXPECT_NE (dynamic_cast<GUI_ProductCard*> (morva.grid.getComponentForItem (2)), nullptr);
    EXPECT_EQ (morva.mainIds, juce::Array<int> (Demo::morvaMain));

    auto& brambler = showFamily ("BRAMBLER");
    EXPECT_EQ (brambler.getNumItems(), 1) << "a main product without expansions: only the plug-in header";
    EXPECT_NE (dynamic_cast<GUI_PluginHeader*> (brambler.grid.getComponentForItem (0)), nullptr);

    auto& crates = showFamily ("CRATES");
    EXPECT_EQ (crates.getNumItems(), 1 + 6) << "expansions only: the expansions header comes first";
    EXPECT_NE (dynamic_cast<GUI_ExpHeader*> (crates.grid.getComponentForItem (0)), nullptr);

    // An area built directly for a family the catalogue does not have lists no items. It still
    // reports its accessible title and acts as a focus container.
    GUI_ContentArea nothing (manager(), main().progressFormatter, main().viewHost, main().metadata, "NOSUCH");
    nothing.setSize (900, 700);
    EXPECT_EQ (nothing.getNumItems(), 0);
    EXPECT_EQ (nothing.getTitle(), "content");
    EXPECT_TRUE (nothing.isFocusContainer());
}

//==============================================================================
namespace
{
// One row of the filter table. It holds the text typed into the expansions header's search box,
// the filter passed to onFilterChanged, and the expansion ids expected to show. Those ids are
// compared after sorting, so the sort order plays no part.
struct FilterCase
{
    const char* name;
    int filter;
    const char* search;
    std::vector<int> expected; // sorted ids
};

// googletest calls PrintTo to describe a parameter, so failure messages name the case rather than
// dump its bytes.
void PrintTo (const FilterCase& c, std::ostream* os) { *os << c.name; }

// Id of MORVA's first expansion in the demo catalogue. Cases name expansions as offsets from it:
// e0 + 5 is the sixth.
constexpr int e0 = Demo::firstMorvaExpansion;

/** MORVA's area, three of its expansions installed, outdated and not installed, and its
    expansions header set to a search, a filter and a sort. */
class FilteredMorva : public DemoMainFixture
{
protected:
    // Expansions e0 + 0 to e0 + 2 get their states before the filter is applied, so the listing it
    // triggers sees them. The search text goes into the editor first, and onFilterChanged then
    // lists the area at once. Callers therefore need no turn of the message loop, where the editor
    // announces its own change.
    GUI_ContentArea& showMorva (const char* search, int filter, int sort)
    {
        openWithCatalogue();
        auto& area = showFamily ("MORVA");
        setState (e0 + 0, product::InstallState::Installed);
        setState (e0 + 1, product::InstallState::UpdateAvailable);
        setState (e0 + 2, product::InstallState::NotInstalled);
        auto* header = expansionsHeader (area);
        // EXPECT rather than ASSERT, because googletest's fatal assertions compile only in
        // functions returning void. A missing header is recorded as a failure and the area is
        // still returned.
        EXPECT_NE (header, nullptr);
        if (header != nullptr)
        {
            header->searchBox.editor.setText (search, true);
            header->onFilterChanged (filter, sort);
        }
        return area;
    }
};

// Parameterised over FilterCase; each instance builds its own main window through the fixture.
class AreaFilters : public FilteredMorva,
                    public ::testing::WithParamInterface<FilterCase>
{
};
} // namespace

TEST_P (AreaFilters, ShowTheMatchingExpansionsAndAlwaysTheMainProduct)
{
    const auto& c = GetParam();
    // Sorting alphabetically here does not matter for the id check below, since the ids are sorted
    // before they are compared.
    auto& area = showMorva (c.search, c.filter, GUI_ContentArea::alphabetical);
    auto* header = expansionsHeader (area);
    ASSERT_NE (header, nullptr);

    auto ids = shown (area);
    std::sort (ids.begin(), ids.end());
    EXPECT_EQ (ids, c.expected);
    EXPECT_EQ (area.mainIds, juce::Array<int> (Demo::morvaMain)) << "the plug-in header lists the main product whatever the filter";
    // Two items are always present, the plug-in header and the expansions header, so
    // NothingMatches still gives 2 items.
    EXPECT_EQ (area.getNumItems(), 2 + (int) c.expected.size()) << "the expansions header stays, even with nothing to show";
    // The header's ids must match the shown list element for element and in the same order. A bulk
    // action from the header therefore reaches exactly the cards on screen.
    EXPECT_EQ (std::vector<int> (header->ids.begin(), header->ids.end()), shown (area)) << "bulk actions work on what is shown";
}

// Installed lists both e0 + 0 (Installed) and e0 + 1 (UpdateAvailable). Outdated lists only the
// latter. Of the four expansions matching "basses" in any case, e0 + 1 is the only one that is
// also outdated.
INSTANTIATE_TEST_SUITE_P (
    DemoCatalogue, AreaFilters,
    ::testing::Values (FilterCase { "Installed", GUI_ContentArea::installed, "", { e0 + 0, e0 + 1 } },
                       FilterCase { "Outdated", GUI_ContentArea::outdated, "", { e0 + 1 } },
                       FilterCase { "Free", GUI_ContentArea::freeProducts, "", { e0 + 3, e0 + 11 } },
                       FilterCase { "NewByReleaseDate", GUI_ContentArea::newReleases, "", { e0 + 0, e0 + 5, e0 + 17 } },
                       FilterCase { "SearchIsCaseBlind", GUI_ContentArea::owned, "bASSES", { e0 + 1, e0 + 6, e0 + 11, e0 + 16 } },
                       FilterCase { "SearchAndFilter", GUI_ContentArea::outdated, "basses", { e0 + 1 } },
                       FilterCase { "NothingMatches", GUI_ContentArea::owned, "no such expansion", {} }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
namespace
{
// One sort case: the names and dates to give the first CRATES expansions, the sort to apply, and
// the expected order as indices into those products. An underscore in a name stands for a no-break
// space.
struct SortCase
{
    const char* name;
    int sort;
    std::vector<std::tuple<const char*, const char*>> products; // name, date (purchase or release)
    std::vector<int> expected;                                   // indices into products, in order
};

// Names the case in googletest's failure output.
void PrintTo (const SortCase& c, std::ostream* os) { *os << c.name; }

class AreaSorts : public DemoMainFixture,
                  public ::testing::WithParamInterface<SortCase>
{
};
} // namespace

TEST_P (AreaSorts, OrderTheExpansions)
{
    const auto& c = GetParam();
    openWithCatalogue();
    auto& area = showFamily ("CRATES");
    // Collects CRATES's expansion ids in catalogue order, so index i of a case's products maps to
    // the i-th CRATES product.
    const auto& ids = manager().getProductIds();
    std::vector<int> crates;
    for (const int id : ids)
        if (manager().getProduct (id).family == "CRATES")
            crates.push_back (id);
    // A case may set up no more products than CRATES has; the remaining ones become fillers.
    ASSERT_GE (crates.size(), c.products.size());

    for (size_t i = 0; i < crates.size(); ++i)
    {
        auto& product = manager().getProduct (crates[i]);
        if (i < c.products.size())
        {
            // Each underscore becomes U+00A0, so a case can spell a no-break space in plain ASCII.
            // NoBreakSpacesReadAsSpaces then expects "Kit B" before "Kit C".
            product.name = juce::String::fromUTF8 (std::get<0> (c.products[i])).replace ("_", juce::String::charToString (0xa0));
            // One date fills both fields, so the same case works for purchase date and release
            // date sorts.
            product.purchaseDate = product.releaseDate = std::get<1> (c.products[i]);
        }
        else
        {
            // The other packs sort after the ones under test in every order.
            product.name = "zzz other " + juce::String ((int) i);
            // Names starting "zzz" place the fillers last alphabetically. The lowest possible date
            // places them last in the later-first date orders.
            product.purchaseDate = product.releaseDate = "0000-00-00";
        }
    }

    auto* header = expansionsHeader (area);
    ASSERT_NE (header, nullptr);
    // The owned filter is assumed to let every CRATES expansion through, so the order alone is
    // under test.
    header->onFilterChanged (GUI_ContentArea::owned, c.sort);

    std::vector<int> expected;
    for (const int index : c.expected)
        expected.push_back (crates[(size_t) index]);
    auto order = shown (area);
    // Keeps only as many leading ids as the case expects; the fillers after them are not checked.
    order.resize (expected.size());
    EXPECT_EQ (order, expected);
}

// NaturalNumbers orders Pad 1, 9, 10, 100, which is indices 3, 1, 0, 2: digit runs compare as
// numbers, not as text. EqualDatesByName falls back to that name order for the two equal dates and
// puts the older one last.
INSTANTIATE_TEST_SUITE_P (
    Names, AreaSorts,
    ::testing::Values (
        SortCase { "NaturalNumbers", GUI_ContentArea::alphabetical,
                   { { "Pad 10", "" }, { "Pad 9", "" }, { "Pad 100", "" }, { "Pad 1", "" } }, { 3, 1, 0, 2 } },
        SortCase { "CaseBlind", GUI_ContentArea::alphabetical, { { "beta", "" }, { "Alpha", "" }, { "Gamma", "" } }, { 1, 0, 2 } },
        SortCase { "NoBreakSpacesReadAsSpaces", GUI_ContentArea::alphabetical, { { "Kit_B", "" }, { "Kit C", "" } }, { 0, 1 } },
        SortCase { "PurchaseDateLaterFirst", GUI_ContentArea::purchaseDate,
                   { { "A", "2023-12-31" }, { "B", "2024-05-01" }, { "C", "2022-01-01" } }, { 1, 0, 2 } },
        SortCase { "EqualDatesByName", GUI_ContentArea::releaseDate,
                   { { "Pad 10", "2024-05-01" }, { "Pad 9", "2024-05-01" }, { "Old", "2020-01-01" } }, { 1, 0, 2 } }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// Only the shown family's plug-in header decodes its pictures on the decoder all areas share:
// a hidden family's header neither queues decodes ahead of the shown one nor holds pictures,
// and it decodes them once its family is shown.
TEST_F (ContentAreas, OnlyTheShownFamilysHeaderDecodesAndHoldsItsPictures)
{
    openWithCatalogue();

    // Every family with a plug-in gets a logo and a screenshot, cached and current.
    juce::Image image (juce::Image::RGB, 8, 8, true);
    // One 8 by 8 picture is encoded to PNG once and written to every cache file below.
    juce::MemoryOutputStream png;
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, png));
    std::vector<GUI_ContentArea*> withHeaders;
    for (auto* area : main().contentAreas)
    {
        // Hidden areas have read nothing yet, so their mainIds would be empty without this
        // refresh.
        area->refresh(); // the hidden ones have read nothing yet
        // Only families with a main product get a plug-in header and so any pictures.
        if (area->mainIds.isEmpty())
            continue;
        auto& record = manager().getProduct (area->mainIds.getFirst());
        record.headerLogoUrl = "/images/" + std::to_string (record.id) + "_logo_1700000000.png";
        record.screenshotUrl = "/images/" + std::to_string (record.id) + "_shot_1700000000.png";
        for (const auto& url : { record.headerLogoUrl, record.screenshotUrl })
        {
            // pictureFile maps a URL to the cache file the header looks for. Writing the file
            // there means the header finds the picture cached and does not need to fetch it.
            const auto file = GUI_PluginHeader::pictureFile (url);
            ASSERT_TRUE (file.getParentDirectory().createDirectory());
            ASSERT_TRUE (file.replaceWithData (png.getData(), png.getDataSize()));
        }
        withHeaders.push_back (area);
    }
    // At least two such areas are needed, so that some header is hidden while another is shown.
    ASSERT_GE (withHeaders.size(), 2u);

    // In an area with a main product, item 0 is the plug-in header.
    const auto headerOf = [] (GUI_ContentArea* area) { return dynamic_cast<GUI_PluginHeader*> (area->grid.getComponentForItem (0)); };
    // The pool is read through the first area because all areas share one decoder.
    const auto settle = [&]
    {
        auto& pool = withHeaders.front()->iconLoader.pool;
        // The pool is checked both before and after running posted messages: a posted message can
        // queue a new decode. The pumping stops only when both checks find the pool empty.
        ASSERT_TRUE (pumpUntil ([&] { return pool.getNumJobs() == 0 && runPostedMessages() && pool.getNumJobs() == 0; }));
    };

    for (auto* shownArea : withHeaders)
    {
        SCOPED_TRACE (shownArea->getName());
        // The area's name has the form "content: " followed by the family, so this recovers the
        // family to show.
        showFamily (shownArea->getName().fromFirstOccurrenceOf ("content: ", false, false));
        // Every area is refreshed so that hidden headers also get the chance to decode, which they
        // must decline.
        for (auto* area : withHeaders)
            area->refresh();
        settle();
        for (auto* area : withHeaders)
        {
            SCOPED_TRACE (area->getName());
            auto* header = headerOf (area);
            ASSERT_NE (header, nullptr);
            // Only the shown family's header holds its logo and screenshot; each hidden one holds
            // neither, even though the same files are cached.
            EXPECT_EQ (header->logo != nullptr, area == shownArea);
            EXPECT_EQ (header->screenshot != nullptr, area == shownArea);
        }
    }
}

// A catalogue builds an area for each family, all hidden but the one shown: a hidden area reads
// nothing and builds no header or card until it first shows (a catalogue of many families
// builds as many areas at every start). Shown, it holds what a refresh reads.
TEST_F (ContentAreas, AnAreaBuiltHiddenBuildsItsHeadersAndCardsWhenItFirstShows)
{
    openWithCatalogue();
    const auto& families = manager().getFamilies();
    // Assumes contentAreas follows the order of getFamilies, so CRATES's position in one is its
    // index in the other.
    const auto index = (int) (std::find (families.begin(), families.end(), "CRATES") - families.begin());
    ASSERT_LT (index, main().contentAreas.size());
    auto& crates = *main().contentAreas[index];
    ASSERT_FALSE (crates.isVisible());
    // refreshCount counts refreshes. Zero here shows that being built hidden read nothing.
    EXPECT_EQ (crates.refreshCount, 0);
    EXPECT_EQ (crates.getNumItems(), 0);
    EXPECT_EQ (crates.grid.getComponentForItem (0), nullptr);

    // Keeps the last CRATES product found; any one of them must turn up in the list after the
    // first show.
    int cratesProduct = -1;
    for (const auto id : manager().getProductIds())
        if (manager().getProduct (id).family == "CRATES")
            cratesProduct = id;
    ASSERT_GE (cratesProduct, 0);

    // Showing the family returns the very area that was built hidden, not a new one.
    EXPECT_EQ (&showFamily ("CRATES"), &crates);
    // The first show performs exactly one refresh.
    EXPECT_EQ (crates.refreshCount, 1);
    ASSERT_EQ (crates.getNumItems(), 1 + 6) << "the expansions header and six cards";
    EXPECT_NE (dynamic_cast<GUI_ExpHeader*> (crates.grid.getComponentForItem (0)), nullptr);
    EXPECT_NE (dynamic_cast<GUI_ProductCard*> (crates.grid.getComponentForItem (1)), nullptr);
    EXPECT_TRUE (crates.expansionIds.contains (cratesProduct));
}

TEST_F (ContentAreas, LayoutFlowsCardsIntoRowsBelowTheHeaders)
{
    openWithCatalogue();
    auto& area = showFamily ("MORVA");
    ASSERT_EQ (area.getWidth(), 931) << "the content rectangle of a window 1113 wide";
    const int scrollBar = area.grid.getVerticalScrollBar().getWidth();
    ASSERT_EQ (scrollBar, 12);

    // The plug-in header spans 931 - 12 - 84 = 835 pixels, from x 56 to 891, leaving a 28-pixel
    // right margin before the scroll bar. It is 232 high.
    EXPECT_EQ (holderOf (area, 0)->getBounds(), juce::Rectangle<int> (56, 0, 931 - 12 - 84, 232));
    // The expansions header comes after a 35-pixel gap below the plug-in header, at 232 + 35 =
    // 267, and is 101 high. stickyHeaderY records that resting place.
    EXPECT_EQ (holderOf (area, 1)->getBounds(), juce::Rectangle<int> (56, 232 + 35, 931 - 12 - 84, 101));
    EXPECT_EQ (area.stickyHeaderY, 267);

    // Five cards fit before 931 - 12 - 28 = 891: x 56, 228, 400, 572, 744; then a new row 15 below.
    const int firstRow = 267 + 101 + 35;
    // Cards step 172 pixels across. A sixth card would start at 916, past the 891 limit.
    const int xs[] = { 56, 228, 400, 572, 744 };
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ (holderOf (area, 2 + k)->getPosition(), juce::Point<int> (xs[k], firstRow)) << "card " << k;
    // The sixth card, item 7, opens the second row: one card height of 197 plus a gap of 15 below
    // the first.
    EXPECT_EQ (holderOf (area, 7)->getPosition(), juce::Point<int> (56, firstRow + 197 + 15));

    // A narrower window re-flows: four cards a row.
    area.setSize (931 - 172, area.getHeight());
    EXPECT_EQ (holderOf (area, 6)->getPosition(), juce::Point<int> (56, firstRow + 197 + 15));
}

TEST_F (ContentAreas, TheExpansionsHeaderSticksToTheTopWhileScrolled)
{
    openWithCatalogue();
    auto& area = showFamily ("MORVA");
    auto* viewport = area.grid.getViewport();
    auto* headerHolder = holderOf (area, 1);

    // 350 is past the header's resting y of 267, so the header must follow the view top.
    viewport->setViewPosition (0, 350);
    EXPECT_EQ (headerHolder->getY(), 350) << "held at the top of the visible part";
    // Kept always on top, so the cards scrolling beneath it do not paint over it.
    EXPECT_TRUE (headerHolder->isAlwaysOnTop());
    EXPECT_EQ (holderOf (area, 0)->getY(), 0) << "the plug-in header scrolls away";

    viewport->setViewPosition (0, 100);
    // At 100 the view top is above 267, so the header goes back to its own place in the flow.
    EXPECT_EQ (headerHolder->getY(), 267) << "back at its own place";

    viewport->setViewPosition (0, 350);
    area.refresh();
    EXPECT_EQ (headerHolder->getY(), 350) << "a refresh keeps it at the top";
    // The grid's viewed component is sized from getContentSize, which must stay true after a
    // refresh.
    EXPECT_EQ (viewport->getViewedComponent()->getHeight(), area.getContentSize()->y);
}

TEST_F (ContentAreas, ThePluginHeadersRightColumnIsNeverShownUnderTheAccountButton)
{
    openWithCatalogue();
    auto& area = showFamily ("MORVA");
    auto* header = dynamic_cast<GUI_PluginHeader*> (area.grid.getComponentForItem (0));
    ASSERT_NE (header, nullptr);
    const auto avatar = main().avatar.getBounds();
    // getCoveredRows is the height, measured from the area's top, that the account button
    // overlaps: from the area's y down to the avatar's bottom.
    EXPECT_EQ (area.getCoveredRows(), avatar.getBottom() - area.getY());

    const std::pair<const juce::Component*, const char*> named[] = { { &header->versionLabel, "version line" },
                                                                      { &header->menuButton, "menu button" },
                                                                      { &header->downloadButton, "download button" } };
    // The same three parts without names, for the check back at rest.
    const juce::Component* parts[] = { &header->versionLabel, &header->menuButton, &header->downloadButton };
    // A part counts as showing only if it is visible and not fully transparent. This lets a fading
    // part sit under the button while its alpha is 0.
    const auto shows = [] (const juce::Component& part) { return part.isVisible() && part.getAlpha() > 0.0f; };
    bool sawAFade = false;
    // Sweeps the scroll position from 0 to 300 in steps of 5. The column must never show under the
    // avatar, in the main window's coordinates.
    for (int scrolled = 0; scrolled <= 300; scrolled += 5)
    {
        area.grid.getViewport()->setViewPosition (0, scrolled);
        for (const auto& [part, name] : named)
        {
            const auto where = main().getLocalArea (header, part->getBounds());
            EXPECT_FALSE (shows (*part) && where.intersects (avatar)) << name << " under the account button, scrolled " << scrolled;
            if (scrolled == 0)
                EXPECT_EQ (part->getAlpha(), 1.0f) << "at rest everything shows";
            // At least one step must catch a part part-way through its fade, with alpha strictly
            // between 0 and 1.
            sawAFade = sawAFade || (part->getAlpha() > 0.0f && part->getAlpha() < 1.0f);
        }
    }
    EXPECT_TRUE (sawAFade) << "the column fades out rather than vanishing at once";

    area.grid.getViewport()->setViewPosition (0, 0);
    for (const auto* part : parts)
        EXPECT_TRUE (part->isVisible() && part->getAlpha() == 1.0f) << "back at rest, everything shows again";
}

TEST_F (ContentAreas, ContentIsTallEnoughToScrollTheExpansionsHeaderUp)
{
    openWithCatalogue();
    auto& crates = showFamily ("CRATES");
    // The content is at least a view taller than 267 pixels, so the view can scroll that far,
    // which in MORVA is where the expansions header sticks.
    EXPECT_GE (crates.getContentSize()->y, crates.grid.getHeight() + 267);

    auto& brambler = showFamily ("BRAMBLER");
    // BRAMBLER has a main product and no expansions, so its content is only the 232-pixel plug-in
    // header.
    EXPECT_EQ (brambler.getContentSize()->y, 232) << "no expansions: just the plug-in header";
}

TEST_F (ContentAreas, RefreshesReuseHeadersAndCards)
{
    openWithCatalogue();
    auto& area = showFamily ("MORVA");
    auto* pluginHeader = area.grid.getComponentForItem (0);
    auto* header = expansionsHeader (area);
    auto* firstCard = dynamic_cast<GUI_ProductCard*> (area.grid.getComponentForItem (2));
    ASSERT_NE (firstCard, nullptr);
    const int firstId = firstCard->getProductId();

    // A release-date sort reorders the cards. The grid keeps each item component and gives it a
    // new product instead of building new ones.
    header->onFilterChanged (GUI_ContentArea::owned, GUI_ContentArea::releaseDate);
    EXPECT_EQ (area.grid.getComponentForItem (0), pluginHeader);
    EXPECT_EQ (area.grid.getComponentForItem (1), header);
    EXPECT_EQ (area.grid.getComponentForItem (2), firstCard) << "the card is reused";
    // Item 2 now shows whatever product comes first in the new order.
    EXPECT_EQ (firstCard->getProductId(), area.expansionIds[0]) << "for the product now first";
    EXPECT_NE (firstCard->getProductId(), firstId);

    // Toggling with sendNotification switches the area to list view synchronously, through the
    // view button's callback.
    header->viewButton.listViewButton.setToggleState (true, juce::sendNotification);
    EXPECT_FALSE (area.isIconView());
    EXPECT_EQ (area.grid.getComponentForItem (2), firstCard);
    EXPECT_EQ (firstCard->getBounds().getHeight(), GUI_ProductCard::listViewHeight);
    // In list view a card spans the full inner width: 931 - 12 - 28 = 891.
    EXPECT_EQ (firstCard->getWidth(), 931 - 12 - 28);
    EXPECT_EQ (holderOf (area, 3)->getY(), holderOf (area, 2)->getBottom() + 5) << "list rows 5 apart";
}

TEST_F (ContentAreas, CardsScrolledFarAwayLetGoOfTheirPictures)
{
    openWithCatalogue();
    auto& area = showFamily ("MORVA");
    // A 300-high area leaves several rows below the view, so the last card starts far from the
    // first.
    area.setSize (area.getWidth(), 300); // four rows of cards: the first and last lie far apart
    auto* viewport = area.grid.getViewport();
    auto* firstCard = dynamic_cast<GUI_ProductCard*> (area.grid.getComponentForItem (2));
    auto* lastCard = dynamic_cast<GUI_ProductCard*> (area.grid.getComponentForItem (area.grid.getNumItems() - 1));
    ASSERT_NE (firstCard, nullptr);
    ASSERT_NE (lastCard, nullptr);

    // The first card's row then lies 150 pixels below the view top, inside the view.
    viewport->setViewPosition (0, holderOf (area, 2)->getY() - 150);
    // Pictures are made when a card paints, so the test paints the area itself rather than wait
    // for the window.
    render (area);
    EXPECT_TRUE (firstCard->hasPicture()) << "painted at rest";
    EXPECT_FALSE (lastCard->hasPicture()) << "never painted";

    // Asking for the full content height scrolls as far down as the viewport allows. The first
    // card is left far outside the near zone, and its picture is released without any paint.
    viewport->setViewPosition (0, viewport->getViewedComponent()->getHeight());
    EXPECT_FALSE (firstCard->hasPicture()) << "scrolled far away";
    render (area);
    EXPECT_TRUE (lastCard->hasPicture());

    // Moving back up by 200 pixels keeps the last card in the near zone, so it keeps its picture.
    viewport->setViewPosition (0, viewport->getViewPositionY() - 200);
    EXPECT_TRUE (lastCard->hasPicture()) << "still near";
}

TEST_F (ContentAreas, OnlyCardsNearTheViewHaveTheirIconsMade)
{
    openWithCatalogue();
    auto& area = showFamily ("MORVA");
    area.setSize (area.getWidth(), 300); // four rows of cards: the first and last lie far apart
    auto* viewport = area.grid.getViewport();
    const int firstItem = 2, lastItem = area.grid.getNumItems() - 1;
    // Maps an item to the product its card currently shows.
    const auto productAt = [&] (int item) { return dynamic_cast<GUI_ProductCard&> (*area.grid.getComponentForItem (item)).getProductId(); };
    const auto holdsIcons = [&] (int item)
    {
        const auto& record = manager().getProduct (productAt (item));
        // A product counts as having its icons only when the ready flag is set and the plain icon
        // holds a valid image.
        return record.iconsReady && record.icons[GUI_IconLoader::plain].isValid();
    };
    // Which cards the area wants icons for: exactly those in its near zone.
    const auto expectWantedNearTheView = [&] (int direction)
    {
        // Whether the loader wants a product must match exactly whether the product's card
        // intersects the near zone for the given scroll direction.
        const auto near = nearZone (*viewport, direction);
        for (int item = firstItem; item <= lastItem; ++item)
            EXPECT_EQ (area.iconLoader.isWanted (productAt (item)), near.intersects (holderOf (area, item)->getBounds())) << item;
    };

    viewport->setViewPosition (0, 0);
    // Timeouts are in milliseconds. Decoding runs on the loader's thread, so the test pumps until
    // the first card's icons arrive.
    ASSERT_TRUE (pumpUntil ([&] { return holdsIcons (firstItem); }, 20000));
    expectWantedNearTheView (0);
    // Once every card near the view holds its icons and the loader has nothing left to decode,
    // the icons of a card far below would have been made too, had they been asked for.
    ASSERT_TRUE (pumpUntil ([&]
    {
        for (int item = firstItem; item <= lastItem; ++item)
            if (area.iconLoader.isWanted (productAt (item)) && ! holdsIcons (item))
                return false;
        return area.iconLoader.pool.getNumJobs() == 0 && runPostedMessages() && area.iconLoader.pool.getNumJobs() == 0;
    }, 20000));
    EXPECT_FALSE (holdsIcons (lastItem)) << "far below the view: never made";

    viewport->setViewPosition (0, viewport->getViewedComponent()->getHeight());
    ASSERT_TRUE (pumpUntil ([&] { return holdsIcons (lastItem); }, 20000));
    expectWantedNearTheView (1);

    // Back up by half a view: now the rows above are the ones coming, those below were left.
    viewport->setViewPosition (0, viewport->getViewPositionY() - viewport->getViewHeight() / 2);
    expectWantedNearTheView (-1);
    // Moving down again reverses the zone, and the first card lies far above it.
    viewport->setViewPosition (0, viewport->getViewedComponent()->getHeight());
    expectWantedNearTheView (1);
    const auto& first = manager().getProduct (productAt (firstItem));
    EXPECT_FALSE (first.iconsReady) << "scrolled far away: its images are let go of";
    // Every icon image of the released product is invalid, not only the plain one.
    for (const auto& image : first.icons)
        EXPECT_FALSE (image.isValid());

    // Another section shown: this area wants nothing.
    showQueue();
    EXPECT_FALSE (area.iconLoader.isWanted (productAt (lastItem)));
    EXPECT_FALSE (manager().getProduct (productAt (lastItem)).iconsReady);
}

TEST_F (ContentAreas, CardsTheViewLeftByLessThanASweepStepAreLetGoOfOnceItRests)
{
    openWithCatalogue();
    auto& area = showFamily ("MORVA");
    area.setSize (area.getWidth(), 300); // four rows of cards; a sweep step is 75 pixels
    auto* viewport = area.grid.getViewport();
    const int firstItem = 2;
    auto& firstCard = dynamic_cast<GUI_ProductCard&> (*area.grid.getComponentForItem (firstItem));
    // Bottom edge of the first row's holder, used to place the view just past it.
    const int bottom = holderOf (area, firstItem)->getBottom();
    // The direction is fixed at 1 because every move in this check goes down.
    const auto nearTheView = [&] (int item) { return nearZone (*viewport, 1).intersects (holderOf (area, item)->getBounds()); };

    // The first row painted in view: the card keeps its picture. The window's own paint may not
    // have come yet on a loaded machine, so the test paints it.
    viewport->setViewPosition (0, holderOf (area, firstItem)->getY());
    render (area);
    ASSERT_TRUE (firstCard.hasPicture());

    // Scrolled down until the first row lies just within a quarter of a view above it, then the
    // view moves on by less than a step in small moves, as a wheel scrolls, and stops: the row
    // lies beyond that now.
    viewport->setViewPosition (0, bottom + 75 - 10);
    ASSERT_TRUE (nearTheView (firstItem));
    ASSERT_TRUE (area.iconLoader.isWanted (firstCard.getProductId()));
    ASSERT_TRUE (firstCard.hasPicture());
    // Each move is smaller than a sweep step, so the scroll handler alone never releases the row.
    // Only the rest timer does.
    for (int move = 0; move < 4; ++move)
        viewport->setViewPosition (0, viewport->getViewPositionY() + 5);
    ASSERT_FALSE (nearTheView (firstItem));

    // Swept once the view has rested (a timer, which a loaded machine runs late).
    pumpUntil ([&] { return ! area.iconLoader.isWanted (firstCard.getProductId()) && ! firstCard.hasPicture(); }, 10000);
    EXPECT_FALSE (area.iconLoader.isWanted (firstCard.getProductId())) << "its icons are let go of";
    EXPECT_FALSE (firstCard.hasPicture()) << "and its picture";
    // After the sweep, every card's wanted flag must match the zone again, not only the first
    // card's.
    for (int item = firstItem; item < area.grid.getNumItems(); ++item)
        EXPECT_EQ (area.iconLoader.isWanted (dynamic_cast<GUI_ProductCard&> (*area.grid.getComponentForItem (item)).getProductId()),
                   nearTheView (item)) << item;
}

TEST_F (ContentAreas, ANewAreaAsksFirstForTheProductsNearItsViewAndForTheOthersAfterwards)
{
    openWithCatalogue();
    const int width = showFamily ("MORVA").getWidth();
    showQueue(); // the family's own area wants no icons now, and holds none
    // Built directly, the area is a second listener for MORVA besides the hidden family area. That
    // area holds nothing, so nothing here comes from it.
    GUI_ContentArea area (manager(), main().progressFormatter, main().viewHost, main().metadata, "MORVA");
    area.setVisible (true);
    area.setBounds (0, 0, width, 300); // four rows of cards: the last lie far below the view

    std::vector<int> near, far;
    for (int item = 0; item < area.grid.getNumItems(); ++item)
        if (auto* card = dynamic_cast<GUI_ProductCard*> (area.grid.getComponentForItem (item)))
            (area.iconLoader.isWanted (card->getProductId()) ? near : far).push_back (card->getProductId());
    ASSERT_FALSE (near.empty());
    ASSERT_FALSE (far.empty());

    // Laid out, nothing pumped yet: the products near the view have been asked for, the others wait.
    for (const int id : near)
        EXPECT_TRUE (area.iconLoader.isRequested (id)) << id;
    for (const int id : far)
        EXPECT_FALSE (area.iconLoader.isRequested (id)) << id;
    // Every product the loader does not want waits in the deferred list, one entry per card.
    EXPECT_EQ (area.iconLoader.getNumDeferred(), (int) far.size());

    // The message loop asks for them a little later, without any of them coming near.
    ASSERT_TRUE (pumpUntil ([&] { return area.iconLoader.getNumDeferred() == 0; }, 20000));
    for (const int id : far)
    {
        EXPECT_TRUE (area.iconLoader.isRequested (id)) << id;
        EXPECT_FALSE (area.iconLoader.isWanted (id)) << id;
    }
}

TEST_F (ContentAreas, IconsWaitInViewRowByRowThenNearestFirst)
{
    openWithCatalogue();
    const int width = showFamily ("MORVA").getWidth();
    showQueue(); // the family's own area wants no icons now, and holds none

    // The new area's one icon thread is held, so what it is asked to decode waits in its queue.
    juce::WaitableEvent release;
    GUI_ContentArea area (manager(), main().progressFormatter, main().viewHost, main().metadata, "MORVA");
    // The destructor signals the event even when an ASSERT leaves early. Being declared after the
    // area, it is destroyed first, so the blocking job ends before the area and its pool go away.
    const struct Releaser
    {
        juce::WaitableEvent& event;
        ~Releaser() { event.signal(); }
    } releaseAtEnd { release };
    std::atomic<bool> held { false };
    // This job occupies the loader's only thread until it is released, so every later decode stays
    // queued where its order can be read.
    area.iconLoader.pool.addJob ([&]
    {
        held = true;
        release.wait (30000);
    });
    // Waits until the blocker is actually running, or the first real decode could take the thread
    // ahead of it.
    ASSERT_TRUE (pumpUntil ([&] { return held.load(); }, 20000));
    area.setVisible (true);
    area.setBounds (0, 0, width, 300); // rows of cards well below the view
    // Every card has asked for its icon (those far from the view a moment later).
    ASSERT_TRUE (pumpUntil ([&] { return area.iconLoader.getNumDeferred() == 0; }, 20000));

    // Scrolled a little past the first row of cards: it lies just above the view, the fourth
    // just below it.
    auto* viewport = area.grid.getViewport();
    // Ten pixels past the first row's bottom puts that row just above the view.
    viewport->setViewPosition (0, holderOf (area, 2)->getBottom() + 10);
    const auto view = viewport->getViewArea();
    const auto near = nearZone (*viewport, 1); // it last moved down

    // In view, in row order (the order of the items); then the others near the view, nearest first.
    std::vector<int> inView;
    // For each card near the view but outside it, stores its gap to the nearer view edge with its
    // product id.
    std::vector<std::pair<int, int>> around; // distance from the view, product id
    for (int item = 0; item < area.grid.getNumItems(); ++item)
    {
        auto* card = dynamic_cast<GUI_ProductCard*> (area.grid.getComponentForItem (item));
        if (card == nullptr || ! near.intersects (holderOf (area, item)->getBounds()))
            continue;
        const auto bounds = holderOf (area, item)->getBounds();
        if (bounds.intersects (view))
            inView.push_back (card->getProductId());
        else
            around.emplace_back (bounds.getBottom() <= view.getY() ? view.getY() - bounds.getBottom() : bounds.getY() - view.getBottom(),
                                 card->getProductId());
    }
    ASSERT_FALSE (inView.empty());
    // The setup must place near cards on both sides, or the nearest-first check would test only
    // one side.
    ASSERT_TRUE (std::any_of (around.begin(), around.end(), [&] (auto& a) { return cardFor (area, a.second)->getParentComponent()->getBottom() <= view.getY(); }))
        << "no card near above the view";
    ASSERT_TRUE (std::any_of (around.begin(), around.end(), [&] (auto& a) { return cardFor (area, a.second)->getParentComponent()->getY() >= view.getBottom(); }))
        << "no card near below the view";

    const auto queued = area.iconLoader.getQueuedIds();
    // Only the cards in the near zone are queued. The pending decodes of the rest must have been
    // dropped or never added.
    ASSERT_EQ (queued.size(), inView.size() + around.size());
    // The in-view cards lead the queue in item order, which for a grid is row by row.
    EXPECT_EQ (std::vector<int> (queued.begin(), queued.begin() + (long) inView.size()), inView) << "the cards in view first, row by row";
    std::map<int, int> distanceOf;
    for (const auto& [distance, id] : around)
        distanceOf[id] = distance;
    for (size_t i = inView.size(); i < queued.size(); ++i)
    {
        ASSERT_EQ (distanceOf.count (queued[i]), 1u) << "not near the view: " << queued[i];
        // After the in-view block, each id must be near the view, and distances must never
        // decrease along the queue.
        if (i > inView.size())
            EXPECT_LE (distanceOf[queued[i - 1]], distanceOf[queued[i]]) << "the others nearest first, at " << i;
    }
}

//==============================================================================
TEST_F (ContentAreas, TheQueueAreaListsQueuedMainProductsFirstThenExpansionsInQueueOrder)
{
    openWithCatalogue();
    auto& queue = showQueue();
    // The queue area's viewport carries a fadeStart property of 40.
    EXPECT_EQ (queue.grid.getViewport()->getProperties()["fadeStart"], juce::var (40));
    // An empty queue still shows one item, its header.
    ASSERT_EQ (queue.getNumItems(), 1);
    EXPECT_NE (dynamic_cast<GUI_QueueHeader*> (queue.grid.getComponentForItem (0)), nullptr);

    // The core library is set not installed so that the main product's download queues it as well.
    setState (Demo::morvaCore, product::InstallState::NotInstalled);
    // Downloads go in the order e0 + 5, e0 + 1, main product. The expected listing moves the main
    // product to the front, keeps the expansions in queue order, and puts the core it brought
    // last.
    for (const int id : { e0 + 5, e0 + 1, Demo::morvaMain })
    {
        setState (id, product::InstallState::NotInstalled);
        manager().download (id, false); // the main product brings its core library
    }
    ASSERT_TRUE (runPostedMessages());

    std::vector<int> order;
    for (int i = 1; i < queue.getNumItems(); ++i)
        order.push_back (dynamic_cast<GUI_ProductCard&> (*queue.grid.getComponentForItem (i)).getProductId());
    EXPECT_EQ (order, (std::vector<int> { Demo::morvaMain, e0 + 5, e0 + 1, Demo::morvaCore }));
    for (int i = 1; i < queue.getNumItems(); ++i)
        EXPECT_EQ (queue.grid.getComponentForItem (i)->getHeight(), GUI_ProductCard::iconViewHeight) << "always tiles";
}

TEST_F (ContentAreas, AnEmptyQueueSaysSo)
{
    openWithCatalogue();
    auto& queue = showQueue();
    ASSERT_EQ (queue.getNumItems(), 1);

    // Scans a band 300 wide and 16 high around the centre of the rendered image for bright pixels.
    // More than 100 of them is taken as the empty-queue line.
    const auto image = render (queue);
    const auto centre = image.getBounds().getCentre();
    int lit = 0;
    for (int x = centre.x - 150; x < centre.x + 150; ++x)
        for (int y = centre.y - 8; y < centre.y + 8; ++y)
            lit += image.getPixelAt (x, y).getBrightness() > 0.5f ? 1 : 0;
    EXPECT_GT (lit, 100) << "the centred text \"" << GUI_ContentArea::emptyQueueText << "\"";

    setState (e0 + 2, product::InstallState::NotInstalled);
    manager().download (e0 + 2, false);
    ASSERT_TRUE (runPostedMessages());
    EXPECT_EQ (queue.getNumItems(), 2);
    const auto withCard = render (queue);
    // Once a card is queued, the centre of the image is dark: the empty text is gone.
    EXPECT_LT (withCard.getPixelAt (centre.x, centre.y).getBrightness(), 0.5f);
}

// Expansions that the search or the filter all leave out leave no blank page: under the header,
// a line says so; it goes once something matches again.
TEST_F (ContentAreas, ASearchOrFilterThatLeavesNoExpansionSaysSo)
{
    openWithCatalogue();
    auto& area = showFamily ("MORVA");
    auto* header = expansionsHeader (area);
    ASSERT_NE (header, nullptr);

    // Counts bright pixels in the 120 rows below the expansions header, left of the scroll bar,
    // where the no-match line is drawn.
    const auto litBelowHeader = [&]
    {
        const auto image = render (area);
        const int top = area.getLocalArea (header, header->getLocalBounds()).getBottom();
        const int right = image.getWidth() - area.grid.getVerticalScrollBar().getWidth();
        int lit = 0;
        for (int x = 0; x < right; ++x)
            for (int y = top; y < juce::jmin (image.getHeight(), top + 120); ++y)
                lit += image.getPixelAt (x, y).getBrightness() > 0.5f ? 1 : 0;
        return lit;
    };

    // With expansions listed there is no no-match text.
    EXPECT_TRUE (area.noMatchText().isEmpty());

    header->searchBox.editor.setText ("no such expansion anywhere", true);
    // setText with notification true reaches the area only when posted messages run, so the area
    // is listed again only after this.
    ASSERT_TRUE (runPostedMessages()); // the editor tells of its change from the message loop
    ASSERT_TRUE (area.expansionIds.isEmpty());
    EXPECT_EQ (area.noMatchText(), GUI_ContentArea::noMatchingSearchText);
    EXPECT_GT (litBelowHeader(), 100) << "the line under the header";

    header->searchBox.editor.setText ({}, true);
    ASSERT_TRUE (runPostedMessages());
    for (const int id : juce::Array<int> (area.expansionIds))
        setState (id, product::InstallState::NotInstalled);
    // Every expansion shown is set not installed, so the installed filter leaves nothing. The text
    // then names the filter, not the search.
    header->onFilterChanged (GUI_ContentArea::installed, area.sort);
    ASSERT_TRUE (area.expansionIds.isEmpty());
    EXPECT_EQ (area.noMatchText(), GUI_ContentArea::noMatchingFilterText);
    EXPECT_GT (litBelowHeader(), 100);

    // Going back to owned lists the expansions again and clears the text.
    header->onFilterChanged (GUI_ContentArea::owned, area.sort);
    EXPECT_TRUE (area.noMatchText().isEmpty());
}

// A catalogue that lists a product under two families enters its id twice (the record holds the
// second listing): the family area, under a filter that lets it in later, and the queue area still
// show it on one card.
TEST_F (ContentAreas, AProductListedTwiceHasOneCard)
{
    openWithCatalogue();
    const int twice = e0 + 3, main = Demo::morvaMain;
    // Appending ids already present imitates a catalogue that lists these two products under a
    // second family.
    auto& ids = manager().productIds;
    ids.push_back (twice);
    ids.push_back (main);

    const auto cardsOf = [] (GUI_ContentArea& area, int id)
    {
        int count = 0;
        for (int i = 0; i < area.getNumItems(); ++i)
            if (auto* card = dynamic_cast<GUI_ProductCard*> (area.grid.getComponentForItem (i)); card != nullptr && card->getProductId() == id)
                ++count;
        return count;
    };

    auto& area = showFamily ("MORVA");
    area.refresh();
    // Listed once, although its id appears twice in the catalogue.
    EXPECT_EQ (std::count (area.expansionIds.begin(), area.expansionIds.end(), twice), 1);
    EXPECT_EQ (cardsOf (area, twice), 1);
    EXPECT_EQ (area.mainIds, juce::Array<int> (main));

    setState (twice, product::InstallState::NotInstalled);
    // The filter is set directly and refreshed, bypassing the header, so the duplicate first
    // leaves the list.
    area.filter = GUI_ContentArea::installed;
    area.refresh();
    ASSERT_EQ (cardsOf (area, twice), 0);
    setState (twice, product::InstallState::Installed);
    // The state change arrives as a product event. The area's next refresh, on the message loop,
    // lets the product back in, and only once.
    ASSERT_TRUE (runPostedMessages());
    EXPECT_EQ (std::count (area.expansionIds.begin(), area.expansionIds.end(), twice), 1) << "let in by the filter once";
    EXPECT_EQ (cardsOf (area, twice), 1);

    auto& queue = showQueue();
    setState (twice, product::InstallState::NotInstalled);
    manager().download (twice, false);
    ASSERT_TRUE (runPostedMessages());
    EXPECT_EQ (cardsOf (queue, twice), 1);
    // Cancelling empties the queue so the fixture ends with no pending downloads.
    manager().cancelAll (false);
    ASSERT_TRUE (runPostedMessages());
}

//==============================================================================
TEST_F (ContentAreas, ABurstOfProductEventsRefreshesEachAreaOnceWhenTheMessageLoopTurns)
{
    openWithCatalogue();
    auto& queue = showQueue();
    auto& morva = showFamily ("MORVA");
    expansionsHeader (morva)->onFilterChanged (GUI_ContentArea::installed, GUI_ContentArea::alphabetical);
    ASSERT_TRUE (runPostedMessages());

    // In one message, as start-up's verifications and a busy queue send them: 300 state changes
    // and 300 queue-size changes, among which three products join the queue and the expansions'
    // states change back and forth.
    const int queueBefore = queue.refreshCount, morvaBefore = morva.refreshCount;
    // At i = 50, 150 and 250 these three join the queue, in this order.
    const std::vector<int> queued { e0 + 7, e0 + 2, e0 + 12 };
    std::vector<int> joined;
    // Products that have joined keep their Queued state through later state changes; all others
    // stay Idle.
    const auto queueStateOf = [&] (int id)
    {
        return std::find (joined.begin(), joined.end(), id) != joined.end() ? product::QueueState::Queued : product::QueueState::Idle;
    };
    for (int i = 0; i < 300; ++i)
    {
        // i % 20 walks the twenty expansions over and over, so each one gets fifteen state
        // changes.
        const int id = e0 + i % 20;
        setState (id, i % 3 == 0 ? product::InstallState::Installed : product::InstallState::NotInstalled, queueStateOf (id));
        if (i % 100 == 50)
        {
            const int joining = queued[(size_t) i / 100];
            joined.push_back (joining);
            setState (joining, manager().getProduct (joining).installState, product::QueueState::Queued);
            // The queue is changed under the manager's lock, as the manager itself does.
            const juce::ScopedLock lock (manager().queueLock);
            manager().queue.add ({ &manager().getProduct (joining), false });
        }
        manager().sendQueueSizeChange (manager().getQueueSize());
    }
    // Events only mark the area for a refresh; nothing is listed while the loop has not turned.
    EXPECT_EQ (queue.refreshCount, queueBefore) << "no refresh while the burst lasts";
    EXPECT_EQ (morva.refreshCount, morvaBefore) << "no refresh while the burst lasts";

    ASSERT_TRUE (runPostedMessages());
    // Six hundred events lead to exactly one refresh per area.
    EXPECT_EQ (queue.refreshCount, queueBefore + 1);
    EXPECT_EQ (morva.refreshCount, morvaBefore + 1);

    std::vector<int> order;
    for (int i = 1; i < queue.getNumItems(); ++i)
        order.push_back (dynamic_cast<GUI_ProductCard&> (*queue.grid.getComponentForItem (i)).getProductId());
    EXPECT_EQ (order, queued) << "in queue order";

    // The last state each expansion was given (at i = 280..299): installed where i % 3 == 0.
    std::vector<int> installed;
    // From i = 280 the offsets run 0 to 19. The multiples of 3 there, 282 to 297, leave offsets 2,
    // 5, 8, 11, 14 and 17 installed.
    for (int i = 280; i < 300; ++i)
        if (i % 3 == 0)
            installed.push_back (e0 + i % 20);
    auto ids = shown (morva);
    std::sort (ids.begin(), ids.end());
    std::sort (installed.begin(), installed.end());
    EXPECT_EQ (ids, installed);

    {
        // Empties the queue and resets the joined products, so no downloads remain when the
        // fixture ends.
        const juce::ScopedLock lock (manager().queueLock);
        manager().queue.clear();
    }
    for (const int id : queued)
        setState (id, product::InstallState::NotInstalled);
}

//==============================================================================
namespace
{
/** What an area lists and the products its grid's cards show, in order. */
struct Listed
{
    std::vector<int> mains, expansions, cards;
    // C++20's defaulted comparison compares the three vectors member by member.
    bool operator== (const Listed&) const = default;
};

// Prints the three lists so a failed comparison shows what each area listed.
void PrintTo (const Listed& l, std::ostream* os)
{
    const auto print = [os] (const char* name, const std::vector<int>& ids)
    {
        *os << name << " {";
        for (const int id : ids)
            *os << ' ' << id;
        *os << " } ";
    };
    print ("mains", l.mains);
    print ("expansions", l.expansions);
    print ("cards", l.cards);
}

Listed listedBy (GUI_ContentArea& area)
{
    // Reads the lists an area keeps, then the products its cards show in grid order. Headers are
    // skipped because they are not cards.
    Listed listed { { area.mainIds.begin(), area.mainIds.end() }, shown (area), {} };
    for (int i = 0; i < area.grid.getNumItems(); ++i)
        if (auto* card = dynamic_cast<GUI_ProductCard*> (area.grid.getComponentForItem (i)))
            listed.cards.push_back (card->getProductId());
    return listed;
}

/** The item components an area's grid asked for again after a change took it from `before` to
    what it lists now: none when its cards stayed as they were, else those from the first card
    that changed to the end. */
int itemsAskedFor (GUI_ContentArea& area, const Listed& before)
{
    // Example: cards a, b, c before and a, c now. The first two cards agree only up to index 1, so
    // first is 1. The headers count is the number of items minus 2, so the result is one item:
    // every item from the first changed card to the end.
    const auto now = listedBy (area);
    if (now.cards == before.cards)
        return 0;
    size_t first = 0;
    while (first < now.cards.size() && first < before.cards.size() && now.cards[first] == before.cards[first])
        ++first;
    const int headers = area.grid.getNumItems() - (int) now.cards.size();
    return area.grid.getNumItems() - (headers + (int) first);
}

// One change case: the filter, sort and search to set, the product whose install state changes and
// its new state, and whether it joins or leaves the list.
struct ChangeCase
{
    const char* name;
    int filter, sort;
    const char* search;
    int product, installState; // the change: the product's new install state
    bool moves;                // whether it joins or leaves what is shown
};

// Names the case in googletest's failure output.
void PrintTo (const ChangeCase& c, std::ostream* os) { *os << c.name; }

class AreaChanges : public FilteredMorva,
                    public ::testing::WithParamInterface<ChangeCase>
{
};
} // namespace

TEST_P (AreaChanges, ARefreshOfTheChangedProductListsAsAWholeOneAndAsksOnlyForTheCardsThatMoved)
{
    const auto& c = GetParam();
    auto& area = showMorva (c.search, c.filter, c.sort);
    auto* header = expansionsHeader (area);
    ASSERT_NE (header, nullptr);
    // Flushes the events from the setup so the baseline counts are taken after they settle.
    ASSERT_TRUE (runPostedMessages());

    const auto before = listedBy (area);
    // itemRequests counts how many item components the grid has asked the area for.
    const int refreshes = area.refreshCount, asked = area.itemRequests;
    setState (c.product, c.installState);
    ASSERT_TRUE (runPostedMessages());

    EXPECT_EQ (area.refreshCount, refreshes + 1);
    const auto changed = listedBy (area);
    EXPECT_EQ (changed.expansions != before.expansions, c.moves);
    // Cards match the listed expansions one to one, in the same order.
    EXPECT_EQ (changed.cards, changed.expansions) << "every listed expansion has its card, in order";
    // The area asks again only for the items from the first changed card onwards. Cards before it
    // are left alone.
    EXPECT_EQ (area.itemRequests - asked, itemsAskedFor (area, before));
    if (! c.moves)
        EXPECT_EQ (area.itemRequests, asked) << "nothing moved: no card is asked for again";
    EXPECT_EQ (std::vector<int> (header->ids.begin(), header->ids.end()), changed.expansions) << "bulk actions work on what is shown";

    area.refresh();
    // An incremental update must list exactly what a full refresh lists.
    EXPECT_EQ (listedBy (area), changed) << "as a whole refresh lists it";
}

// UpdateAvailable still passes the installed filter. e0 + 2 does not match "basses" and e0 + 6
// does, so only the latter leaves the not-installed list when installed.
INSTANTIATE_TEST_SUITE_P (
    DemoCatalogue, AreaChanges,
    ::testing::Values (
        ChangeCase { "InstalledStaysShown", GUI_ContentArea::installed, GUI_ContentArea::alphabetical, "", e0 + 0,
                     product::InstallState::UpdateAvailable, false },
        ChangeCase { "InstalledJoinsInItsPlace", GUI_ContentArea::installed, GUI_ContentArea::alphabetical, "", e0 + 7,
                     product::InstallState::Installed, true },
        ChangeCase { "UninstalledLeaves", GUI_ContentArea::installed, GUI_ContentArea::alphabetical, "", e0 + 0,
                     product::InstallState::NotInstalled, true },
        ChangeCase { "JoinsInPurchaseDateOrder", GUI_ContentArea::installed, GUI_ContentArea::purchaseDate, "", e0 + 9,
                     product::InstallState::Installed, true },
        ChangeCase { "OutsideTheSearchNothingMoves", GUI_ContentArea::notInstalled, GUI_ContentArea::alphabetical, "basses",
                     e0 + 2, product::InstallState::Installed, false },
        ChangeCase { "InsideTheSearchItLeaves", GUI_ContentArea::notInstalled, GUI_ContentArea::alphabetical, "basses",
                     e0 + 6, product::InstallState::Installed, true }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (ContentAreas, TheQueueAreaFollowsTheQueueAsAWholeRefreshWould)
{
    openWithCatalogue();
    auto& queue = showQueue();
    // Queues a product as the manager would: Queued state first, then the queue entry under the
    // lock, then the size change that listeners react to.
    const auto join = [this] (int id)
    {
        setState (id, product::InstallState::NotInstalled, product::QueueState::Queued);
        {
            const juce::ScopedLock lock (manager().queueLock);
            manager().queue.add ({ &manager().getProduct (id), false });
        }
        manager().sendQueueSizeChange (manager().getQueueSize());
    };
    // Takes the front entry off the queue under the lock and marks its product installed, as a
    // finished download would.
    const auto leaveFront = [this]
    {
        int id = 0;
        {
            const juce::ScopedLock lock (manager().queueLock);
            id = manager().queue.getReference (0).product->id;
            manager().queue.remove (0);
        }
        setState (id, product::InstallState::Installed);
        manager().sendQueueSizeChange (manager().getQueueSize());
    };
    struct Step
    {
        const char* name;
        std::function<void()> change;
        std::vector<int> cards;
    };
    // The queue order is e0 + 5, main, e0 + 1. The main product is listed first anyway. Removing
    // the front entry takes out e0 + 5.
    const Step steps[] = {
        { "an expansion queued", [&] { join (e0 + 5); }, { e0 + 5 } },
        { "a main product queued comes first", [&] { join (Demo::morvaMain); }, { Demo::morvaMain, e0 + 5 } },
        { "an expansion queued behind", [&] { join (e0 + 1); }, { Demo::morvaMain, e0 + 5, e0 + 1 } },
        { "the front entry done", leaveFront, { Demo::morvaMain, e0 + 1 } },
        { "a product outside the queue changed", [&] { setState (e0 + 3, product::InstallState::Installed); },
          { Demo::morvaMain, e0 + 1 } },
    };
    for (const auto& step : steps)
    {
        const auto before = listedBy (queue);
        const int asked = queue.itemRequests;
        step.change();
        ASSERT_TRUE (runPostedMessages());
        const auto changed = listedBy (queue);
        EXPECT_EQ (changed.cards, step.cards) << step.name;
        // The queue area, too, asks again only for the items from the first card that changed.
        EXPECT_EQ (queue.itemRequests - asked, itemsAskedFor (queue, before)) << step.name;
        queue.refresh();
        EXPECT_EQ (listedBy (queue), changed) << step.name << ": as a whole refresh lists it";
    }

    {
        // Empties the queue so the fixture ends with nothing queued.
        const juce::ScopedLock lock (manager().queueLock);
        manager().queue.clear();
    }
}

//==============================================================================
namespace
{
/** Expansions of a family "BULK" entered beside the demo catalogue, their icons marked ready so
    that no card asks for any. */
std::vector<int> addBulkFamily (ProductManager& manager, int count)
{
    std::vector<int> ids;
    for (int i = 0; i < count; ++i)
    {
        product::Instance record;
        // Ids start at 900000, kept apart from the demo catalogue's ids.
        record.id = 900000 + i;
        record.family = "BULK";
        record.category = "exp";
        record.name = "Bulk " + juce::String (i);
        // With icons marked ready, no card queues a decode, so icon work cannot slow the slices.
        record.iconsReady = true;
        manager.addProduct (record);
        ids.push_back (record.id);
    }
    return ids;
}
} // namespace

TEST_F (ContentAreas, AFamilyOfThousandsGetsItsCardsInSlicesAndShowsEveryOneWhenDone)
{
    openWithCatalogue();
    // Two full slices plus 100 cards: slicing must run past a second boundary.
    const int count = 2 * GUI_ContentArea::cardSlice + 100;
    addBulkFamily (manager(), count);
    GUI_ContentArea area (manager(), main().progressFormatter, main().viewHost, main().metadata, "BULK");
    area.setVisible (true);
    area.setBounds (0, 0, 931, 900);

    // The expansion ids are complete at once; only the card components come in slices.
    EXPECT_EQ (area.expansionIds.size(), count) << "listed whole at once";
    // First pass: header plus one slice.
    EXPECT_EQ (area.grid.getNumItems(), 1 + GUI_ContentArea::cardSlice) << "the expansions header and the first slice";
    EXPECT_FALSE (area.hasAllCards());
    EXPECT_EQ (std::vector<int> (expansionsHeader (area)->ids.begin(), expansionsHeader (area)->ids.end()), shown (area))
        << "bulk actions reach the cards still to come";

    ASSERT_TRUE (pumpUntil ([&] { return area.hasAllCards(); }, 20000));
    EXPECT_EQ (area.grid.getNumItems(), 1 + count);
    const auto listed = listedBy (area);
    EXPECT_EQ (listed.cards, listed.expansions) << "every card, in order";
    for (int item = 2; item < area.grid.getNumItems(); ++item)
    {
        const auto previous = holderOf (area, item - 1)->getBounds(), next = holderOf (area, item)->getBounds();
        // Each item lies after the one before it: lower down, or on the same row and to its right.
        ASSERT_TRUE (next.getY() > previous.getY() || (next.getY() == previous.getY() && next.getX() > previous.getRight()))
            << "item " << item << " lies after the one before it";
    }
    // The header is item 0, so item count is the last card. The content must be tall enough to
    // scroll to it.
    EXPECT_GE (area.grid.getViewport()->getViewedComponent()->getHeight(), holderOf (area, count)->getBottom())
        << "the content reaches the last card";
}

TEST_F (ContentAreas, AnAreaGoneWithARefreshPendingStopsListeningAndTheOthersRefresh)
{
    openWithCatalogue();
    auto& queue = showQueue();
    ASSERT_TRUE (runPostedMessages());
    const int queueBefore = queue.refreshCount;
    const ProductManager::Listener* gone = nullptr;
    {
        // An area built without a family and switched to queue mode, like the queue area, so both
        // react to the same events.
        GUI_ContentArea area (manager(), main().progressFormatter, main().viewHost, main().metadata, {});
        area.setQueueMode (true);
        area.filter = GUI_ContentArea::inQueue;
        area.setBounds (0, 0, 900, 600);
        // Both events ask this area for a refresh on the message loop. It is destroyed before that
        // loop turns.
        manager().sendQueueSizeChange (0);
        setState (e0, product::InstallState::Installed);
        gone = &area;
    }
    // Destroying the area removes it from the manager's listeners; the pointer is only compared,
    // never used.
    EXPECT_FALSE (manager().listeners.contains (const_cast<ProductManager::Listener*> (gone)));

    // The refresh the gone area had asked for would have run with the queue area's.
    ASSERT_TRUE (runPostedMessages());
    // The refresh still runs for the queue area, once.
    EXPECT_EQ (queue.refreshCount, queueBefore + 1);
    manager().sendQueueSizeChange (0);
    ASSERT_TRUE (runPostedMessages());
    EXPECT_EQ (queue.refreshCount, queueBefore + 2) << "later events reach the areas that are there";
}

TEST_F (ContentAreas, AnAreaGoneWhileMakingItsCardsMakesNoMore)
{
    openWithCatalogue();
    // Ten more than one slice, so each area needs a second pass to finish.
    addBulkFamily (manager(), GUI_ContentArea::cardSlice + 10);
    const auto makeArea = [this]
    {
        auto area = std::make_unique<GUI_ContentArea> (manager(), main().progressFormatter, main().viewHost, main().metadata, "BULK");
        area->setBounds (0, 0, 900, 600);
        return area;
    };
    auto gone = makeArea();
    ASSERT_FALSE (gone->hasAllCards());
    const auto staying = makeArea();
    ASSERT_FALSE (staying->hasAllCards());
    // Destroyed between slices; its remaining slice must not run.
    gone.reset();

    // The gone area's next slice was due before the one of the area that stays.
    ASSERT_TRUE (pumpUntil ([&] { return staying->hasAllCards(); }, 20000));
    // The staying area ends with its header and every card.
    EXPECT_EQ (staying->grid.getNumItems(), 1 + GUI_ContentArea::cardSlice + 10);
}
