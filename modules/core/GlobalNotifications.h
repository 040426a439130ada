#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace Kest
{
/** Signals other processes of the user, and is signalled by them, through named events.

    A signal carries no data: it is a 500 ms pulse on the event whose name is the message.
    Listeners see each pulse at most once and pause 1100 ms after each one they see. All three
    operations may be called from any thread; callbacks run on the message thread. */
class GlobalNotifications
{
public:
    GlobalNotifications();
    ~GlobalNotifications();

    /** Pulses the event `name` once, asynchronously. A call while this object's pulse of the
        same name is still in progress does nothing. */
    void send (const juce::String& name);

    /** From now on `callback` runs on the message thread whenever another party pulses `name`.
        A listener already registered under the name is stopped and replaced. */
    void addListener (const juce::String& name, std::function<void()> callback);

    /** Stops and deletes the listener for `name`, if there is one. */
    void removeListener (const juce::String& name);

    struct Impl;

private:
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (GlobalNotifications)
};
} // namespace Kest
