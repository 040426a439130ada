#include "DemoCatalogue.h"

#include "StandinServer.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace Kest::Test
{

namespace fs = std::filesystem;

DemoCatalogue::DemoCatalogue (fs::path fixturesDir)
    : root (std::move (fixturesDir))
{
}

nlohmann::json DemoCatalogue::readJson (const fs::path& relative) const
{
    std::ifstream in (root / relative, std::ios::binary);

    // A missing file throws with its full path. Malformed JSON makes the parse below throw
    // instead.
    if (! in)
        throw std::runtime_error ("no fixture file " + (root / relative).string());

    return nlohmann::json::parse (in);
}

nlohmann::json DemoCatalogue::catalogue (const std::string& catalogueFile) const
{
    return readJson (catalogueFile);
}

std::vector<std::string> DemoCatalogue::families (const std::string& catalogueFile) const
{
    const auto doc = catalogue (catalogueFile);
    // A catalogue with no "families" key gives an empty list.
    return doc.contains ("families") ? doc["families"].get<std::vector<std::string>>() : std::vector<std::string>();
}

std::vector<int> DemoCatalogue::productIds (const std::string& catalogueFile, const std::string& family) const
{
    const auto doc = catalogue (catalogueFile);
    std::vector<int> ids;

    // The order is family, then that family's "categories" list, then the records. An empty family
    // code takes every family.
    for (auto& code : families (catalogueFile))
    {
        if (! family.empty() && code != family)
            continue;

        for (auto& category : doc["categories"][code])
            for (auto& record : doc["data"][code][category.get<std::string>()])
                ids.push_back (std::stoi (record["PRODUCT_ID"].get<std::string>()));
    }

    return ids;
}

nlohmann::json DemoCatalogue::record (int id) const
{
    const auto wanted = std::to_string (id);

    for (auto& entry : fs::directory_iterator (root))
    {
        const auto name = entry.path().filename().string();

        // Only files whose names begin with "catalogue" and end in ".json" are searched. The
        // directory order is unspecified, so an id listed twice comes from whichever file is met
        // first.
        if (name.rfind ("catalogue", 0) != 0 || entry.path().extension() != ".json")
            continue;

        const auto doc = readJson (name);

        if (! doc.contains ("data"))
            continue;

        for (auto& [code, categories] : doc["data"].items())
            for (auto& [category, records] : categories.items())
                for (auto& r : records)
                    if (r["PRODUCT_ID"] == wanted)
                        return r;
    }

    throw std::out_of_range ("no catalogue of " + root.string() + " lists product " + wanted);
}

nlohmann::json DemoCatalogue::productData (int id) const
{
    return readJson (fs::path ("products") / (std::to_string (id) + ".json"));
}

std::vector<DemoFile> DemoCatalogue::files (int id) const
{
    const auto data = productData (id);
    const auto patternList = root / "products" / (std::to_string (id) + ".pattern.json");
    // readJson wants a path under root, so the absolute path is made relative again. With no
    // pattern list, every listed file must exist on disk.
    const auto generated = fs::exists (patternList) ? readJson (patternList.lexically_relative (root)) : nlohmann::json::object();
    std::vector<DemoFile> out;

    for (auto& f : data["files"])
    {
        DemoFile file;
        file.name = f["NAME"].get<std::string>();
        file.size = f["SIZE"].get<int64_t>();
        file.crc32c = f["CRC32C"].get<uint32_t>();
        // MTIME is optional and stays empty when absent.
        file.mtime = f.value ("MTIME", std::string());

        // "$morva$/a/b.mvp" is stored as files/<id>/morva/a/b.mvp
        auto relative = file.name;
        // For "$morva$/a/b.mvp" the second '$' is at 6, which gives "morva" + "/a/b.mvp" =
        // "morva/a/b.mvp". Having no leading slash, it lands under files/<id>.
        if (relative.size() > 1 && relative[0] == '$')
            if (auto end = relative.find ('$', 1); end != std::string::npos)
                relative = relative.substr (1, end - 1) + relative.substr (end + 1);

        const auto onDisk = root / "files" / std::to_string (id) / relative;
        // Pattern lists are keyed by the file's CRC32C in decimal.
        const auto key = std::to_string (file.crc32c);

        // A file on disk wins over a pattern entry for the same CRC32C. If neither exists, the
        // product cannot be served and this throws.
        if (fs::exists (onDisk))
            file.source = onDisk;
        else if (generated.contains (key))
            file.patternSeed = generated[key]["seed"].get<int64_t>();
        else
            throw std::runtime_error ("product " + std::to_string (id) + " lists " + file.name + ", which the fixture lacks");

        out.push_back (std::move (file));
    }

    return out;
}

fs::path DemoCatalogue::imageFile (const std::string& url) const
{
    const std::string prefix = "/images/";
    const auto at = url.find (prefix);

    if (at == std::string::npos)
        throw std::invalid_argument ("not a picture address of the fixture: " + url);

    return root / "images" / url.substr (at + prefix.size());
}

std::string DemoCatalogue::content (const DemoFile& file) const
{
    if (file.isGenerated())
    {
        // A generated file is rebuilt from offset 0 for its listed size, the same way the server's
        // /bytes pattern is filled.
        std::string bytes ((size_t) file.size, '\0');
        fillPattern (0, reinterpret_cast<uint8_t*> (bytes.data()), bytes.size(), (uint32_t) file.patternSeed);
        return bytes;
    }

    std::ifstream in (file.source, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace Kest::Test
