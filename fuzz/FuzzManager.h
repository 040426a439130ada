#pragma once

// A product manager for the fuzz targets that drive its parsers, with its sign-in state and
// settings in the scratch folder. Made once; it lives until the process ends.
#include "fuzz/FuzzSupport.h"

#include "modules/Network/ServerLogin.h"
#include "modules/core/JsonFile.h"
#include "products/ProductManager.h"

#include <nlohmann/json.hpp>

#include <juce_core/juce_core.h>

/** What the fuzz targets drive of the manager's private side. */
struct ProductManagerTestAccess
{
    static void readCatalogue (ProductManager& manager, const std::string& text) { manager.readCatalogue (text); }
    static bool updateFileList (ProductManager& manager, product::Instance& record, const juce::String& text)
    {
        return manager.updateFileList (record, text);
    }
    static std::shared_ptr<const nlohmann::json> parseFileList (const juce::String& text)
    {
        return ProductManager::parseFileList (text);
    }
    static void readLastKnownStates (ProductManager& manager)
    {
        manager.lastKnownStates.clear();
        manager.readLastKnownStates();
    }
    static void writeLastKnownStates (ProductManager& manager) { manager.writeLastKnownStates(); }

    /** Lets the jobs the manager set going run to their end, with what they post, for at most
        `limitMs`. */
    static void runJobs (ProductManager& manager, int limitMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;
        for (;;)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            const bool idle = manager.taskPool.getNumJobs() == 0 && manager.downloadPool.getNumJobs() == 0
                              && manager.installerPool.getNumJobs() == 0;
            if (idle || juce::Time::getMillisecondCounter() > end)
                break;
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (0);
    }
};

namespace Kest::Fuzz
{
inline ProductManager& makeManager()
{
    static Kest::ServerLogin login (dataFolder.getChildFile ("login"), "zubit", serverBase);
    static Kest::JsonFile settings (dataFolder.getChildFile ("settings.json"));
    static auto* manager = new ProductManager (login, settings);
    return *manager;
}
} // namespace Kest::Fuzz
