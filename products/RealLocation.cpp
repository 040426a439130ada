/*
 * Resolves paths to their real, link-free locations through std::filesystem, tolerating entries
 * that do not exist yet. It then checks containment by comparing the resolved paths element by
 * element.
 */
#include "products/RealLocation.h"

namespace fs = std::filesystem;

fs::path realLocation (const juce::File& item)
{
    return realLocation (fs::path (item.getFullPathName().toStdString()));
}

fs::path realLocation (const fs::path& path)
{
    if (path.empty())
        return {};

    std::error_code error;
    // symlink_status counts a dangling link as existing, but canonical then fails, so such a link
    // falls through to its parent plus its own name.
    if (fs::exists (fs::symlink_status (path, error)))
    {
        auto resolved = fs::canonical (path, error);
        if (! error)
            return resolved;
    }

    error.clear();
    const auto parent = fs::canonical (path.parent_path(), error);
    if (error)
        return {};
    return parent / path.filename();
}

fs::path prospectiveLocation (const juce::File& item)
{
    fs::path missing;
    for (fs::path path (item.getFullPathName().toStdString()); ! path.empty(); path = path.parent_path())
    {
        if (const auto place = realLocation (path); ! place.empty())
            return missing.empty() ? place : place / missing;
        // Example: for /a/b/c where only /a exists, /a/b/c gives empty, missing becomes c, then
        // /a/b resolves to canonical(/a)/b and the result is that plus c.
        missing = missing.empty() ? path.filename() : path.filename() / missing;
        if (path == path.parent_path())
            break;
    }
    return {};
}

bool liesWithinFolder (const juce::File& item, const juce::File& folder)
{
    return liesWithinFolder (fs::path (item.getFullPathName().toStdString()), fs::path (folder.getFullPathName().toStdString()));
}

bool liesWithinFolder (const fs::path& item, const fs::path& folder)
{
    const auto inner = realLocation (item);
    std::error_code error;
    const auto outer = fs::canonical (folder, error);
    if (error)
        return false;
    return isWithin (inner, outer);
}

bool isWithin (const fs::path& inner, const fs::path& outer)
{
    if (inner.empty() || outer.empty())
        return false;

    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
        if (i == inner.end() || *i != *o)
            return false;
    // inner must go at least one element past outer, so equal paths give false.
    return i != inner.end();
}
