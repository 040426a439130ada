// Drawing of popup menus, tooltips and bubbles.
#include "modules/widgets/style/LookAndFeel.h"

#include "modules/widgets/DesktopDropshadow.h"
#include "modules/widgets/ImageEffects.h"
#include "modules/widgets/style/Glyphs.h"

#include <cmath>

namespace Kest
{
namespace
{
/** A menu window stays opaque on a desktop that cannot show translucent windows. */
bool isOpaqueMenu (const juce::PopupMenu::Options& options)
{
    // This is the same test as in preparePopupMenuWindow, and the two must agree: otherwise a
    // window left opaque there would get rounded, unfilled corners here.
    return options.getParentComponent() == nullptr && ! DesktopDropshadow::canBeTranslucentOnDesktop();
}
} // namespace

int LookAndFeel::getMenuWindowFlags()
{
    return 0;
}

void LookAndFeel::preparePopupMenuWindow (juce::Component& window)
{
    // Transparent corners and a shadow window would be drawn black on a desktop without
    // translucency: such a menu keeps its opaque, square window and gets no shadow.
    if (window.getParentComponent() == nullptr && ! DesktopDropshadow::canBeTranslucentOnDesktop())
        return;
    // The window is made non-opaque so that the rounded corners drawn by drawPopupMenuBackground
    // let the desktop and the shadow show through.
    window.setOpaque (false);
    new DesktopDropshadow (window); // deletes itself with the window
}

bool LookAndFeel::shouldPopupMenuScaleWithTargetComponent (const juce::PopupMenu::Options&)
{
    return false;
}

int LookAndFeel::getPopupMenuBorderSizeWithOptions (const juce::PopupMenu::Options&)
{
    return 10;
}

int LookAndFeel::getPopupMenuColumnSeparatorWidthWithOptions (const juce::PopupMenu::Options&)
{
    return 4;
}

void LookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    const auto background = findColour (juce::PopupMenu::backgroundColourId);
    g.setColour (background);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 5.0f);
    g.setColour (background.interpolatedWith (findColour (juce::PopupMenu::textColourId), 0.1f));
    // The outline is inset by half a pixel so that the one-pixel stroke covers whole pixels inside
    // the window; its colour lies 10 % of the way from background to text.
    g.drawRoundedRectangle (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f, 5.0f, 1.0f);
}

void LookAndFeel::drawPopupMenuBackgroundWithOptions (juce::Graphics& g, int width, int height,
                                                      const juce::PopupMenu::Options& options)
{
    // A menu inside a parent, or one on a translucent desktop, gets the rounded background. An
    // opaque window is instead filled whole and square with a one-pixel frame, so that no corner
    // is left unpainted.
    if (! isOpaqueMenu (options))
    {
        drawPopupMenuBackground (g, width, height);
        return;
    }
    const auto background = findColour (juce::PopupMenu::backgroundColourId);
    g.fillAll (background);
    g.setColour (background.interpolatedWith (findColour (juce::PopupMenu::textColourId), 0.1f));
    g.drawRect (0, 0, width, height, 1);
}

void LookAndFeel::drawPopupMenuColumnSeparatorWithOptions (juce::Graphics& g, const juce::Rectangle<int>& bounds,
                                                           const juce::PopupMenu::Options&)
{
    g.setColour (findColour (juce::PopupMenu::backgroundColourId)
                     .interpolatedWith (findColour (juce::PopupMenu::highlightedTextColourId), 0.1f));
    // The line is centred in the gap: for a gap at x = 100 that is 4 wide, it covers 101.25 to
    // 102.75.
    g.fillRect ((float) bounds.getX() + (float) bounds.getWidth() / 2.0f - 0.75f, (float) bounds.getY(), 1.5f,
                (float) bounds.getHeight());
}

void LookAndFeel::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area, const juce::String& name)
{
    // The header is bold at 60 % of the row height, inset 5 pixels on each side, and cut with an
    // ellipsis when too long.
    g.setFont (getFont (700, 0.6f * (float) area.getHeight()));
    g.setColour (findColour (juce::PopupMenu::highlightedTextColourId));
    g.drawText (name, area.getX() + 5, area.getY(), juce::jmax (0, area.getWidth() - 10), area.getHeight(),
                juce::Justification::centredLeft, true);
}

void LookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                                     bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                                     const juce::String& shortcutKeyText, const juce::Drawable* icon, const juce::Colour*)
{
    const float x = (float) area.getX(), y = (float) area.getY(), w = (float) area.getWidth();
    const float h = (float) juce::jmax (0, area.getHeight());
    const auto background = findColour (juce::PopupMenu::backgroundColourId);
    const auto highlightedText = findColour (juce::PopupMenu::highlightedTextColourId);

    if (isSeparator)
    {
        g.setColour (background.interpolatedWith (highlightedText, 0.1f));
        // The line leaves twice the row height free at each end: for w = 200 and h = 10 it runs
        // from x + 20 to x + 180.
        g.fillRect (x + 2.0f * h, y + h / 2.0f - 0.75f, juce::jmax (0.0f, w - 4.0f * h), 1.5f);
        return;
    }

    auto font = getPopupMenuFont();
    if (font.getHeight() > h / 1.3f)
        font.setHeight (h / 1.3f);

    auto textColour = isTicked ? highlightedText : findColour (juce::PopupMenu::textColourId);
    float left = x + 2.5f;
    float avail = juce::jmax (0.0f, w - 5.0f);
    if (isActive && isHighlighted)
    {
        g.setColour (findColour (juce::PopupMenu::highlightedBackgroundColourId));
        // 0.3846154 is twice 0.1923077, so the highlight is inset equally on both sides, and by
        // half a pixel at top and bottom.
        g.fillRoundedRectangle (left + h * 0.1923077f, y + 0.5f, juce::jmax (0.0f, avail - h * 0.3846154f),
                                juce::jmax (0.0f, h - 1.0f), 2.5f);
        textColour = highlightedText;
    }
    // Because it comes after the highlight, this dimmed colour wins for every inactive item,
    // ticked or not.
    if (! isActive)
        textColour = background.interpolatedWith (highlightedText, 0.3f);
    g.setColour (textColour);

    // The padding is at most 5 pixels, and less in menus under 100 pixels wide: w = 60 gives 3.
    const float pad = juce::jmin (0.05f * w, 5.0f);
    left += pad;
    avail = juce::jmax (0.0f, avail - 2.0f * pad);
    // The icon column is reserved on every item, with or without an icon, so that all texts start
    // at the same place.
    const float iconWidth = juce::jmin (h / 1.3f, avail);
    float textLeft = left + iconWidth;
    avail -= iconWidth;
    const float a = font.getAscent();

    if (icon != nullptr)
    {
        icon->drawWithin (g, { left, y, iconWidth, h },
                          juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
        const float gap = juce::jmin (h * 0.3846154f, avail);
        textLeft += gap;
        avail -= gap;
    }
    else if (isTicked)
    {
        // A ticked item with a submenu gets a dot instead of the tick. The dot's diameter is 0.45
        // of the icon column and it starts 0.275 in, so it is centred in that column.
        if (hasSubMenu)
        {
            const float d = 0.45f * iconWidth;
            g.fillEllipse (left + 0.275f * iconWidth, y + (h - d) / 2.0f, d, d);
        }
        else
        {
            g.fillPath (Glyphs::getTick(),
                        juce::AffineTransform::scale (a / 640.0f).translated (h - 0.9f * a, (h - a) * 0.6666667f));
        }
    }

    if (hasSubMenu)
        g.fillPath (Glyphs::getSubMenuArrow(), juce::AffineTransform::scale (0.9f * a / 512.0f)
                                                  .translated (textLeft + avail - a / 1.3f, (h - a) * 0.5555556f));

    avail -= juce::jmin (3.0f, avail);

    g.setFont (font);
    const int top = juce::roundToInt (y);
    const int rowHeight = juce::roundToInt (y + h) - top;
    int columnLeft = juce::roundToInt (textLeft);
    // Both edges are rounded and the width is taken as their difference, so neighbouring rows and
    // columns meet without a gap or an overlap.
    int remaining = juce::roundToInt (textLeft + avail) - columnLeft;
    if (text.containsChar ('\t'))
    {
        // A font without width must not make the tab stops divide by zero.
        const int tab = juce::jmax (1, (int) std::ceil (font.getStringWidthFloat ("          ")));
        for (const auto& column : juce::StringArray::fromTokens (text, "\t", {}))
        {
            g.drawFittedText (column, columnLeft, top, remaining, rowHeight, juce::Justification::centredLeft, 1);
            const int width = (int) std::ceil (font.getStringWidthFloat (column));
            // Each column's width is rounded up to the next tab stop and capped at the space left.
            // With tab = 40, a 55-wide column advances 80 and an empty one advances 0. Once
            // remaining reaches 0, any later columns are drawn with zero width.
            const int advance = juce::jmin (remaining, (width + tab - 1) / tab * tab);
            columnLeft += advance;
            remaining -= advance;
        }
    }
    else
    {
        g.drawFittedText (text, columnLeft, top, remaining, rowHeight, juce::Justification::centredLeft, 1);
    }

    if (shortcutKeyText.isNotEmpty())
    {
        g.setFont (font.withHeight (font.getHeight() * 0.75f).withHorizontalScale (0.95f));
        g.drawText (shortcutKeyText, juce::Rectangle<float> (textLeft, y, avail, h), juce::Justification::centredRight, true);
    }
}

//==============================================================================
juce::TextLayout LookAndFeel::layoutTooltipText (const juce::String& text)
{
    const auto textColour = findColour (juce::TooltipWindow::textColourId);
    const auto dimmed = textColour.interpolatedWith (findColour (juce::TooltipWindow::backgroundColourId), 0.5f);
    // Preset font 1 is also the font that getTooltipBounds and drawTooltip take their margins
    // from, so the layout and the window agree.
    const auto font = getPresetFont (1);

    juce::AttributedString string;
    string.setJustification (juce::Justification::centredLeft);
    for (const auto& line : juce::StringArray::fromLines (text))
    {
        // Only the marker of a dimmed line goes: "C# Minor" keeps its '#'.
        const bool dim = line.startsWithChar ('#');
        string.append ((dim ? line.substring (1) : line) + "\n", font, dim ? dimmed : textColour);
    }

    juce::TextLayout layout;
    layout.createLayout (string, 600.0f);
    return layout;
}

juce::Rectangle<int> LookAndFeel::getTooltipBounds (const juce::String& tip, juce::Point<int> screenPos,
                                                    juce::Rectangle<int> parentArea)
{
    const auto layout = layoutTooltipText (tip);
    const float fh = getPresetFont (1).getHeight();
    // The extra 3.5 and 2.5 font heights hold the shadow margin of half a font height on each
    // side, plus padding. With fh = 14, a 200 by 40 layout gives a 249 by 75 window.
    const int w = (int) (layout.getWidth() + 3.5f * fh);
    const int h = (int) (layout.getHeight() + 2.5f * fh);

    // The tooltip goes towards the middle of the area. In the right half its right edge sits at
    // the pointer, otherwise it starts one font height to the right. Likewise, in the lower half
    // its bottom sits fh / 3 above the pointer, otherwise its top sits fh / 3 below.
    const int x = screenPos.x > parentArea.getX() + parentArea.getWidth() / 2 ? screenPos.x - w
                                                                             : (int) ((float) screenPos.x + fh);
    const int y = screenPos.y > parentArea.getY() + parentArea.getHeight() / 2 ? screenPos.y - (int) (fh / 3.0f + (float) h)
                                                                              : screenPos.y + (int) (fh / 3.0f);
    return juce::Rectangle<int> (x, y, w, h).constrainedWithin (parentArea);
}

void LookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const float fh = getPresetFont (1).getHeight();
    const float e = fh / 2.0f;
    const float w = (float) width, h = (float) height;
    const auto background = findColour (juce::TooltipWindow::backgroundColourId);

    if (DesktopDropshadow::canBeTranslucentOnDesktop())
    {
        juce::Image shadow (juce::Image::ARGB, juce::jmax (1, width), juce::jmax (1, height), true);
        {
            juce::Graphics sg (shadow);
            sg.setColour (juce::Colours::black.withAlpha (0.5f));
            // The shadow shape is inset by half a font height on each side (w - fh is w - 2e), and
            // the blur of radius e spreads it back over that margin.
            sg.fillRoundedRectangle (e, e, juce::jmax (0.0f, w - fh), juce::jmax (0.0f, h - fh), 5.0f);
        }
        applyStackBlur (shadow, (int) e);
        g.drawImage (shadow, { 0.0f, 0.0f, w, h });
    }
    else
    {
        // The tooltip window is opaque: without translucency its margin would show black, so
        // it is filled, and framed as the menus are since no shadow sets it apart.
        g.fillAll (background);
        g.setColour (background.interpolatedWith (findColour (juce::TooltipWindow::textColourId), 0.15f));
        g.drawRect (0, 0, width, height, 1);
    }

    g.setColour (background);
    // The body sits one pixel inside the shadow's inset and is raised by fh / 8, so more shadow
    // shows below than above. The text at the end is raised by the same amount to stay centred in
    // the body.
    g.fillRoundedRectangle (1.0f + e, 1.0f + e - fh / 8.0f, juce::jmax (0.0f, w - 2.0f * (1.0f + e)),
                            juce::jmax (0.0f, h - 2.0f * (1.0f + e)), 5.0f);

    const auto outline = findColour (juce::TooltipWindow::outlineColourId);
    if (! outline.isTransparent())
    {
        // With e2 = e + 0.6, the 1.2-pixel stroke runs from e to e + 1.2, its inner side just over
        // the body's edge at 1 + e, and it is raised by fh / 8 along with the body.
        const float e2 = e + 0.6f;
        g.setColour (outline);
        g.drawRoundedRectangle (e2, e2 - fh / 8.0f, juce::jmax (0.0f, w - 2.0f * e2), juce::jmax (0.0f, h - 2.0f * e2), 5.0f, 1.2f);
    }

    const auto layout = layoutTooltipText (text);
    layout.draw (g, { (w - layout.getWidth()) / 2.0f, (h - layout.getHeight()) / 2.0f - fh / 8.0f, layout.getWidth(),
                      layout.getHeight() });
}

//==============================================================================
void LookAndFeel::drawBubble (juce::Graphics& g, juce::BubbleComponent& bubble, const juce::Point<float>& tip,
                              const juce::Rectangle<float>& body)
{
    const float x = body.getX(), y = body.getY(), w = body.getWidth(), h = body.getHeight();
    // m and l are one pixel less than the body, so that after the half-pixel shift the one-pixel
    // stroke covers exactly the body's width and height.
    const float m = juce::jmax (0.0f, w - 1.0f), l = juce::jmax (0.0f, h - 1.0f), half = m / 2.0f;

    // Builds the outline with 3-pixel corners made of quadratic curves. A non-zero arrow size adds
    // a triangular notch of that height, with a base twice as wide, centred on the top or bottom
    // edge. The path is then moved onto the body.
    auto roundedBox = [&] (juce::Path& p, float topArrow, float bottomArrow)
    {
        p.startNewSubPath (3.0f, 0.0f);
        if (topArrow > 0.0f)
        {
            p.lineTo (half - topArrow, 0.0f);
            p.lineTo (half, -topArrow);
            p.lineTo (half + topArrow, 0.0f);
        }
        p.lineTo (m - 3.0f, 0.0f);
        p.quadraticTo (m, 0.0f, m, 3.0f);
        p.lineTo (m, l - 3.0f);
        p.quadraticTo (m, l, m - 3.0f, l);
        if (bottomArrow > 0.0f)
        {
            p.lineTo (half + bottomArrow, l);
            p.lineTo (half, l + bottomArrow);
            p.lineTo (half - bottomArrow, l);
        }
        p.lineTo (3.0f, l);
        p.quadraticTo (0.0f, l, 0.0f, l - 3.0f);
        p.lineTo (0.0f, 3.0f);
        p.quadraticTo (0.0f, 0.0f, 3.0f, 0.0f);
        p.closeSubPath();
        p.applyTransform (juce::AffineTransform::translation (x + 0.5f, y + 0.5f));
    };

    juce::Path path;
    // The arrow is two thirds as tall as the gap to the tip: a body at y = 50 with the tip at 35
    // gets an arrow 10 tall, whose point lands at 40.5 after the shift.
    if (tip.y < y && (y - tip.y) * 2.0f / 3.0f > 0.1f)
        roundedBox (path, (y - tip.y) * 2.0f / 3.0f, 0.0f);
    else if (tip.y > y + h && (tip.y - (y + h)) * 2.0f / 3.0f > 0.1f)
        roundedBox (path, 0.0f, (tip.y - (y + h)) * 2.0f / 3.0f);
    else
    {
        // A tip beside the body, within its height, or closer to it than about 0.15 pixels is
        // drawn by the LookAndFeel_V2 method instead.
        juce::LookAndFeel_V2::drawBubble (g, bubble, tip, body);
        return;
    }

    g.setColour (bubble.findColour (juce::BubbleComponent::backgroundColourId, false));
    g.fillPath (path);
    g.setColour (bubble.findColour (juce::BubbleComponent::outlineColourId, false));
    g.strokePath (path, juce::PathStrokeType (1.0f));
}
} // namespace Kest
