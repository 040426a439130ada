/*
 * Checks where the focus ring sits, which component hosts it, whether it shows and what it draws
 * as keyboard focus moves. The fixture puts two focusable buttons in a shown window. Each test
 * moves the focus through the `focus` helper, which waits on the message loop until the
 * highlighter reports the new target. Only then are its parent, visibility, bounds and rendered
 * pixels checked, so every check follows the highlighter's own handling of the focus change.
 */
#include "tests/widgets/WidgetTestSupport.h"

#include "modules/widgets/FocusHighlighter.h"

using namespace Kest::Test;

namespace
{
// Wants keyboard focus, so grabKeyboardFocus lands on the button itself and the highlighter gets a
// target it can ring.
struct FocusButton : public juce::TextButton
{
    explicit FocusButton (const juce::String& name = "button") : juce::TextButton (name) { setWantsKeyboardFocus (true); }
};

/** A component inside which things can be dragged. */
struct DragContainer : public juce::Component,
                       public juce::DragAndDropContainer
{
};

/** A focusable class whose name marks it as a dial. */
struct GUI_DialForTest : public FocusButton
{
};

class FocusHighlighterTest : public ::testing::Test
{
protected:
    // The two buttons get fixed bounds because the tests work out the ring's expected rectangle
    // from them. For example, first at (50, 60, 100, 30) gives (39, 49, 122, 52).
    void SetUp() override
    {
        for (auto* b : { &first, &second })
            window.addAndMakeVisible (b);
        first.setBounds (50, 60, 100, 30);
        second.setBounds (300, 60, 100, 30);
        // An ASSERT here ends the test before its body runs when the window cannot be shown.
        ASSERT_TRUE (window.show());
    }

    /** Focuses the component and waits for the highlighter to hear of it. */
    void focus (juce::Component& c)
    {
        c.grabKeyboardFocus();
        // Polls for up to 10000 ms until the highlighter's target is this component. A failure
        // names the component, because several tests call this in a loop.
        ASSERT_TRUE (pumpUntil ([&] { return highlighter.getFocusTarget() == &c; }, 10000)) << c.getName();
        // Runs further messages after the target change, so the checks see the highlighter after
        // it has reacted to that change.
        pumpMessages (20);
    }

    ScopedToolkitLookAndFeel lf;
    TestWindow window;
    FocusButton first { "first" }, second { "second" };
    // Members are destroyed in reverse order, so the highlighter goes first, while the window and
    // buttons it watched still exist.
    Kest::FocusHighlighter highlighter;
};
} // namespace

TEST_F (FocusHighlighterTest, RingsTheFocusedComponentWithItsMargins)
{
    focus (first);
    EXPECT_EQ (highlighter.getParentComponent(), &window);
    EXPECT_TRUE (highlighter.isVisible());
    // Each side grows by 3 + 8 = 11 pixels: 50 - 11 = 39, 60 - 11 = 49, 100 + 22 = 122 and 30 + 22
    // = 52.
    EXPECT_EQ (highlighter.getBounds(), juce::Rectangle<int> (39, 49, 122, 52)) << "3 + 8 around it";
    EXPECT_EQ (window.getIndexOfChildComponent (&highlighter), window.getNumChildComponents() - 1) << "on top";

    // "focus" set to 0 drops the 3-pixel part on every side, and "focusLeft" 5 replaces it on the
    // left. The sides become 8, and 5 + 8 = 13 on the left, so the width is 100 + 13 + 8 = 121 and
    // the height is 30 + 16 = 46.
    second.getProperties().set ("focus", 0);
    second.getProperties().set ("focusLeft", 5);
    focus (second);
    EXPECT_EQ (highlighter.getBounds(), juce::Rectangle<int> (300 - 13, 60 - 8, 100 + 21, 30 + 16));

    // The ring is checked with no message pumping, so it must move as soon as the bounds change.
    second.setBounds (320, 100, 100, 30);
    EXPECT_EQ (highlighter.getBounds(), juce::Rectangle<int> (320 - 13, 100 - 8, 121, 46)) << "follows a move";
    second.setEnabled (false);
    EXPECT_FALSE (highlighter.isVisible()) << "follows enablement";
}

TEST_F (FocusHighlighterTest, NoRingForEditorsOptionsAndOptedOutComponents)
{
    juce::TextEditor editor;
    FocusButton options ("Options"), optedOut ("opted out");
    optedOut.getProperties().set ("enableFocusHighlighter", false);
    // All three get the same bounds. Only their focus matters here, not where they sit.
    for (auto* c : std::initializer_list<juce::Component*> { &editor, &options, &optedOut })
    {
        window.addAndMakeVisible (c);
        c->setBounds (50, 200, 100, 30);
    }

    for (auto* c : std::initializer_list<juce::Component*> { &editor, &options, &optedOut })
    {
        // Ringing first again before each candidate shows that the ring was visible, so any hiding
        // is caused by the new target.
        focus (first);
        ASSERT_TRUE (highlighter.isVisible());
        focus (*c);
        EXPECT_FALSE (highlighter.isVisible()) << c->getName();
    }

    juce::Component::unfocusAllComponents();
    // After unfocusAllComponents the highlighter must report no target before its visibility and
    // watch count are checked.
    ASSERT_TRUE (pumpUntil ([&] { return highlighter.getFocusTarget() == nullptr; }, 10000));
    EXPECT_FALSE (highlighter.isVisible());
    EXPECT_EQ (highlighter.getNumWatchedComponents(), 0) << "stops watching when the focus goes";
}

TEST_F (FocusHighlighterTest, NoRingWhileSomethingIsDragged)
{
    DragContainer container;
    FocusButton inside ("inside");
    juce::Component source;
    window.addAndMakeVisible (container);
    container.setBounds (0, 200, 400, 200);
    container.addAndMakeVisible (inside);
    inside.setBounds (10, 10, 100, 30);
    container.addAndMakeVisible (source);
    source.setBounds (200, 10, 100, 100);

    focus (inside);
    ASSERT_TRUE (highlighter.isVisible());
    // The focus moves away from inside so that focusing inside again during the drag is a change
    // the highlighter has to handle.
    focus (first);

    Mouse::down (source, Mouse::centre (source)); // a drag starts while a button is held
    container.startDragging ("item", &source);
    ASSERT_TRUE (container.isDragAndDropActive());
    focus (inside);
    EXPECT_FALSE (highlighter.isVisible()) << "no ring while a drag is under way in its container";

    Mouse::up (source, Mouse::centre (source));
    ASSERT_TRUE (pumpUntil ([&] { return ! container.isDragAndDropActive(); }, 10000));
    // Moving the button makes the highlighter place the ring again. It checks again for a drag at
    // that point.
    inside.setBounds (20, 10, 100, 30);
    EXPECT_TRUE (highlighter.isVisible()) << "back at the next placement once the drag is over";
}

TEST_F (FocusHighlighterTest, LivesInsideTheViewportItRingsIn)
{
    juce::Viewport viewport;
    juce::Component content;
    FocusButton inner ("inner");
    content.setSize (200, 1000);
    content.addAndMakeVisible (inner);
    inner.setBounds (20, 300, 100, 30);
    viewport.setViewedComponent (&content, false);
    window.addAndMakeVisible (viewport);
    viewport.setBounds (0, 120, 250, 200);

    focus (inner);
    EXPECT_EQ (highlighter.getParentComponent(), &viewport);
    // inner at (20, 300) in the content, with the view at 0, gives 20 - 11 = 9 and 300 - 11 = 289
    // in the viewport.
    EXPECT_EQ (highlighter.getBounds(), juce::Rectangle<int> (9, 289, 122, 52));
    // Five components: the button, the content, the viewport's internal content holder, the
    // viewport and the window.
    EXPECT_EQ (highlighter.getNumWatchedComponents(), 5) << "the button and every ancestor up to the window";

    viewport.setViewPosition (0, 250);
    // Scrolling down by 250 moves the ring from y 289 to 289 - 250 = 39.
    EXPECT_EQ (highlighter.getBounds(), juce::Rectangle<int> (9, 39, 122, 52)) << "scrolls with the content";
}

TEST_F (FocusHighlighterTest, ARootLimitsTheRings)
{
    juce::Component panel;
    FocusButton inside ("inside");
    window.addAndMakeVisible (panel);
    panel.setBounds (0, 200, 300, 100);
    panel.addAndMakeVisible (inside);
    inside.setBounds (10, 10, 80, 30);
    // The root is set before any focus change, so focusing inside already places the ring under
    // the panel.
    highlighter.setRoot (&panel);

    focus (inside);
    EXPECT_EQ (highlighter.getParentComponent(), &panel) << "the root hosts it";
    EXPECT_TRUE (highlighter.isVisible());
    focus (first);
    EXPECT_EQ (highlighter.getParentComponent(), nullptr) << "outside the root there is none";
    EXPECT_FALSE (highlighter.isVisible());
}

TEST_F (FocusHighlighterTest, AnotherWindowsFocusLeavesTheRingAtHome)
{
    focus (first);
    TestWindow other ({ 800, 100, 300, 200 });
    FocusButton elsewhere ("elsewhere");
    other.addAndMakeVisible (elsewhere);
    elsewhere.setBounds (20, 20, 100, 30);
    ASSERT_TRUE (other.show());

    other.toFront (true);
    // The grab is repeated on every poll because the other window may become active only after
    // some messages have run.
    ASSERT_TRUE (pumpUntil ([&] {
        elsewhere.grabKeyboardFocus();
        return elsewhere.hasKeyboardFocus (false);
    }, 3000));
    ASSERT_TRUE (Kest::Test::runPostedMessages());
    EXPECT_EQ (highlighter.getParentComponent(), &window) << "stays in its own window";
    EXPECT_FALSE (highlighter.isVisible());
    EXPECT_FALSE (other.isParentOf (&highlighter));

    window.toFront (true);
    focus (second);
    EXPECT_EQ (highlighter.getParentComponent(), &window);
    EXPECT_TRUE (highlighter.isVisible());
    // Both rectangles are in the window's coordinates. For second at (300, 60, 100, 30), the
    // shared centre is (350, 75).
    EXPECT_EQ (highlighter.getBounds().getCentre(), second.getBounds().getCentre());
}

TEST_F (FocusHighlighterTest, DisabledItDoesNothingAndEnabledItCatchesUp)
{
    focus (first);
    highlighter.setEnabled (false);
    // The focus moves while the highlighter is disabled, and runPostedMessages gives it every
    // chance to react. Its target must still stay first.
    second.grabKeyboardFocus();
    ASSERT_TRUE (Kest::Test::runPostedMessages());
    EXPECT_EQ (highlighter.getFocusTarget(), &first);
    EXPECT_EQ (inkCount (render (highlighter)), 0) << "draws nothing while disabled";

    highlighter.setEnabled (true);
    // This is checked straight after setEnabled (true), with no pumping, so enabling picks up the
    // current focus at once.
    EXPECT_EQ (highlighter.getFocusTarget(), &second);
    EXPECT_EQ (highlighter.getBounds().getCentre(), second.getBounds().getCentre());
}

TEST_F (FocusHighlighterTest, DrawsRoundedRingsOrEllipsesForDials)
{
    GUI_DialForTest dial;
    window.addAndMakeVisible (dial);
    dial.setBounds (200, 200, 60, 60);

    focus (first);
    // Pixels are compared with the look and feel's ring colour, allowing a difference of up to 30.
    const auto ring = lf.lookAndFeel.findColour (Kest::FocusHighlighter::ringColourId);
    auto image = render (highlighter);
    // The render is 122 x 52 and the button covers 11 to 110 across and 11 to 40 down. Rows 8 to
    // 10 form the ring's 3-pixel band above it.
    EXPECT_TRUE (near (image.getPixelAt (61, 8), ring, 30)) << "the ring 3 to 1 pixels outside the component";
    EXPECT_TRUE (near (image.getPixelAt (61, 9), ring, 30));
    EXPECT_EQ (image.getPixelAt (61, 11).getAlpha(), 0) << "the component itself is left clear";
    // Pixel (9, 12) lies on the left band, just below the top edge of the button, where a rounded
    // rectangle is already straight.
    EXPECT_GT (image.getPixelAt (9, 12).getAlpha(), 100) << "rounded rectangle: its side runs straight";

    focus (dial);
    image = render (highlighter);
    // The dial's render is 60 + 22 = 82 pixels square. Its corner (10, 10) lies outside an
    // ellipse.
    EXPECT_EQ (image.getPixelAt (10, 10).getAlpha(), 0) << "an ellipse leaves the corner empty";
    // The top centre is at x 41, and y 9 lies in the ring band above the dial.
    EXPECT_GT (image.getPixelAt (41, 9).getAlpha(), 100) << "and meets the top in the middle";
}
