#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace Kest::Bench
{
/** Sends standard error (the debugger output here) to /dev/null for its scope. */
class QuietStandardError
{
public:
    QuietStandardError() : saved (::dup (2))
    {
        const int null = ::open ("/dev/null", O_WRONLY);
        ::dup2 (null, 2);
        ::close (null);
    }
    ~QuietStandardError()
    {
        ::dup2 (saved, 2);
        ::close (saved);
    }

private:
    int saved;
};
} // namespace Kest::Bench
