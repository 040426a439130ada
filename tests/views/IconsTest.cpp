/*
 * Checks the app's vector icons as paths and as pictures. A parameterised test takes each path
 * from a table and requires it to be non-empty, to use the non-zero winding rule and to have
 * bounds matching its design bounds. A second test renders icons at 100 x 100 with the file's
 * render helper and probes named spots that must be filled or left empty, so holes and outlines
 * come out as drawn. Both read the same static Icons paths and change nothing.
 */
#include <gtest/gtest.h>

#include "views/Icons.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
// designBounds is the path's expected x, y, width and height in its own coordinates.
struct IconCase
{
    const char* name;
    const juce::Path* path;
    juce::Rectangle<float> designBounds;
};

void PrintTo (const IconCase& c, std::ostream* os) { *os << c.name; }

const IconCase icons[] = {
    { "gridView", &Icons::gridView, { 1.352f, 0.877f, 11.975f, 11.976f } },
    { "listView", &Icons::listView, { 2.220f, 2.802f, 10.692f, 8.126f } },
    { "queue", &Icons::queue, { 1.667f, 3.0f, 16.666f, 15.0f } },
    { "logoMark", &Icons::logoMark, { 0.0f, 0.0f, 49.0f, 48.879f } },
    { "logoWordmark", &Icons::logoWordmark, { 0.0f, 0.645f, 49.874f, 14.357f } },
    { "menu", &Icons::menu, { 0.0f, 64.0f, 448.0f, 384.0f } },
    { "search", &Icons::search, { 0.191f, -0.034f, 16.179f, 16.179f } },
    { "settings", &Icons::settings, { 8.0f, 0.0f, 496.0f, 512.0f } },
    { "download", &Icons::download, { 0.999f, 4.075f, 22.002f, 15.926f } },
    { "cancel", &Icons::cancel, { 0.25f, 0.25f, 12.5f, 12.5f } },
    { "tick", &Icons::tick, { 0.529f, 0.592f, 14.919f, 10.771f } },
};

/** The icon filled white on black into a size x size image, scaled as its users scale it. */
juce::Image render (const juce::Path& path, int size)
{
    // An RGB image starts black, and the white fill makes brightness a plain yes or no for
    // coverage. The scale-to-fit transform keeps proportions, so menu's 448 x 384 fills 100 wide
    // and about 85.7 high.
    juce::Image image (juce::Image::RGB, size, size, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    g.fillPath (path, path.getTransformToScaleToFit (juce::Rectangle<float> (0, 0, (float) size, (float) size), true));
    return image;
}

class IconsTest : public ::testing::TestWithParam<IconCase>
{
};
} // namespace

TEST_P (IconsTest, FillTheirDesignBoundsWithTheNonZeroRule)
{
    const auto& path = *GetParam().path;
    ASSERT_FALSE (path.isEmpty());
    // Holes such as the settings wheel's centre must come from the shapes themselves; the spots
    // test depends on that.
    EXPECT_TRUE (path.isUsingNonZeroWinding());

    const auto bounds = path.getBounds();
    const auto expected = GetParam().designBounds;
    // Allows 0.1 % of the longer side: 0.512 for settings (512), about 0.015 for tick.
    const auto tolerance = 0.001f * juce::jmax (expected.getWidth(), expected.getHeight());
    EXPECT_NEAR (bounds.getX(), expected.getX(), tolerance);
    EXPECT_NEAR (bounds.getY(), expected.getY(), tolerance);
    EXPECT_NEAR (bounds.getRight(), expected.getRight(), tolerance);
    EXPECT_NEAR (bounds.getBottom(), expected.getBottom(), tolerance);
}

INSTANTIATE_TEST_SUITE_P (Icons, IconsTest, ::testing::ValuesIn (icons), [] (const auto& info) { return std::string (info.param.name); });

// Outlines and holes: places that must stay empty and places that must be filled, as fractions
// of a 100 x 100 rendering.
TEST (IconShapes, HolesStayOpenAndOutlinesAreFilled)
{
    struct Spot
    {
        const char* icon;
        const juce::Path* path;
        float x, y;
        bool filled;
    };
    const Spot spots[] = {
        { "settings: the hole", &Icons::settings, 0.5f, 0.5f, false },
        { "settings: the wheel", &Icons::settings, 0.5f, 0.25f, true },
        { "settings: between two teeth", &Icons::settings, 0.5f + 0.49f * 0.383f, 0.5f - 0.49f * 0.924f, false },
        { "search: inside the lens", &Icons::search, 0.42f, 0.42f, false },
        { "search: the handle", &Icons::search, 0.85f, 0.85f, true },
        { "cancel: the cross", &Icons::cancel, 0.5f, 0.5f, true },
        { "cancel: inside the ring", &Icons::cancel, 0.5f, 0.2f, false },
        { "cancel: the ring", &Icons::cancel, 0.5f, 0.02f, true },
        { "queue: inside the screen", &Icons::queue, 0.25f, 0.35f, false },
        { "queue: the arrow", &Icons::queue, 0.5f, 0.3f, true },
        { "download: inside the outline", &Icons::download, 0.3f, 0.75f, false },
        { "gridView: between squares", &Icons::gridView, 0.33f, 0.1f, false },
        { "gridView: the middle square", &Icons::gridView, 0.5f, 0.5f, true },
        { "logoMark: inside the ring", &Icons::logoMark, 0.2f, 0.5f, false },
    };
    for (const auto& spot : spots)
    {
        const auto image = render (*spot.path, 100);
        // The fractions are cut to whole pixels, so 0.42 reads pixel 42 and 0.02 reads pixel 2.
        const auto pixel = image.getPixelAt ((int) (spot.x * 100), (int) (spot.y * 100));
        // Brightness above 0.5 counts as filled, which splits the white fill from the black
        // background.
        EXPECT_EQ (pixel.getBrightness() > 0.5f, spot.filled) << spot.icon;
    }
}
