#pragma once

#include <gtest/gtest.h>

#include "modules/Network/ServerLogin.h"
#include "modules/core/Globals.h"
#include "modules/core/JsonFile.h"
#include "products/ProductManager.h"
#include "tests/support/ScratchFolder.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <set>
#include <string>

namespace Kest::Test
{
/** Where the product manager keeps the files deep scans found wrong. */
inline juce::File wrongContentStore() { return dataFolder.getChildFile ("wrongContent.json"); }

/** The paths that store names for the product, as it lies on disk now. */
inline std::set<std::string> storedWrongContent (int id)
{
    const auto document = nlohmann::json::parse (wrongContentStore().loadFileAsString().toStdString(), nullptr, false);
    std::set<std::string> paths;
    const auto key = std::to_string (id);
    if (! document.is_object() || ! document.contains (key) || ! document[key].is_array())
        return paths;
    for (const auto& path : document[key])
        if (path.is_string() && ! path.get_ref<const std::string&>().empty())
            paths.insert (path.get<std::string>());
    return paths;
}

/** Adds a catalogue record of family Morva ("Product <id>", version 1.0.0) in that install state. */
inline product::Instance& addMorvaRecord (ProductManager& manager, int id, const char* category, int installState,
                                          bool inDevelopment = false)
{
    product::Instance record;
    record.id = id;
    record.family = "Morva";
    record.category = category;
    record.name = "Product " + juce::String (id);
    record.version = "1.0.0";
    record.inDevelopment = inDevelopment;
    auto& stored = manager.addProduct (record);
    stored.installState = installState;
    return stored;
}

/** A product manager with a sign-in state and settings of its own, and no saved states unless a
    test writes them. */
class ProductManagerFixture : public ::testing::Test
{
protected:
    ProductManagerFixture()
        : login (scratch / "login", "zubit", serverBase),
          settings (scratch / "settings.json")
    {
        stateFile().deleteFile();
        wrongContentStore().deleteFile();
    }

    ~ProductManagerFixture() override
    {
        manager.reset();
        stateFile().deleteFile();
        wrongContentStore().deleteFile();
    }

    static juce::File stateFile() { return dataFolder.getChildFile ("lastKnownState.json"); }

    ProductManager& makeManager()
    {
        manager = std::make_unique<ProductManager> (login, settings);
        return *manager;
    }

    /** Fills a catalogue record as the parser would. */
    static void fill (product::Instance& r, int id, const std::string& family = "Morva")
    {
        r.id = id;
        r.family = family;
        r.name = "Product " + juce::String (id);
    }

    product::Instance& add (int id, const std::string& family = "Morva")
    {
        product::Instance r;
        fill (r, id, family);
        return manager->addProduct (r);
    }

    ScratchFolder scratch { "kest-products" };
    Kest::ServerLogin login;
    Kest::JsonFile settings;
    std::unique_ptr<ProductManager> manager;
};
} // namespace Kest::Test
