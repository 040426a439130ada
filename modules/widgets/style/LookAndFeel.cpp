/*
 * Builds the look and feel's fonts and default colours, and answers the framework's requests for
 * fonts and typefaces. The constructor first sets the default minimum horizontal scale, then
 * loadFonts walks the weight table: it makes each weight's typeface from the built-in resource, or
 * else from loadResourceFile, through addTypeface, which fills both typefaces and fontCache. It
 * also records each weight's metrics. getFont later combines fontCache with fontMetrics to give a
 * font of the asked height, and getTypefaceForFont sends fonts with the framework's default names
 * to those typefaces. setDefaultColours installs one fixed colour scheme, and all of this belongs
 * to the message thread because the maps are unguarded.
 */
#include "modules/widgets/style/LookAndFeel.h"

#include "modules/core/SystemUtilities.h"
#include "modules/widgets/FocusHighlighter.h"
#include "modules/widgets/IOSToggle.h"
#include "modules/widgets/PathButton.h"

namespace Kest
{
namespace
{
// One embedded weight: the resource name to look up, the weight it is stored under in every map,
// and the metrics recorded for that weight.
struct FontRow
{
    const char* resource;
    int weight;
    LookAndFeel::FontMetrics metrics;
};

// All five rows share the same metrics, so getFont gives every embedded weight a horizontal scale
// of 1 and a kerning factor of -0.02 (tighter spacing by 2% of the height).
const FontRow fontTable[] = {
    { "InterLight_ttf", 300, { 1.10315f, 1.0f, -0.02f } },
    { "InterRegular_ttf", 400, { 1.10315f, 1.0f, -0.02f } },
    { "InterMedium_ttf", 500, { 1.10315f, 1.0f, -0.02f } },
    { "InterSemiBold_ttf", 600, { 1.10315f, 1.0f, -0.02f } },
    { "InterBold_ttf", 700, { 1.10315f, 1.0f, -0.02f } },
};

// Ids of the code editor, whose module this build does not compile.
enum CodeEditorColourIds
{
    codeEditorBackground = 0x1004500,
    codeEditorHighlight = 0x1004502,
    codeEditorDefaultText = 0x1004503,
    codeEditorLineNumberBackground = 0x1004504,
    codeEditorLineNumberText = 0x1004505
};
} // namespace

juce::MemoryBlock loadResourceFile (const juce::String&)
{
    return {};
}

// getLookAndFeel falls back to the parents' look and feel, so a Kest look and feel set on an
// ancestor is enough for the cast to succeed.
void followKeyboardNavigation (juce::Component& component)
{
    if (auto* lf = dynamic_cast<LookAndFeel*> (&component.getLookAndFeel()))
        component.setWantsKeyboardFocus (lf->isKeyboardNavigationEnabled());
}

LookAndFeel::LookAndFeel()
{
    // This is a process-wide setting of juce::Font, so it affects text fitting everywhere, not
    // only under this look and feel.
    juce::Font::setDefaultMinimumHorizontalScaleFactor (1.0f);
    loadFonts();
    setDefaultColours();
}

LookAndFeel::~LookAndFeel() = default;

void LookAndFeel::loadFonts()
{
    // The metrics are stored even when neither source yields a face, so getFont still applies
    // scale and kerning to the framework's default face for that weight.
    for (const auto& row : fontTable)
    {
        int size = 0;
        // A null pointer or a size of 0 means no built-in resource of that name, and the loader
        // falls back to the file loader.
        const char* data = lookupNamedResource (row.resource, size);
        if (data != nullptr && size > 0)
        {
            addTypeface (row.weight, data, (size_t) size);
        }
        else
        {
            // loadResourceFile returns an empty block for every name, so a weight missing from the
            // built-in resources ends up with no typeface.
            const auto block = loadResourceFile (row.resource);
            if (! block.isEmpty())
                addTypeface (row.weight, block.getData(), block.getSize());
        }
        fontMetrics[row.weight] = row.metrics;
    }
}

void LookAndFeel::addTypeface (int weight, const void* data, size_t size)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto typeface = juce::Typeface::createSystemTypefaceFor (data, size);
    // Bytes that do not make a typeface leave the weight without a face, and getTypefaceForWeight
    // then answers with weight 400.
    if (typeface == nullptr)
        return;
    typefaces[weight] = typeface;
    // emplace never overwrites. If getFont already cached the default font for this weight,
    // fontCache keeps that font while typefaces gets the new face.
    fontCache.emplace (weight, juce::Font (typeface));
}

juce::Font LookAndFeel::getFont (float height)
{
    return getFont (500, height);
}

juce::Font LookAndFeel::getFont (int weight, float height)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto& metrics = fontMetrics[weight]; // a weight without metrics gets the defaults, stored
    // Each call derives a new font from the cached one, so the cached entry keeps its own height.
    // withHeight, withHorizontalScale and withExtraKerningFactor set values rather than multiply
    // them, so adjusting an already adjusted font gives the same result.
    auto adjusted = [&] (const juce::Font& font)
    {
        return font.withHeight (height).withHorizontalScale (metrics.horizontalScale).withExtraKerningFactor (metrics.kerning);
    };

    if (auto cached = fontCache.find (weight); cached != fontCache.end())
        return adjusted (cached->second);

    // A weight without a face caches the default font already adjusted to this height. A later
    // getFont (450, 20) still comes out at 20 because withHeight replaces the height.
    auto font = adjusted (juce::Font());
    fontCache.emplace (weight, font);
    return font;
}

juce::Typeface::Ptr LookAndFeel::getTypefaceForWeight (int weight)
{
    // An entry that holds null is treated like a missing one.
    if (auto found = typefaces.find (weight); found != typefaces.end() && found->second != nullptr)
        return found->second;
    // The weight-400 entry is returned as it is, so the result can still be null.
    if (auto regular = typefaces.find (400); regular != typefaces.end())
        return regular->second;
    return nullptr;
}

juce::Typeface::Ptr LookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    const auto name = font.getTypefaceName();
    if (name == juce::Font::getDefaultStyle() || name == juce::Font::getDefaultSansSerifFontName())
        // The framework measures text with whatever comes back here: a weight without a face
        // goes to its own lookup rather than answering null.
        if (auto face = getTypefaceForWeight (font.isBold() ? 700 : 400))
            return face;

    return juce::LookAndFeel::getTypefaceForFont (font);
}

juce::Font LookAndFeel::getPresetFont (int index)
{
    // An index of -1 or 3 falls back to preset 0.
    return presetFonts[juce::isPositiveAndBelow (index, 3) ? index : 0];
}

bool LookAndFeel::isKeyboardNavigationEnabled()
{
    // With no callback assigned, keyboard navigation counts as off.
    return keyboardNavigation ? keyboardNavigation() : false;
}

juce::Font LookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // 0.6 of the button height, capped at 16: a 20-pixel button gets 12, a 30-pixel one gets 16
    // instead of 18.
    return getFont (juce::jmin (0.6f * (float) buttonHeight, 16.0f));
}

juce::Font LookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    // 0.85 of the box height, capped at 12.5: a 14-pixel box gets 11.9, a 20-pixel box gets 12.5.
    return getFont (juce::jmin (0.85f * (float) box.getHeight(), 12.5f));
}

juce::Font LookAndFeel::getPopupMenuFont()
{
    return getFont (500, 14.0f);
}

juce::Font LookAndFeel::getSliderPopupFont (juce::Slider&)
{
    return getPresetFont (1);
}

juce::Colour LookAndFeel::disabledColour (juce::Colour colour)
{
    // For example, a colour of brightness 0.8 becomes a grey of brightness 0.3.
    return colour.withSaturation (0.0f).withMultipliedBrightness (0.375f);
}

juce::Colour LookAndFeel::getColourForState (const juce::Component& component, int colourId)
{
    // Passing true lets the lookup climb through the parents before reaching the look and feel's
    // own scheme.
    const auto colour = component.findColour (colourId, true);
    return component.isEnabled() ? colour : disabledColour (colour);
}

void LookAndFeel::setDefaultColours()
{
    using juce::Colour;
    const Colour dark (33, 42, 48);
    const Colour whitesmoke (juce::Colours::whitesmoke);
    const Colour editorText (0xff94aac2);
    const Colour menuText (240, 248, 255);
    const Colour transparent (juce::Colours::transparentBlack);

    // These ids are set on the look and feel, so a colour set on a component or its parent still
    // takes precedence through findColour.
    const std::pair<int, Colour> scheme[] = {
        { juce::ResizableWindow::backgroundColourId, dark },
        { juce::ComboBox::backgroundColourId, dark },
        { juce::ComboBox::buttonColourId, dark },
        { juce::ComboBox::outlineColourId, juce::Colours::black },
        { juce::ComboBox::textColourId, whitesmoke },
        { juce::ComboBox::arrowColourId, whitesmoke },
        { juce::TextButton::buttonColourId, whitesmoke.withAlpha (0.5f) },
        { juce::TextButton::buttonOnColourId, whitesmoke.withAlpha (0.75f) },
        { juce::TextButton::textColourOffId, dark },
        { juce::TextButton::textColourOnId, dark },
        { juce::TextEditor::textColourId, editorText },
        { juce::TextEditor::backgroundColourId, Colour (0xff29333f) },
        { juce::TextEditor::highlightColourId, editorText },
        { juce::TextEditor::highlightedTextColourId, Colour (0xff29333f) },
        { juce::TextEditor::outlineColourId, editorText.withMultipliedAlpha (0.1f) },
        { juce::TextEditor::focusedOutlineColourId, editorText.withMultipliedAlpha (0.5f) },
        { FocusHighlighter::ringColourId, juce::Colours::cornflowerblue },
        { FocusHighlighter::innerRingColourId, transparent },
        { FocusHighlighter::outerRingColourId, transparent },
        { juce::Label::textColourId, whitesmoke },
        { juce::ScrollBar::backgroundColourId, juce::Colours::black },
        { juce::ScrollBar::thumbColourId, juce::Colours::white.interpolatedWith (juce::Colours::black, 0.8f) },
        { juce::ScrollBar::trackColourId, juce::Colours::white.interpolatedWith (juce::Colours::black, 0.5f) },
        { juce::BubbleComponent::backgroundColourId, dark },
        { juce::BubbleComponent::outlineColourId, Colour (0, 0, 0) },
        { juce::TooltipWindow::backgroundColourId, dark },
        { juce::TooltipWindow::textColourId, whitesmoke },
        { juce::TooltipWindow::outlineColourId, juce::Colours::black.withAlpha (0.1f) },
        { juce::PopupMenu::backgroundColourId, dark },
        { juce::PopupMenu::textColourId, menuText },
        { juce::PopupMenu::highlightedBackgroundColourId, dark.interpolatedWith (menuText, 0.2f) },
        { juce::PopupMenu::highlightedTextColourId, menuText },
        { PathButton::iconColourId, whitesmoke.withAlpha (0.5f) },
        { PathButton::iconOverColourId, whitesmoke },
        { PathButton::backgroundColourId, transparent },
        { PathButton::backgroundOverColourId, transparent },
        { PathButton::iconOnColourId, whitesmoke.withAlpha (0.5f) },
        { PathButton::iconOnOverColourId, whitesmoke },
        { PathButton::backgroundOnColourId, transparent },
        { PathButton::backgroundOnOverColourId, transparent },
        { IOSToggle::trackOffColourId, juce::Colours::black.withAlpha (0.8f) },
        { IOSToggle::thumbOutlineOnColourId, transparent },
        { IOSToggle::thumbOutlineOffColourId, transparent },
        { codeEditorBackground, dark },
        { codeEditorHighlight, juce::Colours::cornflowerblue },
        { codeEditorDefaultText, juce::Colours::white },
        { codeEditorLineNumberBackground, dark },
        { codeEditorLineNumberText, juce::Colours::cornflowerblue },
    };
    for (const auto& [id, colour] : scheme)
        setColour (id, colour);
}
} // namespace Kest
