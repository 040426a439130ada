/*
 * Renders the modal panel and its dialog buttons off-screen and checks pixels: panel background,
 * header, rounded corner and outline; logo and name centred as one group; button fills for
 * default, other and disabled states; text brightness; icon placement; and a focus ring.
 * inkColumns finds the horizontal extent of whatever is drawn over a known background, which lets
 * centring be checked without knowing glyph shapes.
 */
#include "tests/widgets/ModalTestSupport.h"

#include "modules/widgets/dialogs/ModalDialog.h"
#include "modules/widgets/style/Icons.h"

using namespace Kest::Test;

namespace
{
/** The columns whose pixels differ from `base` by more than `tolerance` in the rows y0..y1. */
juce::Range<int> inkColumns (const juce::Image& image, juce::Colour base, int y0, int y1, int tolerance = 40)
{
    // The span starts empty, left past the right edge and right at -1, so rows with no differing
    // pixel give an empty Range.
    int left = image.getWidth(), right = -1;
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (! near (image.getPixelAt (x, y), base, tolerance))
            {
                left = juce::jmin (left, x);
                // The end is exclusive, hence x + 1.
                right = juce::jmax (right, x + 1);
            }
    return right < 0 ? juce::Range<int>() : juce::Range<int> (left, right);
}

struct ModalButtonDrawing : public ::testing::Test
{
    ModalButtonDrawing()
    {
        panel.setSize (500, 300);
        panel.addAndMakeVisible (button);
        // A 166×35 button inside a 500×300 panel, so its colours follow the panel's background;
        // its centre column is 83.
        button.setBounds (100, 200, 166, 35);
        button.setButtonText ("OK");
    }

    ScopedToolkitLookAndFeel lf;
    Kest::Modal panel;
    Kest::ModalDialog::DialogButton button;
};
} // namespace

TEST (ModalDrawing, BackgroundHeaderAndOutline)
{
    ScopedToolkitLookAndFeel lf;
    Kest::Modal panel;
    panel.setSize (400, 300);
    panel.headerColour = juce::Colour (0xffb5b7c4);
    const auto image = render (panel);

    // (200, 200) lies below the header, (20, 50) inside it, and (20, 101) just under it, so the
    // header band ends before row 101.
    EXPECT_TRUE (near (image.getPixelAt (200, 200), panel.backgroundColour));
    EXPECT_TRUE (near (image.getPixelAt (20, 50), panel.headerColour));
    EXPECT_TRUE (near (image.getPixelAt (20, 101), panel.backgroundColour));
    // The corner pixel is fully transparent, and the bottom row differs from the background even
    // at zero tolerance.
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0) << "rounded corner";
    EXPECT_FALSE (near (image.getPixelAt (200, 299), panel.backgroundColour, 0)) << "the outline";
}

TEST (ModalDrawing, LogoAndNameAreCentredAsOneGroup)
{
    ScopedToolkitLookAndFeel lf;
    Kest::Modal panel;
    panel.setSize (400, 300);

    // No name: the logo alone, in (w/2 - 18, 37, 26, 26).
    auto ink = inkColumns (render (panel), panel.headerColour, 30, 70);
    // The logo alone is inked between 182 and 209 (200 - 18 and 200 + 8 + 1), over at least 20
    // columns.
    EXPECT_GE (ink.getStart(), 200 - 18);
    EXPECT_LE (ink.getEnd(), 200 + 8 + 1);
    EXPECT_GE (ink.getLength(), 20);

    panel.setName ("Sign in to Kest");
    const float tw = lf.lookAndFeel.getPopupMenuFont().withHeight (35.0f).getStringWidthFloat (panel.getName());
    ink = inkColumns (render (panel), panel.headerColour, 20, 80);
    // The group is the logo plus the name, tw + 36 wide and centred on 200, so it starts at 200 -
    // (tw + 36) / 2.
    const float groupLeft = 200.0f - (tw + 36.0f) / 2.0f;
    EXPECT_NEAR (ink.getStart(), groupLeft, 2.0);
    EXPECT_NEAR (ink.getEnd(), groupLeft + 36.0f + tw, 4.0);
}

TEST_F (ModalButtonDrawing, DefaultButtonIsOrangeAndTheOthersFollowThePanel)
{
    struct Case
    {
        const char* name;
        bool isDefault, enabled;
        juce::Colour fill;
    };
    // An enabled default button has its own fill; other buttons brighten the panel background, by
    // 0.2 when enabled and 0.1 when disabled, and a disabled default takes the 0.1 fill too.
    const Case cases[] = {
        { "default", true, true, juce::Colour (0xfffc8152) },
        { "default, disabled", true, false, panel.backgroundColour.brighter (0.1f) },
        { "other", false, true, panel.backgroundColour.brighter (0.2f) },
        { "other, disabled", false, false, panel.backgroundColour.brighter (0.1f) },
    };
    for (const auto& c : cases)
    {
        button.getProperties().set ("defaultButton", c.isDefault);
        button.setEnabled (c.enabled);
        const auto image = render (button);
        EXPECT_TRUE (near (image.getPixelAt (10, 17), c.fill)) << c.name << " " << image.getPixelAt (10, 17).toString();
        EXPECT_EQ (image.getPixelAt (0, 0).getAlpha() < 255, true) << c.name << ": rounded by the panel's corner size";
    }
}

TEST_F (ModalButtonDrawing, HighlightAndDisabledText)
{
    button.getProperties().set ("defaultButton", true);
    juce::Image image (juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
    {
        juce::Graphics g (image);
        // With the highlight flag set, the default fill is contrasted by 0.1.
        lf.lookAndFeel.drawModalButton (g, button, true, false, {});
    }
    EXPECT_TRUE (near (image.getPixelAt (10, 17), juce::Colour (0xfffc8152).contrasting (0.1f)));

    // The text's darkest pixel: the text colour when enabled, half of it over the fill when not.
    auto darkest = [] (const juce::Image& im)
    {
        float lowest = 1.0f;
        for (int y = 0; y < im.getHeight(); ++y)
            for (int x = 0; x < im.getWidth(); ++x)
                if (im.getPixelAt (x, y).isOpaque()) // not the rounded corners
                    lowest = juce::jmin (lowest, im.getPixelAt (x, y).getBrightness());
        return lowest;
    };
    const juce::Colour text (0xff121214);
    button.getProperties().set ("defaultButton", false);
    EXPECT_NEAR (darkest (render (button)), text.getBrightness(), 0.03f);
    button.setEnabled (false);
    const auto disabledFill = panel.backgroundColour.brighter (0.1f);
    // Disabled text is expected halfway between the disabled fill and the text colour.
    EXPECT_NEAR (darkest (render (button)), disabledFill.interpolatedWith (text, 0.5f).getBrightness(), 0.03f);
}

TEST_F (ModalButtonDrawing, IconAndTextAreCentredTogether)
{
    const auto fill = panel.backgroundColour.brighter (0.2f);
    const auto textOnly = inkColumns (render (button), fill, 5, 30);
    // The centre of the inked span is 83 = 166 / 2.
    EXPECT_NEAR ((textOnly.getStart() + textOnly.getEnd()) / 2.0, 83.0, 2.0);

    button.icon = Kest::InlineIcons::loginKey;
    const auto withIcon = inkColumns (render (button), fill, 5, 30);
    EXPECT_NEAR ((withIcon.getStart() + withIcon.getEnd()) / 2.0, 83.0, 2.0);
    // The icon adds about 35 / 2 = 17.5 columns while the group stays centred, so the ink starts
    // further left.
    EXPECT_NEAR (withIcon.getLength() - textOnly.getLength(), 35 / 2.0, 3.0) << "the icon is half the height wide";
    EXPECT_LT (withIcon.getStart(), textOnly.getStart());
}

TEST (ModalDrawing, AButtonOutsideAnyPanelUsesThePanelDefaults)
{
    ScopedToolkitLookAndFeel lf;
    Kest::ModalDialog::DialogButton button;
    button.setSize (166, 35);
    const auto image = render (button);
    // Outside any panel the button brightens a fixed base colour by 0.2 and still has rounded
    // corners.
    EXPECT_TRUE (near (image.getPixelAt (10, 17), juce::Colour (0xff202730).brighter (0.2f)));
    EXPECT_LT (image.getPixelAt (0, 0).getAlpha(), 255);
}

TEST (ModalDrawing, AButtonUnderAnotherLookAndFeelDrawsNothing)
{
    Kest::ModalDialog::DialogButton button;
    juce::LookAndFeel_V4 plain;
    button.setLookAndFeel (&plain);
    button.setSize (166, 35);
    // Under a plain LookAndFeel_V4 no ink is drawn; the look-and-feel is reset before the button
    // is destroyed.
    EXPECT_EQ (inkCount (render (button)), 0);
    button.setLookAndFeel (nullptr);
}

using ModalDrawingFocus = PanelWindowFixture;

TEST_F (ModalDrawingFocus, AFocusedButtonIsRinged)
{
    Kest::ModalDialog::DialogButton button;
    button.setWantsKeyboardFocus (true);
    button.setButtonText ("OK");
    parent.addAndMakeVisible (button);
    button.setBounds (300, 300, 166, 35);
    const auto fill = juce::Colour (0xff202730).brighter (0.2f);
    // Column 1, at the left edge, shows the plain fill before focus and the fill contrasted by 0.5
    // after it.
    EXPECT_TRUE (near (render (button).getPixelAt (1, 17), fill));

    button.grabKeyboardFocus();
    ASSERT_TRUE (button.hasKeyboardFocus (false));
    EXPECT_TRUE (near (render (button).getPixelAt (1, 17), fill.contrasting (0.5f), 30)) << render (button).getPixelAt (1, 17).toString() << " " << fill.contrasting (0.5f).toString();
}
