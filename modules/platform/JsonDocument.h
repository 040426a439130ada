#pragma once

#include "modules/platform/TextInput.h"

#include <nlohmann/json.hpp>

// JSON text from outside read with nlohmann's parser, under the same bound as parseJson: the
// parser itself keeps its own stack, but copying, comparing or writing a document recurses once
// per level.
namespace Kest::Platform
{
/** The document in the text; a discarded one (is_discarded) when the text is no JSON or nests
    deeper than maxJsonDepth. */
inline nlohmann::json parseJsonDocument (const char* text, size_t size)
{
    if (! isJsonDepthWithin (text, size))
        return nlohmann::json (nlohmann::json::value_t::discarded);
    return nlohmann::json::parse (text, text + size, nullptr, false);
}

/** The text's events handed to a reader of nlohmann's SAX interface; false when the text nests
    deeper than maxJsonDepth (no event is handed then), is no JSON or the reader stopped. */
template <typename Reader>
bool parseJsonEvents (const char* text, size_t size, Reader& reader)
{
    return isJsonDepthWithin (text, size) && nlohmann::json::sax_parse (text, text + size, &reader);
}
} // namespace Kest::Platform
