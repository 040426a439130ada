#include "app/CompleteReply.h"

#include "modules/Network/CurlInputStream.h"

std::optional<juce::MemoryBlock> fetchCompleteReply (const juce::URL& url, bool usePost)
{
    if (! url.toString (false).startsWithIgnoreCase ("https://"))
        return std::nullopt;

    Kest::CurlInputStream stream (url, usePost);
    if (! stream.connect (nullptr) || stream.getStatusCode() != 200)
        return std::nullopt;

    juce::MemoryBlock body;
    stream.readIntoMemoryBlock (body);
    if (! stream.isComplete() || body.isEmpty())
        return std::nullopt;
    return body;
}
