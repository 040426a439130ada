// The application's palette and look and feel: colours, fonts, the main window's frame, title
// bar and buttons, progress bars, switches, modal panels and the background glow.
#include <gtest/gtest.h>

#include "modules/widgets/IOSToggle.h"
#include "modules/widgets/PathButton.h"
#include "modules/widgets/dialogs/ModalDialog.h"
#include "tests/support/PeerEvents.h"
#include "views/Background.h"
#include "views/DocumentWindowButton.h"
#include "views/LookAndFeel.h"
#include "views/Palette.h"

using Kest::Test::render;

namespace
{
// Every channel, alpha included, must lie within the tolerance; the default of 2 absorbs rounding.
bool near (juce::Colour a, juce::Colour b, int tolerance = 2)
{
    return std::abs (a.getAlpha() - b.getAlpha()) <= tolerance && std::abs (a.getRed() - b.getRed()) <= tolerance
           && std::abs (a.getGreen() - b.getGreen()) <= tolerance && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

/** The look and feel as the default one for the scope of a test. */
struct ScopedAppLookAndFeel
{
    // Components made inside the scope use this look and feel. The destructor body resets the
    // default before the member is destroyed.
    ScopedAppLookAndFeel() { juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel); }
    ~ScopedAppLookAndFeel() { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }
    GUI_LookAndFeel lookAndFeel;
};

struct ColourCase
{
    const char* name;
    juce::Colour colour;
    juce::uint32 argb;
};

void PrintTo (const ColourCase& c, std::ostream* os) { *os << c.name; }

class PaletteColours : public ::testing::TestWithParam<ColourCase>
{
};
} // namespace

// Each palette entry must match its exact ARGB value.
TEST_P (PaletteColours, NamedColour)
{
    EXPECT_EQ (GetParam().colour.getARGB(), GetParam().argb);
}

INSTANTIATE_TEST_SUITE_P (
    Palette, PaletteColours,
    ::testing::Values (ColourCase { "backgroundDark", Palette::backgroundDark, 0xff13161b },
                       ColourCase { "backgroundGlow", Palette::backgroundGlow, 0xff143646 },
                       ColourCase { "background", Palette::background, 0xff191f26 },
                       ColourCase { "scrollbarThumb", Palette::scrollbarThumb, 0xff94aac2 },
                       ColourCase { "scrollbarBackground", Palette::scrollbarBackground, 0x66000000 },
                       ColourCase { "highlight", Palette::highlight, 0xff252f3a },
                       ColourCase { "sidebarText", Palette::sidebarText, 0xff94aac2 },
                       ColourCase { "text", Palette::text, 0xff94aac2 },
                       ColourCase { "buttonBackground", Palette::buttonBackground, 0x26000000 },
                       ColourCase { "buttonForeground", Palette::buttonForeground, 0xff94aac2 },
                       ColourCase { "headerBackground", Palette::headerBackground, 0x26000000 },
                       ColourCase { "panelBackground", Palette::panelBackground, 0x26000000 },
                       ColourCase { "queueButtonBackground", Palette::queueButtonBackground, 0xff0e1014 }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
namespace
{
struct IdCase
{
    const char* name;
    int id;
    juce::uint32 argb;
};

void PrintTo (const IdCase& c, std::ostream* os) { *os << c.name; }

class LookAndFeelColours : public ::testing::TestWithParam<IdCase>
{
};
} // namespace

TEST_P (LookAndFeelColours, ReplacesTheToolkitColour)
{
    // Each toolkit colour id must resolve to the value this look and feel sets for it.
    GUI_LookAndFeel lf;
    EXPECT_EQ (lf.findColour (GetParam().id).getARGB(), GetParam().argb);
}

INSTANTIATE_TEST_SUITE_P (
    ColourIds, LookAndFeelColours,
    ::testing::Values (IdCase { "WindowBackground", 0x1005700, 0xff252f3a }, IdCase { "TextButton", 0x1000100, 0xff27313c },
                       IdCase { "TextButtonOn", 0x1000101, 0xff27313c }, IdCase { "TextButtonTextOff", 0x1000102, 0xff94aac2 },
                       IdCase { "TextButtonTextOn", 0x1000103, 0xff94aac2 }, IdCase { "LabelText", 0x1000281, 0xff94aac2 },
                       IdCase { "PathIcon", 0x3000300, 0xff888888 }, IdCase { "PathBackground", 0x3000302, 0x00000000 },
                       IdCase { "PathIconOver", 0x3000301, 0xffdddddd }, IdCase { "PathBackgroundOver", 0x3000303, 0x00000000 },
                       IdCase { "PathIconOn", 0x3000304, 0xff444444 }, IdCase { "PathIconOnOver", 0x3000305, 0xff303030 },
                       IdCase { "PathBackgroundOn", 0x3000306, 0xff888888 },
                       IdCase { "PathBackgroundOnOver", 0x3000307, 0xffaaaaaa }, IdCase { "Tick", 0x1006502, 0xff4284ff },
                       IdCase { "ThumbOutlineOn", 0x2000301, 0x00000000 }, IdCase { "ThumbOutlineOff", 0x2000302, 0x00000000 },
                       IdCase { "ScrollThumb", 0x1000400, 0xff94aac2 }, IdCase { "ScrollTrack", 0x1000401, 0xffb2c2d3 },
                       IdCase { "ScrollBackground", 0x1000300, 0x66000000 }, IdCase { "MenuBackground", 0x1000700, 0xff191f26 },
                       IdCase { "MenuText", 0x1000600, 0xff94aac2 }, IdCase { "MenuHighlight", 0x1000900, 0xff313a45 },
                       IdCase { "MenuHighlightedText", 0x1000800, 0xff94aac2 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (AppLookAndFeel, EveryFontIsScaled)
{
    GUI_LookAndFeel lf;
    Kest::LookAndFeel toolkit;
    // The weight-and-height form scales by 1.10315, so 13 becomes about 14.34.
    EXPECT_NEAR (lf.getFont (500, 13.0f).getHeight(), 13.0f * 1.10315f, 0.01f);
    EXPECT_NEAR (lf.getFont (20.0f).getHeight(), 20.0f * 1.10315f, 0.01f) << "the height-only form ends in the same slot";
    // Scaling changes only the height. The typeface name and style must match the toolkit look and
    // feel's at the same weight.
    EXPECT_EQ (lf.getFont (700, 10.0f).getTypefacePtr()->getName(), toolkit.getFont (700, 10.0f).getTypefacePtr()->getName());
    EXPECT_EQ (lf.getFont (700, 10.0f).getTypefacePtr()->getStyle(), toolkit.getFont (700, 10.0f).getTypefacePtr()->getStyle());

    juce::TextButton button ("b");
    button.setSize (100, 60);
    // A text button's font is 13 scaled, 14.34, even though the height passed is 60.
    EXPECT_NEAR (lf.getTextButtonFont (button, 60).getHeight(), 14.34f, 0.01f) << "13 whatever the height";
    EXPECT_NEAR (lf.getPopupMenuFont().withHeight (35.0f).getHeight(), 35.0f, 0.001f) << "an explicit height stays";
}

//==============================================================================
namespace
{
/** A document window drawn off the desktop. */
struct OffscreenWindow : public juce::DocumentWindow
{
    // Not added to the desktop and drawn with its own title bar, so render gets the look and
    // feel's drawing. The bar is 26 high.
    explicit OffscreenWindow (const juce::String& name)
        : juce::DocumentWindow (name, juce::Colours::black, juce::DocumentWindow::allButtons, false)
    {
        setUsingNativeTitleBar (false);
        setResizable (true, false);
        setTitleBarHeight (26);
        setSize (1200, 700);
    }
};
} // namespace

TEST (AppLookAndFeel, OwnTitleBarOnlyForTheProgramsWindows)
{
    ScopedAppLookAndFeel scoped;
    // Only these two window names get the program's bar colour; the third window below must not.
    for (const juce::String name : { "Kest Zubit 3.1.1", "Kest Zubit logging window" })
    {
        OffscreenWindow window (name);
        const auto picture = render (window);
        EXPECT_EQ (picture.getPixelAt (300, 12), juce::Colour (0xff252f3a)) << name;
        EXPECT_EQ (picture.getPixelAt (300, 2), juce::Colour (0xff252f3a)) << "the frame above the bar";

        // The title in ff9ca0aa somewhere in the middle of the bar.
        bool titleInk = false;
        // Scans x 520 to 679 and y 6 to 25 for a pixel within 24 per channel of the title colour,
        // stopping at the first one.
        for (int x = 520; x < 680 && ! titleInk; ++x)
            for (int y = 6; y < 26 && ! titleInk; ++y)
                titleInk = near (picture.getPixelAt (x, y), juce::Colour (0xff9ca0aa), 24);
        EXPECT_TRUE (titleInk) << name;
    }

    OffscreenWindow other ("Another window");
    EXPECT_NE (render (other).getPixelAt (300, 12), juce::Colour (0xff252f3a)) << "the framework's bar";
}

TEST (AppLookAndFeel, FrameContinuesWhatLiesBesideIt)
{
    GUI_LookAndFeel lf;
    juce::Image picture (juce::Image::ARGB, 400, 300, true);
    {
        juce::Graphics g (picture);
        // With a 4-pixel border, x 1 and y 298 fall inside the frame. Its colour follows what lies
        // beside it: the title bar colour at the top, backgroundDark by the sidebar and background
        // by the content.
        lf.drawResizableFrame (g, 400, 300, juce::BorderSize<int> (4));
    }
    EXPECT_EQ (picture.getPixelAt (1, 20), juce::Colour (0xff252f3a)) << "level with the title bar";
    EXPECT_EQ (picture.getPixelAt (1, 200), Palette::backgroundDark) << "beside the sidebar";
    EXPECT_EQ (picture.getPixelAt (100, 298), Palette::backgroundDark) << "under the sidebar";
    EXPECT_EQ (picture.getPixelAt (300, 298), Palette::background) << "under the content";
    EXPECT_EQ (picture.getPixelAt (398, 200), Palette::background);
    EXPECT_EQ (picture.getPixelAt (200, 150).getAlpha(), 0) << "inside the frame nothing is drawn";
}

TEST (AppLookAndFeel, WindowButtonsOfTheTitleBar)
{
    GUI_LookAndFeel lf;
    struct Expected
    {
        int type;
        const char* name;
        juce::Colour colour;
    };
    // Types 1, 2 and 4 are built and 3 gives no button. Minimise is exempt from covering the unit
    // square.
    for (const auto& e : { Expected { 1, "minimise", juce::Colours::white.withAlpha (0.2f) },
                           Expected { 2, "maximise", juce::Colours::white.withAlpha (0.2f) },
                           Expected { 4, "close", juce::Colour (0xffff0000) } })
    {
        std::unique_ptr<juce::Button> button (lf.createDocumentWindowButton (e.type));
        auto* own = dynamic_cast<OS_DocumentWindowButton*> (button.get());
        ASSERT_NE (own, nullptr) << e.name;
        EXPECT_EQ (own->getName(), e.name);
        EXPECT_EQ (own->colour, e.colour);
        EXPECT_TRUE (own->normalShape.getBounds().expanded (0.2f).contains ({ 0.0f, 0.0f, 1.0f, 1.0f }) || e.type == 1);
    }
    EXPECT_EQ (lf.createDocumentWindowButton (3), nullptr);

    std::unique_ptr<juce::Button> maximise (lf.createDocumentWindowButton (2));
    auto& shapes = dynamic_cast<OS_DocumentWindowButton&> (*maximise);
    // The toggled maximise shape reaches past the unit square above and to the right.
    EXPECT_LT (shapes.toggledShape.getBounds().getY(), -0.3f) << "a second window behind the first";
    EXPECT_GT (shapes.toggledShape.getBounds().getRight(), 1.3f);
}

TEST (AppLookAndFeel, WindowButtonHoverAndSymbol)
{
    GUI_LookAndFeel lf;
    std::unique_ptr<juce::Button> button (lf.createDocumentWindowButton (4));
    auto* close = dynamic_cast<OS_DocumentWindowButton*> (button.get());
    ASSERT_NE (close, nullptr);
    // The size is set before painting, so the hover fill covers all 44 x 30.
    close->setSize (44, 30);

    juce::Image plain (juce::Image::ARGB, 44, 30, true), hovered (juce::Image::ARGB, 44, 30, true);
    {
        juce::Graphics g (plain);
        close->paintButton (g, false, false);
    }
    {
        juce::Graphics g (hovered);
        close->paintButton (g, true, false);
    }
    EXPECT_EQ (plain.getPixelAt (3, 3).getAlpha(), 0);
    EXPECT_EQ (hovered.getPixelAt (3, 3), juce::Colour (0xffff0000)) << "the whole button fills red";
    // The cross: 0.34 x 30 across, centred; white at its middle.
    EXPECT_TRUE (near (plain.getPixelAt (22, 15), juce::Colours::white, 40));
    // x 14 is 8 from the middle, outside the cross's 10-pixel square (0.34 x 30), so it stays
    // transparent.
    EXPECT_EQ (plain.getPixelAt (14, 15).getAlpha(), 0) << "outside the 10-pixel square";
}

TEST (AppLookAndFeel, ButtonsSitOnTheFrameFromTheOuterEdge)
{
    ScopedAppLookAndFeel scoped;
    OffscreenWindow window ("Kest Zubit 3.1.1");
    const auto border = window.getBorderThickness();
    ASSERT_EQ (border.getTop(), 4);
    // The buttons are 44 x 30 and start at y 0, over the 4-pixel border rather than below it,
    // stepping left from x 1200.
    EXPECT_EQ (window.getCloseButton()->getBounds(), juce::Rectangle<int> (1200 - 44, 0, 44, 30));
    EXPECT_EQ (window.getMaximiseButton()->getBounds(), juce::Rectangle<int> (1200 - 88, 0, 44, 30));
    EXPECT_EQ (window.getMinimiseButton()->getBounds(), juce::Rectangle<int> (1200 - 132, 0, 44, 30));

    juce::Button* none = nullptr;
    // Passes no maximise button and puts the buttons on the left. Close then takes x 0 and
    // minimise the next 44 pixels.
    scoped.lookAndFeel.positionDocumentWindowButtons (window, 4, 4, 1192, 26, window.getMinimiseButton(), none,
                                                      window.getCloseButton(), true);
    EXPECT_EQ (window.getCloseButton()->getBounds(), juce::Rectangle<int> (0, 0, 44, 30));
    EXPECT_EQ (window.getMinimiseButton()->getBounds(), juce::Rectangle<int> (44, 0, 44, 30)) << "no gap for a missing one";
}

//==============================================================================
TEST (AppLookAndFeel, ProgressBarTrackAndFill)
{
    ScopedAppLookAndFeel scoped;
    double value = 0.0;
    juce::ProgressBar bar (value);
    bar.setSize (400, 25);
    bar.setPercentageDisplay (false);

    // At value 0 the whole track shows, so both ends are backgroundDark.
    auto picture = render (bar);
    EXPECT_EQ (picture.getPixelAt (10, 12), Palette::backgroundDark);
    EXPECT_EQ (picture.getPixelAt (390, 12), Palette::backgroundDark);

    juce::Image filled (juce::Image::ARGB, 400, 25, true);
    {
        juce::Graphics g (filled);
        // Progress 0.3 of 400 fills to x 120, so x 100 is filled and x 130 is track.
        scoped.lookAndFeel.drawProgressBar (g, bar, 400, 25, 0.3, {});
    }
    EXPECT_EQ (filled.getPixelAt (100, 12), juce::Colour (0xff01e789));
    EXPECT_EQ (filled.getPixelAt (130, 12), Palette::backgroundDark) << "30 % of 400";

    juce::Image full (juce::Image::ARGB, 400, 25, true);
    {
        juce::Graphics g (full);
        scoped.lookAndFeel.drawProgressBar (g, bar, 400, 25, 1.0, {});
    }
    EXPECT_EQ (full.getPixelAt (390, 12), juce::Colour (0xff01e789));
}

TEST (AppLookAndFeel, SwitchesAtTheRightEnd)
{
    ScopedAppLookAndFeel scoped;
    // 60 % of the way from backgroundDark to text. Red goes 19 + 0.6 x 129 = about 96, which is
    // 0x60.
    const auto resting = Palette::backgroundDark.interpolatedWith (Palette::text, 0.6f);
    EXPECT_EQ (resting, juce::Colour (0xff606e7e));

    Kest::IOSToggle toggle ("Notifications");
    toggle.setSize (200, 30);
    toggle.position = 0.0f;
    auto picture = render (toggle);
    // Track (166, 6.5, 34, 17); thumb 13 across from (168 + 17 pos, 8.5).
    EXPECT_EQ (picture.getPixelAt (195, 15), juce::Colour (0xff0a0d10));
    // Left of the thumb's area, the off track shows the resting colour.
    EXPECT_TRUE (near (picture.getPixelAt (174, 15), resting));

    toggle.position = 0.5f;
    picture = render (toggle);
    // At position 0.5 the track colour is halfway between resting and the on colour.
    EXPECT_TRUE (near (picture.getPixelAt (183, 15), resting.interpolatedWith (juce::Colour (0xff01e789), 0.5f)));

    toggle.position = 1.0f;
    toggle.setEnabled (false);
    picture = render (toggle);
    const auto thumb = picture.getPixelAt (191, 15);
    const auto on = juce::Colour (0xff01e789);
    // When disabled, only the thumb's brightness drops, to 0.375 of the on colour's; its hue
    // stays.
    EXPECT_NEAR (thumb.getHue(), on.getHue(), 0.02f) << "a disabled switch keeps its hue";
    EXPECT_NEAR (thumb.getBrightness(), on.getBrightness() * 0.375f, 0.02f);

    bool textInk = false;
    // Scans row 15 over x 0 to 119 for any pixel with alpha above 100.
    for (int x = 0; x < 120 && ! textInk; ++x)
        textInk = picture.getPixelAt (x, 15).getAlpha() > 100;
    EXPECT_TRUE (textInk) << "the text on the left";
}

TEST (AppLookAndFeel, TextButtonBackgroundDenserOnHover)
{
    GUI_LookAndFeel lf;
    juce::TextButton button ("b");
    button.setSize (60, 30);
    // A translucent colour, so a denser hover fill shows as a higher alpha.
    const auto translucent = juce::Colours::black.withAlpha (0.2f);
    juce::Image resting (juce::Image::ARGB, 60, 30, true), hovered (juce::Image::ARGB, 60, 30, true);
    {
        juce::Graphics g (resting);
        lf.drawButtonBackground (g, button, translucent, false, false);
    }
    {
        juce::Graphics g (hovered);
        lf.drawButtonBackground (g, button, translucent, true, false);
    }
    EXPECT_GT (hovered.getPixelAt (30, 15).getAlpha(), resting.getPixelAt (30, 15).getAlpha());
    EXPECT_EQ (resting.getPixelAt (0, 0).getAlpha(), 0) << "rounded corners";
}

//==============================================================================
TEST (AppLookAndFeel, ModalPanelsGlowFromTheirCorner)
{
    ScopedAppLookAndFeel scoped;
    juce::Component parent;
    parent.setSize (1200, 900);
    Kest::ModalDialog dialog ("Uninstall", "Are you sure?", { "Keep", "Uninstall" });
    // The dialog is shown in a 1200 x 900 parent before rendering.
    dialog.show (parent);

    const auto panel = render (dialog);
    // The glow is strongest at the top-left corner and fades to background by the opposite corner.
    EXPECT_TRUE (near (panel.getPixelAt (8, 8), Palette::backgroundGlow, 3));
    EXPECT_TRUE (near (panel.getPixelAt (panel.getWidth() - 8, panel.getHeight() - 8), Palette::background, 3));

    bool titleInk = false;
    for (int x = 0; x < panel.getWidth() && ! titleInk; ++x)
        for (int y = 20; y < 80 && ! titleInk; ++y)
            titleInk = near (panel.getPixelAt (x, y), juce::Colour (0xffb5b7c4), 30);
    EXPECT_TRUE (titleInk) << "the title in the top 100 pixels";

    // The second button is the one drawn as the default, in the accent colour; the first keeps the
    // translucent black.
    auto& defaultButton = dialog.dialogButtons[1];
    const auto button = render (defaultButton);
    EXPECT_EQ (button.getPixelAt (4, button.getHeight() / 2), juce::Colour (0xff01e789)) << "the default button";
    const auto other = render (dialog.dialogButtons[0]);
    EXPECT_EQ (other.getPixelAt (4, other.getHeight() / 2), juce::Colours::black.withAlpha (0.2f));
    // Dismissed so the dialog leaves the parent before both are destroyed.
    dialog.dismiss();
}

TEST (AppBackground, GlowInTheContentsCorner)
{
    GUI_Background background;
    // The background has fixed bounds: a 548 square at x 168. It is opaque and has a cached image.
    EXPECT_EQ (background.getBounds(), juce::Rectangle<int> (168, 0, 548, 548));
    EXPECT_TRUE (background.isOpaque());
    EXPECT_NE (background.getCachedComponentImage(), nullptr);

    const auto picture = render (background);
    EXPECT_TRUE (near (picture.getPixelAt (0, 0), Palette::backgroundGlow, 3));
    // The glow centred at the top-left has faded to background 547 pixels down, about its height.
    EXPECT_TRUE (near (picture.getPixelAt (0, 547), Palette::background, 3)) << "faded out at a radius of its height";
    EXPECT_TRUE (near (picture.getPixelAt (547, 547), Palette::background, 3));
}
