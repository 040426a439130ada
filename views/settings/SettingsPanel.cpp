/*
 * Draws the panel and title that the settings pages share and works out where their rows and
 * folder-row controls go. shortenInTheMiddle binary-searches how many characters of each end of a
 * path fit beside an ellipsis. FolderLabel reruns that fit whenever its width, text or look and
 * feel may have changed, keeps the shortened text in the "altText" property and repaints only when
 * that property changes.
 */
#include "views/settings/SettingsPanel.h"

#include "views/Palette.h"
#include "views/headers/HeaderFont.h"

namespace GUI_SettingsPanel
{
void paint (juce::Graphics& g, juce::Component& page, const juce::String& title)
{
    const auto bounds = page.getLocalBounds();
    g.setColour (Palette::panelBackground);
    g.fillRoundedRectangle (bounds.toFloat(), 8.0f);

    g.setColour (Palette::text);
    g.setFont (headerFont (page, 400, 24.0f));
    // The title box starts 30 in and 15 down, and is at most 24 high and never negative: a
    // 100-high page gets 24, a 70-high page gets 10.
    g.drawText (title,
                juce::Rectangle<int> (bounds.getX() + 30, bounds.getY() + 15, juce::jmax (0, bounds.getWidth() - 60),
                                      juce::jmin (juce::jmax (0, bounds.getHeight() - 60), 24)),
                juce::Justification::centredLeft, true);
}

juce::Rectangle<int> contentArea (juce::Rectangle<int> bounds)
{
    // For bounds (0, 0, 400, 169) this gives (30, 54, 340, 85).
    return { bounds.getX() + 30, bounds.getY() + 54, juce::jmax (0, bounds.getWidth() - 60),
             juce::jmax (0, bounds.getHeight() - 84) };
}

juce::Rectangle<int> takeRow (juce::Rectangle<int>& area, int height, int gap)
{
    // Clamping means a short area yields a shorter row and then an empty area, never a negative
    // height. Example: 85 high, takeRow (35, 15) leaves 35, then takeRow (35, 0) leaves 0.
    const auto row = area.removeFromTop (juce::jmin (area.getHeight(), height));
    area.removeFromTop (juce::jmin (area.getHeight(), gap));
    return row;
}

void layOutFolderRow (juce::Rectangle<int> row, juce::Label& title, juce::Label& path, juce::Button& left,
                      juce::Button& right)
{
    constexpr int buttonWidth = 87, buttonHeight = 26, buttonStep = 102;

    auto area = row;
    title.setBounds (area.removeFromTop (juce::jmin (area.getHeight(), 17)));
    path.setBounds (area.removeFromBottom (juce::jmin (area.getHeight(), 17)));

    const auto column = area.removeFromRight (juce::jmin (area.getWidth(), buttonWidth));
    // The column is at most 87 wide, so the horizontal offset is zero or negative. With a 35-high
    // row, 1 pixel is left between the labels, so y = top + (1 - 26) / 2 = top - 12.
    const auto x = column.getX() + (column.getWidth() - buttonWidth) / 2;
    const auto y = column.getY() + (column.getHeight() - buttonHeight) / 2;
    right.setBounds (x, y, buttonWidth, buttonHeight);
    left.setBounds (x - buttonStep, y, buttonWidth, buttonHeight);

    // The buttons overlap both labels' rows: the labels stop short of them.
    constexpr int gapBeforeButtons = 10;
    // Clamped to the row's left edge so that a narrow row gives the labels zero width rather than
    // negative width. jmin means the labels are only ever shortened.
    const auto labelRight = juce::jmax (row.getX(), left.getX() - gapBeforeButtons);
    title.setBounds (title.getBounds().withRight (juce::jmin (title.getRight(), labelRight)));
    path.setBounds (path.getBounds().withRight (juce::jmin (path.getRight(), labelRight)));
}

juce::String shortenInTheMiddle (const juce::String& text, const juce::Font& font, float width)
{
    if (font.getStringWidthFloat (text) <= width)
        return text;

    const juce::String ellipsis (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
    // If even the ellipsis alone does not fit, the result is an empty string.
    const auto room = width - font.getStringWidthFloat (ellipsis);
    if (room <= 0.0f)
        return {};

    // The most characters of one end whose width stays within `budget`.
    const auto length = text.length();
    const auto longest = [&] (float budget, bool fromEnd)
    {
        // low is the largest count known to fit. Rounding the midpoint up makes each pass shrink
        // the range, so the loop ends once low equals high.
        int low = 0, high = length;
        while (low < high)
        {
            const int count = (low + high + 1) / 2;
            const auto part = fromEnd ? text.substring (length - count) : text.substring (0, count);
            if (font.getStringWidthFloat (part) <= budget)
                low = count;
            else
                high = count - 1;
        }
        return low;
    };

    // The end (the folder's own name) gets three fifths of the room, the start what is left.
    const int tail = longest (room * 0.6f, true);
    const auto tailText = text.substring (length - tail);
    const int head = juce::jmin (longest (room - font.getStringWidthFloat (tailText), false), length - tail);
    return text.substring (0, head) + ellipsis + tailText;
}

// Each of these overrides calls its base class first, then refits. The width, the font or the look
// and feel, which can come from a parent, may have changed.
void FolderLabel::resized()
{
    juce::Label::resized();
    fitText();
}

void FolderLabel::textWasChanged()
{
    juce::Label::textWasChanged();
    fitText();
}

void FolderLabel::lookAndFeelChanged()
{
    juce::Label::lookAndFeelChanged();
    fitText();
}

void FolderLabel::parentHierarchyChanged()
{
    juce::Label::parentHierarchyChanged();
    fitText();
}

void FolderLabel::fitText()
{
    auto& lf = getLookAndFeel();
    // Only the width inside the look and feel's label border counts toward fitting.
    const auto area = lf.getLabelBorderSize (*this).subtractedFrom (getLocalBounds());
    const auto text = getText();
    const auto shown = shortenInTheMiddle (text, lf.getLabelFont (*this), (float) area.getWidth());
    // The property holds the shortened text only when it differs from the text, and is void
    // otherwise.
    const juce::var alt = shown == text ? juce::var() : juce::var (shown);
    // Comparing first avoids a repaint on calls that change nothing.
    if (getProperties()["altText"] != alt)
    {
        getProperties().set ("altText", alt);
        repaint();
    }
}
} // namespace GUI_SettingsPanel
