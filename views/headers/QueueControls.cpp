/*
 * Helpers shared by the headers that show the download queue. setUp adds the bar and the cancel
 * button hidden. registerRefresh stores a callback in the formatter that shows them and feeds the
 * bar. placeCancelButton and drawFigures are called from the owner's resized and paint. The cancel
 * flow pauses the product manager before asking, and resumes it on each way out of the question.
 */
#include "views/headers/QueueControls.h"

#include "views/Icons.h"
#include "views/Palette.h"
#include "views/StateStyle.h"
#include "views/ViewHost.h"
#include "views/headers/Button.h"
#include "views/headers/HeaderFont.h"
#include "views/headers/ProgressBar.h"

namespace QueueControls
{
void cancelClicked (ViewHost& host, ProductManager& productManager)
{
    // Shift-click returns before any question is asked, so nothing is cancelled on this path.
    if (juce::ModifierKeys::currentModifiers.isShiftDown())
    {
        if (productManager.isPaused())
            productManager.resume();
        else
            productManager.pause();
        return;
    }

    // Pausing first keeps the queue still while the question is open. Both the answer callback and
    // the dismissal callback resume it.
    productManager.pause();
    host.showConfirmation (
        "Cancel", "Stop all downloads?", " Continue | Stop ",
        [&productManager] (int answer)
        {
            productManager.resume();
            // Answer 1 is the second button, " Stop ". confirmDestructive derives the same index
            // for the last button.
            if (answer == 1)
                productManager.cancelAll (true);
        },
        "/confirmDestructive", {}, [&productManager] { productManager.resume(); });
}

void confirmDestructive (ViewHost& host, const juce::String& title, const juce::String& text,
                         const juce::String& buttons, std::function<void()> onConfirmed)
{
    // This is the last button's zero-based index. " Continue | Stop " splits into two tokens, so
    // confirm is 1.
    const int confirm = juce::StringArray::fromTokens (buttons, "|", "").size() - 1;
    host.showConfirmation (
        title, text, buttons,
        [confirm, onConfirmed = std::move (onConfirmed)] (int answer)
        {
            if (answer == confirm && onConfirmed)
                onConfirmed();
        },
        "/confirmDestructive");
}

void setUp (juce::Component& owner, ViewHost& host, ProductManager& productManager, GUI_ProgressBar& progressBar,
            GUI_Button& cancelButton)
{
    progressBar.trackColour = juce::Colour (0xb2000000);
    owner.addChildComponent (progressBar);

    cancelButton.foregroundColour = AccentColours::red;
    cancelButton.backgroundColour = juce::Colour (0x00000000);
    cancelButton.icon = Icons::cancel;
    cancelButton.setSize (13, 13);
    cancelButton.onClick = [&host, &productManager] { cancelClicked (host, productManager); };
    owner.addChildComponent (cancelButton);
}

void registerRefresh (juce::Component& owner, ProgressFormatter& formatter, GUI_ProgressBar& progressBar,
                      GUI_Button& cancelButton)
{
    // Assigning by key replaces an earlier refresh for the same owner. The lambda holds
    // references, so its entry must go before the owner or the bar and button do.
    formatter.views[&owner] = [&owner, &formatter, &progressBar, &cancelButton]
    {
        const auto downloading = formatter.productManager.hasDownloadsInQueue();
        cancelButton.setVisible (downloading);
        progressBar.setVisible (downloading);
        progressBar.progress = formatter.progress;
        progressBar.repaint();
        owner.repaint();
    };
}

void placeCancelButton (GUI_Button& cancelButton, const GUI_ProgressBar& progressBar)
{
    cancelButton.setTopRightPosition (progressBar.getRight() - 4, progressBar.getY() - cancelButton.getHeight() - 4);
}

void drawFigures (juce::Graphics& g, juce::Component& owner, ProgressFormatter& formatter,
                  juce::Rectangle<float> area, juce::Colour dimColour)
{
    if (! formatter.productManager.hasDownloadsInQueue())
        return;

    const auto small = headerFont (owner, 400, 10.0f);
    juce::AttributedString line;
    line.setWordWrap (juce::AttributedString::byWord);
    line.setJustification (juce::Justification::bottomLeft);
    line.append ("Downloading  ", headerFont (owner, 500, 14.0f), Palette::text);
    line.append (formatter.texts[ProgressFormatter::downloaded], small, Palette::text);
    line.append (" - " + formatter.texts[ProgressFormatter::total] + " // ", small, dimColour);
    line.append (formatter.texts[ProgressFormatter::timeLeft], small, dimColour);
    line.append (" // " + formatter.texts[ProgressFormatter::speed], small, dimColour);
    // A header narrower than the figures' offset gives a negative width, which is clamped to zero.
    line.draw (g, area.withWidth (juce::jmax (0.0f, area.getWidth())));
}
} // namespace QueueControls
