// The catalogue request against the stand-in server.
#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include "modules/Network/ServerLogin.h"
#include "modules/core/Globals.h"
#include "modules/core/JsonFile.h"
#include "products/ProductManager.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/StandinServer.h"

#include <functional>

namespace
{
// Pumps the message loop in 10 ms slices for at most 3000 rounds, about 30 seconds, and stops
// early once done holds; it returns done's final value, so a caller gets false only if the
// condition never came true.
bool pumpUntil (const std::function<bool()>& done)
{
    // A safety net against a request that never arrives, not a speed check.
    for (int i = 0; i < 3000 && ! done(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return done();
}
} // namespace

// Two refreshProducts calls in a row must each reach the server as their own GET; the global
// serverBase and trusted CA file point at the test server for the run and are put back at the end.
TEST (CatalogueRequest, EachRefreshSendsOneGetOfTheOwnedProducts)
{
    Kest::Test::StandinServer server;
    Kest::setTrustedCaFile (juce::File (server.caFile()));
    const auto savedBase = serverBase;
    serverBase = juce::String (server.baseUrl());

    {
        Kest::Test::ScratchFolder scratch ("kest-catalogue-request");
        Kest::ServerLogin login (scratch / "zubit", "zubit", serverBase);
        Kest::JsonFile settings (scratch / "settings.json");
        ProductManager manager (login, settings);

        manager.refreshProducts();
        manager.refreshProducts();
        EXPECT_TRUE (pumpUntil ([&] { return server.requests ("/products/owned/").size() >= 2; }));

        const auto requests = server.requests ("/products/owned/");
        // Waiting for at least two and then asserting exactly two also catches a refresh that sent
        // extra requests.
        ASSERT_EQ (requests.size(), 2u);
        for (const auto& request : requests)
            EXPECT_EQ (request["method"], "GET");
    }

    serverBase = savedBase;
    Kest::setTrustedCaFile ({});
}
