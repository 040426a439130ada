#pragma once

#include <csignal>
#include <iostream>
#include <sys/resource.h>

namespace Kest::Test
{
/** For its scope no thread of the process may make a file larger than `bytes`, as a full disk
    would stop it: a write past that fails with EFBIG (the signal such a write raises is ignored
    meanwhile). Smaller files are written as ever. The standard error stream writes again
    afterwards. */
class FileSizeLimit
{
public:
    explicit FileSizeLimit (rlim_t bytes)
    {
        ::getrlimit (RLIMIT_FSIZE, &before);
        previousHandler = ::signal (SIGXFSZ, SIG_IGN);
        rlimit limited = before;
        limited.rlim_cur = bytes;
        ::setrlimit (RLIMIT_FSIZE, &limited);
    }

    ~FileSizeLimit()
    {
        ::setrlimit (RLIMIT_FSIZE, &before);
        ::signal (SIGXFSZ, previousHandler);
        // The log's lines go to the standard error stream too: where that is a file past the
        // limit, a refused line left the stream failed, and it would take no line of a later test.
        std::cerr.clear();
    }

    FileSizeLimit (const FileSizeLimit&) = delete;
    FileSizeLimit& operator= (const FileSizeLimit&) = delete;

private:
    rlimit before {};
    sighandler_t previousHandler = nullptr;
};
} // namespace Kest::Test
