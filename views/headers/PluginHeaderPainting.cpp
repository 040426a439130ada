/*
 * Paints the header's card below the 74-pixel title row. A screenshot is drawn at the left, then
 * the logo with an optional badge, then the description. One working rectangle, area, shrinks from
 * the left as each picture is placed, so later parts start right of earlier ones. Only drawables
 * that are already decoded are used.
 */
#include "views/headers/PluginHeader.h"

#include "views/Palette.h"
#include "views/ProductCard.h"
#include "views/headers/HeaderFont.h"

namespace
{
constexpr float pictureTop = 84.0f, screenshotHeight = 138.0f, logoTop = 114.0f, logoHeight = 30.0f;
constexpr juce::uint32 badgeColour = 0xfffaa020;
} // namespace

void GUI_PluginHeader::paint (juce::Graphics& g)
{
    const auto width = (float) getWidth();
    g.setColour (Palette::headerBackground);
    g.fillRoundedRectangle (0.0f, 74.0f, width, 158.0f, 4.0f);

    // The area ends 20 pixels left of the menu button; jmax keeps its width at least zero on
    // narrow headers.
    auto area = juce::Rectangle<float> (10.0f, pictureTop, (float) juce::jmax (0, menuButton.getX() - 20), screenshotHeight);

    // The pictures as decoded on the decoder (PluginHeaderPictures.cpp): painting reads no file.
    const auto& shown = product();

    if (screenshot != nullptr)
    {
        const auto bounds = screenshot->getDrawableBounds();
        // The screenshot is scaled to the fixed height 138. A 1920x1080 picture becomes
        // 138*1920/1080 ≈ 245 wide, capped at the area's width. A zero-height picture gets zero
        // width.
        const auto shotWidth = bounds.getHeight() > 0
                                   ? juce::jmin (bounds.getWidth() * screenshotHeight / bounds.getHeight(), area.getWidth())
                                   : 0.0f;
        const juce::Rectangle<float> shot (area.getX(), pictureTop, shotWidth, screenshotHeight);
        {
            juce::Graphics::ScopedSaveState state (g);
            juce::Path rounded;
            rounded.addRoundedRectangle (shot, 4.0f);
            // The clip rounds the screenshot's corners; the saved state restores the clip
            // afterwards.
            g.reduceClipRegion (rounded);
            screenshot->drawWithin (g, shot, juce::RectanglePlacement::centred, 1.0f);
        }
        // The gap is at most 20 and never more than the width left, so the area's width cannot
        // become negative.
        const auto gap = juce::jmin (20.0f, area.getWidth() - shotWidth);
        area.removeFromLeft (shotWidth + gap);
    }

    if (logo != nullptr)
    {
        const auto bounds = logo->getDrawableBounds();
        // The logo is fitted into the 30-pixel band at y 114, aligned left and centred vertically.
        const auto fit = juce::RectanglePlacement (juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yMid)
                             .getTransformToFit (bounds, { area.getX(), logoTop, area.getWidth(), logoHeight });
        logo->draw (g, 1.0f, fit);

        // UPDATE takes precedence over NEW; an empty badge draws nothing.
        const juce::String badge = shown.installState == product::InstallState::UpdateAvailable ? "UPDATE"
                                   : isNewRelease (shown)                                       ? "NEW"
                                                                                                : "";
        if (badge.isNotEmpty())
        {
            // The square root of the transform's determinant is its scale factor. The badge starts
            // 12 pixels past the logo's scaled width.
            const auto scale = std::sqrt (std::abs (fit.mat00 * fit.mat11 - fit.mat01 * fit.mat10));
            const auto font = headerFont (*this, 400, 12.0f);
            const juce::Rectangle<float> box (area.getX() + 12.0f + bounds.getWidth() * scale, logoTop + 3.5f,
                                              font.getStringWidthFloat (badge) + 20.0f, 23.0f);
            const auto colour = juce::Colour (badgeColour);
            g.setColour (colour.withMultipliedAlpha (0.3f));
            g.fillRoundedRectangle (box, 4.6f);
            g.setColour (colour);
            g.setFont (font);
            g.drawText (badge, box, juce::Justification::centred, false);
        }
    }

    if (descriptionText.isNotEmpty())
    {
        const auto left = juce::roundToInt (area.getX());
        const auto right = juce::roundToInt (area.getRight());
        // The text starts below the logo at 154, or at the picture top 84 when there is no logo.
        // It ends at 222, wraps to at most 10 lines and is never shrunk.
        const auto top = logo != nullptr ? 154 : 84;
        g.setColour (Palette::text);
        g.setFont (headerFont (*this, 500, 17.0f));
        g.drawFittedText (descriptionText, { left, top, right - left, 222 - top }, juce::Justification::topLeft, 10, 1.0f);
    }
}
