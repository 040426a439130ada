/*
 * Counts the calling thread's file-system calls by defining the C library's stat, access, unlink,
 * remove and opendir entry points in this binary. Each definition bumps a field of the thread's
 * active counter, if there is one, and then passes the call on to the library's own function.
 * Counters nest: constructing one saves the current one and takes its place, and destroying it
 * restores the saved one, so counters must end in the reverse order of their start.
 */
#include "tests/products/FileCallCounter.h"

#include <cstdio>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kest::Test
{
namespace
{
// Thread-local, so calls from other threads never reach this thread's counter; null means nothing
// is counted.
thread_local FileCallCounter* counting = nullptr;

/** The C library's own entry point of that name (the next one after this binary's). */
template <typename Function>
Function next (const char* name)
{
    // RTLD_NEXT skips this binary's own definitions, so forwarding reaches the library instead of
    // recursing into the wrapper.
    return reinterpret_cast<Function> (::dlsym (RTLD_NEXT, name));
}
} // namespace

FileCallCounter::FileCallCounter() : previous (counting)
{
    // Only the innermost counter counts; an outer one misses calls made while an inner one lives.
    counting = this;
}

FileCallCounter::~FileCallCounter()
{
    counting = previous;
}
} // namespace Kest::Test

using Kest::Test::counting;

// The call is counted before it runs, so failing calls count too; the real function is looked up
// once, on first use.
#define KEST_COUNTED(counter, name, Result, parameters, arguments)                          \
    extern "C" Result name parameters noexcept                                              \
    {                                                                                       \
        static const auto real = Kest::Test::next<Result (*) parameters> (#name);           \
        if (counting != nullptr)                                                            \
            ++counting->counter;                                                            \
        return real arguments;                                                              \
    }

KEST_COUNTED (lookups, stat, int, (const char* __restrict path, struct stat* __restrict info), (path, info))
KEST_COUNTED (lookups, lstat, int, (const char* __restrict path, struct stat* __restrict info), (path, info))
KEST_COUNTED (lookups, fstatat, int, (int folder, const char* __restrict path, struct stat* __restrict info, int flags),
              (folder, path, info, flags))
KEST_COUNTED (lookups, stat64, int, (const char* __restrict path, struct stat64* __restrict info), (path, info))
KEST_COUNTED (lookups, lstat64, int, (const char* __restrict path, struct stat64* __restrict info), (path, info))
KEST_COUNTED (lookups, fstatat64, int, (int folder, const char* __restrict path, struct stat64* __restrict info, int flags),
              (folder, path, info, flags))
KEST_COUNTED (lookups, access, int, (const char* path, int mode), (path, mode))
KEST_COUNTED (lookups, faccessat, int, (int folder, const char* path, int mode, int flags), (folder, path, mode, flags))
KEST_COUNTED (removals, unlink, int, (const char* path), (path))
KEST_COUNTED (removals, unlinkat, int, (int folder, const char* path, int flags), (folder, path, flags))
KEST_COUNTED (removals, remove, int, (const char* path), (path))

// Not marked as throwing nothing in the C library's headers.
extern "C" DIR* opendir (const char* path)
{
    // Written out rather than through the macro, since that would add noexcept to a declaration
    // the header lacks.
    static const auto real = Kest::Test::next<DIR* (*) (const char*)> ("opendir");
    if (counting != nullptr)
        ++counting->listings;
    return real (path);
}

extern "C" DIR* fdopendir (int folder)
{
    static const auto real = Kest::Test::next<DIR* (*) (int)> ("fdopendir");
    if (counting != nullptr)
        ++counting->listings;
    return real (folder);
}
