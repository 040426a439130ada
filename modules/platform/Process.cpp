#include "modules/platform/Process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace Kest::Platform
{
juce::File currentExecutable()
{
    char buffer[4096];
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
    return (info.st_mode & S_IXUSR) != 0 || ::chmod (path.c_str(), (info.st_mode & 07777) | S_IXUSR) == 0;
}

ChildProcess::~ChildProcess()
{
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
    if (arguments.isEmpty() || isRunning())
        return false;

    // A child that has ended (and been reaped) gives way to the new one.
    if (pid > 0)
    {
        detach();
        exitCode.reset();
        startError = 0;
    }

    std::vector<std::string> argumentText, environmentText;
    for (auto& a : arguments)
        argumentText.push_back (a.toStdString());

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
    if (pipeEnds[1] >= 0)
        ::close (pipeEnds[1]);

    if (result != 0)
    {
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
    pid = 0;
    if (outputPipe >= 0)
        ::close (outputPipe);
    outputPipe = -1;
}

bool ChildProcess::isRunning()
{
    return pid > 0 && ! waitForExit (0);
}

std::optional<int> ChildProcess::waitForExit (int timeoutMs)
{
    if (exitCode || pid <= 0)
        return exitCode;

    const auto start = juce::Time::getMillisecondCounter();
    for (;;)
    {
        int status = 0;
        const auto r = ::waitpid (pid, &status, timeoutMs < 0 ? 0 : WNOHANG);
        if (r == pid)
        {
            exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
            return exitCode;
        }
        if (r < 0 && errno != EINTR)
            return std::nullopt;
        if (timeoutMs >= 0)
        {
            if ((int) (juce::Time::getMillisecondCounter() - start) >= timeoutMs)
                return std::nullopt;
            juce::Thread::sleep (5);
        }
    }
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
    if (r <= 0)
        return {};

    char buffer[4096];
    ssize_t length;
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
        while (pending.containsChar ('\n'))
        {
            const auto first = pending.upToFirstOccurrenceOf ("\n", false, false);
            pending = pending.fromFirstOccurrenceOf ("\n", false, false);
            if (first.trimEnd() == line)
                return true;
        }
        const int left = timeoutMs - (int) (juce::Time::getMillisecondCounter() - start);
        if (left <= 0)
            return false;
        const auto more = readOutput (left);
        if (more.isEmpty())
            return false;
        pending << more;
    }
}

juce::String ChildProcess::readAllOutput()
{
    auto text = pending;
    pending.clear();
    for (;;)
    {
        const auto more = readOutput (-1);
        if (more.isEmpty())
            return text;
        text << more;
    }
}

void ChildProcess::kill (int signal)
{
    if (pid > 0 && ! exitCode)
        ::kill (pid, signal);
}
} // namespace Kest::Platform
