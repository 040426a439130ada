#pragma once

// What the end-to-end tests know of the window: the layout numbers they click at, and the few
// ways they read its pixels.
#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <functional>
#include <optional>

namespace Kest::Test::E2E
{
// The window's own layout: its title bar buttons are 44 x 30 at the top-right corner.
constexpr int windowButtonWidth = 44;
constexpr int windowButtonHeight = 30;
constexpr int titleBarHeight = 26;
constexpr int sidebarWidth = 168;

// The licence agreement: the acceptance box is the main component's width less 800, centred,
// its switch at its right end; Proceed is the right one of the two buttons below it.
constexpr int checkBoxMargin = 800;
constexpr int checkBoxHeight = 25;
constexpr int switchWidth = 32;

// The sign-in panel: centred, its password field 300 and its error box 390 from its top.
constexpr int loginErrorTop = 390;
constexpr int passwordFieldTop = 300;
constexpr int fieldHeight = 50;

// The sidebar: family buttons from 145 down, 44 apart, 39 high, 11 from the left, 146 wide.
constexpr int firstFamilyY = 145;
constexpr int familyPitch = 44;
constexpr int familyButtonX = 11;
constexpr int familyButtonWidth = 146;
constexpr int familyHeight = 39;

// The window's resizable border, around the main component.
constexpr int frame = 4;

// The expansions header: a 472 wide search box, then an 85 wide filter button and the 47 square
// menu button, 10 apart.
constexpr int searchBoxWidth = 472;
constexpr int filterWidth = 85;
constexpr int menuButtonSide = 47;
constexpr int cardGap = 35;

// The sidebar's queue button: 67 high, its top 133 above the window's bottom (above the settings button).
constexpr int queueHeight = 67;
constexpr int queueFromBottom = 133;

// The content area: 56 in from the sidebar, its header below the section's title.
constexpr int contentLeftMargin = 56;
constexpr int headerTop = 100;

// The main component lies inside the frame, below the title bar; its content area starts 28
// below its top and keeps 14 free at its right and bottom.
constexpr int contentTop = 28;
constexpr int contentMargin = 14;

// The product cards: 137 x 197 tiles, 35 apart across and 15 between rows, from 56 in; a row
// takes what fits left of the grid's 12 wide scroll bar and 28 more. A card's action label is the
// band (8, 106, 121, 23); its badge the box (83, 8, 46, 23).
constexpr int cardWidth = 137;
constexpr int cardHeight = 197;
constexpr int cardRowGap = 15;
constexpr int gridScrollBarWidth = 12;
constexpr int gridRightMargin = 28;
inline const juce::Rectangle<int> cardLabel (8, 106, 121, 23);
inline const juce::Rectangle<int> cardBadge (83, 8, 46, 23);

// The sidebar's settings button: 146 x 39, its top 57 above the main component's bottom.
constexpr int settingsButtonFromBottom = 57;
constexpr int settingsButtonHeight = 39;

// The settings pages: at most 650 wide, centred left of the look and feel's 8 wide scroll bar;
// their rows start 30 in and 54 below a page's top. The families page has a row per family
// (sidebar order), 50 apart, with Move (87 x 26) at its right end 5 below the row's top; the
// options page's switches are 20 high and 35 apart: confirmations, notifications, updates.
constexpr int settingsPageWidth = 650;
constexpr int settingsScrollBarWidth = 8;
constexpr int settingsRowX = 30;
constexpr int settingsRowsTop = 54;
constexpr int familyRowPitch = 50;
constexpr int folderButtonWidth = 87;
constexpr int folderButtonHeight = 26;
constexpr int folderButtonTop = 5;
constexpr int switchPitch = 35;
constexpr int switchHeight = 20;

// The avatar (the account menu's button): 49 square, its top-right corner 56 in from the main
// component's right edge and 21 down.
constexpr int avatarSize = 49;
constexpr int avatarRight = 56;
constexpr int avatarTop = 21;

// A product card in the icon view: 137 wide, its picture square on top; the action label
// ("DOWNLOAD", "UPDATE") lies 31 to 8 above the square's bottom, 8 in from either side.
constexpr int cardLabelTop = cardWidth - 31;
constexpr int cardLabelHeight = 23;

// The shared dialog's buttons: 166 wide, 11 apart, centred in their row; the last one is the
// default button, drawn in the accent green.
constexpr int dialogButtonWidth = 166;
constexpr int dialogButtonGap = 11;

inline const juce::Colour titleBarColour (0xff252f3a);

/** True for the accent green of the primary buttons. */
inline bool isAccent (juce::Colour c) { return c.getGreen() > 180 && c.getRed() < 80 && c.getBlue() > 100 && c.getBlue() < 180; }

/** True for the red of an error box. */
inline bool isError (juce::Colour c) { return c.getRed() > 200 && c.getGreen() < 90 && c.getBlue() < 90; }

/** The centre of the pixels of `image` inside `area` for which `match` holds; nothing when none does. */
inline std::optional<juce::Point<int>> findPixels (const juce::Image& image, juce::Rectangle<int> area, const std::function<bool (juce::Colour)>& match)
{
    juce::Rectangle<int> found;
    bool any = false;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (match (image.getPixelAt (x, y)))
            {
                found = any ? found.getUnion ({ x, y, 1, 1 }) : juce::Rectangle<int> (x, y, 1, 1);
                any = true;
            }
    if (! any)
        return std::nullopt;
    return found.getCentre();
}

/** How many pixels of `area` stand out from its top-left corner's colour (text, icons, frames). */
inline int ink (const juce::Image& image, juce::Rectangle<int> area)
{
    area = area.getIntersection (image.getBounds());
    if (area.isEmpty())
        return 0;
    const auto ground = image.getPixelAt (area.getX(), area.getY());
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            count += std::abs (c.getBrightness() - ground.getBrightness()) > 0.2f ? 1 : 0;
        }
    return count;
}

/** Every file below a folder, one path a line. */
inline juce::String listing (const juce::File& folder)
{
    juce::String text;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true))
        text << file.getFullPathName() << " " << file.getSize() << "\n";
    return text;
}

/** How many pixels of `area` differ between two pictures of the window. */
inline int changedPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int changed = 0;
    area = area.getIntersection (a.getBounds()).getIntersection (b.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            changed += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return changed;
}
} // namespace Kest::Test::E2E
