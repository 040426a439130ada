#pragma once

// The headers inside the real main window, so that their questions go through its dialog
// service, with the product manager's pools held still so that queued work stays queued.

#include "tests/app/ShellTestSupport.h"

#include "tests/support/ScratchFolder.h"

namespace Kest::Test
{
class HeaderFixture : public ShellFixture
{
protected:
    /** Opens the main window with the destructive questions asked or answered at once, and holds
        the pools. */
    void open (bool confirmDestructive = true)
    {
        dataFolder.getChildFile ("lastKnownState.json").deleteFile();
        openWindow (confirmDestructive ? "{}" : R"({"confirmDestructive": false})");
        holdPools();
        library.file().getChildFile ("Morva library").createDirectory();
        manager().pathVariables["$morva$"] = library.file().getChildFile ("Morva library");
    }

    /** A catalogue record of family Morva in that state. */
    product::Instance& add (int id, const char* category, int installState, bool inDevelopment = false)
    {
        product::Instance record;
        record.id = id;
        record.family = "Morva";
        record.category = category;
        record.name = "Product " + juce::String (id);
        record.version = "1.0.0";
        record.inDevelopment = inDevelopment;
        auto& stored = manager().addProduct (record);
        stored.installState = installState;
        return stored;
    }

    /** Puts the component over the main component, so that its questions find the dialog. */
    template <typename HeaderType>
    HeaderType& place (std::unique_ptr<HeaderType>& header, int width)
    {
        main().addAndMakeVisible (*header);
        header->setBounds (0, 0, width, header->getHeight());
        return *header;
    }

    bool downloadQueued (int id) { return manager().getQueuePosition (id) >= 0 && ! manager().isQueuedForVerify (id); }

    /** The title of the question asked, if any, once the posted request has run. */
    juce::String questionAsked()
    {
        pumpMessages (100);
        return dialog().isShowing() ? dialog().title : juce::String();
    }

    void press (int index)
    {
        Mouse::click (dialog().dialogButtons[index], Mouse::centre (dialog().dialogButtons[index]));
        pumpMessages (50);
    }

    ScratchFolder library { "kest-headers-library" };
};

/** Lets the work that loading a catalogue started (verifications, downloads of shared files) end
    and its notifications arrive, so that states a test sets afterwards stay as set. */
inline void waitForIdlePools (ProductManager& manager)
{
    pumpUntil ([&manager] { return manager.taskPool.getNumJobs() == 0 && manager.downloadPool.getNumJobs() == 0; }, 20000);
    pumpMessages (50);
}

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
