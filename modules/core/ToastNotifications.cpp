#include "modules/core/ToastNotifications.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace Kest
{
namespace
{
// The shown-toast list. Dismissals arrive on the notification system's thread while the
// toast thread shows and clears toasts, hence the lock. Both live until the process ends:
// the toast thread may still be at work while static objects are destroyed.
std::mutex& shownLock = *new std::mutex();
std::vector<juce::int64>& shown = *new std::vector<juce::int64>();

/** Talks to the notification server on a thread of its own, one request after another: a
    server or bus that does not answer (each call may wait seconds for its time-out) never holds
    up the caller, which is the message thread. Created on first use and kept until the process
    ends; its thread is never joined. */
class ToastThread
{
public:
    static ToastThread& instance()
    {
        static auto* worker = new ToastThread();
        return *worker;
    }

    void post (std::function<void()> task)
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            tasks.push_back (std::move (task));
        }
        changed.notify_all();
    }

    bool waitUntilIdle (int timeoutMs)
    {
        std::unique_lock<std::mutex> guard (lock);
        return changed.wait_for (guard, std::chrono::milliseconds (juce::jmax (0, timeoutMs)),
                                 [this] { return tasks.empty() && ! busy; });
    }

private:
    ToastThread()
    {
        std::thread ([this] { run(); }).detach();
    }

    void run()
    {
        juce::Thread::setCurrentThreadName ("ToastNotifications");
        for (;;)
        {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> guard (lock);
                changed.wait (guard, [this] { return ! tasks.empty(); });
                task = std::move (tasks.front());
                tasks.pop_front();
                busy = true;
            }
            task();
            {
                const std::lock_guard<std::mutex> guard (lock);
                busy = false;
            }
            changed.notify_all();
        }
    }

    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::function<void()>> tasks;
    bool busy = false;
};

void showNow (const juce::String& appName, const juce::String& title, const juce::String& body);
void clearNow();
} // namespace

void ToastHandler::toastDismissed (Platform::ToastKit::DismissalReason)
{
    const std::lock_guard<std::mutex> guard (shownLock);
    shown.erase (std::remove (shown.begin(), shown.end(), id), shown.end());
}

juce::String buildDateStamp()
{
    // __DATE__ reads "Mmm dd yyyy".
    const juce::String date (__DATE__);
    const juce::StringArray months { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    const auto month = months.indexOf (date.substring (0, 3)) + 1;
    const auto day = date.substring (4, 6).trim().getIntValue();
    const auto year = date.substring (7).getIntValue();
    return juce::String (year).paddedLeft ('0', 4) + juce::String (month).paddedLeft ('0', 2)
         + juce::String (day).paddedLeft ('0', 2);
}

void showToastNotification (juce::String appName, juce::String title, juce::String body)
{
    ToastThread::instance().post ([appName, title, body] { showNow (appName, title, body); });
}

void clearToastNotifications()
{
    ToastThread::instance().post ([] { clearNow(); });
}

bool waitForToastNotifications (int timeoutMs)
{
    return ToastThread::instance().waitUntilIdle (timeoutMs);
}

std::vector<juce::int64> shownToastNotifications()
{
    const std::lock_guard<std::mutex> guard (shownLock);
    return shown;
}

namespace
{
void showNow (const juce::String& appName, const juce::String& title, const juce::String& body)
{
    auto& kit = Platform::ToastKit::instance();
    if (! kit.isCompatible())
        return;

    if (! kit.isInitialized())
    {
        kit.setAppName (appName);
        kit.setAppUserModelId (Platform::ToastKit::configureAppUserModelId ("Kest", appName, appName, buildDateStamp()));
        kit.initialize();
    }
    if (! kit.isInitialized())
        return;

    auto handler = std::make_unique<ToastHandler>();
    auto* handlerPointer = handler.get();

    // Held across the show so that a dismissal cannot overtake the id's entry in the list.
    const std::lock_guard<std::mutex> guard (shownLock);
    const auto id = kit.showToast (title, body, std::move (handler));
    if (id >= 0)
        handlerPointer->id = id; // on failure the kit has already dropped the handler
    shown.push_back (id);
}

void clearNow()
{
    auto& kit = Platform::ToastKit::instance();
    if (! kit.isInitialized())
        return;

    std::vector<juce::int64> ids;
    {
        const std::lock_guard<std::mutex> guard (shownLock);
        ids = shown;
    }
    for (auto id : ids)
        kit.hideToast (id);
    kit.clear();

    const std::lock_guard<std::mutex> guard (shownLock);
    shown.clear();
}
} // namespace
} // namespace Kest
