// What a product card asks of its host, built alone over the demo catalogue: the command of a
// click for each state of its product and the command of each menu item. The card decides which
// command; what the command does is the host's.
#include "tests/views/ProductViewFixture.h"
#include "tests/support/PostedMessages.h"

#include "views/ProductCard.h"

#include <map>

using namespace Kest::Test;

namespace
{
constexpr int expansion = Demo::firstMorvaExpansion + 1;
constexpr int mainProduct = Demo::morvaMain;

class CardCommands : public ProductViewFixture
{
protected:
    void SetUp() override
    {
        ProductViewFixture::SetUp();
        if (HasFatalFailure())
            return;
        card = std::make_unique<GUI_ProductCard> (*manager, host, makeLoader());
    }

    void TearDown() override
    {
        card = nullptr;
        ProductViewFixture::TearDown();
    }

    /** The product in that state, shown by the card; nothing fetched changes it behind the test. */
    void show (int id, int installState, int queueState)
    {
        auto& product = manager->getProduct (id);
        product.installState = installState;
        product.queueState = queueState;
        product.imageRequestPending = true;
        card->setProduct (id, false, true);
    }

    std::unique_ptr<GUI_ProductCard> card;
};

struct ClickCase
{
    const char* name;
    int installState;
    int queueState;
    const char* call; // nullptr: the click asks nothing
};

void PrintTo (const ClickCase& c, std::ostream* os) { *os << c.name; }

class CardClickCommands : public CardCommands,
                          public ::testing::WithParamInterface<ClickCase>
{
};
} // namespace

TEST_P (CardClickCommands, AskTheHostForTheStatesCommand)
{
    const auto& c = GetParam();
    show (expansion, c.installState, c.queueState);
    card->triggerClick();
    // A call the click posts has run once the messages posted before these have.
    ASSERT_TRUE (Kest::Test::runPostedMessages());
    const auto expected = c.call != nullptr ? juce::StringArray { juce::String (c.call) + " " + juce::String (expansion) }
                                            : juce::StringArray();
    EXPECT_EQ (host.calls, expected);
}

INSTANTIATE_TEST_SUITE_P (
    DemoCatalogue, CardClickCommands,
    ::testing::Values (ClickCase { "NotInstalledDownloads", product::NotInstalled, product::QueueState::Idle, "download" },
                       ClickCase { "UpdateAvailableDownloads", product::UpdateAvailable, product::QueueState::Idle, "download" },
                       ClickCase { "InstalledAsksNothing", product::Installed, product::QueueState::Idle, nullptr },
                       ClickCase { "UnknownAsksNothing", product::Unknown, product::QueueState::Idle, nullptr },
                       ClickCase { "NotAvailableAsksNothing", product::NotAvailable, product::QueueState::Idle, nullptr },
                       ClickCase { "IncompatibleAsksNothing", product::Incompatible, product::QueueState::Idle, nullptr },
                       ClickCase { "QueuedCancels", product::NotInstalled, product::QueueState::Queued, "cancelDownload" },
                       ClickCase { "DownloadingCancels", product::UpdateAvailable, product::QueueState::Downloading, "cancelDownload" },
                       ClickCase { "VerifyingCancels", product::Installed, product::QueueState::Verifying, "cancelDownload" }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (CardCommands, EachMenuItemAsksTheHostOnTheCardsProduct)
{
    show (mainProduct, product::UpdateAvailable, product::QueueState::Idle);
    const std::map<juce::String, juce::String> commands { { "Version History", "versionHistory" },
                                                          { "Verify", "deepVerify" },
                                                          { "Download", "download" },
                                                          { "Uninstall", "deleteProduct" } };
    juce::StringArray expected;
    juce::Array<int> items;
    auto menu = card->buildContextMenu();
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSeparator || ! item.isEnabled)
            continue;
        ASSERT_EQ (commands.count (item.text), 1u) << item.text;
        GUI_ProductCard::runMenuItem (host, *manager, mainProduct, item.itemID);
        items.add (item.itemID);
        expected.add (commands.at (item.text) + " " + juce::String (mainProduct));
    }
    EXPECT_EQ (host.calls, expected);
    EXPECT_GE (expected.size(), 3);

    // No item, or a product the catalogue no longer holds: nothing is asked.
    host.calls.clear();
    GUI_ProductCard::runMenuItem (host, *manager, mainProduct, 0);
    for (const auto item : items)
        GUI_ProductCard::runMenuItem (host, *manager, 999999, item);
    EXPECT_TRUE (host.calls.isEmpty());
}
