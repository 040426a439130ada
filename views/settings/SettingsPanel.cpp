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
    g.drawText (title,
                juce::Rectangle<int> (bounds.getX() + 30, bounds.getY() + 15, juce::jmax (0, bounds.getWidth() - 60),
                                      juce::jmin (juce::jmax (0, bounds.getHeight() - 60), 24)),
                juce::Justification::centredLeft, true);
}

juce::Rectangle<int> contentArea (juce::Rectangle<int> bounds)
{
    return { bounds.getX() + 30, bounds.getY() + 54, juce::jmax (0, bounds.getWidth() - 60),
             juce::jmax (0, bounds.getHeight() - 84) };
}

juce::Rectangle<int> takeRow (juce::Rectangle<int>& area, int height, int gap)
{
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
    const auto x = column.getX() + (column.getWidth() - buttonWidth) / 2;
    const auto y = column.getY() + (column.getHeight() - buttonHeight) / 2;
    right.setBounds (x, y, buttonWidth, buttonHeight);
    left.setBounds (x - buttonStep, y, buttonWidth, buttonHeight);
}
} // namespace GUI_SettingsPanel
