#pragma once

// What every fuzz target shares: a scratch folder of its own for everything the program writes,
// gone however the target ends, the framework's message manager on the fuzzing thread, no real
// elevation, and the sanitizers' and libFuzzer's own handlers of fatal signals.
#include <juce_events/juce_events.h>

#include "modules/core/Globals.h"
#include "modules/core/Logging.h"
#include "modules/platform/CrashHandler.h"
#include "modules/platform/Elevation.h"
#include "modules/platform/Folders.h"
#include "modules/platform/TextInput.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace Kest::Fuzz
{
struct NoElevation : public Platform::Elevator
{
    Result runElevated (const juce::File&, const juce::StringArray&, const std::function<bool()>&) override { return { Outcome::failed, -1 }; }
};

/** Removes `folder` once this process has ended, whichever way it ends (a crash, an abort, a
    time-out, a kill): a helper process of its own session waits for the end of a pipe that only
    this process holds, then removes the folder. */
inline void removeWhenEnded (const char* folder)
{
    int ends[2];
    if (::pipe (ends) != 0)
        return;
    // Programs this process starts do not hold the pipe open.
    ::fcntl (ends[1], F_SETFD, FD_CLOEXEC);
    const auto child = ::fork();
    if (child == 0)
    {
        ::close (ends[1]);
        ::setsid(); // a signal to the target's process group leaves it be
        for (const int quiet : { SIGINT, SIGTERM, SIGHUP, SIGPIPE })
            ::signal (quiet, SIG_IGN);
        if (const int null = ::open ("/dev/null", O_RDWR); null >= 0)
            for (const int stream : { 0, 1, 2 })
                ::dup2 (null, stream);
        char byte;
        while (::read (ends[0], &byte, 1) != 0)
            ;
        ::execlp ("rm", "rm", "-rf", "--", folder, static_cast<char*> (nullptr));
        ::_exit (127);
    }
    ::close (ends[0]);
    if (child < 0)
        ::close (ends[1]);
    // ends[1] stays open until the process ends.
}

/** With KEST_FUZZ_CRASH_ON_PURPOSE set, every input ends in a segmentation fault: scripts/fuzz
    --check-crashes shows with it that a fault in a target is kept (its input and its stack). */
inline void crashOnPurposeWhenAsked()
{
    static const bool asked = [] { const char* v = std::getenv ("KEST_FUZZ_CRASH_ON_PURPOSE"); return v != nullptr && *v != 0; }();
    if (asked)
        *reinterpret_cast<volatile int*> (std::uintptr_t (16)) = 1;
}

/** Moves every folder the program writes into a fresh scratch folder and starts the message
    manager. Called once, from LLVMFuzzerInitialize. */
inline void prepare()
{
    // Whatever the target builds, a fault stays the sanitizers' and libFuzzer's to report, with
    // its stack and the input that led to it.
    Platform::keepOtherCrashHandlers();
    // A write to a peer that has gone (the reply server's, when a client gave up on it) fails
    // with EPIPE instead of ending the process without a word: neither libFuzzer nor the
    // sanitizers report a SIGPIPE, so the run would end with no finding, no input and no summary.
    ::signal (SIGPIPE, SIG_IGN);

    // In memory where the system offers it: the program flushes what it writes to the disk.
    char pattern[] = "/dev/shm/kest-fuzz-XXXXXX";
    char fallback[] = "/tmp/kest-fuzz-XXXXXX";
    const char* made = ::mkdtemp (pattern);
    if (made == nullptr)
        made = ::mkdtemp (fallback);
    if (made == nullptr)
        __builtin_trap();
    removeWhenEnded (made);
    std::fprintf (stderr, "fuzz: scratch folder %s\n", made);
    const juce::File root (made);
    for (const auto& [variable, name] : { std::pair { "KEST_DATA_DIR", "data" }, { "KEST_SHARED_DIR", "shared" },
                                          { "KEST_PLUGIN_ROOT", "system" }, { "KEST_APPDATA_DIR", "appdata" },
                                          { "KEST_DESKTOP_DIR", "desktop" } })
    {
        const auto folder = root.getChildFile (name);
        folder.createDirectory();
        ::setenv (variable, folder.getFullPathName().toRawUTF8(), 1);
    }
    // Whatever address an input names, libcurl takes every transfer to a proxy on a closed
    // port of this machine: nothing leaves it.
    for (const auto* proxy : { "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" })
        ::setenv (proxy, "http://127.0.0.1:9", 1);
    for (const auto* exception : { "no_proxy", "NO_PROXY" })
        ::unsetenv (exception);
    static juce::File scratch;
    scratch = root;
    std::atexit ([] { scratch.deleteRecursively(); });
    dataFolder = Platform::dataFolder();
    serverBase = "https://127.0.0.1:9";
    Platform::Elevator::setCurrent (std::make_shared<NoElevation>());
    juce::MessageManager::getInstance();
}

/** Where a target writes seeds of formats the stand-in has no files of, when scripts/fuzz asks
    for them (KEST_FUZZ_SEEDS); an empty file otherwise. */
inline juce::File seedFolder()
{
    const auto* folder = std::getenv ("KEST_FUZZ_SEEDS");
    return folder != nullptr && *folder != 0 ? juce::File (folder) : juce::File();
}

/** Runs what the program posted to the message thread, so that it does not pile up. */
inline void dispatchPosted()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (0);
}

/** What a run leaves settles: what it posted runs, the messages it logged go with the logger (a
    run's log lives for the whole process, which would keep every input's lines), and the names
    the framework pooled for it (every key of a JSON object it read, which the pool otherwise lets
    go only when it collects itself, at most every 30 s) are let go, so that a run frees what it
    allocated and the leak check stays on. */
inline void settle()
{
    dispatchPosted();
    Logging::deleteInstance();
    juce::StringPool::getGlobalPool().garbageCollect();
}

/** The end of every input's run (see settle). */
inline void endRun()
{
    settle();
    crashOnPurposeWhenAsked();
}

inline std::string text (const uint8_t* data, size_t size)
{
    return std::string (reinterpret_cast<const char*> (data), size);
}

/** Outside bytes as the program turns them into text. */
inline juce::String juceText (const uint8_t* data, size_t size)
{
    return Platform::textFromUtf8 (data, size);
}
} // namespace Kest::Fuzz
