/*
 * Tests the program's text editor and its icon field inside the toolkit look and feel. The first
 * tests check the indents, font and caret taken from the editor's height. The fixture tests put
 * the editor and a focusable button in a shown window, then drive focus through clicks, double
 * clicks, Return and Escape, a key hook and keyboard navigation. The last tests check how the icon
 * field lays out its editor and a second child, and when it draws a focus outline.
 */
#include "tests/widgets/WidgetTestSupport.h"

#include "modules/widgets/IconTextEditor.h"
#include "modules/widgets/TextEditorEx.h"

using namespace Kest::Test;

namespace
{
// Wants keyboard focus, so it can be the editor's nextFocusComponent and show where Return or
// Escape sends the focus.
struct FocusButton : public juce::TextButton
{
    FocusButton() : juce::TextButton ("next") { setWantsKeyboardFocus (true); }
};

// The true argument counts focus held by any child too, so a focused inner part of a component
// still counts as focused.
bool hasFocus (juce::Component& c)
{
    return c.hasKeyboardFocus (true);
}

class EditorInWindow : public ::testing::Test
{
protected:
    // An ASSERT in SetUp ends the test at once when the window cannot be shown, so no focus check
    // runs on a window that is not there.
    void SetUp() override
    {
        window.addAndMakeVisible (editor);
        window.addAndMakeVisible (next);
        editor.setBounds (20, 20, 200, 32);
        next.setBounds (20, 200, 100, 30);
        ASSERT_TRUE (window.show());
    }

    // Declared first, so it is built before the window and the widgets and destroyed after them,
    // as the look and feel helper needs.
    ScopedToolkitLookAndFeel lf;
    TestWindow window;
    Kest::TextEditorEx editor { "field", 0 };
    FocusButton next;
};
} // namespace

// Each row gives a height and the indents and font expected from it. Both single-line rows with
// autoSize on expect a font three quarters of the height: 32 gives 24 and 40 gives 30.
TEST (TextEditorEx, SizesIndentsAndFontFromItsHeight)
{
    ScopedToolkitLookAndFeel lf;
    struct Case
    {
        const char* name;
        int height;
        bool multiLine, autoSize;
        int left, top;
        float fontHeight; // 0: not set from the height, so the framework editor's own
    };
    const Case cases[] = {
        { "32 high", 32, false, true, 6, 4, 24.0f },
        { "40 high", 40, false, true, 7, 5, 30.0f },
        { "multi-line keeps its font", 40, true, true, 7, 5, 0.0f },
        { "auto size off", 40, false, false, 6, 4, 0.0f },
    };
    for (const auto& c : cases)
    {
        // A new editor for each case, so no setting from one row carries into the next.
        Kest::TextEditorEx editor ({}, 0);
        editor.setMultiLine (c.multiLine);
        editor.autoSize = c.autoSize;
        // The size is set after multiLine and autoSize, so the resize sees both settings.
        editor.setSize (200, c.height);
        EXPECT_EQ (editor.getLeftIndent(), c.left) << c.name;
        EXPECT_EQ (editor.getTopIndent(), c.top) << c.name;
        // When a row's fontHeight is 0, the expected font is that of a new framework editor. The
        // editor's font must stay at the framework's size and not be built from a height.
        EXPECT_FLOAT_EQ (editor.getFont().getHeight(), c.fontHeight > 0 ? c.fontHeight : juce::TextEditor().getFont().getHeight())
            << c.name << ": a readable font, not one made from the height 0 of a new editor";
    }
}

// Both editors get the same justification, border, indents, font and text, so only the subclass
// can make their carets differ. The caret loses a fifteenth of its height by integer division: a
// height of 30 gives 28, and a height under 15 would lose nothing.
TEST (TextEditorEx, CaretIsAFifteenthShorter)
{
    ScopedToolkitLookAndFeel lf;
    Kest::TextEditorEx editor ({}, 0);
    juce::TextEditor plain;
    for (auto* e : std::initializer_list<juce::TextEditor*> { &editor, &plain })
    {
        e->setJustification (juce::Justification (33));
        e->setBorder ({});
        e->setSize (300, 40);
        e->setIndents (7, 5);
        e->applyFontToAllText (lf.lookAndFeel.getFont (30.0f), true);
        e->setText ("text");
    }
    const auto base = plain.getCaretRectangleForCharIndex (2);
    const auto caret = editor.getCaretRectangleForCharIndex (2);
    EXPECT_EQ (caret.getHeight(), base.getHeight() - base.getHeight() / 15);
    EXPECT_EQ (caret.getPosition(), base.getPosition());
    EXPECT_EQ (caret.getWidth(), base.getWidth());
}

// A single click does not take the focus; the posted messages run first so that any focus change
// it posted has happened before the check.
TEST_F (EditorInWindow, ABareEditorTakesTheFocusOnADoubleClickOnly)
{
    EXPECT_FALSE (editor.getWantsKeyboardFocus()) << "no keyboard navigation under this look and feel";
    Mouse::click (editor, { 50, 16 });
    ASSERT_TRUE (Kest::Test::runPostedMessages());
    EXPECT_FALSE (hasFocus (editor));

    Mouse::doubleClick (editor, { 50, 16 });
    // Pumps the loop so the focus taken on the double click can arrive.
    pumpMessages (50);
    EXPECT_TRUE (hasFocus (editor));
    EXPECT_TRUE (editor.hasFocus);
    // The wish for focus is turned on only for the moment a click gives the focus, then turned off
    // again.
    EXPECT_FALSE (editor.getWantsKeyboardFocus()) << "wants the focus only while a click gives it";
}

// (190, 30) lies inside the 200 by 32 editor, so it counts as inside the focus area. (400, 300) on
// the window lies outside it until getFocusArea is replaced.
TEST_F (EditorInWindow, APressOutsideTakesTheFocusAway)
{
    Mouse::doubleClick (editor, { 50, 16 });
    ASSERT_TRUE (hasFocus (editor));

    Mouse::click (editor, { 190, 30 });
    EXPECT_TRUE (hasFocus (editor)) << "inside its focus area";

    Mouse::click (window, { 400, 300 });
    EXPECT_FALSE (hasFocus (editor));
    EXPECT_FALSE (editor.hasFocus);

    // Replaces the focus area with the whole window's screen bounds, so the same press outside the
    // editor now lands inside the area.
    editor.getFocusArea = [this] { return window.getScreenBounds(); };
    Mouse::doubleClick (editor, { 50, 16 });
    Mouse::click (window, { 400, 300 });
    EXPECT_TRUE (hasFocus (editor)) << "a wider focus area keeps it";
}

TEST_F (EditorInWindow, ReturnAndEscapeHandTheFocusOn)
{
    struct Case { const char* name; int key; bool withNext; };
    const Case cases[] = {
        { "return, nothing next", juce::KeyPress::returnKey, false },
        { "return to the next", juce::KeyPress::returnKey, true },
        { "escape, nothing next", juce::KeyPress::escapeKey, false },
        { "escape to the next", juce::KeyPress::escapeKey, true },
    };
    for (const auto& c : cases)
    {
        // Set again in every round, so a case without a next component does not inherit the button
        // from the previous round.
        editor.nextFocusComponent = c.withNext ? &next : nullptr;
        Mouse::doubleClick (editor, { 50, 16 });
        ASSERT_TRUE (hasFocus (editor)) << c.name;
        pressKey (window, juce::KeyPress (c.key));
        if (c.withNext)
            EXPECT_TRUE (hasFocus (next)) << c.name;
        else
            EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), nullptr) << c.name;
    }

    // The button is made the next component and then destroyed. The editor must notice the
    // deletion and drop the focus, not follow a dangling pointer.
    auto gone = std::make_unique<FocusButton>();
    window.addAndMakeVisible (*gone);
    editor.nextFocusComponent = gone.get();
    gone.reset();
    Mouse::doubleClick (editor, { 50, 16 });
    pressKey (window, juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), nullptr) << "a deleted next component is nothing";
}

// With Return starting a new line, Return stays in the multi-line editor as text and does not hand
// the focus on.
TEST_F (EditorInWindow, MultiLineReturnKeepsTheFocus)
{
    editor.setMultiLine (true);
    editor.setReturnKeyStartsNewLine (true);
    Mouse::doubleClick (editor, { 50, 16 });
    pressKey (window, juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (hasFocus (editor));
}

TEST_F (EditorInWindow, SingleClickEditingAndTheKeyHook)
{
    // With double-click editing off, one click gives the focus, yet the editor still does not keep
    // wanting the focus afterwards.
    editor.editOnDoubleClick = false;
    Mouse::click (editor, { 50, 16 });
    EXPECT_TRUE (hasFocus (editor));
    EXPECT_FALSE (editor.getWantsKeyboardFocus());

    juce::String seen;
    // The hook sees every typed key. Returning true for 'x' consumes it, so the text gets only 'a'
    // and 'b'.
    editor.onKeyPress = [&] (const juce::KeyPress& key)
    {
        seen << juce::String::charToString (key.getTextCharacter());
        return key.getTextCharacter() == 'x';
    };
    typeText (window, "axb");
    EXPECT_EQ (seen, "axb");
    EXPECT_EQ (editor.getText(), "ab") << "the hook kept the x";
}

TEST_F (EditorInWindow, KeyboardNavigationMakesItFocusable)
{
    // Navigation is read from the look and feel only when the look and feel changes, so each
    // switch is followed by sendLookAndFeelChange.
    lf.lookAndFeel.keyboardNavigation = [] { return true; };
    editor.sendLookAndFeelChange();
    EXPECT_TRUE (editor.getWantsKeyboardFocus());
    lf.lookAndFeel.keyboardNavigation = nullptr;
    editor.sendLookAndFeelChange();
    EXPECT_FALSE (editor.getWantsKeyboardFocus()) << "its own wish was recorded as false";
}

// At 300 by 40, the icon area is the height, 40, and the field is inset 2 at the top and bottom,
// giving a height of 36. A second child takes a 36 square at x = 260, which leaves 4 pixels on the
// right and narrows the field to 260 - 40 = 220. Without a child, the field reaches the right
// edge.
TEST (IconTextEditor, LaysOutTheFieldAndASecondChild)
{
    Kest::IconTextEditor withChild ("cog.svg"), alone ("cog.svg");
    juce::TextButton reveal;
    withChild.addAndMakeVisible (reveal);
    withChild.setSize (300, 40);
    alone.setSize (300, 40);
    EXPECT_EQ (withChild.getIconAreaSize(), 40);
    EXPECT_EQ (withChild.editor.getBounds(), juce::Rectangle<int> (40, 2, 220, 36));
    EXPECT_EQ (reveal.getBounds(), juce::Rectangle<int> (260, 2, 36, 36));
    EXPECT_EQ (alone.editor.getBounds(), juce::Rectangle<int> (40, 2, 260, 36));
    EXPECT_TRUE (alone.editor.getWantsKeyboardFocus());
    EXPECT_TRUE (alone.editor.paintsOwnBackground);
    EXPECT_FALSE (alone.editor.clickFocusOnly);
}

// A press on the icon focuses the editor. The top row at x = 150 shows an outline only while
// borderWidth is above 0 and the editor is not read-only, and the outline is 2 rows deep.
TEST (IconTextEditor, ClickFocusesAndTheOutlineFollowsBorderWidth)
{
    ScopedToolkitLookAndFeel lf;
    TestWindow window;
    Kest::IconTextEditor field ("cog.svg");
    window.addAndMakeVisible (field);
    field.setBounds (20, 20, 300, 40);
    ASSERT_TRUE (window.show());

    Mouse::click (field, { 20, 20 }); // on the icon
    pumpMessages (50);
    ASSERT_TRUE (field.editor.hasKeyboardFocus (true));

    const auto background = lf.lookAndFeel.findColour (juce::TextEditor::backgroundColourId);
    auto topEdge = [&] { return render (field).getPixelAt (150, 0); };
    EXPECT_TRUE (near (topEdge(), background)) << "border width 0: no outline";
    const auto iconArea = render (field).getClippedImage ({ 0, 0, 40, 40 });
    int iconPixels = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            iconPixels += near (iconArea.getPixelAt (x, y), background, 20) ? 0 : 1;
    EXPECT_GT (iconPixels, 40) << "the icon is drawn in the icon area";

    // The border width is read from the component's properties, and each render call repaints with
    // the new value.
    field.getProperties().set ("borderWidth", 2.0);
    const auto outline = lf.lookAndFeel.findColour (juce::TextEditor::focusedOutlineColourId);
    EXPECT_TRUE (near (topEdge(), background.overlaidWith (outline), 4)) << "a 2-pixel outline from the edge";
    EXPECT_TRUE (near (render (field).getPixelAt (150, 2), background)) << "and no further";

    field.editor.setReadOnly (true);
    EXPECT_TRUE (near (topEdge(), background)) << "not while read-only";
}
