#pragma once

// A product manager signed in to the stand-in server with the demo catalogue loaded, a metadata
// fetcher and a clean image cache, for the icon loader's tests.

#include "products/Metadata.h"
#include "tests/products/DemoCatalogueFixture.h"
#include "tests/support/DemoCatalogue.h"
#include "views/IconLoader.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Kest::Test
{
inline void pumpFor (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** Counts what an icon loader tells its listeners. */
struct IconRecorder : GUI_IconLoader::Listener
{
    explicit IconRecorder (GUI_IconLoader& l) : loader (l) { loader.listeners.add (this); }
    ~IconRecorder() override { loader.listeners.remove (this); }

    void iconLoaded (int productId) override { ++calls[productId]; }

    int count (int productId) const
    {
        const auto found = calls.find (productId);
        return found == calls.end() ? 0 : found->second;
    }

    int total() const
    {
        int sum = 0;
        for (const auto& [id, n] : calls)
            sum += n;
        return sum;
    }

    GUI_IconLoader& loader;
    std::map<int, int> calls;
};

/** Picture addresses whose cache names would leave the cache folder, and a working folder of
    the test's own holding, current, the pictures those names reach when they are joined to the
    cache folder as paths: the framework reads a name starting with "~" as a home folder
    ("~x.png" is then the working folder's file, or a file of user x's home). */
struct EscapingPictureNames
{
    struct Case
    {
        std::string url;
        const char* reached; // the working folder's file the name reaches; nullptr: none
    };

    static std::vector<Case> cases()
    {
        return {
            { "/images/1_~kzcanary_1700000000.png", "~kzcanary.png" },
            { "/images/1_~_1700000000.png", "~.png" },
            { "/images/~kzcanary_1700000000.svg", "~kzcanary.svg" },
            { "/images/1_~kzcanary_1700000000.doe", "~kzcanary.doe" }, // "~john.doe": user john.doe's home
            { "/images/1_._1700000000.", nullptr },    // "..": the cache folder's parent
        };
    }

    /** A 4 x 4 picture in the format the name says. */
    static juce::MemoryBlock pictureBytes (const juce::String& name)
    {
        if (name.endsWith (".svg"))
        {
            const juce::String svg ("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"><rect width=\"4\" height=\"4\" fill=\"#ff0000\"/></svg>");
            return { svg.toRawUTF8(), svg.getNumBytesAsUTF8() };
        }
        juce::Image image (juce::Image::ARGB, 4, 4, true);
        image.clear (image.getBounds(), juce::Colours::red);
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream (image, out);
        return out.getMemoryBlock();
    }

    explicit EscapingPictureNames (const juce::File& folder) : working (folder)
    {
        working.createDirectory();
        for (const auto& c : cases())
            if (c.reached != nullptr)
            {
                const auto file = working.getChildFile (c.reached);
                file.replaceWithData (pictureBytes (c.reached).getData(), pictureBytes (c.reached).getSize());
                file.setLastModificationTime (juce::Time::getCurrentTime());
            }
        contents = listing();
        working.setAsCurrentWorkingDirectory();
    }

    ~EscapingPictureNames() { previous.setAsCurrentWorkingDirectory(); }

    /** Every file of the working folder with its bytes, to compare before and after. */
    std::map<juce::String, juce::MemoryBlock> listing() const
    {
        std::map<juce::String, juce::MemoryBlock> files;
        for (const auto& file : working.findChildFiles (juce::File::findFilesAndDirectories, true, "*"))
        {
            juce::MemoryBlock bytes;
            file.loadFileAsData (bytes);
            files[file.getRelativePathFrom (working)] = bytes;
        }
        return files;
    }

    bool untouched() const { return listing() == contents; }

    juce::File working;
    juce::File previous = juce::File::getCurrentWorkingDirectory();
    std::map<juce::String, juce::MemoryBlock> contents;
};

/** The demo catalogue loaded into a signed-in manager, a metadata fetcher and an empty image
    cache. */
class DemoCatalogueFixture : public SignedInFixture
{
protected:
    void SetUp() override
    {
        SignedInFixture::SetUp();
        if (HasFatalFailure())
            return;
        Metadata::getImageCacheFolder().getParentDirectory().deleteRecursively();
        metadata = std::make_unique<Metadata> (*manager, *signedIn);
        loadCatalogue();
        ASSERT_FALSE (manager->getProductIds().empty());
    }

    void TearDown() override
    {
        loaders.clear();
        metadata.reset();
        SignedInFixture::TearDown();
        Metadata::getImageCacheFolder().getParentDirectory().deleteRecursively();
    }

    /** A loader of its own, as each content area has; destroyed before the fetcher. */
    GUI_IconLoader& makeLoader()
    {
        loaders.push_back (std::make_unique<GUI_IconLoader> (*manager, *metadata));
        return *loaders.back();
    }

    /** The first product of the catalogue whose logo URL ends with the extension. */
    int productWithIcon (const std::string& extension) const
    {
        for (const int id : manager->getProductIds())
        {
            const auto& url = manager->getProduct (id).logoUrl;
            if (url.size() > extension.size() && url.compare (url.size() - extension.size(), extension.size(), extension) == 0)
                return id;
        }
        ADD_FAILURE() << "no product with a " << extension << " icon";
        return 0;
    }

    /** The demo's picture of the product, as the stand-in serves it. */
    juce::File servedIcon (int id) const
    {
        const DemoCatalogue demo (server->fixturesDir());
        return juce::File (juce::String (demo.imageFile (manager->getProduct (id).logoUrl).string()));
    }

    /** Puts the product's served picture into the image cache, current, as a fetch would. */
    void cacheIcon (int id) const
    {
        const auto target = GUI_IconLoader::getCacheFile (manager->getProduct (id).logoUrl);
        target.getParentDirectory().createDirectory();
        ASSERT_TRUE (servedIcon (id).copyFileTo (target)) << target.getFullPathName();
        ASSERT_TRUE (target.setLastModificationTime (juce::Time::getCurrentTime()));
    }

    void cacheEveryIcon() const
    {
        for (const int id : manager->getProductIds())
            cacheIcon (id);
    }

    /** How often the stand-in was asked for the path. */
    int requestsFor (const std::string& path) const
    {
        const auto counters = server->counters();
        const auto& requests = counters["requests"];
        return requests.contains (path) ? requests[path].get<int>() : 0;
    }

    std::unique_ptr<Metadata> metadata;
    std::vector<std::unique_ptr<GUI_IconLoader>> loaders;
};

} // namespace Kest::Test
