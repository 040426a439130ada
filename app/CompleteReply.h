#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** The body of one HTTPS request (a GET, or with `usePost` a POST with the URL's parameters as
    its form), read on the calling thread. Nothing unless the address is "https://" and the reply
    arrived complete, with status 200 and a body that is not empty and not longer than `maxBytes`:
    an error page, a cut-off transfer, an empty or an oversized answer is no answer. */
std::optional<juce::MemoryBlock> fetchCompleteReply (const juce::URL& url, bool usePost, juce::int64 maxBytes);
