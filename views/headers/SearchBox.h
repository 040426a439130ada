#pragma once

#include "modules/widgets/TextEditorEx.h"

#include <functional>

/** The expansions header's search field: a rounded box with a magnifying glass, a borderless
    editor ("search all expansions" while empty) and a clear button that shows while there is
    text. Reports every change of the text through `onTextChanged`. Message thread only. */
class GUI_SearchBox : public juce::Component,
                      public juce::TextEditor::Listener
{
public:
    /** The cross that empties the field; drawn brighter under the mouse. */
    class ClearButton : public juce::TextButton
    {
    public:
        void paintButton (juce::Graphics&, bool highlighted, bool down) override;
    };

    GUI_SearchBox();
    ~GUI_SearchBox() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void textEditorTextChanged (juce::TextEditor&) override;

    std::function<void (const juce::String&)> onTextChanged;
    Kest::TextEditorEx editor { {}, 0 };
    ClearButton clearButton;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_SearchBox)
};
