/*
 * Paints the drawing helpers into small transparent images and reads pixels back to check
 * rounded-rectangle corner flags and outlines, where wrapped text breaks, how much measuring
 * wrapping costs, how much of its area drawn text consumes, and the alpha a disabled component
 * gets. Pixel checks use alpha thresholds, so anti-aliased edge pixels count as neither ink nor
 * blank. Wrapping is checked against hand-picked lines and against a slow reference that measures
 * the whole pending line for each character. A typeface that tallies the glyphs it measures bounds
 * the cost.
 */
#include "tests/widgets/WidgetTestSupport.h"

#include "modules/widgets/Drawing.h"
#include "tests/support/CountingTypeface.h"

using namespace Kest::Test;

namespace
{
const juce::Colour red (0xffff0000);

// The image starts cleared to full transparency, so any pixel with alpha came from draw.
template <typename Draw>
juce::Image drawn (int w, int h, Draw&& draw)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    draw (g);
    return image;
}

// Alpha above 200 counts as ink and below 30 as none; anti-aliased pixels in between satisfy
// neither test.
bool filled (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y).getAlpha() > 200;
}

bool empty (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y).getAlpha() < 30;
}
} // namespace

TEST (FillRoundedRectangle, RoundsTheChosenCorners)
{
    struct Case
    {
        const char* name;
        float cornerSize;
        int corners;
        bool topLeft, topRight, bottomRight, bottomLeft; // corner pixel filled
    };
    // From these cases, flag 1 rounds the top left, 2 the top right, 4 the bottom right and 15 all
    // four; a rounded corner leaves pixel (1,1) or its mirror blank. Corner size 10 on a 20-pixel
    // square makes a circle.
    const Case cases[] = {
        { "circle", 10.0f, 15, false, false, false, false },
        { "top left and bottom right", 10.0f, 5, false, true, false, true },
        { "top right only", 10.0f, 2, true, false, true, true },
        { "corner size 0.1 is square", 0.1f, 15, true, true, true, true },
        { "no corner flags is square", 10.0f, 0, true, true, true, true },
    };
    for (const auto& c : cases)
    {
        const auto image = drawn (20, 20, [&] (juce::Graphics& g)
        {
            Kest::fillRoundedRectangle (g, { 0, 0, 20, 20 }, red, c.cornerSize, c.corners, juce::Colours::transparentBlack, 1.0f);
        });
        EXPECT_EQ (filled (image, 1, 1), c.topLeft) << c.name;
        EXPECT_EQ (filled (image, 18, 1), c.topRight) << c.name;
        EXPECT_EQ (filled (image, 18, 18), c.bottomRight) << c.name;
        EXPECT_EQ (filled (image, 1, 18), c.bottomLeft) << c.name;
        EXPECT_TRUE (filled (image, 10, 10)) << c.name;
        // The edge midpoints are inked whatever the corners.
        EXPECT_TRUE (filled (image, 10, 0) && filled (image, 0, 10)) << c.name;
    }
}

TEST (FillRoundedRectangle, OutlinesInsideTheAreaAndSkipsATransparentFill)
{
    const auto image = drawn (30, 20, [] (juce::Graphics& g)
    {
        // A 2-pixel outline inside a 30 by 20 area: at mid-width rows 0 and 1 are red and row 3 is
        // clear, so the stroke lies within the area, and the transparent fill leaves the middle
        // blank.
        Kest::fillRoundedRectangle (g, { 0, 0, 30, 20 }, juce::Colours::transparentBlack, 4.0f, 15, red, 2.0f);
    });
    EXPECT_TRUE (near (image.getPixelAt (15, 0), red, 10));
    EXPECT_TRUE (near (image.getPixelAt (15, 1), red, 10));
    EXPECT_TRUE (empty (image, 15, 3));
    EXPECT_TRUE (empty (image, 15, 10)) << "no fill";
    EXPECT_TRUE (empty (image, 0, 0)) << "rounded corner";
}

TEST (DrawRoundedRectangle, ShapesAndNothing)
{
    // With corner flags 0 the corner size of 10 is ignored and the outline's corner pixels are
    // inked.
    const auto square = drawn (20, 20, [] (juce::Graphics& g) { Kest::drawRoundedRectangle (g, { 0, 0, 20, 20 }, 10.0f, red, 1.0f, 0); });
    EXPECT_TRUE (filled (square, 0, 0)) << "corner flags 0: a plain rectangle";
    EXPECT_TRUE (filled (square, 19, 19));
    EXPECT_TRUE (empty (square, 10, 10));

    // With all flags, corner size 10 on a 20-pixel square traces a circle, so (0,0) and (2,2) lie
    // outside it and the centre inside stays clear.
    const auto circle = drawn (20, 20, [] (juce::Graphics& g) { Kest::drawRoundedRectangle (g, { 0, 0, 20, 20 }, 10.0f, red, 2.0f, 15); });
    EXPECT_TRUE (empty (circle, 0, 0));
    EXPECT_TRUE (empty (circle, 2, 2));
    EXPECT_TRUE (filled (circle, 10, 0));
    EXPECT_TRUE (filled (circle, 0, 10));
    EXPECT_TRUE (empty (circle, 10, 10));

    // A transparent colour, or a thickness of 0.005, inks no pixel at all.
    for (auto [colour, thickness] : { std::pair { juce::Colour (juce::Colours::transparentBlack), 2.0f }, std::pair { red, 0.005f } })
    {
        const auto nothing = drawn (20, 20, [&] (juce::Graphics& g) { Kest::drawRoundedRectangle (g, { 0, 0, 20, 20 }, 4.0f, colour, thickness, 15); });
        EXPECT_EQ (inkCount (nothing), 0);
    }
}

TEST (DrawWrappedText, BreaksAfterTheLastSpaceOrHyphenThatFits)
{
    Kest::LookAndFeel lf;
    const auto font = lf.getFont (400, 16.0f);
    // One pixel more than the string's width, so that string just fits and one more character does
    // not.
    auto width = [&] (const char* s) { return font.getStringWidthFloat (s) + 1.0f; };

    struct Case
    {
        const char* text;
        float width;
        juce::StringArray lines;
    };
    // A line ends after the last blank or hyphen that fits: the hyphen stays on the line it ends
    // and the blank is dropped. With neither, a word is cut where it stops fitting, so ten 'a' at
    // a four-'a' width give 4, 4 and 2.
    const Case cases[] = {
        { "alpha beta gamma-delta", width ("alpha beta gamma-"), { "alpha beta gamma-", "delta" } },
        { "alpha beta gamma-delta", width ("alpha beta gam"), { "alpha beta", "gamma-delta" } },
        { "aaaaaaaaaa", width ("aaaa"), { "aaaa", "aaaa", "aa" } },
        { "short", width ("short text"), { "short" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Kest::wrapTextLines (c.text, font, c.width), c.lines) << c.text;
}

namespace
{
/** The lines as measuring the whole pending line again for every character finds them: the
    plain reading of how a text wraps, for texts small enough to measure that way. */
juce::StringArray wrappedByMeasuringWholeLines (const juce::String& text, const juce::Font& font, float width)
{
    juce::StringArray lines;
    juce::String pending;
    for (auto c : text)
    {
        // A break only happens once the line holds something, so a glyph wider than the whole
        // width still gets a line of its own; reaching the width exactly counts as overflowing.
        if (pending.isNotEmpty() && font.getStringWidthFloat (pending + juce::String::charToString (c)) >= width)
        {
            // The later of the last blank and the last hyphen, or -1 when the line has neither.
            const int breakAt = juce::jmax (pending.lastIndexOfChar (' '), pending.lastIndexOfChar ('-'));
            // The break character stays with the emitted part and trim drops a trailing blank:
            // with pending 'alpha beta gam' and 'm' overflowing, the line is 'alpha beta' and
            // 'gam' is kept.
            lines.add ((breakAt >= 0 ? pending.substring (0, breakAt + 1) : pending).trim());
            pending = breakAt >= 0 ? pending.substring (breakAt + 1) : juce::String();
        }
        pending += juce::String::charToString (c);
    }
    // The last line is added untrimmed, even when it is empty.
    lines.add (pending);
    return lines;
}

juce::String repeated (juce::juce_wchar c, int times)
{
    return juce::String::repeatedString (juce::String::charToString (c), times);
}

// A combining mark adds no width, so a run of them never makes a line overflow on its own.
const juce::juce_wchar combiningAcute = 0x301;
} // namespace

// Names as a server may send them: marks without width, which never reach the width, before or
// after wide letters, right-to-left text and emoji, blanks and hyphens among them.
TEST (DrawWrappedText, AnyNameWrapsAsMeasuringItsWholeLinesWould)
{
    Kest::LookAndFeel lf;
    const auto font = lf.getFont (500, 15.0f);
    const float cardWidth = 107.0f; // a product card's name area

    struct Case
    {
        const char* name;
        juce::String text;
    };
    const Case cases[] = {
        { "normal name", "Morva Strings Collection - Legato Edition" },
        { "hyphens and blanks", "alpha beta gamma-delta epsilon-zeta-eta theta" },
        { "one long word", juce::String::repeatedString ("Wide", 40) },
        { "marks, then letters", repeated (combiningAcute, 300) + juce::String::repeatedString ("W", 100) },
        { "letters, then marks", juce::String::repeatedString ("W", 100) + repeated (combiningAcute, 300) },
        { "marks only", repeated (combiningAcute, 400) },
        { "marks among words", juce::String::repeatedString (juce::String ("ab") + repeated (combiningAcute, 20) + " cd-", 20) },
        { "right-to-left and emoji", juce::String::repeatedString (juce::CharPointer_UTF8 ("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xf0\x9f\x8e\xb9 "), 30) },
        { "blanks only", juce::String::repeatedString (" ", 200) },
    };
    // Each name is wrapped at the card's width, at 30 and at 1, where almost every glyph overflows
    // alone, and must match the reference's lines exactly.
    for (const auto& c : cases)
        for (const float width : { cardWidth, 30.0f, 1.0f })
            EXPECT_EQ (Kest::wrapTextLines (c.text, font, width), wrappedByMeasuringWholeLines (c.text, font, width))
                << c.name << ", width " << width;
}

// 30,000 marks without width and 1,000 "W" (61 kB): every glyph is measured a few times at most,
// where measuring each pending line again measured about a billion characters.
TEST (DrawWrappedText, AHugeNameIsMeasuredInTimeLinearInItsLength)
{
    Kest::LookAndFeel lf;
    juce::ReferenceCountedObjectPtr<Kest::Test::CountingTypeface> counter;
    const auto font = Kest::Test::CountingTypeface::fontOver (lf.getFont (500, 15.0f), counter);
    const auto name = repeated (combiningAcute, 30000) + juce::String::repeatedString ("W", 1000);
    const float width = 107.0f;
    // 31,000 characters, so the bound allows 310,000 measured glyphs, ten per character.
    const auto bound = 10 * (juce::int64) name.length();

    const auto lines = Kest::wrapTextLines (name, font, width);
    EXPECT_LE (counter->measured.load(), bound);
    // The name has no blanks, so no character may be trimmed or dropped.
    EXPECT_EQ (lines.joinIntoString (""), name) << "nothing is lost";
    // Every line but the last is greedy: under the width, yet reaching it with one more 'W'.
    for (int i = 0; i + 1 < lines.size(); ++i)
    {
        EXPECT_LT (font.getStringWidthFloat (lines[i]), width) << "line " << i;
        EXPECT_GE (font.getStringWidthFloat (lines[i] + "W"), width) << "line " << i << " takes all that fits";
    }
    EXPECT_TRUE (lines[0].startsWith (repeated (combiningAcute, 30000))) << "the marks stay with the letters they precede";

    // Painted as a card paints its name: measured in linear time too, and inside the area.
    juce::Image image (juce::Image::ARGB, 137, 197, true);
    juce::Graphics g (image);
    g.setFont (font);
    g.setColour (juce::Colours::white);
    // Reset so that only the painting's measuring is counted.
    counter->measured = 0;
    juce::Rectangle<float> area (15.0f, 147.0f, width, 40.0f);
    Kest::drawWrappedText (g, name, area, juce::Justification::centredTop, 1.1f);
    EXPECT_LE (counter->measured.load(), bound);
    const auto ink = inkBounds (image);
    EXPECT_FALSE (ink.isEmpty());
    // Centred in the 107-pixel area at x 15, the ink stays between x 14 and 123, allowing a pixel
    // of anti-aliasing at each side.
    EXPECT_GE (ink.getX(), 14);
    EXPECT_LE (ink.getRight(), 15 + (int) width + 1);
    EXPECT_GE (ink.getY(), 147);
}

TEST (DrawWrappedText, ConsumesTheAreaItDrewIn)
{
    Kest::LookAndFeel lf;
    const auto font = lf.getFont (400, 16.0f);
    // A line is the ascent times the 1.25 spacing passed below, as the asserted offsets show.
    const float lineHeight = font.getAscent() * 1.25f;

    juce::Image image (juce::Image::ARGB, 300, 200, true);
    juce::Graphics g (image);
    g.setFont (font);
    g.setColour (juce::Colours::white);

    // Four letters fit, so 'abcdefghij' breaks into abcd, efgh and ij: three lines.
    juce::Rectangle<float> area (10, 10, font.getStringWidthFloat ("abcd") + 1.0f, 180);
    Kest::drawWrappedText (g, "abcdefghij", area, juce::Justification::topLeft, 1.25f);
    // The area is passed by reference: its top moves down past the three lines and its height ends
    // at 0.
    EXPECT_NEAR (area.getY(), 10.0f + 3.0f * lineHeight, 0.01f) << "three lines used";
    EXPECT_NEAR (area.getHeight(), 0.0f, 0.01f) << "top-justified: the height became the text's";
    const auto ink = inkBounds (image);
    EXPECT_GE (ink.getY(), 10);
    EXPECT_LE (ink.getBottom(), juce::roundToInt (10 + 3 * lineHeight) + 1);
    EXPECT_GT (ink.getHeight(), (int) (2 * lineHeight)) << "drawn on three rows";

    juce::Rectangle<float> wide (10, 100, 280, 40);
    Kest::drawWrappedText (g, "abc", wide, juce::Justification::centredLeft, 1.25f);
    EXPECT_EQ (wide, juce::Rectangle<float> (10, 100, 280, 40)) << "a text that fits leaves the area alone";
}

TEST (UpdateAlphaForEnabledState, DisabledLookAndDisablers)
{
    Kest::LookAndFeel lf;
    juce::LookAndFeel_V4 plain;

    struct Case
    {
        const char* name;
        bool enabled;
        juce::LookAndFeel* lookAndFeel;
        float disabledAlpha;
        bool insideDisabledDisabler;
        float expected;
    };
    // lf's disabledAlpha dims a disabled component; under a plain JUCE look and feel 0.5 is used
    // whatever lf holds, and a component whose disabler parent is disabled keeps alpha 1.
    const Case cases[] = {
        { "enabled", true, &lf, 0.5f, false, 1.0f },
        { "disabled", false, &lf, 0.5f, false, 0.5f },
        { "disabled, own disabled alpha", false, &lf, 0.3f, false, 0.3f },
        { "disabled under another look and feel", false, &plain, 0.3f, false, 0.5f },
        { "disabled inside a disabled disabler", false, &lf, 0.5f, true, 1.0f },
    };
    for (const auto& c : cases)
    {
        // Set every case, but it only matters when the component uses lf.
        lf.disabledAlpha = c.disabledAlpha;
        Kest::Disabler disabler;
        juce::Component component;
        disabler.addAndMakeVisible (component);
        component.setLookAndFeel (c.lookAndFeel);
        // Each case disables only one of the two: either the parent disabler or the component
        // itself.
        if (c.insideDisabledDisabler)
            disabler.setEnabled (false);
        else
            component.setEnabled (c.enabled);
        Kest::updateAlphaForEnabledState (component);
        EXPECT_NEAR (component.getAlpha(), c.expected, 1.0 / 255) << c.name; // stored as a byte
        // Detached before the component goes out of scope.
        component.setLookAndFeel (nullptr);
    }

    lf.disabledAlpha = 0.5f;
    Kest::Disabler disabler;
    disabler.setLookAndFeel (&lf);
    // Disabled, the disabler's alpha is its factor times lf's disabledAlpha, 0.5 * 0.5 = 0.25;
    // enabled again it returns to 1.
    disabler.alphaFactor = 0.5f;
    disabler.setEnabled (false);
    EXPECT_NEAR (disabler.getAlpha(), 0.25f, 1.0 / 255) << "a disabler dims itself by its factor";
    disabler.setEnabled (true);
    EXPECT_FLOAT_EQ (disabler.getAlpha(), 1.0f);
    disabler.setLookAndFeel (nullptr);
}
