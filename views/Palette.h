#pragma once

#include <juce_graphics/juce_graphics.h>

/** The application's named colours, shared by the product views and the application's look and
    feel. Several share a value but keep their own roles. They are made while the program starts,
    so no static initialiser in another file may read them. */
namespace Palette
{
extern const juce::Colour backgroundDark;      // sidebar strip, window frame beside it, progress tracks
extern const juce::Colour backgroundGlow;      // centre of the background glow, start of modal panels
extern const juce::Colour background;          // the content background
extern const juce::Colour scrollbarThumb;      // scroll-bar thumbs (brighter by 0.4: their tracks)
extern const juce::Colour scrollbarBackground; // scroll-bar backgrounds
extern const juce::Colour highlight;           // hovered and selected sidebar and download buttons
extern const juce::Colour sidebarText;         // the sidebar's logo, labels and icons
extern const juce::Colour text;                // text and icon colour of cards, headers and pages
extern const juce::Colour buttonBackground;    // header icon buttons and the search box
extern const juce::Colour buttonForeground;    // their icons and text
extern const juce::Colour headerBackground;    // the plug-in header's panel
extern const juce::Colour panelBackground;     // the settings pages' panels
extern const juce::Colour queueButtonBackground; // the sidebar's queue button at rest
} // namespace Palette
