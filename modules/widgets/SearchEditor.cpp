/*
 * Drops a filtered list of earlier searches below a one-line text field and lets keys, clicks and
 * focus drive it. showHistory asks getHistory for entries and keeps up to maxRows that contain the
 * text. It builds a HistoryRow for each, stacks them under the text line and grows the component
 * to (rows + 1) x rowHeight; hideHistory deletes the rows and shrinks it back. The field's key
 * hook, the focus callbacks and the text-change callback call these two, and takenEntry marks a
 * change made by taking an entry so that change does not reopen the list.
 */
#include "modules/widgets/SearchEditor.h"

#include "modules/widgets/style/Icons.h"

namespace Kest
{
SearchEditor::SearchEditor (juce::String iconName)
    : IconTextEditor (std::move (iconName)),
      clearButton (InlineIcons::deleteCross, 0.3f, true)
{
    // Arrow and Return keys reach handleHistoryKey before the field's own handling; any key it
    // declines falls through to normal editing.
    editor.onKeyPress = [this] (const juce::KeyPress& key) { return handleHistoryKey (key); };
    // The whole component, history rows included, counts as the field's focus area, so a press on
    // a row does not make the field give away its focus and close the list.
    editor.getFocusArea = [this] { return getScreenBounds(); };
    clearButton.onClick = [this] { editor.setText ({}, true); };
    // A click into the field reopens a closed list; rowHeight stays 0 until the first showHistory,
    // so before that only focus or typing opens it.
    fieldMouseListener.onMouseDown = [this] (const juce::MouseEvent&)
    {
        if (! expanded && rowHeight > 0)
            showHistory();
    };
    fieldMouseListener.attach (editor);

    clearButton.setName ("clear");
    clearButton.setTooltip ("Clear");
    addChildComponent (clearButton); // child 1: placed at the right end of the text line
}

SearchEditor::~SearchEditor()
{
    fieldMouseListener.detach();
    rows.clear();
}

int SearchEditor::getIconAreaSize()
{
    // While expanded the component is taller than one line, so the icon keeps the text line's
    // size: rowHeight 24 with 3 rows gives a height of 96 but an icon area of 24.
    return rowHeight > 0 ? rowHeight : getHeight();
}

void SearchEditor::resized()
{
    IconTextEditor::resized();
    const int h = rowHeight > 0 ? rowHeight : getHeight();
    // Rows start under the text line, each one line below the last: with h = 24, row 0 spans y
    // 24..48 and row 2 spans 72..96.
    for (int i = 0; i < rows.size(); ++i)
        rows[i]->setBounds (0, (i + 1) * h, getWidth(), h);
}

void SearchEditor::showHistory()
{
    auto entries = getHistory ? getHistory() : juce::StringArray();
    const auto text = editor.getText();
    if (text.isNotEmpty())
    {
        // Walks backwards so removing entry i never shifts an entry still to be checked; the match
        // is a case-insensitive substring.
        for (int i = entries.size(); --i >= 0;)
            if (! entries[i].containsIgnoreCase (text))
                entries.remove (i);
    }
    else if (! showHistoryWhenEmpty)
    {
        entries.clear();
    }
    // Keeps the first maxRows entries in getHistory's order and drops the rest from the end.
    while (entries.size() > maxRows)
        entries.remove (entries.size() - 1);

    // New rows mean a new choice: a row number from the old list would let Return take an entry
    // nobody sees highlighted.
    rows.clear();
    highlightedRow = -1;

    // The one-line height is read only while collapsed; once expanded, getHeight() includes the
    // rows.
    if (rowHeight == 0 && ! expanded)
        rowHeight = getHeight();
    // An unsized component cannot lay out rows, so it stays collapsed, with its rows already
    // cleared.
    if (getHeight() == 0 || rowHeight == 0)
        return;

    for (const auto& entry : entries)
        addAndMakeVisible (rows.add (new HistoryRow (*this, entry)));

    if (! expanded)
    {
        // Saved only on the step from collapsed to expanded, so a rebuild while open does not save
        // the history colour as the one to restore; toFront(false) raises the component over the
        // siblings it now overlaps without taking the focus.
        savedBackgroundColour = editor.findColour (juce::TextEditor::backgroundColourId, false);
        editor.setColour (juce::TextEditor::backgroundColourId, historyBackgroundColour);
        toFront (false);
    }
    expanded = true;
    // Example: 3 rows at rowHeight 24 give a height of 96; the explicit resized() places the new
    // rows even when the height is unchanged.
    setSize (getWidth(), (rows.size() + 1) * rowHeight);
    resized();
    repaint();
}

void SearchEditor::hideHistory()
{
    const bool wasExpanded = expanded;
    expanded = false;
    rows.clear();
    highlightedRow = -1;
    // Skipped while rowHeight is still 0, so hiding before any showHistory does not shrink the
    // component to nothing.
    if (getWidth() > 0 && rowHeight > 0)
        setSize (getWidth(), rowHeight);
    // The saved colour exists only once the history has been shown.
    if (wasExpanded)
        editor.setColour (juce::TextEditor::backgroundColourId, savedBackgroundColour);
    repaint();
}

void SearchEditor::takeEntry (const juce::String& entry)
{
    // Recorded before setText, whose change callback compares the new text with it.
    takenEntry = entry;
    editor.setText (entry, true);
}

void SearchEditor::setHighlightedRow (int row)
{
    // Repaints only rows whose state flips; a row of -1 clears every highlight.
    highlightedRow = row;
    for (int i = 0; i < rows.size(); ++i)
    {
        auto* r = rows[i];
        if (r->highlighted != (i == highlightedRow))
        {
            r->highlighted = i == highlightedRow;
            r->repaint();
        }
    }
}

bool SearchEditor::handleHistoryKey (const juce::KeyPress& key)
{
    if (! historyKeys)
        return false;
    const auto mods = key.getModifiers();
    if (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown())
        return false;

    const int code = key.getKeyCode();
    if (code == juce::KeyPress::downKey)
    {
        // Down wraps: with 3 rows it moves -1 to 0 and 2 back to 0; with no rows it sets 0, which
        // Return then ignores.
        setHighlightedRow (highlightedRow + 1 < rows.size() ? highlightedRow + 1 : 0);
        return true;
    }
    if (code == juce::KeyPress::upKey)
    {
        // Up wraps the other way: with 3 rows both -1 and 0 go to 2; with no rows it sets -1.
        setHighlightedRow (highlightedRow <= 0 ? rows.size() - 1 : highlightedRow - 1);
        return true;
    }
    if (code == juce::KeyPress::returnKey && juce::isPositiveAndBelow (highlightedRow, rows.size()))
    {
        takeEntry (rows[highlightedRow]->text);
        hideHistory();
        return true;
    }
    return false;
}

void SearchEditor::focusGained (FocusChangeType cause)
{
    IconTextEditor::focusGained (cause);
    // hasKeyboardFocus(true) also counts the field's children, so focus arriving anywhere in the
    // field opens the list.
    if (! expanded && editor.hasKeyboardFocus (true))
        showHistory();
}

void SearchEditor::focusLost (FocusChangeType cause)
{
    IconTextEditor::focusLost (cause);
    if (expanded && ! editor.hasKeyboardFocus (true))
        hideHistory();
}

void SearchEditor::textEditorTextChanged (juce::TextEditor& e)
{
    IconTextEditor::textEditorTextChanged (e);
    // The clear button shows exactly while there is text.
    clearButton.setVisible (editor.getText().isNotEmpty());
    // Listeners hear of changes later: a change to the entry just taken is not typing.
    const bool taken = takenEntry.has_value() && editor.getText() == *takenEntry;
    // Reset on every change, so only the one change caused by takeEntry is skipped.
    takenEntry.reset();
    if (! taken && editor.hasKeyboardFocus (true))
        showHistory();
}

//==============================================================================
SearchEditor::DeleteButton::DeleteButton()
    : juce::Button ("delete")
{
}

void SearchEditor::DeleteButton::paintButton (juce::Graphics& g, bool over, bool)
{
    const float h = (float) getHeight();
    g.setColour (findColour (juce::TextEditor::textColourId, true).withMultipliedAlpha (over ? 0.8f : 0.5f));
    juce::Rectangle<float> area (0.415f * h, 0.25f * h, 0.5f * h, 0.5f * h);
    g.fillPath (getIconPath (InlineIcons::deleteCross, area, juce::RectanglePlacement::centred, 0.0f));
}

SearchEditor::HistoryRow::HistoryRow (SearchEditor& searchEditor, const juce::String& entry)
    : owner (searchEditor),
      text (entry)
{
    // Neither the row nor its cross takes keyboard focus, so clicking them leaves the focus, and
    // the list, with the field.
    deleteButton.setWantsKeyboardFocus (false);
    addChildComponent (deleteButton);
    setWantsKeyboardFocus (false);
    setRepaintsOnMouseActivity (true);

    // The click rebuilds the rows, this one included: everything it needs is copied first and
    // the rebuild runs after the click has returned.
    deleteButton.onClick = [this]
    {
        const auto entry = text;
        juce::Component::SafePointer<SearchEditor> editor (&owner);
        if (owner.deleteHistoryEntry)
            owner.deleteHistoryEntry (entry);
        juce::MessageManager::callAsync ([editor]
        {
            if (editor != nullptr && editor->expanded)
                editor->showHistory();
        });
    };

    mouseListener.onMouseEnter = [this] (const juce::MouseEvent&) { updateHover(); };
    mouseListener.onMouseExit = [this] (const juce::MouseEvent&) { updateHover(); };
    mouseListener.attach (*this, true);
}

void SearchEditor::HistoryRow::updateHover()
{
    // isMouseOver(true) counts the cross as part of the row, so moving onto the cross keeps the
    // row hovered.
    const bool over = isMouseOver (true);
    if (over == hovered)
        return;
    hovered = over;
    repaint();
    deleteButton.setVisible (hovered);
}

void SearchEditor::HistoryRow::mouseDown (const juce::MouseEvent&)
{
    // Hiding deletes this row, so it is deferred by 10 ms until this mouse event has returned; the
    // SafePointer drops the call if the editor is gone.
    owner.takeEntry (text);
    juce::Component::SafePointer<SearchEditor> editor (&owner);
    juce::Timer::callAfterDelay (10, [editor]
    {
        if (editor != nullptr)
            editor->hideHistory();
    });
}

void SearchEditor::HistoryRow::resized()
{
    // The cross is as tall as the row less 8 px: width 200 and height 24 give a = 170, s = 24 and
    // bounds (165, 4, 16, 16).
    const int a = juce::jmax (0, getWidth() - 30);
    const int s = juce::jmin (a, juce::jmax (0, getHeight()));
    deleteButton.setBounds (a - s + 19, 4, juce::jmax (0, s - 8), juce::jmax (0, getHeight() - 8));
}

void SearchEditor::HistoryRow::paint (juce::Graphics& g)
{
    const float h = (float) getHeight();
    const auto c = owner.editor.findColour (juce::TextEditor::textColourId, true);
    const float rr = owner.cornerRatio * h;

    if (hovered || highlighted)
    {
        juce::Graphics::ScopedSaveState state (g);
        juce::Path clip;
        // The fill is clipped to the owner's rounded outline mapped into row coordinates, so a
        // row's highlight never leaves the component's rounded shape.
        clip.addRoundedRectangle (getLocalArea (&owner, owner.getLocalBounds()).toFloat(), rr * 0.5f);
        g.reduceClipRegion (clip);
        g.fillAll (c.withAlpha (0.15f));
    }

    // The clock's margin grows with row height and corner radius: with rr = 0 and h = 24, m = 4.8
    // and the icon is 14.4 px square.
    const float m = 0.05f * rr + 0.2f * h;
    const float side = juce::jmax (0.0f, h - 2.0f * m);
    juce::Rectangle<float> iconArea (0.165f * rr + m, m, side, side);
    g.setColour (c.withMultipliedAlpha (0.5f));
    g.fillPath (getIconPath (InlineIcons::clock, iconArea, juce::RectanglePlacement::centred, 0.0f));

    g.setColour (c);
    g.setFont (owner.editor.getFont());
    // Text starts right of the clock at x 37 and ends 4 px from the right: a row 200 wide gives it
    // 161 px.
    g.drawText (text, 37, 2, juce::jmax (0, juce::jmax (0, getWidth() - 4) - 35), juce::jmax (0, getHeight() - 4),
                juce::Justification (33), false);
}
} // namespace Kest
