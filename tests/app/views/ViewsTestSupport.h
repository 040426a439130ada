#pragma once

// The real main window, signed in to the stand-in server that serves the demo fixture, with the
// demo catalogue loaded: its family areas and queue area as the application builds them. The
// product manager's pools are held, so that queued work stays where a test can see it.

#include "modules/core/Globals.h"
#include "tests/app/ShellTestSupport.h"
#include "tests/support/DemoCatalogue.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ProgramServer.h"
#include "tests/support/StandinServer.h"
#include "views/ContentArea.h"
#include "views/ProductCard.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace Kest::Test
{
class DemoMainFixture : public DemoServerSuiteOn<ShellFixture>
{
protected:
    void SetUp() override
    {
        server->reset();
        programServer.emplace (*server);
        // The install states an earlier test of this process left are saved when its window goes;
        // each test starts the catalogue without them, as a process of its own would.
        dataFolder.getChildFile ("lastKnownState.json").deleteFile();
    }

    void TearDown() override
    {
        // Work queued behind the held pools is dropped unstarted, before the pools are let go.
        if (window != nullptr)
            manager().stopAll();
        ShellFixture::TearDown();
        programServer.reset();
    }

    /** Opens the main window, holds the pools, signs in as the demo account and loads its
        catalogue; the window shows the given section afterwards. */
    void openWithCatalogue (const juce::String& settingsText = "{}")
    {
        openWindow (settingsText);
        holdPools();

        bool done = false, ok = false;
        main().serverLogin.loginWithCredentials (Demo::demoAccount.username, Demo::demoAccount.password, {},
                                                 [&] (Kest::DownloadManager::DownloadResult r)
                                                 {
                                                     ok = r.ok;
                                                     done = true;
                                                 });
        ASSERT_TRUE (pumpUntil ([&] { return done; }, 20000));
        ASSERT_TRUE (ok);

        manager().refreshProducts();
        ASSERT_TRUE (pumpUntil ([this] { return main().contentAreas.size() == 4; }, 20000));

        // Every family gets a library folder of its own, so that downloads may be queued.
        for (const auto& family : manager().getFamilies())
        {
            const auto folder = library.file().getChildFile (family);
            folder.createDirectory();
            manager().pathVariables["$" + family.toLowerCase() + "$"] = folder;
        }

        // A folder question the catalogue raised before the folders above were set (a family
        // folder another test left behind) is not this test's: it would cover the cards.
        ASSERT_TRUE (runPostedMessages());
        if (main().dialog.isShowing())
            main().dialog.dismiss();
    }

    /** The area of a family ("MORVA", "CRATES", ...), shown. */
    GUI_ContentArea& showFamily (const juce::String& family)
    {
        const auto& families = manager().getFamilies();
        const auto index = (int) (std::find (families.begin(), families.end(), family) - families.begin());
        main().selectSection (index);
        EXPECT_TRUE (runPostedMessages());
        return *main().contentAreas[index];
    }

    GUI_ContentArea& showQueue()
    {
        main().selectSection (MainComponent::queueSection);
        EXPECT_TRUE (runPostedMessages());
        return *main().queueArea;
    }

    /** The card that shows the product in the area; null when none does. */
    static GUI_ProductCard* cardFor (GUI_ContentArea& area, int id)
    {
        for (int i = 0; i < area.grid.getNumItems(); ++i)
            if (auto* card = dynamic_cast<GUI_ProductCard*> (area.grid.getComponentForItem (i)))
                if (card->getProductId() == id)
                    return card;
        return nullptr;
    }

    /** Sets a product's states and tells the listeners, as the jobs do. */
    void setState (int id, int installState, int queueState = product::QueueState::Idle)
    {
        auto& product = manager().getProduct (id);
        product.installState = installState;
        product.queueState = queueState;
        manager().sendStateUpdate (id);
    }

    std::optional<ProgramServerScope> programServer;
    ScratchFolder library { "kest-views-library" };
};
} // namespace Kest::Test
