#pragma once

#include "modules/widgets/dialogs/Modal.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <unordered_map>

namespace Kest
{
/** The toolkit's look and feel: one dark style for every framework widget and every toolkit
    widget, the embedded Inter faces at weights 300 to 700 (the only fonts paint code asks for),
    the default colour scheme, the keyboard-navigation switch and the alpha of disabled widgets.

    Toolkit drawing code reads per-component settings from the drawn component's properties on
    every paint, with these defaults:
    - "radius" (number): 2 for buttons, 3 for combo boxes
    - "inset" (number): scroll-bar thumb inset, 2 while the mouse is over or down, else 4
    - "borderWidth" (number, 1.0): text-editor outline thickness; 0 or less draws none
    - "drawArrow" (bool, true): combo-box arrow
    - "altText" (string): drawn by a label instead of its own text when not empty
    - "defaultButton" (bool, false): a modal's default button
    - "focus" (int, 3), "focusLeft", "focusRight", "focusTop", "focusBottom" (int, 0): focus-ring
      margins; "enableFocusHighlighter" (bool, true) keeps the ring off a component when false

    Message thread only: the font caches are plain maps. Components must be given another look
    and feel (or be destroyed) before this one goes. */
class LookAndFeel : public juce::LookAndFeel_V4,
                    public Modal::LookAndFeelMethods
{
public:
    /** Per-weight adjustments of the embedded faces. */
    struct FontMetrics
    {
        float heightFactor = 1.0f;    // stored, not applied by getFont
        float horizontalScale = 1.0f; // given to every font of the weight
        float kerning = 0.0f;         // extra kerning factor of every font of the weight
    };

    LookAndFeel();
    ~LookAndFeel() override;

    //==============================================================================
    // Fonts. Paint code asks for fonts through these two only.

    /** Weight 500 at that height. */
    virtual juce::Font getFont (float height);

    /** The embedded face of the weight (300 light ... 700 bold) at exactly that height, with the
        weight's horizontal scale and kerning. A weight without a face gives the framework's
        default face; it never fails. */
    virtual juce::Font getFont (int weight, float height);

    /** The face of the weight, or of weight 400 when that weight has none (null when neither). */
    juce::Typeface::Ptr getTypefaceForWeight (int weight);

    /** Fonts named "<Sans-Serif>" (or "<Regular>") resolve to Inter Regular, or Inter Bold when
        bold; anything else, or a weight without a face, goes through the framework's lookup. */
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

    /** A copy of preset font 0, 1 or 2 (the framework's default font at height 14); an index out
        of range gives preset 0. Preset 0 is the modal buttons' font, 1 the tooltips' and the
        slider pop-up's. */
    juce::Font getPresetFont (int index);

    //==============================================================================
    /** The answer of keyboardNavigation, false while it is empty. Toolkit widgets that can take
        part in keyboard navigation ask it whenever their look and feel or parents change. */
    virtual bool isKeyboardNavigationEnabled();

    /** Loads the five embedded weights; called by the constructor. */
    void loadFonts();

    /** Makes the typeface of a weight from font-file bytes; an existing cache entry of the
        weight stays. */
    void addTypeface (int weight, const void* data, size_t size);

    //==============================================================================
    // Fonts of the framework widgets.
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    juce::Font getPopupMenuFont() override;
    juce::Font getSliderPopupFont (juce::Slider&) override;

    //==============================================================================
    // Drawing of the standard widgets.
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& background,
                               bool highlighted, bool down) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;

    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool down, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    void drawLabel (juce::Graphics&, juce::Label&) override;

    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool vertical,
                        int thumbStart, int thumbSize, bool mouseOver, bool mouseDown) override;

    void drawTableHeaderColumn (juce::Graphics&, juce::TableHeaderComponent&, const juce::String& name, int columnId,
                                int width, int height, bool mouseOver, bool mouseDown, int columnFlags) override;

    juce::Label* createSliderTextBox (juce::Slider&) override;
    int getSliderPopupPlacement (juce::Slider&) override;

    void drawResizableFrame (juce::Graphics&, int width, int height, const juce::BorderSize<int>&) override;

    //==============================================================================
    // Popup menus, tooltips and bubbles.
    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuBackgroundWithOptions (juce::Graphics&, int width, int height,
                                             const juce::PopupMenu::Options&) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    void drawPopupMenuSectionHeader (juce::Graphics&, const juce::Rectangle<int>& area, const juce::String& name) override;
    void drawPopupMenuColumnSeparatorWithOptions (juce::Graphics&, const juce::Rectangle<int>& bounds,
                                                  const juce::PopupMenu::Options&) override;
    int getMenuWindowFlags() override;
    void preparePopupMenuWindow (juce::Component& window) override;
    bool shouldPopupMenuScaleWithTargetComponent (const juce::PopupMenu::Options&) override;
    int getPopupMenuBorderSizeWithOptions (const juce::PopupMenu::Options&) override;
    int getPopupMenuColumnSeparatorWidthWithOptions (const juce::PopupMenu::Options&) override;

    /** The tooltip text laid out for getTooltipBounds and drawTooltip: one line per line of the
        text, '#' characters removed, a line that begins with '#' dimmed; at most 600 wide. */
    juce::TextLayout layoutTooltipText (const juce::String& text);
    juce::Rectangle<int> getTooltipBounds (const juce::String& tip, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    void drawBubble (juce::Graphics&, juce::BubbleComponent&, const juce::Point<float>& tip,
                     const juce::Rectangle<float>& body) override;

    //==============================================================================
    // Modal panels: the background with its header band, logo and title, and the row buttons.
    void drawModalBackground (juce::Graphics&, Modal& modal, float cornerSize) override;
    void drawModalButton (juce::Graphics&, juce::Button& button, bool highlighted, bool down,
                          const juce::String& icon) override;

    //==============================================================================
    /** A colour id looked up on the component (parents and look and feel included), greyed when
        the component is disabled: saturation 0, brightness x 0.375, hue and alpha kept. */
    static juce::Colour getColourForState (const juce::Component& component, int colourId);

    /** The colour with saturation 0 and brightness x 0.375, hue and alpha kept. */
    static juce::Colour disabledColour (juce::Colour colour);

    std::unordered_map<int, juce::Font> fontCache;
    std::function<bool()> keyboardNavigation;
    std::unordered_map<int, FontMetrics> fontMetrics;
    std::unordered_map<int, juce::Typeface::Ptr> typefaces;
    juce::Font presetFonts[3];
    float disabledAlpha = 0.5f;

private:
    void setDefaultColours();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LookAndFeel)
};

/** The keyboard-navigation convention of the toolkit's widgets: under a Kest::LookAndFeel the
    component wants keyboard focus exactly when keyboard navigation is enabled; under any other
    look and feel its flag is left alone. Called when its look and feel or parents change. */
void followKeyboardNavigation (juce::Component& component);

/** The fallback source of the look and feel's fonts for a resource that is not built in. Nothing
    is stored outside the program here, so it always returns an empty block. */
juce::MemoryBlock loadResourceFile (const juce::String& name);
} // namespace Kest
