#pragma once

// A product manager for the fuzz targets that drive its parsers, with its sign-in state and
// settings in the scratch folder. Made once; it lives until the process ends.
#include "fuzz/FuzzSupport.h"

#include "modules/Network/ServerLogin.h"
#include "modules/core/JsonFile.h"
#include "products/ProductManager.h"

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
