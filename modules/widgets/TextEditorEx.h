#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Kest
{
/** A text editor (used single-line) that sizes its font and indents from its height, gives the
    keyboard focus away when the user presses the mouse anywhere outside getFocusArea(), hands
    the focus on (or drops it) after Return and Escape, takes part in keyboard navigation only
    when the look and feel asks for it, and offers a key hook and the corner shape of the
    background that Kest::LookAndFeel fills. Settings are public members. Message thread only. */
class TextEditorEx : public juce::TextEditor
{
public:
    /** The desktop-wide mouse listener through which presses outside the editor take its focus;
        registered while the editor has the focus. */
    struct ClickoutSideListener : public juce::MouseListener
    {
        explicit ClickoutSideListener (TextEditorEx& editor) : owner (editor) {}
        ~ClickoutSideListener() override;
        void mouseDown (const juce::MouseEvent& e) override;

        TextEditorEx& owner;
    };

    TextEditorEx (const juce::String& componentName, juce::juce_wchar passwordCharacter);
    ~TextEditorEx() override;

    juce::Rectangle<int> getCaretRectangleForCharIndex (int index) const override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void parentHierarchyChanged() override;
    void lookAndFeelChanged() override;
    bool keyPressed (const juce::KeyPress& key) override;
    void focusGained (FocusChangeType cause) override;
    void focusLost (FocusChangeType cause) override;
    void resized() override;

    /** Screen area inside which a mouse press keeps the focus; the editor's own screen bounds
        unless an owner widens it. Never empty. */
    std::function<juce::Rectangle<int>()> getFocusArea;
    /** Asked first for every key; true means handled. */
    std::function<bool (const juce::KeyPress&)> onKeyPress;
    int presetFontIndex = 0;       // the look and feel's preset font used with usePresetFont
    bool usePresetFont = false;
    float cornerSize = 5.0f;       // background corner radius
    int cornerFlags = 15;          // background corners (1 top left, 2 top right, 4 bottom right, 8 bottom left)
    ClickoutSideListener clickOutsideListener { *this };
    bool autoSize = true;          // indents and font height follow the height
    bool editOnDoubleClick = true; // an unfocused editor takes the focus on a double click only
    bool clickFocusOnly = true;    // wants keyboard focus only while a click gives it
    /** Receives the focus after Return or Escape; null drops it. Cleared when it is deleted. */
    juce::Component::SafePointer<juce::Component> nextFocusComponent;
    bool paintsOwnBackground = false;
    bool hasFocus = false;
    bool mouseDownOnEditor = false;
    bool defaultWantsFocus = false;
    bool defaultWantsFocusKnown = false;

protected:
    void returnPressed() override;
    void escapePressed() override;

private:
    void applyLookAndFeelRules();
    void handOnFocus();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TextEditorEx)
};
} // namespace Kest
