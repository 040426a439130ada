#pragma once

#include <map>
#include <string>

// Files at paths as the file system takes them (any bytes but "/" and NUL in a name), for tests of
// names that are no valid UTF-8 text: the framework's own files would alter such names.
namespace Kest::Test
{
/** Writes a file, making its folders. */
void writeRawFile (const std::string& path, const std::string& content);

/** The file's bytes; "<missing>" when it cannot be read. */
std::string readRawFile (const std::string& path);

/** Every file and link below `folder` (folders themselves left out, links not followed), by its
    path relative to the folder: a file's bytes, a link's "-> target". */
std::map<std::string, std::string> rawTree (const std::string& folder);
} // namespace Kest::Test
