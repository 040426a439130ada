// The main window's own frame, title bar and window buttons.
#include "views/LookAndFeel.h"

#include "views/DocumentWindowButton.h"
#include "views/Palette.h"

namespace
{
// The frame's colour boundaries are measured these distances in from its inner edge: 26 down for
// the title bar and 168 across for the sidebar.
constexpr int titleBarHeight = 26;
constexpr int sidebarWidth = 168;
// Every window button gets this size from positionDocumentWindowButtons.
constexpr int windowButtonWidth = 44;
constexpr int windowButtonHeight = 30;

juce::Path stroked (const juce::Path& outline, float thickness)
{
    juce::Path result;
    // The default stroke type gives mitred joints and butt ends.
    juce::PathStrokeType (thickness).createStrokedPath (result, outline);
    return result;
}

juce::Path line (float x1, float y1, float x2, float y2)
{
    juce::Path p;
    p.startNewSubPath (x1, y1);
    p.lineTo (x2, y2);
    return p;
}

// The window-button shapes are drawn in a unit square, so their stroke widths are fractions of
// that square.
juce::Path minimiseShape()
{
    return stroked (line (0.0f, 0.5f, 1.0f, 0.5f), 0.12f);
}

juce::Path maximiseShape()
{
    juce::Path square;
    square.addRectangle (0.0f, 0.0f, 1.0f, 1.0f);
    return stroked (square, 0.12f);
}

/** A window with a second one behind it. */
juce::Path restoreShape()
{
    juce::Path p;
    p.addRectangle (0.0f, 0.0f, 1.0f, 1.0f);
    // Only the visible part of the back window is drawn: up 0.3 from the front's top edge, across,
    // and down its right side to meet the front at y 0.7. The whole shape spans 0 to 1.3 across
    // and -0.3 to 1 down.
    p.startNewSubPath (0.3f, 0.0f);
    p.lineTo (0.3f, -0.3f);
    p.lineTo (1.3f, -0.3f);
    p.lineTo (1.3f, 0.7f);
    p.lineTo (1.0f, 0.7f);
    // This shape is stroked a little thicker than the others, at 0.156.
    return stroked (p, 0.156f);
}

juce::Path closeShape()
{
    juce::Path cross;
    cross.addPath (line (0.0f, 0.0f, 1.0f, 1.0f));
    cross.addPath (line (1.0f, 0.0f, 0.0f, 1.0f));
    return stroked (cross, 0.12f);
}
} // namespace

void GUI_LookAndFeel::drawResizableFrame (juce::Graphics& g, int w, int h, const juce::BorderSize<int>& border)
{
    juce::RectangleList<int> frame (juce::Rectangle<int> (0, 0, w, h));
    // Subtracting the inner area leaves only the border strips, so the content is never painted
    // over.
    frame.subtract (border.subtractedFrom (juce::Rectangle<int> (0, 0, w, h)));

    const int barBottom = border.getTop() + titleBarHeight;
    const int sidebarRight = border.getLeft() + sidebarWidth;
    // Each colour fills only the parts of the border strips that fall inside its clip.
    const auto fillPart = [&] (juce::Rectangle<int> clip, juce::Colour colour)
    {
        auto part = frame;
        part.clipTo (clip);
        g.setColour (colour);
        g.fillRectList (part);
    };
    // With a border of 4, barBottom is 30 and sidebarRight is 172. The top strip and the upper 30
    // pixels of the side strips take the title-bar colour, the left strip and the bottom strip up
    // to x 172 take the dark background, and the rest takes the background.
    fillPart ({ 0, 0, w, barBottom }, juce::Colour (titleBarColour));
    fillPart ({ 0, barBottom, sidebarRight, h }, Palette::backgroundDark);
    fillPart ({ sidebarRight, barBottom, w, h }, Palette::background);
}

void GUI_LookAndFeel::drawDocumentWindowTitleBar (juce::DocumentWindow& window, juce::Graphics& g, int w, int h,
                                                  int titleSpaceX, int titleSpaceW, const juce::Image* icon,
                                                  bool drawTitleTextOnLeft)
{
    // Windows whose names lack this prefix fall back to LookAndFeel_V4's drawing.
    if (! window.getName().startsWith ("Kest Zubit"))
    {
        juce::LookAndFeel_V4::drawDocumentWindowTitleBar (window, g, w, h, titleSpaceX, titleSpaceW, icon,
                                                          drawTitleTextOnLeft);
        return;
    }

    g.setColour (juce::Colour (titleBarColour));
    g.fillRect (0, 0, w, h);
    g.setFont (getFont (500, 14.0f));
    g.setColour (juce::Colour (titleTextColour));
    // The name is centred across the full width rather than the title space, and the icon and
    // drawTitleTextOnLeft are ignored.
    g.drawText (window.getName(), 0, 0, w, h, juce::Justification::centred, false);
}

juce::Button* GUI_LookAndFeel::createDocumentWindowButton (int buttonType)
{
    const auto hover = juce::Colours::white.withAlpha (0.2f);
    switch (buttonType)
    {
        // Minimise and maximise hover at 20% white, while close uses its own colour; only maximise
        // gets a different second shape, the restore drawing.
        case juce::DocumentWindow::minimiseButton:
            return new OS_DocumentWindowButton ("minimise", hover, minimiseShape(), minimiseShape());
        case juce::DocumentWindow::maximiseButton:
            return new OS_DocumentWindowButton ("maximise", hover, maximiseShape(), restoreShape());
        case juce::DocumentWindow::closeButton:
            return new OS_DocumentWindowButton ("close", juce::Colour (0xffff0000), closeShape(), closeShape());
        default:
            // Unknown button types get no button.
            return nullptr;
    }
}

void GUI_LookAndFeel::positionDocumentWindowButtons (juce::DocumentWindow& window, int titleBarX, int titleBarY,
                                                     int titleBarW, int, juce::Button* minimiseButton,
                                                     juce::Button* maximiseButton, juce::Button* closeButton,
                                                     bool positionTitleBarButtonsOnLeft)
{
    const auto border = window.getBorderThickness();
    // Subtracting the border thickness moves the buttons from the title bar out to the window's
    // outer edge, over the frame.
    const int y = titleBarY - border.getTop();
    int x = positionTitleBarButtonsOnLeft ? titleBarX - border.getLeft()
                                          : titleBarX + titleBarW + border.getRight() - windowButtonWidth;
    // Each placed button moves x one button width further from the starting edge.
    const int step = positionTitleBarButtonsOnLeft ? windowButtonWidth : -windowButtonWidth;

    const auto place = [&] (juce::Button* button)
    {
        // A missing button is skipped without taking up a slot.
        if (button == nullptr)
            return;
        button->setBounds (x, y, windowButtonWidth, windowButtonHeight);
        x += step;
    };

    // Close always goes nearest the edge. On the right, for example, titleBarX 4, a width of 792
    // and a border of 4 put close at 756, maximise at 712 and minimise at 668.
    place (closeButton);
    if (positionTitleBarButtonsOnLeft)
    {
        place (minimiseButton);
        place (maximiseButton);
    }
    else
    {
        place (maximiseButton);
        place (minimiseButton);
    }
}
