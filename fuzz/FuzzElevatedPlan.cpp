// The plan file the elevated side reads, as it reads it: a regular file of the calling user, open
// to no one else and not too large, then only the operations it names, only plain absolute paths.
// An input that starts with one of the bytes 1 to 3 puts the rest of it into a plan the checks
// refuse (open to others, reached through a link, too large).
#include "fuzz/FuzzSupport.h"

#include <sys/stat.h>
#include <unistd.h>

namespace
{
juce::File planFile, planLink;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    Kest::Fuzz::prepare();
    planFile = dataFolder.getChildFile ("plan.json");
    planLink = dataFolder.getChildFile ("plan-link.json");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const int refusal = size > 0 && data[0] >= 1 && data[0] <= 3 ? data[0] : 0;
    if (refusal != 0)
        ++data, --size;

    planFile.deleteFile();
    planLink.deleteFile();
    // (An empty plan is made as a file: the framework deletes the file it is to fill with nothing.)
    if (! (size == 0 ? planFile.create().wasOk() : planFile.replaceWithData (data, size)) || ::chmod (planFile.getFullPathName().toRawUTF8(), refusal == 1 ? 0644 : 0600) != 0)
        __builtin_trap();
    auto read = planFile;
    if (refusal == 2)
    {
        if (! planFile.createSymbolicLink (planLink, true))
            __builtin_trap();
        read = planLink;
    }
    if (refusal == 3 && ::truncate (planFile.getFullPathName().toRawUTF8(), 16 * 1024 * 1024 + 1) != 0)
        __builtin_trap();

    juce::String error;
    const auto plan = Kest::Platform::readPlanFile (read, ::getuid(), error);
    if (refusal != 0 && plan)
        __builtin_trap();
    if (! plan)
    {
        Kest::Fuzz::endRun();
        return 0;
    }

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
