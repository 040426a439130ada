#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** What the settings pages share: their panel with its title, the layout of their folder rows
    and how they are drawn. */
namespace GUI_SettingsPanel
{
/** The page's rounded panel and its title at the top left. */
void paint (juce::Graphics& g, juce::Component& page, const juce::String& title);

/** The area the rows of a page take: 30 in from the sides, 54 below the top, 30 above the bottom. */
juce::Rectangle<int> contentArea (juce::Rectangle<int> bounds);

/** Takes a row of `height` off the top of the area and then a gap of `gap` (each no more than is
    left); the row's rectangle. */
juce::Rectangle<int> takeRow (juce::Rectangle<int>& area, int height, int gap);

/** A folder row: title above, folder below, and two 87 x 26 buttons at the right, the right one
    centred on the strip between the labels and the left one 102 pixels further left. The labels
    end a little left of the buttons, so that no text runs under them. */
void layOutFolderRow (juce::Rectangle<int> row, juce::Label& title, juce::Label& path, juce::Button& left,
                      juce::Button& right);

/** The text with characters taken out of its middle and an ellipsis in their place, so that it is
    no wider than `width` in the font; the end keeps more of its characters than the start. The
    text itself when it fits. */
juce::String shortenInTheMiddle (const juce::String& text, const juce::Font& font, float width);

/** A label showing a folder: a text wider than the label is shown shortened in its middle (the
    look and feel's "altText"), so that both the start of the path and the folder's own name stay
    in view. getText() keeps the whole text. */
class FolderLabel : public juce::Label
{
public:
    void resized() override;
    void textWasChanged() override;
    void lookAndFeelChanged() override;
    void parentHierarchyChanged() override;

private:
    void fitText();
};
} // namespace GUI_SettingsPanel
