#pragma once

#include "modules/widgets/IconTextEditor.h"
#include "modules/widgets/LambdaMouseListener.h"
#include "modules/widgets/PathButton.h"

#include <functional>
#include <optional>

namespace Kest
{
/** An icon editor that drops down, below its text line, up to 10 earlier searches that contain
    the current text, each row with a delete button shown while the mouse is over it. Up and
    Down choose a row, Return takes it, a click on a row takes it. The history opens when the
    field gains the focus or is clicked and follows the typing; it closes when the field loses
    the focus or a row is taken. The owner supplies the history and removes entries.

    The component grows downwards while the history is open ((rows + 1) x rowHeight), so its
    parent must leave room below it. Message thread only. */
class SearchEditor : public IconTextEditor
{
public:
    /** The cross of a history row. */
    class DeleteButton : public juce::Button
    {
    public:
        DeleteButton();
        void paintButton (juce::Graphics& g, bool over, bool down) override;
    };

    /** One earlier search. */
    class HistoryRow : public juce::Component
    {
    public:
        HistoryRow (SearchEditor& owner, const juce::String& text);

        void mouseDown (const juce::MouseEvent& e) override;
        void paint (juce::Graphics& g) override;
        void resized() override;

        SearchEditor& owner;
        DeleteButton deleteButton;
        juce::String text;
        LambdaMouseListener mouseListener;
        bool hovered = false;
        bool highlighted = false;

    private:
        void updateHover();
    };

    explicit SearchEditor (juce::String iconName);
    ~SearchEditor() override;

    /** Rebuilds the rows from getHistory() filtered by the text and opens the history. */
    void showHistory();
    /** Closes the history. */
    void hideHistory();

    /** Puts a history entry into the field without reopening the history. */
    void takeEntry (const juce::String& entry);

    void resized() override;
    int getIconAreaSize() override;
    void focusGained (FocusChangeType cause) override;
    void focusLost (FocusChangeType cause) override;
    void textEditorTextChanged (juce::TextEditor&) override;

    std::function<juce::StringArray()> getHistory;
    std::function<void (const juce::String&)> deleteHistoryEntry;
    juce::Colour historyBackgroundColour { 0xff1f262e };
    LambdaMouseListener fieldMouseListener;
    PathButton clearButton;
    juce::OwnedArray<HistoryRow> rows;
    bool historyKeys = true;
    bool showHistoryWhenEmpty = true;
    bool expanded = false;
    int rowHeight = 0;
    int highlightedRow = -1;
    juce::Colour savedBackgroundColour;

    static constexpr int maxRows = 10;

private:
    bool handleHistoryKey (const juce::KeyPress& key);
    void setHighlightedRow (int row);

    std::optional<juce::String> takenEntry;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SearchEditor)
};
} // namespace Kest
