#pragma once

#include <juce_core/juce_core.h>

#include <utility>

/** A batch of file-system changes that may need administrator rights.

    `execute` first tries every operation with the rights the program has. Only what failed is
    handed, as one plan, to an elevated copy of the program (one authentication prompt for the
    whole batch), which the program's start-up hands to `processCommandLine`. */
class ElevatedFileOperations
{
public:
    void createDirectory (const juce::File& folder);
    void moveFile (const juce::File& source, const juce::File& destination);
    void copyFile (const juce::File& source, const juce::File& destination);
    /** Takes files and folders; a folder is deleted with all its contents. */
    void deleteFile (const juce::File& file);

    /** Runs the batch on the calling thread, blocking for as long as the prompt and the
        elevated operations take. 0 when everything was done (directly or elevated), 1 when the
        elevated run reported a failure (an operation did not take effect), 2 when the user
        refused the prompt, 3 when the elevated process could not be started for another reason,
        `stopped` when the wait ended on a stop request. Run by a thread pool's job (or a
        juce::Thread), the wait for the elevated process ends as soon as that job or thread is
        asked to exit: a prompt still open is withdrawn, and an elevated run already under way
        finishes on its own (see Kest::Platform::PkexecElevator). `relaunchSelf` is kept for the
        callers; both values start the program itself, as no script interpreter is ever run. */
    int execute (bool relaunchSelf);

    /** What `execute` returns when its wait was stopped: the operations may or may not be done. */
    static constexpr int stopped = 4;

    /** The elevated side. False, with nothing done, unless `commandLine` contains
        "--elevatedfilecopy". Otherwise the plan named after "--elevatedfilecopy", a blank and a
        double quote, up to the next double quote, is carried out; the application's return
        value becomes 0 when every operation took effect and 1 otherwise (also for a missing
        plan or one that is refused); the application is asked to quit and the result is true. */
    static bool processCommandLine (const juce::String& commandLine);

    /** What `processCommandLine` does, without the application: the exit code. */
    static int runElevatedCommandLine (const juce::String& commandLine);

    /** The batch script text for the given failures (CRLF lines, quoted full paths), as it is
        logged for support. */
    static juce::String makeScript (const juce::Array<juce::File>& failedDeletions,
                                    const juce::Array<juce::File>& failedDirectories,
                                    const juce::Array<std::pair<juce::File, juce::File>>& failedCopies,
                                    const juce::Array<std::pair<juce::File, juce::File>>& failedMoves);

    juce::Array<std::pair<juce::File, juce::File>> copies;
    juce::Array<std::pair<juce::File, juce::File>> moves;
    juce::Array<juce::File> directoriesToCreate;
    juce::Array<juce::File> filesToDelete;
};
