#pragma once

// A product manager signed in to the stand-in server that serves the demo fixture, for tests
// that want the real catalogue, its product data and its pictures.

#include "modules/Network/ServerLogin.h"
#include "modules/core/Globals.h"
#include "tests/products/CatalogueTestSupport.h"
#include "tests/support/ProgramServer.h"
#include "tests/support/StandinServer.h"

#include <functional>
#include <memory>
#include <optional>

namespace Kest::Test
{
inline bool pumpUntil (const std::function<bool()>& done)
{
    // A safety net against a reply that never arrives, not a speed check.
    for (int i = 0; i < 3000 && ! done(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return done();
}

/** One stand-in server per suite with the demo fixture; every test starts from a reset server
    and a manager of its own, signed in as the demo account, with no catalogue yet. */
class SignedInFixture : public DemoServerSuiteOn<FamilyFixture>
{
protected:
    void SetUp() override
    {
        server->reset();
        programServer.emplace (*server);

        // The fixture's sign-in state was made with the old base: one of our own.
        signedIn = std::make_unique<Kest::ServerLogin> (scratch / "signed-in", "zubit", serverBase);
        manager->removeActionListener (&recorder);
        manager->removeListener (&recorder);
        manager = std::make_unique<ProductManager> (*signedIn, settings);
        manager->addListener (&recorder);
        manager->addActionListener (&recorder);
        manager->setUserFolder (scratch / "user", false);

        bool done = false, ok = false;
        signedIn->loginWithCredentials ("demo@example.com", "demo-pass", {}, [&] (Kest::DownloadManager::DownloadResult r)
                                        {
                                            ok = r.ok;
                                            done = true;
                                        });
        ASSERT_TRUE (pumpUntil ([&] { return done; }));
        ASSERT_TRUE (ok);
    }

    void TearDown() override
    {
        // The manager of this test goes before its sign-in state; the fixture gets one back.
        manager->removeActionListener (&recorder);
        manager->removeListener (&recorder);
        manager.reset();
        signedIn.reset();
        makeManager();
        manager->addListener (&recorder);
        manager->addActionListener (&recorder);
        programServer.reset();
    }

    /** Fetches the account's catalogue and waits for its records. */
    void loadCatalogue()
    {
        const auto before = recorder.count ("productsChanged");
        manager->refreshProducts();
        ASSERT_TRUE (pumpUntil ([&] { return recorder.count ("productsChanged") == before + 1; }));
    }

    std::optional<ProgramServerScope> programServer;
    std::unique_ptr<Kest::ServerLogin> signedIn;
};
} // namespace Kest::Test
