/*
 * Checks the toolkit look and feel's fonts, default colours and keyboard-navigation switch. Fonts
 * are looked up by numeric weight: each weight with an embedded Inter face maps to that face, and
 * any other weight falls back to the framework's default face. Default-named sans-serif fonts are
 * routed to Inter as well, and a look and feel whose faces are missing must still answer with some
 * typeface. A table of colour IDs pins every colour the constructor sets. The last test shows
 * widgets picking up the navigation switch only when their look and feel is assigned again or a
 * change is sent to them.
 */
#include "tests/widgets/WidgetTestSupport.h"

#include "modules/widgets/FocusHighlighter.h"
#include "modules/widgets/IOSToggle.h"
#include "modules/widgets/PathButton.h"

using Kest::LookAndFeel;

namespace
{
// Each row pairs a weight that has an embedded face with the face style that weight must resolve
// to.
struct WeightCase
{
    int weight;
    const char* style; // of the embedded face
};

const WeightCase weights[] = {
    { 300, "Light" }, { 400, "Regular" }, { 500, "Medium" }, { 600, "Semi Bold" }, { 700, "Bold" },
};
} // namespace

TEST (LookAndFeelFonts, EachWeightIsItsInterFaceAtExactlyTheRequestedHeight)
{
    LookAndFeel lf;
    for (const auto& c : weights)
    {
        const auto font = lf.getFont (c.weight, 20.0f);
        EXPECT_EQ (font.getTypefaceName(), "Inter") << c.weight;
        EXPECT_EQ (font.getTypefaceStyle(), juce::String (c.style)) << c.weight;
        EXPECT_FLOAT_EQ (font.getHeight(), 20.0f) << "no height factor is applied";
        EXPECT_FLOAT_EQ (font.getHorizontalScale(), 1.0f);
        EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), -0.02f);
        // fontMetrics keeps a per-weight height factor of 1.10315, but getFont returns exactly the
        // requested height, so a request for 20 gives 20.
        EXPECT_FLOAT_EQ (lf.fontMetrics[c.weight].heightFactor, 1.10315f) << "stored, not applied";
        EXPECT_EQ (lf.getTypefaceForWeight (c.weight)->getStyle(), juce::String (c.style));
    }
    EXPECT_EQ (lf.getFont (20.0f), lf.getFont (500, 20.0f)) << "weight 500 when none is given";
}

TEST (LookAndFeelFonts, UnknownWeightsFallBack)
{
    LookAndFeel lf;

    // 800 has no embedded face, so the font comes from the framework with no extra kerning; asking
    // again at 30 reuses the cached entry at the new height.
    const auto heavy = lf.getFont (800, 12.0f);
    EXPECT_NE (heavy.getTypefaceName(), "Inter") << "no embedded face for 800: the framework's default";
    EXPECT_FLOAT_EQ (heavy.getHeight(), 12.0f);
    EXPECT_FLOAT_EQ (heavy.getHorizontalScale(), 1.0f);
    EXPECT_FLOAT_EQ (heavy.getExtraKerningFactor(), 0.0f);
    EXPECT_FLOAT_EQ (lf.getFont (800, 30.0f).getHeight(), 30.0f) << "the cached entry takes the new height";

    // 450 falls between the known weights and must resolve to the Regular face.
    EXPECT_EQ (lf.getTypefaceForWeight (450)->getStyle(), "Regular");
}

TEST (LookAndFeelFonts, DefaultNamedFontsResolveToInter)
{
    LookAndFeel lf;

    struct Case { juce::Font font; const char* family; const char* style; };
    const Case cases[] = {
        { juce::Font (juce::Font::getDefaultSansSerifFontName(), 14.0f, juce::Font::plain), "Inter", "Regular" },
        { juce::Font (juce::Font::getDefaultSansSerifFontName(), 14.0f, juce::Font::bold), "Inter", "Bold" },
        { juce::Font (juce::Font::getDefaultStyle(), 14.0f, juce::Font::plain), "Inter", "Regular" },
    };
    for (const auto& c : cases)
    {
        // The sans-serif name, plain and bold, and the default style name must all map to Inter's
        // Regular or Bold face.
        auto face = lf.getTypefaceForFont (c.font);
        ASSERT_NE (face, nullptr);
        EXPECT_EQ (face->getName(), c.family);
        EXPECT_EQ (face->getStyle(), c.style);
    }

    auto serif = lf.getTypefaceForFont (juce::Font (juce::Font::getDefaultSerifFontName(), 14.0f, juce::Font::plain));
    ASSERT_NE (serif, nullptr);
    EXPECT_NE (serif->getName(), "Inter") << "any other family goes through the framework";
}

// The framework measures text with whatever the default look and feel answers, so a look and
// feel without its faces must still answer a face.
TEST (LookAndFeelFonts, MissingFacesStillGiveATypeface)
{
    LookAndFeel lf;
    // Emptying the typefaces makes weight lookups return null, yet font lookup must still return a
    // face.
    lf.typefaces.clear();

    EXPECT_EQ (lf.getTypefaceForWeight (400), nullptr);
    EXPECT_NE (lf.getTypefaceForFont (juce::Font (14.0f)), nullptr);

    // Installing lf as the default makes the framework measure the bold sans-serif font through
    // it; the default is reset before lf goes out of scope.
    juce::LookAndFeel::setDefaultLookAndFeel (&lf);
    EXPECT_GT (juce::Font (juce::Font::getDefaultSansSerifFontName(), 17.0f, juce::Font::bold).getStringWidthFloat ("width"), 0.0f);
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

TEST (LookAndFeelFonts, PresetFontsAndWidgetFonts)
{
    LookAndFeel lf;
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (lf.getPresetFont (i).getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
        EXPECT_FLOAT_EQ (lf.getPresetFont (i).getHeight(), 14.0f);
    }
    EXPECT_EQ (lf.getPresetFont (3), lf.getPresetFont (0)) << "an index out of range is preset 0";
    EXPECT_EQ (lf.getPresetFont (-1), lf.getPresetFont (0));

    struct Case { int height; float combo; float button; };
    // The expected values fit a combo font of 0.85 times the box height capped at 12.5 (10 gives
    // 8.5, 20 gives 12.5) and a button font of 0.6 times the height capped at 16 (10 gives 6, 20
    // gives 12, 30 gives 16).
    const Case cases[] = { { 30, 12.5f, 16.0f }, { 10, 8.5f, 6.0f }, { 20, 12.5f, 12.0f }, { 40, 12.5f, 16.0f } };
    for (const auto& c : cases)
    {
        juce::ComboBox box;
        box.setSize (100, c.height);
        juce::TextButton button;
        EXPECT_NEAR (lf.getComboBoxFont (box).getHeight(), c.combo, 1e-4) << c.height;
        EXPECT_NEAR (lf.getTextButtonFont (button, c.height).getHeight(), c.button, 1e-4) << c.height;
    }
    EXPECT_EQ (lf.getPopupMenuFont(), lf.getFont (500, 14.0f));
    juce::Slider slider;
    EXPECT_EQ (lf.getSliderPopupFont (slider), lf.getPresetFont (1));
    // A global framework setting checked after construction: at 1.0, fitted text is never squeezed
    // horizontally.
    EXPECT_FLOAT_EQ (juce::Font::getDefaultMinimumHorizontalScaleFactor(), 1.0f);
}

TEST (LookAndFeelColours, DefaultSchemeAfterConstruction)
{
    LookAndFeel lf;
    // Each pair is a colour ID and the ARGB value it must have; every ID must also count as
    // specified, so none of them comes through a fallback.
    const std::pair<int, juce::uint32> scheme[] = {
        { 0x1005700, 0xff212a30 }, { 0x1000b00, 0xff212a30 }, { 0x1000d00, 0xff212a30 }, { 0x1000c00, 0xff000000 },
        { 0x1000a00, 0xfff5f5f5 }, { 0x1000e00, 0xfff5f5f5 }, { 0x1000100, 0x80f5f5f5 }, { 0x1000101, 0xbff5f5f5 },
        { 0x1000102, 0xff212a30 }, { 0x1000103, 0xff212a30 }, { 0x1000201, 0xff94aac2 }, { 0x1000200, 0xff29333f },
        { 0x1000202, 0xff94aac2 }, { 0x1000203, 0xff29333f }, { 0x1000205, 0x1a94aac2 }, { 0x1000206, 0x8094aac2 },
        { 0x2130000, 0xff6495ed }, { 0x2130001, 0x00000000 }, { 0x2130002, 0x00000000 }, { 0x1000281, 0xfff5f5f5 },
        { 0x1000300, 0xff000000 }, { 0x1000400, 0xff333333 }, { 0x1000401, 0xff7f7f7f }, { 0x1000af0, 0xff212a30 },
        { 0x1000af1, 0xff000000 }, { 0x1001b00, 0xff212a30 }, { 0x1001c00, 0xfff5f5f5 }, { 0x1001c10, 0x1a000000 },
        { 0x1000700, 0xff212a30 }, { 0x1000600, 0xfff0f8ff }, { 0x1000900, 0xff4a5359 }, { 0x1000800, 0xfff0f8ff },
        { 0x3000300, 0x80f5f5f5 }, { 0x3000301, 0xfff5f5f5 }, { 0x3000302, 0x00000000 }, { 0x3000303, 0x00000000 },
        { 0x3000304, 0x80f5f5f5 }, { 0x3000305, 0xfff5f5f5 }, { 0x3000306, 0x00000000 }, { 0x3000307, 0x00000000 },
        { 0x2000300, 0xcc000000 }, { 0x2000301, 0x00000000 }, { 0x2000302, 0x00000000 }, { 0x1004500, 0xff212a30 },
        { 0x1004502, 0xff6495ed }, { 0x1004503, 0xffffffff }, { 0x1004504, 0xff212a30 }, { 0x1004505, 0xff6495ed },
    };
    for (const auto& [id, argb] : scheme)
    {
        EXPECT_TRUE (lf.isColourSpecified (id)) << std::hex << id;
        EXPECT_EQ (lf.findColour (id).getARGB(), argb) << std::hex << "id 0x" << id;
    }

    // Pins the widgets' own colour ID constants to values that appear in the table above, so
    // renumbering one shows up here.
    EXPECT_EQ ((int) Kest::PathButton::iconColourId, 0x3000300);
    EXPECT_EQ ((int) Kest::IOSToggle::trackOffColourId, 0x2000300);
    EXPECT_EQ ((int) Kest::FocusHighlighter::ringColourId, 0x2130000);
}

TEST (LookAndFeelKeyboardNavigation, WidgetsFollowTheSwitchWhenTheirLookAndFeelChanges)
{
    LookAndFeel lf;
    Kest::IOSToggle toggle ("switch");
    Kest::PathButton button ("cog.svg", 0.1f, true);
    toggle.setLookAndFeel (&lf);
    button.setLookAndFeel (&lf);
    // Keyboard navigation starts off, so neither widget wants focus.
    EXPECT_FALSE (lf.isKeyboardNavigationEnabled());
    EXPECT_FALSE (toggle.getWantsKeyboardFocus());
    EXPECT_FALSE (button.getWantsKeyboardFocus());

    // keyboardNavigation is a callable the look and feel asks; widgets only pick up the new answer
    // when a look-and-feel change reaches them, hence the detach-and-reassign for the toggle and
    // sendLookAndFeelChange for the button.
    lf.keyboardNavigation = [] { return true; };
    toggle.setLookAndFeel (nullptr);
    toggle.setLookAndFeel (&lf);
    button.sendLookAndFeelChange();
    EXPECT_TRUE (toggle.getWantsKeyboardFocus());
    EXPECT_TRUE (button.getWantsKeyboardFocus());

    juce::LookAndFeel_V4 other;
    toggle.setLookAndFeel (&other);
    EXPECT_TRUE (toggle.getWantsKeyboardFocus()) << "another look and feel leaves the flag alone";

    toggle.setLookAndFeel (nullptr);
    button.setLookAndFeel (nullptr);
}
