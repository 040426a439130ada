// The small header components drawn into images: which colours land where for the progress
// bar's fill, the icon button's icon or text, the download button's fill, text and disabled
// state, and the section title.
#include <gtest/gtest.h>

#include "tests/views/headers/HeaderTestSupport.h"
#include "views/Icons.h"
#include "views/LookAndFeel.h"
#include "views/Palette.h"
#include "views/headers/Button.h"
#include "views/headers/DownloadButton.h"
#include "views/headers/HeaderText.h"
#include "views/headers/ProgressBar.h"

using namespace Kest::Test;

namespace
{
// An opaque colour laid under every drawing. Pixels a component leaves unpainted read back exactly
// as this value, which the tests compare against.
const juce::Colour backdrop { 0xff191f26 };

/** The component drawn over the content background, with the application's look and feel. */
juce::Image draw (juce::Component& c, std::function<void (juce::Graphics&)> paint)
{
    // The image takes the component's size, so a component must be sized before it is drawn.
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    g.fillAll (backdrop);
    // paint is called directly, so the component needs no parent or window. Its look and feel is
    // the default that SetUp installs.
    paint (g);
    return image;
}

juce::Image drawBar (GUI_ProgressBar& bar) { return draw (bar, [&] (juce::Graphics& g) { bar.paint (g); }); }

template <typename ButtonType>
juce::Image drawButton (ButtonType& button, bool highlighted = false)
{
    // highlighted is passed as the hover flag of paintButton, and the pressed flag is always
    // false.
    return draw (button, [&] (juce::Graphics& g) { button.paintButton (g, highlighted, false); });
}

// For example, white fails on its red of 255 and the backdrop fails on its green of 31.
bool isGreen (juce::Colour c) { return c.getGreen() > 150 && c.getRed() < 60; }

class HeaderComponents : public ::testing::Test
{
protected:
    // Components built during a test pick up the application's look and feel as the default.
    // TearDown clears that default before the member it points to is destroyed.
    void SetUp() override { juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel); }
    void TearDown() override { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }

    GUI_LookAndFeel lookAndFeel;
};
} // namespace

//==============================================================================
namespace
{
// leftGreen and rightGreen are the expected results of sampling the bar at 10% and 90% of its
// width.
struct BarCase
{
    const char* name;
    double progress;
    bool leftGreen, rightGreen;
};

void PrintTo (const BarCase& c, std::ostream* os) { *os << c.name; }

class ProgressBarFill : public HeaderComponents,
                        public ::testing::WithParamInterface<BarCase>
{
};
} // namespace

TEST_P (ProgressBarFill, GreenFromTheLeftOverTheTrack)
{
    const auto& c = GetParam();
    GUI_ProgressBar bar;
    bar.trackColour = juce::Colours::white;
    bar.setSize (200, 8);
    bar.progress = c.progress;
    const auto image = drawBar (bar);
    // In the 200 by 8 bar, x 20 and x 180 lie at 10% and 90% along the middle row. At 0.5 the fill
    // ends near x 100, so only x 20 is green.
    EXPECT_EQ (isGreen (image.getPixelAt (20, 4)), c.leftGreen);
    EXPECT_EQ (isGreen (image.getPixelAt (180, 4)), c.rightGreen);
    if (! c.rightGreen)
        EXPECT_EQ (image.getPixelAt (180, 4), juce::Colours::white);
    // The corner pixel is outside the rounded ends, so nothing paints it.
    EXPECT_EQ (image.getPixelAt (0, 0), backdrop) << "the ends are rounded";
}

// 1.5 fills the whole width, just as 1.0 does. -0.5 paints no green at all, just as 0 does.
INSTANTIATE_TEST_SUITE_P (
    Cases, ProgressBarFill,
    ::testing::Values (BarCase { "ZeroShowsOnlyTheTrack", 0.0, false, false },
                       BarCase { "HalfFillsTheLeft", 0.5, true, false },
                       BarCase { "OneShowsOnlyTheFill", 1.0, true, true },
                       BarCase { "AboveOneIsNotClamped", 1.5, true, true },
                       BarCase { "BelowZeroDrawsNoFill", -0.5, false, false }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (HeaderComponents, ProgressBarDefaultsToAFaintTrack)
{
    GUI_ProgressBar bar;
    EXPECT_EQ (bar.trackColour, juce::Colour (0x33242a3a));
    EXPECT_EQ (bar.progress, 0.0);
}

//==============================================================================
TEST_F (HeaderComponents, ButtonWithoutIconShowsItsName)
{
    GUI_Button button ("Filter");
    EXPECT_EQ (button.getButtonText(), "Filter");
    EXPECT_EQ (button.backgroundColour, Palette::buttonBackground);
    EXPECT_EQ (button.foregroundColour, Palette::buttonForeground);
    button.foregroundColour = juce::Colours::white;
    button.setSize (85, 47);
    const auto image = drawButton (button);
    // The white text must land in the middle area, and the strip of 18 pixels on the left must
    // stay free of it.
    EXPECT_GT (pixelsNear (image, { 20, 10, 45, 27 }, juce::Colours::white, 40), 10);
    EXPECT_EQ (pixelsNear (image, { 0, 0, 18, 47 }, juce::Colours::white, 40), 0);
}

TEST_F (HeaderComponents, ButtonIconIsScaledIntoTwentyPixelsOrTheButton)
{
    GUI_Button button ("Menu");
    // A 400 by 400 square icon, so the number of white pixels shows the size it is drawn at. The
    // transparent background means only the icon differs from the backdrop.
    button.icon.addRectangle (0, 0, 400, 400);
    button.foregroundColour = juce::Colours::white;
    button.backgroundColour = juce::Colours::transparentBlack;

    button.setSize (60, 60);
    auto image = drawButton (button);
    // In a 60 by 60 button the icon is 20 by 20, giving 400 pixels. Centred, it starts at (20,
    // 20), so (19, 19) is still backdrop.
    EXPECT_EQ (pixelsNear (image, image.getBounds(), juce::Colours::white), 400);
    EXPECT_EQ (image.getPixelAt (20, 20), juce::Colours::white);
    EXPECT_EQ (image.getPixelAt (19, 19), backdrop);

    button.setSize (10, 30);
    image = drawButton (button);
    // A button 10 wide scales the icon down to 10 by 10, giving 100 pixels.
    EXPECT_EQ (pixelsNear (image, image.getBounds(), juce::Colours::white), 100);
}

TEST_F (HeaderComponents, ButtonBackgroundDarkensUnderTheMouse)
{
    GUI_Button button ("Menu");
    button.setSize (40, 40);
    const auto atRest = drawButton (button).getPixelAt (20, 20);
    const auto hovered = drawButton (button, true).getPixelAt (20, 20);
    EXPECT_LT (hovered.getBrightness(), atRest.getBrightness());
}

//==============================================================================
namespace
{
struct DownloadCase
{
    const char* name;
    double progress;
    bool enabled;
    bool highlighted;
    // The left pixel's green must exceed the right one's by more than 20.
    bool greenFillLeft;  // the stronger green over the left quarter
    bool textGreen;
};

void PrintTo (const DownloadCase& c, std::ostream* os) { *os << c.name; }

class DownloadButtonLook : public HeaderComponents,
                           public ::testing::WithParamInterface<DownloadCase>
{
};

/** The brightest text pixel of the text area, or transparent when none stands out. */
juce::Colour textColourOf (const juce::Image& image)
{
    juce::Colour brightest;
    for (int y = 10; y < 28; ++y)
        for (int x = 10; x < 100; ++x)
            if (const auto p = image.getPixelAt (x, y); p.getBrightness() > brightest.getBrightness())
                brightest = p;
    return brightest;
}
} // namespace

TEST_P (DownloadButtonLook, FillTextAndBackgroundFollowProgressAndState)
{
    const auto& c = GetParam();
    GUI_DownloadButton button ("Install");
    button.setSize (153, 38);
    button.progress = c.progress;
    button.setEnabled (c.enabled);
    const auto image = drawButton (button, c.highlighted);

    // These are the two bottom corners of the 38-high button. A partial fill raises the left green
    // alone; at 0 and 1.0 both corners match.
    const auto left = image.getPixelAt (3, 35), right = image.getPixelAt (149, 35);
    EXPECT_EQ (left.getGreen() > right.getGreen() + 20, c.greenFillLeft);
    // The text turns green only while a download is in progress and the button is enabled. The
    // disabled half-way case keeps its fill but loses the green text.
    EXPECT_EQ (isGreen (textColourOf (image)), c.textGreen);
}

INSTANTIATE_TEST_SUITE_P (
    Cases, DownloadButtonLook,
    ::testing::Values (DownloadCase { "NoProgress", 0.0, true, false, false, false },
                       DownloadCase { "Half", 0.5, true, false, true, true },
                       DownloadCase { "Complete", 1.0, true, false, false, false },
                       DownloadCase { "DisabledHalf", 0.5, false, false, true, false }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (DownloadButtonLook, DisabledDarkensAndIgnoresTheMouse)
{
    GUI_DownloadButton button ("Install");
    button.setSize (153, 38);
    const auto atRest = drawButton (button);
    const auto hovered = drawButton (button, true);
    button.setEnabled (false);
    const auto disabled = drawButton (button);
    const auto disabledHovered = drawButton (button, true);

    // The top-middle pixel changes with hover only while the button is enabled. Disabled, it is
    // darker and so is the text.
    EXPECT_NE (hovered.getPixelAt (75, 3), atRest.getPixelAt (75, 3));
    EXPECT_EQ (disabledHovered.getPixelAt (75, 3), disabled.getPixelAt (75, 3));
    EXPECT_LT (disabled.getPixelAt (75, 3).getBrightness(), atRest.getPixelAt (75, 3).getBrightness());
    EXPECT_LT (textColourOf (disabled).getBrightness(), textColourOf (atRest).getBrightness());
    // disabled() keeps the alpha of the colour it is given: 0x80 in, 0x80 out.
    EXPECT_EQ (GUI_DownloadButton::disabled (juce::Colour (0x80ffffff)).getAlpha(), 0x80);
}

TEST_F (HeaderComponents, DownloadButtonIsAToggleThatStaysOff)
{
    GUI_DownloadButton button ("Install");
    // The button can hold a toggle state, but clicking does not change it.
    EXPECT_TRUE (button.isToggleable());
    EXPECT_FALSE (button.getClickingTogglesState());
    button.setSize (153, 38);
    button.triggerClick();
    // triggerClick delivers its click through a posted message, so the messages are run before the
    // state is checked.
    ASSERT_TRUE (Kest::Test::runPostedMessages());
    EXPECT_FALSE (button.getToggleState());
    EXPECT_FALSE (button.iconColour.has_value());
    EXPECT_EQ (button.progress, 0.0);
}

TEST_F (HeaderComponents, DownloadButtonIconTakesItsOwnColour)
{
    GUI_DownloadButton button ("Latest Version");
    button.setSize (153, 38);
    button.icon = Icons::tick;
    button.iconColour = juce::Colour (0xff01e789);
    const auto image = drawButton (button);
    // The tick is drawn in its own colour at the right end of the button, and none of that colour
    // reaches the text area on the left.
    EXPECT_GT (pixelsNear (image, { 123, 9, 20, 20 }, juce::Colour (0xff01e789), 30), 10);
    EXPECT_EQ (pixelsNear (image, { 10, 9, 100, 20 }, juce::Colour (0xff01e789), 30), 0);
}

//==============================================================================
TEST_F (HeaderComponents, HeaderTextIgnoresTheLabelsOwnColours)
{
    GUI_HeaderText text ("Queue", "Queue");
    // These label colours are set, yet the painted text still uses Palette::text and no red or
    // blue appears.
    text.setColour (juce::Label::textColourId, juce::Colours::red);
    text.setColour (juce::Label::backgroundColourId, juce::Colours::blue);
    text.setSize (471, 40);
    const auto image = draw (text, [&] (juce::Graphics& g) { text.paint (g); });
    EXPECT_GT (pixelsNear (image, { 0, 0, 120, 40 }, Palette::text, 10), 30);
    EXPECT_EQ (pixelsNear (image, image.getBounds(), juce::Colours::red, 30), 0);
    EXPECT_EQ (pixelsNear (image, image.getBounds(), juce::Colours::blue, 30), 0);
    // The right-hand area from x 200 stays free of text, because the title is drawn from the left.
    EXPECT_EQ (pixelsNear (image, { 200, 0, 271, 40 }, Palette::text, 10), 0) << "drawn from the left";
}
