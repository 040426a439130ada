/*
 * Checks the icon lookup getIconPath. Each call fits an icon's outline into the caller's area,
 * first shrinking that area by a margin, and returns a reference to an outline it caches per icon
 * string. The tests cover built-in files and inline SVG text, folder prefixes, rebuilding when the
 * area or placement changes, and icons that cannot be built, which come back as empty paths.
 */
#include "tests/widgets/WidgetTestSupport.h"

#include "modules/widgets/style/Icons.h"

namespace
{
const juce::RectanglePlacement centred (juce::RectanglePlacement::centred);

/** An inline icon of one filled rectangle, w x h units. */
juce::String inlineRectangle (const juce::String& name, int w, int h)
{
    // An inline icon is "inline:", a name, "/" and the SVG text; the cache test relies on the name
    // alone picking the entry.
    return "inline:" + name + "/<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 100 100\"><path d=\"M0,0 H"
           + juce::String (w) + " V" + juce::String (h) + " H0 Z\"/></svg>";
}
} // namespace

TEST (IconSet, EveryBuiltInIconIsAnOutline)
{
    const char* files[] = {
        "ellipsis-v.svg", "light_times.svg", "layer-group.svg", "kest_logo.svg", "cog.svg",
        "check-circle-duotone.svg", "times-circle.svg", "question-circle.svg", "arrow-down-arrow-up-solid.svg",
        "caret-down-solid.svg", "exclamation-triangle-solid.svg", "check-circle-solid.svg", "zubit-download.svg",
        Kest::InlineIcons::clock, Kest::InlineIcons::deleteCross, Kest::InlineIcons::loginSignUp, Kest::InlineIcons::loginKey,
    };
    for (auto* icon : files)
    {
        juce::Rectangle<float> area (10, 20, 40, 40);
        const auto& path = getIconPath (icon, area, centred, 0.0f);
        ASSERT_FALSE (path.isEmpty()) << icon;
        const auto bounds = path.getBounds();
        // The outline may overrun its 40 x 40 area by at most 2 units on a side, and its larger
        // side must exceed 20, so an unscaled or tiny outline fails.
        EXPECT_TRUE (area.expanded (2.0f).contains (bounds)) << icon << " fits its area";
        EXPECT_GT (juce::jmax (bounds.getWidth(), bounds.getHeight()), 20.0f) << icon << " is drawn at the area's size";
    }
    // Hyphens are dropped and the dot becomes an underscore, while existing underscores stay.
    EXPECT_EQ (Kest::iconResourceName ("light_times.svg"), "light_times_svg");
    EXPECT_EQ (Kest::iconResourceName ("check-circle-duotone.svg"), "checkcircleduotone_svg");
}

TEST (IconSet, FolderPartsAreIgnoredButKeyedApart)
{
    juce::Rectangle<float> a (0, 0, 24, 24), b = a, c = a;
    const auto& plain = getIconPath ("ellipsis-v.svg", a, centred, 0.0f);
    const auto& oneFolder = getIconPath ("icons/ellipsis-v.svg", b, centred, 0.0f);
    const auto& twoFolders = getIconPath ("x/icons/ellipsis-v.svg", c, centred, 0.0f);
    EXPECT_EQ (plain.toString(), oneFolder.toString());
    EXPECT_EQ (plain.toString(), twoFolders.toString());
    // The outlines are equal but the references differ, so folder parts are stripped for loading
    // but not for the cache key.
    EXPECT_NE (&plain, &oneFolder) << "three strings, three cache entries";
    EXPECT_NE (&oneFolder, &twoFolders);
}

TEST (IconSet, MarginShrinksTheCallersArea)
{
    juce::Rectangle<float> area (3, 4, 40, 20);
    // A margin of 0.25 moves every side in by 5 here: x goes from 3 to 8, width from 40 to 30, y
    // from 4 to 9 and height from 20 to 10, written back into area.
    getIconPath ("cog.svg", area, centred, 0.25f);
    EXPECT_EQ (area, juce::Rectangle<float> (8, 9, 30, 10));
}

TEST (IconSet, CachedUntilAreaOrPlacementChanges)
{
    const auto first = inlineRectangle ("cache-test", 100, 100);
    const auto sameNameOtherSvg = inlineRectangle ("cache-test", 100, 50);

    juce::Rectangle<float> area (0, 0, 20, 20);
    const auto& path = getIconPath (first, area, centred, 0.0f);
    const auto firstOutline = path.toString();
    EXPECT_EQ (path.getBounds(), juce::Rectangle<float> (0, 0, 20, 20));

    area = { 0, 0, 20, 20 };
    // While the area and placement match, the new text is not parsed, so the old square comes back
    // through the same reference.
    const auto& again = getIconPath (sameNameOtherSvg, area, centred, 0.0f);
    EXPECT_EQ (&again, &path) << "one entry per name";
    EXPECT_EQ (again.toString(), firstOutline) << "same area and placement: the cached outline, not parsed again";

    area = { 1, 0, 20, 20 };
    getIconPath (sameNameOtherSvg, area, centred, 0.0f);
    // The earlier reference sees the rebuild, so the entry is updated in place. The 100 x 50
    // shape, scaled by 0.2 to 20 x 10 and centred in the 20-high area, starts at y 5, and x
    // follows the area to 1.
    EXPECT_EQ (path.getBounds(), juce::Rectangle<float> (1, 5, 20, 10)) << "moved by a pixel: rebuilt from the new text";

    area = { 1, 0, 20, 20 };
    getIconPath (sameNameOtherSvg, area, juce::RectanglePlacement (juce::RectanglePlacement::stretchToFit), 0.0f);
    EXPECT_EQ (path.getBounds(), juce::Rectangle<float> (1, 0, 20, 20)) << "a new placement (stretched) rebuilds too";
}

TEST (IconSet, UnbuildableIconsGiveAnEmptyPathEveryTime)
{
    // These are a missing file, an inline icon without "/", cut-short SVG and plain text; each is
    // asked for twice, so the second, cached answer must be empty too.
    const char* broken[] = { "no-such-icon.svg", "inline:nothing", "inline:bad/<svg><path d=", "inline:notsvg/just text" };
    for (auto* icon : broken)
        for (int i = 0; i < 2; ++i)
        {
            juce::Rectangle<float> area (0, 0, 16, 16);
            EXPECT_TRUE (getIconPath (icon, area, centred, 0.0f).isEmpty()) << icon;
        }
    EXPECT_EQ (loadIconDrawable ("no-such-icon.svg"), nullptr);
}

// A drawable fitted into nothing keeps its design size: an empty area draws nothing instead.
TEST (IconSet, AnEmptyAreaDrawsNothing)
{
    juce::Rectangle<float> empty (5, 5, 0, 20);
    EXPECT_TRUE (getIconPath ("cog.svg", empty, centred, 0.0f).isEmpty());
    juce::Rectangle<float> area (5, 5, 20, 20);
    EXPECT_FALSE (getIconPath ("cog.svg", area, centred, 0.0f).isEmpty());
}
