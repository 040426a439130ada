#pragma once

#include "views/ProgressFormatter.h"

#include <juce_gui_basics/juce_gui_basics.h>

class GUI_Button;
class GUI_ProgressBar;
class ViewHost;

/** What the queue header and the expansions header share: their cancel button, their batch
    progress line and the refresh that shows both while downloads are queued. Message thread. */
namespace QueueControls
{
/** The cancel button's click. With Shift held: resumes a paused queue or pauses a running one,
    nothing else. Otherwise pauses the queue and asks "Stop all downloads?" through the
    host ("/confirmDestructive" may answer "Stop" at once); every answer resumes, "Stop" then cancels
    every queued product, deleting partial files. A question that is dropped unanswered resumes
    the queue too. Only the long-lived product manager is captured. */
void cancelClicked (ViewHost& host, ProductManager& productManager);

/** Asks `text` through the host before a destructive bulk action, as the single commands do: while
    "/confirmDestructive" is off, the last button is taken at once without asking. `onConfirmed`
    runs when the last button is the answer; another answer, or a question that is dropped,
    changes nothing. */
void confirmDestructive (ViewHost& host, const juce::String& title, const juce::String& text,
                         const juce::String& buttons, std::function<void()> onConfirmed);

/** Gives the cancel button its red cross on a transparent background at 13 x 13 and the bar its
    dark track, adds both hidden to `owner` and wires the button to cancelClicked. */
void setUp (juce::Component& owner, ViewHost& host, ProductManager& productManager, GUI_ProgressBar& progressBar,
            GUI_Button& cancelButton);

/** Registers `owner`'s refresh in the formatter's views (replacing one stored before): the bar and
    the button show exactly while downloads are queued, the bar takes the batch progress, then the
    bar and the owner repaint. The owner erases its entry in its destructor. */
void registerRefresh (juce::Component& owner, ProgressFormatter& formatter, GUI_ProgressBar& progressBar,
                      GUI_Button& cancelButton);

/** The cancel button's top-right corner 4 pixels left of the bar's right end and 4 pixels above
    the bar. */
void placeCancelButton (GUI_Button& cancelButton, const GUI_ProgressBar& progressBar);

/** The figures line: "Downloading  " (500, 14) in the text colour, then the downloaded size
    (400, 10) in the text colour, then " - " total " // " time left " // " speed (400, 10) in
    `dimColour`; word-wrapped, bottom-left in `area`. Draws nothing while no download is queued. */
void drawFigures (juce::Graphics& g, juce::Component& owner, ProgressFormatter& formatter,
                  juce::Rectangle<float> area, juce::Colour dimColour);
} // namespace QueueControls
