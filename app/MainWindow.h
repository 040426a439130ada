#pragma once

#include "app/ZubitApplication.h"
#include "modules/core/JsonFile.h"

#include <memory>

class MainComponent;

/** This process's share of the one tooltip window: the live one while any holder keeps it, else
    a new one (no parent, 700 ms before a tip appears). */
std::shared_ptr<juce::TooltipWindow> sharedTooltipWindow();

/** The program's one top-level window. It owns the application settings ("settings.json" in
    the data folder) and the main component, restores and stores its own position, draws its own
    26-pixel title bar and buttons through the application's look and feel, and turns its close
    button into the application's quit request. Before the main component exists it applies the
    server settings and runs the one-time migration of user files. */
class ZubitApplication::MainWindow : public juce::DocumentWindow,
                                     public juce::ComponentMovementWatcher
{
public:
    /** Builds everything and shows the window; `lookAndFeel` becomes the default look and feel
        and must outlive the window. */
    MainWindow (const juce::String& title, juce::LookAndFeel& lookAndFeel);

    /** Stores "/windowPos" and saves the settings, then deletes the main component while the
        settings it refers to still exist. */
    ~MainWindow() override;

    void parentHierarchyChanged() override;
    void closeButtonPressed() override;
    void componentMovedOrResized (bool wasMoved, bool wasResized) override;
    void componentPeerChanged() override;
    void componentVisibilityChanged() override;
    /** While a panel is open over the main component, the frame beside and below it takes the
        panel's cover tint too. */
    void paintOverChildren (juce::Graphics& g) override;

    Kest::JsonFile& getSettings() { return settings; }
    /** The content; null once it is gone. */
    MainComponent* getMainComponent() const;

    /** The smallest size of the window: 1113 wide inside its frame, 600 high. */
    juce::Point<int> getMinimumSize() const;
    /** The size of a window without a remembered position: the minimum width, and 90 % of the
        main display's user area high (972 without a display). */
    juce::Point<int> getDefaultSize() const;
    /** True when the user area of some display holds the whole rectangle. */
    static bool fitsOnADisplay (juce::Rectangle<int> bounds);
    /** Puts the window where the settings' "/windowPos" says when that lies wholly on one
        display; otherwise centres it at the default size. */
    void placeWindow();

    /** The time the mouse may rest before the tooltip window is let go (it watches the mouse
        with timers while it exists; a mouse event over the window brings it back). */
    static inline int tooltipIdleMs = 5000;
    bool holdsTooltipWindow() const { return tooltipWindow != nullptr; }

private:
    class TooltipKeeper;
    class FrameRepainter;

    /** The window's frame below the title bar, beside and below the main component. */
    juce::RectangleList<int> frameBesideContent() const;
    void applySizeLimits();
    void tellWindowManagerTheMinimumSize();

    Kest::JsonFile settings;
    std::shared_ptr<juce::TooltipWindow> tooltipWindow;
    std::unique_ptr<TooltipKeeper> tooltipKeeper;
    std::unique_ptr<FrameRepainter> frameRepainter;

    JUCE_DECLARE_NON_COPYABLE (MainWindow)
};
