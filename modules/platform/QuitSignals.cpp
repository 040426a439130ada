#include "modules/platform/QuitSignals.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace Kest::Platform
{
namespace
{
// The handler only writes one byte into a pipe (the one thing a signal handler may safely do);
// the message loop watches the other end. The pipe is made once and kept for the whole run, so
// a handler that is still running on another thread while the handling is taken down never
// writes into a descriptor that has meanwhile been closed and reused.
int pipeFds[2] = { -1, -1 };
std::atomic<int> signalWriteFd { -1 };
bool installed = false; // message thread
std::atomic<bool> demanded { false };
static_assert (std::atomic<bool>::is_always_lock_free, "the signal handler sets it");

void onSignal (int)
{
    const int savedErrno = errno;
    demanded.store (true);
    const int fd = signalWriteFd.load();
    if (fd >= 0)
    {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write (fd, &byte, 1); // a full pipe already says enough
    }
    errno = savedErrno;
}

/** Reads everything waiting in the pipe; true when there was anything. */
bool drain (int fd)
{
    char buffer[64];
    bool any = false;
    for (;;)
    {
        const auto n = ::read (fd, buffer, sizeof (buffer));
        if (n > 0)
            any = true;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return any;
    }
}

constexpr int caughtSignals[] = { SIGTERM, SIGHUP };
} // namespace

struct QuitSignals::Saved
{
    struct sigaction actions[std::size (caughtSignals)] {};
};

// The request reaches the message thread as a posted message, in turn with the others. An
// event-loop callback on the pipe would wait until the message queue runs empty, which a busy
// start-up (thousands of products reporting in) may not let happen for many seconds.
//
// The message itself empties the pipe, and the watching thread waits for it before it looks at
// the pipe again: whatever arrived before the message loop got to the request belongs to it,
// however late the watching thread would have read it.
struct QuitSignals::Watcher
{
    struct Shared
    {
        std::function<void()> callback; // message thread
        bool alive = true;               // message thread

        std::mutex lock;
        std::condition_variable changed;
        bool posted = false;   // a request waits on the message thread
        bool stopping = false; // the watching thread leaves

        void taken()
        {
            {
                const std::lock_guard<std::mutex> hold (lock);
                posted = false;
            }
            changed.notify_all();
        }
    };

    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    int stopFds[2] = { -1, -1 };
    std::thread thread;

    void run (int signalFd)
    {
        for (;;)
        {
            pollfd fds[2] = { { signalFd, POLLIN, 0 }, { stopFds[0], POLLIN, 0 } };
            if (::poll (fds, 2, -1) < 0)
            {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[1].revents != 0)
                return;
            if (fds[0].revents == 0)
                continue;

            std::unique_lock<std::mutex> hold (shared->lock);
            if (shared->stopping)
                return;
            shared->posted = true;
            hold.unlock();
            juce::MessageManager::callAsync ([state = shared, signalFd]
            {
                // After the handling was taken down the pipe belongs to whoever installs next.
                const bool requested = state->alive && drain (signalFd);
                state->taken();
                if (requested && state->callback)
                    state->callback();
            });
            hold.lock();
            shared->changed.wait (hold, [this] { return ! shared->posted || shared->stopping; });
            if (shared->stopping)
                return;
        }
    }
};

bool QuitSignals::wasDemanded() noexcept
{
    return demanded.load();
}

std::unique_ptr<QuitSignals> QuitSignals::install (std::function<void()> onQuitRequest)
{
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr || installed)
        return nullptr;

    if (pipeFds[0] < 0 && ::pipe2 (pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        pipeFds[0] = pipeFds[1] = -1;
        return nullptr;
    }

    std::unique_ptr<QuitSignals> signals (new QuitSignals());
    signals->watcher = std::make_unique<Watcher>();
    if (::pipe2 (signals->watcher->stopFds, O_CLOEXEC) != 0)
        return nullptr;

    drain (pipeFds[0]); // signals of an earlier installation are not this one's business
    demanded = false;
    signalWriteFd = pipeFds[1];
    installed = true;

    signals->saved = std::make_unique<Saved>();
    signals->watcher->shared->callback = std::move (onQuitRequest);

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size (caughtSignals); ++i)
        ::sigaction (caughtSignals[i], &action, &signals->saved->actions[i]);

    auto* watcher = signals->watcher.get();
    watcher->thread = std::thread ([watcher, fd = pipeFds[0]] { watcher->run (fd); });
    return signals;
}

QuitSignals::~QuitSignals()
{
    if (saved != nullptr)
        for (size_t i = 0; i < std::size (caughtSignals); ++i)
            ::sigaction (caughtSignals[i], &saved->actions[i], nullptr);

    if (watcher != nullptr)
    {
        watcher->shared->alive = false; // a request already posted finds nobody
        {
            const std::lock_guard<std::mutex> hold (watcher->shared->lock);
            watcher->shared->stopping = true;
        }
        watcher->shared->changed.notify_all();
        if (watcher->thread.joinable())
        {
            const char byte = 1;
            [[maybe_unused]] const auto written = ::write (watcher->stopFds[1], &byte, 1);
            watcher->thread.join();
        }
        for (auto& fd : watcher->stopFds)
            if (fd >= 0)
                ::close (fd);
    }
    if (saved != nullptr)
        installed = false;
}
} // namespace Kest::Platform
