/*
 * Keeps a blurred shadow glued to a target component. The constructor puts the shadow beside the
 * target in the same parent, or in a window of its own for a top-level target, then listens to the
 * target so that its bounds, stacking order and visibility keep following it. The shadow owns
 * itself and deletes itself from the target's deletion callback.
 */
#include "modules/widgets/DesktopDropshadow.h"

#include "modules/widgets/ImageEffects.h"
#include "modules/widgets/style/LookAndFeel.h"

namespace Kest
{
// A function-local static, so one override is shared by every shadow.
std::optional<bool>& DesktopDropshadow::translucencyOverride()
{
    static std::optional<bool> value;
    return value;
}

bool DesktopDropshadow::canBeTranslucentOnDesktop()
{
    // An override that holds a value wins over the platform's answer.
    if (const auto forced = translucencyOverride())
        return *forced;
    return juce::Desktop::canUseSemiTransparentWindows();
}

DesktopDropshadow::DesktopDropshadow (juce::Component& targetComponent)
    : target (&targetComponent)
{
    setLookAndFeel (&target->getLookAndFeel());
    setInterceptsMouseClicks (false, false);
    setOpaque (false);

    // As a sibling of the target, the shadow shares the coordinate space of the target's bounds.
    if (auto* parent = target->getParentComponent())
    {
        parent->addAndMakeVisible (this);
    }
    else
    {
        // onDesktop is set even when no window is made; updateVisibility then keeps the shadow
        // hidden, because isOnDesktop() stays false.
        onDesktop = true;
        if (canBeTranslucentOnDesktop())
        {
            addToDesktop (juce::ComponentPeer::windowIgnoresKeyPresses | juce::ComponentPeer::windowIgnoresMouseClicks
                          | juce::ComponentPeer::windowIsTemporary);
            setAlwaysOnTop (true);
            const float scale = target->getDesktopScaleFactor();
            setTransform (juce::AffineTransform::scale (scale));
        }
    }

    target->addComponentListener (this);
    // Bounds first, then order and visibility; toBehind works only between siblings or between
    // desktop windows.
    followTarget();
    toBehind (target);
    updateVisibility();
}

DesktopDropshadow::~DesktopDropshadow()
{
    if (target != nullptr)
        target->removeComponentListener (this);
    // Drops the look and feel borrowed from the target.
    setLookAndFeel (nullptr);
}

void DesktopDropshadow::followTarget()
{
    // 11 pixels out on each side; e.g. a target at (100, 50) sized 200x100 gives a shadow at (89,
    // 39) sized 222x122.
    setBounds (target->getBounds().expanded (11));
}

void DesktopDropshadow::componentMovedOrResized (juce::Component&, bool, bool)
{
    followTarget();
}

void DesktopDropshadow::componentBroughtToFront (juce::Component&)
{
    // Whenever the target is raised, the shadow goes straight back under it.
    toBehind (target);
}

void DesktopDropshadow::updateVisibility()
{
    // A shadow window on a desktop without translucency would be a black box: it stays hidden.
    setVisible (target->isVisible() && (! onDesktop || isOnDesktop()));
}

void DesktopDropshadow::componentVisibilityChanged (juce::Component&)
{
    updateVisibility();
}

void DesktopDropshadow::componentBeingDeleted (juce::Component&)
{
    // Stops listening and clears target before the self-delete, so the destructor does not touch
    // the dying target.
    target->removeComponentListener (this);
    target = nullptr;
    delete this;
}

void DesktopDropshadow::paint (juce::Graphics& g)
{
    // Draws nothing unless the toolkit's LookAndFeel is in use, or when there is no area for the
    // image.
    if (dynamic_cast<LookAndFeel*> (&getLookAndFeel()) == nullptr || getWidth() <= 0 || getHeight() <= 0)
        return;

    // The image is rebuilt on every paint: a half-alpha black rounded rectangle 10 pixels in from
    // each edge, blurred by applyStackBlur into the margin.
    juce::Image shadow (juce::Image::ARGB, getWidth(), getHeight(), true);
    {
        juce::Graphics sg (shadow);
        sg.setColour (juce::Colours::black.withAlpha (0.5f));
        sg.fillRoundedRectangle (10.0f, 10.0f, (float) juce::jmax (0, getWidth() - 20),
                                 (float) juce::jmax (0, getHeight() - 20), 4.0f);
    }
    applyStackBlur (shadow, 10);
    g.drawImage (shadow, getLocalBounds().toFloat());
}
} // namespace Kest
