/*
 * Draws toolkit widgets and look-and-feel drawing calls into ARGB images and checks where ink
 * lands and what colour it has, so layout constants are pinned as pixel positions. Helpers in the
 * anonymous namespace find the leftmost inked column, draw one popup menu item into a fresh
 * transparent image, and force the drop-shadow translucency setting for one scope. Tests whose
 * result depends on whether the desktop can show translucency draw inside a TranslucencyOverride,
 * so the outcome does not depend on the machine running them. The override is cleared when it goes
 * out of scope, so later tests see the desktop's own answer again.
 */
#include "tests/widgets/WidgetTestSupport.h"

#include "modules/widgets/DesktopDropshadow.h"
#include "modules/widgets/IOSToggle.h"

using namespace Kest::Test;

namespace
{
/** The leftmost column with ink in a strip of rows, or -1. */
int firstInkColumn (const juce::Image& image, int fromX = 0, int threshold = 60)
{
    // The scan runs column by column, each from top to bottom, so the column returned is the
    // leftmost one holding any pixel whose alpha is above the threshold; fromX lets a caller skip
    // ink it has already found, such as the first word of a tabbed item.
    for (int x = fromX; x < image.getWidth(); ++x)
        for (int y = 0; y < image.getHeight(); ++y)
            if (image.getPixelAt (x, y).getAlpha() > threshold)
                return x;
    return -1;
}

juce::Image menuItem (Kest::LookAndFeel& lf, int w, int h, const juce::String& text, bool ticked, bool subMenu = false)
{
    // The image starts fully transparent, so any alpha left after drawing is ink from the item.
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    // Draws an active, non-highlighted, non-separator item with no shortcut, icon or text colour;
    // only the ticked and sub-menu flags vary between callers.
    lf.drawPopupMenuItem (g, { 0, 0, w, h }, false, true, false, ticked, subMenu, text, {}, nullptr, nullptr);
    return image;
}

struct TranslucencyOverride
{
    // Forces translucency on or off for as long as the object lives; the destructor resets the
    // override so the desktop's own answer applies again.
    explicit TranslucencyOverride (bool translucent) { Kest::DesktopDropshadow::translucencyOverride() = translucent; }
    ~TranslucencyOverride() { Kest::DesktopDropshadow::translucencyOverride().reset(); }
};
} // namespace

TEST (LookAndFeelDrawing, SwitchTrackAndThumbFollowThePosition)
{
    ScopedToolkitLookAndFeel lf;
    Kest::IOSToggle toggle ({});
    toggle.setSize (100, 20);
    // A half-way thumb position, so both the blend of the track colour and the place of the thumb
    // depend on it.
    toggle.position = 0.5f;

    const auto image = render (toggle);
    const auto off = lf.lookAndFeel.findColour (Kest::IOSToggle::trackOffColourId);
    const auto on = lf.lookAndFeel.findColour (juce::ToggleButton::tickColourId);
    EXPECT_TRUE (near (image.getPixelAt (30, 10), off.interpolatedWith (on, 0.25f))) << "track a quarter of the way";
    EXPECT_TRUE (near (image.getPixelAt (32, 10), off.interpolatedWith (on, 0.25f), 12)) << "track 33.2 wide";
    // Just past the track's right edge nothing is drawn, which pins the track's width inside the
    // 100-wide toggle.
    EXPECT_EQ (image.getPixelAt (34, 10).getAlpha(), 0);
    EXPECT_TRUE (near (image.getPixelAt (17, 10), juce::Colour (0xffd3d3d3).interpolatedWith (juce::Colours::white, 0.5f)))
        << "thumb square from 6.6, inset 3";
    EXPECT_FALSE (near (image.getPixelAt (8, 10), juce::Colour (0xffe9e9e9), 20)) << "left of the thumb";

    // Disabled drawing must be fully grey: zero saturation at a track pixel and a thumb pixel, and
    // the thumb a darkened version of its light colour.
    toggle.setEnabled (false);
    const auto grey = render (toggle);
    for (auto [x, y] : { std::pair { 30, 10 }, std::pair { 17, 10 } })
        EXPECT_EQ (grey.getPixelAt (x, y).getSaturation(), 0.0f) << x;
    EXPECT_TRUE (near (grey.getPixelAt (17, 10), juce::Colour (0xffe9e9e9).withMultipliedBrightness (0.375f)));
}

TEST (LookAndFeelDrawing, PopupMenuItemColumns)
{
    Kest::LookAndFeel lf;
    const auto plain = menuItem (lf, 200, 26, "Install", false);
    // The first item's text start is measured here and reused below as the left edge for the
    // tab-column check.
    const int textStart = firstInkColumn (plain);
    EXPECT_GE (textStart, 28) << "text area starts at 27.5";
    EXPECT_LE (textStart, 30);

    const auto ticked = menuItem (lf, 200, 26, "", true);
    const auto tick = inkBounds (ticked, 60);
    EXPECT_GE (tick.getX(), 7) << "the tick sits in the 20-wide icon column (7.5 to 27.5)";
    EXPECT_LE (tick.getRight(), 28);
    EXPECT_GT (tick.getWidth(), 5);

    const auto font = lf.getPopupMenuFont();
    // A tab stop is expected every ten spaces' width in the popup menu font, rounded up, so the
    // second word of "a", tab, "b" should start that far past the 28-pixel text column.
    const int tab = (int) std::ceil (font.getStringWidthFloat ("          "));
    const auto columns = menuItem (lf, 300, 26, "a\tb", false);
    // The search starts past the width of "a" plus two pixels, so the first word is not found
    // again.
    const int secondColumn = firstInkColumn (columns, textStart + (int) font.getStringWidthFloat ("a") + 2);
    EXPECT_GE (secondColumn, 28 + tab) << "the second word starts at the next tab stop";
    EXPECT_LE (secondColumn, 28 + tab + 2);

    const auto separator = [&]
    {
        juce::Image image (juce::Image::ARGB, 200, 10, true);
        juce::Graphics g (image);
        lf.drawPopupMenuItem (g, { 0, 0, 200, 10 }, true, true, false, false, false, {}, {}, nullptr, nullptr);
        return image;
    }();
    // The separator is a 2-pixel line inset 20 pixels from each side of the 200-wide item, at y 4
    // in a 10-high area.
    EXPECT_EQ (inkBounds (separator, 10), juce::Rectangle<int> (20, 4, 160, 2));

    // Only shows that a zero-height, ticked sub-menu item can be drawn; nothing about the image is
    // checked.
    menuItem (lf, 200, 0, "nothing", true, true); // zero height draws an empty item
}

// A popup font whose spaces measure nothing gives the tab stops no width: the columns still
// follow one another, each drawn, and the shortcut shows at the right.
TEST (LookAndFeelDrawing, PopupMenuTabsWithAFontWhoseSpacesMeasureNothing)
{
    struct SpacesMeasureNothing : Kest::LookAndFeel
    {
        juce::Font getPopupMenuFont() override
        {
            const auto font = Kest::LookAndFeel::getPopupMenuFont();
            // Kerning that takes back a little more than a space's advance.
            const auto space = font.getTypefacePtr()->getStringWidth ("          ") / 10.0f;
            return font.withExtraKerningFactor (-space - 0.001f);
        }
    } lf;
    // Guards the premise: if the spaces still had width, the rest of the test would not reach tab
    // stops of zero width.
    ASSERT_EQ ((int) std::ceil (lf.getPopupMenuFont().getStringWidthFloat ("          ")), 0) << "ten spaces measure nothing";

    const auto first = menuItem (lf, 200, 26, "a", false);
    const auto columns = menuItem (lf, 200, 26, "a\tb\tc", false);
    ASSERT_FALSE (inkBounds (first, 60).isEmpty());
    EXPECT_EQ (firstInkColumn (columns), firstInkColumn (first)) << "the first column where it always starts";
    EXPECT_GT (inkBounds (columns, 60).getRight(), inkBounds (first, 60).getRight()) << "the later columns drawn after it";

    juce::Image withShortcut (juce::Image::ARGB, 200, 26, true);
    {
        juce::Graphics g (withShortcut);
        // Drawn directly rather than through menuItem, because menuItem passes no shortcut text.
        lf.drawPopupMenuItem (g, { 0, 0, 200, 26 }, false, true, false, false, false, "a\tb", "Ctrl+C", nullptr, nullptr);
    }
    EXPECT_GT (inkBounds (withShortcut, 60).getRight(), 150) << "the shortcut at the right";
}

TEST (LookAndFeelDrawing, TooltipTextDimsMarkedLinesOnly)
{
    Kest::LookAndFeel lf;
    // A line that starts with '#' is marked to be dimmed; the '#' is removed and the rest of the
    // line takes the dim colour.
    const auto layout = lf.layoutTooltipText ("Key\n#C# Minor");
    ASSERT_EQ (layout.getNumLines(), 2);

    const auto font = lf.getPresetFont (1);
    EXPECT_NEAR (layout.getLine (1).getLineBoundsX().getLength(), font.getStringWidthFloat ("C# Minor"), 1.0f)
        << "only the leading '#' goes";

    const auto text = lf.findColour (juce::TooltipWindow::textColourId);
    // The dim colour is the tooltip text colour taken halfway towards the tooltip background.
    const auto dim = text.interpolatedWith (lf.findColour (juce::TooltipWindow::backgroundColourId), 0.5f);
    EXPECT_EQ (layout.getLine (0).runs[0]->colour, text);
    EXPECT_EQ (layout.getLine (1).runs[0]->colour, dim);

    // Two thousand characters of words must wrap to at most 600 pixels wide rather than run on as
    // one line.
    EXPECT_LE (lf.layoutTooltipText (juce::String::repeatedString ("word ", 400)).getWidth(), 600.0f);
}

TEST (LookAndFeelDrawing, TooltipPlacementAroundTheMouse)
{
    Kest::LookAndFeel lf;
    const juce::Rectangle<int> parent (0, 0, 1000, 800);
    const auto size = lf.getTooltipBounds ("Tip", { 100, 100 }, parent);
    // fh is the offset the placement is expected to use: with room around the mouse, the tip sits
    // fh to the right of it and fh/3 below it.
    const int fh = 14;
    EXPECT_EQ (size.getPosition(), juce::Point<int> (100 + fh, 100 + fh / 3)) << "right of and below the mouse";

    // Near the parent's bottom-right corner there is no room to the right or below, so the tip
    // flips to end at the mouse's x and sit fh/3 above the mouse's y.
    const auto opposite = lf.getTooltipBounds ("Tip", { 900, 700 }, parent);
    EXPECT_EQ (opposite.getRight(), 900) << "left of the mouse";
    EXPECT_EQ (opposite.getY(), 700 - (int) (fh / 3.0f + (float) opposite.getHeight())) << "above it";

    // A tip too large for the space around the mouse in a 120 by 40 parent must still be placed
    // wholly inside that parent.
    const auto squeezed = lf.getTooltipBounds ("A longer tooltip text", { 5, 5 }, { 0, 0, 120, 40 });
    EXPECT_TRUE (juce::Rectangle<int> (0, 0, 120, 40).contains (squeezed));
}

TEST (LookAndFeelDrawing, TooltipMarginIsOpaqueWithoutTranslucency)
{
    Kest::LookAndFeel lf;
    const auto background = lf.findColour (juce::TooltipWindow::backgroundColourId);
    auto draw = [&] (bool translucent)
    {
        // The override lives only while this lambda draws, so each call forces its own mode.
        TranslucencyOverride override (translucent);
        juce::Image image (juce::Image::ARGB, 120, 40, true);
        juce::Graphics g (image);
        lf.drawTooltip (g, "Tip", 120, 40);
        return image;
    };
    const auto opaque = draw (false);
    EXPECT_EQ (argbAt (opaque, 3, 3), background.getARGB()) << "an opaque window shows no black margin";
    EXPECT_EQ (opaque.getPixelAt (0, 0).getAlpha(), 255);
    EXPECT_GT (opaque.getPixelAt (0, 0).getBrightness(), background.getBrightness()) << "but a frame";
    EXPECT_LT (draw (true).getPixelAt (0, 0).getAlpha(), 40) << "a translucent one fades into its shadow";
    // Away from the corner, inside the translucent tooltip, something is still drawn.
    EXPECT_GT (draw (true).getPixelAt (4, 20).getAlpha(), 0);
}

TEST (LookAndFeelDrawing, ComboBoxArrowAndLabelArea)
{
    ScopedToolkitLookAndFeel lf;
    juce::ComboBox box;
    box.addItem ("Item", 1);
    box.setBounds (0, 0, 200, 30);
    auto* label = dynamic_cast<juce::Label*> (box.getChildComponent (0));
    ASSERT_NE (label, nullptr);
    // The arrow area is 1.66 times the font ascent, rounded; while the arrow is shown, the label
    // is narrower than the box by exactly that amount.
    const float a = lf.lookAndFeel.getComboBoxFont (box).getAscent();

    lf.lookAndFeel.positionComboBoxText (box, *label);
    EXPECT_EQ (label->getWidth(), 200 - juce::roundToInt (1.66f * a));
    // Cuts out the arrow area, inset 4 from the top and 2 from the right, so the comparison below
    // sees only pixels where the arrow would be drawn.
    auto arrowArea = [&] { return render (box).getClippedImage ({ 200 - juce::roundToInt (1.66f * a), 4, juce::roundToInt (1.66f * a) - 2, 22 }); };
    const auto withArrow = arrowArea();

    // Setting the drawArrow property to false must both widen the label to the full box and stop
    // the arrow from being drawn.
    box.getProperties().set ("drawArrow", false);
    lf.lookAndFeel.positionComboBoxText (box, *label);
    EXPECT_EQ (label->getWidth(), 200);
    const auto withoutArrow = arrowArea();
    // Counts the pixels that changed; the threshold of ten asks for more than a few stray pixels
    // of difference.
    int differing = 0;
    for (int y = 0; y < withArrow.getHeight(); ++y)
        for (int x = 0; x < withArrow.getWidth(); ++x)
            differing += withArrow.getPixelAt (x, y) != withoutArrow.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (differing, 10) << "the arrow is gone";
}

TEST (LookAndFeelDrawing, LabelShowsAltText)
{
    ScopedToolkitLookAndFeel lf;
    juce::Label label ({}, "Own text");
    label.setSize (150, 24);
    juce::Label reference ({}, "Shown instead");
    reference.setSize (150, 24);

    // The altText property replaces the drawn text, so the ink must match a label that really
    // holds that text.
    label.getProperties().set ("altText", "Shown instead");
    EXPECT_EQ (inkBounds (render (label)), inkBounds (render (reference)));
    label.getProperties().set ("altText", "");
    reference.setText ("Own text", juce::dontSendNotification);
    EXPECT_EQ (inkBounds (render (label)), inkBounds (render (reference))) << "an empty alt text shows the label's own";
}

TEST (LookAndFeelDrawing, TextEditorOutlineFollowsBorderWidth)
{
    Kest::LookAndFeel lf;
    juce::TextEditor editor;
    editor.setSize (100, 30);
    auto outline = [&]
    {
        juce::Image image (juce::Image::ARGB, 100, 30, true);
        juce::Graphics g (image);
        lf.drawTextEditorOutline (g, 100, 30, editor);
        return image;
    };
    EXPECT_GT (inkCount (outline()), 100);
    // A borderWidth of 0 draws no outline; a width of 2 would draw one, but a disabled editor
    // still gets none.
    editor.getProperties().set ("borderWidth", 0.0);
    EXPECT_EQ (inkCount (outline()), 0);
    editor.getProperties().set ("borderWidth", 2.0);
    editor.setEnabled (false);
    EXPECT_EQ (inkCount (outline()), 0) << "no outline while disabled";
}

TEST (LookAndFeelDrawing, PopupMenuWindowsOnlyTurnTranslucentWhereThatShows)
{
    Kest::LookAndFeel lf;
    {
        TranslucencyOverride none (false);
        juce::Component menu;
        menu.setOpaque (true);
        // With translucency forced off, preparing the window leaves it opaque, and its background
        // fills even the corner pixel.
        lf.preparePopupMenuWindow (menu);
        EXPECT_TRUE (menu.isOpaque()) << "a menu window on a desktop without translucency stays opaque";

        juce::PopupMenu::Options options;
        juce::Image image (juce::Image::ARGB, 50, 40, true);
        juce::Graphics g (image);
        lf.drawPopupMenuBackgroundWithOptions (g, 50, 40, options);
        EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 255) << "and fills its corners";
    }

    juce::Component parent;
    juce::Component menu;
    parent.addAndMakeVisible (menu);
    // The menu sits at (20, 20), 100 by 80, inside a parent; preparing it makes it non-opaque and
    // adds a shadow component to the parent as its first child.
    menu.setBounds (20, 20, 100, 80);
    menu.setOpaque (true);
    lf.preparePopupMenuWindow (menu);
    EXPECT_FALSE (menu.isOpaque()) << "inside a parent the menu has rounded corners";
    ASSERT_EQ (parent.getNumChildComponents(), 2) << "and a shadow beside it";
    // The shadow is 11 pixels larger on every side: 20 − 11 = 9 for the origin, 100 + 22 = 122
    // wide and 80 + 22 = 102 high.
    EXPECT_EQ (parent.getChildComponent (0)->getBounds(), juce::Rectangle<int> (9, 9, 122, 102));

    juce::Image image (juce::Image::ARGB, 50, 40, true);
    juce::Graphics g (image);
    // Passing a parent component in the options is what selects rounded corners here, so the
    // top-left pixel stays transparent.
    lf.drawPopupMenuBackgroundWithOptions (g, 50, 40, juce::PopupMenu::Options().withParentComponent (&parent));
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0) << "rounded corners";
}
