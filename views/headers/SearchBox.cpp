/*
 * Places a transparent editor over a painted rounded box with a search icon, and adds a clear
 * button hidden. Typing reaches textEditorTextChanged through the listener. It shows the clear
 * button while there is text and passes the text to onTextChanged. The clear button empties the
 * editor with notification, so the same path hides it again.
 */
#include "views/headers/SearchBox.h"

#include "views/Icons.h"
#include "views/Palette.h"

GUI_SearchBox::GUI_SearchBox()
{
    addAndMakeVisible (editor);
    editor.setName ("search");
    editor.setDescription ("search");
    editor.setJustification (juce::Justification::centredLeft);
    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
    editor.setColour (juce::TextEditor::outlineColourId, juce::Colour (0x00000000));
    editor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0x00000000));
    editor.setColour (juce::TextEditor::textColourId, Palette::buttonForeground);
    editor.setTextToShowWhenEmpty ("search all expansions", Palette::buttonForeground.withAlpha (0.5f));
    editor.addListener (this);
    // These bounds are fixed: resized moves only the clear button and the editor's right border,
    // never the editor itself.
    editor.setBounds (62, 10, 409, 27);

    clearButton.setName ("clear search");
    clearButton.setButtonText ("search search");
    clearButton.setDescription ("search search");
    clearButton.setSize (20, 20);
    // Sending the notification routes the emptied text through textEditorTextChanged, which hides
    // this button and reports an empty string.
    clearButton.onClick = [this] { editor.setText ({}, true); };
    addChildComponent (clearButton);
}

GUI_SearchBox::~GUI_SearchBox()
{
    editor.removeListener (this);
}

void GUI_SearchBox::paint (juce::Graphics& g)
{
    g.setColour (Palette::buttonBackground);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
    g.setColour (Palette::buttonForeground);
    g.fillPath (Icons::search, Icons::search.getTransformToScaleToFit ({ 30.0f, 15.5f, 16.0f, 16.0f }, true));
}

void GUI_SearchBox::resized()
{
    clearButton.setTopRightPosition (getWidth() - 20, 15);

    // The editor reaches under the clear button: its text stops short of it, so that a long text
    // scrolls within the room left of the button instead of running under it.
    constexpr int gapBeforeClearButton = 6;
    // At width 491 the button's left is 451 and the editor's right is 471. The right border is
    // then 471 - 451 + 6 = 26. A box wide enough that the button clears the editor gives zero.
    editor.setBorder ({ 0, 0, 0, juce::jmax (0, editor.getRight() - clearButton.getX() + gapBeforeClearButton) });
}

void GUI_SearchBox::textEditorTextChanged (juce::TextEditor&)
{
    clearButton.setVisible (editor.getText().isNotEmpty());
    if (onTextChanged)
        onTextChanged (editor.getText());
}

void GUI_SearchBox::ClearButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    g.setColour (highlighted || down ? Palette::buttonForeground.brighter (0.2f) : Palette::buttonForeground);
    const auto fit = juce::RectanglePlacement (juce::RectanglePlacement::centred)
                         .getTransformToFit (Icons::search.getBounds(), getLocalBounds().toFloat());
    g.fillPath (Icons::cancel, fit);
}
