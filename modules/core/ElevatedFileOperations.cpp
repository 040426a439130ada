#include "modules/core/ElevatedFileOperations.h"

#include "modules/core/Logging.h"
#include "modules/platform/Elevation.h"
#include "modules/platform/FileTree.h"
#include "modules/platform/Folders.h"
#include "modules/platform/Process.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <functional>

namespace
{
const juce::String commandLineSwitch ("--elevatedfilecopy");

using FilePairs = juce::Array<std::pair<juce::File, juce::File>>;
using Kest::Platform::FileOperation;

juce::String quoted (const juce::File& file)
{
    return "\"" + file.getFullPathName() + "\"";
}

/** Whether the thread pool's job, or the thread, that runs the caller was asked to exit;
    nothing to ask on other threads (the message thread), which wait to the end. */
std::function<bool()> stopQuestionOfCallingWorker()
{
    if (auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob())
        return [job] { return job->shouldExit(); };
    if (auto* thread = juce::Thread::getCurrentThread())
        return [thread] { return thread->threadShouldExit(); };
    return {};
}

/** The folders the elevated run must make sure of: every folder whose creation failed, then the
    destination folder of each failed copy and then of each failed move, when it is not a folder
    and not listed yet. Paths are compared exactly: letter case matters here. */
juce::Array<juce::File> foldersToEnsure (const juce::Array<juce::File>& failedDirectories,
                                         const FilePairs& failedCopies,
                                         const FilePairs& failedMoves)
{
    auto folders = failedDirectories;
    for (auto* list : { &failedCopies, &failedMoves })
        for (auto& pair : *list)
        {
            const auto parent = pair.second.getParentDirectory();
            if (! parent.isDirectory() && ! folders.contains (parent))
                folders.add (parent);
        }
    return folders;
}

Kest::Platform::FileOperationPlan makePlan (const juce::Array<juce::File>& failedDeletions,
                                            const juce::Array<juce::File>& failedDirectories,
                                            const FilePairs& failedCopies,
                                            const FilePairs& failedMoves)
{
    Kest::Platform::FileOperationPlan plan;
    for (auto& file : failedDeletions)
    {
        if (file.isDirectory())
            plan.operations.push_back ({ FileOperation::Kind::deleteFolder, file.getFullPathName(), {} });
        else if (file.existsAsFile())
            plan.operations.push_back ({ FileOperation::Kind::deleteFile, file.getFullPathName(), {} });
    }
    for (auto& folder : foldersToEnsure (failedDirectories, failedCopies, failedMoves))
        plan.operations.push_back ({ FileOperation::Kind::createDirectory, folder.getFullPathName(), {} });
    for (auto& pair : failedCopies)
        plan.operations.push_back ({ FileOperation::Kind::copy, pair.first.getFullPathName(), pair.second.getFullPathName() });
    for (auto& pair : failedMoves)
        plan.operations.push_back ({ FileOperation::Kind::move, pair.first.getFullPathName(), pair.second.getFullPathName() });
    plan.script = ElevatedFileOperations::makeScript (failedDeletions, failedDirectories, failedCopies, failedMoves);
    return plan;
}
} // namespace

void ElevatedFileOperations::createDirectory (const juce::File& folder)
{
    directoriesToCreate.add (folder);
}

void ElevatedFileOperations::moveFile (const juce::File& source, const juce::File& destination)
{
    moves.add ({ source, destination });
}

void ElevatedFileOperations::copyFile (const juce::File& source, const juce::File& destination)
{
    copies.add ({ source, destination });
}

void ElevatedFileOperations::deleteFile (const juce::File& file)
{
    filesToDelete.add (file);
}

juce::String ElevatedFileOperations::makeScript (const juce::Array<juce::File>& failedDeletions,
                                                 const juce::Array<juce::File>& failedDirectories,
                                                 const FilePairs& failedCopies,
                                                 const FilePairs& failedMoves)
{
    const juce::String newLine ("\r\n");
    juce::String script;

    for (auto& file : failedDeletions)
    {
        if (file.isDirectory())
            script << "rmdir /s /q " << quoted (file) << newLine;
        else if (file.existsAsFile())
            script << "del /f " << quoted (file) << newLine;
    }

    for (auto& folder : foldersToEnsure (failedDirectories, failedCopies, failedMoves))
        script << "if not exist " << quoted (folder) << " mkdir " << quoted (folder) << newLine;

    script << newLine;

    for (auto& pair : failedCopies)
        script << "copy " << quoted (pair.first) << " " << quoted (pair.second) << newLine
               << "if %errorlevel% neq 0 goto :error" << newLine;

    for (auto& pair : failedMoves)
        script << "move " << quoted (pair.first) << " " << quoted (pair.second) << newLine
               << "if %errorlevel% neq 0 goto :error" << newLine;

    script << "exit /b 0" << newLine << ":error" << newLine << "exit /b 1" << newLine;
    return script;
}

int ElevatedFileOperations::execute (bool relaunchSelf)
{
    juce::Array<juce::File> failedDeletions, failedDirectories;
    FilePairs failedCopies, failedMoves;

    for (auto& file : filesToDelete)
    {
        if (file.existsAsFile())
        {
            if (! file.deleteFile())
                failedDeletions.add (file);
        }
        else if (file.isDirectory())
        {
            // By the bytes of the names inside, links removed and never followed: the framework
            // lists a name that is no valid UTF-8 as text that leads to no file, and cannot delete it.
            juce::StringArray errors;
            if (! Kest::Platform::removeTree (file.getFullPathName().toStdString(), errors))
                failedDeletions.add (file);
        }
    }

    for (auto& folder : directoriesToCreate)
    {
        if (! folder.isDirectory())
            folder.createDirectory();
        if (! folder.isDirectory())
            failedDirectories.add (folder);
    }

    // An existing destination is replaced only by the complete new file: the framework's own
    // move and copy delete it first, and a failed attempt would then lose it.
    auto tryEach = [] (const FilePairs& pairs, FilePairs& failed, bool move)
    {
        for (auto& [source, destination] : pairs)
        {
            const auto parent = destination.getParentDirectory();
            if (! parent.isDirectory())
                parent.createDirectory();

            juce::StringArray errors;
            const auto from = source.getFullPathName(), to = destination.getFullPathName();
            if (! parent.isDirectory()
                || ! (move ? Kest::Platform::moveFileReplacing (from, to, errors)
                           : Kest::Platform::copyRegularFile (from, to, errors)))
                failed.add ({ source, destination });
        }
    };
    tryEach (copies, failedCopies, false);
    tryEach (moves, failedMoves, true);

    if (failedDeletions.isEmpty() && failedDirectories.isEmpty() && failedCopies.isEmpty() && failedMoves.isEmpty())
        return 0;

    const auto plan = makePlan (failedDeletions, failedDirectories, failedCopies, failedMoves);
    Kest::Logging::logMessage ("File operations that need administrator rights:\r\n" + plan.script, Kest::LogLevel::log);

    // There is no script interpreter to run instead (`relaunchSelf` false): the program itself
    // carries out the plan either way.
    juce::ignoreUnused (relaunchSelf);

    const auto planFile = Kest::Platform::writePlanFile (plan, Kest::Platform::privateTempFolder());
    if (planFile == juce::File() || planFile.getFullPathName().containsChar ('"'))
    {
        planFile.deleteFile();
        return 3;
    }

    // The quotes are part of the argument itself (no shell reads it), so the elevated side sees
    // the switch, a blank and the quoted path in its command line. The plan goes with the wait,
    // also a stopped one: an elevated run that has not read it yet does nothing.
    const auto result = Kest::Platform::Elevator::current()->runElevated (
        Kest::Platform::currentExecutable(), { commandLineSwitch, quoted (planFile) }, stopQuestionOfCallingWorker());
    planFile.deleteFile();

    switch (result.outcome)
    {
        case Kest::Platform::Elevator::Outcome::ran:     return result.exitCode == 0 ? 0 : 1;
        case Kest::Platform::Elevator::Outcome::refused: return 2;
        case Kest::Platform::Elevator::Outcome::stopped:
            Kest::Logging::logMessage ("Stopped waiting for the file operations that need administrator rights",
                                       Kest::LogLevel::warn);
            return stopped;
        case Kest::Platform::Elevator::Outcome::failed:  break;
    }
    return 3;
}

int ElevatedFileOperations::runElevatedCommandLine (const juce::String& commandLine)
{
    const auto at = commandLine.indexOf (commandLineSwitch);
    if (at < 0)
        return 1;

    juce::String path;
    const auto rest = commandLine.substring (at + commandLineSwitch.length());
    if (rest.startsWith (" \""))
        path = rest.substring (2).upToFirstOccurrenceOf ("\"", false, false);

    if (! juce::File::isAbsolutePath (path) || ! juce::File (path).existsAsFile())
    {
        std::fprintf (stderr, "%s: no plan file \"%s\"\n", commandLineSwitch.toRawUTF8(), path.toRawUTF8());
        return 1;
    }

    juce::String error;
    const auto plan = Kest::Platform::readPlanFile (juce::File (path), Kest::Platform::callingUserId(), error);
    if (! plan)
    {
        std::fprintf (stderr, "%s: %s\n", commandLineSwitch.toRawUTF8(), error.toRawUTF8());
        return 1;
    }

    juce::StringArray errors;
    const int code = Kest::Platform::carryOutPlan (*plan, errors);
    for (auto& e : errors)
        std::fprintf (stderr, "%s: %s\n", commandLineSwitch.toRawUTF8(), e.toRawUTF8());
    return code;
}

bool ElevatedFileOperations::processCommandLine (const juce::String& commandLine)
{
    if (! commandLine.contains (commandLineSwitch))
        return false;

    const int code = runElevatedCommandLine (commandLine);
    if (auto* app = juce::JUCEApplicationBase::getInstance())
    {
        app->setApplicationReturnValue (code);
        juce::JUCEApplicationBase::quit();
    }
    return true;
}
