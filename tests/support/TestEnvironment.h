#pragma once

#include <juce_core/juce_core.h>

namespace Kest::Test
{
/** Moves every folder the program writes to (data, shared, plug-in, application-data, desktop
    and per-user runtime folders, the home and the user's XDG folders) into a scratch folder of
    this process, points the data folder there and installs an elevator that always fails, so no
    test reaches the real elevation. The scratch folder is deleted at the end of the scope unless
    $KEST_KEEP_TEST_FILES is set. */
class ScopedTestEnvironment
{
public:
    ScopedTestEnvironment();
    ~ScopedTestEnvironment();
    ScopedTestEnvironment (const ScopedTestEnvironment&) = delete;
    ScopedTestEnvironment& operator= (const ScopedTestEnvironment&) = delete;

    const juce::File& root() const { return scratch; }

private:
    juce::File scratch;
    bool keep = false;
};
} // namespace Kest::Test
