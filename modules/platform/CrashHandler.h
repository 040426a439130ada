#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

// Catching the process's fatal faults and writing a crash dump from inside the handler.
//
// The dump uses the mini-dump file layout (little-endian): a 32-byte header beginning with
// "MDMP", a directory of 12-byte entries (stream type, size, offset) and these streams:
//   6  exception: thread id, signal number (as the exception code), the signal's code (as the
//      exception flags), the fault address, and the instruction address as its one parameter
//   4  module list: the program itself first, carrying the program's version as its file
//      version, then every shared object loaded when the dump was prepared
//   crashStreamBacktrace: 32-bit frame count, 32 bits of padding, 64-bit return addresses
//   crashStreamProgram: UTF-8 lines "product=", "name=", "version="
// No memory of the process goes into the dump: nothing the program holds (passwords, cookies)
// can leak through it.
namespace Kest::Platform
{
/** What the system told the handler about the crash. */
struct CrashContext
{
    int signal = 0;
    int code = 0;                 // the signal's code (for example SEGV_MAPERR)
    const void* address = nullptr; // the faulting address for SIGSEGV, SIGBUS, SIGILL and SIGFPE
    const void* machineContext = nullptr; // the interrupted thread's registers (ucontext_t)
};

/** Called on the crashing thread; may use only async-signal-safe calls. */
using CrashHandlerFunction = void (*) (const CrashContext* context);

/** Catches SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT and calls `handler` on an alternate signal
    stack (so that a stack overflow of the calling thread is caught as well; other threads run
    the handler on their own stack). After the handler the signal's default action ends the
    process exactly as the signal would have without a handler. A second crash while the first
    is handled waits briefly for the first. Null puts the default actions back. */
bool setCrashHandler (CrashHandlerFunction handler);

/** Leaves the fatal signals to the handlers the process has now (a sanitizer's, a fuzzer's, which
    keep the stack and what led to the fault) for the rest of its life: a handler installed before
    is taken down, and setCrashHandler installs nothing any more (false for a handler). */
void keepOtherCrashHandlers();

constexpr std::uint32_t crashStreamBacktrace = 0x4b5a0001;
constexpr std::uint32_t crashStreamProgram = 0x4b5a0002;

/** Prepares everything a dump holds besides what only the crash knows, and loads what the
    backtrace needs, so that writing it later allocates nothing. `version` ("3.1.1") becomes the
    program module's file version. Call again to replace it; not while a crash may happen on
    another thread. */
void prepareCrashDump (const juce::String& productId, const juce::String& appName, const juce::String& version);

/** Whether prepareCrashDump has run. */
bool isCrashDumpPrepared();

/** Creates the file at `path` (replacing an older one, mode 0600) and writes the dump of the
    current crash into it; async-signal-safe. False when nothing is prepared or the file cannot
    be created or written. */
bool writeCrashDump (const char* path, const CrashContext* context);
} // namespace Kest::Platform
