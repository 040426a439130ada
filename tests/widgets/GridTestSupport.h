#pragma once

// A grid model that records what the grid tells it, plain coloured tiles as its item components,
// and a window whose events arrive through its peer as the user's would.

#include "modules/widgets/GridView.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace Kest::Test
{
inline std::vector<int> itemsOf (const juce::SparseSet<int>& set)
{
    std::vector<int> items;
    for (int i = 0; i < set.size(); ++i)
        items.push_back (set[i]);
    return items;
}

/** A plain tile that notes its destruction in a log shared with the model. It leaves the mouse to
    its holder, whose rules are under test. */
struct Tile : public juce::Component
{
    Tile (int tileId, std::shared_ptr<std::vector<int>> destroyedLog) : id (tileId), destroyed (std::move (destroyedLog))
    {
        setInterceptsMouseClicks (false, false);
    }
    ~Tile() override { destroyed->push_back (id); }

    void paint (juce::Graphics& g) override { g.fillAll (colour); }

    const int id;
    std::shared_ptr<std::vector<int>> destroyed;
    juce::Colour colour { 0xff2080c0 };
    bool shownSelected = false;
};

/** Items of given sizes; every call of the grid is recorded. */
class RecordingModel : public Kest::GridViewModel
{
public:
    std::vector<juce::Point<int>> sizes; ///< one width and height per item
    std::set<int> unselectable;          ///< items isItemSelectable refuses
    std::set<int> withoutComponent;      ///< items refreshComponentForItem gives null for

    std::vector<int> selectionChanges, returnKeys, deleteKeys, clicks, doubleClicks;
    int backgroundClicks = 0, scrolls = 0, contentLaidOutCalls = 0, refreshes = 0;

    juce::var dragDescription;
    std::vector<std::vector<int>> draggedItems; ///< the items of each drag asked about
    bool dragToExternalWindows = false;
    std::function<bool()> placeItems;            ///< when set, answers layoutItems
    std::optional<juce::Point<int>> contentSize; ///< answer of getContentSize

    std::shared_ptr<std::vector<int>> destroyed = std::make_shared<std::vector<int>>();
    int tilesMade = 0;

    void setUniformItems (int count, int width, int height)
    {
        sizes.assign ((size_t) count, { width, height });
    }

    int getNumItems() override { return (int) sizes.size(); }

    juce::Component* refreshComponentForItem (int item, bool isSelected, juce::Component* existing) override
    {
        ++refreshes;
        if (withoutComponent.count (item) != 0)
        {
            delete existing;
            return nullptr;
        }

        auto* tile = dynamic_cast<Tile*> (existing);
        if (tile == nullptr)
        {
            delete existing;
            tile = new Tile (tilesMade++, destroyed);
        }
        tile->setSize (sizes[(size_t) item].x, sizes[(size_t) item].y);
        tile->shownSelected = isSelected;
        return tile;
    }

    bool isItemSelectable (int item) override { return unselectable.count (item) == 0; }
    void itemClicked (int item, const juce::MouseEvent&) override { clicks.push_back (item); }
    void itemDoubleClicked (int item, const juce::MouseEvent&) override { doubleClicks.push_back (item); }
    void backgroundClicked (const juce::MouseEvent&) override { ++backgroundClicks; }
    void selectedItemsChanged (int last) override { selectionChanges.push_back (last); }
    void returnKeyPressed (int last) override { returnKeys.push_back (last); }
    void deleteKeyPressed (int last) override { deleteKeys.push_back (last); }
    void gridWasScrolled() override { ++scrolls; }
    juce::var getDragSourceDescription (const juce::SparseSet<int>& items) override
    {
        draggedItems.push_back (itemsOf (items));
        return dragDescription;
    }
    bool mayDragToExternalWindows() override { return dragToExternalWindows; }
    juce::String getTooltipForItem (int item) override { return "tip " + juce::String (item); }
    bool layoutItems() override { return placeItems != nullptr && placeItems(); }
    void contentLaidOut() override { ++contentLaidOutCalls; }
    std::optional<juce::Point<int>> getContentSize() override { return contentSize; }
};

/** A look and feel whose default scroll-bar width is fixed, as the application's is. */
struct ScrollBarWidthLookAndFeel : public juce::LookAndFeel_V4
{
    int getDefaultScrollbarWidth() override { return 12; }
};


inline void pumpMessagesUntil (const std::function<bool()>& done, int maxMs = 3000)
{
    for (int waited = 0; waited < maxMs && ! done(); waited += 10)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}

/** A top-level window on the desktop holding one component; mouse, wheel and key events are
    injected through its peer. It is a drag-and-drop container, and it notes the wheel events that
    reach it. */
class PeerWindow : public juce::Component,
                   public juce::DragAndDropContainer
{
public:
    PeerWindow (juce::Component& content, int width, int height)
    {
        setOpaque (true);
        addAndMakeVisible (content);
        setBounds (40, 40, width, height);
        content.setBounds (getLocalBounds());
        addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        setVisible (true);
        time = juce::Time::currentTimeMillis();
        // The window is mapped, and placed where it was asked to be, through the message loop.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    }

    bool isReady()
    {
        return getPeer() != nullptr && getPeer()->getBounds() == getScreenBounds();
    }

    ~PeerWindow() override { removeFromDesktop(); }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override { ++wheelEventsReceived; }

    juce::ComponentPeer& peer() { return *getPeer(); }

    /** Where a point of one of this window's components lies in the window. */
    juce::Point<float> positionOf (juce::Component& component, juce::Point<int> local = { 2, 2 })
    {
        return getLocalPoint (&component, local).toFloat();
    }

    void move (juce::Point<float> at, juce::ModifierKeys mods = {})
    {
        send (at, mods.withoutMouseButtons());
    }

    void press (juce::Point<float> at, juce::ModifierKeys mods = {}, bool rightButton = false)
    {
        time += 1000; // far from the last click: no double click
        move (at, mods);
        send (at, mods.withFlags (rightButton ? juce::ModifierKeys::rightButtonModifier : juce::ModifierKeys::leftButtonModifier));
        held = mods.withFlags (rightButton ? juce::ModifierKeys::rightButtonModifier : juce::ModifierKeys::leftButtonModifier);
    }

    void dragTo (juce::Point<float> at) { send (at, held); }

    void release (juce::Point<float> at)
    {
        send (at, held.withoutMouseButtons());
        held = {};
    }

    void click (juce::Point<float> at, juce::ModifierKeys mods = {}, bool rightButton = false)
    {
        press (at, mods, rightButton);
        release (at);
    }

    void doubleClick (juce::Point<float> at)
    {
        click (at);
        const auto mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
        send (at, mods);
        send (at, {});
    }

    void wheel (juce::Point<float> at, float deltaX, float deltaY)
    {
        juce::MouseWheelDetails details;
        details.deltaX = deltaX;
        details.deltaY = deltaY;
        details.isReversed = false;
        details.isSmooth = false;
        details.isInertial = false;
        time += 10;
        juce::ModifierKeys::currentModifiers = {};
        peer().handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, at, time, details);
    }

    /** Gives the keyboard focus to a component of this window; false when the window never got it. */
    bool focus (juce::Component& target)
    {
        toFront (true);
        pumpMessagesUntil ([&] {
            target.grabKeyboardFocus();
            return target.hasKeyboardFocus (false);
        });
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300); // a late focus event may arrive
        target.grabKeyboardFocus();
        return target.hasKeyboardFocus (false);
    }

    bool key (const juce::KeyPress& keyPress) { return peer().handleKeyPress (keyPress); }

    int wheelEventsReceived = 0;

private:
    void send (juce::Point<float> at, juce::ModifierKeys mods)
    {
        time += 10;
        juce::ModifierKeys::currentModifiers = mods; // as the peer does from the system's event
        peer().handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, mods,
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
    }

    juce::int64 time = 0;
    juce::ModifierKeys held;
};
/** A grid of the recording model, on a look and feel with scroll bars 12 pixels wide. */
class GridFixture : public ::testing::Test
{
protected:
    GridFixture() { grid.setLookAndFeel (&lookAndFeel); }
    ~GridFixture() override { grid.setLookAndFeel (nullptr); }

    juce::Component& holder (int item) { return *grid.getComponentForItem (item)->getParentComponent(); }
    std::vector<int> selection() { return itemsOf (grid.getSelectedItems()); }

    ScrollBarWidthLookAndFeel lookAndFeel;
    RecordingModel model;
    Kest::GridView grid { "grid" };
};

/** 25 items of 100 x 100 in rows of four (the rows are 412 - 12 = 400 wide), three rows of seven
    visible, in a window on the desktop. */
class ShownGridFixture : public GridFixture
{
protected:
    ShownGridFixture()
    {
        model.setUniformItems (25, 100, 100);
        grid.setModel (&model);
        window = std::make_unique<PeerWindow> (grid, 412, 300);
    }

    ~ShownGridFixture() override { window.reset(); }

    std::unique_ptr<PeerWindow> window;
};
} // namespace Kest::Test
