#pragma once

// The extended demo fixture's bulk family of 1,000 products (MYRIAD: a main product and its
// expansions, PNG, WebP and SVG icons, each its own picture), entered into a product manager with
// every icon and data file cached and current, so that nothing is fetched.

#include "modules/Network/ServerLogin.h"
#include "modules/core/Globals.h"
#include "modules/core/JsonFile.h"
#include "products/ProductManager.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/DemoCatalogue.h"
#include "tests/support/StandinServer.h"
#include "views/IconLoader.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace Kest::Bench
{
/** A scratch data folder and shared folder of their own, with a sign-in state and settings. */
struct BulkEnvironment
{
    explicit BulkEnvironment (const char* name) : scratch (name) { dataFolder = scratch / "data"; }
    ~BulkEnvironment() { dataFolder = savedDataFolder; }

    juce::File savedDataFolder = dataFolder;
    Kest::Test::ScratchFolder scratch;
    Kest::Test::ScopedEnvironment shared { "KEST_SHARED_DIR", (scratch / "shared").getFullPathName() };
    Kest::ServerLogin login { scratch / "login", "zubit", serverBase };
    Kest::JsonFile settings { scratch / "settings.json" };
};

inline const std::string bulkLastModification = "2024-11-02 10:15:00";

/** A product of the bulk family: its id, name, category and icon address, and the fixture's icon file. */
struct BulkProduct
{
    int id = 0;
    std::string name, category, logoUrl;
    juce::File icon;
};

inline std::vector<BulkProduct> bulkFamily()
{
    const Kest::Test::DemoCatalogue demo (Kest::Test::StandinServer::extendedDemoFixtures());
    const auto catalogue = demo.catalogue (Kest::Test::Demo::bulkAccount.catalogueFile);

    std::vector<BulkProduct> products;
    for (const auto& [code, categories] : catalogue["data"].items())
        for (const auto& [category, list] : categories.items())
            for (const auto& record : list)
            {
                const auto logo = record["LOGO"].get<std::string>();
                products.push_back ({ std::stoi (record["PRODUCT_ID"].get<std::string>()), record["DISPLAY_NAME"].get<std::string>(),
                                      category, logo, juce::File (juce::String (demo.imageFile (logo).string())) });
            }
    return products;
}

/** Enters the product as the catalogue would, its icon and data file cached; returns the cache file. */
inline juce::File addCachedProduct (ProductManager& manager, const BulkProduct& bulk)
{
    product::Instance record;
    record.id = bulk.id;
    record.family = "MYRIAD";
    record.category = bulk.category;
    record.name = juce::String::fromUTF8 (bulk.name.c_str()).replaceCharacter ('_', juce::juce_wchar (0xa0));
    record.logoUrl = bulk.logoUrl;
    record.lastModification = bulkLastModification;

    const auto file = GUI_IconLoader::getCacheFile (record.logoUrl);
    file.getParentDirectory().createDirectory();
    bulk.icon.copyFileTo (file);

    const auto data = ProductManager::getFileListCacheFile (record.id);
    data.getParentDirectory().createDirectory();
    data.replaceWithText ("{\"last_modification\": \"" + bulkLastModification + "\", \"files\": [], \"total_length\": 0}");
    manager.addProduct (record);
    return file;
}

/** The process's resident memory in megabytes. */
inline double residentMegabytes()
{
    long pages = 0, resident = 0;
    if (auto* f = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (f);
    }
    return (double) resident * (double) sysconf (_SC_PAGESIZE) / 1e6;
}
} // namespace Kest::Bench
