/*
 * Builds the application's vector icons once, as the namespace-scope paths declared in the header.
 * Each maker draws its shape in its own design units, either as filled shapes or as line drawings
 * turned into filled outlines by stroked. It then passes the result through fitted, which
 * stretches it onto a fixed rectangle and sets non-zero winding. polyline supplies the open line
 * drawings that stroked outlines, and addHole adds the circle at the settings wheel's centre. The
 * paths are built during static initialisation, so code running before main in another file must
 * not assume they are filled in yet.
 */
#include "views/Icons.h"

namespace
{
using juce::MathConstants;
using Rect = juce::Rectangle<float>;

/** Scales the drawing so that its bounds are exactly the icon's design bounds. */
juce::Path fitted (juce::Path path, Rect designBounds)
{
    // Proportions are not preserved (false), so the path's own bounds are stretched separately in
    // x and y onto designBounds; where a maker's shape already measures the same as its rectangle,
    // the transform changes nothing.
    path.applyTransform (path.getTransformToScaleToFit (designBounds, false));
    // With non-zero winding, overlapping parts whose outlines run the same way stay filled instead
    // of being knocked out as they would be under even-odd.
    path.setUsingNonZeroWinding (true);
    return path;
}

/** The outline of a line drawing. Every outline it gives runs the same way round, so outlines
    that overlap add up rather than cancel. */
juce::Path stroked (const juce::Path& lines, float thickness, juce::PathStrokeType::EndCapStyle ends = juce::PathStrokeType::rounded)
{
    juce::Path outline;
    // Curved joints round the corners where segments meet; the cap style only affects the ends of
    // open sub-paths, so closed shapes such as rings ignore it.
    juce::PathStrokeType (thickness, juce::PathStrokeType::curved, ends).createStrokedPath (outline, lines);
    return outline;
}

juce::Path polyline (std::initializer_list<juce::Point<float>> points)
{
    juce::Path path;
    // An empty list yields an empty path; the result is left open, so stroking gives it end caps
    // rather than a closing segment.
    bool first = true;
    for (auto p : points)
    {
        if (first)
            path.startNewSubPath (p);
        else
            path.lineTo (p);
        first = false;
    }
    return path;
}

/** A circle running against the clock (angles here run with it): a hole in a shape drawn the other way. */
void addHole (juce::Path& path, float cx, float cy, float radius)
{
    // startAsNewSubPath is true, which keeps the circle from being joined by a straight line to
    // wherever the path last ended.
    path.addCentredArc (cx, cy, radius, radius, 0.0f, MathConstants<float>::twoPi, 0.0f, true);
    path.closeSubPath();
}

juce::Path makeGridView()
{
    juce::Path path;
    // Squares of 3.2 on a 4.2 pitch leave gaps of 1.0, so the grid measures 11.6 each way before
    // fitted stretches it to about 11.975.
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            path.addRoundedRectangle ((float) column * 4.2f, (float) row * 4.2f, 3.2f, 3.2f, 0.7f);
    return fitted (path, { 1.352f, 0.877f, 11.975f, 11.976f });
}

juce::Path makeListView()
{
    juce::Path path;
    // Bars 1.6 tall on a 3.25 pitch have tops at 0, 3.25 and 6.5, so the stack is 8.1 tall and
    // 10.7 wide; the 0.8 radius is half the height, which makes the ends round.
    for (int row = 0; row < 3; ++row)
        path.addRoundedRectangle (0.0f, (float) row * 3.25f, 10.7f, 1.6f, 0.8f);
    return fitted (path, { 2.220f, 2.802f, 10.692f, 8.126f });
}

juce::Path makeQueue()
{
    juce::Path screen;
    screen.addRoundedRectangle (2.417f, 3.75f, 15.166f, 10.0f, 1.6f);
    // The stroke reaches 0.75 outside the screen rectangle, so x runs from 1.667 to 18.333 and y
    // starts at 3.0; the foot ends at 18.0, which gives exactly the 16.666 x 15 rectangle handed
    // to fitted.
    juce::Path path = stroked (screen, 1.5f);
    // The stand's post and foot are filled rectangles added as they are, not stroked.
    path.addRectangle (9.25f, 14.0f, 1.5f, 2.75f);
    path.addRoundedRectangle (6.0f, 16.5f, 8.0f, 1.5f, 0.75f);
    path.addPath (stroked (polyline ({ { 10.0f, 6.0f }, { 10.0f, 11.0f } }), 1.5f));
    path.addPath (stroked (polyline ({ { 7.75f, 8.9f }, { 10.0f, 11.15f }, { 12.25f, 8.9f } }), 1.5f));
    return fitted (path, { 1.667f, 3.0f, 16.666f, 15.0f });
}

juce::Path makeLogoMark()
{
    juce::Path ring;
    ring.addEllipse (2.0f, 2.0f, 45.0f, 44.879f);
    // The 4-wide stroke adds 2 on each side of the ellipse, so the ring spans 0 to 49 and 0 to
    // 48.879, the same as the fitted rectangle.
    juce::Path path = stroked (ring, 4.0f);
    // Butt ends stop each stroke flush at its endpoints, so the three strokes end exactly where
    // their points put them.
    const auto butt = juce::PathStrokeType::butt;
    path.addPath (stroked (polyline ({ { 18.0f, 13.0f }, { 18.0f, 36.0f } }), 4.5f, butt));
    path.addPath (stroked (polyline ({ { 31.5f, 13.0f }, { 19.5f, 25.0f } }), 4.5f, butt));
    path.addPath (stroked (polyline ({ { 23.0f, 21.5f }, { 32.0f, 36.0f } }), 4.5f, butt));
    return fitted (path, { 0.0f, 0.0f, 49.0f, 48.879f });
}

juce::Path makeLogoWordmark()
{
    juce::Path lines;
    // K
    lines.addPath (polyline ({ { 1.0f, 1.0f }, { 1.0f, 15.0f } }));
    lines.addPath (polyline ({ { 9.0f, 1.0f }, { 1.6f, 8.6f } }));
    lines.addPath (polyline ({ { 4.4f, 5.8f }, { 9.4f, 15.0f } }));
    // E
    lines.addPath (polyline ({ { 21.0f, 1.0f }, { 13.5f, 1.0f }, { 13.5f, 15.0f }, { 21.0f, 15.0f } }));
    lines.addPath (polyline ({ { 13.5f, 8.0f }, { 20.0f, 8.0f } }));
    // S
    juce::Path s;
    // The S is three cubic curves joined end to end, each starting where the last one stopped.
    s.startNewSubPath (33.5f, 3.0f);
    s.cubicTo (31.5f, 0.4f, 25.0f, 0.6f, 25.0f, 4.6f);
    s.cubicTo (25.0f, 8.6f, 34.0f, 7.2f, 34.0f, 11.4f);
    s.cubicTo (34.0f, 15.6f, 26.6f, 15.6f, 24.6f, 13.0f);
    lines.addPath (s);
    // T
    lines.addPath (polyline ({ { 37.0f, 1.0f }, { 48.0f, 1.0f } }));
    lines.addPath (polyline ({ { 42.5f, 1.0f }, { 42.5f, 15.0f } }));
    // The whole drawing is stroked at once with square caps, which extend each open stroke 1.1
    // past its endpoints, and the result is then stretched onto the given rectangle.
    return fitted (stroked (lines, 2.2f, juce::PathStrokeType::square), { 0.0f, 0.645f, 49.874f, 14.357f });
}

juce::Path makeMenu()
{
    juce::Path path;
    // Bars 64 tall, placed every 160 from y 64, cover 64 to 448, which matches the fitted
    // rectangle; the radius of 32 rounds each end fully.
    for (int row = 0; row < 3; ++row)
        path.addRoundedRectangle (0.0f, 64.0f + (float) row * 160.0f, 448.0f, 64.0f, 32.0f);
    return fitted (path, { 0.0f, 64.0f, 448.0f, 384.0f });
}

juce::Path makeSearch()
{
    juce::Path lens;
    lens.addEllipse (1.3f, 1.3f, 11.0f, 11.0f);
    // The 2-wide stroke puts the lens's outer edge at 0.3 and 13.3; the handle starts inside the
    // ring's stroke, so the two outlines overlap and join.
    juce::Path path = stroked (lens, 2.0f);
    path.addPath (stroked (polyline ({ { 10.6f, 10.6f }, { 15.2f, 15.2f } }), 2.2f));
    return fitted (path, { 0.191f, -0.034f, 16.179f, 16.179f });
}

juce::Path makeSettings()
{
    // Eight teeth around a wheel with a hole; the outline runs with the clock.
    constexpr float cx = 256.0f, cy = 256.0f, outer = 256.0f, inner = 196.0f;
    constexpr int teeth = 8;
    // With 8 teeth the step is about 0.785 radians.
    const auto step = MathConstants<float>::twoPi / (float) teeth;
    // Angle 0 points straight up, and angles grow clockwise on screen because y grows downwards:
    // point (0, r) is (256, 256 - r).
    const auto point = [] (float angle, float radius)
    { return juce::Point<float> (cx + radius * std::sin (angle), cy - radius * std::cos (angle)); };

    juce::Path path;
    for (int t = 0; t < teeth; ++t)
    {
        const auto centre = (float) t * step;
        // Each tooth is a trapezium, ±0.26 radians wide at the inner radius and ±0.15 at the
        // outer, so its flanks lean inwards towards the tip.
        const juce::Point<float> corners[] = { point (centre - 0.26f, inner), point (centre - 0.15f, outer),
                                               point (centre + 0.15f, outer), point (centre + 0.26f, inner) };
        for (int c = 0; c < 4; ++c)
        {
            // Only the very first corner starts a sub-path; every other corner and every arc
            // continues it, so the rim is one closed outline.
            if (t == 0 && c == 0)
                path.startNewSubPath (corners[c]);
            else
                path.lineTo (corners[c]);
        }
        // startAsNewSubPath is false, so the arc between this tooth and the next follows on from
        // the tooth's last corner; it spans the step minus 0.52, about 0.265 radians.
        path.addCentredArc (cx, cy, inner, inner, 0.0f, centre + 0.26f, centre + step - 0.26f, false);
    }
    path.closeSubPath();
    addHole (path, cx, cy, 84.0f);
    return fitted (path, { 8.0f, 0.0f, 496.0f, 512.0f });
}

juce::Path makeDownload()
{
    // A cloud: two small bulges and a large one over a flat base.
    juce::Path cloud;
    cloud.startNewSubPath (6.0f, 19.5f);
    // Starting at π, the first bulge begins at (6, 19.5), the point the sub-path already starts
    // at, and runs over the left side and the top to 2π + 0.5.
    cloud.addCentredArc (6.0f, 14.5f, 5.0f, 5.0f, 0.0f, MathConstants<float>::pi, MathConstants<float>::twoPi + 0.5f, false);
    cloud.addCentredArc (12.5f, 10.5f, 6.0f, 6.0f, 0.0f, -1.2f, 1.25f, false);
    // The last bulge ends at angle π, at (17.5, 19.5); closeSubPath then draws the flat base back
    // to (6, 19.5).
    cloud.addCentredArc (17.5f, 14.0f, 5.5f, 5.5f, 0.0f, 0.3f, MathConstants<float>::pi, false);
    cloud.closeSubPath();
    juce::Path path = stroked (cloud, 2.0f);
    // The arrow is stroked separately, inside the cloud's outline.
    path.addPath (stroked (polyline ({ { 12.0f, 10.0f }, { 12.0f, 17.0f } }), 2.0f));
    path.addPath (stroked (polyline ({ { 9.0f, 14.0f }, { 12.0f, 17.0f }, { 15.0f, 14.0f } }), 2.0f));
    return fitted (path, { 0.999f, 4.075f, 22.002f, 15.926f });
}

juce::Path makeCancel()
{
    juce::Path circle;
    circle.addEllipse (0.75f, 0.75f, 11.5f, 11.5f);
    // A stroke width of 1 puts the circle's outer edge at 0.25 and 12.75, which is the fitted
    // rectangle, so fitted leaves the icon where it is.
    juce::Path path = stroked (circle, 1.0f);
    path.addPath (stroked (polyline ({ { 4.3f, 4.3f }, { 8.7f, 8.7f } }), 1.2f));
    path.addPath (stroked (polyline ({ { 8.7f, 4.3f }, { 4.3f, 8.7f } }), 1.2f));
    return fitted (path, { 0.25f, 0.25f, 12.5f, 12.5f });
}

juce::Path makeTick()
{
    return fitted (stroked (polyline ({ { 1.5f, 6.5f }, { 5.6f, 10.4f }, { 14.5f, 1.5f } }), 1.9f),
                   { 0.529f, 0.592f, 14.919f, 10.771f });
}
} // namespace

namespace Icons
{
// Within this file the globals are built in the order written, each by its own maker.
const juce::Path gridView = makeGridView();
const juce::Path listView = makeListView();
const juce::Path queue = makeQueue();
const juce::Path logoMark = makeLogoMark();
const juce::Path logoWordmark = makeLogoWordmark();
const juce::Path menu = makeMenu();
const juce::Path search = makeSearch();
const juce::Path settings = makeSettings();
const juce::Path download = makeDownload();
const juce::Path cancel = makeCancel();
const juce::Path tick = makeTick();
} // namespace Icons
