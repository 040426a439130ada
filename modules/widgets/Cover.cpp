/*
 * Draws a busy overlay: a translucent background rounded only at its bottom corners, a message
 * near the bottom and a spinner child. The spinner takes its arc angle from Kest::Spinner's cycle,
 * so each timer tick needs only a repaint of the spinner to move the arc.
 */
#include "modules/widgets/Cover.h"

#include "modules/widgets/Spinner.h"
#include "modules/widgets/style/LookAndFeel.h"

namespace Kest
{
Cover::Spinner::Spinner (Cover& owner)
    : cover (owner)
{
}

void Cover::Spinner::paint (juce::Graphics& g)
{
    // The 15-pixel margin keeps the 15-thick stroke inside the component; a spinner 30 pixels or
    // less on a side draws nothing.
    const auto area = getLocalBounds().toFloat().reduced (15.0f);
    if (area.isEmpty())
        return;
    g.setColour (cover.colour);
    g.strokePath (Kest::Spinner::getArcPath (area, Kest::Spinner::getCycleAngle()),
                  juce::PathStrokeType (15.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

Cover::Cover()
{
    addAndMakeVisible (spinner);
}

void Cover::resized()
{
    const auto bounds = getLocalBounds();
    // The spinner is the largest square that fits the bounds less 240 on each axis, shifted by 120
    // right and 80 down; e.g. 640x480 gives sw 400, sh 240 and a 240 square at (200, 80).
    const int sw = juce::jmax (0, bounds.getWidth() - 240);
    const int sh = juce::jmax (0, bounds.getHeight() - 240);
    const int s = juce::jmin (sw, sh);
    spinner.setBounds (bounds.getX() + sw / 2 - s / 2 + 120, bounds.getY() + sh / 2 - s / 2 + 80, s, s);
}

void Cover::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    juce::Path background;
    // The last four flags round only the two bottom corners.
    background.addRoundedRectangle (0.0f, 0.0f, w, h, cornerSize, cornerSize, false, false, true, true);
    g.setColour (backgroundColour);
    g.fillPath (background);

    auto* lf = dynamic_cast<LookAndFeel*> (&getLookAndFeel());
    g.setFont (lf != nullptr ? lf->getFont (24.0f) : juce::Font (24.0f));
    g.setColour (colour);
    // The text starts 80 pixels in from each side, with its baseline 80 pixels above the bottom.
    g.drawMultiLineText (text, 80, getHeight() - 80, getWidth() - 160, juce::Justification (36), 0.0f);
}

void Cover::timerCallback()
{
    // Only the spinner repaints; its paint reads the current cycle angle, so the arc moves without
    // the background being redrawn.
    spinner.repaint();
}
} // namespace Kest
