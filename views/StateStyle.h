#pragma once

#include "products/Product.h"

#include <juce_graphics/juce_graphics.h>

#include <unordered_map>

/** The five accent colours of the product views. They are made while the program starts, so no
    static initialiser in another file may read them. */
struct AccentColours
{
    static const juce::Colour green; // download and update labels, the ring while downloading
    static const juce::Colour blue;  // the application's tick colour
    static const juce::Colour pink;  // the ring of a queued product
    static const juce::Colour amber; // ring and label while verifying
    static const juce::Colour red;   // unqueue and cancel labels; ring and label while deleting
};

/** How a product card presents a product in one state, and which actions its context menu
    offers. The rows live in two constant tables, one by install state and one by queue state. */
struct StateStyle
{
    juce::String badgeText;       // a short state word; drawn by no view
    juce::Colour badgeColour;     // the card's progress ring and percentage
    juce::String labelText;       // the card's action label (drawn upper-cased); empty: none
    juce::Colour labelColour;     // the label's text; at 30 % alpha it tints the label's background
    juce::Colour backgroundColour; // drawn by no view
    bool canDownload = false;     // the menu offers "Download"
    bool canUninstall = false;    // the menu may enable "Uninstall"
    bool canVerify = false;       // the menu may enable "Verify"

    /** The row a card paints: `installStateStyles` at the install state while the product is
        idle, otherwise `downloadStateStyles` at its queue state. Message thread. */
    static const StateStyle& forProduct (const product::Instance& product);

    /** The row the card's context menu reads: `installStateStyles` at the install state, whatever
        the queue is doing. Message thread. */
    static const StateStyle& forMenu (const product::Instance& product);
};

/** Rows by `product::InstallState` (keys 0-5) and by `product::QueueState` (keys 0-4). A lookup
    of any other key adds and returns an empty row: no texts, transparent colours, no actions. */
extern std::unordered_map<int, StateStyle> installStateStyles;
extern std::unordered_map<int, StateStyle> downloadStateStyles;
