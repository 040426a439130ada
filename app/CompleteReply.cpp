/*
 * Fetches one HTTPS reply on the calling thread and returns a body only when the scheme, status,
 * completeness and size all pass.
 */
#include "app/CompleteReply.h"

#include "modules/Network/CurlInputStream.h"

std::optional<juce::MemoryBlock> fetchCompleteReply (const juce::URL& url, bool usePost, juce::int64 maxBytes)
{
    // Checked on the address without its parameters, so a URL that is not https never opens a
    // stream.
    if (! url.toString (false).startsWithIgnoreCase ("https://"))
        return std::nullopt;

    Kest::CurlInputStream stream (url, usePost);
    if (! stream.connect (nullptr) || stream.getStatusCode() != 200)
        return std::nullopt;

    auto body = Kest::readWholeBody (stream, maxBytes);
    if (! body.has_value() || ! stream.isComplete() || body->isEmpty())
        return std::nullopt;
    return body;
}
