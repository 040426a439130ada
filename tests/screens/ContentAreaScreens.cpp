// Screens of the content areas in the real main window, signed in to the stand-in server with
// the demo catalogue: a family area with its headers and cards in every state, the same area
// scrolled partly (the plug-in header passing the account button) and under its sticky header,
// the list view, the queue with three downloads and its figures, and the empty queue.
#include "tests/screens/Screens.h"

#include "app/MainComponent.h"
#include "app/MainWindow.h"
#include "modules/core/Globals.h"
#include "tests/support/DemoCatalogue.h"
#include "tests/support/GateJob.h"
#include "tests/support/StandinServer.h"
#include "views/LookAndFeel.h"
#include "views/ProductCard.h"
#include "views/headers/ExpHeader.h"

#include <memory>

namespace
{
using Kest::Test::Demo::firstMorvaExpansion;

/** The main window with the demo account's catalogue loaded and the pools held. */
struct DemoWindow
{
    explicit DemoWindow (Kest::Screens::Context& context) : screen (context)
    {
        Kest::Test::StandinOptions options;
        options.fixturesDir = Kest::Test::StandinServer::demoFixtures();
        server = std::make_unique<Kest::Test::StandinServer> (options);
        Kest::setTrustedCaFile (juce::File (server->caFile()));
        savedBase = serverBase;
        serverBase = juce::String (server->baseUrl());

        dataFolder.getChildFile ("settings.json").replaceWithText (R"({"windowPos": "100 40 1121 980"})");
        screen.setLookAndFeel (std::make_unique<GUI_LookAndFeel>());
        window = std::make_unique<ZubitApplication::MainWindow> ("Kest Zubit 3.1.1", screen.lookAndFeel());
        window->toFront (true);
        screen.wait (300);

        manager().downloadPool.addJob (new Kest::Test::GateJob (gate), true);
        manager().taskPool.addJob (new Kest::Test::GateJob (gate), true);

        bool done = false;
        main().serverLogin.loginWithCredentials (Kest::Test::Demo::demoAccount.username,
                                                 Kest::Test::Demo::demoAccount.password, {},
                                                 [&] (Kest::DownloadManager::DownloadResult) { done = true; });
        Kest::Test::pumpUntil ([&] { return done; }, 20000);
        manager().refreshProducts();
        Kest::Test::pumpUntil ([this] { return main().contentAreas.size() == 4; }, 20000);
        // The sidebar picks the stored family for the new catalogue in a turn of its own: a
        // section chosen before that would be taken back.
        Kest::Test::pumpUntil ([this] { return ! main().sidebar.isUpdatePending(); }, 20000);
        for (const auto& family : manager().getFamilies())
        {
            library.getChildFile (family).createDirectory();
            manager().pathVariables["$" + family.toLowerCase() + "$"] = library.getChildFile (family);
        }
        Kest::Test::Mouse::move (main(), { 20.0f, 700.0f }); // over the sidebar, away from every card
    }

    ~DemoWindow()
    {
        gate->signal();
        manager().stopAll();
        window = nullptr;
        serverBase = savedBase;
        Kest::setTrustedCaFile ({});
    }

    MainComponent& main() { return *window->getMainComponent(); }
    ProductManager& manager() { return main().productManager; }

    GUI_ContentArea& showMorva()
    {
        const auto& families = manager().getFamilies();
        const auto index = (int) (std::find (families.begin(), families.end(), "MORVA") - families.begin());
        main().selectSection (index);
        return *main().contentAreas[index];
    }

    void setState (int id, int installState, int queueState, double completion)
    {
        auto& product = manager().getProduct (id);
        product.installState = installState;
        product.queueState = queueState;
        product.completion = completion;
        manager().sendStateUpdate (id);
    }

    /** The MORVA expansions in every state a card can show, in the order the area shows them. */
    void dressMorva (GUI_ContentArea& area)
    {
        using S = product::InstallState;
        using Q = product::QueueState;
        setState (Kest::Test::Demo::morvaMain, S::UpdateAvailable, Q::Idle, 0.8);

        const auto ids = area.expansionIds;
        struct Look
        {
            int install, queue;
            double completion;
        };
        const Look looks[] = { { S::Installed, Q::Idle, 1.0 },         { S::NotInstalled, Q::Idle, 0.0 },
                               { S::UpdateAvailable, Q::Idle, 0.7 },   { S::NotInstalled, Q::Downloading, 0.3 },
                               { S::NotInstalled, Q::Queued, 0.0 },    { S::Installed, Q::Verifying, 1.0 },
                               { S::Installed, Q::Deleting, 1.0 },     { S::Unknown, Q::Idle, 0.0 },
                               { S::NotAvailable, Q::Idle, 0.0 },      { S::Incompatible, Q::Idle, 1.0 } };
        for (int i = 0; i < ids.size() && i < (int) std::size (looks); ++i)
        {
            auto& product = manager().getProduct (ids[i]);
            product.fileProgress = 0.45;
            product.taskProgress = 0.6;
            setState (ids[i], looks[i].install, looks[i].queue, looks[i].completion);
        }
        for (int i = (int) std::size (looks); i < ids.size(); ++i)
            setState (ids[i], S::Installed, Q::Idle, 1.0);

        // Bought yesterday: their cards show "NEW", unless the product is free ("FREE" wins).
        for (const int index : { 1, 2, 4 })
            manager().getProduct (ids[index]).purchaseDate =
                (juce::Time::getCurrentTime() - juce::RelativeTime::days (1)).formatted ("%Y-%m-%d").toStdString();
        area.repaint();
    }

    /** Waits for icons and pictures, then grabs what the user sees of the window. */
    juce::Image grab()
    {
        screen.wait (2500);
        return screen.grabScreen (window->getScreenBounds());
    }

    Kest::Screens::Context& screen;
    std::unique_ptr<Kest::Test::StandinServer> server;
    juce::String savedBase;
    std::unique_ptr<ZubitApplication::MainWindow> window;
    std::shared_ptr<juce::WaitableEvent> gate = std::make_shared<juce::WaitableEvent>();
    juce::File library = dataFolder.getChildFile ("screens-library");
};

/** The card that shows the product; null when none does. */
juce::Component* cardFor (GUI_ContentArea& area, int id)
{
    for (int i = 0; i < area.grid.getNumItems(); ++i)
        if (auto* card = dynamic_cast<GUI_ProductCard*> (area.grid.getComponentForItem (i)); card != nullptr && card->getProductId() == id)
            return card;
    return nullptr;
}
} // namespace

KEST_SCREEN (content_family_area)
{
    DemoWindow demo (screen);
    auto& area = demo.showMorva();
    demo.dressMorva (area);
    screen.wait (1500);
    if (auto* hovered = cardFor (area, area.expansionIds[1]))
        Kest::Test::Mouse::move (*hovered, { 68.0f, 60.0f });
    return demo.grab();
}

namespace
{
/** The dressed MORVA area scrolled down by `pixels`. */
juce::Image morvaScrolledBy (Kest::Screens::Context& screen, int pixels)
{
    DemoWindow demo (screen);
    auto& area = demo.showMorva();
    demo.dressMorva (area);
    area.grid.getViewport()->setViewPosition (0, pixels);
    return demo.grab();
}
} // namespace

KEST_SCREEN (content_family_area_scrolled_partly)
{
    // The plug-in header half scrolled out: its version line and buttons pass the account button.
    return morvaScrolledBy (screen, 110);
}

KEST_SCREEN (content_family_area_scrolled)
{
    return morvaScrolledBy (screen, 360);
}

KEST_SCREEN (content_list_view)
{
    DemoWindow demo (screen);
    auto& area = demo.showMorva();
    demo.dressMorva (area);
    if (auto* header = dynamic_cast<GUI_ExpHeader*> (area.stickyHeader.getComponent()))
        header->viewButton.listViewButton.setToggleState (true, juce::sendNotification);
    return demo.grab();
}

KEST_SCREEN (content_no_matching_expansions)
{
    // A search that no expansion of the family matches: the line under the expansions header.
    DemoWindow demo (screen);
    auto& area = demo.showMorva();
    demo.dressMorva (area);
    if (auto* header = dynamic_cast<GUI_ExpHeader*> (area.stickyHeader.getComponent()))
        header->searchBox.editor.setText ("no such expansion", true);
    return demo.grab();
}

KEST_SCREEN (content_queue)
{
    DemoWindow demo (screen);
    auto& manager = demo.manager();
    const int ids[] = { firstMorvaExpansion + 4, firstMorvaExpansion + 1, firstMorvaExpansion + 8 };
    for (const int id : ids)
    {
        demo.setState (id, product::InstallState::NotInstalled, product::QueueState::Idle, 0.0);
        manager.download (id, false);
    }
    manager.getProduct (ids[0]).fileProgress = 0.45;
    demo.setState (ids[0], product::InstallState::NotInstalled, product::QueueState::Downloading, 0.45);

    demo.main().selectSection (MainComponent::queueSection);
    screen.wait (2500);

    // The batch figures as the formatter shows them part-way through a download.
    auto& formatter = demo.main().progressFormatter;
    formatter.stopTimer();
    formatter.texts[ProgressFormatter::downloaded] = "412.36 MB";
    formatter.texts[ProgressFormatter::total] = "1.20 GB";
    formatter.texts[ProgressFormatter::percent] = "34.4%";
    formatter.texts[ProgressFormatter::timeLeft] = "2 hour 30 minutes";
    formatter.texts[ProgressFormatter::speed] = "13 MB/s";
    formatter.progress = 0.344;
    for (auto& [view, refresh] : formatter.views)
        refresh();
    screen.wait (300);
    return screen.grabScreen (demo.window->getScreenBounds());
}

KEST_SCREEN (content_queue_empty)
{
    DemoWindow demo (screen);
    demo.main().selectSection (MainComponent::queueSection);
    return demo.grab();
}
