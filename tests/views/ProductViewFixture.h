#pragma once

// A product view (a card, a header) built alone over the demo catalogue: the catalogue's own work
// done, the program's look and feel the default one, and a host that records what the view asks.

// First: its fixture's own one-argument pumpUntil calls are resolved before PeerEvents.h declares
// the general one.
#include "tests/views/IconLoaderTestSupport.h"

#include "tests/support/PeerEvents.h"
#include "tests/views/RecordingViewHost.h"
#include "views/LookAndFeel.h"

namespace Kest::Test
{
/** Lets the work that loading a catalogue started (verifications, downloads of shared files) end
    and its notifications arrive, so that states a test sets afterwards stay as set. */
inline void waitForIdlePools (ProductManager& manager)
{
    const auto idle = [&manager] { return manager.taskPool.getNumJobs() == 0 && manager.downloadPool.getNumJobs() == 0; };
    // Idle, with what the work posted run, and nothing of that queuing more work.
    pumpUntil ([&] { return idle() && runPostedMessages() && idle(); }, 20000);
}

/** The demo catalogue loaded and settled, with the look and feel and host a view is built with.
    A test's own SetUp and TearDown build on these, and its view goes before TearDown gets here. */
class ProductViewFixture : public DemoCatalogueFixture
{
protected:
    void SetUp() override
    {
        DemoCatalogueFixture::SetUp();
        if (HasFatalFailure())
            return;
        waitForIdlePools (*manager);
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    }

    void TearDown() override
    {
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        DemoCatalogueFixture::TearDown();
    }

    GUI_LookAndFeel lookAndFeel;
    RecordingViewHost host;
};
} // namespace Kest::Test
