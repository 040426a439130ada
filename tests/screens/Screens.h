#pragma once

// A tiny registry of screens: each source file registers its named screens with
//   KEST_SCREEN(name) { ... return a component or an image ... }
// kest_screens renders every screen (or those whose names contain one of its arguments) into
// <build>/screens/<name>.png on a display of its own and fails on a blank (one-colour) image.
//
// A screen returns a component, which is shown in a window at its own size and captured once
// the display has settled, or an image it made itself: a screen that needs real input (hover,
// focus, an open menu) shows its components with `screen.show`, drives them through their
// window's peer (tests/support/PeerEvents.h) and returns captures, often several laid out with
// a Gallery.

#include "tests/support/PeerEvents.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Kest::Screens
{
/** What a screen gives back: a component to show and capture, or a finished image. */
struct Shot
{
    Shot (std::unique_ptr<juce::Component> c) : component (std::move (c)) {}
    template <typename C>
    Shot (std::unique_ptr<C> c) : component (std::move (c)) {}
    Shot (juce::Image i) : image (std::move (i)) {}

    std::unique_ptr<juce::Component> component;
    juce::Image image;
};

/** Handed to each screen: windows on the screens' display, captures and the look and feel. */
class Context
{
public:
    Context();
    ~Context();

    /** Puts the component (at its own size) into a new window at `screenPosition`, shows it and
        lets the display give it the keyboard focus. The window lives until the screen is done. */
    Kest::Test::TestWindow& show (juce::Component& content, juce::Point<int> screenPosition = { 100, 100 });

    /** The component and its children as drawn, `margin` pixels around it included (what its
        parent draws there too). */
    juce::Image capture (juce::Component& component, int margin = 0);

    /** The display itself in that screen area: what a user sees, windows of the desktop
        (menus, tooltips) included. */
    juce::Image grabScreen (juce::Rectangle<int> area);

    /** Runs the message loop. */
    void wait (int ms) { Kest::Test::pumpMessages (ms); }

    /** The look and feel screens are drawn with (the framework's default while they run). */
    juce::LookAndFeel& lookAndFeel() { return *currentLookAndFeel; }
    void setLookAndFeel (std::unique_ptr<juce::LookAndFeel> lf);

    /** Closes the windows `show` opened. */
    void closeWindows();

private:
    std::unique_ptr<juce::LookAndFeel> currentLookAndFeel;
    std::vector<std::unique_ptr<Kest::Test::TestWindow>> windows;
};

/** Captured pictures laid out in captioned rows on the toolkit's background. */
class Gallery
{
public:
    explicit Gallery (juce::String title);

    /** Starts a new row with a heading. */
    void row (const juce::String& heading);

    /** Adds a picture with its caption to the current row. */
    void add (const juce::String& caption, const juce::Image& picture);

    juce::Image render (juce::LookAndFeel& lf) const;

private:
    struct Cell
    {
        juce::String caption;
        juce::Image picture;
    };
    struct Row
    {
        juce::String heading;
        std::vector<Cell> cells;
    };
    juce::String title;
    std::vector<Row> rows;
};

struct Entry
{
    std::string name;
    std::function<Shot (Context&)> make;
};

std::vector<Entry>& registry();

struct Registrar
{
    Registrar (std::string name, std::function<Shot (Context&)> make) { registry().push_back ({ std::move (name), std::move (make) }); }
};

/** True when every pixel of the image has the same colour (or it has none). */
bool isBlank (const juce::Image& image);
} // namespace Kest::Screens

#define KEST_SCREEN_CONCAT2(a, b) a##b
#define KEST_SCREEN_CONCAT(a, b) KEST_SCREEN_CONCAT2 (a, b)
#define KEST_SCREEN(name)                                                                                        \
    static ::Kest::Screens::Shot KEST_SCREEN_CONCAT (kestScreen_, name) (::Kest::Screens::Context & screen);      \
    static ::Kest::Screens::Registrar KEST_SCREEN_CONCAT (kestScreenReg_, name) (#name, &KEST_SCREEN_CONCAT (kestScreen_, name)); \
    static ::Kest::Screens::Shot KEST_SCREEN_CONCAT (kestScreen_, name) ([[maybe_unused]] ::Kest::Screens::Context & screen)
