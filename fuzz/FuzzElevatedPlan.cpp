// The plan file the elevated side reads: only the operations it names, only plain absolute paths.
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    Kest::Fuzz::prepare();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::String error;
    const auto plan = Kest::Platform::FileOperationPlan::fromJson (Kest::Fuzz::juceText (data, size), error);
    if (! plan)
        return 0;

    for (const auto& op : plan->operations)
        if (! Kest::Platform::isPlainAbsolutePath (op.path))
            __builtin_trap();

    // What was accepted reads back the same.
    const auto again = Kest::Platform::FileOperationPlan::fromJson (plan->toJson(), error);
    if (! again || again->operations != plan->operations)
        __builtin_trap();
    Kest::Fuzz::endRun();
    return 0;
}
