#include "tests/products/CatalogueTestSupport.h"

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
} // namespace
