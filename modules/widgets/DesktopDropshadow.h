#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace Kest
{
/** A soft shadow behind another component, 11 pixels larger on every side. It lives beside its
    target in the target's parent, or as a window of its own when the target is a desktop
    window, follows the target's bounds, order and visibility, and deletes itself when the
    target is deleted. Create it with `new` and never delete it.

    A window of its own needs a desktop that shows translucent windows: where it cannot
    (canBeTranslucentOnDesktop() false), a shadow for a desktop window is made hidden and
    stays so, since it would be drawn as a black box. */
class DesktopDropshadow : public juce::Component,
                          public juce::ComponentListener
{
public:
    explicit DesktopDropshadow (juce::Component& target);
    ~DesktopDropshadow() override;

    void paint (juce::Graphics& g) override;
    void componentMovedOrResized (juce::Component&, bool moved, bool resized) override;
    void componentBroughtToFront (juce::Component&) override;
    void componentVisibilityChanged (juce::Component&) override;
    void componentBeingDeleted (juce::Component&) override;

    /** True when windows on the desktop can be partly transparent. Tests may pretend either way
        with translucencyOverride(). */
    static bool canBeTranslucentOnDesktop();
    static std::optional<bool>& translucencyOverride();

    juce::Component* target = nullptr;

private:
    void followTarget();
    void updateVisibility();

    bool onDesktop = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DesktopDropshadow)
};
} // namespace Kest
