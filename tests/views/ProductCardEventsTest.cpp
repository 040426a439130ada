// Which cards hear a product's events: a card of every product of the demo catalogue (one product
// shown twice), built alone over one icon loader as an area builds them. An event of one product
// reaches that product's cards and no other, so its cost does not grow with the number of cards.
#include "tests/views/ProductViewFixture.h"

#include "views/ProductCard.h"

#include <functional>
#include <map>

using namespace Kest::Test;

namespace
{
/** A card that counts the events it is told, by kind and product. */
class CountingCard : public GUI_ProductCard
{
public:
    using GUI_ProductCard::GUI_ProductCard;

    void iconLoaded (int id) override
    {
        ++heard["icon"][id];
        GUI_ProductCard::iconLoaded (id);
    }
    void productStateChanged (int id) override
    {
        ++heard["state"][id];
        GUI_ProductCard::productStateChanged (id);
    }
    void progressChanged (int id) override
    {
        ++heard["progress"][id];
        GUI_ProductCard::progressChanged (id);
    }

    int total (const std::string& kind) const
    {
        int sum = 0;
        if (const auto found = heard.find (kind); found != heard.end())
            for (const auto& [id, n] : found->second)
                sum += n;
        return sum;
    }

    std::map<std::string, std::map<int, int>> heard;
};

class CardEvents : public ProductViewFixture
{
protected:
    void SetUp() override
    {
        ProductViewFixture::SetUp();
        if (HasFatalFailure())
            return;
        loader = &makeLoader();
        loader->setWanted ({}); // as an area does: no icon is made unless asked for below
        for (const int id : manager->getProductIds())
            addCard (id);
        twice = manager->getProductIds().front();
        addCard (twice);
        ASSERT_GE (cards.size(), 10u);
    }

    void TearDown() override
    {
        cards.clear();
        ProductViewFixture::TearDown();
    }

    void addCard (int id)
    {
        manager->getProduct (id).imageRequestPending = true;
        cards.push_back (std::make_unique<CountingCard> (*manager, host, *loader));
        cards.back()->setProduct (id, false, true);
    }

    /** How many cards heard events of this kind, and how many of them showed another product. */
    std::pair<int, int> reached (const std::string& kind, int id) const
    {
        int all = 0, others = 0;
        for (const auto& card : cards)
        {
            const int n = card->total (kind);
            all += n > 0 ? 1 : 0;
            others += n > 0 && card->getProductId() != id ? 1 : 0;
        }
        return { all, others };
    }

    void forget()
    {
        for (auto& card : cards)
            card->heard.clear();
    }

    GUI_IconLoader* loader = nullptr;
    std::vector<std::unique_ptr<CountingCard>> cards;
    int twice = 0;
};

struct EventCase
{
    const char* kind;
    std::function<void (ProductManager&, int)> send;
};

const EventCase eventCases[] = {
    { "state", [] (ProductManager& m, int id) { m.sendStateUpdate (id); } },
    { "progress", [] (ProductManager& m, int id) { m.sendProgressUpdate (id); } },
};
} // namespace

TEST_F (CardEvents, AProductsEventReachesOnlyThatProductsCards)
{
    const int single = manager->getProductIds().back();
    for (const auto& c : eventCases)
    {
        SCOPED_TRACE (c.kind);
        for (const auto& [id, shownBy] : { std::pair { single, 1 }, std::pair { twice, 2 } })
        {
            forget();
            c.send (*manager, id);
            EXPECT_EQ (reached (c.kind, id), std::make_pair (shownBy, 0)) << "product " << id;
            for (const auto& card : cards)
                EXPECT_LE (card->total (c.kind), 1);
        }
    }
}

TEST_F (CardEvents, ACardFollowsTheProductItShowsNow)
{
    auto& card = *cards.back();
    const int before = card.getProductId();
    const int after = manager->getProductIds().back();
    ASSERT_NE (before, after);
    card.setProduct (after, false, true);

    forget();
    manager->sendStateUpdate (before);
    EXPECT_EQ (card.total ("state"), 0);
    manager->sendStateUpdate (after);
    EXPECT_EQ (card.heard["state"][after], 1);

    // A card that goes leaves nothing behind that an event could reach.
    const int count = loader->getNumProductListeners (after);
    cards.pop_back();
    EXPECT_EQ (loader->getNumProductListeners (after), count - 1);
    manager->sendStateUpdate (after);
}

TEST_F (CardEvents, AnIconReachesOnlyItsProductsCards)
{
    const int id = productWithIcon (".png");
    cacheIcon (id);
    loader->setWanted ({ id });
    loader->loadIconAsync (id);
    ASSERT_TRUE (Kest::Test::pumpUntil (std::function<bool()> ([&] { return manager->getProduct (id).iconsReady; }), 20000));
    ASSERT_TRUE (Kest::Test::runPostedMessages());
    const int shownBy = id == twice ? 2 : 1;
    EXPECT_EQ (reached ("icon", id), std::make_pair (shownBy, 0));
}
