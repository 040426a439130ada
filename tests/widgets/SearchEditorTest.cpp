/*
 * Tests a search field that drops down a history: rows are filtered by the typed text and capped
 * at ten, the field's background swaps while the list is open, and the list can be driven by keys,
 * clicks, the delete button and the clear button. A mouse-listener helper that hears a component
 * and its children is tested as well. `HistoryFixture` gives the editor a history the test owns
 * through `getHistory` and records deletions through `deleteHistoryEntry`. `SearchInWindow` puts
 * that editor in a shown window so that focus and mouse events reach it, and runs posted messages
 * before checking effects that arrive later.
 */
#include "tests/widgets/WidgetTestSupport.h"

#include "modules/widgets/LambdaMouseListener.h"
#include "modules/widgets/SearchEditor.h"
#include "modules/widgets/style/Icons.h"

using namespace Kest::Test;

namespace
{
// Gathers the rows' texts in row order, so that a whole list can be compared in one assertion.
juce::StringArray texts (const juce::OwnedArray<Kest::SearchEditor::HistoryRow>& rows)
{
    juce::StringArray result;
    for (auto* row : rows)
        result.add (row->text);
    return result;
}

/** A search editor with a history the test owns. */
struct HistoryFixture
{
    HistoryFixture()
    {
        // Returns `history` by value at each call, so changing `history` between `showHistory`
        // calls changes what the next rebuild lists.
        search.getHistory = [this] { return history; };
        // Removes the entry as well as recording it, so that the rebuild after a delete no longer
        // lists it.
        search.deleteHistoryEntry = [this] (const juce::String& entry)
        {
            deleted.add (entry);
            history.removeString (entry);
        };
        // 40 is the closed height every test compares against; open with ten rows the editor
        // becomes 11 x 40 = 440 high.
        search.setBounds (20, 20, 300, 40);
    }

    juce::StringArray history;
    juce::StringArray deleted;
    Kest::SearchEditor search { "cog.svg" };
};

class SearchInWindow : public ::testing::Test,
                       public HistoryFixture
{
protected:
    void SetUp() override
    {
        // Typing "s" keeps "strings", "drums" and "synth pad" and drops "piano"; Return on row 3
        // takes "synth pad".
        history = { "piano", "strings", "drums", "synth pad" };
        window.addAndMakeVisible (search);
        ASSERT_TRUE (window.show());
    }

    void focusField()
    {
        // A click inside the text area; the focus change is delivered through posted messages, so
        // they are run before the focus is checked.
        Mouse::click (search.editor, { 40, 18 });
        ASSERT_TRUE (runPostedMessages());
        ASSERT_TRUE (search.editor.hasKeyboardFocus (true));
    }

    ScopedToolkitLookAndFeel lf;
    TestWindow window;
};
} // namespace

TEST (SearchEditor, HistoryIsFilteredByTheTextAndCappedAtTen)
{
    HistoryFixture f;
    // "ab 0" to "ab 13" plus "xAbx" all contain "ab", which makes 15 matches; the cap keeps the
    // first ten in history order.
    for (int i = 0; i < 14; ++i)
        f.history.add ("ab " + juce::String (i));
    f.history.addArray ({ "xAbx", "ba" });

    f.search.editor.setText ("ab", false);
    f.search.showHistory();
    ASSERT_EQ (f.search.rows.size(), 10);
    EXPECT_EQ (f.search.rows[0]->text, "ab 0");
    EXPECT_EQ (f.search.rows[9]->text, "ab 9");
    EXPECT_TRUE (f.search.expanded);
    EXPECT_EQ (f.search.getHeight(), 11 * 40);
    // Row 3 sits below the 40-high field and three rows above it: y = 40 + 3 x 40 = 160.
    EXPECT_EQ (f.search.rows[3]->getBounds(), juce::Rectangle<int> (0, 160, 300, 40));

    f.history = { "xAbx", "ba", "cab" };
    f.search.showHistory();
    EXPECT_EQ (texts (f.search.rows), juce::StringArray ({ "xAbx", "cab" })) << "ignoring case; ba has no ab";
    // Two matches give 40 + 2 x 40 = 120.
    EXPECT_EQ (f.search.getHeight(), 3 * 40) << "the row height stays the first one";

    // With empty text and `showHistoryWhenEmpty` off, no entry is listed, so the editor opens to
    // its closed height.
    f.search.editor.setText ({}, false);
    f.search.showHistoryWhenEmpty = false;
    f.search.showHistory();
    EXPECT_EQ (f.search.rows.size(), 0);
    EXPECT_EQ (f.search.getHeight(), 40) << "expanded by zero rows";
}

TEST (SearchEditor, BackgroundSwapsWhileOpen)
{
    HistoryFixture f;
    f.history = { "one" };
    const auto own = juce::Colour (0xff112233);
    f.search.editor.setColour (juce::TextEditor::backgroundColourId, own);

    // Closing before any opening must not replace the editor's own colour.
    f.search.hideHistory();
    EXPECT_EQ (f.search.editor.findColour (juce::TextEditor::backgroundColourId), own) << "closing a closed history changes nothing";

    f.search.showHistory();
    EXPECT_EQ (f.search.editor.findColour (juce::TextEditor::backgroundColourId), f.search.historyBackgroundColour);
    // Opening twice before closing must still restore `own`, so the second open must not record
    // the history colour as the one to restore.
    f.search.showHistory();
    f.search.hideHistory();
    EXPECT_EQ (f.search.editor.findColour (juce::TextEditor::backgroundColourId), own);
    EXPECT_FALSE (f.search.expanded);
    EXPECT_EQ (f.search.rows.size(), 0);
    EXPECT_EQ (f.search.getHeight(), 40);
}

TEST (SearchEditor, RowLayout)
{
    HistoryFixture f;
    Kest::SearchEditor::HistoryRow row (f.search, "strings");
    row.setSize (300, 40);
    // The button is vertically centred in the 40-high row (4 + 32 + 4) and ends at x 281, 19 px
    // short of the right edge.
    EXPECT_EQ (row.deleteButton.getBounds(), juce::Rectangle<int> (249, 4, 32, 32));
    EXPECT_EQ (row.deleteButton.getName(), "delete");
    EXPECT_FALSE (row.deleteButton.isVisible()) << "shown only while the mouse is over the row";

    ScopedToolkitLookAndFeel lf;
    const auto ink = inkBounds (render (row), 100);
    EXPECT_TRUE (juce::Rectangle<int> (0, 0, 300, 40).contains (ink));
    EXPECT_GE (ink.getX(), 8) << "the clock icon first";
    // Only the part from x 37 to the right edge (37 + 263 = 300) is inspected, so the ink measured
    // there is the text rather than the icon.
    const auto textInk = inkBounds (render (row).getClippedImage ({ 37, 0, 263, 40 }), 100);
    EXPECT_GT (textInk.getWidth(), 20) << "then the text from x 37";
}

TEST_F (SearchInWindow, UpAndDownChooseRowsAndReturnTakesOne)
{
    focusField();
    ASSERT_TRUE (search.expanded) << "focusing the field opens the history";
    ASSERT_EQ (search.rows.size(), 4);
    EXPECT_EQ (search.highlightedRow, -1);

    // From no highlight (-1), Up goes to the last row, 3. Down from 3 wraps to 0, and Up from 0
    // wraps back to 3.
    pressKey (window, juce::KeyPress (juce::KeyPress::upKey));
    EXPECT_EQ (search.highlightedRow, 3) << "up from nothing is the last row";
    pressKey (window, juce::KeyPress (juce::KeyPress::downKey));
    EXPECT_EQ (search.highlightedRow, 0) << "down from the last wraps to the first";
    pressKey (window, juce::KeyPress (juce::KeyPress::upKey));
    EXPECT_EQ (search.highlightedRow, 3);
    EXPECT_TRUE (search.rows[3]->highlighted);
    EXPECT_FALSE (search.rows[0]->highlighted);

    // This passes if the key is left unhandled or the highlight stays at 3; the next check pins
    // the highlight itself.
    EXPECT_FALSE (pressKey (window, juce::KeyPress (juce::KeyPress::downKey, juce::ModifierKeys::shiftModifier, 0)) && search.highlightedRow != 3)
        << "keys with modifiers are not the history's";
    EXPECT_EQ (search.highlightedRow, 3);

    pressKey (window, juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (runPostedMessages());
    EXPECT_EQ (search.editor.getText(), "synth pad");
    EXPECT_FALSE (search.expanded) << "and stays closed when the change is heard";
    EXPECT_TRUE (search.editor.hasKeyboardFocus (true)) << "the field keeps the focus";
}

TEST_F (SearchInWindow, ARebuiltHistoryStartsWithNoRowHighlighted)
{
    focusField();
    pressKey (window, juce::KeyPress (juce::KeyPress::downKey));
    pressKey (window, juce::KeyPress (juce::KeyPress::downKey));
    ASSERT_EQ (search.highlightedRow, 1);
    typeText (window, "s"); // the typing rebuilds the rows: "strings", "drums", "synth pad"
    ASSERT_TRUE (runPostedMessages());
    ASSERT_EQ (texts (search.rows), juce::StringArray ({ "strings", "drums", "synth pad" }));
    // Rebuilding the rows clears the highlight, even though row 1 still exists after the filter.
    EXPECT_EQ (search.highlightedRow, -1);
    for (auto* row : search.rows)
        EXPECT_FALSE (row->highlighted) << row->text;

    bool returned = false;
    // With no row highlighted, Return must reach the editor's own handler instead of choosing a
    // row.
    search.editor.onReturnKey = [&] { returned = true; };
    pressKey (window, juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (runPostedMessages());
    EXPECT_TRUE (returned) << "no row was chosen: the editor's own Return ran";
    EXPECT_EQ (search.editor.getText(), "s") << "the typed text stays";
}

TEST_F (SearchInWindow, ClickingARowTakesItAndClosesTheHistory)
{
    focusField();
    // Row 1 is "strings", the second history entry.
    auto* row = search.rows[1];
    Mouse::click (*row, { 100, 20 });
    EXPECT_EQ (search.editor.getText(), "strings");
    EXPECT_TRUE (search.editor.hasKeyboardFocus (true)) << "a row lies inside the field's focus area";
    // The history closes after the click returns, so the test waits for it rather than checking at
    // once.
    EXPECT_TRUE (pumpUntil ([&] { return ! search.expanded; }, 10000)) << "closes a moment later";
    EXPECT_EQ (search.getHeight(), 40);
}

// The delete button's click rebuilds the rows, its own row included.
TEST_F (SearchInWindow, DeletingAnEntryFromItsRow)
{
    focusField();
    // Row 2 is "drums".
    auto* row = search.rows[2];
    Mouse::move (*row, { 100, 20 });
    EXPECT_TRUE (row->hovered);
    EXPECT_TRUE (row->deleteButton.isVisible());
    // The delete button is a child of the row, so moving onto it must not count as leaving the
    // row.
    Mouse::move (row->deleteButton, Mouse::centre (row->deleteButton));
    EXPECT_TRUE (row->hovered) << "still over the row while over its button";

    Mouse::click (row->deleteButton, Mouse::centre (row->deleteButton));
    EXPECT_EQ (deleted, juce::StringArray ({ "drums" }));
    // The rebuild may land after the click returns, so the test waits for three rows instead of
    // checking right away.
    EXPECT_TRUE (pumpUntil ([&] { return search.rows.size() == 3; }, 10000));
    EXPECT_EQ (texts (search.rows), juce::StringArray ({ "piano", "strings", "synth pad" }));
    EXPECT_TRUE (search.expanded);

    // Moving to an empty part of the window must clear the hover on every rebuilt row.
    Mouse::move (window, { 500, 400 });
    for (auto* r : search.rows)
        EXPECT_FALSE (r->hovered);
}

TEST_F (SearchInWindow, TypingFiltersAndClearingShowsAll)
{
    focusField();
    typeText (window, "s");
    ASSERT_TRUE (runPostedMessages());
    EXPECT_EQ (texts (search.rows), juce::StringArray ({ "strings", "drums", "synth pad" }));
    EXPECT_TRUE (search.clearButton.isVisible());
    // Clearing empties the text, brings all four entries back and hides the clear button again.
    Mouse::click (search.clearButton, Mouse::centre (search.clearButton));
    ASSERT_TRUE (runPostedMessages());
    EXPECT_EQ (search.editor.getText(), "");
    EXPECT_EQ (search.rows.size(), 4);
    EXPECT_FALSE (search.clearButton.isVisible());

    // Clicking outside takes the focus away from the field, and losing the focus closes the
    // history.
    Mouse::click (window, { 500, 400 });
    EXPECT_FALSE (search.editor.hasKeyboardFocus (true));
    EXPECT_FALSE (search.expanded) << "closes with the focus";
}

TEST (LambdaMouseListener, CallsItsFunctionsAndLetsGo)
{
    TestWindow window;
    auto parent = std::make_unique<juce::Component>();
    juce::Component child;
    parent->addAndMakeVisible (child);
    window.addAndMakeVisible (*parent);
    parent->setBounds (10, 10, 100, 100);
    child.setBounds (10, 10, 50, 50);
    window.show();

    // The listener is attached to `parent`, yet a click on `child` is counted, so it also hears
    // the parent's children.
    Kest::LambdaMouseListener listener (*parent);
    int downs = 0;
    listener.onMouseDown = [&] (const juce::MouseEvent&) { ++downs; };
    Mouse::click (child, { 5, 5 });
    EXPECT_EQ (downs, 1) << "nested children included";

    listener.detach();
    Mouse::click (child, { 5, 5 });
    EXPECT_EQ (downs, 1) << "detached, it hears nothing";

    // Its component gone first, it has nothing left to let go of and listens anew.
    listener.attach (*parent);
    // `parent` is destroyed while the listener is still attached; the later `detach` must not
    // touch it.
    parent.reset();
    listener.detach();
    listener.attach (window, false);
    Mouse::click (window, { 600, 400 });
    // The click lands on the window itself, which gives the second mouse-down.
    EXPECT_EQ (downs, 2) << "attached again after its component went";
}
