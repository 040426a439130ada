#pragma once

// What the sidebar's three kinds of button draw alike: the highlight fill, the fitted icons and
// the texts. For the buttons' own sources only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace SidebarButtonLook
{
/** The fill of a button's rounded background: the highlight when the button is on, the
    highlight at half its alpha under the mouse or while pressed, else `restingFill` (none when
    empty). */
std::optional<juce::Colour> fillFor (const juce::Button& button, bool highlighted, bool down,
                                     std::optional<juce::Colour> restingFill = std::nullopt);

/** Fills the button's bounds as a rounded rectangle in the fill, when there is one. */
void paintBackground (juce::Graphics& g, const juce::Button& button, std::optional<juce::Colour> fill, float cornerSize);

/** The look and feel's face of that weight at that height (the framework's font under any other
    look and feel). */
juce::Font fontFor (juce::Component& component, int weight, float height);

/** The path scaled to fit the area, centred, keeping its proportions. */
void fillIcon (juce::Graphics& g, const juce::Path& icon, juce::Rectangle<float> area);

/** One line of text without an ellipsis. */
void drawText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, juce::Justification justification);
} // namespace SidebarButtonLook
