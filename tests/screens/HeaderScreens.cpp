// Screens of the headers above the product views: the plug-in header (outdated with its
// pictures, badge and both versions; installed; downloading at 45 %), the expansions header at
// rest, with a download running and a search typed, and with a search longer than its field,
// the queue header with three downloads and empty, and the small header components in their
// states.
#include "tests/screens/Screens.h"

#include "modules/Network/ServerLogin.h"
#include "modules/core/Globals.h"
#include "modules/core/JsonFile.h"
#include "products/Metadata.h"
#include "products/ProductManager.h"
#include "tests/support/DemoCatalogue.h"
#include "tests/support/PeImage.h"
#include "tests/support/StandinServer.h"
#include "tests/views/RecordingViewHost.h"
#include "views/Icons.h"
#include "views/LookAndFeel.h"
#include "views/Palette.h"
#include "views/ProgressFormatter.h"
#include "views/headers/ExpHeader.h"
#include "views/headers/PluginHeader.h"
#include "views/headers/QueueHeader.h"

#include <memory>

namespace
{
using Kest::Test::Demo::morvaMain;

/** A product manager holding copies of the demo's MORVA main product and some expansions, with
    their pictures in the image cache and a VST2 plug-in file of version 5.4.1, so that nothing
    is fetched. Queue entries put in by a screen are taken out again at the end. */
struct HeaderProducts
{
    // Three records all copy the demo's main record, so the headers read the same version,
    // pictures and description. Only the id differs: morvaMain, morvaMain + 100 and morvaMain +
    // 200.
    HeaderProducts()
    {
        const Kest::Test::DemoCatalogue demo (Kest::Test::StandinServer::demoFixtures());
        const auto main = demo.record (morvaMain);
        // One record per id, so each header in a screen can show a different state of what is
        // otherwise the same product.
        for (const auto id : { morvaMain, morvaMain + 100, morvaMain + 200 })
        {
            product::Instance record;
            record.id = id;
            record.family = "MORVA";
            record.category = "main";
            record.name = "Morva";
            record.version = main["VERSION"].get<std::string>();
            record.headerLogoUrl = main["ZUBIT_LOGO"].get<std::string>();
            record.screenshotUrl = main["ZUBIT_SCREENSHOT"].get<std::string>();
            record.description = main["ZUBIT_DESCRIPTION"].get<std::string>();
            record.purchaseDate = "2021-03-08";
            record.imageRequestPending = true;
            manager->addProduct (record);
        }
        // Each picture is copied to the path GUI_PluginHeader::pictureFile gives for its URL,
        // which is the file the headers look up for that URL.
        for (const auto& url : { main["ZUBIT_LOGO"].get<std::string>(), main["ZUBIT_SCREENSHOT"].get<std::string>() })
        {
            const auto target = GUI_PluginHeader::pictureFile (url);
            target.getParentDirectory().createDirectory();
            juce::File (juce::String (demo.imageFile (url).string())).copyFileTo (target);
        }

        manager->vst2Folder = folder.getChildFile ("VST");
        manager->vst2Folder.createDirectory();
        Kest::Test::PeImage plugin;
        // Packed as a PE version resource packs it: major and minor in the high and low 16 bits of
        // versionMs, the patch in the high 16 bits of versionLs, giving 5.4.1.
        plugin.versionMs = 0x00050004;
        plugin.versionLs = 0x00010000;
        plugin.writeTo (manager->vst2Folder.getChildFile ("Morva.dll"));
    }

    // The queue is emptied under its lock first, because its entries hold pointers to products
    // that reset drops. The formatter, built on the manager, goes before the reset.
    ~HeaderProducts()
    {
        {
            const juce::ScopedLock lock (manager->queueLock);
            manager->queue.clear();
        }
        formatter = nullptr;
        manager->reset();
    }

    // Sets the states of a product already added in the constructor and returns it. A screen can
    // then set further fields in the same expression, as headers_plugin does with purchaseDate and
    // completion.
    product::Instance& product (int id, int installState, int queueState = product::QueueState::Idle)
    {
        auto& p = manager->getProduct (id);
        p.installState = installState;
        p.queueState = queueState;
        return p;
    }

    /** Puts products into the queue as downloads of the current batch and gives the formatter
        figures as a running batch would. */
    void downloading (std::initializer_list<int> ids, double progress)
    {
        {
            // The queue is only touched under queueLock, here as in the destructor.
            const juce::ScopedLock lock (manager->queueLock);
            for (const auto id : ids)
                manager->queue.add ({ &manager->getProduct (id), false });
        }
        // Fixed texts rather than measured ones, so every capture shows the same figures.
        formatter->texts[ProgressFormatter::downloaded] = "412.77 MB";
        formatter->texts[ProgressFormatter::total] = "917.27 MB";
        formatter->texts[ProgressFormatter::percent] = "45.0%";
        formatter->texts[ProgressFormatter::timeLeft] = "2 minutes";
        formatter->texts[ProgressFormatter::speed] = "13 MB/s";
        formatter->progress = progress;
        // Iterates a copy of the views map, so the loop keeps its own entries even if a refresh
        // adds or removes views in the formatter.
        for (auto& [view, refresh] : std::map (formatter->views))
            refresh();
    }

    // Members are built in this order: the folder before the login and settings that live in it,
    // the manager before the metadata and formatter that are given *manager.
    juce::File folder = dataFolder.getChildFile ("header-screens");
    Kest::ServerLogin login { folder.getChildFile ("login"), "zubit", serverBase };
    Kest::JsonFile settings { folder.getChildFile ("settings.json") };
    // A pointer so the destructor can reset the manager after the formatter is gone, while the
    // manager itself outlives the formatter.
    std::unique_ptr<ProductManager> manager = std::make_unique<ProductManager> (login, settings);
    Metadata metadata { *manager, login };
    Kest::Test::RecordingViewHost host;
    std::unique_ptr<ProgressFormatter> formatter = std::make_unique<ProgressFormatter> (*manager);
    // Declared last, so the pool is destroyed before the other members that the headers' picture
    // jobs were given.
    juce::ThreadPool decoder { 1 }; // the plug-in headers' pictures
};

/** Headers stacked on the content background, 20 pixels apart, with the products they show. */
class HeaderStack : public juce::Component
{
public:
    explicit HeaderStack (int widthToUse) : width (widthToUse) {}
    // Headers go before the products because they were built with references to the host, manager,
    // metadata and formatter in HeaderProducts.
    ~HeaderStack() override
    {
        headers.clear();
        products = nullptr;
    }

    template <typename HeaderType>
    HeaderType& add (std::unique_ptr<HeaderType> header)
    {
        auto& h = *header;
        // The stack's height is read before setSize, so the first header sits at y 20. For
        // example, a 100-pixel header ends at 120, and the next one starts at 140.
        h.setBounds (20, getHeight() + 20, width, h.getHeight());
        addAndMakeVisible (h);
        // The width leaves 20 pixels on each side. The height stops at the last header's bottom
        // until finish adds the bottom margin.
        setSize (width + 40, h.getBottom());
        headers.push_back (std::move (header));
        return h;
    }

    void finish() { setSize (getWidth(), getHeight() + 20); }

    void paint (juce::Graphics& g) override { g.fillAll (Palette::background); }

    // Each stack has its own HeaderProducts, so two stacks in one screen share no product manager.
    std::unique_ptr<HeaderProducts> products = std::make_unique<HeaderProducts>();
    std::vector<std::unique_ptr<juce::Component>> headers;
    int width;
};
} // namespace

KEST_SCREEN (headers_plugin)
{
    screen.setLookAndFeel (std::make_unique<GUI_LookAndFeel>());
    auto stack = std::make_unique<HeaderStack> (1000);
    auto& p = *stack->products;
    // Three states side by side: an update to offer, installed with today's purchase date, and not
    // installed while downloading at 45 %.
    p.product (morvaMain, product::UpdateAvailable);
    p.product (morvaMain + 100, product::Installed).purchaseDate = juce::Time::getCurrentTime().formatted ("%Y-%m-%d").toStdString();
    p.product (morvaMain + 200, product::NotInstalled, product::QueueState::Downloading).completion = 0.45;

    for (const auto id : { morvaMain, morvaMain + 100, morvaMain + 200 })
    {
        auto& header = stack->add (std::make_unique<GUI_PluginHeader> (p.host, *p.manager, p.metadata, p.decoder));
        // Each header is given exactly one product id. progressChanged lets the header pick up
        // that product's completion, 0.45 for the third.
        header.update ({ id }, false);
        header.progressChanged (id);
    }
    stack->finish();
    // The pictures are decoded on the decoder: shown once they have arrived.
    Kest::Test::pumpUntil ([&p] { return p.decoder.getNumJobs() == 0; }, 20000);
    screen.wait (50);
    return stack;
}

KEST_SCREEN (headers_expansions)
{
    screen.setLookAndFeel (std::make_unique<GUI_LookAndFeel>());
    auto stack = std::make_unique<HeaderStack> (1000);
    auto& p = *stack->products;
    // The expansion headers below all belong to the MORVA main product, which is shown as not
    // installed.
    p.product (morvaMain, product::NotInstalled);

    stack->add (std::make_unique<GUI_ExpHeader> (p.host, *p.manager, *p.formatter));
    auto& running = stack->add (std::make_unique<GUI_ExpHeader> (p.host, *p.manager, *p.formatter));
    // The second argument sends a change notification, so the header reacts to the search as if it
    // had been typed.
    running.searchBox.editor.setText ("pads", true);
    running.viewButton.setVisible (true);
    // A search longer than the field: it scrolls within the room left of the clear button.
    auto& longSearch = stack->add (std::make_unique<GUI_ExpHeader> (p.host, *p.manager, *p.formatter));
    longSearch.searchBox.editor.setText ("warm analogue pads with slow evolving textures and a long tail", true);
    // Moving the caret to the end makes the editor scroll its text so the tail is in view.
    longSearch.searchBox.editor.moveCaretToEnd();
    stack->finish();

    // Called after all three headers exist, so the refresh inside downloading reaches any of them
    // that the formatter holds as views.
    p.downloading ({ morvaMain }, 0.45);
    screen.wait (50);
    return stack;
}

KEST_SCREEN (headers_queue)
{
    screen.setLookAndFeel (std::make_unique<GUI_LookAndFeel>());
    // Two areas of their own: the one with downloads and the empty one share no product manager.
    auto empty = std::make_unique<HeaderStack> (900);
    empty->add (std::make_unique<GUI_QueueHeader> (empty->products->host, *empty->products->manager, *empty->products->formatter));
    empty->finish();

    auto busy = std::make_unique<HeaderStack> (900);
    auto& p = *busy->products;
    for (const auto id : { morvaMain, morvaMain + 100, morvaMain + 200 })
        p.product (id, product::NotInstalled, product::QueueState::Queued);
    busy->add (std::make_unique<GUI_QueueHeader> (p.host, *p.manager, *p.formatter));
    busy->finish();
    p.downloading ({ morvaMain, morvaMain + 100, morvaMain + 200 }, 0.45);

    Kest::Screens::Gallery gallery ("Queue header");
    gallery.row ("Three downloads queued, 45 % of the batch");
    gallery.add ({}, Kest::Test::render (*busy));
    gallery.row ("Empty queue: the title alone");
    gallery.add ({}, Kest::Test::render (*empty));
    return gallery.render (screen.lookAndFeel());
}

KEST_SCREEN (headers_components)
{
    screen.setLookAndFeel (std::make_unique<GUI_LookAndFeel>());
    // Renders the component inside a 10-pixel frame of the content background, so transparent
    // parts look as they do in the app. For example, the 200×4 progress bar becomes a 220×24
    // picture.
    const auto onBackground = [] (juce::Component& c)
    {
        juce::Image image (juce::Image::ARGB, c.getWidth() + 20, c.getHeight() + 20, true);
        juce::Graphics g (image);
        g.fillAll (Palette::background);
        g.drawImageAt (Kest::Test::render (c), 10, 10);
        return image;
    };

    Kest::Screens::Gallery gallery ("Header components");
    gallery.row ("Progress bar (default track) at 0, 45 % and 100 %");
    for (const auto progress : { 0.0, 0.45, 1.0 })
    {
        // Each bar is built and rendered inside its own iteration, so the picture is taken before
        // the component is destroyed.
        GUI_ProgressBar bar;
        bar.setSize (200, 4);
        bar.progress = progress;
        // The caption comes from the value itself, for example roundToInt (0.45 * 100) gives "45
        // %".
        gallery.add (juce::String (juce::roundToInt (progress * 100)) + " %", onBackground (bar));
    }

    gallery.row ("Icon buttons: text, icon, cancel cross");
    {
        GUI_Button text ("Filter"), icon ("Menu"), cancel ("Cancel");
        text.setSize (85, 47);
        icon.setSize (47, 47);
        icon.icon = Icons::menu;
        cancel.setSize (13, 13);
        cancel.icon = Icons::cancel;
        cancel.foregroundColour = juce::Colour (0xffff662a);
        // A fully transparent background leaves only the cross drawn on the content background.
        cancel.backgroundColour = juce::Colour (0x00000000);
        gallery.add ("text", onBackground (text));
        gallery.add ("icon", onBackground (icon));
        gallery.add ("cancel", onBackground (cancel));
    }

    gallery.row ("Download button: at rest, 45 %, installed, disabled");
    {
        GUI_DownloadButton rest ("Install"), half ("Update"), done ("Latest Version"), disabled ("Install");
        // All four buttons get one size, so the states can be compared side by side.
        for (auto* b : { &rest, &half, &done, &disabled })
            b->setSize (153, 38);
        half.progress = 0.45;
        done.icon = Icons::tick;
        done.iconColour = juce::Colour (0xff01e789);
        // A disabled component draws in its disabled look; nothing else about this button differs
        // from "at rest".
        disabled.setEnabled (false);
        gallery.add ("at rest", onBackground (rest));
        gallery.add ("45 %", onBackground (half));
        gallery.add ("installed", onBackground (done));
        gallery.add ("disabled", onBackground (disabled));
    }

    gallery.row ("Section title");
    {
        GUI_HeaderText title ("Queue", "Queue");
        title.setSize (471, 40);
        gallery.add ({}, onBackground (title));
    }
    return gallery.render (screen.lookAndFeel());
}
