// A burst of product events on the message thread, as start-up's quick verifications and a busy
// download queue send them: 300 state changes, 300 queue-size changes and 300 progress steps, with
// the queue area, a family area under a filter and the progress texts listening; timed until the
// areas have refreshed at the next turn of the message loop. The same burst at 100 and at 5,000
// products, paired in one run: the cost of an event should not grow with the products owned.
// Beside it, the walk the families page makes for a family's size once per turn.
#include "bench/Bench.h"
#include "bench/BulkFamily.h"

#include "products/Metadata.h"
#include "tests/views/RecordingViewHost.h"
#include "views/ContentArea.h"
#include "views/LookAndFeel.h"
#include "views/ProgressFormatter.h"
#include "views/settings/SettingsFamilies.h"

namespace juce
{
// The framework's own single step of the message loop (declared in its sources only).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
constexpr int burst = 300;
constexpr int filesPerProduct = 4;

/** A product manager with `count` products of one family, each with its files listed (of an
    earlier batch), a few installed; two more products queued with files in the current batch;
    and the views that listen to it: the queue area, the family's area showing what is installed,
    and the progress texts. */
struct World
{
    World (Kest::Bench::BulkEnvironment& env, int count) : manager (env.login, env.settings), metadata (manager, env.login), formatter (manager)
    {
        for (int i = 1; i <= count + 2; ++i)
        {
            product::Instance record;
            record.id = i;
            record.family = "PILE";
            record.category = "exp";
            record.name = "Pile " + juce::String (i);
            record.installState = i % 500 == 0 ? product::InstallState::Installed : product::InstallState::NotInstalled;
            for (int f = 0; f < filesPerProduct; ++f)
            {
                product::Filesystem::File file;
                file.path = "$pile$/" + std::to_string (i) + "/" + std::to_string (f);
                file.size = 1000000000;
                record.files.push_back (file);
            }
            manager.addProduct (record);
        }
        for (int i = count + 1; i <= count + 2; ++i)
        {
            auto& added = manager.getProduct (i);
            added.queueState = product::QueueState::Downloading;
            for (auto& file : added.files)
                manager.addToBatch (added, file);
            queued.push_back (&added);
        }
        {
            const juce::ScopedLock lock (manager.queueLock);
            for (auto* p : queued)
                manager.queue.add ({ p, false });
        }
        manager.batchStartTime = juce::Time::getCurrentTime();
        formatter.queueSizeChanged (manager.getQueueSize());
        formatter.views[&formatterView] = [this] { ++textRefreshes; };

        queueArea = std::make_unique<GUI_ContentArea> (manager, formatter, host, metadata, juce::String());
        queueArea->setQueueMode (true);
        queueArea->filter = GUI_ContentArea::inQueue;
        queueArea->sort = GUI_ContentArea::queuePosition;
        queueArea->setBounds (0, 0, 931, 1071);

        familyArea = std::make_unique<GUI_ContentArea> (manager, formatter, host, metadata, "PILE");
        familyArea->filter = GUI_ContentArea::installed;
        familyArea->setBounds (0, 0, 931, 1071);
        settle();
    }

    ~World()
    {
        familyArea.reset();
        queueArea.reset();
        formatter.views.clear();
        formatter.stopTimer();
        const juce::ScopedLock lock (manager.queueLock);
        manager.queue.clear();
    }

    /** Runs the message loop until nothing is pending (at most a second). */
    static void settle()
    {
        const auto end = juce::Time::getMillisecondCounter() + 1000;
        while (juce::Time::getMillisecondCounter() < end && juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
    }

    /** The burst, then the message loop until both areas have refreshed. */
    void sendBurst()
    {
        const int queueRefreshes = queueArea->refreshCount, familyRefreshes = familyArea->refreshCount;
        const int products = (int) manager.getProductIds().size() - 2;
        const auto start = juce::Time::getHighResolutionTicks();
        for (int i = 0; i < burst; ++i)
        {
            const int id = 1 + (i * 7919) % products;
            manager.sendStateUpdate (id);
            manager.sendQueueSizeChange (manager.getQueueSize());
            // Each step past the progress texts' throttle (100000 bytes).
            auto& record = *queued[(size_t) i % queued.size()];
            auto& file = record.files[0];
            manager.setBytesDone (record, file, (file.bytesDone + 200000) % file.size);
            manager.sendProgressUpdate (queued[0]->id);
        }
        eventSeconds.push_back (juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start));
        const auto end = juce::Time::getMillisecondCounter() + 10000;
        while ((queueArea->refreshCount == queueRefreshes || familyArea->refreshCount == familyRefreshes)
               && juce::Time::getMillisecondCounter() < end)
            juce::dispatchNextMessageOnSystemQueue (true);
        settle();
    }

    ProductManager manager;
    Metadata metadata;
    ProgressFormatter formatter;
    Kest::Test::RecordingViewHost host;
    std::vector<product::Instance*> queued;
    std::unique_ptr<GUI_ContentArea> queueArea, familyArea;
    juce::Component formatterView;
    int textRefreshes = 0;
    std::vector<double> eventSeconds; // of each burst: the events alone, before the loop turns
};
/** One product in the current batch whose list has `entries` files, queued, with the progress
    texts and the families page listening. */
struct ListWorld
{
    ListWorld (Kest::Bench::BulkEnvironment& env, int entries)
        : manager (env.login, env.settings), formatter (manager), familiesPage (host, manager)
    {
        product::Instance record;
        record.id = 1;
        record.family = "PILE";
        record.category = "exp";
        record.name = "Pile";
        record.files.resize ((size_t) entries);
        for (int f = 0; f < entries; ++f)
        {
            record.files[(size_t) f].path = "$pile$/" + std::to_string (f);
            record.files[(size_t) f].size = 100000;
        }
        auto& added = manager.addProduct (record);
        added.queueState = product::QueueState::Downloading;
        for (auto& file : added.files)
            manager.addToBatch (added, file);
        manager.recountFiles (added);
        product = &added;
        {
            const juce::ScopedLock lock (manager.queueLock);
            manager.queue.add ({ product, false });
        }
        manager.batchStartTime = juce::Time::getCurrentTime();
        formatter.queueSizeChanged (1);
        World::settle();
    }

    ~ListWorld()
    {
        formatter.stopTimer();
        const juce::ScopedLock lock (manager.queueLock);
        manager.queue.clear();
    }

    /** `count` files arrive, each a step that the message loop shows before the next. */
    void steps (int count)
    {
        for (int i = 0; i < count; ++i)
        {
            auto& file = product->files[(size_t) next++ % product->files.size()];
            manager.setBytesDone (*product, file, file.bytesDone == file.size ? 0 : file.size);
            manager.updateProductProgress (*product);
            manager.sendProgressUpdate (product->id);
            World::settle();
        }
    }

    ProductManager manager;
    ProgressFormatter formatter;
    Kest::Test::RecordingViewHost host;
    GUI_SettingsFamilies familiesPage;
    product::Instance* product = nullptr;
    int next = 0;
};
} // namespace

KEST_BENCH (product_events)
{
    const char* name = "product_events";
    Kest::Bench::BulkEnvironment env ("kest-bench-events");
    GUI_LookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    {
        World small (env, 100), large (env, 5000);
        small.sendBurst();
        large.sendBurst();

        small.eventSeconds.clear();
        large.eventSeconds.clear();
        const int queueBefore = large.queueArea->refreshCount;
        const auto timed = Kest::Bench::pairedMeasures (9, [&] { return Kest::Bench::measure ([&] { large.sendBurst(); }); },
                                                        [&] { return Kest::Bench::measure ([&] { small.sendBurst(); }); });
        const double refreshesPerBurst = (double) (large.queueArea->refreshCount - queueBefore) / 9.0;

        using Kest::Bench::spreadOf;
        Kest::Bench::reportSpread (name, "100 products: burst of 900 events until refreshed (wall)", spreadOf (timed.wall.peer, 1000.0), "ms");
        Kest::Bench::reportSpread (name, "5,000 products: the same burst (wall)", spreadOf (timed.wall.ours, 1000.0), "ms");
        Kest::Bench::reportSpread (name, "100 products: the same, message thread's processor time", spreadOf (timed.cpu.peer, 1000.0), "ms");
        Kest::Bench::reportSpread (name, "5,000 products: the same, message thread's processor time", spreadOf (timed.cpu.ours, 1000.0), "ms");
        Kest::Bench::reportRatioSpread (name, "5,000 / 100 products (paired, wall)", spreadOf (timed.wall.timeRatios()), "about 1x");
        Kest::Bench::reportRatioSpread (name, "5,000 / 100 products (paired, processor)", spreadOf (timed.cpu.timeRatios()), "about 1x");
        Kest::Bench::reportSpread (name, "100 products: the 900 events alone, before the loop turns", spreadOf (small.eventSeconds, 1000.0), "ms");
        Kest::Bench::reportSpread (name, "5,000 products: the 900 events alone", spreadOf (large.eventSeconds, 1000.0), "ms");
        Kest::Bench::reportRatioSpread (name, "5,000 / 100 products, the events alone (paired)",
                                        spreadOf (Kest::Bench::Paired { large.eventSeconds, small.eventSeconds }.timeRatios()), "about 1x");
        Kest::Bench::report (name, "queue area refreshes per burst", refreshesPerBurst, "");

        // The families page's size of a family, made once per turn for each family touched.
        const auto familySize = [] (World& world)
        {
            return Kest::Bench::measure ([&] {
                for (int i = 0; i < 20; ++i)
                    juce::ignoreUnused (world.manager.getFamilySize ("PILE"));
            });
        };
        const auto sizes = Kest::Bench::pairedMeasures (9, [&] { return familySize (large); }, [&] { return familySize (small); });
        Kest::Bench::reportSpread (name, "100 products: one family's size (families page)", spreadOf (sizes.cpu.peer, 1000.0 / 20), "ms");
        Kest::Bench::reportSpread (name, "5,000 products: one family's size (families page)", spreadOf (sizes.cpu.ours, 1000.0 / 20), "ms");
    }

    // A download of one product whose list has 10,000 or 1,000,000 entries: a file arrives, the
    // product's figures are worked out, and the message loop runs the progress texts and the
    // families page. The cost of a step should not grow with the list.
    {
        auto shortList = std::make_unique<ListWorld> (env, 10000);
        auto longList = std::make_unique<ListWorld> (env, 1000000);
        const auto timed = Kest::Bench::pairedMeasures (9, [&] { return Kest::Bench::measure ([&] { longList->steps (50); }); },
                                                        [&] { return Kest::Bench::measure ([&] { shortList->steps (50); }); });
        using Kest::Bench::spreadOf;
        Kest::Bench::reportSpread (name, "list of 10,000 entries: one progress step until shown (wall)", spreadOf (timed.wall.peer, 1000.0 / 50), "ms");
        Kest::Bench::reportSpread (name, "list of 1,000,000 entries: the same (wall)", spreadOf (timed.wall.ours, 1000.0 / 50), "ms");
        Kest::Bench::reportRatioSpread (name, "1,000,000 / 10,000 entries (paired, processor)", spreadOf (timed.cpu.timeRatios()), "about 1x");
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
