// Screens of the product views: the six images the icon loader makes of one demo icon.
#include "tests/screens/Screens.h"

#include "modules/Network/ServerLogin.h"
#include "modules/core/Globals.h"
#include "modules/core/JsonFile.h"
#include "products/Metadata.h"
#include "products/ProductManager.h"
#include "tests/support/StandinServer.h"
#include "views/IconLoader.h"
#include "views/Palette.h"

#include <filesystem>
#include <memory>

namespace
{
/** A product manager with one product whose icon and data file are cached and current, so
    nothing is fetched. */
struct OneProduct
{
    // Fills the icon loader's cache and the product's file-list cache before the product is added,
    // so the loader finds both already present. Both carry last_modification 2024-02-02 12:00:00,
    // the same as the record's lastModification.
    explicit OneProduct (const juce::File& picture)
    {
        product::Instance record;
        record.id = 410011;
        record.family = "MORVA";
        record.name = "Morva Umbra Basses";
        // The URL ends in the picture's own extension, and the cache file is derived from the URL,
        // so the cached copy keeps its real format.
        record.logoUrl = "/images/410011_morva-umbra-basses_1700000000" + picture.getFileExtension().toStdString();
        record.lastModification = "2024-02-02 12:00:00";

        const auto cached = GUI_IconLoader::getCacheFile (record.logoUrl);
        cached.getParentDirectory().createDirectory();
        picture.copyFileTo (cached);
        const auto data = ProductManager::getFileListCacheFile (record.id);
        data.getParentDirectory().createDirectory();
        // An empty list with zero length. Only last_modification has to match the record.
        data.replaceWithText (R"({"last_modification": "2024-02-02 12:00:00", "files": [], "total_length": 0})");

        manager->addProduct (record);
    }

    juce::File folder = dataFolder.getChildFile ("screens");
    Kest::ServerLogin login { folder.getChildFile ("login"), "zubit", serverBase };
    Kest::JsonFile settings { folder.getChildFile ("settings.json") };
    std::unique_ptr<ProductManager> manager = std::make_unique<ProductManager> (login, settings);
    Metadata metadata { *manager, login };
};

/** A PNG icon of an expansion in the demo fixture. */
juce::File demoIcon()
{
    const juce::File images (juce::String ((Kest::Test::StandinServer::demoFixtures() / "images").string()));
    // Takes the expansion icons whose names start with 41001. Sorting makes the choice the same on
    // every run, and getFirst gives an empty File when none match.
    auto icons = images.findChildFiles (juce::File::findFiles, false, "41001*_*.png");
    icons.sort();
    return icons.getFirst();
}

juce::Image onBackground (const juce::Image& picture)
{
    // The side leaves room for the shadow margin on both sides of a 216-pixel icon, and each
    // variant is centred in it. The icon and its shadow versions can differ in size.
    const int side = 216 + 2 * GUI_IconLoader::shadowMargin;
    juce::Image tile (juce::Image::ARGB, side, side, true);
    juce::Graphics g (tile);
    g.fillAll (Palette::background);
    g.drawImageAt (picture, (side - picture.getWidth()) / 2, (side - picture.getHeight()) / 2);
    return tile;
}
} // namespace

KEST_SCREEN (product_icon_variants)
{
    OneProduct demo (demoIcon());
    auto& record = demo.manager->getProduct (410011);
    {
        // The loader lives only in this block. The loop waits up to 500 × 10 ms, five seconds, for
        // iconsReady.
        GUI_IconLoader loader (*demo.manager, demo.metadata);
        loader.loadIconAsync (record.id);
        for (int i = 0; i < 500 && ! record.iconsReady; ++i)
            screen.wait (10);
    }

    const char* const captions[] = { "0 icon", "1 hover", "2 grey", "3 grey, hover", "4 shadow", "5 grey shadow" };
    Kest::Screens::Gallery gallery ("Icon variants of one product");
    gallery.row ("Made by the icon loader, on the content background");
    for (int i = 0; i < 6; ++i)
    {
        // A heading-less row before index 4 puts the four plain and grey variants on the first row
        // and the two shadow variants on the second.
        if (i == 4)
            gallery.row ({});
        gallery.add (captions[i], onBackground (record.icons[(size_t) i]));
    }
    auto image = gallery.render (screen.lookAndFeel());
    // The manager is reset only after the gallery has been rendered from record.icons, which
    // belongs to the manager.
    demo.manager->reset();
    return image;
}
