#pragma once

// What the X server's screen shows of the main window, compared with what the window itself
// draws: a menu that has closed must leave no trace there.

#include "tests/support/XScreen.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <limits>
#include <thread>

namespace Kest::Test
{
/** Pixels that differ between two pictures of one size (a bad picture counts as all different). */
inline int pixelsApart (const juce::Image& a, const juce::Image& b)
{
    if (! a.isValid() || ! b.isValid() || a.getBounds() != b.getBounds())
        return std::numeric_limits<int>::max();
    int apart = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            apart += std::abs (p.getRed() - q.getRed()) + std::abs (p.getGreen() - q.getGreen()) + std::abs (p.getBlue() - q.getBlue()) > 24 ? 1 : 0;
        }
    return apart;
}

/** What the window draws in `area` (screen coordinates), menus and other windows aside. */
inline juce::Image drawnByTheWindow (juce::Component& window, juce::Rectangle<int> area)
{
    return window.createComponentSnapshot (window.getLocalArea (nullptr, area), true, 1.0f);
}

/** The open popup menu's window, if there is one. */
inline juce::Component* openMenuWindow()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* c = desktop.getComponent (i); c->getName() == "menu" && c->isShowing())
            return c;
    return nullptr;
}

/** Takes a picture of a screen area from another thread once `ready` holds (polled for up to
    10 s): it sees the screen while the message thread is busy, in a blocking request for one. */
class ScreenWhileBusy
{
public:
    ScreenWhileBusy (juce::Rectangle<int> area, std::function<bool()> ready)
        : looker ([this, area, ready = std::move (ready)]
    {
        XScreen screen;
        for (int i = 0; i < 500 && ! ready(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        if (ready())
            picture = screen.grab (area);
    })
    {
    }

    ~ScreenWhileBusy()
    {
        if (looker.joinable())
            looker.join();
    }

    /** The picture, once taken (waits for it); invalid when `ready` never held. */
    const juce::Image& get()
    {
        if (looker.joinable())
            looker.join();
        return picture;
    }

private:
    juce::Image picture;
    std::thread looker;
};
} // namespace Kest::Test
