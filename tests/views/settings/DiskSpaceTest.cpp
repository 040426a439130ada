// The usage bar of a volume: its segments as drawn and its tooltip, on a faked volume.
#include <gtest/gtest.h>

#include "modules/platform/System.h"
#include "tests/support/PeerEvents.h"
#include "tests/support/ScratchFolder.h"
#include "tests/views/settings/FakeVolumes.h"
#include "views/LookAndFeel.h"
#include "views/Palette.h"
#include "views/settings/DiskSpace.h"

using namespace Kest::Test;

namespace
{
// Each test gets a fresh bar 400 pixels wide and 40 high, rooted at a library folder under the
// fake mount point scratch/vol.
class DiskSpaceTest : public ::testing::Test
{
protected:
    DiskSpaceTest()
    {
        space.setLookAndFeel (&lookAndFeel);
        space.setBounds (0, 0, 400, 40);
        space.setRoot (scratch / "vol/Alpha library");
    }
    // Detaches the look and feel so the bar holds no pointer to it while the members are torn
    // down.
    ~DiskSpaceTest() override { space.setLookAndFeel (nullptr); }

    // Replaces every fake volume with one at scratch/vol, then sets the root again; setting the
    // root counts as a change, so the next paint measures the new sizes.
    void volume (juce::int64 total, juce::int64 free)
    {
        machine.list.clearQuick();
        machine.add (scratch / "vol", "Data", total, free);
        space.setRoot (scratch / "vol/Alpha library");
    }

    /** The colour drawn in the bar at x (on the panel's dark background). */
    juce::Colour barAt (const juce::Image& image, int x) { return image.getPixelAt (x, 10); }

    // Other and free segments are drawn translucent, so their expected colour is composited onto
    // opaque black, the background renderOnBlack paints first.
    static juce::Colour over (juce::Colour colour) { return juce::Colour (0xff000000).overlaidWith (colour); }

    ScratchFolder scratch { "kest-disk" };
    FakeVolumes machine;
    // Declared after machine and before space: the bar is built with the fake in place and is
    // destroyed before the scope ends.
    Kest::Platform::ScopedSystem scoped { machine };
    GUI_LookAndFeel lookAndFeel;
    GUI_DiskSpace space;
};

// Compares red, green and blue only, with 3 per channel of slack for rounding in blends; alpha is
// ignored.
bool near (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) <= 3 && std::abs (a.getGreen() - b.getGreen()) <= 3
        && std::abs (a.getBlue() - b.getBlue()) <= 3;
}

// The black fill makes translucent segments come out as the blends over() predicts; painting is
// also when the bar reads its volume's figures.
juce::Image renderOnBlack (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::black);
    c.paintEntireComponent (g, false);
    return image;
}
} // namespace

TEST_F (DiskSpaceTest, SegmentsForFamiliesOtherAndFreeSpace)
{
    constexpr juce::int64 GB = 1000000000;
    struct Case
    {
        const char* what;
        juce::int64 total, free;
        std::vector<std::pair<const char*, juce::int64>> families;
        // x positions and what is drawn there: 'a'/'b' a family, 'o' other, 'f' free, '-' nothing drawn
        std::vector<std::pair<int, char>> probes;
        // other = total - free - every family size: 400 - 200 - 100 = 100 GB in the first case,
        // 400 - 300 - 200 = -100 GB in the fourth, 0 - 0 - 100 = -100 GB on the unreadable volume.
        juce::int64 other;
    };
    // At 400 pixels for 400 GB one pixel is 1 GB, so in the first case Alpha spans x 0 to 100,
    // other 100 to 200 and free 200 to 400. A 10-byte family is still 2 pixels wide, so x 3 is
    // already other.
    const Case cases[] = {
        { "a quarter each", 400 * GB, 200 * GB, { { "Alpha", 100 * GB } }, { { 50, 'a' }, { 150, 'o' }, { 250, 'f' }, { 390, 'f' } }, 100 * GB },
        { "a few bytes still get two pixels", 400 * GB, 200 * GB, { { "Alpha", 10 } }, { { 1, 'a' }, { 3, 'o' } }, 200 * GB - 10 },
        { "a family of 0 bytes draws nothing", 400 * GB, 200 * GB, { { "Alpha", 0 }, { "Brambler", 100 * GB } }, { { 50, 'b' }, { 150, 'o' } }, 100 * GB },
        { "sizes over the used space: no other, free space after the families", 400 * GB, 300 * GB,
          { { "Alpha", 100 * GB }, { "Brambler", 100 * GB } }, { { 50, 'a' }, { 150, 'b' }, { 205, 'f' } }, -100 * GB },
        { "an unreadable volume: an empty bar", 0, 0, { { "Alpha", 100 * GB } }, { { 5, 'f' }, { 200, 'f' }, { 395, 'f' } }, -100 * GB },
    };

    for (const auto& c : cases)
    {
        volume (c.total, c.free);
        // Sizes from the previous case are dropped so only this case's families count.
        space.familySizes.clear();
        for (const auto& [family, size] : c.families)
            space.setFamilySize (family, size);

        const auto image = renderOnBlack (space);
        EXPECT_EQ (space.totalBytes, c.total) << c.what;
        EXPECT_EQ (space.freeBytes, c.free) << c.what;
        EXPECT_EQ (space.getOtherBytes(), c.other) << c.what;
        for (const auto& [x, kind] : c.probes)
        {
            // Family segments are compared with their colour as is, without compositing over
            // black.
            const auto expected = kind == 'a'   ? GUI_DiskSpace::familyColour ("Alpha")
                                : kind == 'b' ? GUI_DiskSpace::familyColour ("Brambler")
                                : kind == 'o' ? over (Palette::text.withAlpha (0.33f))
                                              : over (Palette::text.withAlpha (0.07f));
            const auto seen = barAt (image, x);
            // The free segment carries its figure in the middle; probes stay off the text.
            EXPECT_TRUE (near (seen, expected)) << c.what << ": x " << x << " '" << kind << "' is "
                                                << seen.toDisplayString (true) << ", not " << expected.toDisplayString (true);
        }
    }
}

TEST_F (DiskSpaceTest, FiguresStartAtZeroAndAreMeasuredAtThePaintAfterAChange)
{
    EXPECT_EQ (space.totalBytes, 0);
    EXPECT_EQ (space.freeBytes, 0);
    volume (400, 100);
    renderOnBlack (space);
    EXPECT_EQ (space.freeBytes, 100);

    // Changing only the fake figure is no change to the bar, so the next paint keeps 100; the
    // family size set after it makes the following paint read 50.
    machine.sizes[(scratch / "vol").getFullPathName()].free = 50;
    renderOnBlack (space);
    EXPECT_EQ (space.freeBytes, 100) << "not measured again without a change";
    space.setFamilySize ("Alpha", 1);
    renderOnBlack (space);
    EXPECT_EQ (space.freeBytes, 50);
}

TEST_F (DiskSpaceTest, TooltipListsEveryFamilyOtherAndFree)
{
    constexpr juce::int64 GB = 1000000000;
    struct Case
    {
        const char* what;
        juce::int64 total, free;
        std::vector<std::pair<const char*, juce::int64>> families;
        const char* tooltip;
    };
    // Sizes print in decimal units (1,500,000 bytes as 1.5 MB); zero prints as 0 and a space with
    // no unit, and a negative other count prints as 0.
    const Case cases[] = {
        { "plain", 400 * GB, 200 * GB, { { "Alpha", 100 * GB }, { "alpha", 0 } },
          "Alpha: 100 GB\nalpha: 0 \nOther Files: 100 GB\nFree Space: 200 GB" },
        { "other below zero shows 0", 400 * GB, 300 * GB, { { "Alpha", 150 * GB } }, "Alpha: 150 GB\nOther Files: 0 \nFree Space: 300 GB" },
        { "an unreadable volume", 0, 0, { { "Alpha", 1500000 } }, "Alpha: 1.5 MB\nOther Files: 0 \nFree Space: 0 " },
    };
    for (const auto& c : cases)
    {
        volume (c.total, c.free);
        space.familySizes.clear();
        for (const auto& [family, size] : c.families)
            space.setFamilySize (family, size);
        // Figures are read at paint, so the bar is rendered before its tooltip is read.
        renderOnBlack (space);
        EXPECT_EQ (space.getTooltip(), c.tooltip) << c.what;
    }
}

TEST (DiskSpaceColours, FamiliesOfOneInitialShareAColour)
{
    EXPECT_EQ (GUI_DiskSpace::familyColour ("Alpha"), juce::Colour (0xff01e789));
    // Alpha and amber differ in case but share a first letter, and so a colour.
    EXPECT_EQ (GUI_DiskSpace::familyColour ("amber"), GUI_DiskSpace::familyColour ("Alpha"));
    // The expected value is the same base colour with its hue rotated, so the base and the
    // rotation are both pinned.
    EXPECT_EQ (GUI_DiskSpace::familyColour ("Nova"), juce::Colour (0xff01e789).withRotatedHue (13.0f / 26.0f));
    EXPECT_NE (GUI_DiskSpace::familyColour ("Brambler"), GUI_DiskSpace::familyColour ("Alpha"));
}
