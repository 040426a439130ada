// How long the message thread goes without running a posted message (the window neither paints
// nor answers meanwhile) while the program works through its heaviest loads: the catalogue of
// the 1,000-product account loaded into a family area on the display, a search with runs of stars
// typed into its expansions header key by key, a version history that a slow server trickles in,
// the largest history the program takes opened in its dialog, and the catalogue loaded again;
// then a later start with the 5,000-product account: its family area made, and the longest stall
// after it until the area has asked for the products away from its view. Beside it the floor: the
// same watch over a message loop with nothing to do.
//
// The watch is a thread that posts a message as soon as the one before it has run, and notes how
// long each waited.
#include "bench/Bench.h"
#include "bench/BulkFamily.h"
#include "bench/ProgramRun.h"

#include "app/VersionHistory.h"
#include "app/VersionHistoryRequest.h"
#include "modules/core/Globals.h"
#include "products/Metadata.h"
#include "tests/support/PeerEvents.h"
#include "tests/views/RecordingViewHost.h"
#include "views/ContentArea.h"
#include "views/LookAndFeel.h"
#include "views/ProgressFormatter.h"
#include "views/headers/ExpHeader.h"

#include <algorithm>
#include <atomic>
#include <memory>

namespace
{
using namespace Kest::Test;

/** The longest wait of a posted message since the last take(). */
class StallWatch : private juce::Thread
{
public:
    StallWatch() : juce::Thread ("StallWatch") { startThread(); }

    ~StallWatch() override
    {
        stopThread (2000);
        // The last message may still be on its way: it holds the state, not the watch.
        Kest::Bench::pumpUntil ([s = state] { return ! s->pending.load(); }, 2000);
    }

    /** Milliseconds of the longest wait since the last call, which starts a new period. */
    double take()
    {
        Kest::Bench::pumpUntil ([s = state] { return ! s->pending.load(); }, 2000);
        return state->longest.exchange (0.0);
    }

    /** From now on only messages posted from now on count (not one that waited for what the
        caller has just done and times itself). */
    void countFromNow() { state->from = juce::Time::getMillisecondCounterHiRes(); }

private:
    struct State
    {
        std::atomic<bool> pending { false };
        std::atomic<double> longest { 0.0 };
        std::atomic<double> from { 0.0 };
    };

    void run() override
    {
        while (! threadShouldExit())
        {
            if (! state->pending.load())
            {
                state->pending = true;
                const auto posted = juce::Time::getMillisecondCounterHiRes();
                juce::MessageManager::callAsync ([s = state, posted]
                {
                    const auto waited = posted >= s->from.load() ? juce::Time::getMillisecondCounterHiRes() - posted : 0.0;
                    for (auto seen = s->longest.load(); waited > seen && ! s->longest.compare_exchange_weak (seen, waited);)
                    {
                    }
                    s->pending = false;
                });
            }
            wait (1);
        }
    }

    std::shared_ptr<State> state = std::make_shared<State>();
};

struct ProductsWatch : ProductManager::Listener
{
    void productsChanged() override { ++rebuilds; }
    int rebuilds = 0;
};

/** Loads the account's catalogue, as a sign-in or "Check for updates" does; false when it did not come. */
bool loadCatalogue (ProductManager& manager, ProductsWatch& watch)
{
    const int before = watch.rebuilds;
    manager.refreshProducts();
    return Kest::Bench::pumpUntil ([&] { return watch.rebuilds > before && ! manager.getProductIds().empty(); }, 60000);
}

/** The family area's search field, once the area has laid out its header. */
juce::TextEditor* searchField (GUI_ContentArea& area)
{
    Kest::Bench::pumpUntil ([&] { return area.stickyHeader != nullptr; }, 5000);
    auto* header = dynamic_cast<GUI_ExpHeader*> (area.stickyHeader.getComponent());
    return header != nullptr ? &header->searchBox.editor : nullptr;
}

/** The stand-in's address and authority, and the look of the views, for one run. */
struct ServerSetting
{
    ServerSetting (Kest::Test::StandinServer& server, juce::LookAndFeel& lf)
    {
        serverBase = juce::String (server.baseUrl());
        Kest::setTrustedCaFile (juce::File (server.caFile()));
        juce::LookAndFeel::setDefaultLookAndFeel (&lf);
    }
    ~ServerSetting()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        Kest::setTrustedCaFile ({});
        serverBase = savedBase;
    }
    juce::String savedBase = serverBase;
};

/** What a family area is shown with, signed in: the manager (its catalogue not loaded yet), the
    fetcher, and a window of 1200 x 900 whose content the area goes into. The area asks nothing
    of a shell here. */
struct FamilyWindow
{
    FamilyWindow (Kest::ServerLogin& login, Kest::Bench::BulkEnvironment& env)
        : manager (login, env.settings), metadata (manager, login), formatter (manager)
    {
        manager.setUserFolder (env.scratch / "user", false);
        manager.addListener (&products);
        content.setSize (1200, 900);
        window.setContentNonOwned (&content, true);
        window.setTopLeftPosition (0, 0);
        window.setVisible (true);
        window.toFront (true);
    }
    ~FamilyWindow() { manager.removeListener (&products); }

    ProductManager manager;
    ProductsWatch products;
    Metadata metadata;
    ProgressFormatter formatter;
    juce::Component content;
    juce::DocumentWindow window { "Stalls", juce::Colours::black, 0 };
    Kest::Test::RecordingViewHost host;
};

/** A start-up's family area made from the loaded catalogue, and the longest stall after it until
    the area has made all its cards and asked for the products away from its view (their data
    files read from the cache and their quick verifications started). */
struct StartStalls
{
    bool ok = false;
    double making = -1;      // the area made and laid out, one call
    double afterwards = -1;  // the longest stall after it, until the far products are asked for
};

/** Signs in to the bulk account of the server the setting names, loads its catalogue and makes
    the family area in a window, as a start of the program does; the caches are those of `env`. */
StartStalls startUpStalls (Kest::Bench::BulkEnvironment& env)
{
    StartStalls stalls;
    Kest::ServerLogin login (env.scratch / "login", "zubit", serverBase);
    std::optional<bool> signedIn;
    login.loginWithCredentials (Demo::bulkAccount.username, Demo::bulkAccount.password, {}, [&] (auto r) { signedIn = r.ok; });
    if (! Kest::Bench::pumpUntil ([&] { return signedIn.has_value(); }, 30000) || ! *signedIn)
        return stalls;

    FamilyWindow parts (login, env);

    StallWatch watch;
    Kest::Bench::pumpUntil ([] { return false; }, 500);
    const bool loaded = loadCatalogue (parts.manager, parts.products);
    watch.take(); // the catalogue's own load is not this figure's

    std::unique_ptr<GUI_ContentArea> area;
    stalls.making = 1000.0 * Kest::Bench::seconds ([&] {
        area = std::make_unique<GUI_ContentArea> (parts.manager, parts.formatter, parts.host, parts.metadata, "MYRIAD");
        parts.content.addAndMakeVisible (*area);
        area->setBounds (parts.content.getLocalBounds());
    });
    watch.countFromNow();

    const bool asked = Kest::Bench::pumpUntil ([&] { return area->hasAllCards() && area->iconLoader.getNumDeferred() == 0; }, 60000);
    Kest::Bench::pumpUntil ([] { return false; }, 300);
    stalls.afterwards = watch.take();
    stalls.ok = loaded && asked;

    // What was fetched is in the cache before the next start.
    Kest::Bench::pumpUntil ([&] { return std::none_of (parts.metadata.requestThreads.begin(), parts.metadata.requestThreads.end(),
                                                       [] (juce::Thread* t) { return t->isThreadRunning(); }); }, 120000);
    area.reset();
    parts.manager.stopAll();
    return stalls;
}

/** The longest stalls while a history was on its way and while it was shown. */
struct HistoryStalls
{
    bool shown = false;
    double fetching = -1, showing = -1;
    double making = -1, panel = -1; // of the showing: the dialog with its viewer made, the panel shown
};

/** Fetches the family's history and shows it over `parent` as the program does. */
HistoryStalls openHistory (StallWatch& watch, juce::Component& parent, int timeLimitMs)
{
    HistoryStalls stalls;
    VersionHistoryRequest request;
    request.timeLimitMs = timeLimitMs;
    std::unique_ptr<Kest::ModalDialog> dialog;
    bool done = false;
    watch.take();
    request.start ("myriad", "4.0.1", [&] (juce::String markdown)
    {
        done = true;
        stalls.fetching = watch.take();
        if (markdown.isNotEmpty())
        {
            stalls.making = 1000.0 * Kest::Bench::seconds ([&] {
                dialog = makeVersionHistoryDialog (markdown, versionHistoryStyle (parent), parent);
            });
            stalls.panel = 1000.0 * Kest::Bench::seconds ([&] { dialog->show (parent); });
        }
    });
    Kest::Bench::pumpUntil ([&] { return done; }, timeLimitMs + 5000);
    Kest::Bench::pumpUntil ([] { return false; }, 300); // its first paints
    stalls.showing = watch.take();
    stalls.shown = dialog != nullptr;
    if (dialog != nullptr)
        dialog->dismiss();
    return stalls;
}
} // namespace

KEST_BENCH (message_thread_stalls)
{
    const char* name = "message_thread_stalls";
    if (! Kest::Bench::haveProgramDisplay())
    {
        std::printf ("%s: no X display\n", name);
        return;
    }
    auto& server = Kest::Bench::programServer();
    Kest::Bench::BulkEnvironment env ("kest-bench-stalls");
    GUI_LookAndFeel lookAndFeel;
    ServerSetting setting (server, lookAndFeel);
    {
        Kest::ServerLogin login (env.scratch / "login", "zubit", serverBase);
        std::optional<bool> signedIn;
        login.loginWithCredentials (Demo::bulkAccount.username, Demo::bulkAccount.password, {}, [&] (auto r) { signedIn = r.ok; });
        if (! Kest::Bench::pumpUntil ([&] { return signedIn.has_value(); }, 30000) || ! *signedIn)
        {
            std::printf ("%s: the sign-in failed\n", name);
            return;
        }

        FamilyWindow parts (login, env);
        auto& manager = parts.manager;
    auto& products = parts.products;
    auto& metadata = parts.metadata;
    auto& formatter = parts.formatter;
    auto& content = parts.content;
    auto& window = parts.window;
    auto& host = parts.host;

        StallWatch watch;
        Kest::Bench::pumpUntil ([] { return false; }, 1000); // the window's first paints
        watch.take();
        Kest::Bench::pumpUntil ([] { return false; }, 2000);
        const auto idle = watch.take();

        // The catalogue and the family area made from it.
        const bool loaded = loadCatalogue (manager, products);
        auto area = std::make_unique<GUI_ContentArea> (manager, formatter, host, metadata, "MYRIAD");
        content.addAndMakeVisible (*area);
        area->setBounds (content.getLocalBounds());
        Kest::Bench::pumpUntil ([] { return false; }, 500);
        const auto firstLoad = watch.take();

        // A search typed key by key, with runs of stars, then taken back.
        double typing = -1;
        if (auto* field = searchField (*area))
        {
            if (auto* peer = window.getPeer())
                peer->grabFocus();
            Kest::Bench::pumpUntil ([] { return false; }, 300);
            field->grabKeyboardFocus();
            watch.take();
            for (const auto c : juce::String ("******m*y*r*i*a*d******s"))
            {
                pressKey (content, juce::KeyPress ((int) c, {}, c));
                Kest::Bench::pumpUntil ([] { return false; }, 20);
            }
            for (int i = 0; i < 6; ++i)
            {
                pressKey (content, juce::KeyPress (juce::KeyPress::backspaceKey));
                Kest::Bench::pumpUntil ([] { return false; }, 20);
            }
            typing = watch.take();
        }

        // A history just above the transfer layer's low-speed limit, then the largest one taken.
        server.setFault ("/version/", { { "drip", 150 } });
        const auto slow = openHistory (watch, content, 60000);

        juce::MemoryOutputStream largest;
        while (largest.getDataSize() + 64 < (size_t) VersionHistoryRequest::maxBytes)
            largest << "- Sound sets load in the background.\n";
        server.setFault ("/version/", { { "body", largest.toString().toStdString() } });
        const auto large = openHistory (watch, content, 30000);
        server.setFaults ("/version/", nlohmann::json::array());

        // The catalogue again, the area refreshed as each load does.
        watch.take();
        const bool reloaded = loadCatalogue (manager, products);
        area->refresh();
        Kest::Bench::pumpUntil ([] { return false; }, 500);
        const auto reload = watch.take();

        area.reset();
        manager.removeListener (&products);
        manager.stopAll();

        const auto apart = juce::jmax (typing, juce::jmax (slow.fetching, slow.showing), juce::jmax (large.fetching, large.showing));
        Kest::Bench::report (name, "products in the catalogue", (double) manager.getProductIds().size(), loaded && reloaded ? "" : "(a load failed)");
        Kest::Bench::report (name, "longest stall: catalogue load and first area", firstLoad, "ms");
        Kest::Bench::report (name, "longest stall: typing a search with stars", typing, "ms");
        Kest::Bench::report (name, "longest stall: a history trickling in at 150 B/s", slow.fetching, "ms");
        Kest::Bench::report (name, "longest stall: showing it", slow.showing, slow.shown ? "ms" : "ms (not shown)");
        Kest::Bench::report (name, "  of which the first dialog and its viewer made", slow.making, "ms");
        Kest::Bench::report (name, "  of which the first panel shown (snapshot, blur)", slow.panel, "ms");
        Kest::Bench::report (name, "longest stall: the largest history (4 MiB) arriving", large.fetching, "ms");
        Kest::Bench::report (name, "longest stall: showing it", large.showing, large.shown ? "ms" : "ms (not shown)");
        Kest::Bench::report (name, "  of which the dialog and its viewer made", large.making, "ms");
        Kest::Bench::report (name, "  of which the panel shown (snapshot, blur)", large.panel, "ms");
        Kest::Bench::report (name, "longest stall: catalogue reload", reload, "ms");
        Kest::Bench::report (name, "longest stall apart from the catalogue (target <= 100)", apart, "ms");
        Kest::Bench::report (name, "floor: the same watch over an idle message loop", idle, "ms");
    }

    // A later start with the 5,000-product account: its data files and pictures are in the cache.
    {
        Kest::Bench::BulkEnvironment large ("kest-bench-stalls-5000");
        ServerSetting largeSetting (Kest::Bench::bulkServer (5000), lookAndFeel);
        const auto first = startUpStalls (large);
        const auto later = startUpStalls (large);
        const char* failed = first.ok && later.ok ? "ms" : "ms (a start failed)";
        Kest::Bench::report (name, "5,000 products, later start: the family area made (one call)", later.making, failed);
        Kest::Bench::report (name, "5,000 products, later start: longest stall after, to far products asked", later.afterwards, failed);
    }
}
