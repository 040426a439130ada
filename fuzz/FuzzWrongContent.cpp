// The store of listed files whose content a deep scan found wrong ("wrongContent.json"), read at
// the start and recalled into the records, then changed and written back.
#include "fuzz/FuzzSupport.h"

#include "products/WrongContentMemory.h"

namespace
{
juce::File store;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    Kest::Fuzz::prepare();
    store = dataFolder.getChildFile ("wrongContent.json");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    store.replaceWithData (data, size);
    product::WrongContentMemory memory (store);

    product::Instance record;
    record.id = 410001;
    record.wrongContent = memory.recall (record.id);
    (void) memory.recall (0);
    (void) memory.recall (-1);

    // A scan that finds one of the listed files wrong, and then none.
    product::Filesystem::File listed;
    listed.path = "$morva$/Presets/a.mvp";
    record.files.push_back (listed);
    record.wrongContent.insert (listed.path);
    memory.remember (record);
    record.wrongContent.clear();
    memory.remember (record);
    Kest::Fuzz::endRun();
    return 0;
}
