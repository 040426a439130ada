#pragma once

// The headers in a window of their own, with a product manager whose pools are held still so
// that queued work stays queued, and a recording host that keeps their questions for the test
// to answer.

#include <gtest/gtest.h>

#include "modules/Network/ServerLogin.h"
#include "modules/core/Globals.h"
#include "modules/core/JsonFile.h"
#include "products/ProductManager.h"
#include "tests/products/ProductManagerTestSupport.h"
#include "tests/support/GateJob.h"
#include "tests/support/PeerEvents.h"
#include "tests/support/ScratchFolder.h"
#include "tests/views/RecordingViewHost.h"
#include "views/LookAndFeel.h"
#include "views/ProgressFormatter.h"

#include <memory>

namespace Kest::Test
{
class HeaderFixture : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (gate != nullptr)
        {
            gate->signal();
            manager().stopAll();
            gate = nullptr;
        }
    }

    /** Holds the pools and gives family Morva a library folder; `confirmDestructive` false
        stands for the user's switch that answers the destructive questions at once. */
    void open (bool confirmDestructive = true)
    {
        host.answerSwitchedOffConfirmations = ! confirmDestructive;
        window.setLookAndFeel (&lookAndFeel);
        window.show();
        holdPools();
        library.file().getChildFile ("Morva library").createDirectory();
        manager().pathVariables["$morva$"] = library.file().getChildFile ("Morva library");
    }

    ProductManager& manager() { return *productManager; }

    /** A catalogue record of family Morva in that state. */
    product::Instance& add (int id, const char* category, int installState, bool inDevelopment = false)
    {
        return addMorvaRecord (manager(), id, category, installState, inDevelopment);
    }

    /** Puts the component into the window. */
    template <typename HeaderType>
    HeaderType& place (std::unique_ptr<HeaderType>& header, int width)
    {
        window.addAndMakeVisible (*header);
        header->setBounds (0, 0, width, header->getHeight());
        return *header;
    }

    bool downloadQueued (int id) { return manager().getQueuePosition (id) >= 0 && ! manager().isQueuedForVerify (id); }

    /** The title of the question asked and still open, if any. */
    juce::String questionAsked()
    {
        pumpMessages (100);
        return host.questions.empty() ? juce::String() : host.questions.back().title;
    }

    void press (int index)
    {
        host.answer (index);
        pumpMessages (50);
    }

    /** Holds the download and task pools, so that queued jobs wait where a test can see them. */
    void holdPools()
    {
        gate = std::make_shared<juce::WaitableEvent>();
        manager().downloadPool.addJob (new GateJob (gate), true);
        manager().taskPool.addJob (new GateJob (gate), true);
    }

    ScratchFolder folder { "kest-headers" };
    ScratchFolder library { "kest-headers-library" };
    Kest::ServerLogin login { folder.file().getChildFile ("login"), "zubit", serverBase };
    Kest::JsonFile settings { folder.file().getChildFile ("settings.json") };
    bool freshStates = dataFolder.getChildFile ("lastKnownState.json").deleteFile();
    std::unique_ptr<ProductManager> productManager = std::make_unique<ProductManager> (login, settings);
    ProgressFormatter progressFormatter { *productManager };
    RecordingViewHost host;
    GUI_LookAndFeel lookAndFeel;
    TestWindow window { { 100, 100, 900, 300 } };
    std::shared_ptr<juce::WaitableEvent> gate;
};

/** The number of pixels of the area whose red, green and blue are each within `tolerance` of
    the colour's. */
inline int pixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 12)
{
    int count = 0;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            if (std::abs (p.getRed() - colour.getRed()) <= tolerance && std::abs (p.getGreen() - colour.getGreen()) <= tolerance
                && std::abs (p.getBlue() - colour.getBlue()) <= tolerance)
                ++count;
        }
    return count;
}

/** Whether any pixel of the area differs from the colour at its top-left corner. */
inline bool hasDrawing (const juce::Image& image, juce::Rectangle<int> area)
{
    area = area.getIntersection (image.getBounds());
    if (area.isEmpty())
        return false;
    const auto first = image.getPixelAt (area.getX(), area.getY());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y) != first)
                return true;
    return false;
}
} // namespace Kest::Test
