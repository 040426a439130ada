/*
 * Builds catalogue replies with nlohmann::json and feeds them to the manager through
 * ProductManagerTestAccess::parseCatalogue, then checks the records, the registered families, the
 * broadcasts caught by the fixture's recorder and the lines caught by LogWatch. Every reply starts
 * from one two-family catalogue, so where parsing stops shows in which products remain. A
 * parameterised table covers each malformed key, document and list. Separate tests cover
 * purchase-date fallbacks, how product ids and status are read, a failed request, unusable family
 * names, and a held task pool that shows a new family's first-run job is queued only after the
 * whole catalogue is read.
 */
#include "tests/products/CatalogueTestSupport.h"

#include <functional>

namespace
{
using json = nlohmann::json;
using Kest::Test::LogWatch;

// Every key is a string, as the parser expects; DISPLAY_NAME is derived from the id, so "1001"
// gives "Name_1001". All products share the release date 2026-01-15, which is what the
// purchase-date tests expect to fall back to.
json productObject (const char* id, const char* family, const char* category)
{
    return { { "PRODUCT_ID", id },       { "FAMILY", family },
             { "CATEGORY", category },   { "DISPLAY_NAME", std::string ("Name_") + id },
             { "VERSION", "1.2.3" },     { "LAST_MODIFICATION", "2026-05-01 10:00" },
             { "RELEASEDATE", "2026-01-15" }, { "PAYMENT_DATE", "2026-02-01" } };
}

/** Two families: Morva (1001 main, 1002 expansion) and Brambler (2001 main). */
json baseCatalogue()
{
    json c;
    // Morva's code comes first in "families", so a fault placed in Brambler's data is met only
    // after both Morva products have been read.
    c["families"] = { "MV", "BR" };
    c["familyNames"] = { { "MV", "Morva" }, { "BR", "Brambler" } };
    c["categories"] = { { "MV", { "main", "exp" } }, { "BR", { "main" } } };
    c["data"]["MV"]["main"] = { productObject ("1001", "Morva", "main") };
    c["data"]["MV"]["exp"] = { productObject ("1002", "Morva", "exp") };
    c["data"]["BR"]["main"] = { productObject ("2001", "Brambler", "main") };
    return c;
}

// Returns a reference to Brambler's only product, 2001, so edits change the catalogue in place.
// The fault table puts its faults here, which is why its usual result is that 1001 and 1002 stay
// while 2001 is missing.
json& secondFamilyProduct (json& c) { return c["data"]["BR"]["main"][0]; }

class Catalogue : public Kest::Test::FamilyFixture
{
protected:
    // ok = false stands for a request that failed. The loop is run for 20 ms afterwards because
    // broadcasts reach the recorder only through the message loop.
    void parse (const std::string& body, bool ok = true)
    {
        // Only the events are cleared, not recorder.actions, so
        // AFailedRequestKeepsTheCatalogueAndSaysWhy sees one "data_loaded" from each of its two
        // parses.
        recorder.events.clear();
        ProductManagerTestAccess::parseCatalogue (*manager, body, ok);
        // Broadcasts arrive through the message loop.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    std::vector<int> ids() const { return manager->getProductIds(); }
    // Exactly one productsChanged, counted only since the last parse because that call clears the
    // events.
    bool productsChangedSent() const { return recorder.count ("productsChanged") == 1; }
};

TEST_F (Catalogue, AValidReplyFillsFamiliesAndRecords)
{
    auto c = baseCatalogue();
    // This product sets every optional key the parser reads, plus a key it does not know, to check
    // each value's mapping onto the record.
    auto& full = c["data"]["MV"]["main"][0];
    full["STATUS"] = "IN DEVELOPMENT";
    full["FREE"] = true;
    full["LOGO"] = "/images/logo.png";
    full["MIN_WIN"] = "10.0.17763";
    // The fractional 2001.9 is expected back as 2001, so numeric requirements keep only their
    // whole part.
    full["ZUBIT_REQUIREMENTS"] = { 1002, 2001.9 };
    full["ZUBIT_PARENTS"] = { 7 };
    full["ZUBIT_LOGO"] = "/images/header.png";
    full["ZUBIT_SCREENSHOT"] = "/images/shot.png";
    full["ZUBIT_DESCRIPTION"] = "A synth";
    full["DISPLAY_NAME"] = "Morva_Two_Words";
    // An unknown key on a product and an unknown top-level key (next line) are both ignored:
    // parsing still completes with all three records.
    full["UNKNOWN_KEY"] = { 1, 2 };
    c["somethingElse"] = 42;

    LogWatch log;
    parse (c.dump());

    EXPECT_EQ (ids(), (std::vector<int> { 1001, 1002, 2001 }));
    // Expected as Brambler, Morva, not in the reply's order of MV then BR.
    EXPECT_EQ (manager->getFamilies(), (std::vector<juce::String> { "Brambler", "Morva" }));
    EXPECT_FALSE (manager->noFamilies);
    EXPECT_EQ (recorder.actions, (std::vector<juce::String> { "data_loaded" }));
    // Families first (in the reply's order), then one productsChanged at the end.
    ASSERT_FALSE (recorder.events.empty());
    EXPECT_EQ (recorder.events.back(), "productsChanged");
    EXPECT_EQ (recorder.count ("familyAdded:Morva"), 1);
    EXPECT_EQ (recorder.count ("familyAdded:Brambler"), 1);
    // Only the start is matched because the path after "@ " depends on the fixture's folders.
    EXPECT_TRUE (log.containsStart ("Family: Morva @ ", Kest::LogLevel::info));

    const auto& p = manager->getProduct (1001);
    EXPECT_EQ (p.family, "Morva");
    EXPECT_EQ (p.category, "main");
    EXPECT_TRUE (p.inDevelopment);
    EXPECT_EQ (p.name, juce::String::fromUTF8 ("Morva\xc2\xa0Two\xc2\xa0Words"));
    EXPECT_EQ (p.version, "1.2.3");
    EXPECT_TRUE (p.isFree);
    EXPECT_EQ (p.logoUrl, "/images/logo.png");
    EXPECT_EQ (p.minWin, "10.0.17763");
    EXPECT_EQ (p.requirements, (std::vector<int> { 1002, 2001 }));
    EXPECT_EQ (p.parents, (std::vector<int> { 7 }));
    EXPECT_EQ (p.headerLogoUrl, "/images/header.png");
    EXPECT_EQ (p.screenshotUrl, "/images/shot.png");
    EXPECT_EQ (p.description, "A synth");
    EXPECT_EQ (p.lastModification, "2026-05-01 10:00");
    EXPECT_EQ (p.releaseDate, "2026-01-15");
    EXPECT_EQ (p.purchaseDate, "2026-02-01");

    // Product 2001 has only the keys from productObject, so its optional fields keep their
    // defaults.
    const auto& defaults = manager->getProduct (2001);
    EXPECT_FALSE (defaults.inDevelopment);
    EXPECT_FALSE (defaults.isFree);
    EXPECT_TRUE (defaults.requirements.empty());
    EXPECT_TRUE (defaults.logoUrl.empty());
}

TEST_F (Catalogue, OptionalKeysTakeTheirDefaults)
{
    json c;
    c["families"] = { "MV" };
    c["familyNames"] = { { "MV", "Morva" } };
    c["categories"] = { { "MV", { "main" } } };
    // Only the five keys whose absence the fault table shows to be fatal. VERSION becomes "0.0.0",
    // and with no PAYMENT_DATE the purchase date falls back to the release date, which is empty
    // here too.
    c["data"]["MV"]["main"] = { { { "PRODUCT_ID", "5" }, { "FAMILY", "Morva" }, { "CATEGORY", "main" },
                                  { "DISPLAY_NAME", "Plain" }, { "LAST_MODIFICATION", "x" } } };
    parse (c.dump());

    const auto& p = manager->getProduct (5);
    EXPECT_EQ (p.version, "0.0.0");
    EXPECT_EQ (p.purchaseDate, "");
    EXPECT_EQ (p.releaseDate, "");
    EXPECT_TRUE (productsChangedSent());
}

//==============================================================================
// The reply's faults, as a table over the two-family catalogue.

struct CatalogueCase
{
    const char* name;
    // A function, so each case builds its reply when the test runs rather than when the table is
    // set up.
    std::function<std::string()> body;
    std::vector<int> ids;        // records in the manager afterwards
    bool completes;              // productsChanged was sent
    const char* logged;          // an ERR line, or null
    // What getFamilies returns afterwards.
    std::vector<juce::String> families;
};

// Names the case in test names (the default prints its bytes, addresses included).
void PrintTo (const CatalogueCase& c, std::ostream* out) { *out << c.name; }

// Starts from a fresh baseCatalogue on every call, so one case's edit never carries into another.
std::string edited (const std::function<void (json&)>& edit)
{
    auto c = baseCatalogue();
    edit (c);
    return c.dump();
}

// Key and value are captured by value so the returned function still works when the table is used,
// after this call has returned.
std::function<std::string()> secondProductWith (const char* key, json value)
{
    return [key, value] { return edited ([&] (json& c) { secondFamilyProduct (c)[key] = value; }); };
}

std::function<std::string()> secondProductWithout (const char* key)
{
    return [key] { return edited ([&] (json& c) { secondFamilyProduct (c).erase (key); }); };
}

const std::vector<int> firstFamily { 1001, 1002 };
const std::vector<int> all { 1001, 1002, 2001 };
const std::vector<juce::String> both { "Brambler", "Morva" };
// Matched with contains, so the logged line may carry more text after these words.
const char* const parseError = "Error parsing product data";

class CatalogueFaults : public Catalogue, public ::testing::WithParamInterface<CatalogueCase>
{
};

TEST_P (CatalogueFaults, EndWhereTheFaultIs)
{
    const auto& c = GetParam();
    LogWatch log;
    parse (c.body());

    EXPECT_EQ (ids(), c.ids);
    EXPECT_EQ (productsChangedSent(), c.completes);
    EXPECT_EQ (manager->getFamilies(), c.families);
    // "data_loaded" is broadcast exactly once whether parsing completes, stops at a fault or reads
    // nothing.
    EXPECT_EQ (recorder.actions, (std::vector<juce::String> { "data_loaded" }));
    // Without an expected line, only the parse error must be absent; other error lines are not
    // checked.
    if (c.logged != nullptr)
        EXPECT_TRUE (log.contains (c.logged, Kest::LogLevel::error)) << c.logged;
    else
        EXPECT_FALSE (log.contains (parseError, Kest::LogLevel::error));
}

// The table's pattern is that a fault in Brambler's product, or in its category list, leaves the
// Morva records and both families but withholds productsChanged. A numeric second family code
// stops family registration, so only Morva is listed. A family code without a usable name is
// skipped on its own, so parsing still completes. A faulty auto-downloads, delete-list or
// rename-list keeps all three records but withholds productsChanged, so those lists are read after
// the products.
INSTANTIATE_TEST_SUITE_P (
    Table, CatalogueFaults,
    ::testing::Values (
        CatalogueCase { "valid", [] { return baseCatalogue().dump(); }, all, true, nullptr, both },
        CatalogueCase { "emptyObject", [] { return std::string ("{}"); }, {}, true, nullptr, {} },
        // not JSON, or not the expected document
        CatalogueCase { "notJson", [] { return std::string ("<html>"); }, {}, false, parseError, {} },
        CatalogueCase { "empty", [] { return std::string(); }, {}, false, parseError, {} },
        CatalogueCase { "rootArray", [] { return std::string ("[]"); }, {}, false, parseError, {} },
        CatalogueCase { "trailingComma", [] { return std::string ("{\"families\": [],}"); }, {}, false, parseError, {} },
        CatalogueCase { "comment", [] { return std::string ("{/* x */}"); }, {}, false, parseError, {} },
        CatalogueCase { "familiesNotArray", [] { return edited ([] (json& c) { c["families"] = "MV"; }); }, {}, false, parseError, {} },
        CatalogueCase { "familyCodeNumber", [] { return edited ([] (json& c) { c["families"][1] = 7; }); }, firstFamily, false, parseError, { "Morva" } },
        CatalogueCase { "categoryNotString", [] { return edited ([] (json& c) { c["categories"]["BR"] = { 1 }; }); }, firstFamily, false, parseError, both },
        CatalogueCase { "categoriesNotArray", [] { return edited ([] (json& c) { c["categories"]["BR"] = "main"; }); }, firstFamily, false, parseError, both },
        CatalogueCase { "productsNotArray", [] { return edited ([] (json& c) { c["data"]["BR"]["main"] = json::object(); }); }, firstFamily, false, parseError, both },
        CatalogueCase { "productNotObject", [] { return edited ([] (json& c) { c["data"]["BR"]["main"] = { "2001" }; }); }, firstFamily, false, parseError, both },
        // each key of the wrong type
        CatalogueCase { "idNumber", secondProductWith ("PRODUCT_ID", 2001), firstFamily, false, parseError, both },
        CatalogueCase { "familyNumber", secondProductWith ("FAMILY", 1), firstFamily, false, parseError, both },
        CatalogueCase { "categoryNull", secondProductWith ("CATEGORY", nullptr), firstFamily, false, parseError, both },
        CatalogueCase { "nameArray", secondProductWith ("DISPLAY_NAME", json::array()), firstFamily, false, parseError, both },
        CatalogueCase { "versionNumber", secondProductWith ("VERSION", 1.2), firstFamily, false, parseError, both },
        CatalogueCase { "freeString", secondProductWith ("FREE", "true"), firstFamily, false, parseError, both },
        CatalogueCase { "freeNumber", secondProductWith ("FREE", 1), firstFamily, false, parseError, both },
        CatalogueCase { "logoNull", secondProductWith ("LOGO", nullptr), firstFamily, false, parseError, both },
        CatalogueCase { "minWinNumber", secondProductWith ("MIN_WIN", 10), firstFamily, false, parseError, both },
        CatalogueCase { "requirementsString", secondProductWith ("ZUBIT_REQUIREMENTS", "1001"), firstFamily, false, parseError, both },
        CatalogueCase { "requirementText", secondProductWith ("ZUBIT_REQUIREMENTS", { "1001" }), firstFamily, false, parseError, both },
        CatalogueCase { "parentBoolean", secondProductWith ("ZUBIT_PARENTS", { true }), firstFamily, false, parseError, both },
        CatalogueCase { "headerLogoObject", secondProductWith ("ZUBIT_LOGO", json::object()), firstFamily, false, parseError, both },
        CatalogueCase { "screenshotNumber", secondProductWith ("ZUBIT_SCREENSHOT", 3), firstFamily, false, parseError, both },
        CatalogueCase { "descriptionBoolean", secondProductWith ("ZUBIT_DESCRIPTION", false), firstFamily, false, parseError, both },
        CatalogueCase { "lastModificationNumber", secondProductWith ("LAST_MODIFICATION", 20260501), firstFamily, false, parseError, both },
        CatalogueCase { "releaseDateNumber", secondProductWith ("RELEASEDATE", 2026), firstFamily, false, parseError, both },
        CatalogueCase { "paymentDateNull", secondProductWith ("PAYMENT_DATE", nullptr), firstFamily, false, parseError, both },
        CatalogueCase { "statusNumberIsFine", secondProductWith ("STATUS", 3), all, true, nullptr, both },
        // missing required keys
        CatalogueCase { "noId", secondProductWithout ("PRODUCT_ID"), firstFamily, false, parseError, both },
        CatalogueCase { "noFamily", secondProductWithout ("FAMILY"), firstFamily, false, parseError, both },
        CatalogueCase { "noCategory", secondProductWithout ("CATEGORY"), firstFamily, false, parseError, both },
        CatalogueCase { "noDisplayName", secondProductWithout ("DISPLAY_NAME"), firstFamily, false, parseError, both },
        CatalogueCase { "noLastModification", secondProductWithout ("LAST_MODIFICATION"), firstFamily, false, parseError, both },
        // missing lists are empty
        CatalogueCase { "noCategories", [] { return edited ([] (json& c) { c.erase ("categories"); }); }, {}, true, nullptr, both },
        CatalogueCase { "noData", [] { return edited ([] (json& c) { c.erase ("data"); }); }, {}, true, nullptr, both },
        CatalogueCase { "noCategoryProducts", [] { return edited ([] (json& c) { c["data"]["MV"].erase ("exp"); }); }, { 1001, 2001 }, true, nullptr, both },
        CatalogueCase { "codeNotListed", [] { return edited ([] (json& c) { c["families"] = { "MV" }; }); }, firstFamily, true, nullptr, { "Morva" } },
        // unknown family: a code without a usable name is skipped alone
        CatalogueCase { "unknownFamily", [] { return edited ([] (json& c) { c["familyNames"].erase ("BR"); }); }, firstFamily, true, "BR is missing a family name", { "Morva" } },
        CatalogueCase { "familyNameNumber", [] { return edited ([] (json& c) { c["familyNames"]["BR"] = 5; }); }, firstFamily, true, "BR is missing a family name", { "Morva" } },
        CatalogueCase { "noFamilyNames", [] { return edited ([] (json& c) { c.erase ("familyNames"); }); }, {}, true, "MV is missing a family name", {} },
        // malicious family names become nothing on disk
        CatalogueCase { "familyNameTraversal", [] { return edited ([] (json& c) { c["familyNames"]["BR"] = "../../evil"; }); }, firstFamily, true, "BR has an unusable family name", { "Morva" } },
        CatalogueCase { "familyNameDollar", [] { return edited ([] (json& c) { c["familyNames"]["BR"] = "tmp$/x"; }); }, firstFamily, true, "BR has an unusable family name", { "Morva" } },
        CatalogueCase { "productFamilyTraversal", secondProductWith ("FAMILY", "..\\..\\evil"), firstFamily, true, "Product 2001 has an unusable family name", both },
        // the lists after the products
        CatalogueCase { "autoDownloadWithoutUrl", [] { return edited ([] (json& c) { c["auto-downloads"] = { { { "NAME", "$morva$/x" } } }; }); }, all, false, parseError, both },
        CatalogueCase { "autoDownloadNameNumber", [] { return edited ([] (json& c) { c["auto-downloads"] = { { { "NAME", 1 }, { "URL", "u" } } }; }); }, all, false, parseError, both },
        CatalogueCase { "autoDownloadsObject", [] { return edited ([] (json& c) { c["auto-downloads"] = json::object(); }); }, all, false, parseError, both },
        CatalogueCase { "deleteListNumber", [] { return edited ([] (json& c) { c["delete-list"] = { "$morva$/a", 2 }; }); }, all, false, parseError, both },
        CatalogueCase { "renameListNumber", [] { return edited ([] (json& c) { c["rename-list"] = { 2 }; }); }, all, false, parseError, both },
        CatalogueCase { "listsValid", [] { return edited ([] (json& c) {
                            // An auto-download needs both NAME and URL as strings, as
                            // autoDownloadWithoutUrl and autoDownloadNameNumber show.
                            c["auto-downloads"] = { { { "NAME", "$morva$/Data/tags.json" }, { "URL", "https://x/y" } } };
                            c["delete-list"] = json::array();
                            // A rename entry without the " > " separator does not fail parsing:
                            // this case still completes.
                            c["rename-list"] = { "$morva$/a/ > $morva$/b/", "no separator" };
                        }); }, all, true, nullptr, both }),
    [] (const ::testing::TestParamInfo<CatalogueCase>& info) { return std::string (info.param.name); });

//==============================================================================
TEST_F (Catalogue, PurchaseDatesOfZerosEmptyOrAbsentAreTheReleaseDate)
{
    auto c = baseCatalogue();
    // Three fallbacks to the release date: a date of zeros, an empty date, and (two lines on) a
    // missing PAYMENT_DATE on 2001.
    c["data"]["MV"]["main"][0]["PAYMENT_DATE"] = "0000-00-00";
    c["data"]["MV"]["exp"][0]["PAYMENT_DATE"] = "";
    secondFamilyProduct (c).erase ("PAYMENT_DATE");
    // 1003 becomes the second exp product, index 1, which the next line edits.
    c["data"]["MV"]["exp"].push_back (productObject ("1003", "Morva", "exp"));
    c["data"]["MV"]["exp"][1]["PAYMENT_DATE"] = "0000";
    parse (c.dump());

    for (const int id : { 1001, 1002, 2001 })
        EXPECT_EQ (manager->getProduct (id).purchaseDate, "2026-01-15") << id;
    EXPECT_EQ (manager->getProduct (1003).purchaseDate, "0000"); // not "0000-": a date of its own
}

TEST_F (Catalogue, ProductIdsAreReadAsLeadingDecimalDigits)
{
    // Worked readings: "123abc" gives 123, "  42" skips the spaces to give 42, "+7" and "-5" keep
    // their sign, "abc" and "" give 0, and "99999999999" is clamped to 2147483647.
    const std::vector<std::pair<const char*, int>> cases { { "123abc", 123 }, { "  42", 42 },   { "+7", 7 },
                                                           { "-5", -5 },      { "abc", 0 },     { "", 0 },
                                                           { "99999999999", 2147483647 } };
    auto c = baseCatalogue();
    // Main is emptied so that only the seven test products plus 1002 and 2001 remain, and no id
    // from a case collides with 1001.
    c["data"]["MV"]["main"] = json::array();
    for (const auto& [text, id] : cases)
    {
        auto p = productObject ("0", "Morva", "main");
        p["PRODUCT_ID"] = text;
        p["DISPLAY_NAME"] = text;
        c["data"]["MV"]["main"].push_back (p);
    }
    parse (c.dump());

    for (const auto& [text, id] : cases)
    {
        // Each id is checked both by lookup and in the id list, so a record reachable by only one
        // of them fails.
        ASSERT_TRUE (manager->hasProduct (id)) << text;
        EXPECT_TRUE (std::find (ids().begin(), ids().end(), id) != ids().end()) << text;
    }
}

TEST_F (Catalogue, StatusIsInDevelopmentOnlyForTheExactWords)
{
    // Only the exact upper-case words count. Null, a number and other text all give false without
    // a parse error, unlike a wrongly typed value on the other keys.
    const std::vector<std::pair<json, bool>> cases { { "IN DEVELOPMENT", true }, { "in development", false },
                                                     { nullptr, false },         { 1, false },
                                                     { "RELEASED", false } };
    auto c = baseCatalogue();
    c["data"]["MV"]["main"] = json::array();
    // Ids 1 to 5 follow the cases' order, so the checking loop below can find each case's record
    // again by counting from 1.
    int id = 1;
    for (const auto& [status, expected] : cases)
    {
        auto p = productObject (std::to_string (id++).c_str(), "Morva", "main");
        p["STATUS"] = status;
        c["data"]["MV"]["main"].push_back (p);
    }
    parse (c.dump());

    id = 1;
    for (const auto& [status, expected] : cases)
        EXPECT_EQ (manager->getProduct (id++).inDevelopment, expected) << status.dump();
}

// A failed request changes nothing of the catalogue; it broadcasts "data_loaded" and tells the
// listeners (and the log) why.
TEST_F (Catalogue, AFailedRequestKeepsTheCatalogueAndSaysWhy)
{
    // A catalogue is loaded first so the failed request has records to keep.
    parse (baseCatalogue().dump());
    LogWatch log;
    struct FailureListener : public ProductManager::Listener
    {
        void catalogueFailed (const juce::String& reason) override { reasons.add (reason); }
        juce::StringArray reasons;
    } failures;
    manager->addListener (&failures);
    // The body has an empty family list and is passed with ok = false. All three records remaining
    // afterwards shows that a failed request's body is not parsed.
    parse (edited ([] (json& c) { c["families"] = json::array(); }), false);
    manager->removeListener (&failures);

    EXPECT_EQ (ids(), all);
    // No productsChanged and no familyAdded for the failed request, yet a second "data_loaded"
    // still arrives.
    EXPECT_TRUE (recorder.events.empty());
    EXPECT_EQ (recorder.actions, (std::vector<juce::String> { "data_loaded", "data_loaded" }));
    // A failed request reports that the server could not be reached, and logs exactly one line.
    EXPECT_EQ (failures.reasons, juce::StringArray ("The server could not be reached."));
    EXPECT_EQ (log.lines().size(), 1u);
}

TEST_F (Catalogue, NoFamiliesFollowsTheRegisteredFamilies)
{
    // "{}" registers no family, so noFamilies is true; the full catalogue then registers two and
    // clears it.
    parse ("{}");
    EXPECT_TRUE (manager->noFamilies);
    parse (baseCatalogue().dump());
    EXPECT_FALSE (manager->noFamilies);
}

TEST_F (Catalogue, AMaliciousFamilyNameWritesNothingOutsideTheSharedFolder)
{
    const auto outside = scratch / "evil";
    // Unchecked, "Kest/" + "../../evil" + "/settings.json" would land in the scratch folder.
    parse (edited ([] (json& c) { c["familyNames"]["BR"] = "../../evil"; }));

    EXPECT_FALSE (outside.exists());
    EXPECT_EQ (manager->getPathVariable ("../../evil"), "");
    // Morva's settings are written under a lower-case folder in the shared folder, while
    // Brambler's unusable name leads to no file at all.
    EXPECT_TRUE (shared().getChildFile ("Kest/morva/settings.json").existsAsFile());
}

} // namespace

namespace
{
/** Holds the task pool's one worker until the test lets it go. */
struct HoldJob : public juce::ThreadPoolJob
{
    // Keeps a reference to the event, so the event must outlive the job.
    explicit HoldJob (juce::WaitableEvent& g) : juce::ThreadPoolJob ("Hold"), gate (g) {}
    JobStatus runJob() override
    {
        // Waits in 10 ms steps so that a request to exit, as removeAllJobs makes, also ends the
        // job without the gate being signalled.
        while (! shouldExit() && ! gate.wait (10)) {}
        return jobHasFinished;
    }
    juce::WaitableEvent& gate;
};

/** What the task pool holds each time a family's folder is set while the catalogue is read. */
struct FolderWatch : public ProductManager::Listener
{
    explicit FolderWatch (ProductManager& m) : manager (m) {}
    // Takes a snapshot of the task pool's job names at the moment a family folder is set, while
    // the catalogue is still being read.
    void foldersChanged() override
    {
        for (int i = 0; i < manager.taskPool.getNumJobs(); ++i)
            if (auto* job = manager.taskPool.getJob (i))
                jobsSeen.add (job->getJobName());
    }
    ProductManager& manager;
    juce::StringArray jobsSeen;
};
} // namespace

// A family's first run walks the product list on the task pool; while the catalogue is read that
// list still grows on the message thread, so the run may only start once the catalogue is in.
TEST_F (Catalogue, FirstRunsOfNewFamiliesWaitForTheWholeCatalogue)
{
    // A manual-reset event: once signalled it stays signalled, so the job's wait ends on its next
    // 10 ms check.
    juce::WaitableEvent gate { true };
    // With the one worker held, any job queued during the parse stays in the pool and can be seen
    // by name. Passing true hands the job to the pool to delete when it finishes.
    manager->taskPool.addJob (new HoldJob (gate), true);
    FolderWatch watch (*manager);
    manager->addListener (&watch);

    parse (baseCatalogue().dump());
    manager->removeListener (&watch);

    EXPECT_EQ (ids(), (std::vector<int> { 1001, 1002, 2001 }));
    // Folders were set while jobs were queued, yet none of those jobs was FirstRunJob; it is in
    // the pool only once parse has returned.
    EXPECT_FALSE (watch.jobsSeen.isEmpty()) << "no family folder was set while the catalogue was read";
    EXPECT_FALSE (watch.jobsSeen.contains ("FirstRunJob"));
    juce::StringArray after;
    for (int i = 0; i < manager->taskPool.getNumJobs(); ++i)
        if (auto* job = manager->taskPool.getJob (i))
            after.add (job->getJobName());
    EXPECT_TRUE (after.contains ("FirstRunJob"));

    // The gate is released, then the test waits up to 10000 ms for the pool to empty before the
    // fixture is torn down.
    gate.signal();
    manager->taskPool.removeAllJobs (true, 10000);
}
