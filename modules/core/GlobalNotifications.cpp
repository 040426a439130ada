#include "modules/core/GlobalNotifications.h"

#include "modules/core/Logging.h"
#include "modules/platform/NamedEvents.h"

#include <juce_events/juce_events.h>

#include <map>
#include <mutex>

namespace Kest
{
namespace
{
constexpr int pulseMilliseconds = 500;
constexpr int pauseAfterPulseMilliseconds = 1100;
constexpr int receiverStopMilliseconds = 100;
constexpr int senderStopMilliseconds = 600;
constexpr int firstRearmDelayMilliseconds = 100;
constexpr int longestRearmDelayMilliseconds = 5000;
} // namespace

struct GlobalNotifications::Impl
{
    class Sender : public juce::Thread
    {
    public:
        explicit Sender (const juce::String& eventName)
            : juce::Thread ("GlobalNotifications::Impl::Sender"),
              name (eventName),
              event (Platform::NamedEvent::open (name, Platform::NamedEvent::Use::signal))
        {
        }

        ~Sender() override
        {
            waitForThreadToExit (senderStopMilliseconds);
            // The pulse thread still uses the event until it ends: never close it under it.
            waitForThreadToExit (-1);
            event.reset();
        }

        void run() override
        {
            if (event == nullptr)
                return;
            if (! event->set())
            {
                // The events folder went away meanwhile (a clean-up of the runtime or temp
                // folder): open the event again, which makes the folder anew.
                if (auto fresh = Platform::NamedEvent::open (name, Platform::NamedEvent::Use::signal))
                    event = std::move (fresh);
                if (! event->set())
                    return;
            }
            juce::Thread::sleep (pulseMilliseconds);
            event->reset();
        }

        const juce::String name;
        std::unique_ptr<Platform::NamedEvent> event;
    };

    class Recver : public juce::Thread
    {
    public:
        Recver (const juce::String& eventName, std::function<void()> cb)
            : juce::Thread ("GlobalNotifications::Impl::Recver"),
              name (eventName),
              event (Platform::NamedEvent::open (name, Platform::NamedEvent::Use::wait)),
              stopEvent (Platform::WakeEvent::create()),
              callback (std::move (cb))
        {
            if (event != nullptr && stopEvent != nullptr)
                startThread (juce::Thread::Priority::low);
        }

        ~Recver() override
        {
            if (stopEvent != nullptr)
                stopEvent->signal();
            signalThreadShouldExit();
            // The thread wakes at once through the stop event; it is never killed, and the
            // handles are closed only once it has ended.
            if (! waitForThreadToExit (receiverStopMilliseconds))
                waitForThreadToExit (-1);
            event.reset();
            stopEvent.reset();
            callback = nullptr;
        }

        void run() override
        {
            while (! threadShouldExit())
            {
                const auto result = event->waitUntilSet (*stopEvent);
                if (result == Platform::NamedEvent::WaitResult::woken || threadShouldExit())
                    return;

                if (result == Platform::NamedEvent::WaitResult::failed)
                {
                    // The watch broke (the events folder was removed or replaced): watch anew.
                    if (! rearm())
                        return;
                    continue;
                }

                juce::MessageManager::callAsync (callback);

                if (stopEvent->wait (pauseAfterPulseMilliseconds))
                    return;
            }
        }

        /** Opens the event again, waiting a little longer after each failed try. False when the
            receiver is asked to stop meanwhile. */
        bool rearm()
        {
            Kest::Logging::logMessage ("Watch of the named event " + name.quoted() + " broke; watching it again",
                                       Kest::LogLevel::warn);
            bool reported = false;
            for (int delay = firstRearmDelayMilliseconds;; delay = juce::jmin (delay * 2, longestRearmDelayMilliseconds))
            {
                if (stopEvent->wait (delay) || threadShouldExit())
                    return false;
                if (auto fresh = Platform::NamedEvent::open (name, Platform::NamedEvent::Use::wait))
                {
                    event = std::move (fresh);
                    return true;
                }
                if (! reported)
                    Kest::Logging::logMessage ("Cannot watch the named event " + name.quoted() + "; trying again",
                                               Kest::LogLevel::error);
                reported = true;
            }
        }

        const juce::String name;
        std::unique_ptr<Platform::NamedEvent> event;
        std::unique_ptr<Platform::WakeEvent> stopEvent;
        std::function<void()> callback;
    };

    std::map<juce::String, std::unique_ptr<Recver>> receivers;
    std::map<juce::String, std::unique_ptr<Sender>> senders;
    std::mutex lock; // guards both maps: the three operations are called from worker threads
};

GlobalNotifications::GlobalNotifications() : impl (std::make_unique<Impl>())
{
}

GlobalNotifications::~GlobalNotifications()
{
    impl->senders.clear();
    impl->receivers.clear();
}

void GlobalNotifications::send (const juce::String& name)
{
    const std::lock_guard<std::mutex> guard (impl->lock);
    auto& sender = impl->senders[name];
    if (sender == nullptr)
        sender = std::make_unique<Impl::Sender> (name);
    // Does nothing while a pulse of this sender is still in progress.
    sender->startThread (juce::Thread::Priority::low);
}

void GlobalNotifications::addListener (const juce::String& name, std::function<void()> callback)
{
    auto receiver = std::make_unique<Impl::Recver> (name, std::move (callback));
    {
        const std::lock_guard<std::mutex> guard (impl->lock);
        std::swap (impl->receivers[name], receiver);
    }
    // `receiver` now holds the one that was replaced; it stops here, outside the lock.
}

void GlobalNotifications::removeListener (const juce::String& name)
{
    std::unique_ptr<Impl::Recver> removed;
    {
        const std::lock_guard<std::mutex> guard (impl->lock);
        if (auto found = impl->receivers.find (name); found != impl->receivers.end())
        {
            removed = std::move (found->second);
            impl->receivers.erase (found);
        }
    }
}
} // namespace Kest
