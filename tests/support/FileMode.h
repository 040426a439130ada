#pragma once

#include <juce_core/juce_core.h>

namespace Kest::Test
{
/** A file's permission bits (as 0640), following symbolic links; -1 when it cannot be examined. */
int fileMode (const juce::File& file);
} // namespace Kest::Test
