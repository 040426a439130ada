/*
 * Ties the listener to one component at a time: attaching first drops any earlier registration,
 * and the destructor detaches.
 */
#include "modules/widgets/LambdaMouseListener.h"

namespace Kest
{
LambdaMouseListener::LambdaMouseListener (juce::Component& component, bool nested)
{
    attach (component, nested);
}

LambdaMouseListener::~LambdaMouseListener()
{
    detach();
}

void LambdaMouseListener::attach (juce::Component& component, bool nested)
{
    detach();
    target = &component;
    component.addMouseListener (this, nested);
}

void LambdaMouseListener::detach()
{
    // A component that has been deleted leaves the safe pointer null, so there is nothing to
    // remove.
    if (auto* component = target.getComponent())
        component->removeMouseListener (this);
    target = nullptr;
}
} // namespace Kest
