#pragma once

#include <juce_graphics/juce_graphics.h>

// The application's shared vector icons. Each is built once before the program starts; users
// scale a path into their target rectangle, so only its shape and the proportions of its bounds
// matter. Every path fills with the non-zero winding rule.
namespace Icons
{
extern const juce::Path gridView;     // 3 x 3 rounded squares: the icon view of the expansions header
extern const juce::Path listView;     // three rounded bars: its list view
extern const juce::Path queue;        // a screen on a stand with a downward arrow: the sidebar's queue button
extern const juce::Path logoMark;     // the maker's mark: the sidebar's header
extern const juce::Path logoWordmark; // the maker's name in lettering: the sidebar's header
extern const juce::Path menu;         // three bars: the headers' menu buttons
extern const juce::Path search;       // magnifying glass: the search box
extern const juce::Path settings;     // cog wheel: the sidebar's settings button
extern const juce::Path download;     // a downward arrow in a rounded, bulging outline: the install button
extern const juce::Path cancel;       // a circle with a diagonal cross: the stop buttons and the search box
extern const juce::Path tick;         // check mark: the plug-in header's state
} // namespace Icons
