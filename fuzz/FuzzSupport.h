#pragma once

// What every fuzz target shares: a scratch folder of its own for everything the program writes,
// the framework's message manager on the fuzzing thread, and no real elevation.
#include <juce_events/juce_events.h>

#include "modules/core/Globals.h"
#include "modules/core/Logging.h"
#include "modules/platform/Elevation.h"
#include "modules/platform/Folders.h"
#include "modules/platform/TextInput.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace Kest::Fuzz
{
struct NoElevation : public Platform::Elevator
{
    Result runElevated (const juce::File&, const juce::StringArray&, const std::function<bool()>&) override { return { Outcome::failed, -1 }; }
};

/** Moves every folder the program writes into a fresh scratch folder and starts the message
    manager. Called once, from LLVMFuzzerInitialize. */
inline void prepare()
{
    // In memory where the system offers it: the program flushes what it writes to the disk.
    char pattern[] = "/dev/shm/kest-fuzz-XXXXXX";
    char fallback[] = "/tmp/kest-fuzz-XXXXXX";
    const char* made = ::mkdtemp (pattern);
    const juce::File root (made != nullptr ? made : ::mkdtemp (fallback));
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

/** Ends one input's run: what it posted runs, and the messages it logged go with the logger (a
    run's log lives for the whole process, which would keep every input's lines), so that a run
    frees what it allocated and the leak check stays on. */
inline void endRun()
{
    dispatchPosted();
    Logging::deleteInstance();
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
