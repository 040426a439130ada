/*
 * Draws a busy indicator whose picture is computed from the clock alone, so any repaint shows the
 * current phase. getCycleAngle turns the millisecond counter into an angle, getArc and getArcPath
 * turn it into a rotating arc of changing length, and getShapes chooses between arc and bar for
 * the area. paint strokes the track, then the moving part. updateAnimation, called on visibility
 * changes, from the watcher and on each tick, keeps the timer at 60 Hz while showing, 4 Hz while
 * only the window is minimised, and off otherwise.
 */
#include "modules/widgets/Spinner.h"

namespace Kest
{
Spinner::Spinner()
{
    setColour (spinnerColourId, juce::Colour (0xffff8040));
    setColour (trackColourId, juce::Colour (0xdd000000));
}

Spinner::~Spinner()
{
    stopTimer();
}

Spinner::Arc Spinner::getArc (int d)
{
    const float D = (float) d;
    const float f = D / 360.0f;
    // Three phases, each meeting the next: below 90 the arc stays 22.5 degrees long (d = 45 gives
    // 45..67.5); below 180 its end runs ahead to a length of 337.5 (d = 90 gives 90..112.5); after
    // that its start catches up, shrinking it to 24.25 at d = 359.
    if (f < 0.25f)
        return { D, D + 22.5f };
    if (f < 0.5f)
        return { D, 4.5f * D - 292.5f };
    return { 2.75f * D - 315.0f, D + 337.5f };
}

int Spinner::getCycleAngle()
{
    // One cycle per 3.6 s: a counter of 12345 ms gives 1234 % 360 = 154.
    return (int) ((juce::Time::getMillisecondCounter() / 10) % 360);
}

Spinner::Shapes Spinner::getShapes (juce::Rectangle<float> area, int d)
{
    Shapes shapes;
    const float w = area.getWidth(), h = area.getHeight();
    // A flat area (no higher than the stroke) is a bar too: W >= 2H avoids dividing by H = 0.
    shapes.bar = w >= 2.0f * h;
    if (shapes.bar)
    {
        const float y = area.getCentreY();
        shapes.track.startNewSubPath (area.getX(), y);
        shapes.track.lineTo (area.getRight(), y);
        shapes.moving.startNewSubPath (area.getX(), y);
        // The bar fills d / 360 of the width: d = 180 covers the left half.
        shapes.moving.lineTo (area.getX() + (float) d / 360.0f * w, y);
        return shapes;
    }

    shapes.track.addEllipse (area);
    shapes.moving = getArcPath (area, d);
    return shapes;
}

juce::Path Spinner::getArcPath (juce::Rectangle<float> area, int d)
{
    const auto arc = getArc (d);
    juce::Path path;
    path.addCentredArc (area.getCentreX(), area.getCentreY(), area.getWidth() * 0.5f, area.getHeight() * 0.5f,
                        juce::degreesToRadians ((float) d * 1.125f), juce::degreesToRadians (arc.a0),
                        juce::degreesToRadians (arc.a1), true);
    return path;
}

void Spinner::visibilityChanged()
{
    updateAnimation();
}

void Spinner::updateAnimation()
{
    // A minimised window tells no component when it comes back: the spinner looks again a few
    // times a second until it shows, then animates.
    const int ticksPerSecond = isShowing() ? 60 : isInMinimisedWindow() ? 4 : 0;
    if (ticksPerSecond == 0)
        stopTimer();
    else if (getTimerInterval() != 1000 / ticksPerSecond)
        startTimerHz (ticksPerSecond);
}

bool Spinner::isInMinimisedWindow() const
{
    const auto* peer = getPeer();
    if (peer == nullptr || ! peer->isMinimised())
        return false;
    // A hidden component anywhere up the chain means the spinner would not show even after the
    // window is restored.
    for (const juce::Component* c = this; c != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return false;
    return true;
}

void Spinner::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    // Inset by half the stroke so the stroke stays inside the bounds: 40 x 40 with thickness 10
    // gives the area (5, 5, 30, 30).
    const float inset = thickness * 0.5f;
    const juce::Rectangle<float> area (bounds.getX() + inset, bounds.getY() + inset,
                                       juce::jmax (0.0f, bounds.getWidth() - thickness),
                                       juce::jmax (0.0f, bounds.getHeight() - thickness));
    const auto shapes = getShapes (area, getCycleAngle());
    const juce::PathStrokeType stroke (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    g.setColour (findColour (trackColourId, false));
    g.strokePath (shapes.track, stroke);
    g.setColour (findColour (spinnerColourId, false));
    g.strokePath (shapes.moving, stroke);
}

void Spinner::timerCallback()
{
    updateAnimation();
    if (isShowing())
        repaint();
}
} // namespace Kest
