#pragma once

// A window whose content a modal panel is shown over: the content paints one colour, counts the
// keys that reach it, and holds a button that has the keyboard focus before a panel opens.

#include "tests/widgets/WidgetTestSupport.h"

#include <vector>

namespace Kest::Test
{
/** The component panels are shown over. */
struct PanelParent : public juce::Component
{
    PanelParent() { setWantsKeyboardFocus (false); }

    void paint (juce::Graphics& g) override { g.fillAll (colour); }
    bool keyPressed (const juce::KeyPress&) override
    {
        ++keysReceived;
        return true;
    }

    juce::Colour colour { 0xffff0000 };
    int keysReceived = 0;
};

/** A button that takes the keyboard focus and counts its clicks. */
struct FocusableButton : public juce::TextButton
{
    FocusableButton() : juce::TextButton ("behind")
    {
        setWantsKeyboardFocus (true);
        onClick = [this] { ++clicks; };
    }
    int clicks = 0;
};

/** A 1200 x 800 window on the display with the panel parent filling it; `behind` is focused. */
class PanelWindowFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.addAndMakeVisible (parent);
        parent.setBounds (window.getLocalBounds());
        parent.addAndMakeVisible (behind);
        behind.setBounds (20, 20, 120, 30);
        ASSERT_TRUE (window.show());
        behind.grabKeyboardFocus();
        ASSERT_TRUE (behind.hasKeyboardFocus (false));
    }

    /** The component that has the keyboard focus. */
    static juce::Component* focused() { return juce::Component::getCurrentlyFocusedComponent(); }

    /** Presses Tab (Shift+Tab when `backwards`) through the window's peer `presses` times; the
        component that has the keyboard focus after each press. */
    std::vector<juce::Component*> focusAfterTabs (int presses, bool backwards = false)
    {
        std::vector<juce::Component*> focus;
        const auto mods = backwards ? juce::ModifierKeys (juce::ModifierKeys::shiftModifier) : juce::ModifierKeys();
        for (int i = 0; i < presses; ++i)
        {
            pressKey (window, juce::KeyPress (juce::KeyPress::tabKey, mods, 0));
            focus.push_back (focused());
        }
        return focus;
    }

    /** A component over the whole window to show panels over when Tab must get through (the panel
        parent keeps every key), with a focusable button of its own that a panel covers. */
    juce::Component& showTabHost()
    {
        window.addAndMakeVisible (tabHost);
        tabHost.setBounds (window.getLocalBounds());
        tabHost.addAndMakeVisible (covered);
        covered.setBounds (20, 70, 120, 30);
        return tabHost;
    }

    ScopedToolkitLookAndFeel lf;
    TestWindow window { { 60, 60, 1200, 800 } };
    PanelParent parent;
    FocusableButton behind;
    juce::Component tabHost;
    FocusableButton covered;
};
} // namespace Kest::Test
