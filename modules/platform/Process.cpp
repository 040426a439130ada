/*
 * Starts child programs with posix_spawnp and tracks one child per ChildProcess object: start
 * builds argv and a merged environment, sends output to a pipe or the null device, and records pid
 * and outputPipe. Every wait goes through collect, which reaps the child with waitpid and stores
 * exitCode once; after that every wait returns the stored code without touching the pid again.
 * sleepUntilEnd blocks between collect calls on a pidfd, and waitForExitOrStop adds an eventfd fed
 * by the worker's exit signal. Captured output is read in chunks, and waitForLine keeps unread
 * text in pending for readAllOutput.
 */
#include "modules/platform/Process.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace Kest::Platform
{
namespace
{
/** A descriptor that becomes readable once the child ends (close-on-exec), or -1 where the
    kernel has none (before Linux 5.3). */
int openPidFd (pid_t pid)
{
#ifdef SYS_pidfd_open
    return (int) ::syscall (SYS_pidfd_open, pid, 0);
#else
    juce::ignoreUnused (pid);
    errno = ENOSYS;
    return -1;
#endif
}

/** An event descriptor that becomes readable when the calling worker (its thread-pool job, else
    its juce::Thread) is told to exit, for as long as this object lives. */
class ExitSignalWake final : private juce::Thread::Listener
{
public:
    // The counter starts at 0 and the descriptor is non-blocking, so clear() can read until it is
    // empty. A thread-pool job is preferred over the thread running it; when neither is found,
    // hearsExitSignal() is false and the caller has to poll.
    ExitSignalWake() : fd (::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        if (fd < 0)
            return;
        if ((job = juce::ThreadPoolJob::getCurrentThreadPoolJob()) != nullptr)
            job->addListener (this);
        else if ((thread = juce::Thread::getCurrentThread()) != nullptr)
            thread->addListener (this);
    }

    ~ExitSignalWake() override
    {
        // Once removed, no signal is being delivered to this object any more: the descriptor
        // may go.
        if (job != nullptr)
            job->removeListener (this);
        else if (thread != nullptr)
            thread->removeListener (this);
        if (fd >= 0)
            ::close (fd);
    }

    ExitSignalWake (const ExitSignalWake&) = delete;
    ExitSignalWake& operator= (const ExitSignalWake&) = delete;

    bool hearsExitSignal() const { return job != nullptr || thread != nullptr; }
    int descriptor() const { return fd; }

    void clear()
    {
        std::uint64_t count = 0;
        // A read of an eventfd returns the whole count and sets it to 0; the next read fails with
        // EAGAIN because of EFD_NONBLOCK, which ends the loop.
        while (fd >= 0 && ::read (fd, &count, sizeof (count)) > 0)
        {
        }
    }

private:
    void exitSignalSent() override
    {
        // Adds 1 to the counter, which makes the descriptor readable for the poll in
        // sleepUntilEnd; the result is ignored because a counter that is already above 0 wakes the
        // poll anyway.
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write (fd, &one, sizeof (one));
    }

    const int fd;
    juce::ThreadPoolJob* job = nullptr;
    juce::Thread* thread = nullptr;
};
} // namespace

juce::File currentExecutable()
{
    char buffer[4096];
    // readlink adds no terminating NUL, so the name is built from the returned length; a failure
    // (-1) falls back to JUCE's own lookup.
    const auto length = ::readlink ("/proc/self/exe", buffer, sizeof (buffer) - 1);
    if (length > 0)
        return juce::File (juce::String::fromUTF8 (buffer, (int) length));
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
}

bool makeExecutableByOwner (const juce::File& file)
{
    struct stat info {};
    const auto path = file.getFullPathName().toStdString();
    if (::stat (path.c_str(), &info) != 0)
        return false;
    // An owner-execute bit that is already set returns true without a chmod; otherwise the current
    // bits, setuid, setgid and sticky included, are kept and only S_IXUSR is added, e.g. 0644
    // becomes 0744.
    return (info.st_mode & S_IXUSR) != 0 || ::chmod (path.c_str(), (info.st_mode & 07777) | S_IXUSR) == 0;
}

ChildProcess::~ChildProcess()
{
    // The read end is closed first, so a child blocked on a full pipe has its write fail. A single
    // non-blocking check follows; a child that still runs is killed and reaped with a blocking
    // wait.
    if (outputPipe >= 0)
        ::close (outputPipe);
    if (pid > 0 && ! waitForExit (0))
    {
        ::kill (pid, SIGKILL);
        waitForExit (-1);
    }
}

bool ChildProcess::start (const juce::StringArray& arguments, const Options& options)
{
    // isRunning reaps a child that has ended, so only a live child blocks a new start.
    if (arguments.isEmpty() || isRunning())
        return false;

    // A child that has ended (and been reaped) gives way to the new one.
    if (pid > 0)
    {
        // exitCode is still set here, so detach starts no reaping thread; it only clears pid and
        // closes the old pipe.
        detach();
        exitCode.reset();
        startError = 0;
    }

    std::vector<std::string> argumentText, environmentText;
    for (auto& a : arguments)
        argumentText.push_back (a.toStdString());

    // An inherited variable is dropped when any option entry has the same name before "=", and
    // only entries that contain "=" are added back, so {"LANG=C", "DEBUG"} replaces LANG and
    // removes DEBUG.
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    {
        const juce::String entry = juce::String::fromUTF8 (*e);
        const auto name = entry.upToFirstOccurrenceOf ("=", false, false);
        bool overridden = false;
        for (auto& o : options.environment)
            overridden = overridden || o.upToFirstOccurrenceOf ("=", false, false) == name;
        if (! overridden)
            environmentText.push_back (*e);
    }
    for (auto& o : options.environment)
        if (o.containsChar ('='))
            environmentText.push_back (o.toStdString());

    // The char* arrays point into argumentText and environmentText, which must stay alive and
    // unchanged until posix_spawnp returns; both arrays end with nullptr, as exec expects.
    std::vector<char*> argv, envp;
    for (auto& a : argumentText)
        argv.push_back (a.data());
    argv.push_back (nullptr);
    for (auto& e : environmentText)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    int pipeEnds[2] = { -1, -1 };
    if (options.captureOutput)
    {
        // Both ends are close-on-exec. The dup2 copies in the child lose that flag, so after exec
        // the child keeps only its stdout and stderr on the pipe.
        if (::pipe2 (pipeEnds, O_CLOEXEC) != 0)
        {
            startError = errno;
            posix_spawn_file_actions_destroy (&actions);
            return false;
        }
        posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDERR_FILENO);
    }
    else if (options.discardOutput)
    {
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        // stderr is duplicated from the freshly opened stdout, so both share one /dev/null
        // description.
        posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);
    }

    // The C library reports a failed exec as the spawn's own failure, so a true result means
    // the program runs.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    if (options.newSession)
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSID);
    const int result = ::posix_spawnp (&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
    // The parent's write end is closed in every case, so the read end reports the end of output
    // once the child, and anything that inherited its stdout, has closed theirs.
    if (pipeEnds[1] >= 0)
        ::close (pipeEnds[1]);

    if (result != 0)
    {
        // posix_spawnp returns the error number instead of setting errno, so it is stored as it
        // is; pid is cleared so that no later call treats it as a child.
        startError = result;
        pid = 0;
        if (pipeEnds[0] >= 0)
            ::close (pipeEnds[0]);
        return false;
    }
    outputPipe = pipeEnds[0];
    return true;
}

void ChildProcess::detach()
{
    // Nobody waits for it any more: a thread of its own collects its end. The thread holds
    // nothing but the number, so the program may end while it still waits.
    if (pid > 0 && ! exitCode)
    {
        try
        {
            std::thread ([child = pid]
            {
                int status = 0;
                // waitpid is retried only on EINTR; any other failure ends the thread.
                while (::waitpid (child, &status, 0) < 0 && errno == EINTR)
                {
                }
            }).detach();
        }
        catch (const std::system_error&)
        {
            // No thread to be had: the child stays a zombie once it ends, until this program ends.
        }
    }
    // pid is cleared even when no thread could be started, so this object no longer waits for,
    // signals or kills that child.
    pid = 0;
    if (outputPipe >= 0)
        ::close (outputPipe);
    outputPipe = -1;
}

bool ChildProcess::isRunning()
{
    return pid > 0 && ! waitForExit (0);
}

ChildProcess::Collected ChildProcess::collect (bool block)
{
    for (;;)
    {
        int status = 0;
        const auto r = ::waitpid (pid, &status, block ? 0 : WNOHANG);
        if (r == pid)
        {
            // A normal exit gives its status; a signal gives 128 plus its number, e.g. SIGKILL (9)
            // gives 137.
            exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
            return Collected::ended;
        }
        // A result of 0 only comes with WNOHANG, for a child that still runs.
        if (r == 0)
            return Collected::running;
        // Any other failure, such as ECHILD when the pid is no longer a child to wait for, reports
        // lost with exitCode left empty.
        if (errno != EINTR)
            return Collected::lost;
    }
}

void ChildProcess::sleepUntilEnd (int timeoutMs, int wakeFd)
{
    const int pidFd = openPidFd (pid);
    pollfd descriptors[2];
    nfds_t count = 0;
    if (pidFd >= 0)
        descriptors[count++] = { pidFd, POLLIN, 0 };
    if (wakeFd >= 0)
        descriptors[count++] = { wakeFd, POLLIN, 0 };

    // Without a descriptor for the child's end, its end is looked for every 5 ms.
    const int slice = pidFd >= 0 ? timeoutMs : (timeoutMs < 0 ? 5 : std::min (timeoutMs, 5));
    ::poll (descriptors, count, slice); // a signal handled meanwhile ends it early: the callers look again
    if (pidFd >= 0)
        ::close (pidFd);
}

std::optional<int> ChildProcess::waitForExit (int timeoutMs)
{
    // A stored exitCode is returned without another waitpid, because a reaped pid may be reused by
    // another process; a pid of 0 (never started or detached) gives an empty result.
    if (exitCode || pid <= 0)
        return exitCode;
    if (timeoutMs < 0)
    {
        collect (true);
        return exitCode;
    }

    const auto start = juce::Time::getMillisecondCounter();
    // A result of lost also ends the loop, with an empty result. A timeout of 0 makes one
    // non-blocking collect, after which left <= 0 breaks; isRunning and the destructor probe the
    // child this way.
    while (collect (false) == Collected::running)
    {
        // The time left is recomputed after each wake, so early returns from poll (signals, 5 ms
        // slices) do not stretch the total wait.
        const int left = timeoutMs - (int) (juce::Time::getMillisecondCounter() - start);
        if (left <= 0)
            break;
        sleepUntilEnd (left, -1);
    }
    return exitCode;
}

std::optional<int> ChildProcess::waitForExitOrStop (const std::function<bool()>& shouldStop, int askEveryMs)
{
    if (exitCode || pid <= 0 || ! shouldStop)
        return waitForExit (-1);

    // Listening before the first question: a signal sent after it wakes the sleep below.
    ExitSignalWake wake;
    // With a listener the sleep has no limit, and only the child's end or an exit signal wakes it;
    // without one, shouldStop is asked at least every askEveryMs, and never more often than every
    // 1 ms.
    const int timeout = wake.hearsExitSignal() ? -1 : std::max (askEveryMs, 1);
    while (collect (false) == Collected::running && ! shouldStop())
    {
        sleepUntilEnd (timeout, wake.descriptor());
        // The counter is emptied after each wake, so a single exit signal that shouldStop ignores
        // cannot keep poll returning at once.
        wake.clear();
    }
    return exitCode;
}

juce::String ChildProcess::readOutput (int timeoutMs)
{
    if (outputPipe < 0)
        return {};

    pollfd p { outputPipe, POLLIN, 0 };
    int r;
    do
        r = ::poll (&p, 1, timeoutMs);
    while (r < 0 && errno == EINTR);
    // A result of 0 is a timeout; both it and an error give empty text.
    if (r <= 0)
        return {};

    char buffer[4096];
    ssize_t length;
    // One read of up to 4096 bytes; a read of 0 means every writer has closed the pipe.
    do
        length = ::read (outputPipe, buffer, sizeof (buffer));
    while (length < 0 && errno == EINTR);
    if (length <= 0)
        return {};
    return juce::String::fromUTF8 (buffer, (int) length);
}

bool ChildProcess::waitForLine (const juce::String& line, int timeoutMs)
{
    const auto start = juce::Time::getMillisecondCounter();
    for (;;)
    {
        // Only complete lines are tested. A trailing fragment stays in pending until its newline
        // arrives, and lines after a match stay there for later reads.
        while (pending.containsChar ('\n'))
        {
            const auto first = pending.upToFirstOccurrenceOf ("\n", false, false);
            pending = pending.fromFirstOccurrenceOf ("\n", false, false);
            // trimEnd drops a trailing "\r" or spaces, so "ready\r\n" matches "ready".
            if (first.trimEnd() == line)
                return true;
        }
        const int left = timeoutMs - (int) (juce::Time::getMillisecondCounter() - start);
        if (left <= 0)
            return false;
        const auto more = readOutput (left);
        // An empty chunk means a timeout or the end of output; either way the line did not come.
        if (more.isEmpty())
            return false;
        pending << more;
    }
}

juce::String ChildProcess::readAllOutput()
{
    // Text already buffered by waitForLine comes first, so nothing read earlier is lost.
    auto text = pending;
    pending.clear();
    for (;;)
    {
        // Blocks without a time limit, so this returns only when the output ends.
        const auto more = readOutput (-1);
        if (more.isEmpty())
            return text;
        text << more;
    }
}

void ChildProcess::kill (int signal)
{
    // Nothing is sent once the child has been reaped, because its pid may by then name another
    // process.
    if (pid > 0 && ! exitCode)
        ::kill (pid, signal);
}
} // namespace Kest::Platform
