/*
 * Extends the JUCE text editor with click-driven focus, a desktop-wide press listener, a
 * next-focus target and layout derived from the height. Focus is normally not wanted: mouseUp or
 * mouseDoubleClick switch it on just long enough to grab it, and applyLookAndFeelRules turns it on
 * for keyboard navigation. focusGained registers the outside-press listener and shows the caret;
 * focusLost undoes both and clears the selection; both pass the change on to a parent
 * IconTextEditor. While autoSize is set, resized and lookAndFeelChanged size the indents and font
 * from the height.
 */
#include "modules/widgets/TextEditorEx.h"

#include "modules/widgets/IconTextEditor.h"
#include "modules/widgets/style/LookAndFeel.h"

namespace Kest
{
TextEditorEx::ClickoutSideListener::~ClickoutSideListener()
{
    juce::Desktop::getInstance().removeGlobalMouseListener (this);
}

void TextEditorEx::ClickoutSideListener::mouseDown (const juce::MouseEvent& e)
{
    // Presses inside getFocusArea, which owners may widen beyond the editor, leave the focus
    // alone.
    if (owner.getFocusArea().contains (e.getScreenPosition()))
        return;
    owner.giveAwayKeyboardFocus();
}

TextEditorEx::TextEditorEx (const juce::String& componentName, juce::juce_wchar passwordCharacter)
    : juce::TextEditor (componentName, passwordCharacter)
{
    // The caret and the desktop-wide mouse listener exist only while the editor has the focus:
    // both run timers (the caret's blink, the desktop's mouse polling) that an idle window
    // should not.
    setCaretVisible (false);
    setSelectAllWhenFocused (true);
    setWantsKeyboardFocus (false);
    {
        // Not yet sized: the layouts these calls run must not size the font and indents from
        // a height of 0, so the indents stay 6 and 4 and the font readable until the first
        // real layout (for good, when an owner clears autoSize).
        const juce::ScopedValueSetter<bool> fixedSize (autoSize, false);
        setJustification (juce::Justification (33));
        setBorder ({ 0, 0, 0, 0 });
        setIndents (6, 4);
    }
    getFocusArea = [this] { return getScreenBounds(); };
}

TextEditorEx::~TextEditorEx()
{
    juce::Desktop::getInstance().removeGlobalMouseListener (&clickOutsideListener);
}

void TextEditorEx::applyLookAndFeelRules()
{
    auto* lf = dynamic_cast<LookAndFeel*> (&getLookAndFeel());
    if (lf == nullptr)
        return;

    // The first call records the focus setting from before any look-and-feel rule, so when
    // navigation is off the editor returns to that value, not to one this rule set.
    if (! defaultWantsFocusKnown)
    {
        defaultWantsFocus = getWantsKeyboardFocus();
        defaultWantsFocusKnown = true;
    }
    setWantsKeyboardFocus (lf->isKeyboardNavigationEnabled() || defaultWantsFocus);

    if (usePresetFont)
        applyFontToAllText (lf->getPresetFont (presetFontIndex), true);
}

void TextEditorEx::lookAndFeelChanged()
{
    juce::TextEditor::lookAndFeelChanged();
    if (! isMultiLine() && autoSize)
        if (auto* lf = dynamic_cast<LookAndFeel*> (&getLookAndFeel()))
            applyFontToAllText (lf->getFont ((float) getHeight() * 0.75f), true);
    applyLookAndFeelRules();
}

void TextEditorEx::parentHierarchyChanged()
{
    juce::TextEditor::parentHierarchyChanged();
    applyLookAndFeelRules();
}

void TextEditorEx::resized()
{
    juce::TextEditor::resized();
    if (! autoSize)
        return;

    // Indents are 1.5a and a with a = height / 8: a height of 32 gives a = 4 and indents 6 and 4,
    // the constructor's values.
    const int a = (int) ((float) getHeight() * 0.125f);
    setIndents (a + a / 2, a);
    if (! isMultiLine())
        applyFontToAllText (getFont().withHeight ((float) getHeight() * 0.75f), true);
}

juce::Rectangle<int> TextEditorEx::getCaretRectangleForCharIndex (int index) const
{
    auto caret = juce::TextEditor::getCaretRectangleForCharIndex (index);
    // The caret loses a fifteenth of its height, rounded down: 30 px becomes 28.
    return caret.withHeight (juce::jmax (0, caret.getHeight() - caret.getHeight() / 15));
}

bool TextEditorEx::keyPressed (const juce::KeyPress& key)
{
    if (onKeyPress && onKeyPress (key))
        return true;
    return juce::TextEditor::keyPressed (key);
}

void TextEditorEx::handOnFocus()
{
    // With no next component, or one already deleted, the focus is dropped everywhere.
    if (auto* next = nextFocusComponent.getComponent())
        next->grabKeyboardFocus();
    else
        juce::Component::unfocusAllComponents();
}

void TextEditorEx::returnPressed()
{
    juce::TextEditor::returnPressed();
    if (! isMultiLine())
        handOnFocus();
}

void TextEditorEx::escapePressed()
{
    juce::TextEditor::escapePressed();
    handOnFocus();
}

void TextEditorEx::mouseDown (const juce::MouseEvent& e)
{
    // A press that began on another component, such as a child, makes the following up and double
    // click do nothing here.
    mouseDownOnEditor = e.originalComponent == this;
    juce::TextEditor::mouseDown (e);
}

void TextEditorEx::mouseUp (const juce::MouseEvent& e)
{
    if (! mouseDownOnEditor)
        return;
    if (editOnDoubleClick)
    {
        juce::TextEditor::mouseUp (e);
        return;
    }
    if (clickFocusOnly && ! getWantsKeyboardFocus() && contains (e.getEventRelativeTo (this).getPosition()))
    {
        setWantsKeyboardFocus (true);
        grabKeyboardFocus();
        setWantsKeyboardFocus (false);
    }
}

void TextEditorEx::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! mouseDownOnEditor)
        return;
    if (! editOnDoubleClick || hasFocus)
    {
        juce::TextEditor::mouseDoubleClick (e);
        return;
    }
    setWantsKeyboardFocus (true);
    grabKeyboardFocus();
    // After the double click the editor keeps wanting focus only when clickFocusOnly is off.
    setWantsKeyboardFocus (! clickFocusOnly);
}

void TextEditorEx::focusGained (FocusChangeType cause)
{
    juce::Desktop::getInstance().addGlobalMouseListener (&clickOutsideListener);
    setCaretVisible (true);
    applyFontToAllText (getFont(), true);
    juce::TextEditor::focusGained (cause);
    hasFocus = true;
    // Passing the change on lets a wrapping IconTextEditor, such as a SearchEditor, react to its
    // field's focus.
    if (auto* parent = dynamic_cast<IconTextEditor*> (getParentComponent()))
        parent->focusGained (cause);
}

void TextEditorEx::focusLost (FocusChangeType cause)
{
    juce::TextEditor::focusLost (cause);
    juce::Desktop::getInstance().removeGlobalMouseListener (&clickOutsideListener);
    setCaretVisible (false);
    hasFocus = false;
    // Clears any selection, including the select-all made on focus.
    setHighlightedRegion ({ 0, 0 });
    applyFontToAllText (getFont(), true);
    if (auto* parent = dynamic_cast<IconTextEditor*> (getParentComponent()))
        parent->focusLost (cause);
}
} // namespace Kest
