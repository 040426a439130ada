// The loading screen: its line of text, the spinner under it, and the start-up time logged each
// time it is hidden.
#include <gtest/gtest.h>

#include "app/LoadingScreen.h"
#include "modules/core/Logging.h"
#include "modules/widgets/style/LookAndFeel.h"
#include "tests/support/PeerEvents.h"
#include "views/Palette.h"

#include <regex>

using namespace Kest::Test;

namespace
{
/** Pixels of the rectangle drawn in about the palette's text colour. */
int textColouredPixels (const juce::Image& image, juce::Rectangle<int> area)
{
    // The pixel counts only if it is nearly opaque (alpha above 200) and its red and blue are
    // within 7 of the palette's text colour. Green is not compared.
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (const auto c = image.getPixelAt (x, y);
                c.getAlpha() > 200 && std::abs (c.getRed() - Palette::text.getRed()) < 8 && std::abs (c.getBlue() - Palette::text.getBlue()) < 8)
                ++count;
    return count;
}

// Counts every pixel with alpha above 100 whatever its colour. An area therefore gives 0 only if
// nothing opaque is drawn in it.
int inkPixels (const juce::Image& image, juce::Rectangle<int> area)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += image.getPixelAt (x, y).getAlpha() > 100 ? 1 : 0;
    return count;
}

/** The "Start up time" lines logged since `first`, as their values in milliseconds. */
std::vector<double> startUpTimesSince (int first)
{
    std::vector<double> times;
    const auto entries = Kest::Logging::getInstance()->getEntries();
    const std::regex form (R"(Start up time: (\d+\.\d)ms)");
    // Starting at `first` skips entries that earlier tests logged into the shared log.
    for (int i = first; i < entries.size(); ++i)
    {
        std::smatch match;
        const auto text = entries[i].text.toStdString();
        if (entries[i].text.startsWith ("Start up time"))
        {
            // Any entry starting "Start up time" must match the whole pattern, with exactly one
            // decimal and "ms". A line that fails is still counted, as -1, so the size check also
            // catches it.
            EXPECT_TRUE (std::regex_match (text, match, form)) << text;
            EXPECT_EQ (entries[i].level, Kest::LogLevel::info);
            times.push_back (match.size() > 1 ? std::stod (match[1].str()) : -1.0);
        }
    }
    return times;
}
} // namespace

TEST (LoadingScreen, EveryHidingLogsTheTimeSinceItWasMade)
{
    // Taken before the screen is made, so only entries logged by this screen are read.
    const int first = Kest::Logging::getInstance()->getEntries().size();
    GUI_LoadingScreen screen;
    EXPECT_FALSE (screen.isVisible()) << "the main component shows it when a family has no area yet";

    screen.setVisible (true);
    EXPECT_TRUE (startUpTimesSince (first).empty()) << "becoming visible logs nothing";

    // The waits make sure each time is above 0.0 at one decimal, and that the second time is
    // strictly larger than the first.
    juce::Thread::sleep (3);
    screen.setVisible (false);
    juce::Thread::sleep (3);
    screen.setVisible (true);
    screen.setVisible (false);

    const auto times = startUpTimesSince (first);
    ASSERT_EQ (times.size(), 2u);
    EXPECT_GT (times[0], 0.0);
    EXPECT_GT (times[1], times[0]) << "the time is always counted from the screen's making";
}

TEST (LoadingScreen, TextFollowsTheProductListAndIsReadToAssistiveTechnology)
{
    TestWindow window ({ 100, 100, 500, 300 });
    GUI_LoadingScreen screen;
    window.addAndMakeVisible (screen);
    screen.setBounds (window.getLocalBounds());
    window.show();

    EXPECT_EQ (screen.getText(), "Updating product catalog...");
    ASSERT_NE (screen.getAccessibilityHandler(), nullptr);
    EXPECT_EQ (screen.getAccessibilityHandler()->getTitle(), "Updating product catalog...");

    // A plain field: setting it changes the text and the accessible title with no further call.
    screen.noProducts = true;
    EXPECT_EQ (screen.getText(), "There are no products in your account.");
    EXPECT_EQ (screen.getAccessibilityHandler()->getTitle(), "There are no products in your account.");
}

// The spinner's place: a 250 x 8 bar, centred, its top 20 pixels below the centre line (less
// half its height); divisions cut towards zero.
TEST (LoadingScreen, SpinnerSitsJustUnderTheCentredText)
{
    // A case traces the spinner's bounds: for 1113 x 600, x = (1113 - 250) / 2 = 431 and y = 300 +
    // 20 - 4 = 316. For 101 x 51, x = -149 / 2 = -74, with the division cut towards zero, and y =
    // 25 + 20 - 4 = 41.
    struct Case
    {
        int w, h;
        juce::Rectangle<int> spinner;
    };
    const Case cases[] = {
        { 1113, 600, { 431, 316, 250, 8 } },
        { 250, 8, { 0, 20, 250, 8 } },
        { 101, 51, { -74, 41, 250, 8 } },
    };
    for (const auto& c : cases)
    {
        GUI_LoadingScreen screen;
        screen.setSize (c.w, c.h);
        EXPECT_EQ (screen.spinner.getBounds(), c.spinner) << c.w << " x " << c.h;
    }

    GUI_LoadingScreen screen;
    EXPECT_EQ (screen.spinner.thickness, 4.0f);
    EXPECT_EQ (screen.spinner.findColour (Kest::Spinner::spinnerColourId), Palette::text);
    EXPECT_TRUE (screen.spinner.isVisible());
}

TEST (LoadingScreen, DrawsItsLineCentredWithTheBarBelow)
{
    Kest::LookAndFeel lookAndFeel;
    for (const bool noProducts : { false, true })
    {
        GUI_LoadingScreen screen;
        screen.setLookAndFeel (&lookAndFeel);
        screen.noProducts = noProducts;
        // The test sets the spinner's visibility itself, so the bar check below only ever expects
        // the bar when products are expected.
        screen.spinner.setVisible (! noProducts);
        screen.setSize (600, 300);
        const auto image = render (screen);

        // The line sits across the middle (14 pixels high about y = 150) and is centred.
        const auto font = lookAndFeel.getFont (500, 14.0f);
        const int textWidth = font.getStringWidth (screen.getText());
        // The line's box is 18 pixels high from y 141, with its left edge at (600 - width) / 2.
        // For example, a text 200 pixels wide starts at x 200.
        const juce::Rectangle<int> line ((600 - textWidth) / 2, 141, textWidth, 18);
        EXPECT_GT (textColouredPixels (image, line), 50) << noProducts;
        EXPECT_EQ (textColouredPixels (image, { 0, 0, 600, 135 }), 0) << noProducts;
        EXPECT_EQ (textColouredPixels (image, { 0, 141, line.getX() - 2, 18 }), 0) << "nothing left of the centred line";

        // The bar spinner under it (its dark track at least), only while products are expected.
        EXPECT_EQ (inkPixels (image, { 175, 166, 250, 8 }) > 500, ! noProducts) << noProducts;
        EXPECT_EQ (inkPixels (image, { 0, 175, 600, 125 }), 0);
        // Clears the screen's reference to the look-and-feel before the screen is destroyed at the
        // end of the loop pass.
        screen.setLookAndFeel (nullptr);
    }
}
