/*
 * Covers how ProductManager reads its saved states and keeps its product records. The SavedStates
 * tests write lastKnownState.json before building the manager, since its constructor reads the
 * file, then inspect lastKnownStates or what addProduct returns. addProduct lays each saved state
 * over the incoming catalogue record unless a saved content folder has since disappeared. The
 * Records tests check that records keep their address across inserts, that unknown ids share one
 * empty record, the uninstall rule over parents, family sizes and queue lookups. They reach
 * internal members such as products, productIds, queue and queueLock directly, and build records
 * with the fixture's add and fill helpers.
 */
#include "tests/products/ProductManagerTestSupport.h"

#include <vector>

using Kest::Test::ProductManagerFixture;

namespace
{
using Records = ProductManagerFixture;
using SavedStates = ProductManagerFixture;
} // namespace

//==============================================================================
// "lastKnownState.json" as the constructor reads it

TEST_F (SavedStates, ReadsWhatItCanAndNothingElse)
{
    // Expected holds what one parsed entry should contain; folders are compared as full path
    // names, with "" meaning no folder.
    struct Expected
    {
        int id;
        int status;
        double completion;
        juce::String presetFolder, sampleFolder;
    };
    struct Case
    {
        const char* what;
        const char* text; // nullptr: no file at all
        // These are exactly the ids that lastKnownStates must hold, no more and no fewer, since
        // the sizes are compared first.
        std::vector<Expected> states;
    };

    // From the table: an id given as a string is converted, while non-numeric status or completion
    // reads as 0. A non-string or relative folder reads as empty. A status outside 0..5 becomes 0.
    // A non-object element is stored under id 0 with all zeros, and a later element with a
    // repeated id replaces the earlier one.
    const Case cases[] = {
        { "missing file", nullptr, {} },
        { "not JSON", "{ this is not json", {} },
        { "an object instead of an array", R"({"id": 1, "status": 3, "completion": 1})", {} },
        { "a number", "17", {} },
        { "empty array", "[]", {} },
        { "complete entries",
          R"([{"id": 5, "status": 3, "completion": 1, "presetFolder": "/x/Presets", "sampleFolder": "/x/Samples"},
              {"id": 6, "status": 4, "completion": 0.25}])",
          { { 5, 3, 1.0, "/x/Presets", "/x/Samples" }, { 6, 4, 0.25, "", "" } } },
        { "an element without id is stored under 0", R"([{"status": 2, "completion": 0.5}])", { { 0, 2, 0.5, "", "" } } },
        { "a later element with the same id wins",
          R"([{"id": 8, "status": 3, "completion": 1}, {"id": 8, "status": 2, "completion": 0}])",
          { { 8, 2, 0.0, "", "" } } },
        { "wrong types read as missing or converted",
          R"([{"id": "9", "status": "high", "completion": "most", "presetFolder": 12, "sampleFolder": "relative/path"}])",
          { { 9, 0, 0.0, "", "" } } },
        { "a status above 5 is not verified yet", R"([{"id": 10, "status": 6, "completion": 1}])", { { 10, 0, 1.0, "", "" } } },
        { "a negative status is not verified yet", R"([{"id": 11, "status": -1, "completion": 1}])", { { 11, 0, 1.0, "", "" } } },
        { "an element that is not an object", R"([42])", { { 0, 0, 0.0, "", "" } } },
    };

    for (const auto& testCase : cases)
    {
        // The file is deleted first so a case without text starts from no file rather than from
        // the previous case's text.
        stateFile().deleteFile();
        if (testCase.text != nullptr)
        {
            ASSERT_TRUE (stateFile().replaceWithText (testCase.text));
        }

        // A fresh manager is built per case because only the constructor reads the file.
        auto& pm = makeManager();
        ASSERT_EQ (pm.lastKnownStates.size(), testCase.states.size()) << testCase.what;
        for (const auto& expected : testCase.states)
        {
            // Presence is asserted before at(), so at() is only reached for an id that is there.
            ASSERT_EQ (pm.lastKnownStates.count (expected.id), 1u) << testCase.what;
            const auto& state = pm.lastKnownStates.at (expected.id);
            EXPECT_EQ (state.status, expected.status) << testCase.what;
            EXPECT_DOUBLE_EQ (state.completion, expected.completion) << testCase.what;
            EXPECT_EQ (state.presetFolder.getFullPathName(), expected.presetFolder) << testCase.what;
            EXPECT_EQ (state.sampleFolder.getFullPathName(), expected.sampleFolder) << testCase.what;
        }
        // The manager is released before the next case rewrites the file it read.
        manager.reset();
    }
}

TEST_F (SavedStates, AddProductRestoresThemUnlessTheContentVanished)
{
    const auto presets = scratch / "content/Presets";
    const auto samples = scratch / "content/Samples";
    ASSERT_TRUE (presets.createDirectory());
    ASSERT_TRUE (samples.createDirectory());
    // This path is never created, so entries naming it point at a folder that does not exist.
    const auto gone = (scratch / "content/gone").getFullPathName();

    auto array = juce::JSON::parse (
        R"([{"id": 1, "status": 3, "completion": 1},
            {"id": 2, "status": 3, "completion": 1, "presetFolder": "PRESETS", "sampleFolder": "SAMPLES"},
            {"id": 3, "status": 3, "completion": 1, "presetFolder": "GONE"},
            {"id": 4, "status": 4, "completion": 0.5, "sampleFolder": "GONE"},
            {"id": 5, "status": 5, "completion": 0.75}])");
    // The placeholders are swapped for full paths in the serialised text. Absolute paths matter,
    // since a relative folder reads back as empty according to the cases above.
    auto text = juce::JSON::toString (array)
                    .replace ("PRESETS", presets.getFullPathName())
                    .replace ("SAMPLES", samples.getFullPathName())
                    .replace ("GONE", gone);
    ASSERT_TRUE (stateFile().replaceWithText (text));

    // The manager is built only after the file is written, so its constructor reads these states.
    auto& pm = makeManager();

    struct Case
    {
        int id;
        int status;
        double completion;
    };
    // A vanished folder resets both the status and the completion: id 4 was saved at 0.5 and comes
    // back at 0.0.
    const Case cases[] = {
        { 1, product::Installed, 1.0 },       // no folders saved: restored as saved
        { 2, product::Installed, 1.0 },       // both folders still there
        { 3, product::NotInstalled, 0.0 },    // preset folder vanished
        { 4, product::NotInstalled, 0.0 },    // sample folder vanished
        { 5, product::Incompatible, 0.75 },   // any status comes back
        { 99, product::Unknown, 0.0 },        // nothing saved
    };
    for (const auto& c : cases)
    {
        product::Instance incoming;
        fill (incoming, c.id);
        incoming.installState = product::UpdateAvailable; // the parser's values are replaced
        incoming.completion = 0.3;
        // addProduct returns the stored record. Its state and completion come from the saved
        // state, or Unknown and 0 when nothing was saved, and never from the incoming
        // UpdateAvailable and 0.3.
        const auto& stored = pm.addProduct (incoming);
        EXPECT_EQ (stored.installState, c.status) << c.id;
        EXPECT_DOUBLE_EQ (stored.completion, c.completion) << c.id;
        // The returned reference is the very record that getProduct hands out.
        EXPECT_EQ (&stored, &pm.getProduct (c.id));
    }
}

//==============================================================================
// Records

TEST_F (Records, StayAtTheirAddressAndTakeTheLastListingOfAnId)
{
    auto& pm = makeManager();
    auto& first = add (1);
    // The 498 further inserts give the record container many chances to grow while first is held.
    for (int id = 2; id < 500; ++id)
        add (id);
    EXPECT_EQ (&first, &pm.getProduct (1)) << "inserting never moves a record";

    product::Instance again;
    // The second listing of id 1 carries a different family and name.
    fill (again, 1, "Brambler");
    again.name = "Second listing";
    // Listing id 1 again overwrites the existing record in place instead of adding a new one.
    auto& replaced = pm.addProduct (again);
    EXPECT_EQ (&replaced, &first);
    EXPECT_EQ (replaced.name, "Second listing");
    EXPECT_EQ (replaced.family, "Brambler");
    // productIds records every listing: ids 1 to 499 plus the repeated 1 gives 500, with 1 at both
    // ends. products keeps one record per id, 499.
    EXPECT_EQ (pm.productIds.size(), 500u);
    EXPECT_EQ (pm.productIds.front(), 1);
    EXPECT_EQ (pm.productIds.back(), 1);
    EXPECT_EQ (pm.products.size(), 499u);
}

TEST_F (Records, UnknownIdsGetOneSharedEmptyRecordAndALogLine)
{
    auto& pm = makeManager();
    add (1);

    ::testing::internal::CaptureStderr();
    auto& empty = pm.getProduct (12345);
    auto& again = pm.getProduct (777);
    const auto logged = ::testing::internal::GetCapturedStderr();

    EXPECT_NE (logged.find ("Unknown product id: 12345"), std::string::npos) << logged;
    EXPECT_NE (logged.find ("Unknown product id: 777"), std::string::npos) << logged;
    // Both unknown ids return the same object, not a new record each time.
    EXPECT_EQ (&empty, &again);
    // The shared record carries the defaults of a freshly built product::Instance.
    EXPECT_EQ (empty.id, 0);
    EXPECT_EQ (empty.installState, product::Unknown);
    EXPECT_TRUE (empty.isIdle());
    EXPECT_TRUE (empty.visible);
    EXPECT_TRUE (empty.files.empty());

    // hasProduct does not count the shared empty record; the queries on an unknown id answer false
    // or -1.
    EXPECT_FALSE (pm.hasProduct (12345));
    EXPECT_TRUE (pm.hasProduct (1));
    EXPECT_FALSE (pm.canUninstall (12345));
    EXPECT_EQ (pm.getQueuePosition (12345), -1);
    EXPECT_FALSE (pm.isQueuedForVerify (12345));
}

TEST_F (Records, CanUninstallOnlyInstalledProductsWithoutInstalledParents)
{
    auto& pm = makeManager();
    struct Case
    {
        const char* what;
        int state;
        std::vector<int> parentStates; // -1: a parent id that is not in the catalogue
        bool expected;
    };
    // The rule from the table: only Installed or UpdateAvailable can be uninstalled, and only
    // while no parent is Installed or UpdateAvailable. Unknown, NotInstalled or absent parents do
    // not block.
    const Case cases[] = {
        { "not installed", product::NotInstalled, {}, false },
        { "unknown", product::Unknown, {}, false },
        { "installed", product::Installed, {}, true },
        { "update available", product::UpdateAvailable, {}, true },
        { "a parent has an update", product::Installed, { product::NotInstalled, product::UpdateAvailable }, false },
        { "a parent is installed", product::UpdateAvailable, { product::Installed }, false },
        { "parents unknown or not installed", product::Installed, { product::Unknown, product::NotInstalled, -1 }, true },
    };

    // Ids are handed out in sequence, so each subject's parents take the next ids and never
    // collide with another case.
    int nextId = 1;
    for (const auto& c : cases)
    {
        auto& subject = add (nextId++);
        subject.installState = c.state;
        for (const auto parentState : c.parentStates)
        {
            const int parentId = nextId++;
            subject.parents.push_back (parentId);
            // A negative entry leaves the parent id without a record, so canUninstall meets an id
            // missing from the catalogue.
            if (parentState >= 0)
                add (parentId).installState = parentState;
        }
        EXPECT_EQ (pm.canUninstall (subject.id), c.expected) << c.what;
    }
}

TEST_F (Records, FamilySizeAddsTheTruncatedBytesOnDisk)
{
    auto& pm = makeManager();
    // Each record adds totalLength × completion, cut toward zero, to its family's total.
    auto set = [this] (int id, const std::string& family, juce::int64 length, double completion)
    {
        auto& r = add (id, family);
        r.totalLength = length;
        r.completion = completion;
    };
    set (1, "Morva", 1000, 0.5);      // 500
    set (2, "Morva", 3, 0.5);         // 1.5 -> 1
    set (3, "Morva", 0, 1.0);         // no file list: nothing
    set (4, "morva", 1000, 1.0);      // other letter case: not this family
    set (5, "Brambler", 7000, 1.0);
    // A length above 32 bits checks that the sum is kept in 64 bits.
    set (6, "Morva", 5'000'000'000LL, 1.0);
    set (7, "M\xc3\xb6rva", 40, 1.0); // a name beyond ASCII: a family of its own

    // 500 + 1 + 0 + 5,000,000,000 = 5,000,000,501. The lowercase "morva" and the non-ASCII name
    // are left out because family names must match exactly.
    EXPECT_EQ (pm.getFamilySize ("Morva"), 5'000'000'501LL);
    EXPECT_EQ (pm.getFamilySize (juce::String::fromUTF8 ("M\xc3\xb6rva")), 40);
    EXPECT_EQ (pm.getFamilySize ("Brambler"), 7000);
    // A family with no records sizes to 0.
    EXPECT_EQ (pm.getFamilySize ("Nobody"), 0);
}

TEST_F (Records, QueueQueriesFindTheFirstEntry)
{
    auto& pm = makeManager();
    auto& a = add (1);
    auto& b = add (2);
    auto& c = add (3);
    {
        // The queue is filled directly, holding queueLock as the manager's own code would.
        const juce::ScopedLock lock (pm.queueLock);
        pm.queue.add ({ &a, false });
        pm.queue.add ({ &b, true });
        // Product 1 is queued twice: first as a download (false), then as a verify (true).
        pm.queue.add ({ &a, true });
    }

    EXPECT_EQ (pm.getQueueSize(), 3);
    // A position is the index of the id's first entry, so the later entry for product 1 is
    // ignored.
    EXPECT_EQ (pm.getQueuePosition (1), 0);
    EXPECT_EQ (pm.getQueuePosition (2), 1);
    EXPECT_EQ (pm.getQueuePosition (c.id), -1);
    EXPECT_FALSE (pm.isQueuedForVerify (1)) << "the first entry of product 1 is a download";
    EXPECT_TRUE (pm.isQueuedForVerify (2));
    EXPECT_FALSE (pm.isQueuedForVerify (3));
}
