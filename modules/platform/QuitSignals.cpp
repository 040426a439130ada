#include "modules/platform/QuitSignals.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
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

void onSignal (int)
{
    const int savedErrno = errno;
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

std::unique_ptr<QuitSignals> QuitSignals::install (std::function<void()> onQuitRequest)
{
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr || installed)
        return nullptr;

    if (pipeFds[0] < 0 && ::pipe2 (pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        pipeFds[0] = pipeFds[1] = -1;
        return nullptr;
    }
    drain (pipeFds[0]); // signals of an earlier installation are not this one's business
    signalWriteFd = pipeFds[1];
    installed = true;

    std::unique_ptr<QuitSignals> signals (new QuitSignals());
    signals->saved = std::make_unique<Saved>();
    signals->callback = std::move (onQuitRequest);
    signals->readFd = pipeFds[0];

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size (caughtSignals); ++i)
        ::sigaction (caughtSignals[i], &action, &signals->saved->actions[i]);

    auto* self = signals.get();
    juce::LinuxEventLoop::registerFdCallback (pipeFds[0], [self] (int fd)
    {
        if (drain (fd) && self->callback)
            self->callback();
    });
    return signals;
}

QuitSignals::~QuitSignals()
{
    for (size_t i = 0; i < std::size (caughtSignals); ++i)
        ::sigaction (caughtSignals[i], &saved->actions[i], nullptr);

    juce::LinuxEventLoop::unregisterFdCallback (readFd);
    installed = false;
}
} // namespace Kest::Platform
