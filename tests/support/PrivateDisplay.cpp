/*
 * Forks and runs an Xvfb server that reports its display number through a pipe given by
 * -displayfd. The parent reads the number up to the newline, then points DISPLAY at it. Once the
 * number has been read, atexit stops the server. serverPid is the state shared with stopServer,
 * which sends SIGTERM and reaps the child once.
 */
#include "tests/support/PrivateDisplay.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Kest::Test
{
namespace
{
pid_t serverPid = 0;

void stopServer()
{
    if (serverPid > 0)
    {
        ::kill (serverPid, SIGTERM);
        ::waitpid (serverPid, nullptr, 0);
        serverPid = 0;
    }
}

/** The display number the server writes to the pipe once it accepts clients; empty on failure. */
std::string readDisplayNumber (int fd)
{
    std::string number;
    for (;;)
    {
        pollfd p { fd, POLLIN, 0 };
        // Each byte must arrive within 10 s. A time-out, poll error or end of input gives an empty
        // answer, which the caller treats as failure.
        if (::poll (&p, 1, 10000) <= 0)
            return {};
        char c = 0;
        // Reads one byte at a time, so nothing past the newline is taken from the pipe.
        if (::read (fd, &c, 1) != 1)
            return {};
        if (c == '\n')
            return number;
        number += c;
    }
}
} // namespace

bool startPrivateDisplay()
{
    if (::access ("/usr/bin/Xvfb", X_OK) != 0)
        return false;

    int fds[2];
    if (::pipe (fds) != 0)
        return false;

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
    {
        ::close (fds[0]);
        ::close (fds[1]);
        return false;
    }
    if (pid == 0)
    {
        ::prctl (PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died before prctl took effect, and then the death signal would never
        // come. Checking the parent id closes that gap.
        if (::getppid() != parent)
            ::_exit (1);
        ::close (fds[0]);
        const int null = ::open ("/dev/null", O_RDWR);
        ::dup2 (null, 0);
        ::dup2 (null, 1);
        ::dup2 (null, 2);
        const auto fd = std::to_string (fds[1]);
        ::execl ("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                 "-noreset", (char*) nullptr);
        ::_exit (127);
    }

    ::close (fds[1]);
    const auto number = readDisplayNumber (fds[0]);
    ::close (fds[0]);
    // Recorded before the check, so stopServer can kill and reap a child that gave no number.
    serverPid = pid;
    if (number.empty())
    {
        stopServer();
        return false;
    }

    ::setenv ("DISPLAY", (":" + number).c_str(), 1);
    std::atexit (stopServer);
    return true;
}
} // namespace Kest::Test
