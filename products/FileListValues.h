#pragma once

#include <nlohmann/json_fwd.hpp>

/** True when every value of a parsed file list can be read: none that the product manager would
    skip for its type or range when it applies the list (a size no byte count holds, a name that
    is no text, ...). A list read only in part is no list to install from. */
bool isFileListReadableWhole (const nlohmann::json& document);
