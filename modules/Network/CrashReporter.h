#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include "modules/platform/CrashHandler.h"

#include <atomic>
#include <functional>
#include <memory>

namespace Kest
{
class CurlInputStream;

/** Writes a crash dump when the process dies of a fatal fault, and on a later start uploads,
    zipped, the dumps of the running version that are newer than the last successful upload.

    The application's main component owns one: `init` once at start-up (names the dump file and
    installs the crash handler), then `startUpload` with a delay, the time of the newest dump
    uploaded before, and a completion that stores the time it is given when the run succeeded.
    Dumps stay in their folder; the stored time keeps them from being sent twice. */
class CrashReporter : public juce::Thread,
                      public juce::Timer
{
public:
    CrashReporter();

    /** Stops the timer and the thread (an upload in progress is cut off); no completion is
        delivered afterwards. */
    ~CrashReporter() override;

    /** Stores the values and adds `dumpFolder` to the folders searched for dumps. With a folder:
        creates it, names this run's dump file there and installs the crash handler. */
    void init (const juce::String& productId, const juce::String& appName, const juce::String& version,
               juce::File dumpFolder, int userId, juce::String uploadUrl);

    /** After delayMs the reporter's thread uploads every dump of this version modified after
        lastUploadTime, stopping at the first failure; then onUploadFinished runs on the message
        thread with whether every upload succeeded and the modification time of the newest dump
        uploaded (lastUploadTime when none was). */
    void startUpload (int delayMs, juce::Time lastUploadTime, std::function<void (bool, juce::Time)> onUploadFinished);

    void timerCallback() override;
    void run() override;

    /** The dumps in the dump folders (not their subfolders) that were written by this version. */
    juce::Array<juce::File> findCrashDumps();

    /** Sends one dump, zipped; true when the server answered {"status": "success"}. */
    bool uploadCrashDump (const juce::File& dump);

    /** Reads the crash server's answer to an upload from the stream: true when it is a short
        JSON object with "status": "success". */
    static bool readUploadReply (juce::InputStream& stream);

    /** The crash handler: writes the dump to the file named by init. */
    static void writeMiniDump (const Platform::CrashContext* exceptionInfo);

    /** Whether the bytes of a dump name `version` as one of its modules' file versions. */
    static bool dumpHasVersion (const juce::MemoryBlock& dump, const juce::String& version);

    /** The dump file this run writes when it crashes ("" before init). */
    static juce::String getPreparedDumpPath();

    std::function<void (bool, juce::Time)> onUploadFinished;
    juce::Time lastUploadTime;
    juce::String productId;
    juce::String appName;
    juce::String version;
    juce::String uploadUrl;
    int userId = 0;
    juce::Array<juce::File> dumpFolders;

private:
    void cancelUpload();

    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    juce::CriticalSection uploadLock; // guards currentUpload
    CurlInputStream* currentUpload = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CrashReporter)
};
} // namespace Kest
