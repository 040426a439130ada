#pragma once

#include "modules/widgets/TextEditorEx.h"

namespace Kest
{
/** A TextEditorEx beside a square icon area, on a rounded background with a focus outline
    (property "borderWidth", 0 after construction: no outline). An owner may add one more child,
    which is placed at the right end (a reveal button, say). Clicking anywhere on it focuses the
    field; presses anywhere on it keep the field's focus. */
class IconTextEditor : public juce::Component,
                       public juce::TextEditor::Listener
{
public:
    explicit IconTextEditor (juce::String iconName);
    ~IconTextEditor() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void focusGained (FocusChangeType cause) override;
    void focusLost (FocusChangeType cause) override;
    void resized() override;

    /** The side of the square icon area at the left; the height by default. */
    virtual int getIconAreaSize();

    void textEditorTextChanged (juce::TextEditor&) override;

    TextEditorEx editor { {}, 0 };
    float cornerRatio = 0.0f; // negative: radius in pixels; else a fraction of half the icon area
    juce::String iconName;

protected:
    float getCornerRadius();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IconTextEditor)
};
} // namespace Kest
