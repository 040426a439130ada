// The toolkit's panels and lists: a grid of tiles, the modal dialog and the sign-in dialog over a
// busy window, and the logging window (a message wider than its list on two rows).
#include "tests/screens/Screens.h"

#include "modules/core/Logging.h"
#include "modules/core/LoggingWindow.h"
#include "modules/widgets/FocusHighlighter.h"
#include "modules/widgets/GridView.h"
#include "modules/widgets/LogWindowAccess.h"
#include "modules/widgets/dialogs/ModalDialog.h"
#include "modules/widgets/dialogs/ModalLogin.h"
#include "modules/widgets/style/Icons.h"
#include "modules/widgets/style/LookAndFeel.h"

using namespace Kest::Test;

namespace
{
// A reference dynamic_cast throws std::bad_cast when the context's look and feel is not a
// Kest::LookAndFeel, so these screens depend on it being one.
Kest::LookAndFeel& toolkitLookAndFeel (Kest::Screens::Context& screen)
{
    return dynamic_cast<Kest::LookAndFeel&> (screen.lookAndFeel());
}

// There are twelve names, one for each card BusyWindow paints; card i shows productNames[i].
const char* const productNames[] = {
    "Grand Piano", "Upright Piano", "String Ensemble", "Chamber Choir", "Brass Section", "Cinematic Drums",
    "Harp", "Celesta", "Solo Cello", "Woodwinds", "Pipe Organ", "Synth Pads",
};

/** A main window in the middle of its work: a sidebar, a header with a search field and a grid
    of product cards, one of them downloading. It gives a panel something to blur. */
class BusyWindow : public juce::Component
{
public:
    // The size is fixed at 1200 x 800. `lf` is a reference, so the look and feel has to outlive
    // the window.
    explicit BusyWindow (Kest::LookAndFeel& lookAndFeel) : lf (lookAndFeel) { setSize (1200, 800); }

    // Everything here is painted; the window has no child components, so a dialog shown over it
    // covers only this picture.
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff212a30));

        // Sidebar with its sections.
        g.setColour (juce::Colour (0xff1a2127));
        g.fillRect (0, 0, 220, getHeight());
        g.setFont (lf.getFont (600, 16.0f));
        const char* sections[] = { "Expansions", "Plug-ins", "Downloads", "Settings" };
        // The rows are 50 px apart starting at y 80, so "Downloads" (i = 2) sits at y 180. Only
        // row 0 gets the rounded highlight and the light text.
        for (int i = 0; i < 4; ++i)
        {
            if (i == 0)
            {
                g.setColour (juce::Colour (0xff2f3a46));
                g.fillRoundedRectangle (12.0f, 80.0f, 196.0f, 40.0f, 6.0f);
            }
            g.setColour (juce::Colour (i == 0 ? 0xfff5f5f5 : 0xff94aac2));
            g.drawText (sections[i], 32, 80 + i * 50, 170, 40, juce::Justification::centredLeft);
        }
        g.setColour (juce::Colour (0xfffc8152));
        g.fillEllipse (24.0f, 20.0f, 36.0f, 36.0f);

        // Header: title and search field.
        g.setColour (juce::Colour (0xfff5f5f5));
        g.setFont (lf.getFont (700, 30.0f));
        g.drawText ("Expansions", 250, 24, 400, 40, juce::Justification::centredLeft);
        g.setColour (juce::Colour (0xff29333f));
        g.fillRoundedRectangle (850.0f, 28.0f, 320.0f, 34.0f, 5.0f);
        g.setColour (juce::Colour (0xff94aac2));
        g.setFont (lf.getFont (400, 15.0f));
        g.drawText ("Search", 866, 28, 200, 34, juce::Justification::centredLeft);

        // Cards.
        for (int i = 0; i < 12; ++i)
        {
            // There are six cards to a row, 155 px apart, and the rows are 230 px apart. Card 7
            // lands at x 250 + 1 * 155 = 405 and y 100 + 1 * 230 = 330.
            const int x = 250 + (i % 6) * 155, y = 100 + (i / 6) * 230;
            // The hue steps by 1/12 per card, and each gradient ends at a hue 0.15 further on with
            // lower brightness, running corner to corner across the 137 px cover.
            const auto hue = (float) i / 12.0f;
            juce::ColourGradient cover (juce::Colour::fromHSV (hue, 0.6f, 0.8f, 1.0f), (float) x, (float) y,
                                        juce::Colour::fromHSV (hue + 0.15f, 0.7f, 0.35f, 1.0f), (float) x + 137.0f,
                                        (float) y + 137.0f, false);
            g.setGradientFill (cover);
            g.fillRoundedRectangle ((float) x, (float) y, 137.0f, 137.0f, 6.0f);
            g.setColour (juce::Colour (0xff2a343e));
            // The caption box starts 4 px below the 137 px cover.
            g.fillRoundedRectangle ((float) x, (float) y + 141.0f, 137.0f, 56.0f, 6.0f);
            g.setColour (juce::Colour (0xfff5f5f5));
            g.setFont (lf.getFont (600, 14.0f));
            g.drawText (productNames[i], x + 8, y + 145, 125, 22, juce::Justification::centredLeft);
            // Card 4, "Brass Section", gets a different colour and a 70 px bar instead of 121 px,
            // to match the downloading line painted below the cards.
            g.setColour (juce::Colour (i == 4 ? 0xfffc8152 : 0xff01a86a));
            g.fillRoundedRectangle ((float) x + 8.0f, (float) y + 172.0f, i == 4 ? 70.0f : 121.0f, 16.0f, 3.0f);
        }
        g.setColour (juce::Colour (0xff94aac2));
        g.setFont (lf.getFont (400, 14.0f));
        g.drawText ("Downloading Brass Section: 46 %, 12.4 MB/s, 3 minutes left", 250, 580, 700, 24,
                    juce::Justification::centredLeft);
    }

private:
    Kest::LookAndFeel& lf;
};

/** The sign-in dialog as the application sets it up. */
void setUpAsTheApplication (Kest::ModalLogin& login)
{
    login.headerColour = juce::Colour (0xffb5b7c4);
    // The background effect takes the dialog's own background colour at half brightness, with 0 as
    // its second argument.
    login.setBackgroundEffect (login.backgroundColour.withMultipliedBrightness (0.5f), 0);
    login.setName ("Sign in to Kest");
    login.submitButton.icon = Kest::InlineIcons::loginSignUp;
    login.submitButton.setButtonText ("Sign in");
    login.busyText = "Logging you in.\n\nPlease wait.";
}

/** Shows the sign-in dialog over a busy window in one of its states and captures the window. */
juce::Image signInScreen (Kest::Screens::Context& screen, int state)
{
    BusyWindow busy (toolkitLookAndFeel (screen));
    Kest::ModalLogin login (1013);
    setUpAsTheApplication (login);
    screen.show (busy);

    // `state` selects the form. At 0 the form is empty. At 1 it has the e-mail, the error and a
    // password. At 2 it has the e-mail and password with the dialog disabled. At 2 the waits add
    // up to 700 + 200 = 900 ms before the capture.
    if (state >= 1)
        login.email.editor.setText ("someone@example.com", false);
    // The error and the e-mail are set before show, while the password is typed after it.
    if (state == 1)
        login.setError ("The e-mail address or the password is not correct. Check both and try again, or reset "
                        "your password on the website.");
    login.show (busy);
    if (state >= 1)
        login.password.editor.setText ("not the password", false);
    if (state == 2)
    {
        login.setEnabled (false);
        screen.wait (700);
    }
    screen.wait (200);
    auto image = screen.capture (busy);
    // The dialog is enabled again before dismiss, so it is not closed while disabled.
    login.setEnabled (true);
    login.dismiss();
    return image;
}

/** Plain tiles with their number; selected ones lighter and outlined. */
class TileModel : public Kest::GridViewModel
{
public:
    // The model sets `number` and `selected`. The label is number + 1, so item 0 shows "1".
    struct Tile : public juce::Component
    {
        void paint (juce::Graphics& g) override
        {
            const auto area = getLocalBounds().toFloat().reduced (1.0f);
            g.setColour (juce::Colour (selected ? 0xff3a6ea5 : 0xff2f3a46));
            g.fillRoundedRectangle (area, 5.0f);
            if (selected)
            {
                g.setColour (juce::Colour (0xfff5f5f5));
                g.drawRoundedRectangle (area.reduced (1.0f), 5.0f, 2.0f);
            }
            g.setColour (juce::Colour (selected ? 0xfff5f5f5 : 0xff94aac2));
            g.setFont (juce::Font (22.0f));
            g.drawText (juce::String (number + 1), getLocalBounds(), juce::Justification::centred);
        }
        int number = 0;
        bool selected = false;
    };

    // The count is fixed at 60 tiles, more than the 820 x 560 grid shows at 100 px each, so the
    // grid has something to scroll.
    int getNumItems() override { return 60; }

    // A component the grid passes back is reused when it is a Tile. Otherwise it is deleted
    // (deleting null does nothing) and a new Tile is made, which lets clicks through to the grid.
    juce::Component* refreshComponentForItem (int item, bool isSelected, juce::Component* existing) override
    {
        auto* tile = dynamic_cast<Tile*> (existing);
        if (tile == nullptr)
        {
            delete existing;
            tile = new Tile();
            tile->setInterceptsMouseClicks (false, false);
        }
        // Every tile is set to 100 x 100, whatever the grid's size.
        tile->setSize (100, 100);
        tile->number = item;
        tile->selected = isSelected;
        tile->repaint();
        return tile;
    }
};
} // namespace

KEST_SCREEN (toolkit_grid)
{
    juce::Component panel;
    panel.setSize (880, 620);
    TileModel model;
    Kest::GridView grid ("tiles");
    grid.multipleSelection = true;
    grid.hGap = 10;
    grid.vGap = 10;
    grid.setColour (juce::ListBox::backgroundColourId, juce::Colour (0xff1a2127));
    panel.addAndMakeVisible (grid);
    grid.setBounds (30, 30, 820, 560);
    // The scroll bar thickness is set after the bounds and before the model, so the layout of the
    // first tiles already accounts for it.
    grid.getViewport()->setScrollBarThickness (12); // as the application's look and feel has it
    grid.setModel (&model);
    Kest::FocusHighlighter highlighter;
    screen.show (panel);

    // Item 9 is selected alone, then the range from 9 to 11, then item 17 with ctrl held as a
    // ctrl-click would. Since labels are number + 1, these tiles read "10" to "12" and "18".
    grid.selectItemInternal (9, true, true);
    grid.selectRangeOfItems (9, 11, true);
    grid.selectItemsBasedOnModifierKeys (17, juce::ModifierKeys::ctrlModifier, false);
    grid.grabKeyboardFocus();
    // The wait lasts up to 2000 ms for the highlighter to target the grid and show, so that the
    // focus outline is in the capture.
    pumpUntil ([&] { return highlighter.getFocusTarget() == &grid && highlighter.isVisible(); }, 2000);
    screen.wait (200);
    auto image = screen.capture (panel);
    // The model is detached from the grid before the locals are destroyed.
    grid.setModel (nullptr);
    return image;
}

KEST_SCREEN (toolkit_modal_dialog)
{
    BusyWindow busy (toolkitLookAndFeel (screen));
    screen.show (busy);

    // The geometry the application's dialog service gives its dialog.
    Kest::ModalDialog dialog;
    // These four insets, the margin and the button height are the geometry the comment above
    // refers to.
    dialog.insets = { 120, 80, 36, 80 };
    dialog.buttonMargin = 36;
    dialog.setButtonHeight (35);
    // The content is a title, a text with a blank line, three buttons and an empty last argument.
    dialog.setContent ("Uninstall", "Do you want to uninstall *Grand Piano*?\n\nIts samples are deleted from the content drive.",
                       { "Cancel", "Keep Samples", "Uninstall" }, {});
    // The result callback ignores the chosen button; the dialog is dismissed after the capture.
    dialog.show (busy, [] (int) {});
    screen.wait (300);
    auto image = screen.capture (busy);
    dialog.dismiss();
    return image;
}

KEST_SCREEN (toolkit_sign_in_empty)
{
    return signInScreen (screen, 0);
}

KEST_SCREEN (toolkit_sign_in_error)
{
    return signInScreen (screen, 1);
}

KEST_SCREEN (toolkit_sign_in_busy)
{
    return signInScreen (screen, 2);
}

KEST_SCREEN (toolkit_logging_window)
{
    juce::Component asking;
    // getLogWindow can return null, and then the screen returns an empty image.
    auto* window = Kest::getLogWindow (asking);
    if (window == nullptr)
        return juce::Image();
    window->setName ("Kest Zubit logging window");

    // Each pair is a level passed to logMessage and its text.
    const std::pair<int, const char*> lines[] = {
        { 2, "Kest Zubit 3.1.1 (built 2025-01-31) on KEST-STUDIO, up 3 hours" },
        { 0, "Settings loaded from settings.json" },
        { 1, "Signing in with stored cookies" },
        { 2, "Catalogue loaded: 42 products in 3 families" },
        { 1, "Icon cache: 38 of 42 icons current" },
        { 2, "Download queued: Grand Piano 2.1.0" },
        { 3, "Content drive D:\\ has 3.1 GB free; Grand Piano needs 4.2 GB" },
        { 4, "Failed to download Grand Piano: the server closed the connection" },
        { 2, "Download queued again: Grand Piano 2.1.0" },
        { 0, "HTTP/2 batch: 120 files, 8 streams" },
        { 2, "Download complete: Grand Piano 2.1.0" },
        { 2, "Support information saved to /home/kest-user/Documents/Studio Notes/Desktop/Kest Zubit Support Info.txt" },
    };
    for (auto [level, text] : lines)
        Kest::Logging::logMessage (text, level);

    // The 760 px width makes the long "Support information" line wider than the list, so it takes
    // two rows.
    window->setBounds (100, 100, 760, 420);
    window->setVisible (true);
    // toFront (false) raises the window without giving it keyboard focus.
    window->toFront (false);
    screen.wait (500);
    auto image = screen.capture (*window);
    // The window is hidden after the capture, not deleted.
    window->setVisible (false);
    return image;
}
