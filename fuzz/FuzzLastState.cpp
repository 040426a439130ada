// The state saved at the last exit ("lastKnownState.json"): read at the start, given to the
// records of the next catalogue, and written again at the exit.
#include "fuzz/FuzzManager.h"

namespace
{
ProductManager* manager = nullptr;
juce::File saved;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    Kest::Fuzz::prepare();
    manager = &Kest::Fuzz::makeManager();
    saved = dataFolder.getChildFile ("lastKnownState.json");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    saved.replaceWithData (data, size);
    ProductManagerTestAccess::readLastKnownStates (*manager);

    std::vector<int> ids { 410001 };
    for (const auto& [id, state] : manager->lastKnownStates)
        if (ids.size() < 8)
            ids.push_back (id);
    for (const auto id : ids)
    {
        product::Instance record;
        record.id = id;
        record.family = "Morva";
        record.name = "Morva " + std::to_string (id);
        manager->addProduct (record);
    }
    ProductManagerTestAccess::writeLastKnownStates (*manager);

    manager->reset();
    Kest::Fuzz::endRun();
    return 0;
}
