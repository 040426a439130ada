#pragma once

#include "modules/widgets/style/LookAndFeel.h"

/** The application's look and feel on top of the toolkit's: its palette in place of some of the
    toolkit's colours, every font 1.10315 times the height asked for, and its own drawing of the
    main window's frame, title bar and window buttons, of progress bars, text-button
    backgrounds, switches, and the panels and buttons of modal dialogs.

    The application object owns the one instance and the main window makes it the default look
    and feel. Message thread only. */
class GUI_LookAndFeel : public Kest::LookAndFeel
{
public:
    /** The factor every font height is multiplied by. */
    static constexpr float fontScale = 1.10315f;

    /** The toolkit's colours with 24 of them replaced by the application's. */
    GUI_LookAndFeel();
    ~GUI_LookAndFeel() override;

    using Kest::LookAndFeel::getFont;
    /** The toolkit's font of that weight at height x fontScale: every font request of the look
        and feel ends here. */
    juce::Font getFont (int weight, float height) override;

    //==============================================================================
    // Buttons, switches and progress bars.
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& background, bool highlighted,
                               bool down) override;
    /** Weight 500 at 13 whatever the button's height. */
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    /** Every toggle button as a 34 x 17 switch at the right end, its text on the left. */
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;
    void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int width, int height, double progress,
                          const juce::String& text) override;

    //==============================================================================
    // The main window: frame, title bar and its buttons (LookAndFeelWindow.cpp).

    /** The frame continues what lies beside it: the title bar's colour level with the title bar,
        the sidebar's beside the sidebar, the content's elsewhere. */
    void drawResizableFrame (juce::Graphics&, int width, int height, const juce::BorderSize<int>&) override;
    /** A window whose name starts with "Kest Zubit": a flat bar with the name centred. Any other
        window: the framework's bar. */
    void drawDocumentWindowTitleBar (juce::DocumentWindow&, juce::Graphics&, int width, int height, int titleSpaceX,
                                     int titleSpaceW, const juce::Image* icon, bool drawTitleTextOnLeft) override;
    /** An OS_DocumentWindowButton for minimise (1), maximise (2) and close (4); null otherwise. */
    juce::Button* createDocumentWindowButton (int buttonType) override;
    /** Buttons of 44 x 30 from the window's outer edge, over the frame: close, maximise, minimise
        leftwards on the right; close, minimise, maximise rightwards on the left. */
    void positionDocumentWindowButtons (juce::DocumentWindow&, int titleBarX, int titleBarY, int titleBarW,
                                        int titleBarH, juce::Button* minimiseButton, juce::Button* maximiseButton,
                                        juce::Button* closeButton, bool positionTitleBarButtonsOnLeft) override;

    //==============================================================================
    // Modal panels: a glow instead of the toolkit's header band, and the application's buttons.
    void drawModalBackground (juce::Graphics&, Kest::Modal& modal, float cornerSize) override;
    void drawModalButton (juce::Graphics&, juce::Button& button, bool highlighted, bool down,
                          const juce::String& icon) override;

    /** The colours of the main window's title bar. */
    static const juce::uint32 titleBarColour = 0xff252f3a;
    static const juce::uint32 titleTextColour = 0xff9ca0aa;
    /** The colour of a filled progress bar, a switch that is on and a default modal button. */
    static const juce::uint32 accentGreen = 0xff01e789;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_LookAndFeel)
};
