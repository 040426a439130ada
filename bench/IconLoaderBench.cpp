// The icon loader on the demo's family of 1,000 products, their icons (PNG, WebP and SVG) cached:
// icons per second from the first request to the last images stored, beside a bare loop on one
// thread that decodes the same files, and one that decodes them and makes the same six images.
// Then the memory the 1,000 products' six images take.
#include "bench/Bench.h"
#include "bench/BulkFamily.h"

#include "modules/Network/ServerLogin.h"
#include "modules/core/Globals.h"
#include "modules/core/JsonFile.h"
#include "modules/widgets/ImageLoading.h"
#include "products/Metadata.h"
#include "products/ProductManager.h"
#include "tests/support/DemoCatalogue.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/StandinServer.h"
#include "views/IconLoader.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <numeric>
#include <unistd.h>

namespace
{
using Kest::Bench::BulkProduct;
using Kest::Bench::bulkFamily;
using Kest::Bench::residentMegabytes;

/** The picture as the plainest code would get it: the decoder, or the SVG drawn at the icon size. */
juce::Image bareDecode (const juce::File& file)
{
    if (file.hasFileExtension ("svg"))
        return Kest::rasteriseSvg (file.loadFileAsString(), GUI_IconLoader::svgIconSize, GUI_IconLoader::svgIconSize);
    return Kest::loadImage (file);
}

juce::int64 pixelBytes (const juce::Image& image)
{
    if (! image.isValid())
        return 0;
    const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::readOnly);
    return (juce::int64) bitmap.lineStride * bitmap.height;
}

/** Processor seconds used by every thread of the process. */
double processorSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec / 1e9;
}

/** Wall seconds of fn, and the processor seconds of every thread of the process in it: the
    loader's work is spread over the message thread, its pool and the product manager's. */
Kest::Bench::Times timed (const std::function<void()>& fn)
{
    const auto cpu = processorSeconds();
    const auto wall = Kest::Bench::seconds (fn);
    return { wall, processorSeconds() - cpu };
}

/** Icons per second of each round. */
std::vector<double> rates (const std::vector<double>& seconds, int icons)
{
    std::vector<double> result;
    for (const auto s : seconds)
        result.push_back (icons / s);
    return result;
}

struct Counter : GUI_IconLoader::Listener
{
    void iconLoaded (int) override { ++stored; }
    int stored = 0;
};

} // namespace

KEST_BENCH (icon_loader)
{
    Kest::Bench::BulkEnvironment env ("kest-bench-icons");
    ProductManager manager (env.login, env.settings);
    Metadata metadata (manager, env.login);

    // The bulk family's products, each with its icon file in the cache and current product data,
    // so nothing is fetched.
    const auto family = bulkFamily();
    std::vector<juce::File> cached;
    for (const auto& bulk : family)
        cached.push_back (Kest::Bench::addCachedProduct (manager, bulk));
    const int productCount = (int) family.size();

    const auto bare = timed ([&]
    {
        for (const auto& file : cached)
            if (! bareDecode (file).isValid())
                std::printf ("icon_loader: %s does not decode\n", file.getFileName().toRawUTF8());
    });

    // Rounds of 200 icons alternate between the loader and a bare loop over the same files that
    // decodes them and makes the same six images, keeping them as the loader keeps them in the
    // records. The loader's round runs from the first request to the last images stored.
    constexpr int rounds = 5;
    const int perRound = productCount / rounds;
    const double before = residentMegabytes();
    Counter counter;
    GUI_IconLoader loader (manager, metadata);
    loader.listeners.add (&counter);
    int oursDone = 0, peerDone = 0;

    const auto paired = Kest::Bench::pairedMeasures (
        rounds,
        [&]
        {
            const int first = oursDone;
            oursDone += perRound;
            return timed ([&]
            {
                for (int i = first; i < first + perRound; ++i)
                    loader.loadIconAsync (family[(size_t) i].id);
                while (counter.stored < oursDone)
                    juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
            });
        },
        [&]
        {
            const int first = peerDone;
            peerDone += perRound;
            std::vector<GUI_IconLoader::Images> kept;
            kept.reserve ((size_t) perRound);
            return timed ([&]
            {
                for (int i = first; i < first + perRound; ++i)
                    kept.push_back (GUI_IconLoader::makeVariants (bareDecode (cached[(size_t) i])));
            });
        });
    loader.listeners.remove (&counter);

    juce::int64 bytes = 0;
    int complete = 0;
    for (const auto& bulk : family)
    {
        const auto& record = manager.getProduct (bulk.id);
        bool all = record.iconsReady;
        for (const auto& image : record.icons)
        {
            bytes += pixelBytes (image);
            all = all && image.isValid();
        }
        complete += all ? 1 : 0;
    }
    const double after = residentMegabytes();
    if (complete != productCount)
        std::printf ("icon_loader: %d of %d products got all six images\n", complete, productCount);

    // Wall-clock rates depend on what else the machine runs (the loader's thread has a low
    // priority); processor time counts the work of every thread involved.
    using Kest::Bench::spreadOf;
    Kest::Bench::report ("icon_loader", "bare decode alone, one thread", productCount / bare.wall, "icons/s");
    Kest::Bench::reportSpread ("icon_loader", "bare decode + six images, one thread", spreadOf (rates (paired.wall.peer, perRound)), "icons/s");
    Kest::Bench::reportSpread ("icon_loader", "loader, request to images stored", spreadOf (rates (paired.wall.ours, perRound)), "icons/s");
    Kest::Bench::reportSpread ("icon_loader", "bare decode + six images, per processor s", spreadOf (rates (paired.cpu.peer, perRound)), "icons");
    Kest::Bench::reportSpread ("icon_loader", "loader, all its threads, per processor s", spreadOf (rates (paired.cpu.ours, perRound)), "icons");
    Kest::Bench::reportRatioSpread ("icon_loader", "loader / bare decode + six images (paired, CPU)", spreadOf (paired.cpu.speedRatios()), ">= 0.8");
    Kest::Bench::reportRatioSpread ("icon_loader", "loader / bare decode + six images (paired, wall)", spreadOf (paired.wall.speedRatios()), "-");
    const auto loaderCpu = std::accumulate (paired.cpu.ours.begin(), paired.cpu.ours.end(), 0.0);
    Kest::Bench::reportRatio ("icon_loader", "loader / bare decode alone (CPU)", bare.cpu / loaderCpu, "- (five effects, two blurs)");
    Kest::Bench::report ("icon_loader", "six images of 1,000 cards (pixels)", (double) bytes / 1e6, "MB");
    Kest::Bench::report ("icon_loader", "six images per card (pixels)", (double) bytes / productCount / 1e3, "kB");
    Kest::Bench::report ("icon_loader", "resident memory grown over the rounds", after - before, "MB");

    loader.removePendingJobs();
}
