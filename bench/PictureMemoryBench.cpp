// The real program's peak memory at a first start (nothing cached) on catalogues whose pictures
// are as large as a server may send them, against the demo catalogue as the base: every family's
// header screenshot and logo an 8192 x 8192 PNG of a few hundred kB (ten families), every
// picture reply and every product-data reply 65,000,000 bytes long (within the transfer layer's
// 64 MiB cap; a first start asks for every product's data at once). The peak is the
// kernel's high-water mark of the process's resident memory (VmHWM) once its start-up work is
// done (the window still and its processor time quiet), the shown family's cards all asked for.
// A round that fails (the program not starting, not settling, or not ending when asked) is named
// with its reason and left out of the figures.
#include "bench/Bench.h"
#include "bench/ProcessSample.h"
#include "bench/ProgramRun.h"

#include <filesystem>
#include <fstream>

namespace
{
using Kest::Bench::ProgramInstallation;
using namespace Kest::Test;

using Kest::Bench::statusMiB;
using Kest::Bench::waitUntilIdle;

/** An 8192 x 8192 PNG of one colour, as its bytes. */
std::string hugePng()
{
    juce::Image image (juce::Image::RGB, 8192, 8192, true);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return std::string ((const char*) out.getData(), out.getDataSize());
}

/** The small demo with ten families, each with a main product whose header screenshot and logo
    are 8192 x 8192 PNGs of their own: the demo's four and six more made from the first one's
    main product (their product data a copy of its). */
std::filesystem::path hugeHeaderFixtures()
{
    const auto dir = StandinServer::generateDemo (StandinServer::extendedDemoFixtures().parent_path() / "standin-bench-huge-headers", { "--small" });
    const auto catalogueFile = dir / Demo::demoAccount.catalogueFile;
    auto catalogue = nlohmann::json::parse (std::ifstream (catalogueFile));
    if (catalogue.value ("hugeHeaders", false))
        return dir;

    const auto png = hugePng();
    int picture = 0;
    const auto hugePicture = [&]
    {
        const auto name = "1_huge" + std::to_string (picture++) + "_1700000000.png";
        std::ofstream (dir / "images" / name, std::ios::binary) << png;
        return "/images/" + name;
    };

    const auto families = catalogue["families"];
    const auto firstFamily = families.at (0).get<std::string>();
    const auto model = catalogue["data"][firstFamily]["main"].at (0);
    const auto modelId = model["PRODUCT_ID"].is_string() ? model["PRODUCT_ID"].get<std::string>() : std::to_string (model["PRODUCT_ID"].get<int>());
    for (int k = 0; (int) catalogue["families"].size() < 10; ++k)
    {
        const auto code = "huge" + std::to_string (k);
        const auto name = "HUGE" + std::to_string (k);
        auto record = model;
        const auto id = std::to_string (990000 + k);
        record["PRODUCT_ID"] = model["PRODUCT_ID"].is_string() ? nlohmann::json (id) : nlohmann::json (990000 + k);
        record["FAMILY"] = name;
        record["DISPLAY_NAME"] = "Huge " + std::to_string (k);
        catalogue["families"].push_back (code);
        catalogue["familyNames"][code] = name;
        catalogue["categories"][code] = { "main" };
        catalogue["data"][code]["main"] = nlohmann::json::array ({ record });
        std::filesystem::copy_file (dir / "products" / (modelId + ".json"), dir / "products" / (id + ".json"),
                                    std::filesystem::copy_options::overwrite_existing);
    }
    for (const auto& code : catalogue["families"])
    {
        auto& family = catalogue["data"][code.get<std::string>()];
        if (! family.contains ("main"))
            continue;
        for (auto& record : family["main"])
        {
            record["ZUBIT_LOGO"] = hugePicture();
            record["ZUBIT_SCREENSHOT"] = hugePicture();
        }
    }
    catalogue["hugeHeaders"] = true;
    std::ofstream (catalogueFile) << catalogue.dump (1);
    return dir;
}

Kest::Test::StandinServer& serverFor (const std::filesystem::path& fixtures)
{
    static std::map<std::string, std::unique_ptr<Kest::Test::StandinServer>> servers;
    auto& server = servers[fixtures.string()];
    if (server == nullptr)
    {
        Kest::Test::StandinOptions options;
        options.fixturesDir = fixtures;
        server = std::make_unique<Kest::Test::StandinServer> (options);
        server->setPathThrottles (nlohmann::json::object());
    }
    return *server;
}

struct Round
{
    double peakMiB = -1, settledMiB = -1;
    juce::String failure;
};

/** A first start of a new installation: nothing cached. */
Round firstStart (Kest::Test::StandinServer& server)
{
    Round round;
    ProgramInstallation installation (server, Demo::demoAccount, "MORVA");
    if (! installation.signedIn)
    {
        round.failure = "the sign-in failed";
        return round;
    }
    round.failure = installation.startOrSayWhy();
    if (round.failure.isEmpty() && ! waitUntilIdle (installation, 3000, 180000))
        round.failure = installation.app.isRunning() ? "its start-up work did not end within 180 s" : "the program ended while starting up";
    if (round.failure.isEmpty())
    {
        round.peakMiB = statusMiB (installation.app.pid(), "VmHWM:");
        round.settledMiB = statusMiB (installation.app.pid(), "VmRSS:");
    }
    if (! installation.stop())
        round.failure += juce::String (round.failure.isEmpty() ? "" : "; ") + "it did not end within 30 s of SIGTERM (killed)";
    return round;
}
} // namespace

KEST_BENCH (picture_memory)
{
    const char* name = "picture_memory";
    if (! Kest::Bench::haveProgramDisplay())
    {
        std::printf ("%s: no X display\n", name);
        return;
    }
    const int rounds = juce::jlimit (1, 10, juce::SystemStats::getEnvironmentVariable ("KEST_BENCH_MEMORY_ROUNDS", "3").getIntValue());

    struct Catalogue
    {
        std::string what;
        Kest::Test::StandinServer* server;
        nlohmann::json fault; // on every reply whose path matches `faultPath`; null for none
        const char* faultPath = "/images/*";
    };
    const std::vector<Catalogue> catalogues {
        { "demo catalogue", &serverFor (StandinServer::demoFixtures()), nullptr },
        { "ten families, header pictures 8192 x 8192", &serverFor (hugeHeaderFixtures()), nullptr },
        { "demo, every picture reply 65,000,000 bytes", &serverFor (StandinServer::demoFixtures()), { { "extra", 65000000 } } },
        { "demo, every product-data reply 65,000,000 bytes", &serverFor (StandinServer::demoFixtures()), { { "extra", 65000000 } },
          "/products/list/*" },
    };

    std::vector<std::vector<double>> peaks (catalogues.size());
    for (int i = 0; i < rounds; ++i)
    {
        for (size_t c = 0; c < catalogues.size(); ++c)
        {
            auto& server = *catalogues[c].server;
            server.reset();
            server.setPathThrottles (nlohmann::json::object());
            if (! catalogues[c].fault.is_null())
                server.setFaults (catalogues[c].faultPath, nlohmann::json::array ({ catalogues[c].fault }), true);
            const auto round = firstStart (server);
            if (round.failure.isNotEmpty())
                std::printf ("%s: %s, round %d failed: %s\n", name, catalogues[c].what.c_str(), i + 1, round.failure.toRawUTF8());
            else
                peaks[c].push_back (round.peakMiB);
        }
    }

    using Kest::Bench::spreadOf;
    for (size_t c = 0; c < catalogues.size(); ++c)
        if (! peaks[c].empty())
            Kest::Bench::reportSpread (name, catalogues[c].what + ": peak resident memory, first start", spreadOf (peaks[c]), "MiB");
    for (size_t c = 1; c < catalogues.size(); ++c)
    {
        std::vector<double> ratios;
        for (size_t i = 0; i < peaks[c].size() && i < peaks[0].size(); ++i)
            ratios.push_back (peaks[c][i] / peaks[0][i]);
        if (! ratios.empty())
            Kest::Bench::reportRatioSpread (name, catalogues[c].what + " / demo, peak memory", spreadOf (ratios), "<= 2x (a few hundred MB)");
    }
}
