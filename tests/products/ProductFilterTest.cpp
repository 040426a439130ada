#include "tests/products/CatalogueTestSupport.h"

#include <chrono>

namespace
{
/** Release date `days` days before now, as the catalogue writes it (local date). */
std::string daysAgo (double days)
{
    const auto when = juce::Time::getCurrentTime() - juce::RelativeTime::days (days);
    return juce::String::formatted ("%04d-%02d-%02d", when.getYear(), when.getMonth() + 1, when.getDayOfMonth())
        .toStdString();
}

struct Seed
{
    int id;
    const char* name; // "_" stands for a no-break space, as in the catalogue
    int installState;
    int queueState;
    bool isFree;
    std::string releaseDate;
};

struct FilterCase
{
    const char* search;
    int filter;
    std::vector<int> visible;
};

void PrintTo (const FilterCase& c, std::ostream* out) { *out << "\"" << c.search << "\" filter " << c.filter; }

class ProductFilter : public Kest::Test::ProductManagerFixture, public ::testing::WithParamInterface<FilterCase>
{
protected:
    void SetUp() override
    {
        makeManager();
        const std::vector<Seed> seeds {
            { 1, "Morva_Pads", product::Installed, product::Idle, false, "2020-01-01" },
            { 2, "Morva_Keys", product::UpdateAvailable, product::Queued, false, "2020-01-01" },
            { 3, "Brambler", product::NotInstalled, product::Downloading, true, "2020-01-01" },
            { 4, "Brambler_Drums", product::Unknown, product::Verifying, false, daysAgo (2) },
            { 5, "Tone*Bank", product::NotAvailable, product::Deleting, true, "2999-01-01" },
            { 6, "Old bank", product::Incompatible, product::Idle, false, "" },
            { 7, "Fresh", product::Installed, product::Idle, false, "garbage" },
        };
        for (const auto& seed : seeds)
        {
            product::Instance record;
            record.id = seed.id;
            record.family = "Morva";
            record.name = juce::String (seed.name).replaceCharacter ('_', (juce::juce_wchar) 0x00a0);
            record.isFree = seed.isFree;
            record.releaseDate = seed.releaseDate;
            auto& stored = manager->addProduct (record);
            stored.installState = seed.installState;
            stored.queueState = seed.queueState;
            stored.visible = false;
        }
    }

    std::vector<int> visibleIds() const
    {
        std::vector<int> ids;
        for (const int id : manager->getProductIds())
            if (manager->getProduct (id).visible)
                ids.push_back (id);
        return ids;
    }
};

TEST_P (ProductFilter, SetsVisibleBySearchAndCode)
{
    manager->applyFilter (GetParam().search, GetParam().filter);
    EXPECT_EQ (visibleIds(), GetParam().visible);
}

INSTANTIATE_TEST_SUITE_P (
    Table, ProductFilter,
    ::testing::Values (FilterCase { "", 0, { 1, 2, 3, 4, 5, 6, 7 } },
                       FilterCase { "", 1, { 1, 2, 7 } },
                       FilterCase { "", 2, { 3, 4, 5, 6 } },
                       FilterCase { "", 3, { 2 } },
                       FilterCase { "", 4, { 2, 3, 4 } },      // not the one being deleted
                       FilterCase { "", 5, { 3, 5 } },
                       FilterCase { "", 6, { 4, 5 } },         // a future date counts as new
                       FilterCase { "", 7, {} },
                       FilterCase { "", -1, {} },
                       FilterCase { "morva", 0, { 1, 2 } },    // case ignored
                       FilterCase { "a p", 0, { 1 } },         // the no-break space matches a blank
                       FilterCase { "brambler", 2, { 3, 4 } },
                       FilterCase { "brambler", 1, {} },
                       FilterCase { "K?ys", 0, { 2 } },        // wildcards typed by the user work
                       FilterCase { "*", 0, { 1, 2, 3, 4, 5, 6, 7 } },
                       FilterCase { "e*bank", 0, { 5 } },
                       FilterCase { "***morva", 0, { 1, 2 } }, // leading stars mean nothing
                       FilterCase { "e***bank", 0, { 5 } },    // a run of stars is one
                       FilterCase { "bank*", 0, { 5, 6 } },    // a trailing star takes nothing too
                       FilterCase { "b?ank", 0, {} },
                       FilterCase { "nothing", 0, {} }),
    [] (const ::testing::TestParamInfo<FilterCase>& info)
    {
        // As "Search_morva_Filter0": wildcards and blanks spelt out.
        std::string search;
        for (const char* c = info.param.search; *c != 0; ++c)
            search += *c == '*' ? "Star" : *c == '?' ? "Any" : *c == ' ' ? "Blank" : std::string (1, *c);
        return (search.empty() ? std::string ("NoSearch") : "Search_" + search) + "_Filter"
             + (info.param.filter < 0 ? "Minus" + std::to_string (-info.param.filter) : std::to_string (info.param.filter));
    });

TEST_F (ProductFilter, NewMeansReleasedLessThan31DaysAgo)
{
    auto& record = manager->getProduct (1);
    // Local midnight 29 days ago is less than 31 days back, 32 days ago more, whatever the time
    // of day and a clock change in between.
    for (const auto& [days, isNew] : std::vector<std::pair<double, bool>> { { 0, true }, { 29, true }, { 32, false }, { 400, false } })
    {
        record.releaseDate = daysAgo (days);
        manager->applyFilter ("", 6);
        EXPECT_EQ (record.visible, isNew) << days;
    }
}

/** A catalogue of a thousand short names, each a little different. */
class ProductSearch : public Kest::Test::ProductManagerFixture
{
protected:
    void SetUp() override
    {
        makeManager();
        for (int id = 1; id <= 1000; ++id)
        {
            product::Instance record;
            record.id = id;
            record.family = "Morva";
            record.name = juce::String ("Morva") + juce::String::charToString ((juce::juce_wchar) 0x00a0) + "Pads "
                        + juce::String (id) + (id % 7 == 0 ? " Keys" : "");
            manager->addProduct (record);
        }
    }
};

/** Runs of stars do not make a search take longer with each star: a matcher that tries every way
    of spreading the name over the stars needed seconds per keystroke for a dozen of them. */
TEST_F (ProductSearch, RunsOfStarsOverAThousandProductsTakeNoLongerThanPlainText)
{
    auto& manager = *this->manager;
    const auto visibleCount = [&manager]
    {
        int count = 0;
        for (const int id : manager.getProductIds())
            count += manager.getProduct (id).visible ? 1 : 0;
        return count;
    };

    struct StarCase
    {
        juce::String search;
        int visible;
    };
    const StarCase cases[] = {
        { juce::String::repeatedString ("*", 40), 1000 },
        { juce::String::repeatedString ("*", 6) + "k", 142 },
        { "k" + juce::String::repeatedString ("*", 30), 142 },
        { juce::String::repeatedString ("a*", 20) + "x", 0 },
        { juce::String::repeatedString ("*?", 25) + "z", 0 },
        { "m*o*r*v*a*p*a*d*s*1*0*0*0", 1 },
    };
    for (const auto& c : cases)
    {
        const auto start = std::chrono::steady_clock::now();
        manager.applyFilter (c.search, 0);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ (visibleCount(), c.visible) << c.search;
        // A few milliseconds here; the bound only tells a hang from a slow machine.
        EXPECT_LT (took, std::chrono::seconds (3)) << c.search;
    }
}
} // namespace
