#include "products/WrongContentMemory.h"

#include "modules/core/Logging.h"
#include "modules/platform/AtomicFile.h"
#include "modules/platform/BoundedRead.h"
#include "modules/platform/JsonDocument.h"

#include <nlohmann/json.hpp>

#include <charconv>

namespace product
{
namespace
{
/** The id a key names: decimal digits only, within int. */
bool readId (const std::string& key, int& id)
{
    const auto* end = key.data() + key.size();
    const auto [next, error] = std::from_chars (key.data(), end, id);
    return ! key.empty() && error == std::errc() && next == end;
}
} // namespace

WrongContentMemory::WrongContentMemory (juce::File storeFile) : file (std::move (storeFile))
{
    // A path for each file a deep scan found wrong: large for a big library, never huge.
    const auto read = Kest::Platform::readBoundedFile (file, 64 * 1024 * 1024);
    if (! read.wasRead())
        return;
    const auto& bytes = read.bytes;

    const auto* text = static_cast<const char*> (bytes.getData());
    const auto document = Kest::Platform::parseJsonDocument (text, bytes.getSize());
    if (! document.is_object())
    {
        // Written over at the next change: what it held is kept aside first.
        Kest::Platform::keepUnusableFileAside (file, bytes, document.is_discarded() ? "no JSON, or nested too deep" : "not a JSON object");
        return;
    }

    for (const auto& [key, paths] : document.items())
    {
        int id = 0;
        if (! readId (key, id) || ! paths.is_array())
            continue;
        std::set<std::string> entry;
        for (const auto& path : paths)
            if (path.is_string() && ! path.get_ref<const std::string&>().empty())
                entry.insert (path.get<std::string>());
        if (! entry.empty())
            remembered[id] = std::move (entry);
    }
}

std::unordered_set<std::string> WrongContentMemory::recall (int id) const
{
    const std::lock_guard guard (lock);
    const auto found = remembered.find (id);
    if (found == remembered.end())
        return {};
    return { found->second.begin(), found->second.end() };
}

void WrongContentMemory::remember (Instance& product)
{
    // Only the product's own listed files: anything else the store or an older list named is
    // forgotten. Without a list there is nothing to tell them by, so nothing changes.
    if (product.files.empty())
        return;
    if (! product.wrongContent.empty())
    {
        std::unordered_set<std::string> listed;
        for (const auto& listedFile : product.files)
            listed.insert (listedFile.path);
        for (auto path = product.wrongContent.begin(); path != product.wrongContent.end();)
            path = listed.count (*path) > 0 ? std::next (path) : product.wrongContent.erase (path);
    }

    const std::set<std::string> now (product.wrongContent.begin(), product.wrongContent.end());
    const std::lock_guard guard (lock);
    const auto stored = remembered.find (product.id);
    if (stored == remembered.end() ? now.empty() : stored->second == now)
        return;

    if (now.empty())
        remembered.erase (stored);
    else
        remembered[product.id] = now;
    write();
}

void WrongContentMemory::write() const
{
    auto document = nlohmann::json::object();
    for (const auto& [id, paths] : remembered)
        document[std::to_string (id)] = paths;

    const auto text = document.dump (2, ' ', false, nlohmann::json::error_handler_t::replace);
    file.getParentDirectory().createDirectory();
    if (! Kest::Platform::writeFileAtomically (file, text.data(), text.size()))
        Kest::Logging::logMessage ("Write failed: " + file.getFullPathName(), Kest::LogLevel::error);
}
} // namespace product
